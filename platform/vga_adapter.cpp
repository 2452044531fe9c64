// The emulated VGA adapter: ports, register files, planes and the BIOS mode set.
#include "platform/vga_adapter.h"

#include <cstring>

// Emulates the adapter as a program sees it: port writes land in vgaRegisters, and memoryRead()
// and memoryWrite() consult those registers at each access to find the plane and offset an address
// means. A mode set loads the registers first, then fills the planes and the palette, and mode 13h
// depends on that order because it clears memory through memoryWrite(). planeByte() and
// paletteColor() look at the planes and the DAC directly, past the window and the ports.
VgaRegisters vgaRegisters;

namespace {

constexpr uint32_t PlaneSize = 65536;
// Plane p's byte at offset o is stored at 4 * o + p, so that the chain-4
// window of mode 13h is these bytes in order.
uint8_t vgaMemory[PlaneSize * 4];

// One mode's values, each array in index order. loadModeTable() copies by the size of these
// arrays, so those in vgaRegisters must be at least as long.
struct ModeTable {
    uint8_t misc;
    uint8_t sequencer[5];
    uint8_t crt[25];
    uint8_t graphics[9];
    uint8_t attribute[21];
};

const ModeTable Mode3 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x50, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

const ModeTable Mode13h = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

// The index registers and the DAC are left as they were; videoBiosSetMode() loads the palette
// separately.
void loadModeTable(const ModeTable& t) {
    vgaRegisters.misc = t.misc;
    std::memcpy(vgaRegisters.sequencer, t.sequencer, sizeof t.sequencer);
    std::memcpy(vgaRegisters.crt, t.crt, sizeof t.crt);
    std::memcpy(vgaRegisters.graphics, t.graphics, sizeof t.graphics);
    std::memcpy(vgaRegisters.attribute, t.attribute, sizeof t.attribute);
    vgaRegisters.attributeExpectsData = false;  // the BIOS leaves the flip-flop at index
}

// The default 256-colour palette: 16 EGA colours, 16 greys, then three
// intensities of three saturations of a 24-hue colour wheel, then black.
void loadDefaultPalette() {
    static const uint8_t Ega[16][3] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
        {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
        {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
        {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F}};
    static const uint8_t Greys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                      0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
    // For each intensity and saturation: low, the three steps between, high.
    static const uint8_t Levels[9][5] = {
        {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F},
        {0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
        {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
    // Runs on through all four parts: 16 + 16 + 9 * 24 = 248 entries, which leaves 8 for the black
    // at the end.
    int i = 0;
    for (; i < 16; i++) std::memcpy(vgaRegisters.dac[i], Ega[i], 3);
    for (int g = 0; g < 16; g++, i++)
        vgaRegisters.dac[i][0] = vgaRegisters.dac[i][1] = vgaRegisters.dac[i][2] = Greys[g];
    for (const auto& l : Levels) {
        // Blue to magenta to red to yellow to green to cyan and back to blue:
        // one component rises or falls through the steps at a time.
        uint8_t r = l[0], g = l[0], b = l[4];
        uint8_t* rising[6] = {&r, nullptr, &g, nullptr, &b, nullptr};
        uint8_t* falling[6] = {nullptr, &b, nullptr, &r, nullptr, &g};
        for (int phase = 0; phase < 6; phase++) {
            // The entry is stored before the component moves, so each corner colour appears once.
            // In the first row red is stored as 0x00, 0x10, 0x1F and 0x2F, and its 0x3F opens the
            // next phase.
            for (int step = 0; step < 4; step++, i++) {
                vgaRegisters.dac[i][0] = r;
                vgaRegisters.dac[i][1] = g;
                vgaRegisters.dac[i][2] = b;
                if (rising[phase]) *rising[phase] = l[step + 1];
                if (falling[phase]) *falling[phase] = l[3 - step];
            }
        }
    }
    for (; i < 256; i++) vgaRegisters.dac[i][0] = vgaRegisters.dac[i][1] = vgaRegisters.dac[i][2] = 0;
}

// Maps a physical address into the window; false when the memory map
// leaves it out.
bool windowOffset(uint32_t physical, uint32_t& offset) {
    uint32_t base, size;
    switch ((vgaRegisters.graphics[GcMiscellaneous] >> 2) & 3) {
        case 0: base = 0xA0000; size = 0x20000; break;
        case 1: base = 0xA0000; size = 0x10000; break;
        case 2: base = 0xB0000; size = 0x08000; break;
        default: base = 0xB8000; size = 0x08000; break;
    }
    if (physical < base || physical >= base + size) return false;
    // The 128 KB map is larger than a plane's 64 KB, so its upper half repeats the lower: 0xB0010
    // gives offset 0x0010.
    offset = (physical - base) & 0xFFFF;
    return true;
}

bool chain4() { return vgaRegisters.sequencer[SeqMemoryMode] & 0x08; }

// Any one of the three bits is enough, and the sequencer's counts when it is clear. Callers test
// chain4() first, so chain-4 wins when both apply.
bool oddEven() {
    return !(vgaRegisters.sequencer[SeqMemoryMode] & 0x04) || (vgaRegisters.graphics[GcMode] & 0x10) ||
           (vgaRegisters.graphics[GcMiscellaneous] & 0x02);
}

// An offset past the plane's end wraps, but the plane is not checked: callers must keep it within
// 0 to 3.
uint8_t& cell(int plane, uint32_t offset) { return vgaMemory[(offset % PlaneSize) * 4 + plane]; }

}  // namespace

// An index is stored as written and checked only when its data port is used, so data for a
// register beyond the array is dropped.
void portOut(uint16_t port, uint8_t value) {
    VgaRegisters& r = vgaRegisters;
    switch (port) {
        case PortAttribute:
            if (!r.attributeExpectsData) {
                r.attributeIndex = value & 0x3F;  // bit 5 is the palette-address source
            } else if ((r.attributeIndex & 0x1F) < sizeof r.attribute) {
                r.attribute[r.attributeIndex & 0x1F] = value;
            }
            // Index and data share this port, so each write turns the flip-flop, even one whose
            // data was dropped.
            r.attributeExpectsData = !r.attributeExpectsData;
            break;
        case PortMiscWrite: r.misc = value; break;
        case PortSequencerIndex: r.sequencerIndex = value; break;
        case PortSequencerData:
            if (r.sequencerIndex < sizeof r.sequencer) r.sequencer[r.sequencerIndex] = value;
            break;
        case PortGraphicsIndex: r.graphicsIndex = value; break;
        case PortGraphicsData:
            if (r.graphicsIndex < sizeof r.graphics) r.graphics[r.graphicsIndex] = value;
            break;
        case PortCrtIndex: r.crtIndex = value; break;
        case PortCrtData:
            // Bit 7 of the vertical retrace end register protects indexes 0 to 7.
            if (r.crtIndex <= 7 && (r.crt[0x11] & 0x80)) break;
            // Register 0x11 itself stays writable, so a program can clear its bit 7 and then
            // change indexes 0 to 7.
            if (r.crtIndex < sizeof r.crt) r.crt[r.crtIndex] = value;
            break;
        case PortDacWriteIndex: r.dacWriteIndex = value; r.dacComponent = 0; break;
        case PortDacReadIndex: r.dacReadIndex = value; r.dacComponent = 0; break;
        case PortDacData:
            r.dac[r.dacWriteIndex][r.dacComponent] = value & 0x3F;
            // After red, green and blue the index moves on: index 5 followed by six data bytes
            // fills entries 5 and 6. The component counter is shared with reading, so set an index
            // before changing direction.
            if (++r.dacComponent == 3) { r.dacComponent = 0; r.dacWriteIndex++; }
            break;
        default: break;
    }
}

// Two reads have side effects: the DAC data port advances its position, and input status 1 resets
// the attribute flip-flop.
uint8_t portIn(uint16_t port) {
    VgaRegisters& r = vgaRegisters;
    switch (port) {
        case PortAttribute: return r.attributeIndex;
        case PortAttributeRead: return (r.attributeIndex & 0x1F) < sizeof r.attribute ? r.attribute[r.attributeIndex & 0x1F] : 0;
        case PortMiscRead: return r.misc;
        case PortSequencerIndex: return r.sequencerIndex;
        case PortSequencerData: return r.sequencerIndex < sizeof r.sequencer ? r.sequencer[r.sequencerIndex] : 0;
        case PortGraphicsIndex: return r.graphicsIndex;
        case PortGraphicsData: return r.graphicsIndex < sizeof r.graphics ? r.graphics[r.graphicsIndex] : 0;
        case PortCrtIndex: return r.crtIndex;
        case PortCrtData: return r.crtIndex < sizeof r.crt ? r.crt[r.crtIndex] : 0;
        case PortDacData: {
            uint8_t v = r.dac[r.dacReadIndex][r.dacComponent];
            if (++r.dacComponent == 3) { r.dacComponent = 0; r.dacReadIndex++; }
            return v;
        }
        // Makes the next write to PortAttribute an index, whatever came before; a program reads
        // this port first to be sure of that.
        case PortInputStatus1: r.attributeExpectsData = false; return 0x00;
        default: return 0xFF;
    }
}

uint8_t memoryRead(uint32_t physical) {
    uint32_t offset;
    if (!windowOffset(physical, offset)) return 0xFF;
    // Offset 0x1235 means plane 1 at 0x48D, stored at 4 * 0x48D + 1 = 0x1235 again.
    if (chain4()) return cell(offset & 3, offset >> 2);
    uint8_t readMap = vgaRegisters.graphics[GcReadMapSelect] & 3;
    // Address bit 0 replaces the low bit of the read map, and both planes use the even offset:
    // with read map 0, window offset 3 reads plane 1 at offset 2.
    if (oddEven()) return cell((readMap & 2) | (offset & 1), offset & ~1u);
    return cell(readMap, offset);
}

// The map mask chooses the planes that take the byte. Without chain-4 or odd/even, a mask of 0x0F
// stores it in all four at once.
void memoryWrite(uint32_t physical, uint8_t value) {
    uint32_t offset;
    if (!windowOffset(physical, offset)) return;
    uint8_t mapMask = vgaRegisters.sequencer[SeqMapMask] & 0x0F;
    if (chain4()) {
        if (mapMask & (1 << (offset & 3))) cell(offset & 3, offset >> 2) = value;
        return;
    }
    for (int plane = 0; plane < 4; plane++) {
        if (!(mapMask & (1 << plane))) continue;
        if (oddEven()) {
            if ((plane & 1) == (offset & 1)) cell(plane, offset & ~1u) = value;
        } else {
            cell(plane, offset) = value;
        }
    }
}

uint8_t planeByte(int plane, uint32_t offset) { return cell(plane & 3, offset); }

// A mode other than 0x03 and 0x13 changes nothing.
void videoBiosSetMode(uint8_t mode) {
    if (mode == 0x03) {
        loadModeTable(Mode3);
        // Blank text (spaces in light grey) in planes 0 and 1; the font in plane 2.
        for (uint32_t o = 0; o < 0x8000; o += 2) {
            // Even offsets only, as in odd/even addressing: the second character and its attribute
            // are both at offset 2, in planes 0 and 1.
            cell(0, o) = ' ';
            cell(1, o) = 0x07;
        }
        // Each glyph has a 32-byte slot but only 16 rows of font, so the rest is zeroed; character
        // 65 starts at offset 2080.
        for (int c = 0; c < 256; c++)
            for (int row = 0; row < 32; row++) cell(2, c * 32 + row) = row < 16 ? VgaRomFont[c][row] : 0;
        loadDefaultPalette();
    } else if (mode == 0x13) {
        loadModeTable(Mode13h);
        // Needs the table just loaded, which opens the window at 0xA0000 with chain-4 and all
        // planes enabled. This reaches offsets 0 to 0x3FFF of each plane; higher ones keep their
        // contents.
        for (uint32_t a = 0; a < 0x10000; a++) memoryWrite(0xA0000 + a, 0);
        loadDefaultPalette();
    }
}

// Not null only while chain-4 is on and the window starts at 0xA0000, when window offsets and
// stored bytes coincide. Ask again after a register change. Writes through the pointer bypass the
// map mask.
uint8_t* linearWindow() {
    uint8_t map = (vgaRegisters.graphics[GcMiscellaneous] >> 2) & 3;
    if (!chain4() || map > 1) return nullptr;
    return vgaMemory;
}

void paletteColor(int index, uint8_t rgb[3]) {
    for (int c = 0; c < 3; c++) {
        uint8_t v = vgaRegisters.dac[index & 0xFF][c];
        // Repeating the top two bits at the bottom fills the range: 0x2A becomes 0xAA and 0x3F
        // becomes 0xFF, where the shift alone would end at 0xFC.
        rgb[c] = static_cast<uint8_t>((v << 2) | (v >> 4));  // 6-bit DAC to 8 bits
    }
}
