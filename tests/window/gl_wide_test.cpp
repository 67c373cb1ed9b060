// Native-wide targets, their read-backs and the wide pass; precise depth; projected
// triangles. On a hidden window under Xvfb (Mesa's software renderer).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "gl_window_env.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/sw/sw_backend.h"

namespace {

// The 4:3 picture is 320 wide; the wide target adds a 53-pixel margin on each side.
enum { WIDE_W = 426, MARGIN = 53, CENTRE = WIDE_W - 2 * MARGIN };

uint16_t s_vram[1024 * 512];

class GlWideTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(gl_test_window(), nullptr) << "no OpenGL window";
        ASSERT_EQ(gl_test_bring_up(scale()), 1);
        std::fill(std::begin(s_vram), std::end(s_vram), 0);
        gl = gl_backend_get();
        gl->init(s_vram);
        gl->set_draw_area(0, 0, 319, 239);
        gl->set_semi_transparency(0, 0);
        gl->set_mask_bits(0, 0);
    }
    void TearDown() override {
        gl->wide_configure(0, 0);
        gl_renderer_sync_cpu();
    }
    virtual int scale() const { return 1; }
    const GpuBackend* gl = nullptr;
};

class GlWide1x : public GlWideTest {};
class GlWide2x : public GlWideTest {
    int scale() const override { return 2; }
};

// ARGB of a 15-bit colour on its top five bits per channel.
uint32_t top5(uint32_t argb) { return argb & 0x00F8F8F8u; }
uint32_t expect_rgb(uint16_t c) {
    return (uint32_t)(c & 31) << 19 | (uint32_t)((c >> 5) & 31) << 11 | (c >> 10 & 31) << 3;
}

}  // namespace

TEST_F(GlWide1x, SameWidthKeepsTheTargetsOneMorePixelFreesThem) {
    gl->wide_configure(WIDE_W, MARGIN);
    gl->wide_set_target(0);
    GLuint first = g_glr.wide_cur;
    ASSERT_NE(first, 0u);
    gl->wide_configure(WIDE_W, MARGIN);
    EXPECT_EQ(g_glr.wide_fbo[0], first);
    EXPECT_EQ(g_glr.wide_cur, first);
    gl->wide_configure(WIDE_W + 1, MARGIN);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_glr.wide_fbo[i], 0u);
    EXPECT_EQ(g_glr.wide_cur, 0u);
}

TEST_F(GlWide1x, AFifthBaseLineGetsNoTarget) {
    gl->wide_configure(WIDE_W, MARGIN);
    for (int base : {0, 256, 320, 640}) {
        gl->wide_set_target(base);
        EXPECT_NE(g_glr.wide_cur, 0u) << base;
    }
    gl->wide_set_target(700);
    EXPECT_EQ(g_glr.wide_cur, 0u);
    std::vector<uint32_t> px(WIDE_W);
    EXPECT_EQ(gl->render_wide_display(px.data(), WIDE_W * 4, 700, 0, 1), 0);
}

TEST_F(GlWide1x, MarginClearsTouchOnlyTheSidesAsked) {
    struct Case {
        int margin, sides;
        bool left, right;
    } cases[] = {{0, 3, false, false}, {MARGIN, 2, false, true}, {MARGIN, 1, true, false}, {MARGIN, 3, true, true}};
    std::vector<uint32_t> row(WIDE_W);
    // Without the fast path the read-back shows the target itself (with a margin of 0 its
    // centre is the whole target and would come from the surface).
    g_glr.wide_fast = 0;
    for (const Case& c : cases) {
        gl->wide_configure(0, 0);
        gl->wide_configure(WIDE_W, c.margin);
        gl->wide_clear(0, 0, 240, 0x001F);  // red everywhere
        gl->wide_clear_margins(0, 10, 5, 0x7C00, c.sides);
        ASSERT_EQ(gl->render_wide_display(row.data(), WIDE_W * 4, 0, 12, 1), WIDE_W);
        const uint32_t blue = expect_rgb(0x7C00), red = expect_rgb(0x001F);
        EXPECT_EQ(top5(row[0]), c.left ? blue : red) << c.margin << "/" << c.sides;
        EXPECT_EQ(top5(row[MARGIN - 1]), c.left ? blue : red) << c.margin << "/" << c.sides;
        EXPECT_EQ(top5(row[WIDE_W - MARGIN]), c.right ? blue : red) << c.margin << "/" << c.sides;
        EXPECT_EQ(top5(row[WIDE_W - 1]), c.right ? blue : red) << c.margin << "/" << c.sides;
        // Rows outside the clear keep the first colour.
        ASSERT_EQ(gl->render_wide_display(row.data(), WIDE_W * 4, 0, 15, 1), WIDE_W);
        EXPECT_EQ(top5(row[0]), red);
        EXPECT_EQ(top5(row[WIDE_W - 1]), red);
    }
    g_glr.wide_fast = 1;
}

