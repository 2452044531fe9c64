// The nearest colour of a table, for showing the adapter's palette on other
// screens and for reading a picture of the screen back into palette indices.
#pragma once

#include <cstdint>

// The index of the entry among `count` red, green, blue entries nearest to
// `rgb` (squared distance); the lowest index wins a tie.
int nearestColor(const uint8_t rgb[3], const uint8_t (*table)[3], int count);
