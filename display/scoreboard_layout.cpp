// The standings page, the header and the race clock on the board.
#include "display/scoreboard_layout.h"

#include "display/display.h"
#include "race/finish_rule.h"
#include "race/lap_registration.h"
#include "race/race_state.h"
#include "race/standings_file.h"

int currentPage = 0;

namespace {

constexpr int LapsColumn = 25;
constexpr int FastestColumn = 29;
constexpr int SlowestColumn = 33;
constexpr int AverageColumn = 37;

const char FortySpaces[] = "                                        ";

// The three characters a figure shows. A count shows its last three digits.
// A time of 1000 s or more would lose its leading digits, so it shows whole
// minutes and a prime up to 5999 s ("19'"), then whole hours and "h" (" 2h");
// beyond 99 hours it shows "***" rather than a wrong figure.
void formatFigure(int64_t value, bool isTime, char out[3]) {
    if (value < 0) {
        int64_t tail = (-value) % 100;
        out[0] = '-';
        out[1] = static_cast<char>('0' + tail / 10);
        out[2] = static_cast<char>('0' + tail % 10);
        return;
    }
    if (isTime && value >= 1000) {
        int64_t whole = value < 6000 ? value / 60 : value / 3600;
        if (whole > 99) {
            out[0] = out[1] = out[2] = '*';
            return;
        }
        out[0] = whole < 10 ? ' ' : static_cast<char>('0' + whole / 10);
        out[1] = static_cast<char>('0' + whole % 10);
        out[2] = value < 6000 ? '\'' : 'h';
        return;
    }
    int64_t tail = value % 1000;
    out[0] = static_cast<char>('0' + tail / 100);
    out[1] = static_cast<char>('0' + tail / 10 % 10);
    out[2] = static_cast<char>('0' + tail % 10);
}

struct RowImage {
    char chars[BoardColumns];
    uint8_t colors[BoardColumns];
};

void placeFigure(RowImage& image, int col, const char figure[3], uint8_t color) {
    for (int i = 0; i < 3; i++) {
        image.chars[col + i] = figure[i];
        image.colors[col + i] = color;
    }
}

// What a group's row shows when it has settled: the name cut at its field,
// the figures, spaces elsewhere.
void composeGroupRow(const Group& group, RowImage& image) {
    for (int c = 0; c < BoardColumns; c++) {
        image.chars[c] = ' ';
        image.colors[c] = ColorBlank;
    }
    // A name stops at its field: figures over its tail would read as other figures.
    for (int c = 0; c < BoardNameLength && group.name[c] != '\0'; c++) {
        image.chars[c] = group.name[c];
        image.colors[c] = ColorName;
    }
    // After the end the organiser must see which teams are in: their figures change colour.
    uint8_t color = lastLapIsIn(group) ? ColorFinished : ColorNumber;
    char figure[3];
    formatFigure(group.laps, false, figure);
    placeFigure(image, LapsColumn, figure, color);
    if (group.fastestLap != NoFastestLap) {
        formatFigure(group.fastestLap, true, figure);
        placeFigure(image, FastestColumn, figure, color);
    }
    if (group.slowestLap != 0) {
        formatFigure(group.slowestLap, true, figure);
        placeFigure(image, SlowestColumn, figure, color);
    }
    if (group.lastLapMark != 0) {
        if (!hasAverageLap(group)) {
            placeFigure(image, AverageColumn, "---", color);
        } else {
            formatFigure(averageLap(group), true, figure);
            placeFigure(image, AverageColumn, figure, color);
        }
    }
}

// putChar for a cell whose character may stay while its colour changes (a
// team's figures when its last lap is in). putChar keeps the colour of a
// character already shown, so the cell is first sent towards a space: the
// roll then goes on towards the character in its new colour.
void putRecoloured(int col, int row, uint8_t ch, uint8_t color) {
    const Cell& cell = cellGrid.cells[row][col];
    if (ch != ' ' && cell.phase == 0 && cell.shownChar == ch && cell.shownColor != color) putChar(col, row, ' ', color);
    putChar(col, row, ch, color);
}

// The finish's state as the board last drew it: the rows are drawn again when
// the finish closes, for every team's figures then turn white.
bool finishClosedShown = false;

}  // namespace

void drawText(int col, int row, const char* text, uint8_t color) {
    for (int c = col; c < BoardColumns && text[c - col] != '\0'; c++)
        putChar(c, row, static_cast<uint8_t>(text[c - col]), color);
}

void drawNumber(int col, int row, int digits, int32_t value, uint8_t color) {
    for (int i = 0; i < digits; i++) {
        putChar(col, row, static_cast<uint8_t>(48 + value % 10), color);
        value /= 10;
        col--;
    }
}

void drawStandingsPage() {
    for (int row = 1; row <= GroupsPerPage; row++) {
        int i = currentPage * GroupsPerPage + row - 1;
        if (i > groupTable.lastGroup) {
            drawText(0, row, FortySpaces, ColorBlank);
            continue;
        }
        RowImage image;
        composeGroupRow(groupTable.groups[i], image);
        for (int c = 0; c < BoardColumns; c++)
            putRecoloured(c, row, static_cast<uint8_t>(image.chars[c]), image.colors[c]);
    }
    putChar(0, 0, saveState.lastSaveFailed ? '!' : ' ', saveState.lastSaveFailed ? ColorWarning : ColorBlank);
}

void drawClock() {
    // Before the start the whole race lies ahead; more than 12 hours "to go"
    // reads as a clock gone wrong.
    bool countdown = raceClock.elapsed < 0;
    int32_t r = countdown ? RaceLength : raceClock.remaining;
    drawNumber(38, 11, 2, r % 60, ColorClock);
    drawNumber(35, 11, 2, (r / 60) % 60, ColorClock);
    drawNumber(32, 11, 2, (r / 3600) % 60, ColorClock);
    // A start still ahead counts down: its absolute figures behind a "-".
    int32_t e = countdown ? -raceClock.elapsed : raceClock.elapsed;
    drawNumber(8, 11, 2, e % 60, ColorClock);
    drawNumber(5, 11, 2, (e / 60) % 60, ColorClock);
    drawNumber(2, 11, 2, (e / 3600) % 60, ColorClock);
    putChar(0, 11, countdown ? '-' : ' ', ColorClock);
    drawText(1, 0, countdown ? "nog niet gestart" : "                ", ColorClock);
    bool closed = finishClosed(raceClock.raceSeconds);
    if (closed != finishClosedShown) {
        finishClosedShown = closed;
        drawStandingsPage();
    }
}

void drawLabels() {
    drawText(25, 0, "### min max gem", ColorHeader);
    putChar(39, 11, '"', ColorClock);
    putChar(36, 11, '\'', ColorClock);
    putChar(33, 11, ':', ColorClock);
    putChar(9, 11, '"', ColorClock);
    putChar(6, 11, '\'', ColorClock);
    putChar(3, 11, ':', ColorClock);
}
