// The HTML export: the standings, the race's date as the title, a lap chart
// and each team's lap times, in one page that needs nothing from elsewhere.
#include <cstdio>

#include "admin/admin_messages.h"
#include "admin/exports.h"
#include "admin/gap_chart.h"
#include "admin/race_journal.h"
#include "platform/platform_clock.h"

namespace {

// Each team's lap-time chart, in SVG user units.
constexpr int SmallWidth = 300, SmallHeight = 48;

// Months count from 1, so the index is the month minus 1; a month outside 1 to 12 would read
// beside the table.
const char* const MonthNames[12] = {"januari", "februari", "maart",     "april",   "mei",      "juni",
                                    "juli",    "augustus", "september", "oktober", "november", "december"};

// The five replaced characters are ASCII, and no byte of a longer UTF-8 sequence has an ASCII
// value, so accented letters pass through whole.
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

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string hoursAndMinutes(const LocalDateTime& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
    return text;
}

// "Stand 20 december 2026, 19:00 - 21 december 07:00" from the start instant.
std::string titleText() {
    // Three outcomes: date and times when the start instant is known, the bare word while the
    // start time is 0, and only the time of day when a start time is set but no instant can be
    // found.
    int64_t start = 0;
    if (raceClock.startTime != 0 && raceStartInstant(start)) {
        // The instant is in milliseconds and RaceLength in seconds; the LL makes the
        // multiplication 64-bit.
        LocalDateTime from = localDateTimeAt(start), to = localDateTimeAt(start + RaceLength * 1000LL);
        std::string title = "Stand " + std::to_string(from.day) + " " + MonthNames[from.month - 1] + " " +
                            std::to_string(from.year) + ", " + hoursAndMinutes(from) + " \u2013 ";
        // The end repeats day and month only when the race ends on another date than it began.
        if (to.day != from.day || to.month != from.month)
            title += std::to_string(to.day) + " " + MonthNames[to.month - 1] + " ";
        return title + hoursAndMinutes(to);
    }
    if (raceClock.startTime == 0) return "Stand";
    char text[48];
    // The start time is in seconds since midnight: 70530 gives 70530 / 3600 = 19, 1175 % 60 = 35
    // and 30, so 19:35:30.
    std::snprintf(text, sizeof text, "Stand, start %02d:%02d:%02d", raceClock.startTime / 3600,
                  raceClock.startTime / 60 % 60, raceClock.startTime % 60);
    return text;
}

// The class names are a contract with the markup here and in gapChart. path.team needs fill: none,
// or the browser would fill the area under each line in black. It sets no stroke colour, because a
// CSS rule would override the stroke attribute that carries the team's own colour. The print block
// comes last so that it wins over equal selectors above it, and it names td.naam separately
// because plain td is less specific.
const char* const Style =
    "body { font-family: sans-serif; background: #000; color: #5f5; margin: 2em; }\n"
    "h1, h2 { color: #f5f; }\ntable { border-collapse: collapse; }\n"
    "th, td { padding: 0.2em 0.8em; text-align: right; }\nth { color: #f5f; }\n"
    "td.naam, th.naam { text-align: left; }\ntd { color: #5ff; }\ntd.naam { color: #5f5; }\n"
    "svg { background: #fff; }\nsvg text { font-size: 11px; fill: #333; }\n"
    "svg.rondegrafiek { max-width: 100%; height: auto; }\n"
    ".as { stroke: #999; stroke-width: 1; }\n.raster { stroke: #ddd; stroke-width: 1; }\n"
    "path.team { fill: none; stroke-width: 2; }\n"
    ".legenda span { display: inline-block; margin-right: 1em; }\n"
    ".kleur { display: inline-block; width: 1em; height: 0.6em; margin-right: 0.3em; }\n"
    ".teams { display: flex; flex-wrap: wrap; gap: 0.5em 2em; }\n.team-rondetijden h3 { font-size: 1em; margin: 0.3em 0; }\n"
    "@page { size: A4; margin: 12mm; }\n"
    "@media print {\n"
    "  body { background: #fff; color: #000; margin: 0; font-size: 10pt; }\n"
    "  h1, h2, th, td, td.naam { color: #000; }\n"
    "  th, td { border-bottom: 1px solid #ccc; padding: 0.1em 0.5em; }\n"
    "  svg.rondegrafiek { width: 100%; height: auto; }\n"
    "  section { break-inside: avoid; }\n"
    "}\n";

std::string standingsTable() {
    std::string out =
        "<table class=\"stand\">\n<thead><tr><th>Plaats</th><th class=\"naam\">Naam</th><th>Ronden</th>"
        "<th>Snelste</th><th>Traagste</th><th>Gemiddeld</th></tr></thead>\n<tbody>\n";
    for (const Standing& s : standingsInOrder()) {
        const Group& g = *s.group;
        // The jury's marks beside the laps: penalty or bonus laps, a withdrawal.
        int32_t adjust = adjustOf(g);
        // A penalty of 2 gives " (straf -2)". The minus comes with the number, the plus of a bonus
        // is written by hand.
        std::string marks = adjust < 0   ? " (straf " + std::to_string(adjust) + ")"
                            : adjust > 0 ? " (bonus +" + std::to_string(adjust) + ")"
                                         : "";
        if (withdrawnOf(g)) marks += " (teruggetrokken)";
        // Names are converted to UTF-8 first and escaped after that.
        out += "<tr><td>" + std::to_string(s.place) + "</td><td class=\"naam\">" + htmlEscaped(utf8Of(g.name)) +
               "</td><td>" + std::to_string(g.laps) + marks + "</td><td>" + fastestText(g) + "</td><td>" + slowestText(g) +
               "</td><td>" + averageText(g) + "</td></tr>\n";
    }
    return out + "</tbody>\n</table>\n";
}

// The gap chart of the counted laps, one team a line in standings order.
std::string lapChart(const std::vector<CountedLap>& laps) {
    std::vector<Standing> rows = standingsInOrder();
    // ChartTeam holds bare pointers into `marks` and `names`, so these get their full size here
    // and must not grow or go away before gapChart returns.
    std::vector<std::vector<int32_t>> marks(rows.size());
    std::vector<std::string> names(rows.size());
    std::vector<ChartTeam> teams(rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        // Laps are matched by key, so two teams on one key both get its laps. They keep the order
        // of `laps`, which has to be ascending in race time for gapChart.
        for (const CountedLap& lap : laps)
            if (lap.key == rows[i].group->key) marks[i].push_back(lap.raceSeconds);
        names[i] = utf8Of(rows[i].group->name);
        teams[i] = {names[i].c_str(), marks[i].data(), static_cast<int>(marks[i].size())};
    }
    return gapChart(teams.data(), static_cast<int>(teams.size()), RaceLength);
}

// One bar a lap, as tall as its lap time against the team's slowest.
std::string teamLapTimes(const Group& g, const std::vector<CountedLap>& laps, const char* colour) {
    std::vector<const CountedLap*> own;
    // Starts at 1 because the bar height is divided by it, also when each lap time is 0.
    int32_t slowest = 1;
    for (const CountedLap& lap : laps) {
        if (lap.key != g.key) continue;
        own.push_back(&lap);
        if (lap.lapTime > slowest) slowest = lap.lapTime;
    }
    std::string out = "<div class=\"team-rondetijden\"><h3>" + htmlEscaped(utf8Of(g.name)) + "</h3>\n";
    // Leaves before the width of a bar is divided by the number of laps.
    if (own.empty()) return out + "<p>nog geen ronden</p></div>\n";
    out += "<svg class=\"rondetijden\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
           std::to_string(SmallWidth) + " " + std::to_string(SmallHeight) + "\" width=\"" + std::to_string(SmallWidth) +
           "\" height=\"" + std::to_string(SmallHeight) + "\">\n";
    // The laps share the full width: 50 laps get 6 units each and bars of 5, 200 laps get 1.5 each
    // and no space between them.
    double step = static_cast<double>(SmallWidth) / own.size();
    for (size_t i = 0; i < own.size(); i++) {
        // The slowest lap is 46 units tall, which leaves 2 free at the top. With a slowest lap of
        // 180 seconds, one of 90 is 46 * 90 / 180 = 23 tall. A negative lap time counts as 0,
        // since a rect cannot have a negative height.
        double height = (SmallHeight - 2) * static_cast<double>(own[i]->lapTime < 0 ? 0 : own[i]->lapTime) / slowest;
        // y is the top edge of the bar, so subtracting the height makes it stand on the bottom.
        out += "<rect x=\"" + number(i * step) + "\" y=\"" + number(SmallHeight - height) + "\" width=\"" +
               number(step > 2 ? step - 1 : step) + "\" height=\"" + number(height) + "\" fill=\"" + colour +
               "\"><title>ronde " + std::to_string(own[i]->number) + ": " + minutesAndSeconds(own[i]->lapTime) +
               "</title></rect>\n";
    }
    // These figures come from the group itself, not from the laps drawn above.
    return out + "</svg>\n<p>snelste " + fastestText(g) + ", traagste " + slowestText(g) + "</p></div>\n";
}

}  // namespace

