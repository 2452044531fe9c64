// The standings of the loaded race as CSV and as an HTML page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "race/journal.h"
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
// time of day, race time (h:mm:ss) and lap time (m:ss, or h:mm:ss for a
// spreadsheet).
std::string exportLapsCsv(CsvForm form = CsvForm::Plain);

// The standings as one self-contained UTF-8 HTML page (no script, font or
// image from elsewhere), names escaped. With laps in the journal: the race's
// date, start and end as the title, the gap chart (gap_chart.h: laps behind
// the leader against race time, one SVG path a team) and each team's lap
// times as a small chart. A print stylesheet fits it on A4. Sorts the table
// (standingsInOrder).
std::string exportHtml(bool withLaps);
