// readboard: prints the board shown in a PNG picture of the screen as 12
// lines of 40 characters (code page 437 bytes as UTF-8), then the same
// lines as colours (palette index mod 16 in hexadecimal, '.' for blank).
// The picture may be the 320 x 200 "kavrol.png" or a screenshot of the
// window at any size with the 4:3 shape; pixels are sampled at their centres.
// A cell that matches no glyph shows as '?'.
// Usage: readboard PICTURE.png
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: readboard PICTURE.png\n");
        return 2;
    }
    static uint8_t rgb[4096 * 4096 * 3];
    int width = 0, height = 0;
    if (!readPngRgb(argv[1], rgb, sizeof rgb, width, height)) {
        std::fprintf(stderr, "readboard: cannot read %s\n", argv[1]);
        return 1;
    }
    videoBiosSetMode(0x13);
    uint8_t palette[256][3];
    for (int i = 0; i < 256; i++) paletteColor(i, palette[i]);
    // A frame buffer picture is 16:10; a window shows it 4:3, letterboxed.
    int shownWidth = width, shownHeight = height, left = 0, top = 0;
    bool frameShape = width * 5 == height * 8;
    if (!frameShape && width * 3 > height * 4) {
        shownWidth = height * 4 / 3;
        left = (width - shownWidth) / 2;
    } else if (!frameShape && width * 3 < height * 4) {
        shownHeight = width * 3 / 4;
        top = (height - shownHeight) / 2;
    }
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++) {
            int px = left + static_cast<int>((x + 0.5) * shownWidth / 320);
            int py = top + static_cast<int>((y + 0.5) * shownHeight / 200);
            picture[y][x] = static_cast<uint8_t>(nearestColor(rgb + (static_cast<long>(py) * width + px) * 3, palette, 256));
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
    return 0;
}
