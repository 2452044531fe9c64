// readboard: prints the board shown in a PNG picture of the screen as 12
// lines of 40 characters (code page 437 bytes as UTF-8), then the same
// lines as colours (palette index mod 16 in hexadecimal, '.' for blank).
// The picture may be the 320 x 200 "kavrol.png" or a screenshot of the
// window at any size with the 4:3 shape; pixels are sampled at their centres.
// A cell that matches no glyph shows as '?'.
// With --strip the screenshot shows the operator's lines under the board, as
// the window draws them: the board is read from the area above them, and
// after the board come the strip's 4 lines of 40 characters (the status line
// first, then the newest event), then each line's colour as rrggbb ("------"
// for an empty line, "??????" for a line in more than one colour).
// Usage: readboard [--strip] PICTURE.png
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/board_readback.h"
#include "display/display.h"
#include "platform/codepage437.h"
#include "platform/color_match.h"
#include "platform/png_writer.h"
#include "platform/vga_adapter.h"

namespace {

FrameBuffer picture;
uint8_t rgb[4096 * 4096 * 3];
int width = 0, height = 0;

// The window's layout with its strip: 240 logical lines of board over 64 of
// strip (4 text lines of 16), the board the largest 4:3 area that leaves
// room for the strip, the strip as high as 64 of the board's 240 lines, the
// two centred together top to bottom; the strip's text spans the board's
// width.
constexpr int BoardLines = 240, StripLogicalLines = 64, StripTextLines = 4;

struct Area {
    int left, top, width, height;
};

Area largest4by3(int areaWidth, int areaHeight) {
    int w = areaWidth, h = areaWidth * 3 / 4;
    if (h > areaHeight) {
        h = areaHeight;
        w = areaHeight * 4 / 3;
    }
    return {(areaWidth - w) / 2, (areaHeight - h) / 2, w, h};
}

// The middle of the window pixels [first, next) that show source pixel `at`
// of `sourceSide`, when `side` window pixels show all of them.
int middleShowing(int at, int side, int sourceSide) {
    int first = (at * side + sourceSide - 1) / sourceSide;
    int next = ((at + 1) * side + sourceSide - 1) / sourceSide;
    return (first + next - 1) / 2;
}

const uint8_t* pixelAt(int x, int y) { return rgb + (static_cast<long>(y) * width + x) * 3; }
bool lit(const uint8_t* p) { return p[0] > 8 || p[1] > 8 || p[2] > 8; }

// The character whose glyph has exactly these bits: printable ASCII first,
// then the rest of code page 437; 0 for none.
int glyphOf(const uint8_t bits[16]) {
    for (int pass = 0; pass < 2; pass++) {
        for (int c = 0; c < 256; c++) {
            bool printable = c >= 32 && c < 127;
            if (printable != (pass == 0)) continue;
            if (std::memcmp(VgaRomFont[c], bits, 16) == 0) return c;
        }
    }
    return 0;
}

// Reads the strip's lines under a board area; prints them and their colours.
int stripHeightUnder(const Area& board) {
    return (board.height * StripLogicalLines + BoardLines - 1) / BoardLines;
}

Area boardAboveStrip() {
    Area board = largest4by3(width, static_cast<int>(static_cast<long>(height) * BoardLines /
                                                     (BoardLines + StripLogicalLines)));
    int spare = height - board.height - stripHeightUnder(board);
    board.top = spare > 0 ? spare / 2 : 0;
    return board;
}

bool printStrip(const Area& board) {
    int stripTop = board.top + board.height;
    int stripHeight = std::min(height - stripTop, stripHeightUnder(board));
    if (board.width < 320 || stripHeight < StripTextLines * 16) {
        std::fprintf(stderr, "readboard: the strip in a %d x %d picture is too small to read\n", width, height);
        return false;
    }
    std::string colours;
    for (int line = 0; line < StripTextLines; line++) {
        int y0 = stripTop + line * stripHeight / StripTextLines;
        int y1 = stripTop + (line + 1) * stripHeight / StripTextLines;
        std::string text;
        const uint8_t* colour = nullptr;
        bool mixed = false;
        for (int col = 0; col < 40; col++) {
            uint8_t bits[16] = {0};
            for (int row = 0; row < 16; row++) {
                int y = y0 + middleShowing(row, y1 - y0, 16);
                for (int bit = 0; bit < 8; bit++) {
                    const uint8_t* p = pixelAt(board.left + middleShowing(col * 8 + bit, board.width, 320), y);
                    if (!lit(p)) continue;
                    bits[row] = static_cast<uint8_t>(bits[row] | (0x80 >> bit));
                    if (colour == nullptr)
                        colour = p;
                    else if (std::memcmp(colour, p, 3) != 0)
                        mixed = true;
                }
            }
            int c = glyphOf(bits);  // a blank cell is the space's glyph
            uint32_t code = c == 0 ? '?' : cp437ToUnicode(static_cast<uint8_t>(c));
            char utf8[4];
            text.append(utf8, static_cast<size_t>(encodeUtf8(code, utf8)));
        }
        std::printf("%s\n", text.c_str());
        char hex[16];
        if (colour == nullptr)
            std::snprintf(hex, sizeof hex, "------");
        else if (mixed)
            std::snprintf(hex, sizeof hex, "??????");
        else
            std::snprintf(hex, sizeof hex, "%02x%02x%02x", colour[0], colour[1], colour[2]);
        colours += hex;
        colours += '\n';
    }
    std::fputs(colours.c_str(), stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool strip = argc == 3 && std::strcmp(argv[1], "--strip") == 0;
    if (argc != 2 + (strip ? 1 : 0)) {
        std::fprintf(stderr, "usage: readboard [--strip] PICTURE.png\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    if (!readPngRgb(path, rgb, sizeof rgb, width, height)) {
        std::fprintf(stderr, "readboard: cannot read %s\n", path);
        return 1;
    }
    videoBiosSetMode(0x13);
    uint8_t palette[256][3];
    for (int i = 0; i < 256; i++) paletteColor(i, palette[i]);
    // A frame buffer picture is 16:10; a window shows it 4:3, letterboxed.
    Area shown = {0, 0, width, height};
    if (strip)
        shown = boardAboveStrip();
    else if (width * 5 != height * 8)
        shown = largest4by3(width, height);
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++) {
            int px = shown.left + static_cast<int>((x + 0.5) * shown.width / 320);
            int py = shown.top + static_cast<int>((y + 0.5) * shown.height / 200);
            picture[y][x] = static_cast<uint8_t>(nearestColor(pixelAt(px, py), palette, 256));
        }
    }
    frameBuffer = &picture;
    for (int i = 0; i < 256; i++) glyphTable.glyphs[i] = VgaRomFont[i];
    clearGrid();
    Board board;
    readBoard(board);
    for (int row = 0; row < 12; row++) {
        std::string line;
        for (int col = 0; col < 40; col++) {
            const BoardCell& c = board.cells[row][col];
            char utf8[4];
            uint32_t code = c.unknown ? '?' : cp437ToUnicode(c.ch);
            line.append(utf8, static_cast<size_t>(encodeUtf8(code, utf8)));
        }
        std::printf("%s\n", line.c_str());
    }
    std::fputs(boardColors(board).c_str(), stdout);
    if (strip && !printStrip(shown)) return 1;
    return 0;
}
