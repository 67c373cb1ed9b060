// Decoding of replacement-texture images: PNG and JPEG through stb_image, WebP through libwebp,
// each only after its header passed the fixed limits.
#include "content/texture_image.h"

#include <stb_image.h>
#include <webp/decode.h>
#include <zlib.h>

#include <cstring>
#include <new>

namespace {

// This cap also keeps the size within int, which the casts for stb_image's length argument rely
// on.
constexpr size_t MAX_ENCODED = 67108864;
constexpr uint32_t MAX_SIDE = 8192;
// At four bytes a pixel this is 64 MiB. The side limit alone would admit four times as many
// pixels: 8192 x 2048 just passes, 8192 x 2049 does not.
constexpr uint64_t MAX_PIXELS = 16777216;

const uint8_t PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// PNG stores its numbers high byte first. Widening each byte before the shift keeps a high bit in
// p[0] out of a signed int.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Shared by the probe and the decode. `out` is written only on success; the two callers do the
// clearing.
bool probe_impl(const uint8_t* data, size_t size, uint64_t max_decoded_bytes, TextureImageProbe& out,
                std::string& error) {
    if (!data || size == 0) {
        error = "texture image is empty";
        return false;
    }
    if (size > MAX_ENCODED) {
        error = "texture image exceeds 64 MiB encoded limit";
        return false;
    }
    uint32_t format;
    // The size test stands first so that the comparison stays inside the block. A shorter block
    // can still match the two-byte JPEG mark further down.
    if (size >= 8 && std::memcmp(data, PNG_SIGNATURE, 8) == 0) {
        format = TEXTURE_IMAGE_PNG;
    } else if (size < 2) {
        error = "texture image must be PNG, JPEG, or WebP";
        return false;
    } else if (data[0] == 0xFF && data[1] == 0xD8) {
        format = TEXTURE_IMAGE_JPEG;
    } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        format = TEXTURE_IMAGE_WEBP;
    } else {
        error = "texture image must be PNG, JPEG, or WebP";
        return false;
    }
    int64_t width = 0, height = 0;
    if (format == TEXTURE_IMAGE_WEBP) {
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
            error = "malformed WebP texture image header";
            return false;
        }
        // The one-picture decode call used later does not take animations, so they get their own
        // message here.
        if (features.has_animation) {
            error = "animated WebP texture images are unsupported";
            return false;
        }
        width = features.width;
        height = features.height;
    } else {
        int w = 0, h = 0, channels = 0;
        if (!stbi_info_from_memory(data, int(size), &w, &h, &channels)) {
            error = format == TEXTURE_IMAGE_PNG ? "malformed PNG texture image header"
                                                : "malformed JPEG texture image header";
            return false;
        }
        width = w;
        height = h;
    }
    if (width < 1 || width > MAX_SIDE || height < 1 || height > MAX_SIDE) {
        error = "texture image dimensions exceed 8192 pixels per side";
        return false;
    }
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // The side check above keeps the product small. 4096 x 4096 is exactly 64 MiB and passes with
    // a budget of that size, but fails with one of 32 MiB. Both causes share one message, which
    // `texture_skip_load_image` tells apart by probing again.
    if (pixels > MAX_PIXELS || pixels * 4 > max_decoded_bytes) {
        error = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
        return false;
    }
    out = TextureImageProbe{uint32_t(width), uint32_t(height), format};
    return true;
}

// Bytes of the filtered image data a PNG header announces: per row one filter byte and the row.
uint64_t png_filtered_size(uint32_t width, uint32_t height, uint32_t bits_per_pixel, bool interlaced) {
    // Bits are rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes, plus the filter byte
    // makes 3 a row. A pass without columns or rows adds nothing, not even filter bytes.
    const auto rows = [&](uint64_t w, uint64_t h) { return w && h ? h * (1 + (w * bits_per_pixel + 7) / 8) : 0; };
    if (!interlaced) return rows(width, height);
    // The seven Adam7 passes, each as first column, first row, column step and row step.
    static const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto& p : passes) {
        // Rounds up the columns a pass touches. At width 10 the second pass has (10 - 4 + 7) / 8 =
        // 1; at width 3 the guard gives 0 where the subtraction would wrap.
        const uint64_t w = width > p[0] ? (uint64_t(width) - p[0] + p[2] - 1) / p[2] : 0;
        const uint64_t h = height > p[1] ? (uint64_t(height) - p[1] + p[3] - 1) / p[3] : 0;
        total += rows(w, h);
    }
    return total;
}

}  // namespace

