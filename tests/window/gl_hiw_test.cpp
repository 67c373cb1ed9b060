// High-resolution window tiles: which tile a displayed range gets, and copies between tiles
// and the surface, against the software rasteriser's enlarged image. A GPU limit of 2048
// keeps the surface at 1x and draws 4x into the tiles (each at most 512 columns wide).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_window_env.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/sw_backend.h"

namespace {

uint16_t s_vram[1024 * 512];

class GlWindowTiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(gl_test_window(), nullptr) << "no OpenGL window";
        setenv("PSX_GL_MAX_DIM", "2048", 1);
        int up = gl_test_bring_up(4);
        unsetenv("PSX_GL_MAX_DIM");
        ASSERT_EQ(up, 1);
        ASSERT_EQ(g_glr.hiw, 1);
        ASSERT_EQ(g_glr.out_scale, 4);
        gl = gl_backend_get();
        gl->init(s_vram);
        gl->set_draw_area(0, 0, 1023, 511);
    }
    const GpuBackend* gl = nullptr;
};

struct Ask {
    int x0, x1;
    int tile_x0, tile_x1;  // -1: no tile
    const char* printed;   // the whole output of the call
};

// Runs the requests in order on one context.
void run_asks(const Ask* asks, int n) {
    for (int i = 0; i < n; ++i) {
        const Ask& a = asks[i];
        testing::internal::CaptureStdout();
        const HiwTile* t = hiw_ensure(a.x0, a.x1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, a.printed) << "[" << a.x0 << "," << a.x1 << ")";
        if (a.tile_x0 < 0) {
            EXPECT_EQ(t, nullptr) << "[" << a.x0 << "," << a.x1 << ")";
            continue;
        }
        ASSERT_NE(t, nullptr) << "[" << a.x0 << "," << a.x1 << ")";
        EXPECT_EQ(t->x0, a.tile_x0) << "[" << a.x0 << "," << a.x1 << ")";
        EXPECT_EQ(t->x1, a.tile_x1) << "[" << a.x0 << "," << a.x1 << ")";
    }
}

}  // namespace

TEST_F(GlWindowTiles, RangesAreClampedAndRoundedToSixtyFourColumns) {
    const Ask asks[] = {
        {500, 500, -1, -1, ""},
        // All of video memory is 4096 pixels wide at 4x, past the limit.
        {-8, 1100, -1, -1,
         "morvex: GL high-resolution window [0,1024) at 4x does not fit beside 0 tiles (GPU limit 2048, 2048 MiB "
         "budget); that display presents at 1x\n"},
        {10, 330, 0, 384, "morvex: GL high-resolution window x=[0,384) at 4x: 1536x2048 (24 MiB; 1 tile)\n"},
        {20, 300, 0, 384, ""},
        // Grows by merging while the union fits.
        {400, 420, 0, 448, "morvex: GL high-resolution window x=[0,448) at 4x: 1792x2048 (28 MiB; 1 tile)\n"},
    };
    run_asks(asks, (int)(sizeof asks / sizeof asks[0]));
    EXPECT_EQ(g_glr.hiw_n, 1);
}

TEST_F(GlWindowTiles, AtMostFourTilesAndOneRefusalMessage) {
    const Ask asks[] = {
        {0, 40, 0, 64, "morvex: GL high-resolution window x=[0,64) at 4x: 256x2048 (4 MiB; 1 tile)\n"},
        // The union with the first tile would be too wide: a tile of its own beside it.
        {900, 960, 896, 960, "morvex: GL high-resolution window x=[896,960) at 4x: 256x2048 (4 MiB; 2 tiles)\n"},
        // Only the overlapping tile is merged.
        {60, 100, 0, 128, "morvex: GL high-resolution window x=[0,128) at 4x: 512x2048 (8 MiB; 2 tiles)\n"},
        {600, 620, 576, 640, "morvex: GL high-resolution window x=[576,640) at 4x: 256x2048 (4 MiB; 3 tiles)\n"},
        {700, 710, 640, 768, "morvex: GL high-resolution window x=[640,768) at 4x: 512x2048 (8 MiB; 4 tiles)\n"},
        {300, 310, -1, -1,
         "morvex: GL high-resolution window [256,320) at 4x does not fit beside 4 tiles (GPU limit 2048, 2048 MiB "
         "budget); that display presents at 1x\n"},
        {400, 410, -1, -1, ""},
    };
    run_asks(asks, (int)(sizeof asks / sizeof asks[0]));
    EXPECT_EQ(g_glr.hiw_n, 4);
}

