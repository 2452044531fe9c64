// Board read-back from the frame buffer's pixels.
#include "display/board_readback.h"

#include "display/display.h"

namespace {

// The search order prefers printable ASCII where glyphs look alike.
int glyphOrder(int i) { return i < 95 ? i + 32 : (i < 127 ? i - 95 : i + 1 - 127 + 126); }

// Rolling is tested first, since the pixels of a moving cell mix two characters. A resting cell is
// reduced to 16 row bytes and one colour, then compared with the glyphs. frameBuffer must be set
// before a resting cell is read.
BoardCell readCell(int col, int row) {
    BoardCell result = {' ', 0, false, false};
    if (cellGrid.cells[row][col].phase != 0) {
        result.rolling = true;
        return result;
    }
    uint8_t rows[16];
    uint8_t color = 0;
    for (int line = 0; line < 16; line++) {
        rows[line] = 0;
        for (int x = 0; x < 8; x++) {
            uint8_t p = (*frameBuffer)[row * 16 + line][col * 8 + x];
            if (p == 0) continue;
            // A glyph is drawn in one colour on black, so a second colour rules out a match.
            if (color != 0 && p != color) {
                result.unknown = true;
                return result;
            }
            color = p;
            rows[line] |= static_cast<uint8_t>(0x80 >> x);
        }
    }
    // An all-black cell ends here as a blank, whichever character put it there.
    if (color == 0) return result;
    // The first match wins: characters 32 to 126 are tried first, then 0 to 31, then 127 to 255.
    for (int i = 0; i < 256; i++) {
        int c = glyphOrder(i);
        const uint8_t* glyph = glyphTable.glyphs[c];
        bool same = glyph != nullptr;
        for (int line = 0; same && line < 16; line++) same = glyph[line] == rows[line];
        if (same) {
            result.ch = static_cast<uint8_t>(c);
            result.color = color;
            return result;
        }
    }
    result.unknown = true;
    return result;
}

}  // namespace

void readBoard(Board& board) {
    for (int row = 0; row < 12; row++)
        for (int col = 0; col < 40; col++) board.cells[row][col] = readCell(col, row);
}

std::string boardText(const Board& board) {
    std::string text;
    for (const auto& row : board.cells) {
        // The flags come before ch, which still holds a space in such cells.
        for (const BoardCell& c : row) text += c.rolling ? '~' : c.unknown ? '?' : static_cast<char>(c.ch);
        text += '\n';
    }
    return text;
}

std::string boardColors(const Board& board) {
    std::string text;
    for (const auto& row : board.cells) {
        for (const BoardCell& c : row)
            text += c.rolling ? '~' : c.unknown ? '?' : c.color == 0 ? '.' : "0123456789abcdef"[c.color % 16];
        text += '\n';
    }
    return text;
}