TEST_F(GlWide1x, ClearWithTheMaskBitSetsAlphaAndStencil) {
    gl->wide_configure(WIDE_W, MARGIN);
    gl->wide_set_target(0);
    gl->wide_clear(0, 0, 240, 0x801F);
    uint8_t rgba[4] = {};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_glr.wide_cur);
    p_glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(rgba[3], 255);
    // Stencil 1: a mask-checking draw over the margin leaves it alone, while the same draw
    // over a margin cleared without the bit lands.
    gl->wide_clear(0, 100, 20, 0x001F);
    gl->set_mask_bits(0, 1);
    gl->draw_flat_rect(-40, 0, 40, 130, 0x03E0);
    gl->set_mask_bits(0, 0);
    std::vector<uint32_t> row(WIDE_W);
    ASSERT_EQ(gl->render_wide_display(row.data(), WIDE_W * 4, 0, 50, 1), WIDE_W);
    EXPECT_EQ(top5(row[20]), expect_rgb(0x001F));
    ASSERT_EQ(gl->render_wide_display(row.data(), WIDE_W * 4, 0, 110, 1), WIDE_W);
    EXPECT_EQ(top5(row[20]), expect_rgb(0x03E0));
}

TEST_F(GlWide1x, OnlyDrawsPastTheCentreGetAWidePass) {
    gl->wide_configure(WIDE_W, MARGIN);
    gl->wide_set_target(0);
    std::vector<uint16_t> tex(64 * 64, 0x7FFF);
    gl->vram_transfer_in(512, 0, 64, 64, tex.data());
    const uint16_t page = 512 / 64 | 2 << 7;
    struct Case {
        const char* what;
        int x_max;
        bool textured, stretch;
        uint64_t passes;
    } cases[] = {
        {"textured inside", 319, true, true, 0},
        {"textured one pixel past", 321, true, true, 1},
        {"flat inside, stretch off", 319, false, false, 0},
        {"flat one pixel past, stretch off", 321, false, false, 1},
        // With backdrop stretch on every untextured draw reaches the target.
        {"flat inside, stretch on", 319, false, true, 1},
    };
    for (const Case& c : cases) {
        g_ws_bd_stretch_on = c.stretch;
        uint64_t before = g_glr.wide_passes;
        if (c.textured)
            gl->draw_textured_triangle(100, 10, 0, 0, c.x_max, 20, 20, 0, 100, 60, 0, 40, 0, 0, page);
        else
            gl->draw_flat_triangle(100, 10, c.x_max, 20, 100, 60, 0x1234);
        flush_batches(SITE_FLUSH_API);
        EXPECT_EQ(g_glr.wide_passes - before, c.passes) << c.what;
    }
    g_ws_bd_stretch_on = 1;
}

// Untextured draws waiting in the batch belong before a row clear and in a dump.
TEST_F(GlWide1x, PendingDrawsLandBeforeAClearAndInADump) {
    gl->wide_configure(WIDE_W, MARGIN);
    gl->wide_set_target(0);
    gl->wide_clear(0, 0, 240, 0x0000);
    gl->draw_flat_triangle(-40, 0, -10, 0, -40, 100, 0x03E0);
    gl->wide_clear(0, 0, 240, 0x001F);
    std::vector<uint32_t> row(WIDE_W);
    ASSERT_EQ(gl->render_wide_display(row.data(), WIDE_W * 4, 0, 10, 1), WIDE_W);
    EXPECT_EQ(top5(row[MARGIN - 38]), expect_rgb(0x001F)) << "the clear covers the earlier triangle";

    gl->draw_flat_triangle(-40, 0, -10, 0, -40, 100, 0x03E0);
    std::vector<uint32_t> all((size_t)WIDE_W * 512);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(gl->wide_dump_full(all.data(), (int)all.size(), &w, &h, 0), WIDE_W * 512);
    EXPECT_EQ(w, (uint32_t)WIDE_W);
    EXPECT_EQ(h, 512u);
    EXPECT_EQ(top5(all[(size_t)10 * WIDE_W + MARGIN - 38]), expect_rgb(0x03E0)) << "the dump has the triangle";
    // A buffer of ten rows gets exactly ten.
    EXPECT_EQ(gl->wide_dump_full(all.data(), WIDE_W * 10 + 5, &w, &h, 0), WIDE_W * 10);
    EXPECT_EQ(h, 10u);
}

