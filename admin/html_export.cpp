// The HTML exports: the results (the standings, the race's date as the title,
// the categories, the prizes, the laps per hour, a lap chart and each team's
// lap times) and the volunteer's start list, each one page that needs
// nothing from elsewhere.
#include <cstdio>

#include "admin/admin_messages.h"
#include "admin/exports.h"
#include "admin/gap_chart.h"
#include "admin/race_journal.h"
#include "platform/platform_clock.h"

namespace {

// Each team's lap-time chart, in SVG user units.
constexpr int SmallWidth = 300, SmallHeight = 48;

// Indexed with month - 1, as the months of LocalDateTime are used as 1 to 12 here.
const char* const MonthNames[12] = {"januari", "februari", "maart",     "april",   "mei",      "juni",
                                    "juli",    "augustus", "september", "oktober", "november", "december"};

// Expects UTF-8, so utf8Of goes first. The bytes of a multi-byte character are all above 127 and
// pass through unchanged. Both kinds of quote are replaced as well, which makes the result fit for
// an attribute. Apply it once only: a second pass would escape the ampersands of the first.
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
    // One decimal is a tenth of an SVG unit, fine enough for the bars and short in a page with a
    // rectangle for each lap.
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string hoursAndMinutes(const LocalDateTime& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
    return text;
}

// The results are final once the race is over; until then they are a standing.
const char* resultsWord() { return raceClock.startTime != 0 && raceClock.elapsed >= RaceLength ? "Uitslag" : "Stand"; }

// "Uitslag 20 december 2026, 19:00 - 21 december 07:00" from the start instant.
std::string titleText() {
    int64_t start = 0;
    std::string word = resultsWord();
    // Two things are needed for a full date: a start time, and a start instant from
    // raceStartInstant. With only the first, the title falls back to the time of day below.
    if (raceClock.startTime != 0 && raceStartInstant(start)) {
        // Instants are in milliseconds and RaceLength is in seconds, hence the factor 1000.
        LocalDateTime from = localDateTimeAt(start), to = localDateTimeAt(start + RaceLength * 1000LL);
        std::string title = word + " " + std::to_string(from.day) + " " + MonthNames[from.month - 1] + " " +
                            std::to_string(from.year) + ", " + hoursAndMinutes(from) + " \u2013 ";
        // The end gets a date only when it falls on another day. A twelve-hour race from 07:00
        // reads "07:00 – 19:00", one from 19:00 names the next day before "07:00".
        if (to.day != from.day || to.month != from.month)
            title += std::to_string(to.day) + " " + MonthNames[to.month - 1] + " ";
        return title + hoursAndMinutes(to);
    }
    // Without a start there is no time to show, so the title is the bare word.
    if (raceClock.startTime == 0) return word;
    char text[48];
    // startTime counts seconds within the day: 68400 gives 19:00:00.
    std::snprintf(text, sizeof text, "%s, start %02d:%02d:%02d", word.c_str(), raceClock.startTime / 3600,
                  raceClock.startTime / 60 % 60, raceClock.startTime % 60);
    return text;
}

// The class names tie this to the markup below and in gapChart, so a class renamed on one side
// loses its style. The print block comes last because, at equal specificity, the later rule wins.
// It names td.naam next to td for the same reason: a plain td rule would not override the green
// that td.naam sets for the screen.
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
    ".naast, .kop { display: flex; flex-wrap: wrap; gap: 0 3em; align-items: flex-start; }\n"
    ".categorieen h2 { margin-top: 0; }\n"
    "ol.prijs { margin: 0; padding-left: 1.5em; }\n.ronden { color: #5ff; }\n"
    "@page { size: A4; margin: 10mm; }\n"
    // On paper: small type, the tables side by side, the figures on page
    // two, so that 30 teams take two sheets.
    "@media print {\n"
    "  body { background: #fff; color: #000; margin: 0; font-size: 7.5pt; }\n"
    "  h1 { font-size: 12pt; margin: 0 0 1mm; }\n  h2 { font-size: 9pt; margin: 2mm 0 0.5mm; }\n"
    "  h3 { font-size: 8pt; margin: 0.5mm 0; }\n  h1, h2, th, td, td.naam, .ronden { color: #000; }\n"
    "  th, td { border-bottom: 0.5pt solid #ccc; padding: 0 0.5em; line-height: 1.25; }\n"
    "  .naast { gap: 0 6mm; }\n  .kop { gap: 0 8mm; flex-wrap: nowrap; }\n  p.uitleg { margin: 0; }\n"
    "  .categorieen .naast { display: block; }\n"
    "  svg.rondegrafiek { width: 100%; height: 62mm; }\n"
    "  .legenda { font-size: 6.5pt; }\n"
    "  section { break-inside: avoid; }\n"
    "  .teams { gap: 0.5mm 2.5mm; }\n  .team-rondetijden { width: 29.5mm; }\n"
    "  .team-rondetijden h3 { font-size: 7pt; margin: 0; white-space: nowrap; overflow: hidden; }\n"
    "  .team-rondetijden svg { width: 29.5mm; height: 5mm; }\n  .team-rondetijden p { margin: 0; font-size: 6pt; }\n"
    "}\n";

// The start list: large enough to read beside the keyboard, one A4 page.
const char* const StartListStyle =
    "body { font-family: sans-serif; margin: 2em; }\ntable { border-collapse: collapse; width: 100%; }\n"
    "th, td { padding: 0 0.6em; text-align: left; border-bottom: 1px solid #999; }\n"
    "td.toets { font-family: monospace; font-size: 1.8em; font-weight: bold; text-align: center; width: 3em; }\n"
    "td.naam { font-size: 1.4em; }\ntd.categorie { font-size: 1.1em; }\n"
    "@page { size: A4; margin: 10mm; }\n"
    "@media print {\n  body { margin: 0; font-size: 11pt; }\n  h1 { font-size: 16pt; margin: 0 0 2mm; }\n"
    "  td { line-height: 1.15; }\n  tr { break-inside: avoid; }\n}\n";

// The jury's marks beside the laps: penalty or bonus laps, a withdrawal.
std::string juryMarks(const Group& g) {
    int32_t adjust = adjustOf(g);
    // A negative number brings its own minus, a positive one needs the plus written out: -2 gives
    // " (straf -2)", 3 gives " (bonus +3)". The leading space lets the callers put the marks
    // straight after the lap count.
    std::string marks = adjust < 0   ? " (straf " + std::to_string(adjust) + ")"
                        : adjust > 0 ? " (bonus +" + std::to_string(adjust) + ")"
                                     : "";
    // Both marks can apply, and then the withdrawal comes second.
    return withdrawnOf(g) ? marks + " (teruggetrokken)" : marks;
}

std::string standingsTable() {
    std::string out =
        "<table class=\"stand\">\n<thead><tr><th>Plaats</th><th class=\"naam\">Naam</th><th>Ronden</th>"
        "<th>Snelste</th><th>Traagste</th><th>Gemiddeld</th></tr></thead>\n<tbody>\n";
    // This call sorts groupTable again. Rows that a caller already holds stay right because the
    // laps have not changed in between.
    for (const Standing& s : standingsInOrder()) {
        const Group& g = *s.group;
        out += "<tr><td>" + std::to_string(s.place) + "</td><td class=\"naam\">" + htmlEscaped(utf8Of(g.name)) +
               "</td><td>" + std::to_string(g.laps) + juryMarks(g) + "</td><td>" + fastestText(g) + "</td><td>" + slowestText(g) +
               "</td><td>" + averageText(g) + "</td></tr>\n";
    }
    return out + "</tbody>\n</table>\n";
}

// The gap chart of the counted laps, one team a line in standings order.
std::string lapChart(const std::vector<CountedLap>& laps) {
    // The same order as in exportHtml, so the index that gives a line its colour here also gives
    // the team's bars theirs.
    std::vector<Standing> rows = standingsInOrder();
    // These vectors get their full size at once and never grow. ChartTeam keeps bare pointers into
    // names and marks, and those have to stay valid until gapChart has returned its string.
    std::vector<std::vector<int32_t>> marks(rows.size());
    std::vector<std::string> names(rows.size());
    std::vector<ChartTeam> teams(rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        // The marks are taken in the order of laps and not sorted here, while ChartTeam wants them
        // ascending. Teams that share a key each get the lap.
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
    // Starting at 1 rather than 0 keeps the division below from dividing by zero when no lap time
    // is above zero.
    int32_t slowest = 1;
    for (const CountedLap& lap : laps) {
        if (lap.key != g.key) continue;
        own.push_back(&lap);
        if (lap.lapTime > slowest) slowest = lap.lapTime;
    }
    std::string out = "<div class=\"team-rondetijden\"><h3>" + htmlEscaped(utf8Of(g.name)) + "</h3>\n";
    // Returns before the step is worked out, since that divides by the number of laps.
    if (own.empty()) return out + "<p>nog geen ronden</p></div>\n";
    out += "<svg class=\"rondetijden\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
           std::to_string(SmallWidth) + " " + std::to_string(SmallHeight) + "\" width=\"" + std::to_string(SmallWidth) +
           "\" height=\"" + std::to_string(SmallHeight) + "\">\n";
    // The laps share the full width: 60 laps give a step of 5 units, drawn as a bar of 4 and a gap
    // of 1. At a step of 2 or less the gap is dropped, or the bars would become too thin to see.
    double step = static_cast<double>(SmallWidth) / own.size();
    for (size_t i = 0; i < own.size(); i++) {
        // Two units stay free at the top, so the slowest lap is 46 high. A lap of 150 seconds
        // against a slowest of 200 gets 34.5 and starts at y 13.5, as y runs downwards. A negative
        // lap time gets height 0, since a rectangle cannot have a negative one.
        double height = (SmallHeight - 2) * static_cast<double>(own[i]->lapTime < 0 ? 0 : own[i]->lapTime) / slowest;
        out += "<rect x=\"" + number(i * step) + "\" y=\"" + number(SmallHeight - height) + "\" width=\"" +
               number(step > 2 ? step - 1 : step) + "\" height=\"" + number(height) + "\" fill=\"" + colour +
               "\"><title>ronde " + std::to_string(own[i]->number) + ": " + minutesAndSeconds(own[i]->lapTime) +
               "</title></rect>\n";
    }
    // The caption reads the group's own figures, while the bars come from the journal's laps.
    return out + "</svg>\n<p>snelste " + fastestText(g) + ", traagste " + slowestText(g) + "</p></div>\n";
}


// The first three overall and of each category; the jury's withdrawn teams
// win nothing.
std::string prizeList(const std::vector<Standing>& rows) {
    std::vector<int> places = categoryPlaces(rows);
    std::vector<std::string> categories;
    for (const Standing& s : rows) {
        std::string category = categoryOf(*s.group);
        // An empty category counts as seen already, so teams without one get no list. The others
        // are collected in the order of their best team.
        bool seen = category.empty();
        for (const std::string& c : categories) seen = seen || c == category;
        if (!seen) categories.push_back(category);
    }
    std::string out = "<section class=\"prijzen\">\n<h2>Prijzen</h2>\n<div class=\"naast\">\n";
    // Runs one past the number of categories: round 0 is the overall list, round c is category c -
    // 1. A race without categories therefore still gets its overall list.
    for (size_t c = 0; c <= categories.size(); c++) {
        bool overall = c == 0;
        out += "<div>\n<h3>" + (overall ? std::string("Totaal") : htmlEscaped(utf8Of(categories[c - 1]))) +
               "</h3>\n<ol class=\"prijs\">\n";
        int given = 0;
        for (size_t i = 0; i < rows.size() && given < 3; i++) {
            const Group& g = *rows[i].group;
            // Skipped teams do not raise given, so the next one moves up: with A, B, C, D and B
            // withdrawn, the prizes go to A, C and D. The test on overall comes first and keeps
            // categories[c - 1] from being read in round 0.
            if (withdrawnOf(g) || (!overall && (categoryOf(g) != categories[c - 1] || places[i] == 0))) continue;
            given++;
            out += "<li>" + htmlEscaped(utf8Of(g.name)) + " <span class=\"ronden\">" + std::to_string(g.laps) +
                   " ronden</span></li>\n";
        }
        out += "</ol>\n</div>\n";
    }
    return out + "</div>\n</section>\n";
}

// Each team's laps in each race hour, headed by the hour's start on the
// clock where the journal holds the start instant.
std::string hoursTable(const std::vector<Standing>& rows, const std::vector<CountedLap>& laps) {
    std::vector<std::vector<int>> hours = lapsPerHour(rows, laps);
    int64_t start = 0;
    // start has a meaning only when this is true, so the headings use it only then.
    bool clock = raceClock.startTime != 0 && raceStartInstant(start);
    std::string out = "<section class=\"uren\">\n<h2>Ronden per uur</h2>\n<table class=\"per-uur\">\n<thead><tr>"
                      "<th>Plaats</th><th class=\"naam\">Naam</th>";
    // For a start at 19:00 the headings run 19:00, 20:00 and on; without an instant they are "uur
    // 1", "uur 2" and on.
    for (int h = 0; h < RaceHours; h++)
        out += "<th>" + (clock ? hoursAndMinutes(localDateTimeAt(start + h * 3600000LL)) : "uur " + std::to_string(h + 1)) +
               "</th>";
    out += "</tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < rows.size(); i++) {
        out += "<tr><td>" + std::to_string(rows[i].place) + "</td><td class=\"naam\">" +
               htmlEscaped(utf8Of(rows[i].group->name)) + "</td>";
        for (int count : hours[i]) out += "<td>" + std::to_string(count) + "</td>";
        out += "</tr>\n";
    }
    return out + "</tbody>\n</table>\n</section>\n";
}

}  // namespace