bool texture_image_png_inflate_within_header(const uint8_t* data, size_t size) {
    // 33 bytes are the signature and the whole IHDR chunk: 8, then length, type, 13 bytes of data
    // and CRC. The fixed offsets up to data[28] depend on this check.
    if (!data || size < 33 || std::memcmp(data, PNG_SIGNATURE, 8) != 0) return true;
    if (be32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return true;  // the decoder refuses it
    const uint32_t width = be32(data + 16), height = be32(data + 20), depth = data[24];
    uint32_t channels;
    // Samples per pixel by colour type; a palette image (3) stores one index. RGB at depth 8 has
    // 24 bits, so a row of 100 pixels counts 301 bytes.
    switch (data[25]) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return false;
    }
    const uint64_t expected = png_filtered_size(width, height, channels * depth, data[28] != 0);

    // Zeroed fields make zlib use its default allocator.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    // Each round overwrites the last one: only the number of bytes matters, not their content.
    uint8_t scratch[16384];
    uint64_t total = 0;
    bool ok = true, ended = false;
    // Starts at the IHDR chunk, right after the signature. `at` stays at or below `size`, so `size
    // - at` cannot wrap, because a chunk is stepped over only after its length was found to fit.
    size_t at = 8;
    // Past its length and type a chunk is the decoder's, even when the file ends inside it.
    while (ok && size - at >= 8) {
        const uint32_t length = be32(data + at);
        // The decoder grows its buffer to what a chunk announces before it reads the chunk.
        if (size - at < 12 || length > size - at - 12) {
            ok = false;
            break;
        }
        const uint8_t* type = data + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0) break;
        // The IDAT chunks carry one zlib stream cut at arbitrary points, so `zs` keeps its state
        // from chunk to chunk. Once the stream has ended, later IDAT data is not inflated.
        if (!ended && std::memcmp(type, "IDAT", 4) == 0) {
            zs.next_in = const_cast<Bytef*>(data + at + 8);
            zs.avail_in = length;
            for (;;) {
                zs.next_out = scratch;
                zs.avail_out = sizeof scratch;
                const int r = inflate(&zs, Z_NO_FLUSH);
                total += sizeof scratch - zs.avail_out;
                // Tested each round, so the work stops at most one scratch buffer past the
                // expected size. Z_BUF_ERROR only means that no progress was possible, as with an
                // empty IDAT chunk, and is not taken for damage.
                if (total > expected || (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)) {
                    ok = false;
                    break;
                }
                if (r == Z_STREAM_END) {
                    ended = true;
                    break;
                }
                // Input used up and scratch not full means that this chunk has no more to give. A
                // full scratch may hide pending output and needs another round.
                if (r == Z_BUF_ERROR || (zs.avail_in == 0 && zs.avail_out != 0)) break;
            }
        }
        at += 12 + size_t(length);
    }
    // Each break inside the loops leads here, so the inflate state is released on success and
    // refusal alike.
    inflateEnd(&zs);
    // A stream that stops short, or no IDAT at all, still gives true: only excess and damage are
    // judged here.
    return ok;
}

bool texture_image_probe(const uint8_t* data, size_t size, uint64_t max_decoded_bytes, TextureImageProbe& out,
                         std::string& error) {
    out = TextureImageProbe{};
    error.clear();
    TextureImageProbe probe{};
    if (!probe_impl(data, size, max_decoded_bytes, probe, error)) return false;
    out = probe;
    return true;
}

bool texture_image_decode(const uint8_t* data, size_t size, uint64_t max_decoded_bytes, DecodedTextureImage& out,
                          std::string& error) {
    out = DecodedTextureImage{};
    error.clear();
    try {
        TextureImageProbe probe{};
        if (!probe_impl(data, size, max_decoded_bytes, probe, error)) return false;
        // The probe has bounded this to 64 MiB and to the caller's budget.
        const size_t n = size_t(probe.width) * probe.height * 4;
        std::vector<uint8_t> rgba;
        if (probe.format == TEXTURE_IMAGE_WEBP) {
            rgba.assign(n, 0);
            if (!WebPDecodeRGBAInto(data, size, rgba.data(), n, int(probe.width * 4))) {
                error = "malformed WebP texture image payload";
                return false;
            }
        } else {
            // Must run before stb_image, which inflates into a buffer that grows with the output.
            // The message is the one a failed stb_image decode gives, so both get the same skip
            // reason.
            if (probe.format == TEXTURE_IMAGE_PNG && !texture_image_png_inflate_within_header(data, size)) {
                error = "malformed PNG/JPEG texture image payload";
                return false;
            }
            int w = 0, h = 0, channels = 0;
            // The last argument asks for four channels whatever the file holds, which `n` assumes.
            stbi_uc* pixels = stbi_load_from_memory(data, int(size), &w, &h, &channels, 4);
            if (!pixels) {
                error = "malformed PNG/JPEG texture image payload";
                return false;
            }
            // `n` comes from the probe; with other dimensions the copy below could read past the
            // end of `pixels`.
            if (uint32_t(w) != probe.width || uint32_t(h) != probe.height) {
                stbi_image_free(pixels);
                error = "texture dimensions changed during decode";
                return false;
            }
            // The pixels have no owner that frees them, so they are released here before the outer
            // handler turns the exception into a message.
            try {
                rgba.assign(pixels, pixels + n);
            } catch (const std::bad_alloc&) {
                stbi_image_free(pixels);
                throw;
            }
            stbi_image_free(pixels);
        }
        out.width = probe.width;
        out.height = probe.height;
        out.rgba = std::move(rgba);
        return true;
    } catch (const std::bad_alloc&) {
        out = DecodedTextureImage{};
        error = "texture image allocation failed";
        return false;
    }
}