TEST_F(GlWide2x, ReadBackRowsAreClippedToTheTarget) {
    gl->wide_configure(WIDE_W, MARGIN);
    gl->wide_set_target(0);
    gl->wide_clear(0, 0, 512, 0x001F);
    gl->wide_clear(0, 200, 1, 0x03E0);  // target rows 400 and 401
    struct Case {
        int y, h, rows;
    } cases[] = {{200, 100, 200}, {480, 100, 64}, {511, 4, 2}, {512, 4, 0}};
    std::vector<uint32_t> px((size_t)WIDE_W * 2 * 200);
    for (const Case& c : cases) {
        int n = gl->render_wide_display(px.data(), WIDE_W * 2 * 4, 0, c.y, c.h);
        EXPECT_EQ(n, WIDE_W * 2 * c.rows) << c.y << "+" << c.h;
    }
    ASSERT_EQ(gl->render_wide_display(px.data(), WIDE_W * 2 * 4, 0, 200, 100), WIDE_W * 2 * 200);
    EXPECT_EQ(top5(px[0]), expect_rgb(0x03E0)) << "first row read is target row 400";
    EXPECT_EQ(top5(px[(size_t)WIDE_W * 2 * 2]), expect_rgb(0x001F)) << "row 402";
}

// At 1x the wide read-back of untextured primitives equals the software backend's wide
// surface for the same calls (the fill covers the 4:3 picture with the clear colour, so the
// centre the renderer copies from its surface matches the software surface's).
namespace {

// The wide read-back of seeded flat primitives on both backends; with `view` each seed also
// shifts the view and pads its sides. Returns the seeds that differ.
int wide_readback_faults(const GpuBackend* gl, bool view) {
    std::vector<uint16_t> sw_img(1024 * 512, 0);
    std::vector<uint32_t> a((size_t)WIDE_W * 240), b((size_t)WIDE_W * 240);
    int faulty = 0;
    for (int seed = 0; seed < 60; ++seed) {
        const GpuBackend* backs[2] = {&SW_BACKEND, gl};
        uint16_t* imgs[2] = {sw_img.data(), s_vram};
        std::vector<uint32_t>* outs[2] = {&a, &b};
        for (int k = 0; k < 2; ++k) {
            std::mt19937 rng((uint32_t)seed * 2654435761u + 3u);
            auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
            const GpuBackend* g = backs[k];
            sw_renderer_rebind_vram(imgs[k]);
            g->set_draw_area(0, 0, 319, 239);
            g->wide_configure(WIDE_W, MARGIN);
            g->wide_set_target(0);
            if (view) {
                int shift = in(-24, 24), left = in(0, 30), right = in(0, 30);
                g->wide_set_view(1, shift, left, right);
            }
            uint16_t bg = (uint16_t)in(0, 0x7FFF);
            g->wide_clear(0, 0, 240, bg);
            g->set_mask_bits(0, 0);
            g->fill_rect(0, 0, 320, 240, bg);
            g->fill_rect(in(400, 600), in(0, 200), 64, 32, (uint16_t)in(0, 0x7FFF));
            for (int i = 0; i < 6; ++i) {
                int semi = in(0, 2) == 0;
                g->set_semi_transparency(semi, in(0, 3));
                uint16_t c = (uint16_t)in(0, 0x7FFF);
                int kind = in(0, 4);
                if (kind < 2)
                    g->draw_flat_triangle(in(-60, 380), in(-10, 250), in(-60, 380), in(-10, 250), in(-60, 380),
                                          in(-10, 250), c);
                else if (kind < 4)
                    g->draw_flat_rect(in(-60, 330), in(-10, 230), in(1, 120), in(1, 80), c);
                else  // a backdrop across the whole 4:3 centre, which also covers the margins
                    g->draw_flat_rect(in(-60, 0), in(-10, 230), 320 + in(0, 60), in(1, 80), c);
            }
            g->set_semi_transparency(0, 0);
            EXPECT_EQ(g->render_wide_display(outs[k]->data(), WIDE_W * 4, 0, 0, 240), WIDE_W * 240);
            g->wide_set_view(0, 0, 0, 0);
            g->wide_configure(0, 0);
        }
        int off = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            if (top5(a[i]) == top5(b[i])) continue;
            // Blending keeps 8-bit values on the surface: one 5-bit step is allowed.
            bool step = true;
            for (int sh = 3; sh < 24; sh += 8) {
                int d = (int)((a[i] >> sh) & 31) - (int)((b[i] >> sh) & 31);
                step &= d >= -1 && d <= 1;
            }
            if (!step && off++ == 0)
                ADD_FAILURE() << "seed " << seed << " at (" << i % WIDE_W << "," << i / WIDE_W << ") sw " << std::hex
                              << a[i] << " gl " << b[i];
        }
        faulty += off != 0;
    }
    sw_renderer_rebind_vram(s_vram);
    return faulty;
}

}  // namespace