// One table a category: the places within it, in the board's order.
std::string categoryTables() {
    // An empty string instead of an empty section, so the page can add the result without asking
    // first.
    if (!anyCategory()) return "";
    std::vector<Standing> rows = standingsInOrder();
    std::vector<int> places = categoryPlaces(rows);
    std::vector<std::string> seen;
    std::string out = "<section class=\"categorieen\">\n<h2>Per categorie</h2>\n<div class=\"naast\">\n";
    for (size_t i = 0; i < rows.size(); i++) {
        std::string category = categoryOf(*rows[i].group);
        bool done = category.empty();
        for (const std::string& c : seen) done = done || c == category;
        if (done) continue;
        seen.push_back(category);
        out += "<div>\n<h3>" + htmlEscaped(utf8Of(category)) + "</h3>\n<table class=\"categorie\">\n<thead><tr><th>Plaats"
               "</th><th class=\"naam\">Naam</th><th>Ronden</th><th>Plaats totaal</th></tr></thead>\n<tbody>\n";
        // Starting at i is enough: a team of this category higher up would have put it in seen,
        // and this row would have been skipped.
        for (size_t j = i; j < rows.size(); j++) {
            const Group& g = *rows[j].group;
            if (categoryOf(g) != category) continue;
            // A withdrawn team keeps its row, with an empty place in the category (places holds 0)
            // and still its place overall.
            out += "<tr><td>" + (places[j] > 0 ? std::to_string(places[j]) : "") + "</td><td class=\"naam\">" +
                   htmlEscaped(utf8Of(g.name)) + "</td><td>" + std::to_string(g.laps) + juryMarks(g) + "</td><td>" +
                   std::to_string(rows[j].place) + "</td></tr>\n";
        }
        out += "</tbody>\n</table>\n</div>\n";
    }
    return out + "</div>\n</section>\n";
}

