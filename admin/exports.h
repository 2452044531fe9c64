// The standings of the loaded race as CSV and as an HTML page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "race/journal.h"
#include "admin/race_journal.h"
#include "race/race_state.h"

struct Standing {
    int place;  // 1, 2, 3 ... in the order the board shows
    const Group* group;
};

// Puts the group table in the board's order (sortStandings: by laps, a tie
// going to the team that reached the count first) and numbers the places.
// Every team has a place of its own.
std::vector<Standing> standingsInOrder();

// A duration as minutes and seconds, "m:ss" ("-m:ss" below zero).
std::string minutesAndSeconds(int64_t seconds);

// A group's fastest, slowest and average lap as m:ss; "" while it has none.
std::string fastestText(const Group& group);
std::string slowestText(const Group& group);
std::string averageText(const Group& group);

// A key as UTF-8, and the names of the groups on it (" / " between two).
std::string keyText(uint8_t key);
std::string namesOnKey(uint8_t key);

// How a CSV export is written. Plain: commas, UTF-8 without a byte order
// mark, LF, lap times as m:ss, for programs. Spreadsheet (--excel): what a
// spreadsheet set to Dutch opens in columns: semicolons, a byte order mark
// (else Excel reads the bytes as Windows-1252), CR LF, and every time as
// h:mm:ss (Excel reads "2:36" as 2 hours 36 minutes; "0:02:36" is right).
enum class CsvForm { Plain, Spreadsheet };

// A CSV field: a text that a spreadsheet would run as a formula (it starts
// with =, +, -, @, a tab or a CR) gets a leading ', and a field holding the
// separator, a quote or a line end is quoted.
std::string csvValue(const std::string& text, char separator = ',');

// Each row's place within its category (1, 2, 3 in the board's order), 0
// for a team without one and for a team the jury withdrew (it is passed
// over: the next team of its category takes the place).
std::vector<int> categoryPlaces(const std::vector<Standing>& rows);

// The standings as UTF-8 CSV: place, name, laps, fastest, slowest, average
// (m:ss, or h:mm:ss for a spreadsheet; empty while a team has none). Sorts
// the table (standingsInOrder).
std::string exportCsv(CsvForm form = CsvForm::Plain);

// Every counted lap of the journal as UTF-8 CSV: key, name, lap number, local
// date and time of day ("2026-12-21 01:02:03", which sorts a lap after
// midnight after the evening's and which a spreadsheet reads as a moment), race time (h:mm:ss) and lap time (m:ss, or h:mm:ss for a
// spreadsheet).
std::string exportLapsCsv(CsvForm form = CsvForm::Plain);

// The hours of the race, and each row's counted laps in each of them: a lap
// belongs to the hour it ended in (a lap ending on the hour to the hour
// before), one ending before the start to the first hour and the last lap
// after the end to the last. The jury's penalty and bonus laps are in no hour.
constexpr int RaceHours = (RaceLength + 3599) / 3600;
std::vector<std::vector<int>> lapsPerHour(const std::vector<Standing>& rows, const std::vector<CountedLap>& laps);

// The laps per hour as UTF-8 CSV, one row a team in the board's order:
// place, name, then "uur 1" to "uur 12". Sorts the table (standingsInOrder).
std::string exportHoursCsv(CsvForm form = CsvForm::Plain);

// The standings as one self-contained UTF-8 HTML page (no script, font or
// image from elsewhere), names escaped. With laps in the journal: the race's
// date, start and end as the title, the gap chart (gap_chart.h: laps behind
// the leader against race time, one SVG path a team) and each team's lap
// times as a small chart. Titled "Uitslag" once the race clock (updated
// here) is past the end, "Stand" before. The category tables and the
// standings carry the jury's marks; once the race is over, the prizes: the
// first three overall and of each category, withdrawn teams passed over; the laps per hour
// (lapsPerHour) follow. A print stylesheet fits 30 teams on two A4 pages.
// Sorts the table (standingsInOrder). With `siteIcon`, for a page of the
// web site beside the icon "favicon.svg", the page names that icon, so that
// a browser asks nothing of the host's root.
std::string exportHtml(bool withLaps, bool siteIcon = false);

// The volunteer's start list: each key, large, with its team and category,
// in key order, on one A4 page. Self-contained, as exportHtml.
std::string exportStartList();
