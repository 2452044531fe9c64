// lapboard-admin: prepares, checks, resets and exports the race in the
// current directory, through the scoreboard's own loader and save.
//
// Exit status: 0 when all is well (also with warnings), 1 for warnings only
// with --strict, 2 for refusals and for wrong use. Refusals and warnings go
// to standard error; summaries and exports to standard output.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage437.h"
#include "platform/platform_clock.h"
#include "platform/platform_files.h"
#include "race/race_preparation.h"
#include "race/race_state.h"
#include "race/standings_file.h"

namespace {

constexpr int ExitFine = 0, ExitWarnings = 1, ExitRefused = 2;
constexpr int BoardNameColumns = 25;   // longer names run under the figures
constexpr int ReportNameColumns = 20;  // longer names push the printed columns

// Counts for the whole run. They are never set back, which works because a process carries out one
// command.
struct Verdict {
    int refusals = 0;
    int warnings = 0;
};
Verdict verdict;

// Only reports and counts; stopping is up to the caller. That lets new list the bad lines of a
// team file in one go. An empty `where` leaves out the prefix.
void refuse(const std::string& where, const std::string& what) {
    verdict.refusals++;
    std::fprintf(stderr, "geweigerd: %s%s\n", where.empty() ? "" : (where + ": ").c_str(), what.c_str());
}

void warn(const std::string& where, const std::string& what) {
    verdict.warnings++;
    std::fprintf(stderr, "waarschuwing: %s%s\n", where.empty() ? "" : (where + ": ").c_str(), what.c_str());
}

// Refusals outweigh warnings. Two warnings alone give 0, or 1 with --strict; with one refusal
// beside them the status is 2 either way.
int finish(bool strict) {
    if (verdict.refusals) return ExitRefused;
    if (verdict.warnings && strict) return ExitWarnings;
    return ExitFine;
}

std::string lineName(int line) { return "regel " + std::to_string(line); }

// Code page 437 bytes as UTF-8, for messages and exports.
std::string utf8Of(const std::string& cp437) {
    std::string out;
    for (unsigned char c : cp437) {
        char bytes[4];
        // encodeUtf8 returns the length, and that length is what bounds the append: `bytes` gets
        // no terminator here.
        out.append(bytes, static_cast<size_t>(encodeUtf8(cp437ToUnicode(c), bytes)));
    }
    return out;
}

// Control bytes are named by number, since printing them raw would upset the terminal; other keys
// appear in quotes as UTF-8.
std::string keyName(uint8_t key) {
    if (key < 32 || key == 127) return "byte " + std::to_string(key);
    return "\"" + utf8Of(std::string(1, static_cast<char>(key))) + "\"";
}

// Decodes UTF-8; false on a malformed sequence.
bool decodeUtf8(const std::string& text, std::vector<uint32_t>& codes) {
    codes.clear();
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        // The leading :: selects the global decoder for a single character instead of this
        // function. It gives 0 for a malformed sequence, and without the return below the loop
        // would then stand still.
        int size = ::decodeUtf8(text.data() + i, static_cast<int>(text.size() - i), code);
        if (size == 0) return false;
        codes.push_back(code);
        i += static_cast<size_t>(size);
    }
    return true;
}

// whyUnusable has to know the same bytes. One added here without a case there would be explained
// as the correction key.
bool unusableKey(uint8_t key) { return key == 0 || key == 3 || key == 10 || key == 13 || key == '-'; }

// Call it only for keys that unusableKey rejects: the default answer is meant for '-'.
std::string whyUnusable(uint8_t key) {
    switch (key) {
        case 0: return "byte 0 begint een functietoets";
        case 3: return "Ctrl+C beeindigt het programma";
        case 10: case 13: return "Enter en regeleinden kunnen geen toets zijn";
        default: return "\"-\" is de correctietoets";
    }
}

// One team from a list or from the loaded table. `where` is how messages point at it: "regel 3"
// for a list, "team 2 (name)" for the table.
struct Team {
    uint8_t key;
    std::string name;  // code page 437 bytes
    std::string where;
};

