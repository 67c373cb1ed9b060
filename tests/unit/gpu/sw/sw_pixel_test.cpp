// The per-pixel stage of the software rasteriser: texel fetch through pages, palettes and
// the texture window, modulation, the four blend modes, the bilinear filter and mask bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/gpu/sw/sw_internal.h"

namespace {

// Video memory for the cases below, which plant words in it, call a stage function directly and
// return one number to compare. Functions that draw take their target from sw_target_1x(), and
// at() reads back what they wrote.
std::vector<uint16_t> g_mem(1024 * 512);

// Runs before each table entry, so an entry can rely on zeroed memory and scale 1 but not on words
// planted by an earlier one.
void reset_backend() {
    std::fill(g_mem.begin(), g_mem.end(), 0);
    sw_renderer_init(g_mem.data());
    sw_renderer_set_scale(1);
}

uint16_t& at(int x, int y) { return g_mem[y * 1024 + x]; }

// xbase counts steps of 64 columns, ybase 1 selects the lower 256 rows, and depth is 0 for 4-bit,
// 1 for 8-bit, 2 or 3 for 15-bit texels.
constexpr uint16_t page(int xbase, int ybase, int depth) { return (uint16_t)(xbase | (ybase << 4) | (depth << 7)); }

// k / d (k >= 0, d >= 1, both small) rounded to the nearest single-precision value, ties to even,
// from integer division alone: the quotient scaled to 24 bits, then rounded on its remainder.
float rounded_quotient(int k, int d) {
    // Zero must leave here: shifted by any amount it stays 0, and the loop below would not end.
    if (k == 0) return 0.0f;
    // Finds the shift that brings the quotient to 24 significant bits, the precision of a float.
    // For 1 / 3 that is 25, as 2^25 / 3 = 11184810 is the first value to reach 2^23 = 8388608.
    int s = 0;
    while (((uint64_t)k << s) / (uint64_t)d < (uint64_t(1) << 23)) ++s;
    uint64_t q = ((uint64_t)k << s) / (uint64_t)d;
    const uint64_t r = ((uint64_t)k << s) % (uint64_t)d;
    // Comparing twice the remainder with d tells above, below or exactly half without a fraction.
    // For 1 / 3 the remainder is 2, and 4 > 3 rounds up to 11184811. On an exact tie the odd
    // quotient moves up to the even one.
    if (2 * r > (uint64_t)d || (2 * r == (uint64_t)d && (q & 1))) ++q;  // 2^24 is still exact
    // q fits a float's 24 bits, or is 2^24, so neither the scaling in double nor the cast rounds a
    // second time.
    return (float)std::ldexp((double)q, -s);
}

// Lets floats be compared bit for bit, so a difference in the last place counts. Copying the bytes
// avoids reading a float through an integer pointer.
uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

}  // namespace