std::string exportHtml(bool withLaps, bool siteIcon) {
    // Has to come before the title and the prizes: resultsWord compares raceClock.elapsed with the
    // race length, and an old clock could still say "Stand" after the finish.
    updateClock();
    std::string name = raceName();
    // Escaped once, after the parts are joined, because the same text goes into both the page
    // title and the heading.
    std::string title = htmlEscaped((name.empty() ? "" : utf8Of(name) + " \u2013 ") + titleText());
    // The tables and the chart below each ask for the order again and sort the table again. These
    // pointers still fit because nothing in between changes a team's laps.
    std::vector<Standing> rows = standingsInOrder();
    std::string out = "<!DOCTYPE html>\n<html lang=\"nl\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                      "</title>\n" +
                      (siteIcon ? "<link rel=\"icon\" href=\"favicon.svg\" type=\"image/svg+xml\">\n" : "") +
                      "<style>\n" + Style + "</style>\n</head>\n<body>\n<h1>" + title + "</h1>\n" +
                      "<div class=\"kop\">\n" + standingsTable() + categoryTables() + "</div>\n";
    // Prizes are given once the race is over, never for a standing.
    if (std::string(resultsWord()) == "Uitslag") out += prizeList(rows);
    // This way out closes the page itself, so whatever is opened before it must be closed by then.
    if (!withLaps) return out + "<p>Geen logboek: geen rondegrafiek.</p>\n</body>\n</html>\n";
    std::vector<CountedLap> laps = countedLaps();
    out += "<section class=\"grafiek\">\n<h2>Achterstand op de leider</h2>\n<p class=\"uitleg\">Ronden achter het team dat op dat moment de meeste ronden heeft, over de racetijd.</p>\n" + lapChart(laps) + "</section>\n";
    out += hoursTable(rows, laps);
    out += "<section class=\"rondetijden\">\n<h2>Rondetijden per team</h2>\n<div class=\"teams\">\n";
    // The row index picks the colour, which matches the chart as long as both follow the
    // standings.
    for (size_t i = 0; i < rows.size(); i++) out += teamLapTimes(*rows[i].group, laps, teamColour(static_cast<int>(i)));
    return out + "</div>\n</section>\n</body>\n</html>\n";
}