TEST_F(GlWide1x, ReadBackOfFlatPrimitivesMatchesTheSoftwareBackend) { EXPECT_EQ(wide_readback_faults(gl, false), 0); }

// A shifted view with padded sides moves and clips every draw in the target alike.
TEST_F(GlWide1x, ShiftedViewWithPadsMatchesTheSoftwareBackend) { EXPECT_EQ(wide_readback_faults(gl, true), 0); }

// ---- precise depth ----

namespace {

void precise_triangle(const GpuBackend* g, const int* x, const int* y, float z, uint16_t c) {
    g->set_precise_triangle(1, x[0] * 65536, y[0] * 65536, x[1] * 65536, y[1] * 65536, x[2] * 65536, y[2] * 65536);
    g->set_depth_triangle(1, z, z, z);
    g->draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c);
}

}  // namespace

TEST_F(GlWide1x, NearerPreciseTriangleWinsInEitherOrder) {
    gl_renderer_set_pgxp_depth(1);
    const int ax[3] = {10, 90, 10}, ay[3] = {10, 10, 90};
    const int bx[3] = {30, 110, 30}, by[3] = {30, 30, 110};
    uint16_t near_at[2];
    for (int order = 0; order < 2; ++order) {
        gl->fill_rect(0, 0, 256, 256, 0);
        if (order == 0) {
            precise_triangle(gl, ax, ay, 2000.0f, 0x001F);
            precise_triangle(gl, bx, by, 3000.0f, 0x03E0);
        } else {
            precise_triangle(gl, bx, by, 3000.0f, 0x03E0);
            precise_triangle(gl, ax, ay, 2000.0f, 0x001F);
        }
        gl_renderer_sync_cpu();
        near_at[order] = s_vram[40 * 1024 + 40];
        EXPECT_EQ(s_vram[100 * 1024 + 33], 0x03E0) << "the far triangle outside the overlap";
    }
    EXPECT_EQ(near_at[0], 0x001F);
    EXPECT_EQ(near_at[1], 0x001F);
    gl_renderer_set_pgxp_depth(0);
}

TEST_F(GlWide1x, AFillBetweenDepthTestedTrianglesClearsTheDepthFirst) {
    gl_renderer_set_pgxp_depth(1);
    const int ax[3] = {10, 90, 10}, ay[3] = {10, 10, 90};
    uint64_t before[5];
    gl_renderer_pgxp_depth_clear_reasons(before);
    precise_triangle(gl, ax, ay, 2000.0f, 0x001F);
    gl->fill_rect(0, 0, 128, 128, 0);
    // Farther than the first: drawn only because the fill cleared the depth.
    precise_triangle(gl, ax, ay, 3000.0f, 0x03E0);
    gl_renderer_sync_cpu();
    uint64_t after[5];
    gl_renderer_pgxp_depth_clear_reasons(after);
    EXPECT_EQ(after[2] - before[2], 1u);
    EXPECT_EQ(s_vram[20 * 1024 + 20], 0x03E0);
    gl_renderer_set_pgxp_depth(0);
}

