// The emulated adapter and the font capture: the capture works only through
// the register load.
#include <gtest/gtest.h>

#include <cstring>

#include "display/display.h"
#include "display/video_setup.h"
#include "platform/vga_adapter.h"

namespace {

// Glyphs with pixels that came through whole; blank slots prove nothing.
int slotsMatchingRomFont() {
    int matching = 0;
    for (int c = 0; c < 256; c++) {
        // A ROM glyph is 16 rows of one byte, while its slot in the captured image is 32 bytes
        // wide, so slot c starts at 32 * c.
        bool blank = true;
        for (int i = 0; i < 16; i++) blank = blank && VgaRomFont[c][i] == 0;
        if (blank) continue;
        bool same = std::memcmp(fontImage.bytes + 32 * c, VgaRomFont[c], 16) == 0;
        // The upper half of the slot has to be zero too; stray bytes there mean the planes were
        // read in the wrong arrangement.
        for (int i = 16; i < 32; i++) same = same && fontImage.bytes[32 * c + i] == 0;
        matching += same;
    }
    return matching;
}

TEST(FontCapture, TheCapturedImageIsTheFontTheModeSetLoaded) {
    setUpVideo();
    // Guards the loop below, which two fonts of nothing but zeros would also pass.
    EXPECT_GT(slotsMatchingRomFont(), 220);
    for (int c = 0; c < 256; c++) {
        EXPECT_EQ(std::memcmp(fontImage.bytes + 32 * c, VgaRomFont[c], 16), 0) << "slot " << c;
        for (int i = 16; i < 32; i++) EXPECT_EQ(fontImage.bytes[32 * c + i], 0) << "slot " << c;
    }
    // The glyph table has to point into the captured image itself: 'A' (65) at byte 2080.
    for (int c = 0; c < 256; c++) EXPECT_EQ(glyphTable.glyphs[c], fontImage.bytes + 32 * c);
    // Some real glyphs came through: 'A' has pixels, the space has none.
    int lit = 0;
    for (int row = 0; row < 16; row++) lit += fontImage.bytes[32 * 'A' + row] != 0;
    EXPECT_GT(lit, 5);
    for (int row = 0; row < 16; row++) EXPECT_EQ(fontImage.bytes[32 * ' ' + row], 0);
}

TEST(FontCapture, WithoutTheRegisterLoadTheImageIsWrong) {
    videoBiosSetMode(0x03);
    captureFont();  // text mode maps B8000h only: A0000h reads nothing
    EXPECT_LT(slotsMatchingRomFont(), 10);
}

TEST(FontCapture, OddEvenAddressingKeptGivesAWrongImage) {
    videoBiosSetMode(0x03);
    programPlanarMode();
    // Written after programPlanarMode, so this one register differs from the working setup when
    // captureFont runs.
    portOut(PortSequencerIndex, SeqMemoryMode);
    portOut(PortSequencerData, 0x02);  // odd/even not disabled
    captureFont();
    EXPECT_LT(slotsMatchingRomFont(), 10);

    // The same through the graphics controller's host odd/even bit.
    videoBiosSetMode(0x03);
    // Mode set and planar load are done over, so the sequencer value written above is not what
    // makes this capture fail.
    programPlanarMode();
    portOut(PortGraphicsIndex, GcMode);
    portOut(PortGraphicsData, 0x10);
    captureFont();
    EXPECT_LT(slotsMatchingRomFont(), 10);
}

// One port takes index and data by turns. Bit 0x20 accompanies the index and is not part of it:
// 0x20 | 0x10 selects register 0x10.
TEST(VgaAdapter, AttributeFlipFlopAlternatesAndResetsOnInputStatusRead) {
    videoBiosSetMode(0x13);
    portOut(PortAttribute, 0x20 | 0x10);
    portOut(PortAttribute, 0x55);
    EXPECT_EQ(vgaRegisters.attribute[0x10], 0x55);
    // Leaves the port waiting for data. Without the status read, the next write, 0x32, would land
    // in register 0x11, which the last check rules out.
    portOut(PortAttribute, 0x20 | 0x11);  // index
    portIn(PortInputStatus1);             // back to index
    portOut(PortAttribute, 0x20 | 0x12);
    portOut(PortAttribute, 0x0A);
    EXPECT_EQ(vgaRegisters.attribute[0x12], 0x0A);
    EXPECT_NE(vgaRegisters.attribute[0x11], 0x32);
}

TEST(VgaAdapter, Mode13hIsAClearedChainFourWindowWithTheDefaultPalette) {
    videoBiosSetMode(0x13);
    uint8_t* window = linearWindow();
    ASSERT_NE(window, nullptr);
    for (int i = 0; i < ScreenWidth * ScreenHeight; i++) ASSERT_EQ(window[i], 0);
    // Chain-four spreads neighbouring addresses over the four planes: 321 = 4 * 80 + 1, hence
    // plane 1 and offset 80. The same byte must show through all three ways of reading it.
    memoryWrite(0xA0000 + 321, 9);  // through the CPU window: plane 1, offset 80
    EXPECT_EQ(window[321], 9);
    EXPECT_EQ(planeByte(1, 80), 9);
    EXPECT_EQ(memoryRead(0xA0000 + 321), 9);

    struct Expected { int index; uint8_t r, g, b; };
    // Samples, not the whole palette. Entry 6 is brown, its green at 0x55; 16 and 31 are the ends
    // of the gray ramp, and 248 and 255 lie in the black tail.
    const Expected colors[] = {
        {0, 0, 0, 0}, {6, 0xAA, 0x55, 0x00}, {10, 0x55, 0xFF, 0x55}, {11, 0x55, 0xFF, 0xFF},
        {12, 0xFF, 0x55, 0x55}, {13, 0xFF, 0x55, 0xFF}, {14, 0xFF, 0xFF, 0x55}, {15, 0xFF, 0xFF, 0xFF},
        {16, 0, 0, 0}, {31, 0xFF, 0xFF, 0xFF}, {32, 0x00, 0x00, 0xFF}, {36, 0xFF, 0x00, 0xFF},
        {40, 0xFF, 0x00, 0x00}, {44, 0xFF, 0xFF, 0x00}, {48, 0x00, 0xFF, 0x00}, {52, 0x00, 0xFF, 0xFF},
        {104, 0x00, 0x00, 0x71}, {247, 0x2C, 0x30, 0x41}, {248, 0, 0, 0}, {255, 0, 0, 0}};
    for (const Expected& e : colors) {
        uint8_t rgb[3];
        paletteColor(e.index, rgb);
        EXPECT_EQ(rgb[0], e.r) << e.index;
        EXPECT_EQ(rgb[1], e.g) << e.index;
        EXPECT_EQ(rgb[2], e.b) << e.index;
    }
    // The linear window goes with mode 13h, so its pointer has to be fetched again after a mode
    // change.
    videoBiosSetMode(0x03);
    EXPECT_EQ(linearWindow(), nullptr);
}

}  // namespace
