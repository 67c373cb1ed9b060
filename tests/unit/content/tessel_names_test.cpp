// Tessel replacement names both ways and the two hashes over video memory. The hash model is
// the library's one-shot XXH3-64 over the bytes laid out low byte first.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/tessel_texture_pack.h"
#include "tests/unit/content/tessel_test_util.h"

namespace {

using tessel_test::xxh3_words;

// Checks that replacement names turn into keys and back, and that the two hash functions agree
// with a separate model. Parsing writes a key only when it accepts the name; formatting applies
// the key's own rules again and gives the normal spelling, in upper-case hex and without an
// extension. The hash tests compare the call over a run of words and the call over a rectangle
// with the library's one-shot hash of the same words. Zero is the answer to input that cannot be
// hashed.
const char* const kSample = "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-64x64-P0-15.png";

TEST(TesselNames, TheSampleParsesAndFormatsBackWithoutItsExtension) {
    TesselTextureKey k{};
    ASSERT_EQ(tessel_texture_parse_name(kSample, &k), 1);
    EXPECT_EQ(k.kind, TESSEL_KIND_TEXUPLOAD);
    EXPECT_EQ(k.format, TESSEL_FORMAT_P4);
    EXPECT_EQ(k.hash, 0x0123456789ABCDEFull);
    EXPECT_EQ(k.palette_hash, 0xFEDCBA9876543210ull);
    // The first size in the name goes to width and height; the position and the second size go to
    // x, y, w and h. Both sizes are 64x64 in this sample, so it cannot show a mix-up between them.
    EXPECT_EQ(k.width, 64);
    EXPECT_EQ(k.height, 64);
    EXPECT_EQ(k.x, 0);
    EXPECT_EQ(k.y, 0);
    EXPECT_EQ(k.w, 64);
    EXPECT_EQ(k.h, 64);
    EXPECT_EQ(k.st, 0);
    EXPECT_EQ(k.palette_min, 0);
    EXPECT_EQ(k.palette_max, 15);
    char name[192];
    ASSERT_EQ(tessel_texture_format_name(&k, name, sizeof name), 1);
    EXPECT_STREQ(name, "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-64x64-P0-15");
    // Exactly the room of the name and its terminator, then one byte less.
    EXPECT_EQ(tessel_texture_format_name(&k, name, std::strlen(kSample) - 4 + 1), 1);
    EXPECT_EQ(tessel_texture_format_name(&k, name, std::strlen(kSample) - 4), 0);
}

TEST(TesselNames, WhatIsRefusedAndWhatPasses) {
    // Both prefixes stop just before the first size, so each case supplies the sizes, the position
    // and, for P4, the palette range.
    const std::string p4 = "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-";
    const std::string c16 = "texpage-C16-00000000000000AB-";
    struct Case {
        const char* why;
        std::string name;
        int want;
    };
    // The limits follow from the texels in one 16-bit halfword: four for P4 and two for P8. Hence
    // a P4 width of 6 and an odd P8 x are refused, and palette indices end at 15 and 255. In the
    // case beyond the upload, 64 halfwords hold 256 P4 texels, but 4 + 256 is 260.
    const Case cases[] = {
        {"palette end 16 for P4", p4 + "64x64-0-0-64x64-P0-16", 0},
        {"palette start above its end", p4 + "64x64-0-0-64x64-P15-3", 0},
        {"a texpage C16 key", c16 + "256x256-0-0-256x256", 1},
        {"a texpage C16 key of width 255", c16 + "255x256-0-0-255x256", 0},
        {"a texpage C16 key with a page height other than 256", c16 + "256x255-0-0-256x255", 0},
        {"P8 at an odd x", "texupload-P8-0123456789ABCDEF-FEDCBA9876543210-64x64-3-0-32x32-P0-255", 0},
        {"P8 at an even x", "texupload-P8-0123456789ABCDEF-FEDCBA9876543210-64x64-2-0-32x32-P0-255", 1},
        {"P4 six texels wide", p4 + "64x64-0-0-6x64-P0-15", 0},
        {"a hash of 15 digits", "texupload-P4-123456789ABCDEF-FEDCBA9876543210-64x64-0-0-64x64-P0-15", 0},
        {"lower-case hash digits", "texupload-P4-0123456789abcdef-fedcba9876543210-64x64-0-0-64x64-P0-15", 1},
        {"an upper-case X", p4 + "64X64-0-0-64x64-P0-15", 0},
        {"a zero width", p4 + "0x64-0-0-64x64-P0-15", 0},
        {"a .bmp file", p4 + "64x64-0-0-64x64-P0-15.bmp", 0},
        {"two dots: the stem ends at the first", p4 + "64x64-0-0-64x64-P0-15.old.PNG", 1},
        {"a slash", "dir/" + p4 + "64x64-0-0-64x64-P0-15", 0},
        {"a backslash", "dir\\" + p4 + "64x64-0-0-64x64-P0-15", 0},
        {"leading zeros in decimal numbers", p4 + "064x064-00-0-064x64-P00-015", 1},
        {"a sign", p4 + "64x64-+0-0-64x64-P0-15", 0},
        {"the texture beyond the upload", p4 + "64x64-4-0-256x64-P0-15", 0},
        {"an empty field", p4 + "64x64--0-64x64-P0-15", 0},
        {"C16 with palette fields", "texupload-C16-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-64x64-P0-15", 0},
        {"ST alone is no format", "texupload-ST-0123456789ABCDEF-64x64-0-0-64x64", 0},
        {"st in lower case", "texupload-stC16-0123456789ABCDEF-64x64-0-0-64x64", 0},
        {"another kind", "vram-write-C16-0123456789ABCDEF-64x64-0-0-64x64", 0},
        {"a P8 palette index of 256", "texupload-P8-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-64x64-P0-256", 0},
        {"a jpeg in capitals", c16 + "256x256-0-0-256x256.JPEG", 1},
        {"a webp", c16 + "256x256-0-0-256x256.webp", 1},
    };
    for (const Case& c : cases) {
        TesselTextureKey k{};
        // None of the names carries the hash 77, so finding it afterwards shows that nothing was
        // written.
        k.hash = 77;
        EXPECT_EQ(tessel_texture_parse_name(c.name.c_str(), &k), c.want) << c.why << ": " << c.name;
        if (!c.want) {
            EXPECT_EQ(k.hash, 77u) << c.why << ": a refusal leaves the key untouched";
        }
    }
    TesselTextureKey k{};
    EXPECT_EQ(tessel_texture_parse_name(nullptr, &k), 0);
    EXPECT_EQ(tessel_texture_parse_name(kSample, nullptr), 0);
}

TEST(TesselNames, FieldsOfTheOtherForms) {
    TesselTextureKey k{};
    ASSERT_EQ(tessel_texture_parse_name("texpage-C16-00000000000000AB-256x256-0-0-256x256", &k), 1);
    EXPECT_EQ(k.kind, TESSEL_KIND_TEXPAGE);
    EXPECT_EQ(k.format, TESSEL_FORMAT_C16);
    // The field always has 16 digits, so a small hash is padded with zeros on the left.
    EXPECT_EQ(k.hash, 0xABu);
    EXPECT_EQ(k.st, 0);
    // The same key is parsed into again, so st must really change from 0 to 1, and from 1 back to
    // 0 for the name without ST below.
    ASSERT_EQ(tessel_texture_parse_name("texpage-STC16-00000000000000AB-256x256-0-0-256x256", &k), 1);
    EXPECT_EQ(k.st, 1);
    char name[192];
    ASSERT_EQ(tessel_texture_format_name(&k, name, sizeof name), 1);
    EXPECT_STREQ(name, "texpage-STC16-00000000000000AB-256x256-0-0-256x256");

    // All values differ here, so swapped fields would show. The upload's width of 8 counts
    // halfwords, which is 32 P4 texels, and the texture ends at 4 + 16 = 20 of them and at row 3 +
    // 20 = 23 of 32.
    ASSERT_EQ(tessel_texture_parse_name("texupload-P4-0123456789abcdef-fedcba9876543210-8x32-4-3-16x20-P2-9", &k), 1);
    EXPECT_EQ(k.x, 4);
    EXPECT_EQ(k.y, 3);
    EXPECT_EQ(k.w, 16);
    EXPECT_EQ(k.h, 20);
    EXPECT_EQ(k.palette_min, 2);
    EXPECT_EQ(k.palette_max, 9);
    ASSERT_EQ(tessel_texture_format_name(&k, name, sizeof name), 1);
    EXPECT_STREQ(name, "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-8x32-4-3-16x20-P2-9") << "hex back in upper case";
}

TEST(TesselNames, LengthLimit) {
    // 192 characters pass the length test (a C16 name padded with leading zeros), 193 do not.
    std::string name = "texupload-C16-0123456789ABCDEF-64x64-0-0-64x64";
    // The zeros go in front of the x offset, which remains 0. The name has 46 characters, so 146
    // are added.
    name.insert(name.find("-0-0-") + 1, 192 - name.size(), '0');
    ASSERT_EQ(name.size(), 192u);
    TesselTextureKey k{};
    EXPECT_EQ(tessel_texture_parse_name(name.c_str(), &k), 1);
    name.insert(name.find("-0-0-") + 1, "0");
    EXPECT_EQ(tessel_texture_parse_name(name.c_str(), &k), 0);
}

TEST(TesselNames, InvalidKeysDoNotFormat) {
    TesselTextureKey k{};
    ASSERT_EQ(tessel_texture_parse_name(kSample, &k), 1);
    char name[192];
    // Each bad key starts as a copy of the valid one, so a single changed field explains the
    // refusal.
    TesselTextureKey bad = k;
    // P4 indices end at 15, the same limit that parsing applies.
    bad.palette_max = 16;
    EXPECT_EQ(tessel_texture_format_name(&bad, name, sizeof name), 0);
    bad = k;
    bad.format = 3;
    EXPECT_EQ(tessel_texture_format_name(&bad, name, sizeof name), 0);
    bad = k;
    bad.format = TESSEL_FORMAT_C16;  // a C16 key carries no palette hash
    EXPECT_EQ(tessel_texture_format_name(&bad, name, sizeof name), 0);
    EXPECT_EQ(tessel_texture_format_name(&k, nullptr, 192), 0);
    // The key is valid in these two calls; the null buffer and the size of zero are what is
    // refused.
    EXPECT_EQ(tessel_texture_format_name(&k, name, 0), 0);
}

TEST(TesselHashes, WordsAndRectangles) {
    // A null pointer is accepted when there is nothing to read; with a count of 1, as below, the
    // answer is 0.
    EXPECT_EQ(tessel_texture_hash_words_le(nullptr, 0), 0x2D06800538D394C2ull) << "XXH3-64 of nothing";
    // One word more than the 1024 * 512 = 0x80000 words of video memory, which is the largest
    // count accepted.
    std::vector<uint16_t> words(0x80001);
    // Words 1,024 apart differ, so a chunk that was repeated or skipped would change the hash.
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 2654435761u >> 7);
    EXPECT_EQ(tessel_texture_hash_words_le(words.data(), 0x80001), 0u);
    EXPECT_EQ(tessel_texture_hash_words_le(nullptr, 1), 0u);
    // Across the 1,024-word chunks it is fed in.
    for (uint64_t n : {1ull, 1023ull, 1024ull, 1025ull, 0x80000ull}) {
        std::vector<uint16_t> part(words.begin(), words.begin() + long(n));
        EXPECT_EQ(tessel_texture_hash_words_le(words.data(), n), xxh3_words(part)) << n << " words";
    }

