// Frame generation by reprojection, with the tick driven by the test: a plane of keyed flat
// triangles at depth 1000 seen from 256 away, moved 40 units sideways between two real frames,
// its first in-between frame read back through the generated-frame screenshot. Expected
// positions come from the pinhole model; the repairs compare the in-between frame with the
// newer real frame where the method must keep its picture. The other scenes (an object moving on
// its own, two planes at a depth step, a native-wide frame) say at their tests where things stand.
#include <gtest/gtest.h>

#include <algorithm>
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

void present(int y) { gl_test_present_vram(0, y, 320, 240); }

constexpr int kCell = 125, kCols = 14, kRows = 10, kDist = 256;
constexpr int kLeft = -kCols / 2 * kCell, kTop = -kRows / 2 * kCell;

double pinhole_x(double view_x, double depth, int dist = kDist) { return 160.0 + dist * view_x / depth; }
double pinhole_y(double view_y, double depth, int dist = kDist) { return 120.0 + dist * view_y / depth; }

// The source record and precise positions of the next triangle, whose view-space corners seen
// from `dist` land in the buffer at row buffer_y; its rounded screen positions go to xy.
void sourced(const uint32_t keys[3], const int32_t view[9], int dist, int buffer_y, int32_t xy[6]) {
    int32_t q[6];
    for (int k = 0; k < 3; ++k) {
        const double sx = pinhole_x(view[3 * k], view[3 * k + 2], dist),
                     sy = pinhole_y(view[3 * k + 1], view[3 * k + 2], dist) + buffer_y;
        q[2 * k] = (int32_t)std::lround(sx * 65536), q[2 * k + 1] = (int32_t)std::lround(sy * 65536);
        xy[2 * k] = (int32_t)std::lround(sx), xy[2 * k + 1] = (int32_t)std::lround(sy);
    }
    uint32_t p[21] = {};
    std::memcpy(p, keys, 12);
    std::memcpy(p + 3, xy, 24);
    std::memcpy(p + 9, view, 36);
    p[18] = p[19] = p[20] = (uint32_t)dist;
    exec(RTOP_FG_SOURCE, p, sizeof p);
    exec_words(RTOP_SET_PRECISE_TRIANGLE, 1, q[0], q[1], q[2], q[3], q[4], q[5]);
}

// Keyed flat triangles over the cells between the view-space edges xs and ys of a plane at
// `depth` seen from `dist`, moved sideways by `shift`; corner (i, j) has key key0 + 1 + i + 100 j.
void keyed_cells(int buffer_y, int shift, int depth, int dist, const std::vector<int>& xs, const std::vector<int>& ys,
                 uint32_t key0, const std::function<uint16_t(int i, int j)>& colour) {
    for (size_t j = 0; j + 1 < ys.size(); ++j) {
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            const int ci[2][3] = {{0, 1, 0}, {1, 1, 0}}, cj[2][3] = {{0, 0, 1}, {0, 1, 1}};
            for (int t = 0; t < 2; ++t) {
                uint32_t keys[3];
                int32_t view[9], xy[6];
                for (int k = 0; k < 3; ++k) {
                    const size_t vi = i + ci[t][k], vj = j + cj[t][k];
                    keys[k] = key0 + 1 + (uint32_t)vi + 100u * (uint32_t)vj;
                    view[3 * k] = xs[vi] + shift;
                    view[3 * k + 1] = ys[vj];
                    view[3 * k + 2] = depth;
                }
                sourced(keys, view, dist, buffer_y, xy);
                exec_words(RTOP_DRAW_FLAT_TRIANGLE, xy[0], xy[1], xy[2], xy[3], xy[4], xy[5], colour((int)i, (int)j));
            }
        }
    }
}

std::vector<int> edges(int first, int step, int count) {
    std::vector<int> out;
    for (int i = 0; i <= count; ++i) out.push_back(first + i * step);
    return out;
}

