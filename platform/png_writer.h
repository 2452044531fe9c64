// Writes an 8-bit palette image as a PNG file through libpng.
#pragma once

#include <cstdint>

// `pixels` holds width x height palette indices row by row; `palette` 256
// entries of 8-bit red, green, blue. The file is written to a temporary name
// and renamed into place, so a reader never sees half an image; whatever is
// left under the temporary name is removed first, and a leftover that cannot
// be removed (a directory that is not empty) fails the write. Returns false
// on any failure, leaving no file of its own behind.
bool writePalettePng(const char* path, const uint8_t* pixels, int width, int height,
                     const uint8_t palette[256][3]);

// Reads a PNG of any colour type as 8-bit red, green, blue triples, row by
// row, into `rgb` (capacity `capacity` bytes). Returns false when the file
// cannot be read or does not fit.
bool readPngRgb(const char* path, uint8_t* rgb, long capacity, int& width, int& height);
