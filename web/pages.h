// The pages of the live results: the spectators' page, the big-screen board
// and their one script, all held in the program.
#pragma once

#include <string>

// "/": the race state, both clocks, every team and the latest laps, drawn
// from the live state now; the script keeps it up to date.
std::string mainPage();

// "/board": every team full screen in the scoreboard's colours.
std::string boardPage();

// "/live.js": the script of both pages (the event stream, polling where the
// stream does not get through, the ticking clocks).
const std::string& liveScript();

// "/favicon.svg": the icon of the pages, a chequered finish flag.
const char* faviconSvg();