// A precise triangle that OpenGL alone drew leaves nothing behind for the software rasteriser:
// its next plain triangle is the same as before.
TEST_F(GlWide1x, PreciseStateDoesNotOutliveTheTriangleInTheSoftwareRasteriser) {
    static uint16_t img[1024 * 512];
    auto plain = [] {
        std::fill(std::begin(img), std::end(img), 0);
        sw_renderer_rebind_vram(img);
        SW_BACKEND.draw_flat_triangle(20, 20, 60, 25, 30, 70, 0x7FFF);
        sw_renderer_rebind_vram(s_vram);
        return std::vector<uint16_t>(std::begin(img), std::end(img));
    };
    const std::vector<uint16_t> before = plain();
    gl_renderer_set_pgxp_depth(1);
    const int ax[3] = {10, 90, 10}, ay[3] = {10, 10, 90};
    gl->set_perspective_triangle(1, 2.0f, 3.0f, 4.0f);
    precise_triangle(gl, ax, ay, 2000.0f, 0x001F);
    gl_renderer_set_pgxp_depth(0);
    EXPECT_TRUE(plain() == before);
}

// What else starts the depth buffer afresh: a change of the drawing area and a new frame
// (a present). The second triangle is farther and lands only where the depth was cleared.
TEST_F(GlWide1x, AreaChangeAndNewFrameClearTheDepthBeforeTheNextTriangle) {
    struct Case {
        const char* what;
        int reason;
        void (*between)(const GpuBackend*);
    } cases[] = {
        {"drawing area", 1, [](const GpuBackend* g) { g->set_draw_area(0, 0, 318, 239); }},
        {"the same drawing area", -1, [](const GpuBackend* g) { g->set_draw_area(0, 0, 318, 239); }},
        {"new frame", 4, [](const GpuBackend*) { gl_perf_present_enter(); }},
        {"nothing", -1, [](const GpuBackend*) {}},
    };
    gl_renderer_set_pgxp_depth(1);
    const int ax[3] = {10, 90, 10}, ay[3] = {10, 10, 90};
    for (const Case& c : cases) {
        gl->fill_rect(0, 0, 128, 128, 0);
        precise_triangle(gl, ax, ay, 2000.0f, 0x001F);
        uint64_t before[5];
        gl_renderer_pgxp_depth_clear_reasons(before);
        c.between(gl);
        precise_triangle(gl, ax, ay, 2500.0f, 0x03E0);
        gl_renderer_sync_cpu();
        uint64_t after[5];
        gl_renderer_pgxp_depth_clear_reasons(after);
        for (int r = 0; r < 5; ++r) EXPECT_EQ(after[r] - before[r], r == c.reason ? 1u : 0u) << c.what << " " << r;
        EXPECT_EQ(s_vram[20 * 1024 + 20], c.reason >= 0 ? 0x03E0 : 0x001F) << c.what;
    }
    gl_renderer_set_pgxp_depth(0);
}

// ---- projected triangles ----

TEST(GlProjected, ClipAgainstTheNearPlane) {
    const int area[4] = {0, 0, 1023, 511};
    double out[16][8];
    // All three vertices have w below 1: nothing is left.
    const double behind[24] = {0, 0, 0.5, 0, 0, 1, 1, 1, 20, 0, 0.9, 0, 0, 1, 1, 1, 0, 20, 0.2, 0, 0, 1, 1, 1};
    EXPECT_EQ(gl_projected_clip(behind, area, 0, 0, out), 0);
    // A at w 0.5 lies behind; B and C at w 2. The edge C-A meets w = 1 at t = 1 / 1.5 from C
    // and A-B at t = 0.5 / 1.5 from A: the polygon is (C-A crossing, A-B crossing, B, C).
    const double tri[24] = {0, 0, 0.5, 0, 0, 0, 0, 0, 20, 0, 2, 30, 0, 1, 1, 1, 0, 20, 2, 0, 30, 1, 1, 1};
    ASSERT_EQ(gl_projected_clip(tri, area, 0, 0, out), 4);
    const double want[4][5] = {
        {0, 20 - 20 * (2.0 / 3.0), 1, 0, 30 - 30 * (2.0 / 3.0)},
        {20.0 / 3.0, 0, 1, 10, 0},
        {20, 0, 2, 30, 0},
        {0, 20, 2, 0, 30},
    };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_NEAR(out[i][j], want[i][j], 1e-9) << "vertex " << i << " value " << j;
}