// The warnings that hold for a whole team list, prepared or loaded.
void warnAboutTeams(const std::vector<Team>& teams) {
    for (size_t i = 0; i < teams.size(); i++) {
        // Looks back at earlier teams only, so a pair is not reported twice, and stops at the
        // first match. With three teams on one key, the second and the third each name the first.
        for (size_t j = 0; j < i; j++) {
            if (teams[j].key == teams[i].key) {
                warn(teams[i].where, "toets " + keyName(teams[i].key) + " hoort ook bij " + teams[j].where +
                                         ": beide teams krijgen de ronde");
                break;
            }
        }
        uint8_t k = teams[i].key;
        if ((k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z')) {
            // Flipping bit 0x20 switches the case of an ASCII letter: 'a' is 0x61, 'A' is 0x41.
            // The range test above is needed because for other bytes the flip gives an unrelated
            // character.
            uint8_t other = static_cast<uint8_t>(k ^ 0x20);
            for (size_t j = 0; j < i; j++) {
                if (teams[j].key == other) {
                    warn(teams[i].where, "toets " + keyName(k) + " verschilt alleen in hoofdletter van " +
                                             keyName(other) + " (" + teams[j].where + ")");
                    break;
                }
            }
        }
        // One byte is one character in code page 437, so the size is also the width in columns. A
        // name of 20 passes, 21 to 25 gets the paper warning, and 26 or more gets only the wider
        // one.
        size_t length = teams[i].name.size();
        if (length > static_cast<size_t>(BoardNameColumns))
            warn(teams[i].where, "naam van " + std::to_string(length) +
                                     " tekens loopt op het bord onder de cijfers en duwt op papier de kolommen op");
        else if (length > static_cast<size_t>(ReportNameColumns))
            warn(teams[i].where, "naam van " + std::to_string(length) + " tekens duwt op papier de kolommen op");
    }
}

// False means the file could not be opened; an empty file gives true and no bytes. Binary mode
// leaves line ends as they are, and readTeamList removes the carriage returns.
bool readWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
    return true;
}

