// The hardware's own cases, each drawn by the plain form and by the runtime's rasteriser: the
// plain form is the model the generated differential tests hold the runtime to, so it must give
// the hardware's answers itself. Expected pixels are the hardware's, worked out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/gpu/sw/sw_backend.h"
#include "tests/unit/gpu/sw/sw_raster_reference.h"

namespace {

// Video memory for both sides, 1024 x 512 words of 16 bits. A case plants its texels, palettes and
// background pixels here through at(), the renderer is handed the same storage, and the test reads
// the results back from it. The renderer gets the raw data pointer, so the vector must keep its
// size.
std::vector<uint16_t> g_mem(1024 * 512);
// Has no bounds check: an x past 1023 lands in the next row.
uint16_t& at(int x, int y) { return g_mem[y * 1024 + x]; }

// The drawing operations of one side.
struct Side {
    // Typed from the runtime's functions, so a plain function whose signature drifts from its
    // counterpart stops kPlain from compiling.
    decltype(&sw_draw_flat_triangle) flat;
    decltype(&sw_draw_gouraud_triangle) gouraud;
    decltype(&sw_draw_textured_triangle) textured;
    decltype(&sw_draw_flat_rect) flat_rect;
    decltype(&sw_draw_textured_rect) textured_rect;
    decltype(&sw_draw_textured_rect_scaled) scaled_rect;
    decltype(&sw_draw_line) line;
    decltype(&sw_draw_shaded_line) shaded_line;
};
// Filled by position, in the order of Side's members, as is kRuntime below.
const Side kPlain{ref_sw_draw_flat_triangle, ref_sw_draw_gouraud_triangle, ref_sw_draw_textured_triangle,
                  ref_sw_draw_flat_rect,     ref_sw_draw_textured_rect,    ref_sw_draw_textured_rect_scaled,
                  ref_sw_draw_line,          ref_sw_draw_shaded_line};
const Side kRuntime{sw_draw_flat_triangle, sw_draw_gouraud_triangle, sw_draw_textured_triangle,
                    sw_draw_flat_rect,     sw_draw_textured_rect,    sw_draw_textured_rect_scaled,
                    sw_draw_line,          sw_draw_shaded_line};

struct Pixel {
    int x, y;
    // Memory is cleared before each run, so 0 stands for an untouched pixel unless the case
    // planted something there.
    uint16_t want;
};

struct Case {
    const char* what;
    // Runs once for each side, so whatever it plants or sets must be done inside it and not once
    // beforehand.
    std::function<void(const Side&)> draw;  // sets what it needs, then draws
    std::vector<Pixel> pixels;
};

constexpr uint16_t kWhite = 0x7FFF;
// xbase counts steps of 64 columns and depth goes to bits 7 and 8: page(5, 0) starts at column
// 320, page(8, 2) at column 512. The y base stays 0, so v counts from row 0.
constexpr uint16_t page(int xbase, int depth) { return (uint16_t)(xbase | (depth << 7)); }

// Row y of a flat triangle from x0 to x1 - 1 written, x1 not.
void row(std::vector<Pixel>* p, int y, int x0, int x1, uint16_t c) {
    for (int x = x0; x < x1; ++x) p->push_back({x, y, c});
    // The extra pixel catches a span drawn one too wide.
    p->push_back({x1, y, 0});
}

std::vector<Case> cases() {
    std::vector<Case> c;
    {
        std::vector<Pixel> p;
        // The slanted edge crosses row y at x = 4 - y and that pixel is left out, which gives
        // widths 4, 3, 2 and 1.
        row(&p, 0, 0, 4, kWhite), row(&p, 1, 0, 3, kWhite), row(&p, 2, 0, 2, kWhite), row(&p, 3, 0, 1, kWhite);
        p.push_back({0, 4, 0});
        c.push_back({"triangle (0,0) (4,0) (0,4): right ends and the bottom row left out",
                     [](const Side& s) { s.flat(0, 0, 4, 0, 0, 4, kWhite); }, p});
    }
    c.push_back({"three vertices on one row draw nothing", [](const Side& s) { s.flat(0, 5, 9, 5, 4, 5, kWhite); },
                 {{0, 5, 0}, {4, 5, 0}, {8, 5, 0}}});
    {
        // Additive blending over black: a pixel drawn twice would hold 2.
        std::vector<Pixel> p;
        // Columns 20 to 29 and rows 20 to 26: the quad's right column 30 and bottom row 27 are not
        // drawn.
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 10; ++x) p.push_back({x + 20, y + 20, 1});
        c.push_back({"a quad's two triangles draw their shared edge once",
                     [](const Side& s) {
                         // With mode 1 a pixel missed by both triangles would stay 0, so gaps
                         // along the edge (30,20) to (20,27) show as well as overlaps.
                         sw_set_semi_transparency(1, 1);
                         s.flat(20, 20, 30, 20, 20, 27, 1);
                         s.flat(30, 20, 20, 27, 30, 27, 1);
                     },
                     p});
    }
    // The expected reds fit a drop that is truncated, not a truncated result: 31 x 1/4 = 7.75
    // takes 7 off and leaves 24, 15.5 takes 15 and leaves 16, 23.25 takes 23 and leaves 8.
    c.push_back({"Gouraud from red 31 to red 0 over four pixels: fractions 0, 1/4, 1/2, 3/4",
                 [](const Side& s) { s.gouraud(0, 0, 31, 4, 0, 0, 0, 1, 31); },
                 {{0, 0, 31}, {1, 0, 24}, {2, 0, 16}, {3, 0, 8}, {4, 0, 0}}});
    c.push_back({"collinear textured triangle draws nothing",
                 [](const Side& s) {
                     // Makes the texel at u 0, v 0 opaque, so zeros along the diagonal mean that
                     // no pixel was drawn, not that the texel was transparent.
                     at(0, 0) = kWhite;
                     s.textured(0, 0, 0, 0, 2, 2, 0, 0, 4, 4, 0, 0, 0, 0, page(0, 2));
                 },
                 {{1, 1, 0}, {2, 2, 0}, {0, 0, kWhite}}});
    c.push_back({"mask checking keeps a pixel with bit 15; mask setting marks the rest",
                 [](const Side& s) {
                     at(2, 0) = 0x8001;
                     // The first argument turns mask setting on, the second mask checking. Column
                     // 2 already has bit 15 and keeps 0x8001; its neighbours get 0x0010 with bit
                     // 15 added.
                     sw_set_mask_bits(1, 1);
                     s.flat_rect(0, 0, 4, 1, 0x0010);
                 },
                 {{1, 0, 0x8010}, {2, 0, 0x8001}, {3, 0, 0x8010}}});
    c.push_back({"4-bit page at x 320: u 0 the low nibble of column 320, u 7 bits 12-15 of column 321",
                 [](const Side& s) {
                     at(320, 40) = 0x0004;
                     at(321, 40) = 0x7000;
                     // The palette starts at column 16 of row 10, so index 4 reads column 20 and
                     // index 7 column 23.
                     at(16 + 4, 10) = 0x1004;
                     at(16 + 7, 10) = 0x1007;
                     // Starts at u 0, so pixel 107 samples u 7: column 320 + 7 / 4 = 321, bits 12
                     // to 15.
                     s.textured_rect(100, 100, 8, 1, 0, 40, 16, 10, page(5, 0));
                 },
                 {{100, 100, 0x1004}, {107, 100, 0x1007}}});
    c.push_back({"8-bit page: u 255 reads the high byte of column x base + 127",
                 [](const Side& s) {
                     // 255 / 2 = 127 gives the column and the odd u picks the high byte, 0xC8,
                     // which is then the palette column.
                     at(64 + 127, 5) = 0xC800;
                     at(0xC8, 7) = 0x2222;
                     s.textured_rect(100, 100, 1, 1, 255, 5, 0, 7, page(1, 1));
                 },
                 {{100, 100, 0x2222}}});
    c.push_back({"a palette entry of 0 is transparent, 0x8000 is black with the semi-transparency bit",
                 [](const Side& s) {
                     at(448, 0) = 0x0010;  // indices 0 and 1
                     at(0, 9) = 0x0000;
                     at(1, 9) = 0x8000;
                     // A background other than 0 tells a skipped pixel from one drawn black. The
                     // black one ends as 0x0000 because bit 15 of the texel is not carried over.
                     for (int x = 100; x < 102; ++x) at(x, 100) = 0x1111;
                     s.textured_rect(100, 100, 2, 1, 0, 0, 0, 9, page(7, 0));
                 },
                 {{100, 100, 0x1111}, {101, 100, 0x0000}}});
    c.push_back({"a 16 x 16 rectangle at u 250 wraps to u 0 after six columns",
                 [](const Side& s) {
                     // Texel u holds u + 1, so a pixel names the column it came from and no texel
                     // in the row is the transparent 0.
                     for (int u = 0; u < 256; ++u) at(512 + u, 0) = (uint16_t)(u + 1);
                     // Pixel 5 reads u 255 and pixel 6 reads u 256, wrapped to 0. Just row 0 of
                     // the page is filled, so the second row of the rectangle reads transparent
                     // texels and stays 0.
                     s.textured_rect(0, 300, 16, 16, 250, 0, 0, 0, page(8, 2));
                 },
                 {{0, 300, 251}, {5, 300, 256}, {6, 300, 1}, {15, 300, 10}, {0, 301, 0}}});
    c.push_back({"a stretched rectangle over twice its texels repeats each twice; reversed ends mirror",
                 [](const Side& s) {
                     for (int u = 0; u < 256; ++u) at(512 + u, 0) = (uint16_t)(u + 1);
                     s.scaled_rect(0, 300, 16, 1, 0, 0, 8, 0, 0, 0, page(8, 2));
                     // The distance walked from u 8 is what gets truncated: pixel 1 is half a
                     // texel along and still reads u 8, value 9, and pixel 2 reads u 7, value 8.
                     s.scaled_rect(0, 301, 16, 1, 8, 0, 0, 0, 0, 0, page(8, 2));
                 },
                 {{0, 300, 1}, {1, 300, 1}, {2, 300, 2}, {15, 300, 8}, {0, 301, 9}, {1, 301, 9}, {2, 301, 8}}});
    c.push_back({"texture window mask x 31, offset x 31: every u reads (u AND 7) OR 248",
                 [](const Side& s) {
                     for (int u = 0; u < 256; ++u) at(512 + u, 0) = (uint16_t)(u + 1);
                     // The mask sits in bits 0 to 4 and the offset in bits 10 to 14, both in steps
                     // of 8 texels: u 9 becomes 1 + 248 = 249 and reads 250.
                     sw_set_texture_window(31 | (31 << 10));
                     s.textured_rect(0, 300, 10, 1, 0, 0, 0, 0, page(8, 2));
                 },
                 {{0, 300, 249}, {7, 300, 256}, {8, 300, 249}, {9, 300, 250}}});
    c.push_back({"modulation by 31 of channel 31 stays 31, by 16 leaves a channel alone",
                 [](const Side& s) {
                     at(512, 0) = 0x7C1F;  // red 31, blue 31
                     // 0xF8 is 31 x 8 and 0x80 is 16 x 8. Red gives 31 x 31 / 16 = 60, capped at
                     // 31; blue gives 31 x 16 / 16 = 31.
                     sw_set_color_modulation(0xF8, 0x80, 0x80, 0);
                     s.textured_rect(0, 300, 1, 1, 0, 0, 0, 0, page(8, 2));
                 },
                 {{0, 300, 0x7C1F}}});
    c.push_back({"blend mode 2 with back 5 and front 9 gives 0; mode 3 with back 30 and front 8 gives 31",
                 [](const Side& s) {
                     at(0, 300) = 5;
                     at(1, 300) = 30;
                     // Each mode is set just before its own rectangle: 5 - 9 is held at 0, and 30
                     // + 8 / 4 = 32 is held at 31.
                     sw_set_semi_transparency(1, 2);
                     s.flat_rect(0, 300, 1, 1, 9);
                     sw_set_semi_transparency(1, 3);
                     s.flat_rect(1, 300, 1, 1, 8);
                 },
                 {{0, 300, 0}, {1, 300, 31}}});
    c.push_back({"a textured rectangle blends only texels with bit 15 set",
                 [](const Side& s) {
                     at(512, 0) = 0x8002;
                     at(513, 0) = 0x0002;
                     at(0, 300) = 4, at(1, 300) = 4;
                     // Mode 0 averages: the first texel gives (4 + 2) / 2 = 3, while the second
                     // has bit 15 clear and replaces the 4 with 2.
                     sw_set_semi_transparency(1, 0);
                     s.textured_rect(0, 300, 2, 1, 0, 0, 0, 0, page(8, 2));
                 },
                 {{0, 300, 3}, {1, 300, 2}}});
    // The ideal y is 1/3 at x 1 and 2/3 at x 2, so the step to row 1 falls between them. The two
    // zero pixels catch a step taken too early or too late.
    c.push_back({"line (0,0) to (3,1) writes (0,0) (1,0) (2,1) (3,1)",
                 [](const Side& s) { s.line(0, 0, 3, 1, kWhite); },
                 {{0, 0, kWhite}, {1, 0, kWhite}, {2, 0, 0}, {2, 1, kWhite}, {3, 1, kWhite}, {1, 1, 0}}});
    c.push_back({"a line with equal ends writes one point", [](const Side& s) { s.line(7, 7, 7, 7, kWhite); },
                 {{7, 7, kWhite}, {6, 7, 0}, {8, 7, 0}, {7, 6, 0}, {7, 8, 0}}});
    // Red rises by one per point, and the end point is drawn too, unlike the right end of a
    // triangle's row.
    c.push_back({"a shaded line from red 0 to red 31 over 31 steps writes red k at point k",
                 [](const Side& s) { s.shaded_line(0, 200, 0, 31, 200, 31); },
                 {{0, 200, 0}, {1, 200, 1}, {16, 200, 16}, {30, 200, 30}, {31, 200, 31}}});
    return c;
}

TEST(SwHardwareCases, PlainFormAndRasteriserGiveTheHardwaresPixels) {
    for (const Case& c : cases()) {
        for (const Side* side : {&kPlain, &kRuntime}) {
            std::fill(g_mem.begin(), g_mem.end(), 0);
            // Cases leave mask bits, blending and the texture window as they set them, so the next
            // run depends on this call to start from the default state.
            sw_renderer_init(g_mem.data());
            sw_renderer_set_scale(1);
            // 128 is the neutral factor; set again here because the modulation case changes it.
            sw_set_color_modulation(128, 128, 128, 0);
            c.draw(*side);
            for (const Pixel& p : c.pixels)
                EXPECT_EQ(at(p.x, p.y), p.want)
                    << c.what << (side == &kPlain ? " (plain form)" : " (rasteriser)") << ": pixel (" << p.x << ", "
                    << p.y << ")";
        }
    }
}

}  // namespace
