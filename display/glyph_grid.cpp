// The cell grid and its roll transition.
#include "display/display.h"

// Keeps what each cell shows and moves changes onto the screen in two steps. putChar only records
// a target in cellGrid; refreshGrid, called once per pass, has drawCell paint each moving cell and
// then advances its phase. Until frameBuffer is set drawCell paints nothing, yet the phases still
// run on.
CellGrid cellGrid = {};
FrameBuffer* frameBuffer = nullptr;
GlyphTable glyphTable = {};
FontImage fontImage = {};

void putChar(int col, int row, uint8_t ch, uint8_t color) {
    if (col < 0 || col >= BoardColumns || row < 0 || row >= GridRows) return;
    Cell& cell = cellGrid.cells[row][col];
    // Only a resting cell may skip: one that is rolling away from this character must take it as
    // its new target to come back.
    if (ch == cell.shownChar && cell.phase == 0) return;
    cell.targetColor = color;
    cell.targetChar = ch;
    // A cell already rolling keeps its phase, so the new target takes over partway.
    if (cell.phase == 0) cell.phase = 1;
}

bool refreshGrid() {
    bool drew = false;
    for (int col = 0; col < GridColumns; col++) {
        for (int row = 0; row < GridRows; row++) {
            Cell& cell = cellGrid.cells[row][col];
            if (cell.phase == 0) continue;
            drawCell(col, row, cell.shownChar, cell.targetChar, cell.phase, cell.shownColor, cell.targetColor);
            drew = true;
            // Drawing comes before the step, so phase 16 paints the target alone before the cell
            // rests.
            if (++cell.phase == RollPhases + 1) {
                cell.phase = 0;
                cell.shownChar = cell.targetChar;
                cell.shownColor = cell.targetColor;
            }
        }
    }
    return drew;
}

namespace {

void drawGlyphLine(uint8_t* pixels, uint8_t bits, uint8_t color) {
    for (int x = 0; x < 8; x++) pixels[x] = (bits & (0x80 >> x)) ? color : 0;
}

}  // namespace

void drawCell(int col, int row, uint8_t fromChar, uint8_t toChar, int phase, uint8_t fromColor,
              uint8_t toColor) {
    // Column 40 would start at pixel 320, past the end of a line. The row is not checked, so
    // callers must keep it within 0 to 11.
    if (frameBuffer == nullptr || col < 0 || col >= BoardColumns) return;
    const uint8_t* from = glyphTable.glyphs[fromChar];
    const uint8_t* to = glyphTable.glyphs[toChar];
    int top = row * GlyphHeight;
    int x = col * 8;
    for (int line = 0; line < GlyphHeight; line++) {
        uint8_t* pixels = &(*frameBuffer)[top + line][x];
        if (line < GlyphHeight - phase)
            drawGlyphLine(pixels, from ? from[line + phase] : 0, fromColor);
        else
            drawGlyphLine(pixels, to ? to[line - (GlyphHeight - phase)] : 0, toColor);
    }
}

void boardAsShown(uint8_t chars[GridRows][BoardColumns], uint8_t colors[GridRows][BoardColumns]) {
    for (int row = 0; row < GridRows; row++) {
        for (int col = 0; col < BoardColumns; col++) {
            const Cell& cell = cellGrid.cells[row][col];
            // phase is the one still to be drawn: at 8 only 7 lines of the new character are on
            // screen, at 9 there are 8.
            bool outgoing = cell.phase <= RollPhases / 2;
            chars[row][col] = outgoing ? cell.shownChar : cell.targetChar;
            colors[row][col] = outgoing ? cell.shownColor : cell.targetColor;
        }
    }
}

void clearGrid() { cellGrid = CellGrid{}; }
