// Shared pieces of the Tessel pack tests: a video memory image, the XXH3-64 model, pack folders
// made of named files, draw queries, names built from keys, and the PNG reader of the dumps.
#pragma once

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "content/tessel_pack_internal.h"
#include "content/tessel_texture_pack.h"
#include "diag/png_write.h"
#include "tests/unit/content/content_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace tessel_test {

namespace fs = std::filesystem;

inline std::vector<uint16_t> vram_pattern() {
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 40503u + (i >> 10) * 7);
    return vram;
}

// The model: the library's one-shot XXH3-64 over the halfwords laid out low byte first.
inline uint64_t xxh3_words(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) bytes.insert(bytes.end(), {uint8_t(w), uint8_t(w >> 8)});
    return XXH3_64bits(bytes.data(), bytes.size());
}

inline std::vector<uint16_t> rect_words(const std::vector<uint16_t>& vram, uint32_t x, uint32_t y, uint32_t w,
                                        uint32_t h) {
    std::vector<uint16_t> out;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) out.push_back(vram[size_t(y + r) * 1024 + x + c]);
    return out;
}

inline std::string name_of(const TesselTextureKey& key) {
    char name[192] = {};
    EXPECT_EQ(tessel_texture_format_name(&key, name, sizeof name), 1);
    return name;
}

// A texupload key for the upload at (ux, uy) of uw x uh halfwords, covering its texels
// (x, y, w, h), with the palette hash of words [clut, clut + first .. last] read from the
// palette's start.
inline TesselTextureKey upload_key(const std::vector<uint16_t>& vram, uint8_t format, uint32_t ux, uint32_t uy,
                                   uint16_t uw, uint16_t uh, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                   uint32_t clut_x = 0, uint32_t clut_y = 480, uint8_t first = 0, uint8_t last = 15) {
    TesselTextureKey k{};
    k.kind = TESSEL_KIND_TEXUPLOAD;
    k.format = format;
    k.hash = xxh3_words(rect_words(vram, ux, uy, uw, uh));
    k.width = uw;
    k.height = uh;
    k.x = x;
    k.y = y;
    k.w = w;
    k.h = h;
    if (format != TESSEL_FORMAT_C16) {
        k.palette_min = first;
        k.palette_max = last;
        k.palette_hash = xxh3_words(rect_words(vram, clut_x, clut_y, uint32_t(last - first + 1), 1));
    }
    return k;
}

inline HdTextureDrawQuery query(const std::vector<uint16_t>& vram, uint16_t page_x, uint16_t page_y, uint8_t depth,
                                uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1, uint16_t clut_x = 0,
                                uint16_t clut_y = 480) {
    return HdTextureDrawQuery{page_x, page_y, depth, u0, u1, v0, v1, clut_x, clut_y, vram.data(), 0x80000};
}

// A pack folder with files in its replacement folder (images or empty files) and a config.yaml
// when given; the pack opened on it.
class PackTest : public ::testing::Test {
protected:
    void TearDown() override {
        tessel_texture_pack_destroy(pack_);
        pack_ = nullptr;
        tessel_texture_pack_set_links(nullptr);
    }
    fs::path replacements() const { return dir_ / "pack" / "replacements"; }
    void add_file(const std::string& name, const std::vector<uint8_t>& bytes = {}) {
        content_test::write_file(replacements() / name, bytes);
    }
    void add_image(const TesselTextureKey& key, const std::vector<uint8_t>& png, const char* ext = ".png") {
        add_file(name_of(key) + ext, png);
    }
    void config(const std::string& text) { content_test::write_text(dir_ / "pack" / "config.yaml", text); }
    TesselTexturePack* open() {
        tessel_texture_pack_destroy(pack_);
        pack_ = nullptr;
        error_[0] = '\0';
        EXPECT_EQ(tessel_texture_pack_create((dir_ / "pack").c_str(), &pack_, error_, sizeof error_), 1) << error_;
        return pack_;
    }
    // Dumps go through the program's encoder.
    void real_png_writer() {
        const TesselTexturePackLinks links = {.png_write = png_write_channels};
        tessel_texture_pack_set_links(&links);
    }
    TesselTexturePackInfo info() const {
        TesselTexturePackInfo i{};
        tessel_texture_pack_get_info(pack_, &i);
        return i;
    }
    int upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return tessel_texture_pack_track_upload(pack_, x, y, w, h, vram_.data(), 0x80000);
    }

    test_util::ScratchDir dir_{"tessel"};
    std::vector<uint16_t> vram_ = vram_pattern();
    TesselTexturePack* pack_ = nullptr;
    char error_[512] = {};
};

// ---- reading dumps back ----

inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct DumpPng {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colour = 0;
    std::vector<uint8_t> rgba;      // decoded by zlib, filter bytes removed
    std::vector<size_t> blocks;     // the length of each stored block, in order
    std::vector<uint8_t> finals;    // each block's first byte
    int idat_chunks = 0;
    bool ok = false;
};

// Reads a dump as the format promises it: signature, IHDR, one IDAT of stored deflate blocks
// after 0x78 0x01 with the Adler-32 at the end, IEND; each chunk's CRC checked with zlib.
inline DumpPng read_dump_png(const fs::path& path) {
    DumpPng out;
    std::vector<uint8_t> data;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
        std::fclose(f);
    }
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (data.size() < 8 || !std::equal(sig, sig + 8, data.begin())) return out;
    std::vector<uint8_t> z;
    size_t at = 8;
    bool ended = false;
    while (at + 12 <= data.size()) {
        const uint32_t length = be32(&data[at]);
        if (at + 12 + length > data.size()) return out;
        const std::string type(data.begin() + long(at) + 4, data.begin() + long(at) + 8);
        const uint32_t crc = uint32_t(crc32(0, &data[at + 4], uInt(4 + length)));
        if (crc != be32(&data[at + 8 + length])) return out;
        const uint8_t* body = &data[at + 8];
        if (type == "IHDR") {
            out.width = be32(body);
            out.height = be32(body + 4);
            out.depth = body[8];
            out.colour = body[9];
        } else if (type == "IDAT") {
            ++out.idat_chunks;
            z.insert(z.end(), body, body + length);
        } else if (type == "IEND") {
            ended = at + 12 == data.size();
        }
        at += 12 + length;
    }
    if (!ended || z.size() < 6 || z[0] != 0x78 || z[1] != 0x01) return out;
    for (size_t p = 2; p + 5 <= z.size() - 4;) {
        const size_t n = size_t(z[p + 1]) | size_t(z[p + 2]) << 8;
        if ((size_t(z[p + 3]) | size_t(z[p + 4]) << 8) != (~n & 0xFFFF)) return out;
        out.finals.push_back(z[p]);
        out.blocks.push_back(n);
        p += 5 + n;
    }
    const size_t row = size_t(out.width) * 4 + 1;
    std::vector<uint8_t> raw(row * out.height);
    uLongf raw_size = uLongf(raw.size());
    if (uncompress(raw.data(), &raw_size, z.data(), uLong(z.size())) != Z_OK || raw_size != raw.size()) return out;
    for (uint32_t y = 0; y < out.height; ++y) {
        if (raw[y * row] != 0) return out;
        out.rgba.insert(out.rgba.end(), raw.begin() + long(y * row + 1), raw.begin() + long((y + 1) * row));
    }
    out.ok = true;
    return out;
}

// The dumps folder's files, by name.
inline std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tessel_test
