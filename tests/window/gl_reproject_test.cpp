// Frame generation by reprojection, with the tick driven by the test: a plane of keyed flat
// triangles at depth 1000 seen from 256 away, moved 40 units sideways between two real frames,
// its first in-between frame read back through the generated-frame screenshot. Expected
// positions come from the pinhole model; the repairs compare the in-between frame with the
// newer real frame where the method must keep its picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gl_window_env.h"
#include "render/effects/frame_gen.h"
#include "render/effects/reprojection.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_reproject.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

std::vector<uint16_t> s_vram(1024 * 512);

void exec(int op, const void* payload, uint32_t bytes) {
    RtCmdHeader h{};
    h.op = (int16_t)op;
    h.payload_bytes = bytes;
    gl_rth_exec(nullptr, &h, payload);
}

template <typename... W>
void exec_words(int op, W... w) {
    const uint32_t words[] = {(uint32_t)w...};
    exec(op, words, sizeof words);
}

void present(int y) {
    uint8_t rec[RTH_PRESENT_HEAD] = {};
    const uint32_t args[6] = {0, (uint32_t)y, 320, 240, 0, 1};
    std::memcpy(rec + 44, args, sizeof args);
    const uint32_t count = 6;
    std::memcpy(rec + 76, &count, 4);
    exec(RTOP_PRESENT_VRAM, rec, sizeof rec);
}

constexpr int kCell = 125, kCols = 14, kRows = 10, kDist = 256;
constexpr int kLeft = -kCols / 2 * kCell, kTop = -kRows / 2 * kCell;

double pinhole_x(double view_x, double depth) { return 160.0 + kDist * view_x / depth; }
double pinhole_y(double view_y, double depth) { return 120.0 + kDist * view_y / depth; }

// Cells of a plane at `depth` whose columns [c0, c1) are drawn, keyed by `key0` + cell corner.
void plane(int buffer_y, int shift, int depth, int c0, int c1, uint32_t key0, const uint16_t colours[2]) {
    for (int j = 0; j < kRows; ++j) {
        for (int i = c0; i < c1; ++i) {
            const int ci[2][3] = {{0, 1, 0}, {1, 1, 0}}, cj[2][3] = {{0, 0, 1}, {0, 1, 1}};
            for (int t = 0; t < 2; ++t) {
                uint32_t keys[3];
                int32_t view[9], xy[6], q[6];
                for (int k = 0; k < 3; ++k) {
                    const int vi = i + ci[t][k], vj = j + cj[t][k];
                    keys[k] = key0 + 1 + (uint32_t)vi + 100u * (uint32_t)vj;
                    view[3 * k] = kLeft + vi * kCell + shift;
                    view[3 * k + 1] = kTop + vj * kCell;
                    view[3 * k + 2] = depth;
                    const double sx = pinhole_x(view[3 * k], depth), sy = pinhole_y(view[3 * k + 1], depth) + buffer_y;
                    q[2 * k] = (int32_t)std::lround(sx * 65536), q[2 * k + 1] = (int32_t)std::lround(sy * 65536);
                    xy[2 * k] = (int32_t)std::lround(sx), xy[2 * k + 1] = (int32_t)std::lround(sy);
                }
                uint32_t p[21] = {};
                std::memcpy(p, keys, 12);
                std::memcpy(p + 3, xy, 24);
                std::memcpy(p + 9, view, 36);
                p[18] = p[19] = p[20] = kDist;
                exec(RTOP_FG_SOURCE, p, sizeof p);
                exec_words(RTOP_SET_PRECISE_TRIANGLE, 1, q[0], q[1], q[2], q[3], q[4], q[5]);
                exec_words(RTOP_DRAW_FLAT_TRIANGLE, xy[0], xy[1], xy[2], xy[3], xy[4], xy[5], colours[(i + j) & 1]);
            }
        }
    }
}

const uint16_t kBlueRed[2] = {0x001F, 0x7C00};

void frame_start(int buffer_y) {
    exec_words(RTOP_SET_DRAW_AREA, 0, buffer_y, 319, buffer_y + 239);
    exec_words(RTOP_FILL_RECT, 0, buffer_y, 320, 240, 0);
}

// A frame: `scene` draws it into the buffer at row buffer_y; `newer` is 0 or 1.
using Scene = std::function<void(int buffer_y, int newer)>;

Scene moved_plane(int shift) {
    return [shift](int by, int newer) {
        frame_start(by);
        plane(by, newer ? shift : 0, 1000, 0, kCols, 0, kBlueRed);
    };
}