TEST(SwPixel, TexelModulationAndBlendTable) {
    struct Case {
        const char* what;
        // Returns int so that a fetched texel, a blended colour and a pixel read back from memory
        // all fit the same table.
        std::function<int()> run;
        int want;
    };
    const Case cases[] = {
        {"4-bit page at x 320: u 0 reads the low nibble of column 320",
         [] {
             // The four nibbles differ, so the expected colour comes out just when nibble 4, the
             // lowest, is used as the index.
             at(320, 0) = 0xABC4;
             at(16 + 4, 10) = 0x1004;
             return texel_fetch(0, 0, page(5, 0, 0), 16, 10);
         },
         0x1004},
        {"4-bit page: u 7 reads bits 12-15 of column 321",
         [] {
             // 7 / 4 = 1 moves one column on from 320, and the remainder 3 selects bits 12 to 15.
             at(321, 0) = 0x7000;
             at(16 + 7, 10) = 0x1007;
             return texel_fetch(7, 0, page(5, 0, 0), 16, 10);
         },
         0x1007},
        {"4-bit page with y base 256 reads row v + 256",
         [] {
             // x base 1 is column 64 and y base 1 adds 256 to v 3. Index 9 then reads the palette
             // at column 9 of row 0.
             at(64, 256 + 3) = 0x0009;
             at(9, 0) = 0x0ABC;
             return texel_fetch(0, 3, page(1, 1, 0), 0, 0);
         },
         0x0ABC},
        {"8-bit page: u 255 reads the high byte of column x base + 127",
         [] {
             at(64 + 127, 5) = 0xC800;
             at(0xC8, 7) = 0x2222;
             return texel_fetch(255, 5, page(1, 0, 1), 0, 7);
         },
         0x2222},
        {"15-bit page reads the pixel itself (depth 3 too)",
         [] {
             // A 15-bit texel skips the palette and comes back whole, with its bit 15.
             at(128 + 200, 9) = 0x8123;
             return texel_fetch(200, 9, page(2, 0, 3), 0, 0);
         },
         0x8123},
        {"window mask x 31, offset x 31 maps u 100 to (100 AND 7) OR 248",
         [] {
             // 100 AND 7 is 4, and 4 OR 248 is 252.
             at(252, 0) = 0x0777;
             sw_set_texture_window(31u | (31u << 10));
             int t = texel_fetch(100, 0, page(0, 0, 2), 0, 0);
             // The window is put back before returning, so the texel has to be held in t first.
             sw_set_texture_window(0);
             return t;
         },
         0x0777},
        {"window on v: mask y 1, offset y 1 forces bit 3 of v",
         [] {
             at(5, 8) = 0x0555;
             // Bit 5 is the lowest bit of the y mask and bit 15 that of the y offset. One step is
             // 8 texels, so v 0 reads row 8.
             sw_set_texture_window((1u << 5) | (1u << 15));
             int t = texel_fetch(5, 0, page(0, 0, 2), 0, 0);
             sw_set_texture_window(0);
             return t;
         },
         0x0555},
        {"palette entry 0 is transparent: nothing is written",
         [] {
             // The old value must survive; a background of 0 could not show whether the texel was
             // written.
             at(40, 40) = 0x1234;
             put_textured(sw_target_1x(), 40, 40, 0x0000, 16, 16, 16, 0);
             return (int)at(40, 40);
         },
         0x1234},
        {"palette entry 0x8000 is drawn as black",
         [] {
             // The transparency test looks at the whole word, so bit 15 alone makes the texel
             // drawable. Its colour is black, and bit 15 itself is not stored while mask setting
             // is off.
             at(41, 40) = 0x1234;
             put_textured(sw_target_1x(), 41, 40, 0x8000, 16, 16, 16, 0);
             return (int)at(41, 40);
         },
         0x0000},
        {"modulation 31 x 31 saturates at 31", [] { return (int)sw_modulate(0x7FFF, 31, 31, 31); }, 0x7FFF},
        {"modulation 16 leaves the texel unchanged", [] { return (int)sw_modulate(0x5A5A & 0x7FFF, 16, 16, 16); },
         0x5A5A & 0x7FFF},
        {"modulation per channel: (c x f) >> 4",
         [] { return (int)sw_modulate((uint16_t)(31 | (10 << 5) | (1 << 10)), 8, 24, 31); },
         15 | (15 << 5) | (1 << 10)},
        {"raw texels keep their colour, without bit 15",
         [] {
             put_textured(sw_target_1x(), 42, 40, 0x8421, 31, 31, 31, 1);
             return (int)at(42, 40);
         },
         0x0421},
        {"blend mode 0 averages", [] { return (int)sw_blend(10 | (31 << 5), 21 | (0 << 5), 0); }, 15 | (15 << 5)},
        {"blend mode 1 adds up to 31", [] { return (int)sw_blend(20 | (3 << 10), 20 | (4 << 10), 1); }, 31 | (7 << 10)},
        {"blend mode 2: back 5 minus front 9 is 0", [] { return (int)sw_blend(5 | (9 << 5), 9 | (5 << 5), 2); },
         0 | (4 << 5)},
        {"blend mode 3: back 30 plus front 8 / 4 is 31", [] { return (int)sw_blend(30 | (3 << 10), 8 | (7 << 10), 3); },
         31 | (4 << 10)},
        {"a semi-transparent textured pixel blends only with bit 15 set",
         [] {
             at(43, 40) = 4;
             at(44, 40) = 4;
             // Mode 1 adds: 4 + 3 = 7 where bit 15 is set, while the other pixel is simply
             // replaced by 3.
             sw_set_semi_transparency(1, 1);
             put_textured(sw_target_1x(), 43, 40, 0x8003, 16, 16, 16, 0);
             put_textured(sw_target_1x(), 44, 40, 0x0003, 16, 16, 16, 0);
             sw_set_semi_transparency(0, 0);
             // Packs both pixels into one result, the first in the high byte, which works because
             // both values are below 256.
             return (int)(at(43, 40) << 8 | at(44, 40));
         },
         7 << 8 | 3},
        {"mask check leaves a pixel with bit 15 set",
         [] {
             at(45, 40) = 0x8001;
             // The second argument is the check. An untextured and a textured pixel are both
             // tried, since each has its own write path.
             sw_set_mask_bits(0, 1);
             sw_put_untextured(sw_target_1x(), 45, 40, 0x7FFF);
             put_textured(sw_target_1x(), 45, 40, 0x7FFF, 16, 16, 16, 0);
             sw_set_mask_bits(0, 0);
             return (int)at(45, 40);
         },
         0x8001},
        {"mask set marks every written pixel, whatever the texel's bit 15",
         [] {
             sw_set_mask_bits(1, 0);
             put_textured(sw_target_1x(), 46, 40, 0x0003, 16, 16, 16, 0);
             sw_set_mask_bits(0, 0);
             return (int)at(46, 40);
         },
         0x8003},
        {"bilinear: fractions exactly 128 use only the base texel",
         [] {
             // A fraction of 0.5 is 128 of 256, at the texel's centre, where the neighbours weigh
             // nothing. They are full blue, so any share of them would show.
             at(10, 0) = 0x0010;
             at(9, 0) = 0x7C00;
             at(11, 0) = 0x7C00;
             at(10, 1) = 0x7C00;
             return (int)texel_fetch_bilinear(10.5f, 0.5f, page(0, 0, 2), 0, 0);
         },
         0x0010},
        {"bilinear: three transparent neighbours leave the base texel",
         [] {
             // The neighbours' weights are dropped and the sum is divided by what remains, here
             // 192 x 192, so the base texel comes back undimmed.
             at(20, 20) = 0x0421;
             at(21, 20) = 0;
             at(20, 21) = 0;
             at(21, 21) = 0;
             return (int)texel_fetch_bilinear(20.75f, 20.75f, page(0, 0, 2), 0, 0);
         },
         0x0421},
        {"bilinear: a transparent base texel gives transparent",
         [] {
             // The neighbour is white and would show if the filter mixed it in.
             at(30, 30) = 0;
             at(31, 30) = 0x7FFF;
             return (int)texel_fetch_bilinear(30.75f, 30.5f, page(0, 0, 2), 0, 0);
         },
         0},
        {"bilinear: a quarter weight towards the neighbour, integer division",
         [] {
             // The weighted mean is (3 x 1 + 31) / 4 = 8.5, which the integer division cuts to 8.
             at(50, 50) = 0x8000 | 1;
             at(51, 50) = 31;
             // u fraction 0.75 -> fu 192, weight 64 towards u + 1; v fraction 0.5 -> weight 0.
             return (int)texel_fetch_bilinear(50.75f, 50.5f, page(0, 0, 2), 0, 0);
         },
         // (192 * 256 * 1 + 64 * 256 * 31) / (256 * 256) = 8; bit 15: 2 x 49152 >= 65536.
         0x8000 | 8},
    };
    for (const Case& c : cases) {
        reset_backend();
        EXPECT_EQ(c.run(), c.want) << c.what;
    }
}