// The checkerboard's cells of columns [c0, c1) at `depth`, keyed by `key0` + cell corner.
void plane(int buffer_y, int shift, int depth, int c0, int c1, uint32_t key0, const uint16_t colours[2]) {
    keyed_cells(buffer_y, shift, depth, kDist, edges(kLeft + c0 * kCell, kCell, c1 - c0), edges(kTop, kCell, kRows),
                key0 + (uint32_t)c0, [&](int i, int j) { return colours[(i + c0 + j) & 1]; });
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
    g_rp.verts.refuse = 0;
}

// How the frames are shown: the 4:3 display alone, or a native-wide frame `w` wide with a margin
// `off` on each side (the window as wide as the frame, so a pixel is a pixel).
struct Wide {
    int w, off;
};

void show(Wide wide, int y) { wide.w ? gl_test_present_wide(y) : present(y); }

// Forced generation by reprojection on a display of `hz`, the renderer at `scale`.
bool begin(double hz, Wide wide, int scale = 1) {
    if (!gl_test_picture_window(s_vram.data(), wide.w ? wide.w : 320, scale)) return false;
    if (wide.w) {
        gl_renderer_set_display_aspect(wide.w, 240);
        exec_words(RTOP_WIDE_CONFIGURE, wide.w, wide.off);
    }
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_frame_generation_method(0);  // the programs are built again
    gl_renderer_set_frame_generation_method(1);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(hz, 59.94);
    g_fgr.have_last = 0;
    g_fgr.nbuf = 0;
    g_fgr.vblanks = 0;
    show(wide, 0);
    show(wide, 256);
    return true;
}

void end_wide(Wide wide) {
    if (!wide.w) return;
    exec_words(RTOP_WIDE_CONFIGURE, 0, 0);
    gl_renderer_set_display_aspect(4, 3);
}

