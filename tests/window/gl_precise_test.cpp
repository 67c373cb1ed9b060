// Seam expansion of depth-tested precise triangles on the 2x surface, untextured and textured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gl_window_env.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/sw/sw_backend.h"

namespace {

uint16_t s_vram[1024 * 512];

class GlSeam2x : public ::testing::Test {
protected:
    void SetUp() override {
        // Mode 1 pushes edges out by this many output pixels: one 1x pixel at 2x.
        setenv("PSX_PGXP_SEAM_PX", "2", 1);
        gl = gl_test_backend(2, s_vram);
        ASSERT_NE(gl, nullptr) << "no OpenGL window";
        gl_renderer_set_pgxp_depth(1);
    }
    void TearDown() override {
        gl_renderer_set_pgxp_depth(0);
        gl_renderer_set_pgxp_seam(0);
        gl_renderer_sync_cpu();
        // The software rasteriser did not draw the precise triangles, so it still holds their
        // one-shot positions.
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
    const GpuBackend* gl = nullptr;
};

// Rows of column x (1x) at 2x, from surface row y0 on: 1 where the pixel is not black.
std::vector<int> column_rows(int x, int y, int h) {
    std::vector<uint32_t> px((size_t)4 * h * 4);
    int ow = 0, oh = 0;
    int got = gl_renderer_read_display_hires(x, y, 1, h, px.data(), (int)px.size(), &ow, &oh);
    std::vector<int> rows;
    if (got <= 0 || ow != 2) return rows;
    for (int r = 0; r < oh; ++r) rows.push_back((px[(size_t)r * ow] & 0xFFFFFF) != 0);
    return rows;
}

void precise(const GpuBackend* g, const int* x, const int* y, float z) {
    g->set_precise_triangle(1, x[0] * 65536, y[0] * 65536, x[1] * 65536, y[1] * 65536, x[2] * 65536, y[2] * 65536);
    g->set_depth_triangle(1, z, z, z);
}

}  // namespace

// The triangle's top edge lies on y = 10. With the seam on it moves to y = 9: surface rows 18
// and 19 (1x 9.0 .. 10.0) are covered, row 17 is not. Blended triangles take no depth test and
// are never moved; nor are triangles without the setting.
TEST_F(GlSeam2x, DepthTestedTrianglesGrowByTheSeamWidth) {
    const int x[3] = {10, 50, 10}, y[3] = {10, 10, 50};
    struct Case {
        const char* what;
        int seam, textured, blend;
        int grows;
    } cases[] = {
        {"seam off", 0, 0, -1, 0}, {"untextured", 1, 0, -1, 1},      {"textured", 1, 1, -1, 1},
        {"blended", 1, 0, 1, 0},   {"blended textured", 1, 1, 1, 0},
    };
    std::vector<uint16_t> tex(64 * 64, 0x7C1F);
    gl->vram_transfer_in(512, 0, 64, 64, tex.data());
    gl->set_color_modulation(128, 128, 128, 1);
    const uint16_t page = 512 / 64 | 2 << 7;
    for (const Case& c : cases) {
        gl_renderer_set_pgxp_seam(c.seam);
        gl->fill_rect(0, 0, 128, 128, 0);
        gl->set_semi_transparency(c.blend >= 0, c.blend >= 0 ? c.blend : 0);
        uint64_t before = 0, after = 0;
        gl_renderer_pgxp_render_stats(nullptr, nullptr, &before);
        precise(gl, x, y, 2000.0f);
        if (c.textured)
            gl->draw_textured_triangle(x[0], y[0], 0, 0, x[1], y[1], 40, 0, x[2], y[2], 0, 40, 0, 0, page);
        else
            gl->draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], 0x001F);
        gl_renderer_pgxp_render_stats(nullptr, nullptr, &after);
        EXPECT_EQ(after - before, (uint64_t)c.grows) << c.what;
        std::vector<int> rows = column_rows(20, 8, 4);
        ASSERT_EQ(rows.size(), 8u) << c.what;
        EXPECT_EQ(rows[1], 0) << c.what << ": row 17";
        EXPECT_EQ(rows[2], c.grows) << c.what << ": row 18";
        EXPECT_EQ(rows[3], c.grows) << c.what << ": row 19";
        EXPECT_EQ(rows[4], 1) << c.what << ": row 20 inside";
    }
    gl->set_semi_transparency(0, 0);
}
