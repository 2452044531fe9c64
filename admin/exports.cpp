// The exporters: the standings as CSV and as a self-contained HTML page.
#include "admin/exports.h"

#include <cstdio>

#include "admin/admin_messages.h"
#include "admin/race_journal.h"
#include "race/lap_registration.h"
#include "race/race_record.h"

namespace {

// The two fields mark "no lap yet" differently: fastestLap holds NoFastestLap, slowestLap holds 0.
// Testing one with the other's mark would print the marker itself as a lap time.
bool hasFastest(const Group& g) { return g.fastestLap != NoFastestLap; }
bool hasSlowest(const Group& g) { return g.slowestLap != 0; }
bool hasAverage(const Group& g) { return hasAverageLap(g); }

// The separator, the line end and the way a duration is written, per form.
struct CsvStyle {
    char separator;
    const char* lineEnd;
    // With true, 156 seconds are written 0:02:36, with false 2:36.
    bool hoursAlways;
};

CsvStyle styleOf(CsvForm form) {
    return form == CsvForm::Spreadsheet ? CsvStyle{';', "\r\n", true} : CsvStyle{',', "\n", false};
}

std::string durationText(const CsvStyle& style, int64_t seconds) {
    return style.hoursAlways ? raceTimeText(seconds) : minutesAndSeconds(seconds);
}

// The byte order mark that tells a spreadsheet the file is UTF-8.
std::string csvStart(CsvForm form) { return form == CsvForm::Spreadsheet ? "\xEF\xBB\xBF" : ""; }

// One line of cells, each already a csvValue or a plain figure.
std::string csvLine(const CsvStyle& style, const std::vector<std::string>& cells) {
    std::string line;
    // The index decides on the separator, not the length of the line so far, so an empty first
    // cell still keeps its column.
    for (size_t i = 0; i < cells.size(); i++) line += (i ? std::string(1, style.separator) : "") + cells[i];
    return line + style.lineEnd;
}

}  // namespace

std::string fastestText(const Group& g) { return hasFastest(g) ? minutesAndSeconds(g.fastestLap) : ""; }
std::string slowestText(const Group& g) { return hasSlowest(g) ? minutesAndSeconds(g.slowestLap) : ""; }
std::string averageText(const Group& g) { return hasAverage(g) ? minutesAndSeconds(averageLap(g)) : ""; }

std::vector<Standing> standingsInOrder() {
    sortStandings();
    std::vector<Standing> rows;
    // lastGroup is an index, not a count, hence <=: with lastGroup 2 the places 1, 2 and 3 are
    // given. The rows point into groupTable itself, so they are good only until the table is put
    // in another order.
    for (int i = 0; i <= groupTable.lastGroup; i++) rows.push_back({i + 1, &groupTable.groups[i]});
    return rows;
}

