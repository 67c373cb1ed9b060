// The PNG encoder: exact bytes of the smallest image, the stored-block boundary at
// 65,535 raw bytes, and every file decoded by an independent reader (Python's zlib and PIL).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag/png_write.h"

namespace {

std::string temp_dir() {
    // Inside the run's scratch folder, which goes with the run.
    std::string tmpl = ::testing::TempDir() + "png_write_XXXXXX";
    const char* d = mkdtemp(tmpl.data());
    return d ? std::string(d) : ::testing::TempDir();
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back((uint8_t)c);
        std::fclose(f);
    }
    return out;
}

void write_png(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(png_write_rgb(f, rgb.data(), w, h), 1);
    std::fclose(f);
    FILE* raw = std::fopen((path.substr(0, path.size() - 4) + ".rgb").c_str(), "wb");
    ASSERT_NE(raw, nullptr);
    std::fwrite(rgb.data(), 1, rgb.size(), raw);
    std::fclose(raw);
}

std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (uint8_t)(i * 7 + i / 251);
    return rgb;
}

}  // namespace

TEST(PngWrite, OnePixelImageHasTheExactStoredStream) {
    // The streams are what Python's zlib.compress(raw, 0) makes of the filter byte and the pixel.
    struct Case {
        uint32_t channels;
        std::vector<uint8_t> pixel;
        uint8_t colour_type;
        std::vector<uint8_t> idat;
    } cases[] = {
        {3, {0x11, 0x22, 0x33}, 2,
         {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x00, 0xAE, 0x00, 0x67}},
        {4, {0x11, 0x22, 0x33, 0x44}, 6,
         {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x01, 0x59, 0x00, 0xAB}},
    };
    const std::string dir = temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        const std::string path = dir + "/one" + std::to_string(c.channels) + ".png";
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(png_write_channels(out, c.pixel.data(), 1, 1, c.channels), 1);
        std::fclose(out);
        const std::vector<uint8_t> f = read_file(path);
        // Signature 8, IHDR 25, then the IDAT chunk: length, type, data.
        ASSERT_GE(f.size(), 8u + 25u + 8u + c.idat.size());
        EXPECT_EQ(f[8 + 8 + 9], c.colour_type);
        const uint8_t* idat = f.data() + 33;
        EXPECT_EQ(std::string((const char*)idat + 4, 4), "IDAT");
        EXPECT_EQ((uint32_t)idat[3], c.idat.size());
        EXPECT_EQ(std::vector<uint8_t>(idat + 8, idat + 8 + c.idat.size()), c.idat);
    }
}

TEST(PngWrite, OtherChannelCountsWriteNothing) {
    const std::string path = temp_dir() + "/refused.png";
    const uint8_t px[8] = {};
    for (uint32_t channels : {0u, 1u, 2u, 5u}) {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(png_write_channels(out, px, 1, 1, channels), 0) << channels;
        std::fclose(out);
        EXPECT_TRUE(read_file(path).empty()) << channels;
    }
}

TEST(PngWrite, IndependentDecoderAgrees) {
    const std::string dir = temp_dir();
    struct Case {
        const char* name;
        uint32_t w, h;  // raw size (3w + 1) x h
    } cases[] = {
        {"one", 1, 1},       // 4 bytes, one final block
        {"exact", 28, 771},  // 65,535 bytes: one block with the final flag
        {"over", 85, 256},   // 65,536 bytes: two blocks
        {"wide", 640, 480},  // the 2x window's size: many blocks
    };
    std::string args;
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name + ".png";
        write_png(path, pattern(c.w, c.h), c.w, c.h);
        args += " " + path;
    }
    const std::string cmd = std::string(PRESENT_PYTHON) + " " + PRESENT_PNG_CHECK + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(PngWrite, CrcIsTheZlibOne) {
    // Check value of the standard CRC-32 and of PNG's IEND chunk.
    EXPECT_EQ(png_crc32((const uint8_t*)"123456789", 9, 0), 0xCBF43926u);
    EXPECT_EQ(png_crc32((const uint8_t*)"IEND", 4, 0), 0xAE426082u);
}

TEST(PngWrite, ChunksEndAsZlibSays) {
    // Bytes from Python's zlib: compress(b"\0\xff\0\0", 0), crc32 of the 640 x 480 IHDR, of IEND.
    struct Case {
        uint32_t w, h;
        size_t at;  // where `bytes` begin, from the start or from the end
        bool from_end;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {1, 1, 41, false, {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00}},
        {640, 480, 24, false, {0x08, 0x02, 0x00, 0x00, 0x00, 0xBA, 0xB3, 0x4B, 0xB3}},
        {640, 480, 12, true, {0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}},
    };
    const std::string dir = temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<uint8_t> rgb((size_t)c.w * c.h * 3, 0);
        if (c.w == 1) rgb[0] = 0xFF;
        const std::string path = dir + "/ends" + std::to_string(c.w) + ".png";
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(png_write_rgb(out, rgb.data(), c.w, c.h), 1);
        std::fclose(out);
        const std::vector<uint8_t> f = read_file(path);
        ASSERT_GE(f.size(), c.at + c.bytes.size());
        const size_t from = c.from_end ? f.size() - c.at : c.at;
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + from, f.begin() + from + c.bytes.size()), c.bytes);
    }
}
