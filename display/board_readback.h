// Reads the board back from the frame buffer, for tests and scripts: what
// each of the 40 x 12 cells shows, found by matching its pixels against the
// glyph table.
#pragma once

#include <cstdint>
#include <string>

struct BoardCell {
    uint8_t ch;     // the character shown; ' ' for a blank cell
    uint8_t color;  // its colour; 0 for a blank cell
    bool rolling;   // mid-roll: ch and color mean nothing
    bool unknown;   // at rest, but the pixels match no glyph in one colour
};

struct Board {
    BoardCell cells[12][40];
};

void readBoard(Board& board);

// The board as 12 lines of 40 characters: the shown bytes, '~' for a rolling
// cell, '?' for an unknown one.
std::string boardText(const Board& board);

// The colours as 12 lines of 40 hexadecimal digits (colour mod 16), '.' for
// a blank cell.
std::string boardColors(const Board& board);
