// Replacement-texture images: a block of PNG, JPEG or WebP bytes into 8-bit RGBA pixels, with
// the image header checked against fixed limits before any pixel memory is taken, and a PNG's
// compressed data inflated once into a small scratch buffer so that a stream which inflates past
// what its header announces is refused before the decoder runs. No state; any thread.
//
// Limits: 1 to 64 MiB encoded; each side 1 to 8,192 pixels; at most 16,777,216 pixels; at most
// `max_decoded_bytes` of RGBA (the caller's budget).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum TextureImageFormat : uint32_t {
    TEXTURE_IMAGE_PNG = 0,
    TEXTURE_IMAGE_JPEG = 1,
    TEXTURE_IMAGE_WEBP = 2,
};

struct TextureImageProbe {
    uint32_t width;
    uint32_t height;
    uint32_t format;  // TextureImageFormat
};

struct DecodedTextureImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom, straight alpha
};

// Checks the header only. On entry `out` is zeroed and `error` emptied; true with `out` filled,
// false with `out` all zero and `error` holding the reason.
bool texture_image_probe(const uint8_t* data, size_t size, uint64_t max_decoded_bytes, TextureImageProbe& out,
                         std::string& error);

// On entry `out` is emptied and `error` cleared; true with `out` filled, false with `out` empty
// and `error` holding the reason. Never throws.
bool texture_image_decode(const uint8_t* data, size_t size, uint64_t max_decoded_bytes, DecodedTextureImage& out,
                          std::string& error);

// True when the PNG's image data inflates to no more than its header's filtered size (rows of
// one filter byte and the row's bytes, each interlace pass counted), or when the block holds no
// PNG header to measure by. False for more, for a corrupt stream, an unknown colour type or a
// chunk that announces more bytes than the block holds.
bool texture_image_png_inflate_within_header(const uint8_t* data, size_t size);
