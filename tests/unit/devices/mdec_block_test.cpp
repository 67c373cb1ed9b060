/*
 * Checks block decoding stage by stage: run-length words into 64 coefficients, the inverse
 * transform, colour conversion, and lastly the library's own self check. Hand-worked edge cases
 * pin the exact integer results, while the SSE2 routines are compared byte for byte with plain
 * references. The row test takes mdec_ycbcr_to_rgb as its reference, so it relies on the fixed
 * values that the conversion test pins. Pseudo-random inputs start from constant seeds, so a
 * failing case number can be reproduced.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/devices/mdec_block.h"
#include "tests/unit/devices/mdec_model.h"

namespace {

TEST(MdecRle, CoefficientRules) {
    // The first word of a block holds q in its top six bits and a signed ten-bit DC value below:
    // 0x07FF gives q = 1, v = -1. In later words the top six bits are a zero run, and 0xFE00 ends
    // the block and counts as consumed.
    struct Case {
        const char* what;
        uint8_t qt0, qt1;
        std::vector<uint16_t> words;
        int index;      // block index checked
        int16_t value;  // expected coefficient there
        uint32_t consumed;
    } cases[] = {
        // q = 1, v = 1, t = 2: 1 * 2 * 16 - 8
        {"dc rounding", 2, 1, {0x0401, 0xFE00}, 0, 24, 2},
        {"negative dc rounds up", 2, 1, {0x07FF, 0xFE00}, 0, -1 * 2 * 16 + 8, 2},
        {"dc with zero table entry", 0, 1, {0x0005, 0xFE00}, 0, 5 * 32, 2},
        // AC value -512 with f = 0 (q = 0)
        {"ac with zero factor", 1, 1, {0x0000, 0x0200, 0xFE00}, 8, -16384, 3},
        // f = 3 * 1 = 3, v = 7: (21 & ~7) * 2 - 8 = 24
        {"ac low bits cleared", 1, 3, {0x0400, 0x0007, 0xFE00}, 8, 24, 3},
        {"dc clamps high", 255, 1, {0x01FF, 0xFE00}, 0, 16383, 2},
        {"dc clamps low", 255, 1, {0x0200, 0xFE00}, 0, -16384, 2},
    };
    for (const Case& c : cases) {
        uint8_t qt[64];
        std::memset(qt, 1, sizeof(qt));
        // Table entries follow scan order but coefficients are stored transposed, so the first AC
        // value uses qt[1] and lands at block[8], not block[1].
        qt[0] = c.qt0;
        qt[1] = c.qt1;
        int16_t block[64];
        uint32_t pos = 0;
        mdec_rle_coefficients(block, qt, c.words.data(), &pos, (uint32_t)c.words.size());
        EXPECT_EQ(block[c.index], c.value) << c.what;
        EXPECT_EQ(pos, c.consumed) << c.what;
    }
}

TEST(MdecRle, RunPastEndAndPadding) {
    uint8_t qt[64];
    std::memset(qt, 1, sizeof(qt));
    // Padding before the DC is skipped; an AC run of 63 after the DC would pass
    // position 63 and ends the block, consuming the word.
    const uint16_t words[] = {0xFE00, 0xFE00, 0x0401, 0xFC01, 0x0402};
    int16_t block[64];
    uint32_t pos = 0;
    mdec_rle_coefficients(block, qt, words, &pos, 5);
    // The two padding words, the DC and the overlong run are consumed; 0x0402 stays unread for the
    // next block.
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(block[0], 1 * 1 * 16 - 8);
    for (int i = 1; i < 64; i++) EXPECT_EQ(block[i], 0);

    // Reaching position 63 ends the block without reading the following 0xFE00,
    // which the next block then skips as padding.
    const uint16_t full[] = {0x0400, 0xF801 /* run 62 -> k 63 */, 0xFE00, 0x0401, 0xFE00};
    pos = 0;
    mdec_rle_coefficients(block, qt, full, &pos, 5);
    EXPECT_EQ(pos, 2u);
    // The product 1 is cleared to 0, yet the -8 adjustment still applies, so a small positive
    // input ends up as -8.
    EXPECT_EQ(block[63], (1 * 1 & ~7) * 2 - 8);
    // pos carries over from the previous call: the decoder skips the word at 2, takes the DC at 3
    // and the end marker at 4.
    mdec_rle_coefficients(block, qt, full, &pos, 5);
    EXPECT_EQ(pos, 5u);
    EXPECT_EQ(block[0], 8);

    // All data used: nothing decoded.
    uint32_t blocks = 0;
    int16_t scale[64] = {};
    EXPECT_EQ(decode_rle_block(block, qt, scale, full, &pos, 5, &blocks), 0);
    EXPECT_EQ(blocks, 1u);  // the attempt is counted
}

