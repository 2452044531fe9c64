// Video mode set-up and capture of the adapter's own font.
#include "display/video_setup.h"

#include "display/display.h"
#include "platform/platform_clock.h"
#include "platform/vga_adapter.h"

namespace {

// Brings the adapter from text mode to the 320 x 200 mode and saves its font on the way.
// setUpVideo fixes the order: programPlanarMode makes the font plane readable, captureFont copies
// it into fontImage, and only then is the graphics mode set. The glyph pointers and frameBuffer
// filled in at the end are what the drawing code works from.
constexpr uint32_t WindowAddress = 0xA0000;

const uint8_t MiscOutput = 0xA7;
const uint8_t SequencerValues[4] = {0x21, 0x0F, 0x00, 0x06};  // indexes 1 to 4; 21h blanks the screen
const uint8_t CrtValues[24] = {0x5B, 0x4F, 0x53, 0x37, 0x52, 0x00, 0x6C, 0x1F, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x5E, 0x2B, 0x5E, 0x28, 0x0F, 0x5F, 0x0A, 0xE3};
const uint8_t GraphicsValues[9] = {0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF};
const uint8_t AttributeValues[21] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                                     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00, 0x00};

}  // namespace

void programPlanarMode() {
    portOut(PortMiscWrite, MiscOutput);
    portOut(PortSequencerIndex, SeqReset);
    portOut(PortSequencerData, 0x01);  // synchronous reset
    // These registers are loaded while the sequencer is held in reset; entry i goes to index i +
    // 1, because index 0 is the reset register itself.
    for (int i = 0; i < 4; i++) {
        portOut(PortSequencerIndex, static_cast<uint8_t>(i + 1));
        portOut(PortSequencerData, SequencerValues[i]);
    }
    portOut(PortSequencerIndex, SeqReset);
    portOut(PortSequencerData, 0x03);  // end of reset
    for (int i = 0; i < 24; i++) {
        portOut(PortCrtIndex, static_cast<uint8_t>(i));
        portOut(PortCrtData, CrtValues[i]);
    }
    for (int i = 0; i < 9; i++) {
        portOut(PortGraphicsIndex, static_cast<uint8_t>(i));
        portOut(PortGraphicsData, GraphicsValues[i]);
    }
    for (int i = 0; i < 21; i++) {
        pauseMillis(1);
        // Index and value go alternately to the same port, so each pair must stay together and in
        // this order.
        portOut(PortAttribute, static_cast<uint8_t>(i | 0x20));
        pauseMillis(1);
        portOut(PortAttribute, AttributeValues[i]);
        pauseMillis(1);
    }
    // With the 63 ms of pauses asked for in the loop above, the call takes over half a second.
    pauseMillis(500);
}

void captureFont() {
    portOut(PortGraphicsIndex, GcReadMapSelect);
    portOut(PortGraphicsData, 2);
    for (uint32_t i = 0; i < sizeof fontImage.bytes; i++) fontImage.bytes[i] = memoryRead(WindowAddress + i);
}

void setUpVideo() {
    videoBiosSetMode(0x03);
    programPlanarMode();
    captureFont();
    // The font must be copied by now, as setting this mode reuses the display memory that held it.
    videoBiosSetMode(0x13);
    frameBuffer = reinterpret_cast<FrameBuffer*>(linearWindow());
    // Slots are 32 bytes apart, so character 65 starts at byte 2080. The pointers refer to
    // fontImage itself, which must keep its contents.
    for (int i = 0; i < 256; i++) glyphTable.glyphs[i] = fontImage.bytes + 32 * i;
}