std::string minutesAndSeconds(int64_t seconds) {
    char text[32];
    // The sign is taken off first and written once: -75 becomes "-1:15", where dividing the
    // negative value would put a second minus in the seconds. Minutes do not roll over into hours:
    // 3725 gives "62:05".
    int64_t s = seconds < 0 ? -seconds : seconds;
    std::snprintf(text, sizeof text, "%s%lld:%02lld", seconds < 0 ? "-" : "", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    return text;
}

std::string csvValue(const std::string& text, char separator) {
    std::string field = text;
    // This comes before the quoting, so that the apostrophe lands inside the quotes: =A;B with a
    // semicolon as separator becomes "'=A;B".
    if (!field.empty() && std::string("=+-@\t\r").find(field[0]) != std::string::npos) field = "'" + field;
    // Only the separator in use forces quotes, so a name with a comma stays bare in the semicolon
    // form.
    if (field.find_first_of(std::string(1, separator) + "\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    // A quote within a quoted field is written twice, as CSV readers expect.
    for (char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::vector<int> categoryPlaces(const std::vector<Standing>& rows) {
    // The teams' categories and withdrawals, in the rows' order, for race/'s count.
    std::vector<std::string> categories;
    // A plain array, since a std::vector<bool> cannot hand out a bool pointer. It outlives the
    // call, but the loop rewrites each entry that is then passed on.
    static bool withdrawn[MaxGroups];
    for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(MaxGroups); i++) {
        categories.push_back(categoryOf(*rows[i].group));
        withdrawn[i] = withdrawnOf(*rows[i].group);
    }
    // The pointers are taken only once categories is complete: a push_back can move the strings
    // and leave earlier c_str() pointers dangling.
    std::vector<const char*> texts;
    for (const std::string& category : categories) texts.push_back(category.c_str());
    std::vector<int> places(texts.size());
    placesInCategories(texts.data(), withdrawn, static_cast<int>(texts.size()), places.data());
    return places;
}

std::string exportCsv(CsvForm form) {
    CsvStyle style = styleOf(form);
    // The category columns only where the race has categories: a list
    // without them exports as it always did.
    bool categories = anyCategory();
    std::vector<std::string> head = {"plaats", "naam", "ronden", "snelste", "traagste", "gemiddeld"};
    // Index 2 is just after "naam". The cells below are inserted at the same index under the same
    // flag, which keeps headings and values in line.
    if (categories) head.insert(head.begin() + 2, {"categorie", "plaats in categorie"});
    // The jury's marks only where it made any: straf/bonus laps (in the laps), a withdrawal.
    bool jury = anyJuryMark();
    if (jury) head.insert(head.end(), {"straf/bonus", "opmerking"});
    std::string out = csvStart(form) + csvLine(style, head);
    std::vector<Standing> rows = standingsInOrder();
    // places runs parallel to rows, so it has to be made from this very vector.
    std::vector<int> places = categoryPlaces(rows);
    for (size_t i = 0; i < rows.size(); i++) {
        const Group& g = *rows[i].group;
        std::vector<std::string> cells = {std::to_string(rows[i].place), csvValue(utf8Of(g.name), style.separator),
                                          std::to_string(g.laps), hasFastest(g) ? durationText(style, g.fastestLap) : "",
                                          hasSlowest(g) ? durationText(style, g.slowestLap) : "",
                                          hasAverage(g) ? durationText(style, averageLap(g)) : ""};
        if (categories)
            cells.insert(cells.begin() + 2, {csvValue(utf8Of(categoryOf(g)), style.separator),
                                             places[i] > 0 ? std::to_string(places[i]) : ""});
        if (jury) {
            int32_t adjust = adjustOf(g);
            // Written without csvValue on purpose of staying a figure: "-2" would otherwise get a
            // leading apostrophe.
            cells.push_back(adjust == 0 ? "" : std::to_string(adjust));
            cells.push_back(withdrawnOf(g) ? "teruggetrokken" : "");
        }
        out += csvLine(style, cells);
    }
    return out;
}

std::string keyText(uint8_t key) { return utf8Of(std::string(1, static_cast<char>(key))); }

std::string namesOnKey(uint8_t key) {
    std::string names;
    // Teams can share a key, so the loop does not stop at the first match. A key without a team
    // gives "".
    for (int i = 0; i <= groupTable.lastGroup; i++)
        if (groupTable.groups[i].key == key) names += (names.empty() ? "" : " / ") + utf8Of(groupTable.groups[i].name);
    return names;
}

std::string exportLapsCsv(CsvForm form) {
    CsvStyle style = styleOf(form);
    std::string out =
        csvStart(form) + csvLine(style, {"toets", "naam", "ronde", "tijdstip", "racetijd", "rondetijd"});
    // One row a lap, also when two teams share the key: both names then stand in one cell.
    for (const CountedLap& lap : countedLaps())
        out += csvLine(style, {csvValue(keyText(lap.key), style.separator), csvValue(namesOnKey(lap.key), style.separator),
                               std::to_string(lap.number), localDateAndClockText(lap.instantMillis),
                               raceTimeText(lap.raceSeconds), durationText(style, lap.lapTime)});
    return out;
}

std::vector<std::vector<int>> lapsPerHour(const std::vector<Standing>& rows, const std::vector<CountedLap>& laps) {
    std::vector<std::vector<int>> hours(rows.size(), std::vector<int>(RaceHours, 0));
    for (const CountedLap& lap : laps) {
        // The minus one puts a lap ending on the hour in the hour before: 3600 gives index 0, 3601
        // gives index 1. Index 0 is the column "uur 1".
        int hour = lap.raceSeconds <= 0 ? 0 : (lap.raceSeconds - 1) / 3600;
        // Keeps the index inside the row for a lap that ends after the finish.
        if (hour >= RaceHours) hour = RaceHours - 1;
        for (size_t i = 0; i < rows.size(); i++)
            if (rows[i].group->key == lap.key) hours[i][hour]++;
    }
    return hours;
}

std::string exportHoursCsv(CsvForm form) {
    CsvStyle style = styleOf(form);
    std::vector<std::string> head = {"plaats", "naam"};
    // The same RaceHours sizes the rows of lapsPerHour, so there are as many headings as counts.
    for (int h = 1; h <= RaceHours; h++) head.push_back("uur " + std::to_string(h));
    std::string out = csvStart(form) + csvLine(style, head);
    std::vector<Standing> rows = standingsInOrder();
    std::vector<std::vector<int>> hours = lapsPerHour(rows, countedLaps());
    for (size_t i = 0; i < rows.size(); i++) {
        std::vector<std::string> cells = {std::to_string(rows[i].place),
                                          csvValue(utf8Of(rows[i].group->name), style.separator)};
        for (int count : hours[i]) cells.push_back(std::to_string(count));
        out += csvLine(style, cells);
    }
    return out;
}