// One field of a CSV line from `pos`: plain, or quoted with "" for a quote.
bool csvField(const std::string& line, size_t& pos, std::string& field) {
    field.clear();
    if (pos < line.size() && line[pos] == '"') {
        // Reads up to the closing quote and leaves `pos` just behind it, so the caller can check
        // what follows. From "a""b",x it takes a"b and stops at the comma.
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
    // Stops on the comma, not after it, or at the end of the line when there is none.
    pos = end == std::string::npos ? line.size() : end;
    return true;
}

// Cuts spaces and tabs only. A text of nothing else becomes empty; without that early return,
// substr would get npos as its start and throw.
std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// ASCII letters only, whatever the locale; it serves to recognise the header words.
std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Splits a team line into key and name: at the first tab, or as CSV.
bool splitTeamLine(const std::string& line, std::string& key, std::string& name) {
    // A tab anywhere decides the format. Commas and quotes are then ordinary characters, so a
    // comma can be a key without quoting.
    size_t tab = line.find('\t');
    if (tab != std::string::npos) {
        key = line.substr(0, tab);
        name = line.substr(tab + 1);
        return true;
    }
    size_t pos = 0;
    // A plain field ends at the comma, so in CSV the comma key has to be quoted: ",",Red gives the
    // key , and the name Red.
    if (!csvField(line, pos, key) || pos >= line.size() || line[pos] != ',') return false;
    pos++;
    std::string rest;
    if (pos < line.size() && line[pos] == '"') {
        if (!csvField(line, pos, name)) return false;
        // Further columns after a quoted name are ignored. When nothing is left the first test is
        // already true, so line[pos] is not looked at past the end.
        return trimmed(line.substr(pos)).empty() || line[pos] == ',';
    }
    // An unquoted name takes the rest of the line, commas included: a,Red, White gives "Red,
    // White".
    name = line.substr(pos);
    return true;
}

// Reads the team list; every refusal and warning is reported with its line.
std::vector<Team> readTeamList(const std::string& bytes) {
    std::vector<Team> teams;
    // Spreadsheets may put a byte order mark in front. Left in, it would join the first key and
    // make it two characters.
    std::string text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    bool firstContent = true;
    while (std::getline(lines, line)) {
        // Blank lines count too, so the number matches what an editor shows.
        number++;
        // getline leaves the carriage return of a Windows line end, and trimmed would not remove
        // it from the name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trimmed(line).empty()) continue;
        std::string where = lineName(number);
        std::string keyText, nameText;
        if (!splitTeamLine(line, keyText, nameText)) {
            refuse(where, "verwacht een toets, een tab of komma, en een naam");
            firstContent = false;
            continue;
        }
        // Only the first line with content can be a header, also when that line was refused.
        // Further down, "key,name" is refused because its key has three characters.
        if (firstContent) {
            firstContent = false;
            std::string k = lowered(trimmed(keyText)), n = lowered(trimmed(nameText));
            if ((k == "key" || k == "toets") && (n == "name" || n == "naam")) continue;  // a header line
        }
        std::vector<uint32_t> codes;
        Team team{0, "", where};
        // The key is not trimmed, because a space is itself a valid key. As a consequence "a ,Red"
        // is refused: its key is two characters.
        if (!decodeUtf8(keyText, codes) || codes.size() != 1) {
            refuse(where, "de toets moet precies een teken zijn, niet \"" + keyText + "\"");
            continue;
        }
        int byte = unicodeToCp437(codes[0]);
        if (byte < 0) {
            refuse(where, "toets \"" + keyText + "\" bestaat niet in code page 437");
            continue;
        }
        team.key = static_cast<uint8_t>(byte);
        if (unusableKey(team.key)) {
            refuse(where, "toets " + keyName(team.key) + " kan nooit een ronde tellen: " + whyUnusable(team.key));
            continue;
        }
        std::string name = trimmed(nameText);
        if (!decodeUtf8(name, codes)) {
            refuse(where, "de naam is geen geldige UTF-8");
            continue;
        }
        // Needed because a continue inside the loop below would only go on to the next character,
        // not to the next line.
        bool usable = true;
        for (uint32_t code : codes) {
            int b = unicodeToCp437(code);
            if (code == '%') {
                refuse(where, "de naam bevat \"%\", het scheidingsteken van kavrol.dat");
                usable = false;
                break;
            }
            // Zero is refused along with unknown characters: names are passed on as C strings, and
            // a zero byte would cut them short.
            if (b <= 0) {
                char bytes8[4];
                refuse(where, "teken \"" + std::string(bytes8, static_cast<size_t>(encodeUtf8(code, bytes8))) +
                                  "\" in de naam bestaat niet in code page 437");
                usable = false;
                break;
            }
            team.name += static_cast<char>(b);
        }
        if (!usable) continue;
        // Measured after conversion, so the limit counts characters and not UTF-8 bytes.
        if (team.name.size() > static_cast<size_t>(MaxNameLength)) {
            refuse(where, "de naam is langer dan " + std::to_string(MaxNameLength) + " tekens");
            continue;
        }
        teams.push_back(team);
        // Compares for equality so that the refusal comes once, at the first team too many. The
        // list may grow beyond the limit, but the refusal keeps commandNew from passing it to
        // prepareRace.
        if (teams.size() == static_cast<size_t>(MaxGroups) + 1)
            refuse(where, "meer dan " + std::to_string(MaxGroups) + " teams");
    }
    return teams;
}

bool standingsExist() {
    std::ifstream in(StandingsFileName, std::ios::binary);
    return static_cast<bool>(in);
}

// Returns true when the command must stop. The writing commands ask this before they read or
// change anything; check and export leave the files of the race alone and do not ask.
bool refuseWhileRunning(const char* command) {
    if (!currentDirectoryLocked()) return false;
    refuse("", std::string(command) + ": een scorebord draait in deze map; stop het eerst");
    return true;
}

// All checks come before the first write, so the list is taken as a whole or not at all. A single
// bad line keeps the existing kavrol.dat untouched, also with --force.
int commandNew(const std::vector<std::string>& args, bool force, bool strict) {
    if (args.size() != 1) {
        refuse("", "gebruik: lapboard-admin new TEAMS [--force]");
        return ExitRefused;
    }
    if (refuseWhileRunning("new")) return ExitRefused;
    std::string bytes;
    if (!readWholeFile(args[0], bytes)) {
        refuse(args[0], "kan het bestand niet lezen");
        return ExitRefused;
    }
    std::vector<Team> teams = readTeamList(bytes);
    // A list that is empty because its lines were refused has been explained already; this is for
    // an empty file or one with only a header.
    if (teams.empty() && !verdict.refusals) refuse(args[0], "geen enkel team");
    warnAboutTeams(teams);
    if (!verdict.refusals && standingsExist() && !force)
        refuse(StandingsFileName, "bestaat al; --force vervangt het en bewaart het oude als kavrol.~dt");
    if (verdict.refusals) {
        std::fprintf(stderr, "niets geschreven\n");
        return ExitRefused;
    }
    std::vector<TeamEntry> entries;
    // The entries point into the names held by `teams`, which must stay alive and unchanged until
    // prepareRace has returned.
    for (const Team& team : teams) entries.push_back({team.key, team.name.c_str()});
    prepareRace(entries.data(), static_cast<int>(entries.size()));
    if (!saveStandings()) {
        refuse(StandingsFileName, "kan niet geschreven worden");
        return ExitRefused;
    }
    std::printf("%s geschreven: %zu teams, race nog niet gestart\n", StandingsFileName, teams.size());
    // With --strict a list with warnings gives status 1, although the file has been written.
    return finish(strict);
}

// Loads "kavrol.dat" with the scoreboard's loader; a refusal is reported.
bool loadForCommand(LoadResult& result) {
    // The scoreboard's own status appears in the message only; this program answers a failed load
    // with 2.
    result = loadStandings();
    if (result.exitStatus == 0) return true;
    std::string message = result.message;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    refuse("", message + " (de scorebord-status zou " + std::to_string(result.exitStatus) + " zijn)");
    return false;
}

// The sign is split off first, because / and % on a negative number would put a minus in each
// part. -3725 becomes "-01:02:05".
std::string clockText(int32_t seconds) {
    char text[32];
    int32_t s = seconds < 0 ? -seconds : seconds;
    std::snprintf(text, sizeof text, "%s%02d:%02d:%02d", seconds < 0 ? "-" : "", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::vector<Team> loadedTeams() {
    std::vector<Team> teams;
    // lastGroup is the index of the last team, not the number of teams, hence <= here and + 1
    // where teams are counted.
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        const Group& g = groupTable.groups[i];
        teams.push_back({g.key, g.name, "team " + std::to_string(i + 1) + " (" + utf8Of(g.name) + ")"});
    }
    return teams;
}

// Unusable keys count as refusals here, but do not stop the command: the summary still follows,
// and finish then gives 2.
int commandCheck(bool strict) {
    LoadResult result;
    if (!loadForCommand(result)) return ExitRefused;
    std::vector<Team> teams = loadedTeams();
    for (const Team& t : teams)
        if (unusableKey(t.key))
            refuse(t.where, "toets " + keyName(t.key) + " kan nooit een ronde tellen: " + whyUnusable(t.key));
    warnAboutTeams(teams);
    // Has to come before raceClock is read below.
    updateClock();
    std::printf("teams: %zu\n", teams.size());
    // A race that is only prepared has no start of its own yet, so this branch prints fixed text
    // and leaves raceClock out.
    if (result.startTimeTaken) {
        std::printf("starttijd: 0 (de race begint bij de eerste start van het scorebord)\n");
        std::printf("stand van de race: nog niet gestart\n");
    } else {
        std::printf("starttijd: %s\n", clockText(raceClock.startTime).c_str());
        // A negative elapsed time is the time still to go, so it is negated for display. Reaching
        // RaceLength exactly already counts as finished.
        if (raceClock.elapsed < 0)
            std::printf("stand van de race: nog niet gestart (begint over %s)\n", clockText(-raceClock.elapsed).c_str());
        else if (raceClock.elapsed >= RaceLength)
            std::printf("stand van de race: afgelopen\n");
        else
            std::printf("stand van de race: bezig, %s verstreken\n", clockText(raceClock.elapsed).c_str());
    }
    return finish(strict);
}

// The steps go from harmless to final: lock test, load, archive, reset, save. If the save fails,
// the old race is still there under the archive name.
int commandReset(bool strict) {
    if (refuseWhileRunning("reset")) return ExitRefused;
    LoadResult result;
    if (!loadForCommand(result)) return ExitRefused;
    LocalDateTime now = localDateTime();
    char archive[64];
    // The name is exact to the minute, so a second reset within the same minute meets the first
    // one's archive. It is refused below rather than replacing it.
    std::snprintf(archive, sizeof archive, "kavrol-%04d%02d%02d-%02d%02d.dat", now.year, now.month, now.day,
                  now.hour, now.minute);
    if (std::ifstream(archive, std::ios::binary)) {
        refuse(archive, "bestaat al; wacht een minuut of verplaats het");
        return ExitRefused;
    }
    // The archive must be in place, and the directory entry on disk, before the table is touched.
    // syncDirectory runs only when the first step succeeded.
    if (fileLinkOrCopy(StandingsFileName, archive) != LinkResult::Linked || !syncDirectory()) {
        refuse(archive, "kan niet bewaard worden; niets veranderd");
        return ExitRefused;
    }
    // Works on the table loaded above, which is where the teams of the new race come from.
    resetRace();
    if (!saveStandings()) {
        refuse(StandingsFileName, "kan niet geschreven worden; de oude race staat in " + std::string(archive));
        return ExitRefused;
    }
    std::printf("oude race bewaard als %s; nieuwe race met %d teams, nog niet gestart\n", archive,
                groupTable.lastGroup + 1);
    return finish(strict);
}

// Points into groupTable, so a row is valid only as long as the table is not loaded or changed
// again.
struct Standing {
    int place;
    const Group* group;
};

// The teams by laps, ties keeping table order and sharing a place.
std::vector<Standing> standings() {
    std::vector<Standing> rows;
    for (int i = 0; i <= groupTable.lastGroup; i++) rows.push_back({0, &groupTable.groups[i]});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Standing& a, const Standing& b) { return a.group->laps > b.group->laps; });
    // A team with as many laps as the one before it copies that place; otherwise the place is its
    // position. Laps 5, 3, 3, 1 give places 1, 2, 2, 4.
    for (size_t i = 0; i < rows.size(); i++)
        rows[i].place = (i > 0 && rows[i].group->laps == rows[i - 1].group->laps) ? rows[i - 1].place
                                                                                  : static_cast<int>(i) + 1;
    return rows;
}

