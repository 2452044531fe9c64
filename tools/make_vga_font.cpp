// Build-time tool: turns a PSF1 console font with a Unicode table into the
// 8 x 16 glyphs of the 256 code page 437 positions, as C++ source.
// Usage: make_vga_font FONT.psf OUTPUT.cpp
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "platform/codepage437.h"

// Reads the whole font into memory, inverts its Unicode table into a map from code point to glyph
// index, then looks up each byte's code point there and prints that glyph's 16 rows. The output is
// opened only after the header checks, so a rejected font leaves an existing file as it was.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_vga_font FONT.psf OUTPUT.cpp\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "make_vga_font: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> psf;
    for (int c; (c = std::fgetc(in)) != EOF;) psf.push_back(static_cast<uint8_t>(c));
    std::fclose(in);
    if (psf.size() < 4 || psf[0] != 0x36 || psf[1] != 0x04 || psf[3] != 16 || !(psf[2] & 0x02)) {
        std::fprintf(stderr, "make_vga_font: %s is no 8x16 PSF1 font with a Unicode table\n", argv[1]);
        return 1;
    }
    size_t glyphCount = (psf[2] & 0x01) ? 512 : 256;
    // Bitmaps of 16 bytes each follow the 4-byte header, so 256 glyphs put the table at 4100 and
    // 512 at 8196.
    size_t tableStart = 4 + glyphCount * 16;
    std::map<uint32_t, size_t> glyphOf;  // code point -> glyph index
    size_t pos = tableStart;
    for (size_t glyph = 0; glyph < glyphCount && pos + 1 < psf.size(); glyph++) {
        bool inSequence = false;
        for (; pos + 1 < psf.size(); pos += 2) {
            uint32_t u = psf[pos] | (psf[pos + 1] << 8);
            // The break skips the loop's own step, so pos must pass the terminator here for the
            // next glyph to start at its own entry.
            if (u == 0xFFFF) { pos += 2; break; }
            if (u == 0xFFFE) { inSequence = true; continue; }
            // Code points after 0xFFFE form combining sequences, not single characters; of several
            // glyphs for one code point the first wins.
            if (!inSequence && !glyphOf.count(u)) glyphOf[u] = glyph;
        }
    }
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) return 1;
    std::fprintf(out, "// Generated from %s by tools/make_vga_font.cpp; not committed.\n", argv[1]);
    std::fprintf(out, "#include \"platform/vga_adapter.h\"\n\nconst uint8_t VgaRomFont[256][16] = {\n");
    int missing = 0;
    for (int b = 0; b < 256; b++) {
        uint32_t u = cp437ToUnicode(static_cast<uint8_t>(b));
        auto found = b == 0 ? glyphOf.end() : glyphOf.find(u);
        if (b != 0 && found == glyphOf.end()) missing++;
        std::fprintf(out, "    {");
        for (int row = 0; row < 16; row++) {
            // A mapped glyph was read from the table behind all bitmaps, so this index stays
            // inside psf even for a truncated font.
            unsigned value = found == glyphOf.end() ? 0 : psf[4 + found->second * 16 + row];
            std::fprintf(out, "0x%02X%s", value, row < 15 ? "," : "");
        }
        std::fprintf(out, "},  // %d U+%04X\n", b, u);
    }
    std::fprintf(out, "};\n");
    std::fclose(out);
    if (missing) std::fprintf(stderr, "make_vga_font: %d positions have no glyph and stay blank\n", missing);
    return 0;
}
