// Refusals, warnings and the escaping of what messages show.
#include "admin/admin_messages.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/codepage437.h"

// Collects what a command has to say in one shared verdict and turns bytes into text that can be
// shown. A refusal or warning is counted at once and becomes one line, which is written straight
// away or, while holding is on, kept in a list until releaseMessages() sorts and writes it.
// Written lines go both to verdict.messages and to standard error, and finish() derives the exit
// status from the counts alone. The text helpers share none of this state; callers apply them
// before passing a message in.
Verdict verdict;


namespace {

struct HeldLine {
    bool refusal;  // refusals come first: they are why nothing was written
    int listLine;  // INT_MAX for a line that names none
    std::string text;
};
bool holding = false;
std::vector<HeldLine> held;

void write(const std::string& line) {
    verdict.messages.push_back(line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

void report(const char* kind, const std::string& where, const std::string& what) {
    std::string line = std::string(kind) + ": " + (where.empty() ? "" : where + ": ") + what;
    if (!holding) {
        write(line);
        return;
    }
    int listLine = INT_MAX;
    // The size limit leaves at most 9 digits after "regel ", so std::stoi cannot overflow: "regel
    // 12" gives 12, while a longer number or "regel 12a" stays at INT_MAX and sorts last.
    if (where.compare(0, 6, "regel ") == 0 && where.size() > 6 &&
        where.find_first_not_of("0123456789", 6) == std::string::npos && where.size() < 16)
        listLine = std::stoi(where.substr(6));
    // The kind is told by its first letter: "geweigerd" starts with g, "waarschuwing" does not.
    held.push_back({kind[0] == 'g', listLine, line});
}

std::string escapedByte(unsigned char c) {
    switch (c) {
        case 0: return "\\0";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\r': return "\\r";
        default: {
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02x", c);
            return text;
        }
    }
}

}  // namespace

void refuse(const std::string& where, const std::string& what) {
    // Counted even while the line is held, so a command can test verdict.refusals before
    // releaseMessages().
    verdict.refusals++;
    report("geweigerd", where, what);
}

void warn(const std::string& where, const std::string& what) {
    verdict.warnings++;
    report("waarschuwing", where, what);
}

void clearVerdict() {
    verdict = Verdict();
    holding = false;
    // Lines still held are dropped here without being written.
    held.clear();
}

void holdMessages() { holding = true; }

void releaseMessages() {
    holding = false;
    // The sort must be stable: lines with the same kind and list line keep the order in which they
    // were said.
    std::stable_sort(held.begin(), held.end(),
                     [](const HeldLine& a, const HeldLine& b) {
        return a.refusal != b.refusal ? a.refusal : a.listLine < b.listLine;
    });
    for (const HeldLine& line : held) write(line.text);
    held.clear();
}

void note(const std::string& text) {
    verdict.messages.push_back(text);
    std::fprintf(stderr, "%s\n", text.c_str());
}

int finish(bool strict) {
    if (verdict.refusals) return ExitRefused;
    if (verdict.warnings && strict) return ExitWarnings;
    return ExitFine;
}

std::string shownText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        int size = decodeUtf8(text.data() + i, static_cast<int>(text.size() - i), code);
        // Size 0 marks a byte that does not decode; it is escaped alone and the scan resumes at
        // the next byte, so the loop always advances.
        if (size == 0) {
            out += escapedByte(static_cast<unsigned char>(text[i]));
            i++;
            continue;
        }
        bool control = code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0);
        if (!control) {
            out.append(text, i, static_cast<size_t>(size));
        } else if (code < 0x80) {
            out += escapedByte(static_cast<unsigned char>(code));
        } else {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
            out += escaped;
        }
        i += static_cast<size_t>(size);
    }
    return out;
}

std::string utf8Of(const std::string& cp437) {
    std::string out;
    for (unsigned char c : cp437) {
        char bytes[4];
        out.append(bytes, static_cast<size_t>(encodeUtf8(cp437ToUnicode(c), bytes)));
    }
    return out;
}

std::string keyName(uint8_t key) {
    if (key < 32 || key == 127) return "byte " + std::to_string(key);
    return "\"" + utf8Of(std::string(1, static_cast<char>(key))) + "\"";
}