// A team without laps holds marker values instead of times. The exports test for them here and
// leave the cell empty, so no marker is printed as a lap time.
bool hasFastest(const Group& g) { return g.fastestLap != NoFastestLap; }
bool hasSlowest(const Group& g) { return g.slowestLap != 0; }
// Both exports ask this before averageOf, so no average is worked out for a team without laps.
bool hasAverage(const Group& g) { return g.lastLapMark != 0 && g.laps != 0; }
long long averageOf(const Group& g) { return static_cast<long long>(averageLap(g)); }

// Quotes only where a comma, quote or line break requires it, doubling the quotes inside: Red "A"
// becomes "Red ""A""", a form csvField can read back.
std::string csvQuoted(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Times are plain seconds, unlike in the HTML page, so a spreadsheet can calculate with them. A
// missing figure leaves an empty cell but keeps its comma, so rows stay at six columns.
std::string exportCsv() {
    std::string out = "plaats,naam,ronden,snelste,traagste,gemiddeld\n";
    for (const Standing& s : standings()) {
        const Group& g = *s.group;
        out += std::to_string(s.place) + "," + csvQuoted(utf8Of(g.name)) + "," + std::to_string(g.laps) + "," +
               (hasFastest(g) ? std::to_string(g.fastestLap) : "") + "," +
               (hasSlowest(g) ? std::to_string(g.slowestLap) : "") + "," +
               (hasAverage(g) ? std::to_string(averageOf(g)) : "") + "\n";
    }
    return out;
}

// Goes through the text once, so the & of an escape just added is not escaped again. Other bytes
// pass unchanged, which keeps UTF-8 sequences whole.
std::string htmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Minutes and seconds without hours: 4205 gives "70:05".
std::string lapTime(long long seconds) {
    char text[32];
    long long s = seconds < 0 ? -seconds : seconds;
    std::snprintf(text, sizeof text, "%s%lld:%02lld", seconds < 0 ? "-" : "", s / 60, s % 60);
    return text;
}

std::string exportHtml() {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"nl\">\n<head>\n<meta charset=\"utf-8\">\n<title>Stand</title>\n<style>\n"
        "body { font-family: sans-serif; background: #000; color: #5f5; margin: 2em; }\n"
        "h1 { color: #f5f; }\ntable { border-collapse: collapse; }\n"
        "th, td { padding: 0.2em 0.8em; text-align: right; }\nth { color: #f5f; }\n"
        "td.naam, th.naam { text-align: left; }\ntd { color: #5ff; }\ntd.naam { color: #5f5; }\n"
        "</style>\n</head>\n<body>\n<h1>Stand</h1>\n<table>\n<thead><tr><th>Plaats</th><th class=\"naam\">Naam"
        "</th><th>Ronden</th><th>Snelste</th><th>Traagste</th><th>Gemiddeld</th></tr></thead>\n<tbody>\n";
    for (const Standing& s : standings()) {
        const Group& g = *s.group;
        // The name is the one cell with free text and so the one that needs escaping; the others
        // are built from numbers.
        out += "<tr><td>" + std::to_string(s.place) + "</td><td class=\"naam\">" + htmlEscaped(utf8Of(g.name)) +
               "</td><td>" + std::to_string(g.laps) + "</td><td>" + (hasFastest(g) ? lapTime(g.fastestLap) : "") +
               "</td><td>" + (hasSlowest(g) ? lapTime(g.slowestLap) : "") + "</td><td>" +
               (hasAverage(g) ? lapTime(averageOf(g)) : "") + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</body>\n</html>\n";
    return out;
}

int commandExport(const std::vector<std::string>& args, bool strict) {
    if (args.empty() || args.size() > 2 || (args[0] != "csv" && args[0] != "html")) {
        refuse("", "gebruik: lapboard-admin export csv|html [BESTAND]");
        return ExitRefused;
    }
    LoadResult result;
    if (!loadForCommand(result)) return ExitRefused;
    // Built completely before the output is opened, so a load that fails leaves an existing export
    // file as it was.
    std::string text = args[0] == "csv" ? exportCsv() : exportHtml();
    if (args.size() == 1) {
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the test, because buffered text may fail to reach the disk only at this
        // point, for instance when it is full.
        out.close();
        if (!out) {
            refuse(args[1], "kan niet geschreven worden");
            return ExitRefused;
        }
    }
    return finish(strict);
}

const char* const GeneralHelp =
    "lapboard-admin: bereidt de race in deze map voor, controleert, zet terug en exporteert.\n"
    "\n"
    "  lapboard-admin new TEAMS [--force]   schrijft kavrol.dat uit een teamlijst\n"
    "  lapboard-admin check                 controleert kavrol.dat\n"
    "  lapboard-admin reset                 nieuwe race met dezelfde teams\n"
    "  lapboard-admin export csv|html [BESTAND]\n"
    "                                       de stand als CSV of als HTML-pagina\n"
    "\n"
    "  --strict   status 1 bij alleen waarschuwingen\n"
    "  --help     uitleg, ook per opdracht: lapboard-admin new --help\n"
    "\n"
    "Status: 0 in orde, 1 waarschuwingen (met --strict), 2 geweigerd.\n";

// An unknown or empty command gets the general text, so there is always something to print.
const char* helpFor(const std::string& command) {
    if (command == "new")
        return "lapboard-admin new TEAMS [--force] [--strict]\n"
               "\n"
               "Schrijft een voorbereide kavrol.dat (starttijd 0, elk team 0 ronden) uit TEAMS:\n"
               "een UTF-8-tekstbestand met per regel een team: de toets, een tab of komma, en de\n"
               "naam (een CSV- of tab-export van een spreadsheet; een kopregel key,name mag).\n"
               "Namen worden code page 437. Geweigerd, en dan wordt niets geschreven: een toets\n"
               "die nooit kan tellen (byte 0, 3, 10, 13, \"-\"), een toets die geen teken van code\n"
               "page 437 is, een naam met \"%\" of met een teken buiten code page 437, meer dan 30\n"
               "teams, een bestaande kavrol.dat (tenzij --force: de oude wordt kavrol.~dt), en\n"
               "een scorebord dat in deze map draait. Waarschuwingen: twee teams op een toets,\n"
               "toetsen die alleen in hoofdletter verschillen, namen langer dan 25 of 20 tekens.\n";
    if (command == "check")
        return "lapboard-admin check [--strict]\n"
               "\n"
               "Leest kavrol.dat met de lader van het scorebord en meldt dezelfde weigeringen en\n"
               "waarschuwingen als new, met een overzicht: teams, starttijd en stand van de race\n"
               "(nog niet gestart, bezig, afgelopen).\n";
    if (command == "reset")
        return "lapboard-admin reset [--strict]\n"
               "\n"
               "Bewaart de race als kavrol-JJJJMMDD-UUMM.dat en begint een nieuwe met dezelfde\n"
               "teams: starttijd 0 en elk team terug op 0 ronden. Geweigerd terwijl een scorebord\n"
               "in deze map draait.\n";
    if (command == "export")
        return "lapboard-admin export csv|html [BESTAND] [--strict]\n"
               "\n"
               "Schrijft de stand als CSV (UTF-8: plaats, naam, ronden, snelste, traagste en\n"
               "gemiddelde ronde in seconden; gelijke ronden delen een plaats) of als een\n"
               "zelfstandige HTML-pagina, naar standaarduitvoer of naar BESTAND.\n";
    return GeneralHelp;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool strict = false, force = false, help = false;
    // Options may stand before or after the command. An unknown option is kept as an ordinary
    // argument and is refused further on as a command or a surplus argument, or taken as a file
    // name.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--strict") strict = true;
        else if (a == "--force") force = true;
        else if (a == "--help" || a == "-h") help = true;
        else args.push_back(a);
    }
    std::string command = args.empty() ? "" : args[0];
    if (!args.empty()) args.erase(args.begin());
    // Comes before the checks on arguments, so asking for help never runs a command. "new --help"
    // and "help new" print the same text.
    if (help || command == "help" || command.empty()) {
        std::fputs(helpFor(command == "help" && !args.empty() ? args[0] : command), stdout);
        // Leaving out the command prints the same help as --help, but counts as wrong use: status
        // 2 instead of 0.
        return command.empty() && !help ? ExitRefused : ExitFine;
    }
    // Refused instead of ignored, so nobody believes that reset or export was forced.
    if (force && command != "new") {
        refuse("", "--force hoort alleen bij new");
        return ExitRefused;
    }
    if (command == "new") return commandNew(args, force, strict);
    // new has been dealt with above, and export checks its own arguments; nothing else takes any.
    if (!args.empty() && command != "export") {
        refuse("", command + " neemt geen argumenten");
        return ExitRefused;
    }
    if (command == "check") return commandCheck(strict);
    if (command == "reset") return commandReset(strict);
    if (command == "export") return commandExport(args, strict);
    refuse("", "onbekende opdracht \"" + command + "\"; zie lapboard-admin --help");
    return ExitRefused;
}