    const std::vector<uint16_t> vram = tessel_test::vram_pattern();
    std::vector<uint16_t> rect;
    // Collects the rectangle row by row, 1,024 words to a line of the image, which is the order
    // the function must follow.
    for (int y = 500; y < 512; ++y)
        for (int x = 1000; x < 1024; ++x) rect.push_back(vram[size_t(y) * 1024 + x]);
    EXPECT_EQ(tessel_texture_hash_rect(vram.data(), 0x80000, 1000, 500, 24, 12), xxh3_words(rect))
        << "the bottom right corner, row by row";
    EXPECT_EQ(tessel_texture_hash_rect(vram.data(), 0x80000, 1000, 500, 25, 12), 0u) << "x + w = 1,025";
    EXPECT_EQ(tessel_texture_hash_rect(vram.data(), 0x80000, 1000, 500, 24, 13), 0u) << "y + h = 513";
    // The rectangle would fit, but an image one word short of full video memory is refused
    // whatever part is asked for.
    EXPECT_EQ(tessel_texture_hash_rect(vram.data(), 0x7FFFF, 0, 0, 4, 4), 0u) << "too small an image";
    EXPECT_EQ(tessel_texture_hash_rect(nullptr, 0x80000, 0, 0, 4, 4), 0u);
    // An empty rectangle gives 0 and not the hash of nothing, unlike an empty run of words.
    EXPECT_EQ(tessel_texture_hash_rect(vram.data(), 0x80000, 0, 0, 0, 4), 0u);
    // The low 16 bits of 0x10000 + 1000 are 1000, so this is the corner rectangle again and not
    // one out of range.
    EXPECT_EQ(tessel_texture_hash_rect(vram.data(), 0x80000, 0x10000 + 1000, 500, 24, 12), xxh3_words(rect))
        << "coordinates are 16-bit";
}

}  // namespace
