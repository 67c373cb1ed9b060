// Texture filter modes 1 to 3 at 1x on small magnified fixtures: the expected colours come from
// the bilinear weights of the sample position (samples lie on the integer pixel grid; sprites
// sample half a texel in).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gl_window_env.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/sw/sw_backend.h"

namespace {

uint16_t s_vram[1024 * 512];
const uint16_t kPage = 512 / 64 | 2 << 7;  // 15-bit texels at (512, 0)
const uint16_t RED = 0x001F, BLUE = 0x7C00, GREY = 0x4210, BACK = 0x2108;

class GlFilter : public ::testing::Test {
protected:
    void SetUp() override {
        gl = gl_test_backend(1, s_vram);
        ASSERT_NE(gl, nullptr) << "no OpenGL window";
        gl->set_color_modulation(128, 128, 128, 1);
        accurate_ = gl_renderer_accurate_blending();
        gl_renderer_set_accurate_blending(0);
    }
    void TearDown() override {
        gl->set_texture_filter(0);
        gl->set_semi_transparency(0, 0);
        gl_renderer_set_accurate_blending(accurate_);
        gl_renderer_sync_cpu();
        // The software rasteriser did not draw the precise triangles, so it still holds their
        // one-shot positions.
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
    // A 4 x 4 block of texels, given column by column (every row the same) or all 16.
    void texels(const std::vector<uint16_t>& t) {
        std::vector<uint16_t> block(16);
        for (int i = 0; i < 16; ++i) block[i] = t.size() == 4 ? t[i % 4] : t[i];
        gl->vram_transfer_in(512, 0, 4, 4, block.data());
    }
    // 8-bit RGB of a pixel of the surface.
    void rgb(int x, int y, int* r, int* g, int* b) {
        uint32_t px[4] = {};
        int ow = 0, oh = 0;
        ASSERT_GT(gl_renderer_read_display_hires(x, y, 1, 1, px, 4, &ow, &oh), 0);
        *r = (px[0] >> 16) & 255;
        *g = (px[0] >> 8) & 255;
        *b = px[0] & 255;
    }
    int accurate_ = 0;
    const GpuBackend* gl = nullptr;
};

// A 5-bit channel blended with weight f towards another, as 8 bits (31 -> 255).
int mix8(int a5, int b5, double f) { return (int)std::lround(((1 - f) * a5 + f * b5) * 255.0 / 31.0); }

}  // namespace

// Four texels stretched over 64 pixels: pixel j samples u = 0.5 + j / 16, so its bilinear
// position is j / 16 texels past texel 0's centre.
TEST_F(GlFilter, BilinearWeightsTransparencyAndMaskBit) {
    struct Case {
        const char* what;
        std::vector<uint16_t> tex;
        int semi;  // -1 opaque, else additive
        int x, y;
        int r, g, b;  // 8-bit, -1: the background stays
    } cases[] = {
        {"a quarter towards blue", {RED, BLUE, RED, BLUE}, -1, 4, 2, mix8(31, 0, 0.25), 0, mix8(0, 31, 0.25)},
        {"half way", {RED, BLUE, RED, BLUE}, -1, 24, 2, mix8(31, 0, 0.5), 0, mix8(0, 31, 0.5)},
        {"on a texel", {RED, BLUE, RED, BLUE}, -1, 16, 2, 0, 0, 255},
        {"transparent neighbour weighs nothing", {RED, 0, RED, 0}, -1, 4, 2, 255, 0, 0},
        {"transparent nearest texel cuts out", {RED, 0, RED, 0}, -1, 12, 2, -1, -1, -1},
        // Texel (0, 0) without the mask bit, the other three with it: at (7, 7) its weight is
        // (9/16)^2 and the mask-bit average 0.68 blends; at (2, 2) it is 0.23 and it does not.
        {"mask-bit average blends",
         {GREY, GREY | 0x8000, 0, 0, GREY | 0x8000, GREY | 0x8000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         1,
         7,
         7,
         mix8(24, 0, 0),
         mix8(24, 0, 0),
         mix8(24, 0, 0)},
        {"mask-bit average below a half",
         {GREY, GREY | 0x8000, 0, 0, GREY | 0x8000, GREY | 0x8000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         1,
         2,
         2,
         mix8(16, 0, 0),
         mix8(16, 0, 0),
         mix8(16, 0, 0)},
    };
    for (const Case& c : cases) {
        gl->set_texture_filter(0);
        gl->fill_rect(0, 0, 128, 64, BACK);
        texels(c.tex);
        gl->set_texture_filter(1);
        gl->set_semi_transparency(c.semi >= 0, c.semi >= 0 ? c.semi : 0);
        if (c.tex.size() == 4)
            gl->draw_textured_rect_scaled(0, 0, 64, 16, 0, 0, 4, 1, 0, 0, kPage);
        else
            gl->draw_textured_rect_scaled(0, 0, 32, 32, 0, 0, 2, 2, 0, 0, kPage);
        int r, g, b, br, bg, bb;
        rgb(c.x, c.y, &r, &g, &b);
        rgb(100, 40, &br, &bg, &bb);
        if (c.r < 0) {
            EXPECT_EQ(r, br) << c.what;
            EXPECT_EQ(g, bg) << c.what;
            EXPECT_EQ(b, bb) << c.what;
            continue;
        }
        EXPECT_NEAR(r, c.r, 3) << c.what;
        EXPECT_NEAR(g, c.g, 3) << c.what;
        EXPECT_NEAR(b, c.b, 3) << c.what;
    }
}

// Stable filtering (2) is nearest sampling on a plain sprite; on a precise triangle it blends
// only texels whose mask bit is the nearest texel's. Edge-directed (3) below 2x magnification
// is the nearest texel.
TEST_F(GlFilter, StableAndEdgeDirectedModes) {
    texels({RED | 0x8000, BLUE, RED | 0x8000, BLUE});
    int r, g, b;

    gl->fill_rect(0, 0, 128, 128, 0);
    gl->set_texture_filter(2);
    gl->draw_textured_rect_scaled(0, 0, 64, 16, 0, 0, 4, 1, 0, 0, kPage);
    rgb(4, 2, &r, &g, &b);
    EXPECT_EQ(r, 255) << "plain sprite: nearest";
    EXPECT_EQ(b, 0);

    // Triangle (0,0) (64,0) (0,64) with u = x / 16: pixel 12 is a quarter past texel 0's centre.
    gl->fill_rect(0, 0, 128, 128, 0);
    gl->set_precise_triangle(1, 0, 0, 64 << 16, 0, 0, 64 << 16);
    gl->draw_textured_triangle(0, 0, 0, 0, 64, 0, 4, 0, 0, 64, 0, 4, 0, 0, kPage);
    rgb(12, 4, &r, &g, &b);
    EXPECT_EQ(r, 255) << "blue has another mask bit: left out";
    EXPECT_EQ(b, 0);

    gl->fill_rect(0, 0, 128, 128, 0);
    gl->set_texture_filter(1);
    gl->set_precise_triangle(1, 0, 0, 64 << 16, 0, 0, 64 << 16);
    gl->draw_textured_triangle(0, 0, 0, 0, 64, 0, 4, 0, 0, 64, 0, 4, 0, 0, kPage);
    rgb(12, 4, &r, &g, &b);
    EXPECT_NEAR(r, mix8(31, 0, 0.25), 3) << "bilinear on the same triangle";
    EXPECT_NEAR(b, mix8(0, 31, 0.25), 3);

    // One texel per pixel: each pixel is its texel.
    gl->fill_rect(0, 0, 128, 128, 0);
    gl->set_texture_filter(3);
    gl->draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 0, kPage);
    for (int x = 0; x < 4; ++x) {
        rgb(x, 1, &r, &g, &b);
        EXPECT_EQ(r, x % 2 ? 0 : 255) << x;
        EXPECT_EQ(b, x % 2 ? 255 : 0) << x;
    }
}

// Stable filtering over a footprint wider than a texel: a precise triangle squeezing 64 texels
// of alternating red and blue columns into 16 pixels averages points one texel apart, so every
// pixel is half red and half blue whatever the sample's fraction; nearest sampling keeps one
// pure colour.
TEST_F(GlFilter, StableModeAveragesTheFootprint) {
    std::vector<uint16_t> cols(64 * 4);
    for (int i = 0; i < 64 * 4; ++i) cols[(size_t)i] = i % 2 ? BLUE : RED;
    gl->vram_transfer_in(512, 0, 64, 4, cols.data());
    struct Row {
        int filter;
        bool averaged;
    } rows[] = {{2, true}, {0, false}};
    for (const Row& row : rows) {
        gl->fill_rect(0, 0, 128, 128, 0);
        gl->set_texture_filter(row.filter);
        gl->set_precise_triangle(1, 0, 0, 16 << 16, 0, 0, 16 << 16);
        gl->draw_textured_triangle(0, 0, 0, 0, 16, 0, 64, 0, 0, 16, 0, 0, 0, 0, kPage);
        for (int x = 1; x < 8; ++x) {
            int r, g, b;
            rgb(x, 2, &r, &g, &b);
            if (row.averaged) {
                EXPECT_NEAR(r, mix8(31, 0, 0.5), 4) << "pixel " << x;
                EXPECT_NEAR(b, mix8(0, 31, 0.5), 4) << "pixel " << x;
            } else {
                EXPECT_TRUE((r == 255 && b == 0) || (r == 0 && b == 255)) << "pixel " << x << ": " << r << "," << b;
            }
        }
    }
}

// Edge-directed filtering (3) magnified 8 times (footprint w = 1/8 + 1/8): red texel (0, 0)
// with its right, lower and diagonal neighbours blue is a corner across an edge, so towards
// that corner blue is blended in by a = clamp((lx + ly - 1.5) / w + 0.5, 0, 1), where pixel j
// lies j / 8 past the texel's centre (lx = 0.5 + j / 8). With its right neighbour red too there
// is no corner; magnified only 4 times (w = 1/2) the nearest texel stays.
TEST_F(GlFilter, EdgeDirectedModeBlendsTowardsACornerAcrossAnEdge) {
    struct Case {
        const char* what;
        uint16_t right;
        int magnify, x, y;
        double a;
    } cases[] = {
        {"at the centre", BLUE, 8, 0, 0, 0.0},          {"short of the band", BLUE, 8, 1, 1, 0.0},
        {"on the diagonal's middle", BLUE, 8, 2, 2, 0.5}, {"off the diagonal", BLUE, 8, 3, 1, 0.5},
        {"at the corner", BLUE, 8, 3, 3, 1.0},          {"no corner: the right is alike", RED, 8, 3, 3, 0.0},
        {"magnified 4 times", BLUE, 4, 1, 1, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> block(16, BLUE);
        block[0] = RED;
        block[1] = c.right;
        gl->set_texture_filter(0);
        gl->fill_rect(0, 0, 128, 128, 0);
        texels(block);
        gl->set_texture_filter(3);
        gl->draw_textured_rect_scaled(0, 0, 4 * c.magnify, 4 * c.magnify, 0, 0, 4, 4, 0, 0, kPage);
        int r, g, b;
        rgb(c.x, c.y, &r, &g, &b);
        EXPECT_NEAR(r, mix8(31, 0, c.a), 4) << c.what;
        EXPECT_NEAR(b, mix8(0, 31, c.a), 4) << c.what;
    }
}