// Real frames of `scene`, the newer presented with a shot of its first in-between frame, `between`
// run before the remaining ones, then a shot of the newer real frame.
bool pair(const Scene& scene, double hz, PairRun* run, const std::function<void()>& between = nullptr,
          Wide wide = {0, 0}) {
    if (!begin(hz, wide)) return false;
    // A first frame like the older one, so that the older frame is paired and captured too.
    scene(256, 0);
    show(wide, 256);
    show(wide, 256);
    scene(0, 0);
    show(wide, 0);
    run->cold_at_build = g_fg.cost.cold_left;
    show(wide, 0);
    while (g_fgr.pending) gl_rth_fg_tick(nullptr, g_fgr.due);
    g_fgr.due = 0;  // the ticks above ran ahead of the clock
    scene(256, 1);
    rp_stats(&run->before);
    setenv("PSX_PRESENT_SHOT_GENERATED", "1", 1);
    gl_test_shot_next();
    const uint64_t generated = g_fg.generated.load();
    show(wide, 256);
    unsetenv("PSX_PRESENT_SHOT_GENERATED");
    run->gen = gl_test_shot();
    if (between) between();
    while (g_fgr.pending) gl_rth_fg_tick(nullptr, g_fgr.due);
    run->generated = g_fg.generated.load() - generated;
    rp_stats(&run->after);
    gl_test_shot_next();
    gl_renderer_invalidate_present();
    show(wide, 256);
    run->real = gl_test_shot();
    end_wide(wide);
    return run->gen.done == 1 && run->real.done == 1 && run->gen.w == (uint32_t)(wide.w ? wide.w : 320) &&
           run->gen.h == 240;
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

// Nothing but the warp draws depth into the in-between frames' surface in these scenes, and the
// redraw over the warp must find all of it at the clear value 1.0, as a frame's first triangle
// does: the warp's depths are cleared again in the copy path (the plane) and in the resolve path
// (a 2D rectangle), also in the frames after the first, which skip the clear before the warp.
TEST(ReprojectDepth, EveryDepthOfTheSurfaceIsFarAgainAfterTheWarp) {
    const Scene rectangle = [](int by, int newer) {
        frame_start(by);
        plane(by, newer ? 40 : 0, 1000, 0, kCols, 0, kBlueRed);
        exec_words(RTOP_DRAW_FLAT_RECT, 100, by + 100, 40, 20, 0x03E0);
    };
    const struct {
        const char* name;
        Scene scene;
    } cases[] = {{"plane", moved_plane(40)}, {"rectangle", rectangle}};
    std::vector<float> z(1024 * 512);
    for (const auto& c : cases) {
        PairRun run;
        ASSERT_TRUE(pair(c.scene, 240.0, &run)) << c.name;
        ASSERT_GE(run.after.frames - run.before.frames, 2u) << c.name;
        std::fill(z.begin(), z.end(), -1.0f);
        ASSERT_EQ(gl_fg_test_stand_in_depth(0, 0, 1024, 512, z.data()), 1) << c.name;
        const size_t near = (size_t)std::count_if(z.begin(), z.end(), [](float v) { return v != 1.0f; });
        EXPECT_EQ(near, 0u) << c.name << ": depths left nearer than the clear value";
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
    EXPECT_EQ(g_rp.base_copy, 0) << "the rectangle is held in front of the warp";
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

namespace {

bool colour_is(const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8;
}

// 15-bit video-memory colours and how the window shows them.
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00, kYellow = 0x03FF, kCyan = 0x7FE0;

// A 32 x 32 cyan texture at (640, 0), read as 15-bit direct colour through page 0x10A.
void cyan_texture() {
    std::vector<uint8_t> p(16 + 2 * 32 * 32);
    const uint32_t head[4] = {640, 0, 32, 32};
    std::memcpy(p.data(), head, 16);
    for (int i = 0; i < 32 * 32; ++i) std::memcpy(p.data() + 16 + 2 * i, &kCyan, 2);
    exec(RTOP_VRAM_TRANSFER_IN, p.data(), (uint32_t)p.size());
}

// A textured square `width` view units wide from view x `x0`, rows -40 .. 20, at depth 512
// seen from 256 (screen x = 160 + x / 2, rows 100 .. 130): two keyed textured triangles.
void textured_square(int buffer_y, int x0, int width) {
    const int vx[4] = {x0, x0 + width, x0, x0 + width}, vy[4] = {-40, -40, 20, 20};
    const int tri[2][3] = {{0, 1, 2}, {1, 3, 2}};
    const int uv[4][2] = {{0, 0}, {31, 0}, {0, 31}, {31, 31}};
    exec_words(RTOP_SET_COLOR_MODULATION, 128, 128, 128, 1);
    for (const auto& t : tri) {
        uint32_t keys[3];
        int32_t view[9], xy[6];
        for (int k = 0; k < 3; ++k) {
            keys[k] = 9001 + (uint32_t)t[k];
            view[3 * k] = vx[t[k]], view[3 * k + 1] = vy[t[k]], view[3 * k + 2] = 512;
        }
        sourced(keys, view, kDist, buffer_y, xy);
        exec_words(RTOP_DRAW_TEXTURED_TRIANGLE, xy[0], xy[1], uv[t[0]][0], uv[t[0]][1], xy[2], xy[3], uv[t[1]][0],
                   uv[t[1]][1], xy[4], xy[5], uv[t[2]][0], uv[t[2]][1], 0, 0, 0x10A);
    }
}

}  // namespace

// The camera moves 40 units sideways (the plane at 1000); a textured square at depth 512 moves
// 80 (from x -120 to -40): 40 beyond the camera, more than 4 % of its depth, so it moves on its
// own. Halfway (t = 0.4995) it stands at x -120 + 80 t = -80.04, screen columns 119.98 ..
// 119.98 + width / 2; the newer frame's square starts at column 140, so columns 121 .. 138 can
// only show it redrawn there. An object more than 96 pixels wide is not redrawn.
TEST(ReprojectRepairs, ASmallObjectMovingOnItsOwnIsRedrawnAtItsInterpolatedPlace) {
    const struct {
        int width;  // view units; pixels are half of it
        bool redrawn;
    } cases[] = {{60, true}, {192, true}, {194, false}};
    for (const auto& c : cases) {
        const Scene scene = [&c](int by, int newer) {
            frame_start(by);
            cyan_texture();
            plane(by, newer ? 40 : 0, 1000, 0, kCols, 0, kBlueRed);
            textured_square(by, newer ? -40 : -120, c.width);
        };
        PairRun run;
        ASSERT_TRUE(pair(scene, 60.0, &run)) << c.width;
        ASSERT_EQ(run.after.frames - run.before.frames, 1u) << c.width;
        for (int y : {105, 115, 125}) {
            ASSERT_TRUE(colour_is(pixel(run.real, 145, y), 0, 255, 255)) << "the newer frame's square, row " << y;
            ASSERT_FALSE(colour_is(pixel(run.real, 130, y), 0, 255, 255)) << "row " << y;
            for (int x : {121, 130, 138})
                EXPECT_EQ(colour_is(pixel(run.gen, x, y), 0, 255, 255), c.redrawn)
                    << "width " << c.width << " at " << x << "," << y;
            EXPECT_FALSE(colour_is(pixel(run.gen, 118, y), 0, 255, 255)) << "width " << c.width << " row " << y;
        }
    }
    // Its texels are left unwarped (class 2: yellow under PSX_RP_DEBUG=2) beside the redraw.
    setenv("PSX_RP_DEBUG", "2", 1);
    const Scene small = [](int by, int newer) {
        frame_start(by);
        cyan_texture();
        plane(by, newer ? 40 : 0, 1000, 0, kCols, 0, kBlueRed);
        textured_square(by, newer ? -40 : -120, 60);
    };
    PairRun dbg;
    ASSERT_TRUE(pair(small, 60.0, &dbg));
    EXPECT_TRUE(colour_is(pixel(dbg.gen, 160, 115), 255, 255, 0));
    EXPECT_TRUE(colour_is(pixel(dbg.gen, 130, 115), 0, 255, 255)) << "the redraw over the classes";
    EXPECT_TRUE(colour_is(pixel(dbg.gen, 60, 60), 0, 0, 0)) << "the plane is class 1";
    off_and_redraw();
}

// Two planes meet at column 200 of the newer frame (seen from 200): depth 100 to the left
// (screen x = 160 + 2 x; blue up to 176, green to 196, yellow to 200) and 120 to the right
// (160 + 5 x / 3, red). The camera moved 10 units; halfway back the near plane shifts 10.01 px
// left and the far one 8.34. The cell over the step (columns 199 .. 200) joins depths 100 and
// 120 > 100 x 1.06 + 4, so it is not warped: columns 189 .. 191, between the warped near plane
// (to 188.99) and the warped far plane (from 191.66), keep the newer frame's own picture (green),
// where a warped step cell would have stretched the yellow column 199 over them.
TEST(ReprojectRepairs, AcrossADepthStepNothingIsWarpedAndTheBasePictureShows) {
    const Scene scene = [](int by, int newer) {
        frame_start(by);
        const int shift = newer ? 0 : -10;  // edges as the newer frame has them
        const uint16_t near_cols[5] = {kBlue, kBlue, kBlue, kGreen, kYellow};
        keyed_cells(by, shift, 100, 200, {-80, -40, 0, 8, 18, 20}, edges(-60, 20, 6), 0,
                    [&](int i, int) { return near_cols[i]; });
        keyed_cells(by, shift, 120, 200, {24, 60, 96}, edges(-72, 24, 6), 1000, [](int, int) { return kRed; });
    };
    PairRun run;
    ASSERT_TRUE(pair(scene, 60.0, &run));
    ASSERT_EQ(run.after.frames - run.before.frames, 1u);
    for (int y : {30, 120, 210}) {
        ASSERT_TRUE(colour_is(pixel(run.real, 190, y), 0, 255, 0)) << "row " << y;
        ASSERT_TRUE(colour_is(pixel(run.real, 199, y), 255, 255, 0)) << "row " << y;
        ASSERT_TRUE(colour_is(pixel(run.real, 200, y), 255, 0, 0)) << "row " << y;
        EXPECT_TRUE(colour_is(pixel(run.gen, 187, y), 255, 255, 0)) << "the near plane warped, row " << y;
        EXPECT_TRUE(colour_is(pixel(run.gen, 193, y), 255, 0, 0)) << "the far plane warped, row " << y;
        for (int x : {189, 190, 191})
            EXPECT_EQ(std::memcmp(pixel(run.gen, x, y), pixel(run.real, x, y), 3), 0) << x << "," << y;
    }
    off_and_redraw();
}

namespace {

// Two planes meeting along a crease, seen from 256: to the left of view x `crease` (before the
// camera's shift of 40) a plane at depth 1000, to the right one that comes 2 units nearer for
// every unit to the right, so the inverse depth bends there with no step in it.
Scene creased(int crease) {
    return [crease](int by, int newer) {
        frame_start(by);
        const int shift = newer ? 40 : 0;
        std::vector<int> xs, ys = edges(-500, 100, 10);
        for (int m = -12; m <= 10; ++m) xs.push_back(crease + 40 * m);
        auto depth = [crease](int vx) { return vx <= crease ? 1000 : 1000 - 2 * (vx - crease); };
        for (size_t j = 0; j + 1 < ys.size(); ++j)
            for (size_t i = 0; i + 1 < xs.size(); ++i)
                for (int t = 0; t < 2; ++t) {
                    const int ci[2][3] = {{0, 1, 0}, {1, 1, 0}}, cj[2][3] = {{0, 0, 1}, {0, 1, 1}};
                    uint32_t keys[3];
                    int32_t view[9], xy[6];
                    for (int k = 0; k < 3; ++k) {
                        const size_t vi = i + ci[t][k], vj = j + cj[t][k];
                        keys[k] = 1 + (uint32_t)vi + 100u * (uint32_t)vj;
                        view[3 * k] = xs[vi] + shift, view[3 * k + 1] = ys[vj], view[3 * k + 2] = depth(xs[vi]);
                    }
                    sourced(keys, view, kDist, by, xy);
                    exec_words(RTOP_DRAW_FLAT_TRIANGLE, xy[0], xy[1], xy[2], xy[3], xy[4], xy[5],
                               kBlueRed[(i + j) & 1]);
                }
    };
}

}  // namespace

// The warp draws a block of 8 x 8 pixel cells as one cell when all of them are drawn and lie on
// one plane of inverse depth, and cell by cell otherwise, leaving out the cells it does not draw;
// a block of 16 or 32 cells is drawn as one cell the same way when all its cells lie on the plane
// its own corners span. The 320 x 240 picture has 10 x 7 blocks of 32 over rows 0 .. 223 and a
// band of 20 blocks of 16 below. None of these scenes has a 2D element: the picture under the
// warp is a copy of the newer one.
TEST(ReprojectGrid, BlocksOnOnePlaneAreDrawnWholeAndTheOthersCellByCell) {
    const Scene step = [](int by, int newer) {
        frame_start(by);
        const int shift = newer ? 0 : -10;
        keyed_cells(by, shift, 100, 200, {-80, -40, 0, 8, 18, 20}, edges(-60, 20, 6), 0, [](int, int) { return kBlue; });
        keyed_cells(by, shift, 120, 200, {24, 60, 96}, edges(-72, 24, 6), 1000, [](int, int) { return kRed; });
    };
    const struct {
        const char* scene;
        Scene draw;
        uint32_t whole, cells;
    } cases[] = {
        // One plane over the whole picture: 70 blocks of 32 and the band's 20 of 16.
        {"moved plane", moved_plane(40), 70 + 20, 0},
        // The depth step at columns 199 | 200 (as in the repair test above): the 240 cells of
        // column 199 join both planes and are not drawn; the rest of 8-column 24 (192 .. 199)
        // is drawn cell by cell. Per band of 32 rows: 9 blocks of 32 (all but 192 .. 223), in
        // that one 2 of 16 (208 .. 223) and 4 of 8 (200 .. 207); the band below: 12 + 7 of 16
        // and 2 of 8.
        {"depth step", step, 7 * (9 + 2 + 4) + 12 + 7 + 2, 30 * 64 - 240},
        // The crease lies at view x -194 in the newer frame, column 160 - 256 x 194 / 1000 =
        // 110.3: 8-column 13 (104 .. 111) bends, every one of its cells is drawn. Per band of 32
        // rows: 9 blocks of 32 (all but 96 .. 127), in that one 2 of 16 (112 .. 127) and 4 of 8
        // (96 .. 103); the band below: 6 + 13 of 16 and 2 of 8.
        {"crease", creased(-234), 7 * (9 + 2 + 4) + 6 + 13 + 2, 30 * 64},
        // A crease through the centre of pixel 112, which gives the grid's corner at 112: at view
        // x -186 in the newer frame, column 160 - 256 x 186 / 1000 = 112.38, so that texel lies
        // within 0.15% of the flat plane (the bending one leaves it by 1.24% a pixel there) and
        // every block of 8 and of 16 lies on one plane; the block of 32 over 96 .. 127, whose
        // corners are at 96 and 128, does not. Per band of 32 rows 9 blocks of 32 and 4 of 16;
        // the band below 20 of 16. A block of 32 judged by its smaller blocks alone would be whole.
        {"crease on a block edge", creased(-226), 7 * (9 + 4) + 20, 0},
    };
    for (const auto& c : cases) {
        PairRun run;
        ASSERT_TRUE(pair(c.draw, 60.0, &run)) << c.scene;
        ASSERT_EQ(run.after.frames - run.before.frames, 1u) << c.scene;
        EXPECT_EQ(g_rp.n_whole, 6 * c.whole) << c.scene;
        EXPECT_EQ(g_rp.n_cells, 6 * c.cells) << c.scene;
        EXPECT_EQ(g_rp.base_copy, 1) << c.scene;
    }
    off_and_redraw();
}

namespace {

constexpr Wide kWide = {426, 53};
constexpr int kWideCols = 18, kShift = 180, kWideLeft = -kWideCols / 2 * kCell;

// The wide plane: the newer frame at depth 1000 moved kShift sideways, the older at 1200.
void wide_plane(int by, int newer) {
    exec_words(RTOP_SET_DRAW_AREA, 0, by, 319, by + 239);
    exec_words(RTOP_WIDE_SET_TARGET, 0);
    exec_words(RTOP_WIDE_CLEAR, 0, by, 240, 0);
    exec_words(RTOP_FILL_RECT, 0, by, 320, 240, 0);
    keyed_cells(by, newer ? kShift : 0, newer ? 1000 : 1200, kDist, edges(kWideLeft, kCell, kWideCols),
                edges(kTop, kCell, kRows), 0, [](int i, int j) { return kBlueRed[(i + j) & 1]; });
}

}  // namespace

// A native-wide frame 426 wide (margin 53) whose plane reaches past both margins; the camera
// moved 180 units sideways and 200 forward (the plane from depth 1200 to 1000). Halfway back
// (f = 0.4995) a newer-frame point at view x stands at x - 0.5005 x 180, depth 1000 + 0.5005 x
// 200: the warp fills the whole wide target, side bands and 4:3 middle alike, around the
// display's centre 53 + 160, with no seam where the middle was taken from the 4:3 surface.
// Columns whose source lies outside the newer frame (the bands the motion opens) are not judged.
TEST(ReprojectPicture, AWideFrameIsWarpedOverTheWholeWideTarget) {
    constexpr int kW = kWide.w, kOff = kWide.off;
    PairRun run;
    ASSERT_TRUE(pair(wide_plane, 60.0, &run, nullptr, kWide));
    EXPECT_EQ(run.generated, 1u);
    EXPECT_EQ(run.after.frames - run.before.frames, 1u) << "reprojected";
    EXPECT_EQ(run.after.fallbacks, run.before.fallbacks);
    const double back = 1 - 0.4995;
    const auto halfway = [&](double vx) { return kOff + pinhole_x(vx - back * kShift, 1000 + back * 200); };
    const auto newer_vx = [](double x) { return (x - kOff - 160) * 1000 / kDist; };
    const double lo = std::max(9.0, halfway(newer_vx(0)) + 3), hi = std::min(kW - 9.0, halfway(newer_vx(kW)) - 3);
    for (int row : {24, 136, 200}) {
        const std::vector<int> r = boundaries(run.real, row), g = boundaries(run.gen, row);
        int left_band = 0, right_band = 0, checked = 0;
        std::vector<double> model;
        for (int i = 0; i <= kWideCols; ++i) {
            const double vx = kWideLeft + i * kCell + kShift;
            const double edge = kOff + pinhole_x(vx, 1000), half = halfway(vx);
            model.push_back(half);
            if (half < lo || half > hi) continue;
            EXPECT_NEAR(near(r, edge), std::floor(edge + 0.5), 1.0) << "row " << row << " edge " << edge;
            EXPECT_NEAR(near(g, half), std::floor(half + 0.5), 1.0) << "row " << row << " edge " << edge;
            left_band += half < kOff;
            right_band += half > kW - kOff;
            ++checked;
        }
        EXPECT_GE(checked, 12) << "row " << row;
        EXPECT_GE(left_band, 1) << "row " << row;
        EXPECT_GE(right_band, 1) << "row " << row;
        for (int x : g) {
            if (x < lo || x > hi) continue;
            double best = -1000;
            for (double m : model)
                if (std::fabs(m - x) < std::fabs(best - x)) best = m;
            EXPECT_NEAR(x, std::floor(best + 0.5), 1.0) << "row " << row << ": a boundary the model has not";
        }
    }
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

// The depth map of the newer frame cannot get memory for its vertices: that frame is redrawn in
// full over the copied newer picture (the plane halfway as by reprojection) and the method stays.
TEST(ReprojectFallbacks, NoMemoryForTheDepthMapFallsBackToTheRedrawOfThatFrame) {
    const Scene scene = [](int by, int newer) {
        if (newer) {
            rp_verts_free(&g_rp.verts);
            g_rp.verts.refuse = 1;
        }
        moved_plane(40)(by, newer);
    };
    PairRun run;
    ASSERT_TRUE(pair(scene, 60.0, &run));
    EXPECT_EQ(run.generated, 1u);
    EXPECT_EQ(run.after.frames, run.before.frames);
    EXPECT_EQ(run.after.fallbacks - run.before.fallbacks, 1u);
    EXPECT_EQ(stats_member("reproject"), "1");
    const std::vector<int> r = boundaries(run.real, 136), g = boundaries(run.gen, 136);
    int checked = 0;
    for (int i = 0; i <= kCols; ++i) {
        const double edge = pinhole_x(kLeft + i * kCell + 40, 1000);
        if (edge < 24 || edge > 296) continue;
        EXPECT_NEAR(near(r, edge) - near(g, edge - 5.12), 5.12, 1.0) << "edge " << edge;
        ++checked;
    }
    EXPECT_GE(checked, 8);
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

// A real native-wide frame drawn in the high-resolution-window mode (the surface at 1x, the
// display 4x in window tiles) while the wide targets hold only the side bands keeps no scene
// picture; the same frames at 1x keep one for the newer frame.
TEST(ReprojectFallbacks, AWideRealFrameInTheWindowModeLeavesNoScenePicture) {
    for (int window_mode : {1, 0}) {
        if (window_mode) setenv("PSX_GL_MAX_DIM", "2048", 1);
        const bool up = begin(60.0, kWide, window_mode ? 4 : 1);
        unsetenv("PSX_GL_MAX_DIM");
        ASSERT_TRUE(up);
        ASSERT_EQ(g_glr.hiw, window_mode);
        ASSERT_EQ(g_glr.wide_fast, 1);
        wide_plane(256, 0);
        show(kWide, 256);
        show(kWide, 256);
        wide_plane(0, 0);
        show(kWide, 0);
        show(kWide, 0);
        while (g_fgr.pending) gl_rth_fg_tick(nullptr, g_fgr.due);
        wide_plane(256, 1);
        show(kWide, 256);
        ASSERT_GE(g_fgr.pb, 0) << "window mode " << window_mode;
        ASSERT_TRUE(g_fgr.slot[g_fgr.pb].wide) << "window mode " << window_mode;
        if (window_mode) {
            EXPECT_EQ(g_rp.ls_li[0], -1);
            EXPECT_EQ(g_rp.ls_li[1], -1);
        } else {
            EXPECT_TRUE(gl_rp_has_scene(g_fgr.pb));
        }
        while (g_fgr.pending) gl_rth_fg_tick(nullptr, g_fgr.due);
        end_wide(kWide);
    }
    off_and_redraw();
}