TEST_F(GlWide1x, ProjectedTriangleBehindDrawsNothingCrossingDrawsItsFan) {
    std::vector<uint16_t> tex(64 * 64, 0x7C1F);
    gl->vram_transfer_in(512, 0, 64, 64, tex.data());
    gl->set_color_modulation(128, 128, 128, 1);
    const uint16_t page = 512 / 64 | 2 << 7;
    gl->fill_rect(0, 0, 256, 256, 0);
    const double behind[24] = {20, 20, 0.5, 0, 0, 1, 1, 1, 60, 20, 0.9, 30, 0, 1, 1, 1, 20, 60, 0.2, 0, 30, 1, 1, 1};
    gl_renderer_draw_projected_triangle(behind, page, 0, 0, 1, -1, 0);
    gl_renderer_sync_cpu();
    int drawn = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) drawn += s_vram[y * 1024 + x] != 0;
    EXPECT_EQ(drawn, 0);
    // Clip coordinates are screen positions times w: B = (80, 20), C = (20, 80) on screen.
    const double crossing[24] = {20, 20, 0.5, 0, 0, 1, 1, 1, 160, 40, 2, 30, 0, 1, 1, 1, 40, 160, 2, 0, 30, 1, 1, 1};
    gl_renderer_draw_projected_triangle(crossing, page, 0, 0, 1, -1, 0);
    gl_renderer_sync_cpu();
    // On screen the polygon is the triangle (40, 40), (80, 20), (20, 80) without the corner at
    // (40, 40) that lies behind w = 1: the clip line runs through (26.7, 66.7) and (66.7, 26.7).
    EXPECT_EQ(s_vram[60 * 1024 + 60], 0) << "beyond the edge B-C";
    EXPECT_EQ(s_vram[45 * 1024 + 45], 0) << "in the corner clipped away";
    EXPECT_EQ(s_vram[35 * 1024 + 60], 0x7C1F) << "inside the clipped polygon";
    EXPECT_EQ(s_vram[60 * 1024 + 35], 0x7C1F) << "inside the clipped polygon";
}

namespace {

// A line inside the 4:3 centre takes the backdrop gate: its wide pass is stretched with the
// backdrop, and above 1x it is drawn at once rather than joining a batch whose gate is clear. A
// line reaching well into a margin is not gated.
void gated_lines(const GpuBackend* gl) {
    gl->wide_configure(WIDE_W, MARGIN);
    gl->wide_set_target(0);
    const int32_t phase = g_ws_bd_phase_mode;
    g_ws_bd_phase_mode = 0;
    struct Case {
        const char* what;
        int x0, x1;
        uint64_t stretched;
    } cases[] = {{"inside the centre", 60, 200, 1}, {"into the margin", -40, 100, 0}};
    for (const Case& c : cases) {
        const uint64_t before = g_glr.bdg_applied;
        gl->draw_line(c.x0, 30, c.x1, 30, 0x7FFF);
        if (c.stretched) {
            EXPECT_EQ(g_glr.fb_n, 0) << c.what << ": drawn at once";
        }
        flush_batches(SITE_SETTING);
        EXPECT_EQ(g_glr.bdg_applied - before, c.stretched) << c.what;
    }
    g_ws_bd_phase_mode = phase;
}

}  // namespace

TEST_F(GlWide1x, LineInsideTheCentreIsStretchedWithTheBackdrop) { gated_lines(gl); }

