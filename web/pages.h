// The pages of the live results: the spectators' page, the big-screen board
// and their one script, all held in the program.
#pragma once

#include <string>

// How a page is made. Live: for lapboard-web's routes, with links from the
// root and the script that keeps it up to date. Site: a plain file of a
// folder that any web host serves as it is (site.h): links relative to the
// page, no script, each team's name a link to its laps.
enum class PageForm { Live, Site };

// "/": the race state, both clocks, every team and the latest laps, drawn
// from the live state now; the script keeps it up to date.
std::string mainPage(PageForm form = PageForm::Live);

// "/board": every team full screen in the scoreboard's colours.
std::string boardPage(PageForm form = PageForm::Live);

// "/live.js": the script of both pages (the event stream, polling where the
// stream does not get through, the ticking clocks).
const std::string& liveScript();

// "/favicon.svg": the icon of the pages, a chequered finish flag.
const char* faviconSvg();
