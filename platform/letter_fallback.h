// The nearest letters code page 437 has for a letter it lacks (È → E, Ø → O).
#pragma once

#include <cstdint>

// Writes into `bytes` (room for at least 2) the code page 437 bytes that come
// nearest to the character: its base letter without the accent (È → E,
// Š → S), or a plain form for letters that have no accent to strip (Ø → O,
// Ł → L, Œ → OE). Returns how many bytes it wrote: 0 when the character has
// no such stand-in (a symbol, a letter of another script). Characters that
// code page 437 has are not this function's business: it may return 0 for
// them.
int nearestCp437Letters(uint32_t codePoint, uint8_t* bytes);