// At 1x under a wide target, ungated lines share the untextured batch as lines (mode 1) and reach
// the target's margin when it is flushed; flush_line_batch flushes such a batch and no other.
TEST_F(GlWide1x, LinesBatchUnderAWideTargetAndOnlyALineBatchIsFlushedAsOne) {
    gl->wide_configure(WIDE_W, MARGIN);
    gl->wide_set_target(0);
    gl->wide_clear(0, 0, 240, 0);
    const int32_t phase = g_ws_bd_phase_mode;
    g_ws_bd_phase_mode = 0;
    gl->draw_line(-40, 10, 100, 10, 0x001F);
    gl->draw_line(-40, 12, 100, 12, 0x03E0);
    EXPECT_EQ(g_glr.fb_n, 4);
    EXPECT_EQ(g_glr.fb_mode, 1);
    gl->set_semi_transparency(1, 1);
    gl->draw_line(-40, 14, 100, 14, 0x7C00);
    EXPECT_EQ(g_glr.fb_n, 2) << "another blend starts a batch of its own";
    gl->set_semi_transparency(0, 0);
    flush_line_batch();
    EXPECT_EQ(g_glr.fb_n, 0);
    gl->draw_flat_triangle(0, 100, 20, 100, 0, 120, 0x001F);
    flush_line_batch();
    EXPECT_EQ(g_glr.fb_n, 3) << "a triangle batch is left alone";
    flush_batches(SITE_SETTING);
    g_ws_bd_phase_mode = phase;
    std::vector<uint32_t> row(WIDE_W);
    const struct {
        int y;
        uint16_t c;
    } rows[] = {{10, 0x001F}, {12, 0x03E0}, {13, 0x0000}};
    for (const auto& r : rows) {
        ASSERT_EQ(gl->render_wide_display(row.data(), WIDE_W * 4, 0, r.y, 1), WIDE_W);
        EXPECT_EQ(top5(row[MARGIN - 30]), expect_rgb(r.c)) << "row " << r.y << " in the margin";
        EXPECT_EQ(top5(row[MARGIN + 50]), expect_rgb(r.c)) << "row " << r.y << " in the centre";
    }
}

TEST_F(GlWide2x, LineInsideTheCentreIsStretchedWithTheBackdrop) { gated_lines(gl); }

// At 2x, with mask bits: pixels set by one rectangle hold against later checking draws in the
// wide target as in the software backend's enlarged wide surface; draws that did not check leave
// the target's stencil stale until a checking draw rebuilds it.
TEST_F(GlWide2x, MaskBitsInTheTargetMatchTheSoftwareBackend) {
    const int W = WIDE_W * 2, H = 480;
    std::vector<uint16_t> sw_img(1024 * 512, 0);
    std::vector<uint32_t> a((size_t)W * H), b((size_t)W * H);
    int faulty = 0;
    const uint64_t rebuilds = g_glr.wst_rebuilds;
    for (int seed = 0; seed < 30; ++seed) {
        const GpuBackend* backs[2] = {&SW_BACKEND, gl};
        uint16_t* imgs[2] = {sw_img.data(), s_vram};
        std::vector<uint32_t>* outs[2] = {&a, &b};
        for (int k = 0; k < 2; ++k) {
            std::mt19937 rng((uint32_t)seed * 40503u + 11u);
            auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
            const GpuBackend* g = backs[k];
            sw_renderer_rebind_vram(imgs[k]);
            if (k == 0) sw_renderer_set_scale(2);
            g->set_draw_area(0, 0, 319, 239);
            g->wide_configure(WIDE_W, MARGIN);
            g->wide_set_target(0);
            uint16_t bg = (uint16_t)in(0, 0x7FFF);
            g->set_mask_bits(0, 0);
            g->wide_clear(0, 0, 240, bg);
            g->fill_rect(0, 0, 320, 240, bg);
            for (int i = 0; i < 6; ++i) {
                g->set_mask_bits(in(0, 2) == 0, in(0, 1));
                uint16_t c = (uint16_t)in(0, 0x7FFF);
                if (in(0, 1))
                    g->draw_flat_triangle(in(-60, 380), in(-10, 250), in(-60, 380), in(-10, 250), in(-60, 380),
                                          in(-10, 250), c);
                else
                    g->draw_flat_rect(in(-60, 330), in(-10, 230), in(1, 160), in(1, 100), c);
            }
            g->set_mask_bits(0, 0);
            ASSERT_EQ(g->render_wide_display(outs[k]->data(), W * 4, 0, 0, 240), W * H);
            g->wide_configure(0, 0);
            if (k == 0) sw_renderer_set_scale(1);
        }
        int off = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            if (top5(a[i]) == top5(b[i])) continue;
            if (off++ == 0)
                ADD_FAILURE() << "seed " << seed << " at (" << i % W << "," << i / W << ") sw " << std::hex << a[i]
                              << " gl " << b[i];
        }
        faulty += off != 0;
    }
    sw_renderer_rebind_vram(s_vram);
    EXPECT_EQ(faulty, 0);
    EXPECT_GT(g_glr.wst_rebuilds, rebuilds) << "no checking draw found its stencil stale";
}

