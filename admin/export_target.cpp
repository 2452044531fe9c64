// Writing an export where it cannot harm the race.
#include "admin/export_target.h"

#include <cstdio>

#include "admin/admin_messages.h"
#include "platform/platform_output_files.h"

namespace {

// Delivers a finished export to standard output or to a file. writeExport() first resolves the
// target, then judges the resolved name with isRaceFileName() and the kind of file found there,
// and only then writes. A failure is reported through refuse() before false is returned.
constexpr int PathCapacity = 4096;

std::string lowered(std::string s) {
    // Only ASCII letters change, so the bytes of UTF-8 characters stay intact whatever the locale.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool writeToStandardOutput(const std::string& text) {
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Output is buffered, so a full disk may only show when flushing, after fwrite() has accepted
    // every byte.
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout)) {
        refuse("", "de export kan niet naar standaarduitvoer geschreven worden");
        return false;
    }
    return true;
}

}  // namespace

bool isRaceFileName(const std::string& name) {
    std::string n = lowered(name);
    return n.compare(0, 7, "kavrol.") == 0 || n.compare(0, 7, "kavrol-") == 0;
}

bool writeExport(const std::string& target, const std::string& text) {
    if (target.empty()) return writeToStandardOutput(text);
    std::string where = shownText(target);
    char resolved[PathCapacity];
    PathKind kind;
    if (!resolvePath(target.c_str(), resolved, PathCapacity, kind)) {
        refuse(where, "de map van dit bestand bestaat niet of is niet leesbaar");
        return false;
    }
    std::string path = resolved;
    // Taken from the resolved path, so a link "out.csv" that leads to kavrol.dat is refused as
    // well. Without a slash, npos + 1 is 0 and the whole path is the name.
    std::string base = path.substr(path.rfind('/') + 1);
    if (isRaceFileName(base)) {
        refuse(where, (path == target ? "" : "leidt naar " + shownText(path) + ", ") +
                          "een bestand van de race; kies een andere naam");
        return false;
    }
    if (kind == PathKind::Directory || kind == PathKind::Other) {
        refuse(where, "is geen gewoon bestand; laat BESTAND weg voor standaarduitvoer");
        return false;
    }
    char reason[PathCapacity + 128];
    if (!writeFileReplacing(resolved, text.data(), static_cast<long>(text.size()), reason, sizeof reason)) {
        refuse(where, "kan niet geschreven worden (" + shownText(reason) + "); het bestand is niet veranderd");
        return false;
    }
    return true;
}
