// glibc's iconv IBM437 converter, as a reference for tests of the fixed
// code page 437 table.
#pragma once

#include <cstdint>

// True when iconv has the IBM437 module.
bool iconvHasIbm437();

// The code point iconv gives for the byte; false when it gives none.
bool iconvIbm437ToUnicode(uint8_t byte, uint32_t& codePoint);
