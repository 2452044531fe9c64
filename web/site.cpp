// The live results as plain files, framed for the exporter.
#include "web/site.h"

#include "web/live_state.h"
#include "web/pages.h"

namespace {

std::string keyHex(uint8_t key) {
    const char* digits = "0123456789abcdef";
    return std::string{digits[key >> 4], digits[key & 15]};
}

}  // namespace

std::vector<SiteFile> siteFiles() {
    std::vector<SiteFile> files = {{"index.html", mainPage(PageForm::Site)},
                                   {"board.html", boardPage(PageForm::Site)},
                                   {"standings.json", *standingsJson()},
                                   {"favicon.svg", faviconSvg()}};
    // A key two teams share is one file, as it is one route.
    for (const TeamView& team : liveState.teams) {
        std::string name = "teams/" + keyHex(team.key) + ".json";
        bool seen = false;
        for (const SiteFile& file : files) seen = seen || file.name == name;
        if (!seen) files.push_back({name, teamJson(team.key)});
    }
    return files;
}

std::string siteStream(const std::vector<SiteFile>& files) {
    std::string out;
    for (const SiteFile& file : files)
        out += "lapboard-site " + file.name + " " + std::to_string(file.bytes.size()) + "\n" + file.bytes;
    return out;
}
