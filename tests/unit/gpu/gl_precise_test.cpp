// Seam expansion of precise triangles and the precise-triangle log, without an OpenGL context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "render/gl/gl_internal.h"
#include "tests/unit/scratch_dir.h"

namespace {

const float kRoot2 = std::sqrt(2.0f);

std::string read_all(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

// Expected corners: the three edges of the triangle (0,0) (4,0) (0,4) moved out by the width
// meet at (-w, -w), (4 + w + w*sqrt2, -w) and (-w, 4 + w + w*sqrt2); either winding.
TEST(GlSeam, MitersMoveEveryCornerOntoTheOffsetEdges) {
    struct Case {
        float x[3], y[3];
        float w;
        float ex[3], ey[3];
    } cases[] = {
        {{0, 4, 0}, {0, 0, 4}, 1.0f, {-1, 5 + kRoot2, -1}, {-1, -1, 5 + kRoot2}},
        {{0, 0, 4}, {0, 4, 0}, 1.0f, {-1, -1, 5 + kRoot2}, {-1, 5 + kRoot2, -1}},
        {{10, 14, 10}, {20, 20, 24}, 0.5f, {9.5f, 14.5f + 0.5f * kRoot2, 9.5f}, {19.5f, 19.5f, 24.5f + 0.5f * kRoot2}},
    };
    for (const Case& c : cases) {
        float x[3], y[3], w[9];
        std::copy(c.x, c.x + 3, x);
        std::copy(c.y, c.y + 3, y);
        uint64_t before = g_glr.seam_tris;
        ASSERT_EQ(seam_expand(x, y, c.w, w), 1);
        EXPECT_EQ(g_glr.seam_tris, before + 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(x[i], c.ex[i], 1e-4f) << "vertex " << i;
            EXPECT_NEAR(y[i], c.ey[i], 1e-4f) << "vertex " << i;
            // The weights place the moved vertex on the old triangle's plane.
            float px = w[i * 3] * c.x[0] + w[i * 3 + 1] * c.x[1] + w[i * 3 + 2] * c.x[2];
            float py = w[i * 3] * c.y[0] + w[i * 3 + 1] * c.y[1] + w[i * 3 + 2] * c.y[2];
            EXPECT_NEAR(px, x[i], 1e-4f);
            EXPECT_NEAR(py, y[i], 1e-4f);
            EXPECT_NEAR(w[i * 3] + w[i * 3 + 1] + w[i * 3 + 2], 1.0f, 1e-5f);
        }
    }
}

// A needle's sharp corner is held to two widths along its bisector instead of the miter.
TEST(GlSeam, SharpCornerMovesTwoWidths) {
    float x[3] = {0, 100, 100}, y[3] = {0, 1, -1}, w[9];
    ASSERT_EQ(seam_expand(x, y, 1.0f, w), 1);
    EXPECT_NEAR(x[0], -2.0f, 1e-4f);
    EXPECT_NEAR(y[0], 0.0f, 1e-4f);
}

TEST(GlSeam, NothingMovesWithoutWidthAreaOrEdges) {
    struct Case {
        const char* what;
        float x[3], y[3];
        float w;
    } cases[] = {
        {"zero width", {0, 4, 0}, {0, 0, 4}, 0.0f},
        {"negative width", {0, 4, 0}, {0, 0, 4}, -1.0f},
        {"collinear", {0, 2, 4}, {0, 2, 4}, 1.0f},
        {"tiny area", {0, 0.01f, 0}, {0, 0, 0.005f}, 1.0f},
        {"edge shorter than the limit", {0, 1e-6f, 0}, {0, 0, 1000}, 1.0f},
    };
    for (const Case& c : cases) {
        float x[3], y[3], w[9];
        std::copy(c.x, c.x + 3, x);
        std::copy(c.y, c.y + 3, y);
        uint64_t before = g_glr.seam_tris;
        EXPECT_EQ(seam_expand(x, y, c.w, w), 0) << c.what;
        EXPECT_EQ(g_glr.seam_tris, before) << c.what;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(x[i], c.x[i]) << c.what;
            EXPECT_EQ(y[i], c.y[i]) << c.what;
        }
    }
}

// A linear attribute a = 10 + 2.5 x + 5 y over (0,0) (4,0) (0,4) moved out by one pixel.
TEST(GlSeam, AttributesFollowTheMovedVertices) {
    float x[3] = {0, 4, 0}, y[3] = {0, 0, 4}, w[9];
    ASSERT_EQ(seam_expand(x, y, 1.0f, w), 1);
    // Two attributes per vertex, interleaved in a stride of 5 floats.
    float a[15] = {10, 1, 0, 0, 0, 20, 2, 0, 0, 0, 30, 3, 0, 0, 0};
    seam_attr(w, a, 5, 2, nullptr);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(a[k * 5], 10 + 2.5f * x[k] + 5 * y[k], 1e-3f) << k;
        EXPECT_NEAR(a[k * 5 + 1], 1 + 0.25f * x[k] + 0.5f * y[k], 1e-4f) << k;
        EXPECT_EQ(a[k * 5 + 2], 0.0f) << "untouched beyond the count";
    }
    // Perspective-correct: (sum w p a) / (sum w p). Vertex 0 has weights (1.5, -0.25, -0.25).
    float b[3] = {10, 20, 30};
    const float p[3] = {2, 1, 1};
    seam_attr(w, b, 1, 1, p);
    EXPECT_NEAR(b[0], (1.5f * 2 * 10 - 0.25f * 20 - 0.25f * 30) / (1.5f * 2 - 0.25f - 0.25f), 1e-4f);
    // Weights whose perspective sum vanishes fall back to the affine value.
    float c[3] = {10, 20, 30};
    const float vanish[3] = {1, 2, 4};
    seam_attr(w, c, 1, 1, vanish);
    EXPECT_NEAR(c[0], 2.5f, 1e-4f);
}

