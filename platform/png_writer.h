// Writes an 8-bit palette image as a PNG file through libpng.
#pragma once

#include <cstdint>

// `pixels` holds width x height palette indices row by row; `palette` 256
// entries of 8-bit red, green, blue. The file is written to a temporary name
// and renamed into place, so a reader never sees half an image. Returns
// false on any failure, leaving no file behind.
bool writePalettePng(const char* path, const uint8_t* pixels, int width, int height,
                     const uint8_t palette[256][3]);