std::string exportStartList() {
    std::string name = raceName();
    std::string title = htmlEscaped((name.empty() ? "" : utf8Of(name) + " \u2013 ") + "Startlijst");
    // Pointers are sorted, not the groups, so the start list leaves the table in the order it had.
    std::vector<const Group*> teams;
    for (int i = 0; i <= groupTable.lastGroup; i++) teams.push_back(&groupTable.groups[i]);
    // An insertion sort that swaps only on a strictly smaller key, so teams on one key keep their
    // order from the table. Keys compare by their code: "Z" (90) comes before "a" (97).
    for (size_t i = 1; i < teams.size(); i++)
        for (size_t j = i; j > 0 && teams[j]->key < teams[j - 1]->key; j--) std::swap(teams[j], teams[j - 1]);
    std::string out = "<!DOCTYPE html>\n<html lang=\"nl\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                      "</title>\n<style>\n" + StartListStyle + "</style>\n</head>\n<body>\n<h1>" + title +
                      "</h1>\n<table class=\"startlijst\">\n<thead><tr><th>Toets</th><th class=\"naam\">Team</th>"
                      "<th class=\"naam\">Categorie</th></tr></thead>\n<tbody>\n";
    for (const Group* g : teams) {
        // A space is a key too, but shows nothing on paper.
        std::string key = g->key == ' ' ? "spatie" : htmlEscaped(keyText(g->key));
        // A team without a category gets an empty cell, so the columns stay whole.
        out += "<tr><td class=\"toets\">" + key + "</td><td class=\"naam\">" + htmlEscaped(utf8Of(g->name)) +
               "</td><td class=\"categorie\">" + htmlEscaped(utf8Of(categoryOf(*g))) + "</td></tr>\n";
    }
    return out + "</tbody>\n</table>\n</body>\n</html>\n";
}
