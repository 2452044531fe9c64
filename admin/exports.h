// The standings of the loaded race as CSV and as an HTML page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A CSV field: a text that a spreadsheet would run as a formula (it starts
// with =, +, -, @, a tab or a CR) gets a leading ', and a field holding a
// comma, a quote or a line end is quoted.
std::string csvValue(const std::string& text);

// The standings as UTF-8 CSV: place, name, laps, fastest, slowest, average
// (m:ss; empty while a team has none). Sorts the table (standingsInOrder).
std::string exportCsv();

// The standings as one self-contained UTF-8 HTML page, names escaped.
// Sorts the table (standingsInOrder).
std::string exportHtml();
