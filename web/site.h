// The live results as a folder of plain files that any web host serves as
// they are: what lapboard-admin export site puts beside the HTML results.
#pragma once

#include <string>
#include <vector>

struct SiteFile {
    std::string name;   // relative: "index.html", "teams/61.json"
    std::string bytes;
};

// From the live state now: "index.html" (the phone page), "board.html"
// (the big screen), both in PageForm::Site; "standings.json"; for each team
// "teams/KK.json" (KK its key in hex, as /teams/KK); "favicon.svg". Every
// link between them is relative; the phone page also links "uitslag.html",
// which the exporter adds.
std::vector<SiteFile> siteFiles();

// The files one after another, as lapboard-web --site writes them to
// standard output: for each a line "lapboard-site NAME LENGTH\n", then its
// LENGTH bytes.
std::string siteStream(const std::vector<SiteFile>& files);
