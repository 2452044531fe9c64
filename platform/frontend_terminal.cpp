// The terminal front end (ncurses): the 40 x 12 board as text in the nearest
// terminal colours, bytes shown as their code page 437 characters, and keys
// decoded by terminfo into what the DOS console delivers.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "display/display.h"
#include "platform/codepage437.h"
#include "platform/frontend_internal.h"
#include "platform/vga_adapter.h"

namespace {

bool active = false;
bool repaintNeeded = true;
int colorCount = 0;
// The terminal's 16 standard colours, as xterm shows them.
const uint8_t TerminalColors[16][3] = {
    {0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0}, {0, 0, 238},   {205, 0, 205},
    {0, 205, 205},   {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
// What the terminal last showed of each cell, so only changes are written.
struct ShownCell {
    uint8_t ch, color;
    bool valid;
};
ShownCell shown[12][40];
// Bold brings out the bright half of the colours on an 8-colour terminal.
attr_t attributeFor[16];

int nearestTerminalColor(uint8_t palette) {
    uint8_t rgb[3];
    paletteColor(palette, rgb);
    int best = 0;
    long bestDistance = -1;
    // On an 8-colour terminal the bright half is the base colour in bold.
    for (int i = 0; i < 16; i++) {
        long d = 0;
        for (int c = 0; c < 3; c++) {
            long diff = static_cast<long>(rgb[c]) - TerminalColors[i][c];
            d += diff * diff;
        }
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// One colour pair per palette index 0 to 15.
short pairFor(uint8_t palette) { return static_cast<short>(1 + (palette & 15)); }

void setUpColors() {
    if (!has_colors()) return;
    start_color();
    colorCount = COLORS;
    for (int p = 0; p < 16; p++) {
        int nearest = nearestTerminalColor(static_cast<uint8_t>(p));
        attributeFor[p] = (colorCount < 16 && nearest >= 8) ? A_BOLD : A_NORMAL;
        if (colorCount < 16) nearest &= 7;
        init_pair(static_cast<short>(1 + p), static_cast<short>(nearest), COLOR_BLACK);
    }
}

bool largeEnough() { return LINES >= GridRows && COLS >= BoardColumns; }

void drawBoard(bool all) {
    if (!largeEnough()) {
        erase();
        mvaddnstr(0, 0, "Terminal te klein: minstens 40 x 12", COLS);
        refresh();
        for (auto& row : shown)
            for (auto& c : row) c.valid = false;
        return;
    }
    int top = (LINES - GridRows) / 2, left = (COLS - BoardColumns) / 2;
    for (int row = 0; row < GridRows; row++) {
        for (int col = 0; col < BoardColumns; col++) {
            const Cell& cell = cellGrid.cells[row][col];
            // A rolling cell shows its old character for the first half of the roll.
            bool outgoing = cell.phase == 0 || cell.phase <= RollPhases / 2;
            uint8_t ch = outgoing ? cell.shownChar : cell.targetChar;
            uint8_t color = outgoing ? cell.shownColor : cell.targetColor;
            ShownCell& was = shown[row][col];
            if (!all && was.valid && was.ch == ch && was.color == color) continue;
            was = {ch, color, true};
            wchar_t text[2] = {static_cast<wchar_t>(ch == 0 ? ' ' : cp437ToUnicode(ch)), 0};
            cchar_t cc;
            setcchar(&cc, text, colorCount ? attributeFor[color & 15] : A_NORMAL, colorCount ? pairFor(color) : 0,
                     nullptr);
            mvadd_wch(top + row, left + col, &cc);
        }
    }
    refresh();
}

uint8_t scanCodeOf(wint_t key) {
    if (key >= static_cast<wint_t>(KEY_F(1)) && key <= static_cast<wint_t>(KEY_F(10)))
        return static_cast<uint8_t>(ScanF1 + (key - KEY_F(1)));
    switch (key) {
        case KEY_UP: return ScanUp;
        case KEY_DOWN: return ScanDown;
        case KEY_LEFT: return ScanLeft;
        case KEY_RIGHT: return ScanRight;
        case KEY_HOME: return ScanHome;
        case KEY_END: return ScanEnd;
        case KEY_PPAGE: return ScanPageUp;
        case KEY_NPAGE: return ScanPageDown;
        case KEY_IC: return ScanInsert;
        case KEY_DC: return ScanDelete;
        default: return 0;
    }
}

void restoreAtExit() {
    if (active) endwin();
    active = false;
}

}  // namespace

bool terminalStart() {
    if (!isatty(0) || !isatty(1)) return false;
    std::setlocale(LC_ALL, "");
    if (initscr() == nullptr) return false;
    active = true;
    std::atexit(restoreAtExit);
    raw();  // Ctrl+C arrives as a key: the break key is handled here
    noecho();
    nonl();
    keypad(stdscr, TRUE);  // terminfo decodes the function keys
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    setUpColors();
    erase();
    refresh();
    return true;
}

bool terminalKeyWaiting() {
    wint_t key;
    int kind;
    while ((kind = get_wch(&key)) != ERR) {
        if (kind == KEY_CODE_YES) {
            if (key == KEY_RESIZE) {
                erase();
                repaintNeeded = true;
            } else if (key == KEY_ENTER) {
                pushKey(13);
            } else if (key == KEY_BACKSPACE) {
                pushKey(8);
            } else if (uint8_t scan = scanCodeOf(key)) {
                pushExtendedKey(scan);
            }
            continue;
        }
        if (key == 3) terminalEnd(ExitBreak);
        if (key == 10 || key == 13) pushKey(13);
        else if (key == 127 || key == 8) pushKey(8);
        else if (key < 32) pushKey(static_cast<uint8_t>(key));
        else if (int byte = unicodeToCp437(key); byte > 0) pushKey(static_cast<uint8_t>(byte));
    }
    return keyBuffered();
}

void terminalFinishPass(bool changed) {
    if (changed || repaintNeeded) drawBoard(repaintNeeded);
    repaintNeeded = false;
}

void terminalFailStartup(const char* message, int status) {
    restoreAtExit();
    std::fputs(message, stdout);
    std::fflush(stdout);
    std::_Exit(status);
}

void terminalEnd(int status) {
    restoreAtExit();
    std::fflush(stdout);
    std::_Exit(status);
}