TEST(SwPixel, FilterClampLimits) {
    reset_backend();
    // Rectangle span 16..32: maximum drops by one; reversed span raises the minimum.
    sw_rect_uv_limits(16, 32, 0, 8);
    // The limits are stored as u minimum, v minimum, u maximum, v maximum, so entries 0 and 2
    // belong to u.
    EXPECT_EQ(g_sw.uv_lim[0], 16);
    EXPECT_EQ(g_sw.uv_lim[2], 31);
    EXPECT_EQ(g_sw.uv_lim[1], 0);
    EXPECT_EQ(g_sw.uv_lim[3], 7);
    // The u span runs down from 32 to 16, so 16 is the end not reached and the minimum becomes 17.
    sw_rect_uv_limits(32, 16, 250, 260);
    EXPECT_EQ(g_sw.uv_lim[0], 17);
    EXPECT_EQ(g_sw.uv_lim[2], 32);
    EXPECT_EQ(g_sw.uv_lim[1], 0);  // 250 XOR 259 > 255: whole range
    EXPECT_EQ(g_sw.uv_lim[3], 255);
    // Affine triangle whose u grows along x only: the last texel is never reached.
    const int x[3] = {0, 16, 0}, y[3] = {0, 0, 16}, u[3] = {0, 16, 0}, v[3] = {0, 0, 16};
    // Likewise v grows along y only, so both maxima drop from 16 to 15.
    sw_tri_uv_limits(x, y, u, v);
    EXPECT_EQ(g_sw.uv_lim[0], 0);
    EXPECT_EQ(g_sw.uv_lim[2], 15);
    EXPECT_EQ(g_sw.uv_lim[1], 0);
    EXPECT_EQ(g_sw.uv_lim[3], 15);
}

