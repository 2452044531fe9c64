// The scoreboard's layout on the 40 x 12 board: the header in row 0, ten
// groups of the current page in rows 1 to 10, the race clock in row 11.
// Everything is drawn through putChar(), so every change rolls in.
//
// A group row: the name from column 0, cut after BoardNameLength characters
// (race/race_state.h), so column 24 stays blank; laps in 25-27, fastest lap in 29-31
// (unless none measured), slowest in 33-35 (unless 0), average in 37-39
// (unless no lap mark). Figures are three digits with leading zeros; a
// negative one is "-" and its last two digits; a time of 1000 s or more is
// whole minutes and a prime ("19'"), from 6000 s whole hours and "h" (" 2h");
// an average with no laps is "---". The figures are white instead of cyan
// once the team's last lap is in (lastLapIsIn, after the end). Cells a row's
// entry does not cover are spaces, and every cell is put once per draw with
// its final character, so a redraw of an unchanged page starts no roll.
#pragma once

#include <cstdint>

constexpr uint8_t ColorName = 10;     // light green
constexpr uint8_t ColorNumber = 11;   // light cyan
constexpr uint8_t ColorWarning = 12;  // light red: the last save failed
constexpr uint8_t ColorHeader = 13;   // light magenta
constexpr uint8_t ColorClock = 14;    // yellow
constexpr uint8_t ColorFinished = 15; // white: the figures of a team whose last lap is in
constexpr uint8_t ColorBlank = 0;

constexpr int GroupsPerPage = 10;

extern int currentPage;  // 0, 1 or 2: page p shows records 10p to 10p + 9

// putChar for each byte of the NUL-terminated text from `col`, never past column 39.
void drawText(int col, int row, const char* text, uint8_t color);

// Puts the last `digits` decimal digits of `value`, ending at column `col`
// and going left, with leading zeros. For values of 0 or more.
void drawNumber(int col, int row, int digits, int32_t value, uint8_t color);

// Rows 1 to 10 for currentPage, and the save-failure mark at column 0 of row 0.
void drawStandingsPage();

// The six time figures of row 11. A start still ahead shows as a countdown:
// "-" in column 0 before the time to the start, the whole race (12:00'00) as
// the time remaining, and "nog niet gestart" in row 0 from column 1.
void drawClock();

// The header and the clock line's six separators, once at start-up.
void drawLabels();
