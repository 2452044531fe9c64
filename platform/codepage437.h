// Code page 437, the PC's 8-bit character set, against Unicode.
#pragma once

#include <cstdint>

// The character the byte shows on a PC screen: 0 for byte 0, the graphic
// symbols (smileys, arrows, ...) for bytes 1 to 31 and 127, and IBM's code
// page 437 for the rest (the same as glibc's IBM437).
uint32_t cp437ToUnicode(uint8_t byte);

// The byte that shows the character, or -1 when code page 437 has none.
// Control characters U+0001 to U+001F and U+007F map to their own bytes.
int unicodeToCp437(uint32_t codePoint);

// Appends the UTF-8 form of the code point to `out` (at most 4 bytes) and
// returns the number of bytes written.
int encodeUtf8(uint32_t codePoint, char* out);

// Decodes the UTF-8 sequence at the start of `text` (`length` bytes) into
// `codePoint`. Returns the bytes it takes, or 0 for a malformed sequence.
int decodeUtf8(const char* text, int length, uint32_t& codePoint);
