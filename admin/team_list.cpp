// Team-list parsing: lines, the CSV and tab forms, and code page 437 names.
#include "admin/team_list.h"

#include "race/race_record.h"

#include <initializer_list>

#include "admin/admin_messages.h"
#include "admin/team_checks.h"
#include "platform/codepage437.h"
#include "platform/letter_fallback.h"
#include "race/race_state.h"

namespace {

// Decodes UTF-8; false on a malformed sequence.
bool decodeAll(const std::string& text, std::vector<uint32_t>& codes) {
    codes.clear();
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        int size = decodeUtf8(text.data() + i, static_cast<int>(text.size() - i), code);
        // A size of 0 would also keep the loop from moving on. The codes decoded so far stay in
        // `codes`, so callers must look at the result first.
        if (size == 0) return false;
        codes.push_back(code);
        i += static_cast<size_t>(size);
    }
    return true;
}

// One field of a CSV line from `pos`: plain up to the separator, or quoted
// with "" for a quote.
bool csvField(const std::string& line, char separator, size_t& pos, std::string& field) {
    // On success `pos` is left on the separator or at the end of the line, never past the
    // separator; the caller checks what stands there and steps over it.
    field.clear();
    if (pos < line.size() && line[pos] == '"') {
        for (pos++; pos < line.size(); pos++) {
            if (line[pos] == '"') {
                // A doubled quote is one quote of the text, a single one closes the field: "a""b";
                // gives a"b and leaves `pos` on the semicolon.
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
    // Without a further separator the field is the rest of the line and `pos` ends at its size,
    // which callers read as "no more columns".
    size_t end = line.find(separator, pos);
    field = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? line.size() : end;
    return true;
}

// Strips spaces and tabs only. A stray CR stays, so that readName() can refuse it instead of
// losing it unseen.
std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Changes ASCII letters only. That is harmless to UTF-8, whose multi-byte characters contain no
// bytes in the ASCII range.
std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Tests the beginning of the line, not a whole word: "Toetsen" matches "toets" too. `word` must be
// in small letters, and a line shorter than it never matches.
bool startsWithWord(const std::string& line, const char* word) {
    return lowered(line.substr(0, std::char_traits<char>::length(word))) == word;
}

// The separator of the list's CSV lines, from its first line: a comma, or the
// semicolon that Excel writes where the decimal sign is a comma. It is the
// byte after the first field: a header word, a quoted field or one character.
char csvSeparator(const std::string& firstLine) {
    std::string line = trimmed(firstLine);
    size_t after = 0;
    if (!line.empty() && line[0] == '"') {
        std::string field;
        // The comma passed here has no effect: a quoted field ends at its closing quote. Without
        // one, `after` lands at the end of the line and the answer is a comma.
        csvField(line, ',', after, field);
    } else if (startsWithWord(line, "toets")) {
        after = 5;
    } else if (startsWithWord(line, "key")) {
        after = 3;
    } else {
        uint32_t code;
        int size = line.empty() ? 0 : decodeUtf8(line.data(), static_cast<int>(line.size()), code);
        // Counted in bytes, so that a key such as é, two bytes in UTF-8, is stepped over whole: in
        // "é;Blauw" the byte at 2 is the semicolon. A malformed byte counts as one; readKey()
        // refuses it later.
        after = static_cast<size_t>(size > 0 ? size : 1);
    }
    while (after < line.size() && line[after] == ' ') after++;
    // Only a semicolon in this exact place counts, so one further on in a name does not change how
    // a comma list is read.
    return after < line.size() && line[after] == ';' ? ';' : ',';
}

// A team line's columns. With a category column (its header names one) the
// name ends at the next separator; without, the name is the rest of the line.
struct TeamLine {
    // Raw UTF-8 as cut from the line. readTeamList() trims the name and the category but not the
    // key, since a space can be a key itself.
    std::string key, name, category;
    // Tells readTeamList() that a semicolon in the name was put between quotes on purpose and
    // needs no warning.
    bool nameQuoted = false;
};

// Splits a team line: at its tabs when it has one, or as CSV.
bool splitTeamLine(const std::string& line, char separator, bool withCategory, TeamLine& out) {
    out = TeamLine{};
    // A tab anywhere in the line decides it: the CSV separator and quotes then have no meaning and
    // stay in the text as they are.
    size_t tab = line.find('\t');
    if (tab != std::string::npos) {
        out.key = line.substr(0, tab);
        out.name = line.substr(tab + 1);
        // Without a category column, further tabs stay in the name. At its end they are trimmed
        // off later; in the middle readName() refuses them as control characters.
        size_t next = withCategory ? out.name.find('\t') : std::string::npos;
        if (next != std::string::npos) {
            // The category is copied out before the name is cut short, since it is still the tail
            // of that string.
            out.category = out.name.substr(next + 1);
            out.name.resize(next);
        }
        return true;
    }
    size_t pos = 0;
    // The key must be followed directly by the separator, so a line with only a key, or with text
    // after a quoted key, is not a team line.
    if (!csvField(line, separator, pos, out.key) || pos >= line.size() || line[pos] != separator) return false;
    pos++;
    while (pos < line.size() && line[pos] == ' ') pos++;
    if (pos < line.size() && line[pos] == '"') {
        out.nameQuoted = true;
        if (!csvField(line, separator, pos, out.name)) return false;
        // After the closing quote only blanks or, directly, the separator may follow: "Blauw" x is
        // refused rather than losing the x.
        if (!trimmed(line.substr(pos)).empty() && line[pos] != separator) return false;
    } else if (withCategory) {
        // The result needs no test: a field fails only on an unclosed quote, and this one does not
        // start with a quote.
        csvField(line, separator, pos, out.name);
    } else {
        // Separators in the name survive here: "a,Jansen, Piet" gives the key a and the name
        // "Jansen, Piet".
        out.name = line.substr(pos);
        return true;
    }
    // A line that ends after its name is still good; its category stays empty.
    if (withCategory && pos < line.size()) {
        pos++;
        while (pos < line.size() && line[pos] == ' ') pos++;
        if (!csvField(line, separator, pos, out.category)) return false;
    }
    return true;
}

// Only the text is put in small letters, so the words given must be written that way.
bool oneOf(const std::string& text, std::initializer_list<const char*> words) {
    std::string t = lowered(trimmed(text));
    for (const char* w : words)
        if (t == w) return true;
    return false;
}

// A header line, in Dutch or English: "toets;teamnaam", "key,name",
// "Toets,Naam,Categorie". True with `category` set when it names a third column.
bool isHeader(const std::string& line, char separator, bool& category) {
    TeamLine cells;
    // Split as if there were a category, so that a third heading does not become part of the
    // name's heading.
    if (!splitTeamLine(line, separator, true, cells)) return false;
    // Both headings must match, so a team that happens to be called "Team" is not taken for a
    // header: its key is one character, never a heading word.
    if (!oneOf(cells.key, {"key", "toets"}) || !oneOf(cells.name, {"name", "naam", "teamnaam", "team", "teamname"}))
        return false;
    // Set only for a real header; on the earlier returns the caller's value stands.
    category = !trimmed(cells.category).empty();
    return true;
}

std::string utf8OfCode(uint32_t code) {
    // Four bytes is the longest UTF-8 sequence. No terminating zero is needed, as the string gets
    // its length from encodeUtf8().
    char bytes[4];
    return std::string(bytes, static_cast<size_t>(encodeUtf8(code, bytes)));
}

// The key of a line as its byte; false after a refusal.
bool readKey(const std::string& keyText, const std::string& where, uint8_t& key) {
    std::vector<uint32_t> codes;
    // Counts code points, not visible characters: an e followed by a separate combining accent
    // makes two and is refused.
    if (!decodeAll(keyText, codes) || codes.size() != 1) {
        refuse(where, "de toets moet precies één teken zijn, niet \"" + shownText(keyText) + "\"");
        return false;
    }
    // The text is known to be one valid character by now, so a negative result can only mean that
    // code page 437 lacks it.
    int byte = keyByteOf(keyText);
    if (byte < 0) {
        refuse(where, "toets \"" + shownText(keyText) + "\" bestaat niet in code page 437");
        return false;
    }
    key = static_cast<uint8_t>(byte);
    // Checked on the byte, the form in which unusableKey() and whyUnusable() know a key.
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
    std::string changes;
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
        if (b > 0) {
            name += static_cast<char>(b);
            continue;
        }
        uint8_t stand[2];
        int count = nearestCp437Letters(code, stand);
        if (count == 0) {
            refuse(where, "het bord kan \"" + shownText(utf8OfCode(code)) + "\" niet tonen; haal het uit de naam");
            return false;
        }
        std::string letters(reinterpret_cast<const char*>(stand), static_cast<size_t>(count));
        // The message is UTF-8: a stand-in such as Å is a code page 437 byte.
        changes += (changes.empty() ? "" : ", ") + utf8OfCode(code) + " \u2192 " + utf8Of(letters);
        name += letters;
    }
    if (!changes.empty())
        warn(where, "het bord kan niet elke letter tonen: " + changes + "; de naam wordt \"" +
                        shownText(utf8Of(name)) + "\"");
    if (name.size() > static_cast<size_t>(MaxNameLength)) {
        refuse(where, "de naam is langer dan " + std::to_string(MaxNameLength) + " tekens");
        return false;
    }
    return true;
}

}  // namespace

// Gives other commands the rules for team names. The text is not trimmed here, and after a refusal
// `out` can hold the part converted before it, so use it only on true.
bool cp437Text(const std::string& text, const std::string& where, std::string& out) {
    return readName(text, where, out);
}

// Empty text, malformed UTF-8, more than one character and a character outside the code page all
// give -1, without a message; readKey() tells them apart for the user.
int keyByteOf(const std::string& text) {
    std::vector<uint32_t> codes;
    if (!decodeAll(text, codes) || codes.size() != 1) return -1;
    return unicodeToCp437(codes[0]);
}

std::vector<std::string> teamListLines(const std::string& text) {
    std::vector<std::string> lines;
    // Decided once for the whole text: in "a\rb\nc" the CR does not end a line, so the lines are
    // "a\rb" and "c".
    char end = text.find('\n') != std::string::npos ? '\n' : '\r';
    size_t from = 0;
    while (from < text.size()) {
        size_t at = text.find(end, from);
        std::string line = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (end == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
        // Empty lines are kept, because readTeamList() numbers lines by their place in this list.
        // A line end at the very end adds no extra line: "a\nb\n" gives two.
        lines.push_back(line);
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return lines;
}

std::vector<Team> readTeamList(const std::string& bytes) {
    std::vector<Team> teams;
    // Left in place, the mark would count as part of the first cell, and a header or a first key
    // would not be recognised.
    std::string text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
    std::vector<std::string> lines = teamListLines(text);
    // The first line that is neither blank nor split by tabs settles the separator for every CSV
    // line. A list with tabs throughout keeps the comma, which is then not used.
    char separator = ',';
    for (const std::string& line : lines)
        if (!trimmed(line).empty() && line.find('\t') == std::string::npos) {
            separator = csvSeparator(line);
            break;
        }
    // Only the first line with content can be the header. What it says about a category then holds
    // for all lines below it.
    bool firstContent = true, withCategory = false;
    int number = 0;
    for (const std::string& line : lines) {
        // Counted before blank lines are skipped, so "regel 3" is the third line in the user's
        // editor too.
        number++;
        if (trimmed(line).empty()) continue;
        std::string where = "regel " + std::to_string(number);
        bool header = firstContent && isHeader(line, separator, withCategory);
        firstContent = false;
        if (header) continue;
        TeamLine cells;
        if (!splitTeamLine(line, separator, withCategory, cells)) {
            refuse(where, "verwacht een toets, een scheidingsteken (tab, komma of puntkomma) en een naam");
            continue;
        }
        Team team{0, "", where, ""};
        // Stops at the first refusal, so a bad key hides a bad name on the same line. The loop
        // goes on, and one run reports every bad line.
        if (!readKey(cells.key, where, team.key) || !readName(trimmed(cells.name), where, team.name)) continue;
        std::string category = trimmed(cells.category);
        if (!category.empty() && !readName(category, where + " (categorie)", team.category)) continue;
        // readName() tests only the length of a name; a category has a limit of its own, also in
        // converted bytes.
        if (team.category.size() > static_cast<size_t>(MaxCategoryLength)) {
            refuse(where, "de categorie is langer dan " + std::to_string(MaxCategoryLength) + " tekens");
            continue;
        }
        // Without a header, "a;Blauw;H1" gives the name "Blauw;H1". That may be meant, so the team
        // is kept and the user is only told how to name a third column.
        if (separator == ';' && !withCategory && !cells.nameQuoted && cells.name.find(';') != std::string::npos)
            warn(where, "de naam bevat \";\"; is wat erna komt een derde kolom? Zet dan de kopregel "
                        "toets;naam;categorie bovenaan");
        teams.push_back(team);
        // An equality, so the refusal comes once, at the first team too many, and not again for
        // those after it, which are still read and checked.
        if (teams.size() == static_cast<size_t>(MaxGroups) + 1)
            refuse(where, "meer dan " + std::to_string(MaxGroups) + " teams");
    }
    return teams;
}