std::vector<int> boundaries(const GlTestShot& shot, int row) {
    std::vector<int> out;
    const uint8_t* p = shot.rgb.data() + (size_t)row * shot.w * 3;
    for (uint32_t x = 1; x < shot.w; ++x)
        if (std::memcmp(p + 3 * (x - 1), p + 3 * x, 3) != 0) out.push_back((int)x);
    return out;
}

const uint8_t* pixel(const GlTestShot& s, int x, int y) { return s.rgb.data() + ((size_t)y * s.w + x) * 3; }

struct PairRun {
    GlTestShot gen, real;
    uint64_t generated;  // in-between frames of the pair
    ReprojectionStats before, after;
    int cold_at_build;  // cold samples asked for when the older frame's in-between frames began
};

void off_and_redraw() {
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_frame_generation_method(0);
    unsetenv("PSX_FRAME_GEN_FORCE");
    unsetenv("PSX_RP_DEBUG");
    unsetenv("PSX_RP_NOPREV");
    g_rp.refuse_build = 0;
}

// Forced generation by reprojection on a display of `hz`: real frames of `scene`, the newer
// presented with a shot of its first in-between frame, `between` run before the remaining ones,
// then a shot of the newer real frame.
bool pair(const Scene& scene, double hz, PairRun* run, const std::function<void()>& between = nullptr) {
    if (!gl_test_picture_window(s_vram.data())) return false;
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_frame_generation_method(0);  // the programs are built again
    gl_renderer_set_frame_generation_method(1);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(hz, 59.94);
    g_fgr.have_last = 0;
    g_fgr.nbuf = 0;
    g_fgr.vblanks = 0;
    present(0);
    present(256);
    // A first frame like the older one, so that the older frame is paired and captured too.
    scene(256, 0);
    present(256);
    present(256);
    scene(0, 0);
    present(0);
    run->cold_at_build = g_fg.cost.cold_left;
    present(0);
    while (g_fgr.pending) gl_rth_fg_tick(nullptr, g_fgr.due);
    g_fgr.due = 0;  // the ticks above ran ahead of the clock
    scene(256, 1);
    rp_stats(&run->before);
    setenv("PSX_PRESENT_SHOT_GENERATED", "1", 1);
    gl_test_shot_next();
    const uint64_t generated = g_fg.generated.load();
    present(256);
    unsetenv("PSX_PRESENT_SHOT_GENERATED");
    run->gen = gl_test_shot();
    if (between) between();
    while (g_fgr.pending) gl_rth_fg_tick(nullptr, g_fgr.due);
    run->generated = g_fg.generated.load() - generated;
    rp_stats(&run->after);
    gl_test_shot_next();
    gl_renderer_invalidate_present();
    present(256);
    run->real = gl_test_shot();
    return run->gen.done == 1 && run->real.done == 1 && run->gen.w == 320 && run->gen.h == 240;
}

int near(const std::vector<int>& found, double x) {
    int best = -1000;
    for (int v : found)
        if (std::fabs(v - x) < std::fabs(best - x)) best = v;
    return best;
}

std::string stats_member(const char* name) {
    char buf[8192];
    const int n = gl_renderer_frame_gen_json(buf, sizeof buf);
    const std::string text(buf, n > 0 ? (size_t)n : 0), key = std::string("\"") + name + "\":";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size(), to = text.find_first_of(",}", from);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

}  // namespace

TEST(ReprojectPicture, APlaneMovedSidewaysIsWarpedHalfwayInTheFirstInBetweenFrame) {
    PairRun run;
    ASSERT_TRUE(pair(moved_plane(40), 60.0, &run));
    EXPECT_NEAR((double)g_fgr.step_ns / (double)g_fgr.flip_ns, 0.4995, 1e-3) << "the first frame's phase";
    EXPECT_EQ(run.generated, 1u);
    EXPECT_EQ(run.after.frames - run.before.frames, 1u) << "one reprojection per in-between frame";
    EXPECT_EQ(run.after.fallbacks, run.before.fallbacks);
    EXPECT_EQ(stats_member("reproject"), "1");
    EXPECT_EQ(stats_member("reprojected"), std::to_string(run.after.frames));
    EXPECT_GT(run.after.zn, 0u);
    EXPECT_EQ(run.cold_at_build, 4) << "programs built, scene pictures and depth map made: 4 cold samples";
    for (int row : {24, 136, 200}) {
        const std::vector<int> r = boundaries(run.real, row), g = boundaries(run.gen, row);
        int checked = 0;
        for (int i = 0; i <= kCols; ++i) {
            const double edge = pinhole_x(kLeft + i * kCell + 40, 1000);
            if (edge < 9 || edge > 311) continue;  // the band the motion opens is not warped
            const int xr = near(r, edge), xg = near(g, edge - 5.12);
            EXPECT_NEAR(xr, std::floor(edge + 0.5), 1.0) << "row " << row << " edge " << edge;
            EXPECT_NEAR(xr - xg, 5.12, 1.0) << "row " << row << " edge " << edge;
            ++checked;
        }
        EXPECT_GE(checked, 8) << "row " << row;
    }
    off_and_redraw();
}

