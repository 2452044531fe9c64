// An emulated VGA adapter: the I/O ports and register files, four 64 KiB
// memory planes, the CPU's window at A0000h, the DAC palette and the video
// BIOS mode set (interrupt 10h, AH = 0) for modes 3 and 13h.
//
// The CPU window follows the registers: the graphics controller's memory map
// decides which addresses reach the planes; chain-4 (sequencer memory mode
// bit 3) spreads consecutive bytes over the four planes; otherwise odd/even
// addressing (even bytes to planes 0 and 2, odd to 1 and 3) is on while any
// of sequencer memory mode bit 2 clear, graphics mode bit 4 or graphics
// miscellaneous bit 1 asks for it; with none, each plane is plain bytes,
// read through the read map select and written through the map mask. Read
// mode 0 and write mode 0 only.
#pragma once

#include <cstdint>

enum VgaPort : uint16_t {
    PortAttribute = 0x3C0,       // attribute controller: index/data flip-flop
    PortAttributeRead = 0x3C1,   // attribute controller data read
    PortMiscWrite = 0x3C2,       // miscellaneous output (write)
    PortSequencerIndex = 0x3C4,
    PortSequencerData = 0x3C5,
    PortDacReadIndex = 0x3C7,
    PortDacWriteIndex = 0x3C8,
    PortDacData = 0x3C9,         // three 6-bit values per entry: red, green, blue
    PortMiscRead = 0x3CC,
    PortGraphicsIndex = 0x3CE,
    PortGraphicsData = 0x3CF,
    PortCrtIndex = 0x3D4,
    PortCrtData = 0x3D5,
    PortInputStatus1 = 0x3DA,    // reading it resets the attribute flip-flop
};

enum SequencerRegister : uint8_t { SeqReset = 0, SeqClocking = 1, SeqMapMask = 2, SeqCharMap = 3, SeqMemoryMode = 4 };
enum GraphicsRegister : uint8_t {
    GcSetReset = 0, GcEnableSetReset = 1, GcColorCompare = 2, GcRotate = 3,
    GcReadMapSelect = 4, GcMode = 5, GcMiscellaneous = 6, GcColorDontCare = 7, GcBitMask = 8
};

struct VgaRegisters {
    uint8_t misc;
    uint8_t sequencer[5];
    uint8_t crt[25];
    uint8_t graphics[9];
    uint8_t attribute[21];
    uint8_t sequencerIndex, crtIndex, graphicsIndex, attributeIndex;
    bool attributeExpectsData;  // the flip-flop
    uint8_t dac[256][3];        // 6-bit red, green, blue
    uint8_t dacWriteIndex, dacReadIndex, dacComponent;
};

extern VgaRegisters vgaRegisters;

void portOut(uint16_t port, uint8_t value);
uint8_t portIn(uint16_t port);

// Reads and writes through the CPU window, by physical address (A0000h to
// BFFFFh). Addresses outside the mapped range read FFh and ignore writes.
uint8_t memoryRead(uint32_t physicalAddress);
void memoryWrite(uint32_t physicalAddress, uint8_t value);

// Direct access to the planes, as the display hardware sees them.
uint8_t planeByte(int plane, uint32_t offset);

// Interrupt 10h, AH = 0: mode 3 (80 x 25 text; loads the 8 x 16 font into
// plane 2, 32 bytes per character) or 13h (320 x 200 x 256; clears the
// screen and loads the default palette). Other modes are ignored.
void videoBiosSetMode(uint8_t mode);

// The CPU window as plain memory, 320 x 200 bytes row by row, while the
// adapter is in chain-4 with the window at A0000h; nullptr otherwise.
uint8_t* linearWindow();

// The font in the adapter's ROM: 256 characters of 16 rows, code page 437.
extern const uint8_t VgaRomFont[256][16];

// A palette entry as 8-bit red, green, blue.
void paletteColor(int index, uint8_t rgb[3]);
