// The terminal front end (ncurses): the 40 x 12 board as text in the nearest
// terminal colours, bytes shown as their code page 437 characters, and keys
// decoded by terminfo into what the DOS console delivers.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "platform/color_match.h"
#include "platform/codepage437.h"
#include "platform/frontend_internal.h"
#include "platform/platform_process.h"
#include "platform/vga_adapter.h"

namespace {

bool active = false;
bool repaintNeeded = true;
bool bellWanted = false;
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
    return nearestColor(rgb, TerminalColors, 16);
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

bool largeEnough() { return LINES >= PictureRows && COLS >= PictureColumns; }

// The stations' links shown under the status line: those not empty.
int linkRows = 0;

// The board and the operator's lines below it (a blank row, the status line,
// the stations' links and the events) stand centred together; where they do
// not all fit, the board moves up to give the lines its rows, and the lines
// are cut last.
int boardTop() {
    int centred = (LINES - (PictureRows + 2 + linkRows + FeedbackLines)) / 2;
    return centred > 0 ? centred : 0;
}

int feedbackRowsShown() {
    int spare = LINES - (boardTop() + PictureRows) - 1;
    int wanted = 1 + linkRows + FeedbackLines;
    return spare < 0 ? 0 : (spare < wanted ? spare : wanted);
}

void drawLine(int y, int x, const char* text, attr_t attribute, uint8_t color) {
    move(y, x);
    clrtoeol();
    for (int col = 0; col < FeedbackLength && text[col]; col++) {
        wchar_t wide[2] = {static_cast<wchar_t>(cp437ToUnicode(static_cast<uint8_t>(text[col]))), 0};
        cchar_t cc;
        setcchar(&cc, wide, attribute, colorCount ? pairFor(color) : 0, nullptr);
        add_wch(&cc);
    }
}

// The status line, the stations' links, then the operator's lines, newest
// first; older ones dim.
void drawFeedback(const ConsolePicture& picture, int top, int left) {
    int rows = feedbackRowsShown();
    int y = top + PictureRows + 1;
    if (rows > 0) drawLine(y++, left, picture.status, A_NORMAL, 7);
    rows--;
    for (int i = 0; i < LinkLines; i++) {
        if (picture.links[i][0] == '\0' || rows <= 0) continue;
        drawLine(y++, left, picture.links[i], A_NORMAL, picture.linkColors[i]);
        rows--;
    }
    for (int i = 0; i < rows; i++) {
        const FeedbackLine& line = picture.feedback[i];
        drawLine(y + i, left, line.text, line.age == 0 ? A_BOLD : (line.age > 1 ? A_DIM : A_NORMAL), line.color);
    }
}

// A change in how many links show moves the board: everything is drawn again.
bool linkRowsChanged(const ConsolePicture& picture) {
    int rows = 0;
    for (const char* link : picture.links) rows += link[0] != '\0';
    if (rows == linkRows) return false;
    linkRows = rows;
    return true;
}

void drawBoard(const ConsolePicture& picture, bool all) {
    if (!largeEnough()) {
        erase();
        mvaddnstr(0, 0, "Terminal te klein: minstens 40 x 12", COLS);
        refresh();
        for (auto& row : shown)
            for (auto& c : row) c.valid = false;
        return;
    }
    int top = boardTop(), left = (COLS - PictureColumns) / 2;
    for (int row = 0; row < PictureRows; row++) {
        for (int col = 0; col < PictureColumns; col++) {
            uint8_t ch = picture.chars[row][col];
            uint8_t color = picture.colors[row][col];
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
    if (all || picture.feedbackChanged) drawFeedback(picture, top, left);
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
        if (key == 3) {
            // Ctrl+C: what came after it is not read.
            requestEnd(ExitBreak);
            break;
        }
        if (key == 10 || key == 13) pushKey(13);
        else if (key == 127 || key == 8) pushKey(8);
        else if (key < 32) pushKey(static_cast<uint8_t>(key));
        else if (int byte = unicodeToCp437(key); byte > 0) pushKey(static_cast<uint8_t>(byte));
    }
    return keyBuffered();
}

void terminalWait(int millis) {
    struct pollfd p[2] = {{0, POLLIN, 0}, {wakeDescriptor(), POLLIN, 0}};
    ::poll(p, p[1].fd >= 0 ? 2 : 1, millis);  // a signal (a resize among them) ends it early
}

void terminalFinishPass(const ConsolePicture& picture) {
    if (linkRowsChanged(picture)) {
        erase();
        repaintNeeded = true;
    }
    if (picture.changed || picture.feedbackChanged || repaintNeeded) drawBoard(picture, repaintNeeded);
    repaintNeeded = false;
    if (bellWanted) beep();
    bellWanted = false;
}

void terminalRingBell() { bellWanted = true; }

void terminalFailStartup(const char* message, int status) {
    restoreAtExit();
    writeStandardOutput(message);
    endProcess(status);
}

void terminalEnd(int status) {
    restoreAtExit();
    endProcess(status);
}
