// The race's results as a web site: a folder of plain files that any web
// host serves as they are, for the club's website the same night.
#pragma once

#include <string>

// Writes into `directory` (made when missing; its parent must exist) what
// lapboard-web shows now, as plain files with relative links and no script
// (lapboard-web --site: index.html, board.html, standings.json,
// teams/KK.json, favicon.svg), and `results` as uitslag.html. Refuses, with
// a clear message and writing nothing, a directory that is the race's own or
// not a directory, a missing lapboard-web beside this program, and output of
// it that is not a site. Each file is written whole (writeFileReplacing); a
// failed write is refused naming it. Returns the files written, -1 after a
// refusal.
int writeSite(const std::string& directory, const std::string& results);
