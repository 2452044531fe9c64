// The board's character cells, their roll transition, the frame buffer and
// the glyphs.
//
// Text reaches the screen only through the grid: putChar() records what a
// cell should show, and refreshGrid() advances every rolling cell one pixel
// line per pass and draws it into the frame buffer. A change rolls in over
// 16 passes, the first in the pass of the putChar().
#pragma once

#include <cstdint>

constexpr int ScreenWidth = 320;
constexpr int ScreenHeight = 200;
constexpr int GridColumns = 80;   // columns 40 to 79 are never written
constexpr int GridRows = 12;
constexpr int BoardColumns = 40;
constexpr int GlyphHeight = 16;
constexpr int RollPhases = 16;

struct Cell {
    uint8_t shownChar;    // what the cell shows, or rolls away from
    uint8_t targetChar;   // what it rolls towards
    int8_t phase;         // 0 at rest; 1 to 16: the phase the next refresh draws
    uint8_t shownColor;
    uint8_t targetColor;
};

struct CellGrid {
    Cell cells[GridRows][GridColumns];
};

// 320 x 200 palette indices, row by row: the display memory of mode 13h.
using FrameBuffer = uint8_t[ScreenHeight][ScreenWidth];

// Entry i: the 16 row bytes of character i (bit 7 is the leftmost pixel).
struct GlyphTable {
    const uint8_t* glyphs[256];
};

// A copy of display plane 2 as text mode leaves it: 256 slots of 32 bytes,
// the first 16 of each the glyph's rows.
struct FontImage {
    uint8_t bytes[8192];
};

extern CellGrid cellGrid;
extern FrameBuffer* frameBuffer;  // set by the video set-up
extern GlyphTable glyphTable;
extern FontImage fontImage;

// Asks for `ch` in `color` at a board cell (column 0 to 39, row 0 to 11;
// others are ignored). Putting the character a resting cell already shows
// changes nothing, not even its colour. Otherwise the cell rolls towards the
// newest character from its current phase.
void putChar(int col, int row, uint8_t ch, uint8_t color);

// Advances every rolling cell one phase and draws it; cells at rest are not
// drawn. Returns true when any pixel was written.
bool refreshGrid();

// Draws one cell at roll phase 0 to 16: the top 16 - phase lines show rows
// phase to 15 of `fromChar`, the rest rows 0 to phase - 1 of `toChar`. Set
// bits take the colour, clear bits black; all 128 pixels are written.
void drawCell(int col, int row, uint8_t fromChar, uint8_t toChar, int phase, uint8_t fromColor,
              uint8_t toColor);

// What each board cell shows at this moment, character and colour: a
// rolling cell counts as its old character for the first half of the roll
// and as its new one after.
void boardAsShown(uint8_t chars[GridRows][BoardColumns], uint8_t colors[GridRows][BoardColumns]);

// Puts every cell back at rest holding character 0 in colour 0.
void clearGrid();
