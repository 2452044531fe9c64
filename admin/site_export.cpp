// The results as a folder of plain files, the live pages from lapboard-web.
#include "admin/site_export.h"

#include <vector>

#include "admin/admin_messages.h"
#include "platform/platform_output_files.h"
#include "platform/platform_programs.h"

namespace {

constexpr int PathCapacity = 4096;

struct SitePart {
    std::string name;
    std::string bytes;
};

// A name lapboard-web may give: a plain file at the top or a team's laps, so
// that nothing lands outside the folder.
bool siteName(const std::string& name) {
    // One "teams/" is taken off and the rest must be a bare name. "teams/07.json" leaves
    // "07.json", which passes; a further slash fails the character test below.
    std::string base = name.compare(0, 6, "teams/") == 0 ? name.substr(6) : name;
    // Refusing a leading dot rules out "." and ".." as well as hidden files.
    if (base.empty() || base[0] == '.') return false;
    for (char c : base)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    return true;
}

// lapboard-web --site's stream: a line "lapboard-site NAME LENGTH", then the bytes.
bool readStream(const std::string& stream, std::vector<SitePart>& parts) {
    size_t at = 0;
    while (at < stream.size()) {
        size_t end = stream.find('\n', at);
        // 14 is the length of "lapboard-site " with its space. The next header has to start
        // directly after the previous part's bytes, without a newline between.
        if (end == std::string::npos || stream.compare(at, 14, "lapboard-site ") != 0) return false;
        std::string head = stream.substr(at + 14, end - at - 14);
        // The last space separates name and length, so a space within the name ends up in the name
        // and is refused by siteName().
        size_t space = head.rfind(' ');
        if (space == std::string::npos || space + 1 == head.size()) return false;
        size_t length = 0;
        for (char c : head.substr(space + 1)) {
            // Stopping as soon as the length passes the whole stream's size keeps a long row of
            // digits from overflowing the multiplication.
            if (c < '0' || c > '9' || length > stream.size()) return false;
            length = length * 10 + static_cast<size_t>(c - '0');
        }
        std::string name = head.substr(0, space);
        // What is left after the header's newline must hold the part. For "lapboard-site a.txt 3"
        // followed by a newline and "abc", end is 21 and the stream 25 bytes, so 25 - 21 - 1 = 3
        // bytes are left and the part just fits.
        if (!siteName(name) || length > stream.size() - end - 1) return false;
        parts.push_back({name, stream.substr(end + 1, length)});
        at = end + 1 + length;
    }
    // An empty stream is no site, even though nothing in it was wrong.
    return !parts.empty();
}

}  // namespace

int writeSite(const std::string& directory, const std::string& results) {
    std::string where = shownText(directory);
    char resolved[PathCapacity], here[PathCapacity];
    PathKind kind, hereKind;
    if (!resolvePath(directory.c_str(), resolved, PathCapacity, kind) ||
        !resolvePath(".", here, PathCapacity, hereKind)) {
        refuse(where, "de map erboven bestaat niet of is niet leesbaar; niets geschreven");
        return -1;
    }
    if (kind != PathKind::Missing && kind != PathKind::Directory) {
        refuse(where, "is geen map; niets geschreven");
        return -1;
    }
    // Compares the resolved paths rather than the text as typed, since the race's directory can be
    // written in more ways than ".".
    if (std::string(resolved) == here) {
        refuse(where, "is de map van de race; kies een map voor de website; niets geschreven");
        return -1;
    }
    std::string web;
    if (!siblingProgram("lapboard-web", web)) {
        refuse("lapboard-web", "ontbreekt naast lapboard-admin; niets geschreven");
        return -1;
    }
    const char* const args[] = {"lapboard-web", "--site", "--dir", ".", nullptr};
    std::string stream, reason;
    int status = runProgramReading(web.c_str(), args, stream, reason);
    std::vector<SitePart> parts;
    // The stream is read and checked in full before any directory is made, so a bad one leaves the
    // folder as it was. A negative status means the program gave no exit status and `reason` tells
    // why; a positive one is reported as its number.
    if (status != 0 || !readStream(stream, parts)) {
        refuse("lapboard-web --site", (status < 0 ? reason : status != 0 ? "eindigde met status " + std::to_string(status)
                                                                        : std::string("gaf geen leesbare site")) +
                                          "; niets geschreven");
        return -1;
    }
    // Joins the list after the name check, as the last file written, and counts in the total
    // returned.
    parts.push_back({"uitslag.html", results});
    std::string top = resolved;
    char why[PathCapacity + 128];
    // The folder itself comes first, because teams/ is made inside it.
    if (!makeDirectory(top.c_str(), why, sizeof why) || !makeDirectory((top + "/teams").c_str(), why, sizeof why)) {
        refuse(where, "kan niet gemaakt worden (" + shownText(why) + "); niets geschreven");
        return -1;
    }
    int written = 0;
    for (const SitePart& part : parts) {
        std::string path = top + "/" + part.name;
        if (!writeFileReplacing(path.c_str(), part.bytes.data(), static_cast<long>(part.bytes.size()), why,
                                sizeof why)) {
            // The first failure ends the export, and files already written stay. The message
            // therefore says how far it came: a failure on the fourth of seven reports 3 of 7.
            refuse(shownText(path), "kan niet geschreven worden (" + shownText(why) + "); " + std::to_string(written) +
                                        " van de " + std::to_string(parts.size()) + " bestanden geschreven");
            return -1;
        }
        written++;
    }
    return written;
}