TEST(MdecIdct, DcOnlyWithUploadedScale) {
    uint16_t upload[64] = {};
    // Just the first row of the upload is nonzero, so a table stored without transposing would
    // fail the checks on scale[56] and scale[1].
    for (int i = 0; i < 8; i++) upload[i] = 0x5A82;
    int16_t scale[64];
    mdec_scale_table_store(scale, upload);
    EXPECT_EQ(scale[0], 0x5A82 >> 3);
    EXPECT_EQ(scale[8 * 7 + 0], 0x5A82 >> 3);  // transposed: T[0..7] form column 0
    EXPECT_EQ(scale[1], 0);
    int16_t block[64] = {};
    block[0] = 1024;
    idct_block_sse2(block, scale);
    // A lone DC must spread evenly: 1024 comes out as 1024 / 128 = 8 at each position.
    for (int i = 0; i < 64; i++) EXPECT_EQ(block[i], 8) << i;
}

TEST(MdecIdct, VectorPathMatchesModelOnExtremes) {
    uint32_t seed = 12345;
    auto rnd = [&]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int n = 0; n < 200; n++) {
        int16_t scale[64], a[64], b[64];
        // The shift keeps entries within -4096..4095, the range that mdec_scale_table_store's >> 3
        // gives for 16-bit uploads.
        for (int i = 0; i < 64; i++) scale[i] = (int16_t)((int16_t)rnd() >> 3);
        for (int i = 0; i < 64; i++) {
            // Mix of zero rows, extremes and random values.
            int row = i / 8;
            // Values span -16384..16383, the limits the coefficient decoder clamps to. Every fifth
            // case alternates both extremes to stress the intermediate sums, and the zeroed row
            // moves with n.
            a[i] = (row == n % 8) ? 0 : (n % 5 == 0 ? (i & 1 ? -16384 : 16383) : (int16_t)(rnd() % 32768 - 16384));
        }
        // Both transforms overwrite their input, so the copy has to be taken before the first one
        // runs.
        std::memcpy(b, a, sizeof(a));
        idct_block_sse2(a, scale);
        mdec_model::idct(b, scale);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "case " << n;
    }
}

TEST(MdecColour, ConversionEdges) {
    // Inputs are signed and centred on zero, and so are the expected r, g and b, limited to
    // -128..127.
    struct Case {
        int y, cb, cr, r, g, b;
    } cases[] = {
        // R: 127 + 178 = 305 wraps at 9 bits to -207 and clamps low; G: -23113 >> 8 = -91
        {127, 0, 127, -128, 36, 127},
        {0, 0, 0, 0, 0, 0},
        // R: -128 - 179 = -307 wraps to 205 and clamps high
        {-128, 0, -128, 127, -36, -128},
        // G: (-88 * -127 = 11176, low 5 bits cleared 11168) + 4575 + 128 = 15871 -> 61
        // (without the clearing it would be 62)
        {0, -127, -25, -35, 61, -128},
    };
    for (const Case& c : cases) {
        int r, g, b;
        mdec_ycbcr_to_rgb(c.y, c.cb, c.cr, &r, &g, &b);
        EXPECT_EQ(r, c.r) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(g, c.g) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(b, c.b) << c.y << " " << c.cb << " " << c.cr;
    }
}

TEST(MdecColour, VectorRowMatchesReference) {
    uint32_t seed = 99;
    for (int n = 0; n < 500; n++) {
        int16_t y[8], cb[4], cr[4];
        for (auto& v : y) {
            seed = seed * 1664525u + 1013904223u;
            v = (int16_t)((int)(seed >> 24) - 128);
        }
        for (auto& v : cb) {
            seed = seed * 1664525u + 1013904223u;
            v = (int16_t)((int)(seed >> 24) - 128);
        }
        for (auto& v : cr) {
            seed = seed * 1664525u + 1013904223u;
            v = (int16_t)((int)(seed >> 24) - 128);
        }
        // A bias of 0x80 yields signed bytes and 0 yields unsigned ones: r = -128 is stored as
        // 0x80 or 0x00 respectively.
        for (uint8_t bias : {0, 0x80}) {
            uint8_t a[24], b[24];
            mdec_encode_row24_sse2(y, cb, cr, bias, a);
            for (int x = 0; x < 8; x++) {
                int r, g, bl;
                // Each chroma sample covers two neighbouring pixels, so x = 6 and x = 7 both use
                // cb[3] and cr[3].
                mdec_ycbcr_to_rgb(y[x], cb[x / 2], cr[x / 2], &r, &g, &bl);
                b[3 * x] = (uint8_t)(bias ? r : r + 128);
                b[3 * x + 1] = (uint8_t)(bias ? g : g + 128);
                b[3 * x + 2] = (uint8_t)(bias ? bl : bl + 128);
            }
            ASSERT_EQ(0, std::memcmp(a, b, 24)) << "case " << n;
        }
    }
}

TEST(MdecSelfCheck, Passes) {
    // Zero-filled so that it prints as an empty string if nothing is written to it.
    char failure[256] = {};
    EXPECT_EQ(mdec_block_self_check(failure, sizeof(failure)), 0) << failure;
}

}  // namespace
