// Code page 437 through glibc's iconv, with the screen symbols of the
// control positions that iconv maps to control characters.
#include "platform/codepage437.h"

#include <iconv.h>

namespace {

// What a PC shows for bytes 1 to 31; iconv gives the control characters.
const uint32_t ControlSymbols[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr uint32_t HouseSymbol = 0x2302;  // byte 127

// Unicode value by byte, filled by the first lookup that needs it; 0 marks a byte with no
// conversion.
uint32_t table[256];
bool tableReady = false;

// Converts the bytes one at a time, then overwrites the positions where the screen symbol differs
// from iconv's answer. If the converter cannot be opened, the other entries stay 0, and tableReady
// is still set, so there is no second attempt.
void buildTable() {
    iconv_t cd = iconv_open("UCS-4LE", "IBM437");
    for (int b = 0; b < 256; b++) {
        uint32_t code = 0;
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            char in = static_cast<char>(b);
            unsigned char out[4] = {0, 0, 0, 0};
            char* inPtr = &in;
            char* outPtr = reinterpret_cast<char*>(out);
            size_t inLeft = 1, outLeft = 4;
            // Only a full four-byte result counts; otherwise the entry stays 0.
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && outLeft == 0)
                code = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
            // Resets the converter, so that one byte's outcome cannot affect the next.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        table[b] = code;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    // This has to follow the loop, which filled the same entries with control characters.
    for (int b = 0; b < 32; b++) table[b] = ControlSymbols[b];
    table[127] = HouseSymbol;
    tableReady = true;
}

}  // namespace

uint32_t cp437ToUnicode(uint8_t byte) {
    if (!tableReady) buildTable();
    return table[byte];
}

int unicodeToCp437(uint32_t codePoint) {
    // Control codes return before the search, which also keeps code point 0 from matching an entry
    // left at 0.
    if (codePoint < 32 || codePoint == 127) return static_cast<int>(codePoint);
    if (!tableReady) buildTable();
    // The symbols of bytes 1 to 31 work one way only: byte 1 gives 263Ah, but 263Ah finds no byte
    // here.
    for (int b = 32; b < 256; b++)
        if (table[b] == codePoint && b != 127) return b;
    return -1;
}

// Writes from out[0] without a terminator, so the caller moves on by the returned count. For
// example, 2302h takes three bytes: E2h, 8Ch, 82h.
int encodeUtf8(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

int decodeUtf8(const char* text, int length, uint32_t& codePoint) {
    if (length <= 0) return 0;
    unsigned char c = static_cast<unsigned char>(text[0]);
    // The leading bits give the length; a continuation byte such as 80h fits no pattern and gives
    // 0.
    int size = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (size == 0 || size > length) return 0;
    uint32_t code = size == 1 ? c : size == 2 ? (c & 0x1F) : size == 3 ? (c & 0x0F) : (c & 0x07);
    for (int i = 1; i < size; i++) {
        unsigned char next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return 0;
        // Each further byte adds six bits: E2h 8Ch 82h goes from 2 to 8Ch to 2302h. codePoint is
        // assigned only after the last byte passes.
        code = (code << 6) | (next & 0x3F);
    }
    codePoint = code;
    return size;
}