TEST(ReprojectPicture, DebugTwoPaintsTheClassesAndOtherValuesDrawNormally) {
    // A keyless 40 x 20 rectangle over the plane.
    const Scene scene = [](int by, int newer) {
        frame_start(by);
        plane(by, newer ? 40 : 0, 1000, 0, kCols, 0, kBlueRed);
        exec_words(RTOP_DRAW_FLAT_RECT, 100, by + 100, 40, 20, 0x03E0);
    };
    PairRun plain, three, two;
    ASSERT_TRUE(pair(scene, 60.0, &plain));
    setenv("PSX_RP_DEBUG", "3", 1);
    ASSERT_TRUE(pair(scene, 60.0, &three));
    EXPECT_EQ(three.gen.rgb, plain.gen.rgb) << "3 draws as without debugging";
    setenv("PSX_RP_DEBUG", "2", 1);
    ASSERT_TRUE(pair(scene, 60.0, &two));
    for (const auto& at : {std::pair<int, int>{40, 40}, {280, 60}, {200, 200}, {160, 160}}) {
        const uint8_t* p = pixel(two.gen, at.first, at.second);
        EXPECT_EQ(p[0] + p[1] + p[2], 0) << "the plane is class 1 at " << at.first << "," << at.second;
    }
    for (const auto& at : {std::pair<int, int>{102, 102}, {120, 110}, {137, 117}}) {
        const uint8_t* p = pixel(two.gen, at.first, at.second);
        EXPECT_NEAR(p[0], 255, 8) << at.first << "," << at.second;
        EXPECT_NEAR(p[1], 0, 8) << at.first << "," << at.second;
        EXPECT_NEAR(p[2], 128, 8) << "the rectangle is class 0 at " << at.first << "," << at.second;
    }
    off_and_redraw();
}

TEST(ReprojectRepairs, A2DRectangleKeepsTheNewerPictureAtBothPlaces) {
    const Scene scene = [](int by, int newer) {
        frame_start(by);
        plane(by, newer ? 40 : 0, 1000, 0, kCols, 0, kBlueRed);
        exec_words(RTOP_DRAW_FLAT_RECT, newer ? 110 : 100, by + 100, 40, 20, 0x03E0);
    };
    PairRun run;
    ASSERT_TRUE(pair(scene, 60.0, &run));
    int differ = 0;
    for (int y = 100; y < 120; ++y)
        for (int x = 100; x < 150; ++x) differ += std::memcmp(pixel(run.gen, x, y), pixel(run.real, x, y), 3) != 0;
    EXPECT_EQ(differ, 0) << "neither smeared by the warp nor doubled";
    // Around it the plane moved.
    EXPECT_NE(boundaries(run.gen, 136), boundaries(run.real, 136));
    off_and_redraw();
}

// A small keyless triangle that moved 10 pixels over a still plane: redrawn halfway, and where
// it stood in the newer frame the other frame's picture shows (or, without it, the newer's).
TEST(ReprojectRepairs, ASmallMoving2DElementIsRedrawnHalfwayOverTheOtherFramesPicture) {
    const uint16_t green = 0x03E0;
    const Scene scene = [green](int by, int newer) {
        frame_start(by);
        plane(by, 0, 1000, 0, kCols, 0, kBlueRed);
        const int x = newer ? 110 : 100, y = by + 100;
        exec_words(RTOP_DRAW_FLAT_TRIANGLE, x, y, x + 20, y, x, y + 20, green);
    };
    auto is_green = [](const uint8_t* p) { return p[0] < 16 && p[1] > 200 && p[2] < 16; };
    PairRun prev, noprev;
    ASSERT_TRUE(pair(scene, 60.0, &prev));
    setenv("PSX_RP_NOPREV", "1", 1);
    ASSERT_TRUE(pair(scene, 60.0, &noprev));
    ASSERT_TRUE(is_green(pixel(prev.real, 112, 102)));
    ASSERT_TRUE(is_green(pixel(prev.real, 125, 102)));
    // Halfway: from x = 105 at 1 - 0.4995 of the way back.
    EXPECT_TRUE(is_green(pixel(prev.gen, 106, 102)));
    EXPECT_TRUE(is_green(pixel(prev.gen, 120, 102)));
    EXPECT_FALSE(is_green(pixel(prev.gen, 125, 102))) << "the other frame's plane where it stood";
    EXPECT_TRUE(is_green(pixel(noprev.gen, 125, 102))) << "the base picture where it stood";
    EXPECT_TRUE(is_green(pixel(noprev.gen, 106, 102)));
    off_and_redraw();
}