TEST(GlSeam, DepthsAreHarmonicAndClamped) {
    float x[3] = {0, 4, 0}, y[3] = {0, 0, 4}, w[9];
    ASSERT_EQ(seam_expand(x, y, 1.0f, w), 1);
    float same[3] = {2000, 2000, 2000};
    seam_depths(w, same);
    for (float z : same) EXPECT_NEAR(z, 2000.0f, 0.01f);
    // Vertex 1's weights (-0.35355, 1.60355, -0.25) over 1/z give 0.64645 / 60000: beyond 65,535;
    // vertex 0's (1.5, -0.25, -0.25) give 1 / (1.5 / 30000 - 0.5 / 60000) = 24,000.
    float far[3] = {30000, 60000, 60000};
    seam_depths(w, far);
    EXPECT_EQ(far[1], 65535.0f);
    EXPECT_NEAR(far[0], 24000.0f, 0.5f);
    // A sum that is not positive (1.5 / 60000 - 0.5 / 1000) leaves the depth as it was.
    float behind[3] = {60000, 1000, 1000};
    seam_depths(w, behind);
    EXPECT_EQ(behind[0], 60000.0f);
}

TEST(GlSeam, WidthBySettingAndOutputScale) {
    GlRenderer& s = g_glr;
    int seam = s.pgxp_seam, scale = s.out_scale;
    struct Case {
        int mode, scale;
        float width;
    } cases[] = {
        {0, 4, 0.0f}, {1, 1, 0.0f}, {1, 2, 0.5f}, {1, 4, 0.25f}, {2, 1, 0.0f}, {2, 2, 0.5f}, {2, 8, 0.5f},
    };
    for (const Case& c : cases) {
        s.pgxp_seam = c.mode;
        s.out_scale = c.scale;
        EXPECT_EQ(seam_width(), c.width) << "mode " << c.mode << " scale " << c.scale;
    }
    s.pgxp_seam = seam;
    s.out_scale = scale;
}

TEST(GlTriLog, WritesWhileTheOnFileExists) {
    test_util::ScratchDir dir("trilog");
    std::filesystem::path log = dir / "tris.txt", on = dir / "tris.txt.on";
    setenv("PSX_PGXP_TRI_LOG", log.c_str(), 1);
    pgxp_tri_log_reset();
    GlRenderer& s = g_glr;
    s.area_x1 = 0;
    s.area_y1 = 8;
    s.area_x2 = 319;
    s.area_y2 = 239;
    const float xy[6] = {1.5f, 2.25f, 10.0f, 2.0f, 3.0f, 12.125f};
    const float z[3] = {2000.0f, 3000.5f, 2500.5f};

    s.pz_valid = 1;
    pgxp_tri_log_tri('G', 1, -1, xy, 2, z);
    EXPECT_FALSE(std::filesystem::exists(log)) << "nothing without the switch file";

    std::ofstream(on).put('\n');
    pgxp_tri_log_tri('G', 1, -1, xy, 2, z);
    s.pz_valid = 0;
    pgxp_tri_log_tri('T', 0, 2, xy, 2, z);
    std::filesystem::remove(on);
    pgxp_tri_log_tri('T', 0, 3, xy, 2, z);
    EXPECT_EQ(read_all(log),
              "G 1 -1 1 1.500 2.250 2000.0 10.000 2.000 3000.5 3.000 12.125 2500.5 area 0 8 319 239\n"
              "T 0 2 0 1.500 2.250 0.0 10.000 2.000 0.0 3.000 12.125 0.0 area 0 8 319 239\n");

    std::ofstream(on).put('\n');
    pgxp_tri_log_tri('T', 0, 1, xy, 2, z);
    EXPECT_EQ(read_all(log).substr(read_all(log).rfind("T 0 1")),
              "T 0 1 0 1.500 2.250 0.0 10.000 2.000 0.0 3.000 12.125 0.0 area 0 8 319 239\n")
        << "appends after a pause";
    unsetenv("PSX_PGXP_TRI_LOG");
    pgxp_tri_log_reset();
}