// With the window off, triangles reach the wide target through the queue and land there at its
// next flush; the picture is the one the immediate passes draw (PSX_GL_WIDE_QUEUE=0), for flat,
// textured, blended and mask-checking triangles, lines between them included.
TEST_F(GlWide2x, QueuedWidePassesDrawWhatImmediateOnesDraw) {
    const int W = WIDE_W * 2, H = 480;
    std::vector<uint16_t> tex(64 * 64);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = (uint16_t)(i * 37 % 0x7FFF);
    const uint16_t page = 512 / 64 | 2 << 7;
    std::vector<uint32_t> pictures[2];
    uint64_t queued[2] = {0, 0};
    for (int queue = 0; queue < 2; ++queue) {
        if (queue)
            unsetenv("PSX_GL_WIDE_QUEUE");
        else
            setenv("PSX_GL_WIDE_QUEUE", "0", 1);
        gl_wide_queue_reset_for_tests();
        std::fill(std::begin(s_vram), std::end(s_vram), 0);
        gl->init(s_vram);
        gl->vram_transfer_in(512, 0, 64, 64, tex.data());
        gl->set_draw_area(0, 0, 319, 239);
        gl->wide_configure(WIDE_W, MARGIN);
        gl->wide_set_target(0);
        gl->set_mask_bits(0, 0);
        gl->wide_clear(0, 0, 240, 0x1234);
        gl->fill_rect(0, 0, 320, 240, 0x1234);
        const uint64_t cmds = g_glr.hq_cmds;
        std::mt19937 rng(77u);
        auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        for (int i = 0; i < 40; ++i) {
            gl->set_mask_bits(in(0, 3) == 0, in(0, 3) == 0);
            gl->set_semi_transparency(in(0, 2) == 0, in(0, 3));
            const int kind = in(0, 5);
            if (kind < 2)
                gl->draw_flat_triangle(in(-60, 380), in(-10, 250), in(-60, 380), in(-10, 250), in(-60, 380),
                                       in(-10, 250), (uint16_t)in(0, 0x7FFF));
            else if (kind < 4)
                gl->draw_textured_triangle(in(-60, 380), in(-10, 250), 0, 0, in(-60, 380), in(-10, 250), 63, 0,
                                           in(-60, 380), in(-10, 250), 0, 63, 0, 0, page);
            else if (kind == 4)
                gl->draw_line(in(-60, 380), in(-10, 250), in(-60, 380), in(-10, 250), (uint16_t)in(0, 0x7FFF));
            else
                gl->draw_flat_rect(in(-60, 330), in(-10, 230), in(1, 160), in(1, 100), (uint16_t)in(0, 0x7FFF));
        }
        gl->set_mask_bits(0, 0);
        gl->set_semi_transparency(0, 0);
        queued[queue] = g_glr.hq_cmds - cmds;
        pictures[queue].resize((size_t)W * H);
        ASSERT_EQ(gl->render_wide_display(pictures[queue].data(), W * 4, 0, 0, 240), W * H);
        EXPECT_EQ(g_glr.hq_n, 0u) << "a read-back finds the queue flushed";
        gl->wide_configure(0, 0);
    }
    unsetenv("PSX_GL_WIDE_QUEUE");
    gl_wide_queue_reset_for_tests();
    EXPECT_EQ(queued[0], 0u) << "switched off, nothing is queued";
    EXPECT_GT(queued[1], 0u) << "on by default, triangles are queued";
    int off = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i)
        if (pictures[0][i] != pictures[1][i] && off++ == 0)
            ADD_FAILURE() << "at (" << i % W << "," << i / W << ") immediate " << std::hex << pictures[0][i]
                          << " queued " << pictures[1][i];
    EXPECT_EQ(off, 0);
}
