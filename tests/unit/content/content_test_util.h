// Shared pieces of the content tests: PNG files made with zlib, little files in scratch folders,
// a CRC-32 model and little-endian readers.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace content_test {

inline void put_be32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out->push_back(uint8_t(v >> (8 * i)));
}

inline void png_chunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
    put_be32(out, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out->insert(out->end(), body.begin(), body.end());
    put_be32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A PNG with the given header and the given (already compressed) image data.
inline std::vector<uint8_t> png_raw(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour, uint8_t interlace,
                                    const std::vector<uint8_t>& idat) {
    std::vector<uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put_be32(&ihdr, w);
    put_be32(&ihdr, h);
    ihdr.insert(ihdr.end(), {depth, colour, 0, 0, interlace});
    png_chunk(&out, "IHDR", ihdr);
    if (!idat.empty()) png_chunk(&out, "IDAT", idat);
    png_chunk(&out, "IEND", {});
    return out;
}

inline std::vector<uint8_t> deflate_bytes(const std::vector<uint8_t>& raw) {
    uLongf n = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(n);
    compress2(z.data(), &n, raw.data(), uLong(raw.size()), 1);
    z.resize(n);
    return z;
}

// An 8-bit RGBA PNG of one colour.
inline std::vector<uint8_t> png_solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    std::vector<uint8_t> row(1 + size_t(4) * w, 0);
    for (uint32_t x = 0; x < w; ++x) {
        row[1 + 4 * x] = r;
        row[2 + 4 * x] = g;
        row[3 + 4 * x] = b;
        row[4 + 4 * x] = a;
    }
    std::vector<uint8_t> raw;
    raw.reserve(row.size() * h);
    for (uint32_t y = 0; y < h; ++y) raw.insert(raw.end(), row.begin(), row.end());
    return png_raw(w, h, 8, 6, 0, deflate_bytes(raw));
}

// An 8-bit RGBA PNG from its pixels (w * h * 4 bytes).
inline std::vector<uint8_t> png_rgba(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + long(y) * w * 4, rgba.begin() + long(y + 1) * w * 4);
    }
    return png_raw(w, h, 8, 6, 0, deflate_bytes(raw));
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// zlib's CRC-32 of halfwords taken low byte first: the model the pack's hashes are checked with.
inline uint32_t crc_words(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) bytes.insert(bytes.end(), {uint8_t(w), uint8_t(w >> 8)});
    return uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
}

inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline void add_le16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}
inline void add_le32(std::vector<uint8_t>* out, uint32_t v) {
    add_le16(out, v & 0xFFFF);
    add_le16(out, v >> 16);
}

// The texture-window-free bounds {U min, V min, U max, V max}.
struct Bounds {
    int32_t v[4];
};

}  // namespace content_test
