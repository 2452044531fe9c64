// The HTML, CSS and script of the live results, drawn from the live state.
#include "web/pages.h"

#include "race/lap_registration.h"
#include "race/race_state.h"
#include "web/live_state.h"

namespace {

// The label of the state badge in Dutch. The script's `names` table repeats these five texts under
// the words phaseClass gives, so a changed label has to change in both, or the badge changes its
// wording as soon as the script runs.
const char* phaseText(RacePhase phase) {
    // Without a default case, a compiler that warns about unhandled enumerators points here when
    // RacePhase gains a phase.
    switch (phase) {
        case RacePhase::NoStandings: return "Nog geen stand";
        case RacePhase::NotStarted: return "Nog niet gestart";
        case RacePhase::Countdown: return "Aftellen";
        case RacePhase::Running: return "Bezig";
        case RacePhase::Over: return "Afgelopen";
    }
    // Reached just for a value outside the enumerators; flowing off the end of a function that
    // returns a value would be undefined behaviour.
    return "";
}

// One word with three uses: the badge's CSS class, the body's data-state, and the key the script
// looks up in `names`. The script also compares it with "countdown", "running" and "noStandings",
// so renaming one here means renaming it in the styles and the script as well.
const char* phaseClass(RacePhase phase) {
    switch (phase) {
        case RacePhase::NoStandings: return "noStandings";
        case RacePhase::NotStarted: return "notStarted";
        case RacePhase::Countdown: return "countdown";
        case RacePhase::Running: return "running";
        case RacePhase::Over: return "over";
    }
    return "";
}

// The key as two lower-case digits, high half first and with its leading zero: 10 gives 10 >> 4 =
// 0 and 10 & 15 = 10, so "0a". Rows carry it as data-key, and the script puts that same text into
// the address it fetches a team's laps from.
std::string keyHex(uint8_t key) {
    const char* digits = "0123456789abcdef";
    // The braces matter: they make a string of these two characters, where parentheses would pick
    // the constructor that takes a count and a character to repeat.
    return std::string{digits[key >> 4], digits[key & 15]};
}

// An empty cell for a team without an average; averageLap is not looked at unless hasAverage says
// it counts.
std::string average(const TeamView& team) {
    if (!team.hasAverage) return "";
    return minutesSeconds(team.averageLap);
}

// One table cell. The text is escaped here, so callers pass it plain; text escaped beforehand
// would show its entities on the page. The class goes in as it is and must be a plain word.
// siteNameCells relies on this shape, with the first ">" ending the opening tag.
std::string td(const char* cls, const std::string& text) {
    return std::string("<td class=\"") + cls + "\">" + htmlEscaped(text) + "</td>";
}

// The data the script starts from, as attributes of <body>.
std::string bodyStart(const char* view, const ClockView& clock) {
    // The script reads these attributes into `current`, its state until the first event, and uses
    // data-id to recognise a state it already has. boardPage cuts the closing ">" and newline off
    // this text to add an attribute, so the result must keep ending in exactly those two
    // characters.
    return std::string("<body data-view=\"") + view + "\" data-state=\"" + phaseClass(clock.phase) +
           "\" data-elapsed=\"" + std::to_string(clock.elapsed) + "\" data-race-length=\"" +
           std::to_string(RaceLength) + "\" data-start-time=\"" + std::to_string(liveState.startTime) +
           "\" data-id=\"" + std::to_string(liveState.version) + "\">\n";
}

// A time of day as 20:00, or 20:00:30 with seconds.
std::string timeOfDay(int32_t seconds) {
    std::string full = clockText(seconds);  // h:mm:ss
    // Whole minutes lose their last three characters: 72000 gives "20:00:00", cut to "20:00",
    // while 72030 leaves 30 after % 60 and stays "20:00:30". The script's timeOfDay follows the
    // same rule.
    return seconds % 60 ? full : full.substr(0, full.size() - 3);
}

// The two clocks: elapsed and remaining, or in a countdown the time to the
// start and the start's time of day. Label and value of each.
struct ClockTexts {
    // clockTexts fills these by position, so the order label, value, label, value is part of its
    // meaning.
    std::string firstLabel, first, secondLabel, second;
};

// Both pages take their clock texts from here, and the script's tick makes the same choice of
// labels and values in the browser. The two have to agree, or the clocks change form when the
// script takes over.
ClockTexts clockTexts(const ClockView& clock) {
    // Elapsed is negative in a countdown, so it is negated to show the time to go without a sign:
    // -90 becomes "0:01:30".
    if (clock.phase == RacePhase::Countdown)
        return {"Start over", clockText(-clock.elapsed), "Start om", timeOfDay(liveState.startTime)};
    // In the other phases both figures come straight from the ClockView, whose elapsed time holds
    // at the race's length once the race is over.
    return {"Verstreken", clockText(clock.elapsed), "Resterend", clockText(clock.remaining)};
}

// Spectators get a plain line; the reason is in the server's log and the JSON.
const char* const StaleText = "Verouderd: de stand wordt nu niet bijgewerkt. Hieronder staat de laatste goede stand.";
// The script's render holds its own copy of this line and of the two beside it; a new wording must
// go into both places, or the line changes with the next event.
const char* const NoStandingsText = "Nog geen stand: de race is nog niet klaargezet.";
// The journal's fault: the standings still follow the file, the laps do not.
const char* const LapsMissingText = "De stand wordt nog bijgewerkt, maar de lijst van de laatste ronden ontbreekt nu.";

// The paragraph is written even when there is nothing to report, then with the hidden attribute,
// because render looks it up by its id and shows or hides it without checking that it exists.
std::string staleNote() {
    // The gravest case wins: no standings at all, then stale standings, then just the laps
    // missing. With nothing wrong the choice falls through to the last text, which does no harm
    // because the paragraph is hidden then.
    std::string text = !liveState.haveStandings ? NoStandingsText : shownStale() ? StaleText : LapsMissingText;
    return "<p id=\"stale\" class=\"stale\"" + std::string(shownStale() || lapsMissing() ? "" : " hidden") + ">" +
           htmlEscaped(text) + "</p>\n";
}

// A raw string, so the backslash of the tick mark "\2713" reaches the browser as CSS needs it. The
// class names are those the C++ below and the script write. In the phone layout the six grid
// columns are place, name, laps, last, fastest and average; the category has no column of its own
// but sits in the second row under the name. A figure added to the table therefore needs a width
// in that grid too.
const char* const MainStyle = R"CSS(
:root { color-scheme: light dark; --accent: #0a6; }
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.35 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
header { padding: 12px 14px 8px; background: #102030; color: #fff; }
h1 { font-size: 1.25rem; margin: 0 0 6px; }
h2 { font-size: 1.05rem; margin: 18px 14px 6px; }
.state { display: inline-block; padding: 2px 10px; border-radius: 12px; font-weight: 600; background: #456; }
.state.running { background: var(--accent); } .state.countdown { background: #a60; } .state.over { background: #a03; }
.clocks { display: flex; gap: 18px; margin-top: 6px; font-variant-numeric: tabular-nums; }
.clocks span.value { font-size: 1.5rem; font-weight: 700; }
.label { display: block; font-size: .75rem; opacity: .8; text-transform: uppercase; letter-spacing: .05em; }
#link { font-size: .75rem; opacity: .7; margin-top: 4px; }
.stale { margin: 0; padding: 8px 14px; background: #fd3; color: #000; font-weight: 600; }
table { width: 100%; border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { padding: 7px 6px; text-align: right; border-bottom: 1px solid rgba(128,128,128,.25); white-space: nowrap; }
th { font-size: .75rem; text-transform: uppercase; letter-spacing: .04em; opacity: .75; }
th:first-child, td:first-child { padding-left: 12px; }
th:last-child, td:last-child { padding-right: 12px; }
/* Names wrap between words only: the column is never narrower than a word. */
th.name, td.name { text-align: left; white-space: normal; overflow-wrap: normal; word-break: normal; width: 100%; }
th.category, td.category { text-align: left; } td.category { font-size: .85rem; }
td.laps { font-weight: 700; }
tr.team { cursor: pointer; }
tr.binnen td.laps::after { content: " \2713"; }
tr.detail td { text-align: left; white-space: normal; font-size: .85rem; opacity: .85; }
#ticker { margin: 0 14px; padding: 0; list-style: none; font-variant-numeric: tabular-nums; }
footer { margin: 20px 14px; font-size: .85rem; }
footer a { color: inherit; }
@media (max-width: 420px) { th, td { padding: 6px 3px; font-size: .9rem; } th { font-size: .65rem; }
  th:first-child, td:first-child { padding-left: 8px; } th:last-child, td:last-child { padding-right: 8px; } }
/* A phone: every row a grid of the same fixed figure columns, the category
   under the name, so that the name keeps all the width the figures leave. */
@media (max-width: 480px) {
  #standings, #standings thead, #standings tbody { display: block; }
  #standings tr { display: grid; grid-template-columns: 2rem 1fr 3.2rem 3rem 3rem 3rem; align-items: center;
                  border-bottom: 1px solid rgba(128,128,128,.25); }
  #standings th, #standings td { border-bottom: 0; grid-row: 1 / span 2; }
  #standings th { text-transform: none; letter-spacing: 0; }
  #standings th.name, #standings td.name { grid-row: 1; grid-column: 2; }
  #standings th.category { display: none; }
  #standings td.category { grid-row: 2; grid-column: 2; padding-top: 0; font-size: .75rem; opacity: .8; }
  #standings tr.detail td { grid-row: auto; grid-column: 1 / -1; } }
)CSS";

// The font is sized so that the whole board fits the screen's height, since overflow is hidden and
// nothing can be scrolled to. With --rows at 14 on a screen of 1920 by 1080, 1080 / (14 * 1.45)
// gives about 53 px; the cap of 3.4vw is about 65 px, so the height decides. boardPage sets
// --rows, and the script resets it when the teams change.
const char* const BoardStyle = R"CSS(
* { box-sizing: border-box; }
html, body { margin: 0; height: 100%; background: #000; overflow: hidden; }
body { font-family: "DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace; color: #55ffff;
       font-size: min(calc(100vh / (var(--rows, 14) * 1.45)), 3.4vw); font-variant-numeric: tabular-nums; }
table { width: 100%; border-collapse: collapse; }
th, td { padding: 0 .35em; line-height: 1.4; text-align: right; white-space: nowrap; }
th { color: #ff55ff; font-weight: normal; }
td.name, th.name { text-align: left; color: #55ff55; overflow: hidden; text-overflow: ellipsis; max-width: 50vw; }
/* Narrow: the name takes what the figures leave, shortened with an ellipsis. */
@media (max-width: 800px) { td.name, th.name { max-width: 0; width: 100%; } }
th.name { color: #ff55ff; }
td.place { color: #55ff55; }
td.category, th.category { text-align: left; color: #55ffff; }
h1.race { margin: 0; padding: 0 .35em; font-size: 1em; line-height: 1.4; color: #ffff55; font-weight: normal;
          white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.clock { display: flex; justify-content: space-between; color: #ffff55; padding: .2em .35em; }
.state { color: #ffff55; }
.stale { color: #ff5555; margin: 0 .35em; }
tr.binnen td.laps, tr.binnen td.fastest, tr.binnen td.slowest, tr.binnen td.average { color: #ffffff; }
)CSS";

// A team's row; "binnen" once its last lap is in (after the end), so that
// the page marks it: a tick after its laps, and on the board white figures.
std::string rowStart(const TeamView& team) {
    // The script finds a row by "tr.team" and its data-key to open or refresh the team's laps, and
    // render builds rows with the same classes and key. The key needs no escaping, being two
    // hexadecimal digits.
    return "<tr class=\"team" + std::string(team.finished ? " binnen" : "") + "\" data-key=\"" + keyHex(team.key) +
           "\">";
}

// The name's cell and, where the race has categories, the category and the
// team's place in it beside it ("dames 2").
std::string nameCells(const TeamView& team) {
    // The jury's word beside the name: penalty or bonus laps, a withdrawal.
    std::string note = team.adjustLaps < 0   ? " (straf " + std::to_string(team.adjustLaps) + ")"
                       : team.adjustLaps > 0 ? " (bonus +" + std::to_string(team.adjustLaps) + ")"
                                             : "";
    // Both notes can stand together: -2 laps and a withdrawal give " (straf -2) (teruggetrokken)".
    // The minus comes from the number itself; the plus of a bonus has to be written out.
    if (team.withdrawn) note += " (teruggetrokken)";
    // The note is joined to the name before td escapes them, so both pass through the escaping
    // once.
    std::string cells = td("name", team.name + note);
    // The race as a whole decides on the category cell, not the single team, so that the rows of
    // one table have the same number of cells, in step with the heading.
    if (!liveState.haveCategories) return cells;
    // A category place of 0 stands for no category or a withdrawn team, so no number is shown. A
    // team without a category still gets its cell, empty, to keep the later columns under their
    // headings.
    return cells + td("category", team.categoryPlace == 0 ? team.category
                                                          : team.category + " " + std::to_string(team.categoryPlace));
}

// The heading is written hidden rather than left out where no team has a category: render sets
// `hidden` on "th.category" with each state and would fail if the element were missing. A hidden
// heading takes no column, so it matches rows without the cell.
std::string categoryHeading(const char* text) {
    return std::string("<th class=\"category\"") + (liveState.haveCategories ? "" : " hidden") + ">" + text + "</th>";
}

// The race's name where it has one, else the page's own.
std::string titleOf(const char* fallback) {
    // Returns plain text; whoever puts it in HTML escapes it. The fallbacks "Live stand" and
    // "Stand" match the script's ownTitle, so the title stays the same when the first event comes
    // in.
    return liveState.raceName.empty() ? fallback : liveState.raceName;
}

// The title is escaped here and must come in plain; the style is inserted untouched.
std::string headOf(const std::string& title, const char* style, PageForm form) {
    // A site page names its icon relative to itself, so it also works from a subdirectory; the
    // served page uses the path from the root.
    return std::string("<!DOCTYPE html>\n<html lang=\"nl\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>") +
           htmlEscaped(title) + "</title>\n<link rel=\"icon\" href=\"" +
           (form == PageForm::Site ? "favicon.svg" : "/favicon.svg") + "\" type=\"image/svg+xml\">\n<style>" + style +
           "</style>\n</head>\n";
}

// The page's end: the live script, or on a site nothing that runs.
std::string scriptOf(PageForm form) {
    // Both pages put this just before </body>. The script runs at once and fills elements by their
    // id, so these must exist by then. A site page has no script, and its clocks stay at the
    // moment the page was made.
    return form == PageForm::Site ? "" : "<script src=\"/live.js\"></script>\n";
}

// On a site, with no script to open a team's laps under its row, the name
// links the team's laps as a file of their own.
std::string siteNameCells(const TeamView& team, PageForm form) {
    // The link is cut into the finished cells instead of being passed to nameCells, because td
    // would escape its markup. The board calls nameCells directly and so has no links in either
    // form.
    std::string cells = nameCells(team);
    if (form != PageForm::Site) return cells;
    // The name's cell comes first, so the first ">" and the first "</td>" are its own; escaping
    // keeps a name from containing either. For <td class="name">Team</td> the ">" is at 16, so
    // start is 17 and end 21.
    size_t start = cells.find('>') + 1, end = cells.find("</td>");
    // What follows `end` is the closing tag and, where there is one, the category cell, which
    // stays outside the link.
    return cells.substr(0, start) + "<a href=\"teams/" + keyHex(team.key) + ".json\">" +
           cells.substr(start, end - start) + "</a>" + cells.substr(end);
}

}  // namespace

// Writes the page complete with its current figures, so it can be read before the script runs, or
// without it on a site. render later replaces the rows and the ticker with its own, so a change to
// cells, classes or texts here belongs there too.
std::string mainPage(PageForm form) {
    // The clock is read once, so that the attributes on <body>, the badge and the two clocks show
    // the same moment.
    ClockView clock = clockNow();
    std::string page = headOf(titleOf("Live stand"), MainStyle, form) + bodyStart("main", clock);
    ClockTexts clocks = clockTexts(clock);
    // The ids are what tick and render write to. The label elements also tell tick which page it
    // is on: where "elapsedLabel" is missing, it puts the labels into the values.
    page += "<header>\n<h1 id=\"raceName\">" + htmlEscaped(titleOf("Live stand")) + "</h1>\n<span id=\"state\" class=\"state " + std::string(phaseClass(clock.phase)) +
            "\">" + phaseText(clock.phase) + "</span>\n<div class=\"clocks\">"
            "<div><span class=\"label\" id=\"elapsedLabel\">" + clocks.firstLabel +
            "</span><span class=\"value\" id=\"elapsed\">" + clocks.first +
            "</span></div><div><span class=\"label\" id=\"remainingLabel\">" + clocks.secondLabel +
            "</span><span class=\"value\" id=\"remaining\">" + clocks.second + "</span></div></div>\n"
            "<div id=\"link\">&nbsp;</div>\n</header>\n" + staleNote();
    // The headings must keep the order of the cells below and of those render makes: place, name,
    // category, laps, last, fastest, average.
    page += "<main>\n<table id=\"standings\">\n<thead><tr><th class=\"place\">#</th><th class=\"name\">Team</th>" +
            categoryHeading("Cat.") + "<th class=\"laps\">Ronden</th><th class=\"last\">Laatste</th><th class=\"fastest\">Snelste</th>"
            "<th class=\"average\">Gem.</th></tr></thead>\n<tbody id=\"teams\">\n";
    for (const TeamView& team : liveState.teams) {
        // Each figure has its own mark for "none": -1 for the last lap, so that 0 would still
        // count as a time, and NoFastestLap for the fastest. These are tested before formatting
        // and leave the cell empty.
        page += rowStart(team) + td("place", std::to_string(team.place)) + siteNameCells(team, form) +
                td("laps", std::to_string(team.laps)) + td("last", team.lastLap >= 0 ? minutesSeconds(team.lastLap) : "") +
                td("fastest", team.fastestLap != NoFastestLap ? minutesSeconds(team.fastestLap) : "") +
                td("average", average(team)) + "</tr>\n";
    }
    // Not numbered: a number beside a team would read as its place.
    page += "</tbody>\n</table>\n<h2>Laatste ronden</h2>\n<ul id=\"ticker\">\n";
    // With the laps missing none are listed, even if older ones are still in the state; otherwise
    // at most ten.
    size_t shown = lapsMissing() ? 0 : liveState.laps.size() < 10 ? liveState.laps.size() : 10;
    // Newest first, though the laps are stored oldest first. The test compares i and then lowers
    // it, so the body sees the index one below: with 3 laps it runs for 2, 1 and 0, and stops at 0
    // > 0. With none shown the first test already fails, which also covers an empty list.
    for (size_t i = liveState.laps.size(); i-- > liveState.laps.size() - shown;) {
        const LapView& lap = liveState.laps[i];
        std::string names;
        // Teams can share a key, and the journal knows just the key, so a lap names each team that
        // has it: "A / B". A key without a team leaves the names empty and the lap still listed.
        for (const TeamView& team : liveState.teams)
            if (team.key == lap.key) names += (names.empty() ? "" : " / ") + team.name;
        // The line is put together plain and escaped once as a whole. At 754 race seconds, a ninth
        // lap of 83 seconds reads "0:12:34  A: ronde 9 in 1:23", the same form render gives it.
        page += "<li>" + htmlEscaped(clockText(lap.raceSeconds) + "  " + names + ": ronde " + std::to_string(lap.laps) +
                                     " in " + minutesSeconds(lap.lapTime)) +
                "</li>\n";
    }
    // A site's links are files beside the page; the served page links to paths from the root and
    // adds the live script.
    if (form == PageForm::Site)
        page += "</ul>\n</main>\n<footer><a href=\"board.html\">Groot scherm</a> · <a href=\"uitslag.html\">Uitslag"
                "</a> · <a href=\"standings.json\">JSON</a></footer>\n</body>\n</html>\n";
    else
        page += "</ul>\n</main>\n<footer><a href=\"/board\">Groot scherm</a> · <a href=\"/standings.json\">JSON</a> · "
                "<a href=\"/qr.svg\">QR-code</a></footer>\n" + scriptOf(form) + "</body>\n</html>\n";
    return page;
}

// The board shows the slowest lap where the main page shows the last one, and has no ticker; the
// script sees that the ticker is missing and skips it. The names carry no links.
std::string boardPage(PageForm form) {
    ClockView clock = clockNow();
    std::string page = headOf(titleOf("Stand"), BoardStyle, form) + bodyStart("board", clock);
    bool named = !liveState.raceName.empty();
    // Takes the ">" and newline off the end of <body>, adds the style and closes the tag again.
    // The sum must equal the one in render, or the letters change size at the first event: 10
    // teams and a race name give 10 + 3 + 1 = 14.
    page = page.substr(0, page.size() - 2) + " style=\"--rows: " +
           std::to_string(liveState.teams.size() + 3 + (named ? 1 : 0)) + "\">\n";
    // Written hidden when the race has no name, because render fills and shows this same element
    // once a name arrives.
    page += "<h1 id=\"raceName\" class=\"race\"" + std::string(named ? "" : " hidden") + ">" +
            htmlEscaped(liveState.raceName) + "</h1>\n";
    page += staleNote();
    page += "<table id=\"standings\">\n<thead><tr><th class=\"place\"></th><th class=\"name\"></th>" +
            categoryHeading("") + "<th class=\"laps\">###</th><th class=\"fastest\">min</th><th class=\"slowest\">max</th>"
            "<th class=\"average\">gem</th></tr></thead>\n<tbody id=\"teams\">\n";
    for (const TeamView& team : liveState.teams) {
        // No slowest lap is marked by 0, unlike the fastest with its own constant, so the two need
        // different tests.
        page += rowStart(team) + td("place", std::to_string(team.place)) + nameCells(team) +
                td("laps", std::to_string(team.laps)) + td("fastest", team.fastestLap != NoFastestLap ? minutesSeconds(team.fastestLap) : "") +
                td("slowest", team.slowestLap != 0 ? minutesSeconds(team.slowestLap) : "") +
                td("average", average(team)) + "</tr>\n";
    }
    // The board has no label elements. In a countdown the label goes in front of the value, as in
    // "Start over 0:01:30"; in the other phases the bare times stand alone. tick does the same
    // when it finds no "elapsedLabel".
    ClockTexts clocks = clockTexts(clock);
    bool countdown = clock.phase == RacePhase::Countdown;
    page += "</tbody>\n</table>\n<div class=\"clock\"><span id=\"elapsed\">" +
            (countdown ? clocks.firstLabel + " " : "") + clocks.first + "</span><span id=\"state\" class=\"state\">" +
            phaseText(clock.phase) + "</span><span id=\"remaining\">" + (countdown ? clocks.secondLabel + " " : "") +
            clocks.second + "</span></div>\n" + scriptOf(form) + "</body>\n</html>\n";
    return page;
}

namespace {

}  // namespace

// Points to a string literal, which lasts as long as the program; the caller must not free it.
const char* faviconSvg() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
           "<rect width=\"16\" height=\"16\" rx=\"3\" fill=\"#102030\"/>"
           "<path fill=\"#fff\" d=\"M3 3h3v3h-3zM9 3h3v3h-3zM6 6h3v3h-3zM12 6h1v3h-1zM3 9h3v3h-3zM9 9h3v3h-3z\"/>"
           "<rect x=\"3\" y=\"3\" width=\"10\" height=\"9\" fill=\"none\" stroke=\"#0a6\" stroke-width=\".6\"/>"
           "</svg>\n";
}

// Both pages load this one script, and data-view tells it which it is on. It starts from the
// attributes of <body>, ticks the clocks by itself four times a second, and takes new states from
// the event stream or, failing that, by polling. render ignores the clock of a repeated state that
// lags: with 100 seconds received 8 seconds ago it stands at 108, so the same id with 102 keeps
// the page's own clock.
const std::string& liveScript() {
    // Built at the first call and kept, so the returned reference stays valid. The raw string ends
    // at the first )JS", which the script itself must therefore not contain. On retries: the first
    // waits 0.5 to 1.5 seconds without polling, the second 1 to 3 seconds with polling started;
    // from the sixth on the figure is held at 30 seconds, spread from 15 to 45. The first message
    // on a stream sets the count back and stops the polling. Each stream's handlers compare
    // `source` with their own stream, so a replaced one cannot disturb its successor.
    static const std::string script = R"JS("use strict";
(function () {
  var body = document.body;
  var view = body.dataset.view;
  var names = { noStandings: "Nog geen stand", notStarted: "Nog niet gestart", countdown: "Aftellen",
                running: "Bezig", over: "Afgelopen" };
  var current = { state: body.dataset.state, elapsed: Number(body.dataset.elapsed),
                  raceLength: Number(body.dataset.raceLength), startTime: Number(body.dataset.startTime),
                  id: Number(body.dataset.id) };
  var openTeams = {};  // keys whose laps are shown under their row
  var receivedAt = performance.now();
  var ownTitle = view === "board" ? "Stand" : "Live stand";

  function pad(n) { return (n < 10 ? "0" : "") + n; }
  function mss(s) { return (s === null || s === undefined || s < 0) ? "" : Math.floor(s / 60) + ":" + pad(s % 60); }
  function clock(s) {
    var sign = s < 0 ? "-" : ""; s = Math.abs(s);
    return sign + Math.floor(s / 3600) + ":" + pad(Math.floor(s / 60) % 60) + ":" + pad(s % 60);
  }
  function timeOfDay(s) { return Math.floor(s / 3600) + ":" + pad(Math.floor(s / 60) % 60) + (s % 60 ? ":" + pad(s % 60) : ""); }
  function el(id) { return document.getElementById(id); }
  function cell(row, cls, text) {
    var c = document.createElement("td"); c.className = cls; c.textContent = text; row.appendChild(c);
  }

  // The clocks tick here between events, from the moment the state arrived.
  function tick() {
    var state = current.state, e = current.elapsed;
    if (state === "countdown" || state === "running") {
      e += Math.floor((performance.now() - receivedAt) / 1000);
      if (e >= current.raceLength) { e = current.raceLength; state = "over"; }
      else if (e >= 0) state = "running";
    }
    // Before the start: the time to go and the start's time of day.
    var countdown = state === "countdown";
    var labels = countdown ? ["Start over", "Start om"] : ["Verstreken", "Resterend"];
    var values = countdown ? [clock(-e), timeOfDay(current.startTime)] : [clock(e), clock(current.raceLength - e)];
    if (el("elapsedLabel")) {
      el("elapsedLabel").textContent = labels[0]; el("remainingLabel").textContent = labels[1];
    } else if (countdown) {
      values = [labels[0] + " " + values[0], labels[1] + " " + values[1]];
    }
    el("elapsed").textContent = values[0];
    el("remaining").textContent = values[1];
    var badge = el("state");
    badge.textContent = names[state] || "";
    badge.className = "state " + state;
  }

  function render(data) {
    if (!data || typeof data.id !== "number") return;
    // The same state again, made earlier (a pub/sub server hands a new
    // subscriber the last state it was given): the clock here is ahead.
    var ticked = current.elapsed + Math.floor((performance.now() - receivedAt) / 1000);
    var keepClock = data.id === current.id && data.elapsed < ticked;
    var base = { elapsed: current.elapsed, at: receivedAt };
    current = data; receivedAt = performance.now();
    if (keepClock) { current.elapsed = base.elapsed; receivedAt = base.at; }
    body.dataset.id = data.id;
    var stale = el("stale");
    if (data.stale) {
      // A plain line: the reason (data.problem) is for the organisers.
      stale.textContent = data.state === "noStandings" ? "Nog geen stand: de race is nog niet klaargezet."
        : "Verouderd: de stand wordt nu niet bijgewerkt. Hieronder staat de laatste goede stand.";
      stale.hidden = false;
    } else if (data.lapsMissing) {
      stale.textContent = "De stand wordt nog bijgewerkt, maar de lijst van de laatste ronden ontbreekt nu.";
      stale.hidden = false;
    } else stale.hidden = true;
    // The race's name as title and heading where it has one.
    var named = typeof data.raceName === "string" && data.raceName !== "";
    document.title = named ? data.raceName : ownTitle;
    var heading = el("raceName");
    if (view === "board") { heading.textContent = named ? data.raceName : ""; heading.hidden = !named; }
    else heading.textContent = document.title;
    // A category column only where the race has categories.
    var categories = data.teams.some(function (t) { return !!t.category; });
    document.querySelector("th.category").hidden = !categories;
    var rows = el("teams");
    var fresh = document.createElement("tbody"); fresh.id = "teams";
    data.teams.forEach(function (t) {
      // Whether its last lap is in is the server's to say, by the race's rule.
      var r = document.createElement("tr"); r.className = t.finished ? "team binnen" : "team";
      r.dataset.key = t.key;
      var note = (t.adjustLaps < 0 ? " (straf " + t.adjustLaps + ")" : t.adjustLaps > 0 ? " (bonus +" + t.adjustLaps + ")" : "") +
        (t.withdrawn ? " (teruggetrokken)" : "");
      cell(r, "place", String(t.place)); cell(r, "name", t.name + note);
      if (categories) cell(r, "category", t.category ? t.category + (t.categoryPlace ? " " + t.categoryPlace : "") : "");
      cell(r, "laps", String(t.laps));
      if (view === "board") { cell(r, "fastest", mss(t.fastestLap)); cell(r, "slowest", mss(t.slowestLap)); }
      else { cell(r, "last", mss(t.lastLap)); cell(r, "fastest", mss(t.fastestLap)); }
      cell(r, "average", mss(t.averageLap));
      fresh.appendChild(r);
    });
    rows.parentNode.replaceChild(fresh, rows);
    // A team's laps stay open across new standings, brought up to date.
    Object.keys(openTeams).forEach(function (key) {
      var row = fresh.querySelector('tr.team[data-key="' + key + '"]');
      if (row) showLaps(row); else delete openTeams[key];
    });
    if (view === "board") body.style.setProperty("--rows", String(data.teams.length + 3 + (named ? 1 : 0)));
    var ticker = el("ticker");
    if (ticker) {
      var list = document.createElement("ul"); list.id = "ticker";
      data.recentLaps.forEach(function (l) {
        var item = document.createElement("li");
        item.textContent = clock(l.raceSeconds) + "  " + l.name + ": ronde " + l.laps + " in " + mss(l.lapTime);
        list.appendChild(item);
      });
      ticker.parentNode.replaceChild(list, ticker);
    }
    tick();
  }

  // One team's laps, under its row, on a tap; a second tap closes them.
  function showLaps(row) {
    var key = row.dataset.key;
    fetch("/teams/" + key, { cache: "no-store" }).then(function (r) { return r.json(); })
      .then(function (team) {
        if (!openTeams[key] || !row.parentNode) return;
        var next = row.nextSibling;
        if (next && next.className === "detail") next.parentNode.removeChild(next);
        var detail = document.createElement("tr"); detail.className = "detail";
        var c = document.createElement("td"); c.colSpan = row.children.length;
        c.textContent = team.laps.length === 0 ? "Nog geen ronden in het logboek." :
          team.laps.map(function (l) { return l.laps + ": " + mss(l.lapTime); }).join("  ");
        detail.appendChild(c);
        row.parentNode.insertBefore(detail, row.nextSibling);
      }).catch(function () {});
  }
  if (view === "main") {
    document.addEventListener("click", function (event) {
      var row = event.target.closest ? event.target.closest("tr.team") : null;
      if (!row) return;
      var key = row.dataset.key;
      var next = row.nextSibling;
      if (openTeams[key]) {
        delete openTeams[key];
        if (next && next.className === "detail") next.parentNode.removeChild(next);
        return;
      }
      openTeams[key] = true;
      showLaps(row);
    });
  }

  function link(text) { var l = el("link"); if (l) l.textContent = text; }

  // The event stream; while it cannot be had (a proxy that holds it back, a
  // server that is full or restarting), the JSON is polled instead and the
  // stream tried again, each time later (1, 2, 4 ... 30 s), each delay drawn
  // at random around its figure so that a hall of phones refused together
  // does not come back together.
  var source = null, live = false, polling = false, pollTimer = null, attempt = 0;
  function around(ms, spread) { return ms * (1 - spread + 2 * spread * Math.random()); }
  function poll() {
    pollTimer = null;
    fetch("/standings.json", { cache: "no-store" })
      .then(function (r) { if (!r.ok) throw new Error(String(r.status)); return r.json(); })
      .then(function (data) { if (polling) { render(data); link("Ververst elke 5 s"); } })
      .catch(function () { if (polling) link("Geen verbinding; probeert het zo weer"); })
      .then(function () { if (polling && pollTimer === null) pollTimer = setTimeout(poll, around(5000, 0.2)); });
  }
  function startPolling() {
    if (polling) return;
    polling = true;
    poll();
  }
  function stopPolling() {
    polling = false;
    if (pollTimer !== null) { clearTimeout(pollTimer); pollTimer = null; }
  }
  function streamLater() {
    var delay = around(Math.min(30000, 1000 * Math.pow(2, attempt)), 0.5);
    attempt++;
    setTimeout(startStream, delay);
  }
  function startStream() {
    if (!window.EventSource) { startPolling(); return; }
    var opened = new EventSource("/events");
    source = opened;
    opened.onmessage = function (event) {
      if (source !== opened) return;
      if (!live) { live = true; attempt = 0; stopPolling(); }
      try { render(JSON.parse(event.data)); } catch (e) {}
      link("Live");
    };
    // Closed, refused (a 503) or cut: the page takes its own retries.
    opened.onerror = function () {
      if (source !== opened) return;
      opened.close(); source = null;
      live = false;
      link("Verbinding herstellen…");
      // A stream cut once is most likely back at the first try; after that, poll.
      if (attempt > 0) startPolling();
      streamLater();
    };
    // Open but silent (a proxy that buffers it): poll meanwhile.
    setTimeout(function () { if (source === opened && !live) startPolling(); }, 8000);
  }
  tick();
  setInterval(tick, 250);
  startStream();
})();
)JS";
    return script;
}