// One table a category: the places within it, in the board's order.
std::string categoryTables() {
    // With no category in the race the whole section, heading included, stays out of the page.
    if (!anyCategory()) return "";
    std::vector<Standing> rows = standingsInOrder();
    std::vector<int> places = categoryPlaces(rows);
    std::vector<std::string> seen;
    std::string out = "<section class=\"categorieen\">\n<h2>Per categorie</h2>\n";
    for (size_t i = 0; i < rows.size(); i++) {
        std::string category = categoryOf(*rows[i].group);
        // An empty category counts as done, so a team without one starts no table. Rows with
        // dames, heren, none, dames give two tables: dames with rows 0 and 3, then heren with row
        // 1.
        bool done = category.empty();
        for (const std::string& c : seen) done = done || c == category;
        if (done) continue;
        seen.push_back(category);
        out += "<h3>" + htmlEscaped(utf8Of(category)) + "</h3>\n<table class=\"categorie\">\n<thead><tr><th>Plaats"
               "</th><th class=\"naam\">Naam</th><th>Ronden</th><th>Plaats totaal</th></tr></thead>\n<tbody>\n";
        // Starts at i because this is the first row with the category; the rows before it have
        // another or none.
        for (size_t j = i; j < rows.size(); j++) {
            const Group& g = *rows[j].group;
            if (categoryOf(g) != category) continue;
            out += "<tr><td>" + std::to_string(places[j]) + "</td><td class=\"naam\">" + htmlEscaped(utf8Of(g.name)) +
                   "</td><td>" + std::to_string(g.laps) + "</td><td>" + std::to_string(rows[j].place) + "</td></tr>\n";
        }
        out += "</tbody>\n</table>\n";
    }
    return out + "</section>\n";
}

