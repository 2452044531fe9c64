// Team-list parsing: lines, the CSV and tab forms, and code page 437 names.
#include "admin/team_list.h"

#include "admin/admin_messages.h"
#include "admin/team_checks.h"
#include "platform/codepage437.h"
#include "race/race_state.h"

namespace {

// Decodes UTF-8; false on a malformed sequence.
bool decodeAll(const std::string& text, std::vector<uint32_t>& codes) {
    codes.clear();
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        int size = decodeUtf8(text.data() + i, static_cast<int>(text.size() - i), code);
        if (size == 0) return false;
        codes.push_back(code);
        i += static_cast<size_t>(size);
    }
    return true;
}

// One field of a CSV line from `pos`: plain, or quoted with "" for a quote.
bool csvField(const std::string& line, size_t& pos, std::string& field) {
    field.clear();
    if (pos < line.size() && line[pos] == '"') {
        for (pos++; pos < line.size(); pos++) {
            if (line[pos] == '"') {
                if (pos + 1 < line.size() && line[pos + 1] == '"') {
                    field += '"';
                    pos++;
                } else {
                    pos++;
                    return true;
                }
            } else {
                field += line[pos];
            }
        }
        return false;  // no closing quote
    }
    size_t end = line.find(',', pos);
    field = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? line.size() : end;
    return true;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Splits a team line into key and name: at the first tab, or as CSV.
bool splitTeamLine(const std::string& line, std::string& key, std::string& name) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos) {
        key = line.substr(0, tab);
        name = line.substr(tab + 1);
        return true;
    }
    size_t pos = 0;
    if (!csvField(line, pos, key) || pos >= line.size() || line[pos] != ',') return false;
    pos++;
    if (pos < line.size() && line[pos] == '"') {
        if (!csvField(line, pos, name)) return false;
        return trimmed(line.substr(pos)).empty() || line[pos] == ',';
    }
    name = line.substr(pos);
    return true;
}

bool isHeader(const std::string& keyText, const std::string& nameText) {
    std::string k = lowered(trimmed(keyText)), n = lowered(trimmed(nameText));
    return (k == "key" || k == "toets") && (n == "name" || n == "naam");
}

std::string utf8OfCode(uint32_t code) {
    char bytes[4];
    return std::string(bytes, static_cast<size_t>(encodeUtf8(code, bytes)));
}

// The key of a line as its byte; false after a refusal.
bool readKey(const std::string& keyText, const std::string& where, uint8_t& key) {
    std::vector<uint32_t> codes;
    if (!decodeAll(keyText, codes) || codes.size() != 1) {
        refuse(where, "de toets moet precies een teken zijn, niet \"" + shownText(keyText) + "\"");
        return false;
    }
    int byte = keyByteOf(keyText);
    if (byte < 0) {
        refuse(where, "toets \"" + shownText(keyText) + "\" bestaat niet in code page 437");
        return false;
    }
    key = static_cast<uint8_t>(byte);
    if (unusableKey(key)) {
        refuse(where, "toets " + keyName(key) + " kan nooit een ronde tellen: " + whyUnusable(key));
        return false;
    }
    return true;
}

// The name of a line as code page 437 bytes; false after a refusal.
bool readName(const std::string& nameText, const std::string& where, std::string& name) {
    std::vector<uint32_t> codes;
    if (!decodeAll(nameText, codes)) {
        refuse(where, "de naam is geen geldige UTF-8");
        return false;
    }
    name.clear();
    for (uint32_t code : codes) {
        if (code == '%') {
            refuse(where, "de naam bevat \"%\", het scheidingsteken van kavrol.dat");
            return false;
        }
        if (code == '\r') {
            refuse(where, "de naam bevat een losse CR (\\r): een regel eindigt op LF of CR LF");
            return false;
        }
        // A control character in a text is never part of a name; on the
        // board it would show as a symbol nobody typed.
        if (code < 0x20 || code == 0x7F) {
            refuse(where, "de naam bevat het stuurteken " + shownText(utf8OfCode(code)));
            return false;
        }
        int b = unicodeToCp437(code);
        if (b <= 0) {
            refuse(where, "teken \"" + shownText(utf8OfCode(code)) + "\" in de naam bestaat niet in code page 437");
            return false;
        }
        name += static_cast<char>(b);
    }
    if (name.size() > static_cast<size_t>(MaxNameLength)) {
        refuse(where, "de naam is langer dan " + std::to_string(MaxNameLength) + " tekens");
        return false;
    }
    return true;
}

}  // namespace

int keyByteOf(const std::string& text) {
    std::vector<uint32_t> codes;
    if (!decodeAll(text, codes) || codes.size() != 1) return -1;
    return unicodeToCp437(codes[0]);
}

std::vector<std::string> teamListLines(const std::string& text) {
    std::vector<std::string> lines;
    char end = text.find('\n') != std::string::npos ? '\n' : '\r';
    size_t from = 0;
    while (from < text.size()) {
        size_t at = text.find(end, from);
        std::string line = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (end == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return lines;
}

std::vector<Team> readTeamList(const std::string& bytes) {
    std::vector<Team> teams;
    std::string text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
    bool firstContent = true;
    int number = 0;
    for (const std::string& line : teamListLines(text)) {
        number++;
        if (trimmed(line).empty()) continue;
        std::string where = "regel " + std::to_string(number);
        std::string keyText, nameText;
        bool split = splitTeamLine(line, keyText, nameText);
        bool header = split && firstContent && isHeader(keyText, nameText);
        firstContent = false;
        if (header) continue;
        if (!split) {
            refuse(where, "verwacht een toets, een tab of komma, en een naam");
            continue;
        }
        Team team{0, "", where};
        if (!readKey(keyText, where, team.key) || !readName(trimmed(nameText), where, team.name)) continue;
        teams.push_back(team);
        if (teams.size() == static_cast<size_t>(MaxGroups) + 1)
            refuse(where, "meer dan " + std::to_string(MaxGroups) + " teams");
    }
    return teams;
}