TEST(SwPixel, FilterOffsetMovesThePixelCentreBackOneSixtyFourth) {
    // Half a pixel at the given scale less 1/64: 0.5 - 0.015625 here, 0.25 - 0.015625 at scale 2.
    EXPECT_FLOAT_EQ(sw_filter_offset(1), 0.484375f);
    EXPECT_FLOAT_EQ(sw_filter_offset(2), 0.234375f);
    // Scale 0 gives the same offset as scale 1 and does not divide by zero.
    EXPECT_FLOAT_EQ(sw_filter_offset(0), 0.484375f);
}

// Every entry of the spans' table of positions is the quotient a division gives: each width it
// holds, from k 0 to the last lane a final step of sixteen reaches past the span's end. Widths
// past the table's have none, so their spans divide.
TEST(SwPixel, SpanPositionsAreTheRoundedQuotients) {
    const float* first = sw_span_positions(1);
    // The loop reads through these pointers, so a missing table has to end the test here.
    ASSERT_NE(first, nullptr);
    int wrong = 0;
    for (int d = 1; d <= kSwSpanPositionsWidest; ++d) {
        const float* p = sw_span_positions(d);
        // Checks that the rows lie in one block, each at the offset its width's row function gives
        // from the row of width 1.
        ASSERT_EQ(p, first + sw_span_positions_row(d)) << "width " << d;
        for (int k = 0; k < d + 16; ++k) {
            if (bits_of(p[k]) == bits_of(rounded_quotient(k, d))) continue;
            ADD_FAILURE() << "width " << d << ", k " << k << ": " << p[k] << " for " << rounded_quotient(k, d);
            // Stops after ten wrong entries, so a broken table does not flood the log.
            if (++wrong == 10) return;
        }
    }
    EXPECT_EQ(sw_span_positions(0), nullptr);
    EXPECT_EQ(sw_span_positions(kSwSpanPositionsWidest + 1), nullptr);
    EXPECT_EQ(sw_span_positions(-5), nullptr);
}
