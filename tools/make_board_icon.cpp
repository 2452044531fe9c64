// make_board_icon: draws the application icon the way the board is drawn:
// three team rows and the clock put on the cell grid and rolled in through
// the emulated VGA adapter, the top lap count caught in mid-roll. Writes the
// top-left 64 x 64 pixels of the frame as PNGs of 64, 128 and 256 pixels.
// Usage: make_board_icon DIRECTORY  (writes DIRECTORY/lapboard-N.png)
#include <cstdio>
#include <string>

#include "display/display.h"
#include "display/scoreboard_layout.h"
#include "platform/png_writer.h"
#include "platform/vga_adapter.h"

namespace {

constexpr int IconCells = 8;  // columns; four rows of cells twice as tall make it square
constexpr int IconPixels = IconCells * 8;

struct IconRow {
    const char* name;
    const char* laps;
};

const IconRow Rows[3] = {{"Rood", "041"}, {"Wit ", "041"}, {"Geel", "039"}};

void settle() {
    for (int phase = 0; phase < RollPhases; phase++) refreshGrid();
}

uint8_t pixels[256 * 256];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_board_icon DIRECTORY\n");
        return 2;
    }
    videoBiosSetMode(0x13);
    frameBuffer = reinterpret_cast<FrameBuffer*>(linearWindow());
    for (int i = 0; i < 256; i++) glyphTable.glyphs[i] = VgaRomFont[i];
    clearGrid();
    for (int row = 0; row < 3; row++) {
        drawText(0, row, Rows[row].name, ColorName);
        drawText(5, row, Rows[row].laps, ColorNumber);
    }
    drawText(0, 3, "12:00'00", ColorClock);
    settle();
    // The top team's next lap, half-way through its roll from 041 to 042.
    putChar(7, 0, '2', ColorNumber);
    for (int phase = 0; phase < RollPhases / 2; phase++) refreshGrid();

    uint8_t palette[256][3];
    for (int i = 0; i < 256; i++) paletteColor(i, palette[i]);
    const int sizes[] = {64, 128, 256};
    for (int size : sizes) {
        int scale = size / IconPixels;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) pixels[y * size + x] = (*frameBuffer)[y / scale][x / scale];
        std::string path = std::string(argv[1]) + "/lapboard-" + std::to_string(size) + ".png";
        if (!writePalettePng(path.c_str(), pixels, size, size, palette)) {
            std::fprintf(stderr, "make_board_icon: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
