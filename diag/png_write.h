// The one PNG encoder of the program: 8-bit RGB or RGBA pictures as a complete PNG file whose
// image data is stored, not compressed (one pass over the pixels and one for the checksum).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes `pixels` (`channels` bytes a pixel, 3 for RGB or 4 for RGBA, rows top to bottom
// without padding) to an open file. 1 written; 0 for another channel count or when memory ran
// out (nothing written either way), or when the file reported an error.
int png_write_channels(FILE* file, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels);
int png_write_rgb(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height);
// Hands the encoder to the texture packs' dumps below this layer; start-up calls it once.
void png_write_install_links(void);
// One chunk: length, type, data and the CRC-32 of type and data; answers the bytes handed to
// the file.
size_t png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length);
// CRC-32 as PNG and zlib define it, continued from `crc` (0 to start).
uint32_t png_crc32(const uint8_t* data, size_t length, uint32_t crc);