TEST(ReprojectFallbacks, ASceneOfAnotherScaleFallsBackToTheRedraw) {
    PairRun run;
    const auto skew = [] { g_rp.ls_S[0] = g_rp.ls_S[1] = 2; };
    ASSERT_TRUE(pair(moved_plane(40), 90.0, &run, skew));
    EXPECT_EQ(run.generated, 2u);
    EXPECT_EQ(run.after.frames - run.before.frames, 1u) << "only the first frame was reprojected";
    EXPECT_EQ(run.after.fallbacks - run.before.fallbacks, 1u);
    EXPECT_EQ(stats_member("reproject"), "1");
    off_and_redraw();
}

TEST(ReprojectFallbacks, ARefusedProgramBuildGeneratesByRedrawForGood) {
    g_rp.refuse_build = 1;
    PairRun run;
    ASSERT_TRUE(pair(moved_plane(40), 60.0, &run));
    EXPECT_EQ(run.generated, 1u) << "drawn by redraw";
    EXPECT_EQ(run.after.frames, run.before.frames);
    EXPECT_EQ(run.after.fallbacks, run.before.fallbacks);
    EXPECT_EQ(stats_member("reproject"), "0");
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    off_and_redraw();
}

TEST(ReprojectFallbacks, AResizedScenePictureMarksThreeSamplesCold) {
    PairRun run;
    ASSERT_TRUE(pair(moved_plane(40), 60.0, &run));
    ASSERT_EQ(run.cold_at_build, 4);
    g_fg.cost.cold_left = 0;
    // Both entries hold 320 x 240 pictures; a display of another width needs new ones.
    g_fgr.slot[g_fgr.newer].w = 256;
    gl_rp_capture(g_fgr.newer);
    EXPECT_EQ(g_fg.cost.cold_left, 3);
    EXPECT_TRUE(gl_rp_has_scene(g_fgr.newer));
    g_fg.cost.cold_left = 0;
    gl_rp_capture(g_fgr.newer);
    EXPECT_EQ(g_fg.cost.cold_left, 3) << "the other entry still had the old size";
    g_fg.cost.cold_left = 0;
    gl_rp_capture(g_fgr.newer);
    EXPECT_EQ(g_fg.cost.cold_left, 0) << "both entries have the new size";
    off_and_redraw();
}

// A wide target holding only the side bands (fast wide mode, no local viewport, background or
// view): its scene picture takes the 4:3 middle from the full-scale surface, except in the
// high-resolution-window mode, where no picture is kept.
TEST(ReprojectFallbacks, AWideCaptureInTheWindowModeLeavesNoScenePicture) {
    PairRun run;
    ASSERT_TRUE(pair(moved_plane(40), 60.0, &run));
    GlRenderer& s = g_glr;
    const int w = s.wide_w, off = s.wide_off, base = s.wide_base[0], fast = s.wide_fast, hiw0 = s.hiw;
    const GLuint fbo = s.wide_fbo[0];
    FgSlot& newer = g_fgr.slot[g_fgr.newer];
    s.wide_w = 400, s.wide_off = 40;
    s.wide_fbo[0] = s.hr_fbo;  // any complete framebuffer stands in for the wide target
    s.wide_base[0] = newer.x;
    s.wide_fast = 1;
    s.view_enabled = 0;
    g_rth.s_vp_w = 0, g_rth.s_bg_full = 0;
    for (int hiw : {1, 0}) {
        s.hiw = hiw;
        const int e = 1 - g_rp.ls_new;
        gl_rp_capture(g_fgr.newer);
        EXPECT_EQ(g_rp.ls_li[e], hiw ? -1 : g_fgr.newer) << "window mode " << hiw;
        EXPECT_EQ(g_rp.ls_w[e], 400) << "the wide width, window mode " << hiw;
    }
    s.wide_w = w, s.wide_off = off, s.wide_fbo[0] = fbo, s.wide_base[0] = base, s.wide_fast = fast, s.hiw = hiw0;
    off_and_redraw();
}
