// The glyph grid: drawCell's phases, putChar's three cases, the 16-pass roll,
// the read-back and the PNG writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/board_readback.h"
#include "display/display.h"
#include "display/video_setup.h"
#include "platform/png_writer.h"
#include "platform/vga_adapter.h"
#include "tests/test_directory.h"

namespace {

FrameBuffer testScreen;
// Hand-made glyphs: 'F' has row r = r + 1 (every row distinct), 'T' row r = 0x80 >> (r % 8).
uint8_t glyphF[32], glyphT[32], glyphBlank[32];

struct GlyphGrid : ::testing::Test {
    void SetUp() override {
        std::memset(testScreen, 0, sizeof testScreen);
        frameBuffer = &testScreen;
        for (int r = 0; r < 16; r++) {
            glyphF[r] = static_cast<uint8_t>(r + 1);
            glyphT[r] = static_cast<uint8_t>(0x80 >> (r % 8));
        }
        for (int i = 0; i < 256; i++) glyphTable.glyphs[i] = glyphBlank;
        glyphTable.glyphs['F'] = glyphF;
        glyphTable.glyphs['T'] = glyphT;
        clearGrid();
    }
    // The glyph row a cell's pixel line shows, and in which colour.
    uint8_t lineBits(int col, int row, int line, uint8_t& color) {
        uint8_t bits = 0;
        color = 0;
        for (int x = 0; x < 8; x++) {
            uint8_t p = testScreen[row * 16 + line][col * 8 + x];
            if (p) { bits |= 0x80 >> x; color = p; }
        }
        return bits;
    }
};

TEST_F(GlyphGrid, DrawCellShiftsTheOldGlyphUpAndTheNewOneIn) {
    for (int phase : {0, 1, 8, 16}) {
        std::memset(testScreen, 7, sizeof testScreen);  // every pixel must be written
        drawCell(3, 2, 'F', 'T', phase, 10, 11);
        for (int line = 0; line < 16; line++) {
            uint8_t color;
            uint8_t bits = lineBits(3, 2, line, color);
            if (line < 16 - phase) {
                EXPECT_EQ(bits, glyphF[line + phase]) << "phase " << phase << " line " << line;
                EXPECT_EQ(color, 10);
            } else {
                EXPECT_EQ(bits, glyphT[line - (16 - phase)]) << "phase " << phase << " line " << line;
                EXPECT_EQ(color, 11);
            }
        }
        EXPECT_EQ(testScreen[2 * 16][3 * 8 - 1], 7);  // the neighbours stay untouched
        EXPECT_EQ(testScreen[3 * 16][3 * 8], 7);
    }
}

TEST_F(GlyphGrid, ARollStartsInThePassOfThePutAndEndsAfterSixteen) {
    putChar(5, 1, 'F', 10);
    EXPECT_EQ(cellGrid.cells[1][5].phase, 1);
    for (int pass = 1; pass <= 16; pass++) {
        EXPECT_TRUE(refreshGrid());
        uint8_t color;
        // Pass k draws phase k: the new glyph's first k rows at the bottom.
        EXPECT_EQ(lineBits(5, 1, 15, color), glyphF[pass - 1]) << pass;
        EXPECT_EQ(cellGrid.cells[1][5].phase, pass == 16 ? 0 : pass + 1);
    }
    EXPECT_EQ(cellGrid.cells[1][5].shownChar, 'F');
    EXPECT_EQ(cellGrid.cells[1][5].shownColor, 10);
    EXPECT_FALSE(refreshGrid());  // nothing at rest is drawn
}

TEST_F(GlyphGrid, PutCharCases) {
    putChar(0, 0, 'F', 10);
    for (int i = 0; i < 16; i++) refreshGrid();

    // The character already shown, at rest, in another colour: nothing happens.
    putChar(0, 0, 'F', 12);
    EXPECT_EQ(cellGrid.cells[0][0].phase, 0);
    EXPECT_EQ(cellGrid.cells[0][0].shownColor, 10);

    // A new target mid-roll keeps the phase and finishes on the newest.
    putChar(0, 0, 'T', 11);
    for (int i = 0; i < 5; i++) refreshGrid();
    putChar(0, 0, ' ', 13);
    EXPECT_EQ(cellGrid.cells[0][0].phase, 6);
    for (int i = 0; i < 11; i++) refreshGrid();
    EXPECT_EQ(cellGrid.cells[0][0].phase, 0);
    EXPECT_EQ(cellGrid.cells[0][0].shownChar, ' ');

    // The shown character put back mid-roll: the roll finishes on it.
    putChar(0, 0, 'F', 10);
    for (int i = 0; i < 3; i++) refreshGrid();
    putChar(0, 0, ' ', 14);
    EXPECT_EQ(cellGrid.cells[0][0].phase, 4);
    for (int i = 0; i < 13; i++) refreshGrid();
    EXPECT_EQ(cellGrid.cells[0][0].phase, 0);
    EXPECT_EQ(cellGrid.cells[0][0].shownChar, ' ');
    EXPECT_EQ(cellGrid.cells[0][0].shownColor, 14);
}

TEST_F(GlyphGrid, OnlyTheBoardIsDrawnAndTheBottomLinesStayBlack) {
    std::memset(testScreen, 0, sizeof testScreen);
    for (int row = 0; row < 12; row++)
        for (int col = 0; col < 80; col++) putChar(col, row, 'F', 15);
    EXPECT_EQ(cellGrid.cells[0][40].phase, 0);  // columns 40 to 79 stay at rest
    for (int i = 0; i < 16; i++) refreshGrid();
    for (int y = 192; y < 200; y++)
        for (int x = 0; x < 320; x++) ASSERT_EQ(testScreen[y][x], 0);
}

TEST(BoardReadback, ReadsTheRealFontBackAsText) {
    setUpVideo();
    clearGrid();
    const char* text = "Blue Team \x82\xdb";
    for (int i = 0; text[i]; i++) putChar(i, 3, static_cast<uint8_t>(text[i]), 10);
    putChar(39, 11, '7', 14);
    refreshGrid();
    Board board;
    readBoard(board);
    EXPECT_TRUE(board.cells[3][0].rolling);
    for (int i = 0; i < 15; i++) refreshGrid();
    readBoard(board);
    std::string lines = boardText(board);
    EXPECT_EQ(lines.substr(3 * 41, 40), std::string("Blue Team \x82\xdb") + std::string(28, ' '));
    EXPECT_EQ(lines.substr(11 * 41 + 39, 1), "7");
    EXPECT_EQ(boardColors(board).substr(3 * 41, 12), "aaaa.aaaa.aa");
    EXPECT_EQ(board.cells[11][39].color, 14);
}

TEST(PngWriter, WritesAPaletteImage) {
    TestDirectory directory;
    setUpVideo();
    uint8_t palette[256][3];
    for (int i = 0; i < 256; i++) paletteColor(i, palette[i]);
    ASSERT_TRUE(writePalettePng("board.png", &(*frameBuffer)[0][0], 320, 200, palette));
    std::string bytes = readFileBytes("board.png");
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(directoryListing(), "board.png");
    EXPECT_FALSE(writePalettePng("no-such-dir/board.png", &(*frameBuffer)[0][0], 320, 200, palette));
}

}  // namespace