// Builds the page from top to bottom. Each part asks for the standings again and relies on getting
// the same order, as the colours go by position.
std::string exportHtml(bool withLaps) {
    std::string name = raceName();
    // The joined title is escaped once, here, and then used for both the title element and the
    // heading.
    std::string title = htmlEscaped((name.empty() ? "" : utf8Of(name) + " \u2013 ") + titleText());
    std::string out = "<!DOCTYPE html>\n<html lang=\"nl\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                      "</title>\n<style>\n" + Style + "</style>\n</head>\n<body>\n<h1>" + title + "</h1>\n" +
                      standingsTable() + categoryTables();
    // Without laps the page is still complete: standings and categories, then a notice in place of
    // the charts.
    if (!withLaps) return out + "<p>Geen logboek: geen rondegrafiek.</p>\n</body>\n</html>\n";
    // Read once and shared by the gap chart and the small charts, so both show the same laps.
    std::vector<CountedLap> laps = countedLaps();
    out += "<section>\n<h2>Achterstand op de leider</h2>\n<p class=\"uitleg\">Ronden achter het team dat op dat moment de meeste ronden heeft, over de racetijd.</p>\n" + lapChart(laps) + "</section>\n";
    out += "<section>\n<h2>Rondetijden per team</h2>\n<div class=\"teams\">\n";
    std::vector<Standing> rows = standingsInOrder();
    // The index in standings order picks the same colour as in gapChart, so a team's bars match
    // its line.
    for (size_t i = 0; i < rows.size(); i++) out += teamLapTimes(*rows[i].group, laps, teamColour(static_cast<int>(i)));
    return out + "</div>\n</section>\n</body>\n</html>\n";
}