// A present or read-out of the displayed area comes from its tile at the output scale.
TEST_F(GlWindowTiles, ReadOutOfTheDisplayedAreaComesFromTheTile) {
    gl->fill_rect(0, 0, 320, 240, 0x001F);
    std::vector<uint32_t> px(320 * 4 * 240 * 4);
    int w = 0, h = 0;
    ASSERT_EQ(gl_read_display_argb(0, 0, 320, 240, px.data(), 320 * 16, (int)px.size(), &w, &h), 320 * 4 * 240 * 4);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);
    ASSERT_EQ(g_glr.hiw_n, 1);
    EXPECT_EQ(g_glr.hiw_t[0].x1, 320);
    EXPECT_EQ(px[0] & 0xF8F8F8u, 0xF80000u);
    GlScaleInfo si;
    gl_renderer_scale_info(&si);
    EXPECT_EQ(si.tile_x, 0);
    EXPECT_EQ(si.tile_w, 320);
    EXPECT_EQ(si.tile_out_w, 1280);
    EXPECT_EQ(si.tile_out_h, 2048);
    EXPECT_EQ(si.tile_count, 1);
    EXPECT_EQ(si.tile_grows, 1);
    EXPECT_EQ(si.tile_mib, 20);  // 320 columns x 4096 bytes x 4 x 4
    // Columns no tile can hold are refused, not read at 1x.
    EXPECT_EQ(gl_read_display_argb(0, 0, 1024, 1, px.data(), 1024 * 16, (int)px.size(), nullptr, nullptr), 0);
}

// Copies within a tile keep its 4x detail; copies from columns no tile holds bring their 1x
// picture enlarged (rectangles here, which enlarge exactly).
TEST_F(GlWindowTiles, CopiesMatchTheEnlargedSoftwareImage) {
    struct Copy {
        const char* what;
        int sx, sy, dx, dy, w, h;
    } copies[] = {
        {"inside, apart", 10, 10, 130, 140, 100, 100},
        {"inside, overlapping down and right", 10, 10, 30, 25, 120, 100},
        {"inside, overlapping up and left", 40, 40, 20, 30, 120, 100},
        {"from outside the tile", 600, 20, 50, 60, 80, 50},
        {"across the tile's end", 150, 100, 200, 120, 100, 40},
        {"half from outside", 220, 10, 20, 150, 80, 60},
    };
    ASSERT_NE(hiw_ensure(0, 256), nullptr);
    enum { K = 4, W = 256 * K };
    std::vector<uint16_t> sw_img(1024 * 512);
    std::vector<uint32_t> a((size_t)W * W), b((size_t)W * W);
    for (const Copy& c : copies) {
        const GpuBackend* backs[2] = {&SW_BACKEND, gl};
        uint16_t* imgs[2] = {sw_img.data(), s_vram};
        for (int n = 0; n < 2; ++n) {
            const GpuBackend* g = backs[n];
            sw_renderer_rebind_vram(imgs[n]);
            if (n == 0) sw_renderer_set_scale(K);
            g->set_draw_area(0, 0, 1023, 511);
            g->set_mask_bits(0, 0);
            g->set_semi_transparency(0, 0);
            g->fill_rect(0, 0, 1024, 512, 0x0421);
            g->draw_flat_triangle(10, 10, 120, 31, 43, 117, 0x001F);
            g->draw_gouraud_triangle(130, 5, 0x7C00, 250, 60, 0x03E0, 170, 200, 0x001F);
            g->draw_flat_rect(600, 20, 40, 30, 0x7FE0);
            g->draw_flat_rect(250, 0, 20, 80, 0x7C1F);
            g->copy_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
            if (n == 0) {
                ASSERT_EQ(sw_render_display_hires(a.data(), W * 4, 0, 0, 256, 256), W * W);
                sw_renderer_set_scale(1);
            }
        }
        ASSERT_EQ(gl_read_display_argb(0, 0, 256, 256, b.data(), W * 4, W * W, nullptr, nullptr), W * W);
        int faults = 0;
        size_t first = 0;
        for (size_t i = 0; i < a.size(); ++i)
            if ((a[i] & 0xF8F8F8u) != (b[i] & 0xF8F8F8u) && !faults++) first = i;
        EXPECT_EQ(faults, 0) << c.what << ": first at (" << first % W << "," << first / W << ") gl " << std::hex
                             << (b[first] & 0xFFFFFFu) << " sw " << (a[first] & 0xFFFFFFu);
    }
    sw_renderer_rebind_vram(s_vram);
}
