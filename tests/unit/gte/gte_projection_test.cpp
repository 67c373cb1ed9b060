// Projection controls: field-of-view fraction, horizontal factor, dome, render pose and view.
#include <gtest/gtest.h>

#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gte/gte_commands.h"
#include "runtime/gte/gte_projection.h"

using Morvex::GTE::GTEState;

namespace {

// Values returned by the two link functions below, so a test can change the answer without
// installing the links again.
int g_native_43 = 0;
int g_sandbox = 0;
int native_43() { return g_native_43; }
int sandbox() { return g_sandbox; }

// The projection controls are process-wide, so they are reset both before and after each test. The
// helpers reach the projection at two levels: screen_x calls the screen step alone with a chosen
// quotient, and project_sx runs a whole RTPS.
class GteProjection : public ::testing::Test {
protected:
    void SetUp() override {
        gte_projection_reset();
        g_native_43 = 0;
        g_sandbox = 0;
        GteLinks l{};
        l.present_native_43 = native_43;
        l.replay_sandbox_open = sandbox;
        gte_links_set(&l);
    }
    void TearDown() override {
        gte_projection_reset();
        gte_links_set(nullptr);
    }

    // Returns the 16.16 screen X before it is cut to a pixel: OFX + IR1 * q, with any horizontal
    // or dome factor applied to the product. A q of 0x10000 is 1.0, and sz3 matters only for depth
    // tests.
    static int64_t screen_x(int16_t ir1, uint32_t q, uint16_t sz3, int32_t ofx = 0) {
        GTEState s{};
        s.IR1 = ir1;
        s.SZ3 = sz3;
        s.OFX = ofx;
        int64_t x;
        int64_t y;
        gte_projection_screen(s, q, 0x100, &x, &y);
        return x;
    }
    // RTPS of (vx, 0, 0) at depth trz with identity rotation; returns SX2.
    static int16_t project_sx(int16_t vx, int32_t trz, uint16_t h = 0x100) {
        GTEState s{};
        s.RT[0] = s.RT[4] = s.RT[8] = 0x1000;
        s.V0[0] = vx;
        s.TRZ = trz;
        s.H = h;
        gte_rtps(s, GTE_OP_RTPS | (1u << 19));
        // SXY2 holds X in its low half and Y in its high half, so the cast extracts a signed SX2.
        return (int16_t)s.SXY2;
    }
};

// H * num / den is kept within 1 to 0xFFFF: 0x100 * 1000 overflows to 0xFFFF, and 2 * 1 / 3 = 0 is
// raised to 1. An H of 0 stays 0, and a fraction with a zero numerator or negative denominator
// leaves H as it is.
TEST_F(GteProjection, FieldOfViewFraction) {
    struct {
        int32_t num, den;
        uint32_t h, scaled;
    } const cases[] = {
        {1000, 2000, 0x200, 0x100}, {1000, 1, 0x100, 0xFFFF}, {1, 3, 2, 1},           {1000, 2000, 0, 0},
        {0, 5, 0x123, 0x123},       {5, -1, 0x123, 0x123},    {7, 7, 0x8000, 0x8000},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(gte_set_fov_scale(k.num, k.den), 1);
        EXPECT_EQ(gte_h_scaled(k.h), k.scaled) << k.num << "/" << k.den << " H " << k.h;
    }
    // The projection divides with the scaled H: h = 0x200 against SZ3 = 0x400 gives q = 0.5.
    gte_set_fov_scale(1000, 2000);
    EXPECT_EQ(project_sx(10, 0x400, 0x400), 5);
    gte_set_fov_scale(1, 1);
    EXPECT_EQ(project_sx(10, 0x400, 0x400), 10);
}

TEST_F(GteProjection, NetplayKeepsTheFaithfulDistanceAndWarnsOnce) {
    GteLinks l = gte_links();
    l.netplay_active = [] { return 1; };
    gte_links_set(&l);
    gte_set_fov_scale(1000, 2000);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(gte_h_scaled(0x200), 0x200u);
    EXPECT_EQ(gte_h_scaled(0x300), 0x300u);
    EXPECT_EQ(gte_h_scaled(0), 0u);
    // Three calls were made under capture, yet the text must match a single line exactly, so a
    // repeated warning would fail here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "morvex: fov_scale ignored while netplay is active\n");
    gte_set_fov_scale(1, 1);
    EXPECT_EQ(gte_h_scaled(0x200), 0x200u);
}

TEST_F(GteProjection, HorizontalFactor) {
    // The factor is 4:3 over the display aspect: (4 * 9) / (3 * 16) = 36/48 = 3/4.
    gte_set_display_aspect(16, 9);
    EXPECT_EQ(screen_x(100, 0x8000, 10), 100 * 0x8000 * 3 / 4);  // SX2 37
    EXPECT_EQ((100 * 0x8000 * 3 / 4) >> 16, 37);
    // An arithmetic shift in place of the division would round down to -24577, one step off for
    // negative X.
    EXPECT_EQ(screen_x(-1, 0x8001, 10), -24576);  // -98307 / 4 truncates toward zero
    // OFX is added after the scaling, so the screen centre does not move with the factor.
    EXPECT_EQ(screen_x(-1, 0x8001, 10, 5 << 16), (5 << 16) - 24576);

    g_native_43 = 1;  // shown at 4:3: no factor
    EXPECT_EQ(screen_x(100, 0x8000, 10), 100 * 0x8000);
    g_native_43 = 0;

    // 4:3 and 8:6 are the same shape and 0:9 is not a usable aspect; all three must leave X
    // unscaled.
    for (auto wh : {std::pair{4, 3}, std::pair{0, 9}, std::pair{8, 6}}) {
        gte_set_display_aspect(wh.first, wh.second);
        EXPECT_EQ(screen_x(100, 0x8000, 10), 100 * 0x8000) << wh.first << ":" << wh.second;
    }
    gte_set_display_aspect(21, 9);  // 36/63 reduces to 4/7
    EXPECT_EQ(screen_x(7, 0x10000, 10), 4 * 0x10000);
}

TEST_F(GteProjection, WithoutALinkTheWidescreenLayerAnswers) {
    gte_links_set(nullptr);
    gte_set_display_aspect(16, 9);
    // The expected value follows whatever the widescreen layer reports, so the test holds in
    // either display state.
    const int64_t want = gpu_ws_present_native_43() ? 100 * 0x8000 : 100 * 0x8000 * 3 / 4;
    EXPECT_EQ(screen_x(100, 0x8000, 10), want);
}

TEST_F(GteProjection, DomeExpandsOnlyFarVertices) {
    // The dome factor is the inverse of the horizontal one, (16 * 3) / (9 * 4). An IR1 of 36
    // divides evenly, giving 36 * 48 / 36 = 48.
    gte_ws_set_dome_expand(1, 16, 9);  // 48/36, not reduced
    EXPECT_EQ(screen_x(36, 0x10000, 899), 36 * 0x10000);
    // The default far threshold is 900 and is inclusive: 899 stays unscaled and 900 expands.
    EXPECT_EQ(screen_x(36, 0x10000, 900), 48 * 0x10000);
    int32_t mn, mx;
    uint32_t n, far;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 899);
    EXPECT_EQ(mx, 900);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(far, 1u);
    // Reading the statistics clears them, so a second read gives zeros, minimum and maximum
    // included.
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(far, 0u);
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);

    gte_ws_set_far_threshold(100);
    EXPECT_EQ(gte_ws_get_far_threshold(), 100);
    EXPECT_EQ(screen_x(36, 0x10000, 100), 48 * 0x10000);

    gte_ws_set_dome_expand(1, 4, 3);  // 1/1: never expands
    EXPECT_EQ(screen_x(36, 0x10000, 5000), 36 * 0x10000);
    gte_ws_set_dome_expand(0, 16, 9);  // off
    EXPECT_EQ(screen_x(36, 0x10000, 5000), 36 * 0x10000);
}

TEST_F(GteProjection, SandboxLeavesStatisticsAlone) {
    gte_ws_set_dome_expand(1, 16, 9);
    g_sandbox = 1;
    // The dome still widens X in the sandbox; only the depth statistics are skipped, so a replay
    // draws the same picture without disturbing the counts.
    EXPECT_EQ(screen_x(36, 0x10000, 1000), 48 * 0x10000);
    g_sandbox = 0;
    // Starts at 99 so that the 0 below proves the call wrote it.
    uint32_t n = 99;
    gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
    EXPECT_EQ(n, 0u);
}

TEST_F(GteProjection, SuppressionSendsFarVerticesToTheDome) {
    gte_set_display_aspect(16, 9);
    gte_ws_set_dome_expand(1, 16, 9);
    gte_ws_set_suppress(1);
    // 36 * 3/4 = 27 for the near vertex. The far one gets 36 * 48/36 = 48, so the two factors are
    // not multiplied together, which would give 36 again.
    EXPECT_EQ(screen_x(36, 0x10000, 899), 27 * 0x10000);  // near: horizontal factor
    EXPECT_EQ(screen_x(36, 0x10000, 900), 48 * 0x10000);  // far: dome instead
    uint32_t n = 0;
    gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
    // One depth test for the near vertex plus two for the far one.
    EXPECT_EQ(n, 3u);  // the far vertex was tested twice
}

TEST_F(GteProjection, DomeSites) {
    // Projections carry site 0, which only the configured value 0x1FFFFFF8 matches.
    gte_set_display_aspect(16, 9);
    gte_ws_set_dome_expand(1, 16, 9);
    uint32_t sites[40];
    for (auto& v : sites) v = 0x80010000;
    sites[35] = 0xFFFFFFF8;  // beyond 32: dropped
    gte_ws_configure_dome_sites(sites, 40);
    // Once a site list is configured, depth alone no longer selects the dome: without a match the
    // vertex at 1000 gets the horizontal factor, 36 * 3/4 = 27.
    EXPECT_EQ(screen_x(36, 0x10000, 1000), 27 * 0x10000);
    sites[31] = 0xFFFFFFF8;  // masked to 29 bits: matches
    gte_ws_configure_dome_sites(sites, 40);
    EXPECT_EQ(screen_x(36, 0x10000, 1000), 48 * 0x10000);
    // A negative count gives an empty list, which matches no site, rather than removing the site
    // check.
    gte_ws_configure_dome_sites(sites, -1);
    EXPECT_EQ(screen_x(36, 0x10000, 1000), 27 * 0x10000);
}

TEST_F(GteProjection, DomeProbe) {
    gte_dome_probe(1, 1000);
    screen_x(1, 1, 999);
    screen_x(1, 1, 1500);
    screen_x(1, 1, 1200);
    uint32_t site[4], count[4], largest[4];
    // The return value is the number of sites written. All three calls share site 0, 999 is below
    // the threshold, and the largest depth is 1500 although 1200 came later.
    ASSERT_EQ(gte_dome_probe_dump(site, count, largest, 4), 1);
    EXPECT_EQ(site[0], 0u);
    EXPECT_EQ(count[0], 2u);
    EXPECT_EQ(largest[0], 1500u);
    EXPECT_EQ(gte_dome_probe_dump(site, count, largest, 0), 0);
    gte_dome_probe(1, 0);  // switching on clears, keeps the threshold
    EXPECT_EQ(gte_dome_probe_dump(site, count, largest, 4), 0);
    // Had the threshold become 0, this depth of 999 would now be counted.
    screen_x(1, 1, 999);
    EXPECT_EQ(gte_dome_probe_dump(site, count, largest, 4), 0);
}

TEST_F(GteProjection, RenderViewMovesThroughTheTranslation) {
    GteRenderPose pose{};
    pose.size = 76;
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 4096;  // identity: no rotation step
    pose.view_z = 100;
    gte_render_pose_set(&pose);
    GTEState s{};
    s.RT[0] = s.RT[4] = s.RT[8] = 0x1000;
    s.TRZ = 400;
    s.H = 0x100;
    gte_rtps(s, GTE_OP_RTPS | (1u << 19));
    // With an identity rotation the view offset is simply added to the translation: 400 + 100 =
    // 500.
    EXPECT_EQ(s.SZ3, 500);

    GteRenderView v{};
    gte_render_view_get(&v);
    EXPECT_EQ(v.z, 100);
    // The view is part of the pose, not a copy beside it: setting it replaces the three offsets
    // and leaves the size and the other fields alone.
    const GteRenderView nv{1, 2, 3};
    gte_render_view_set(&nv);
    GteRenderPose back{};
    gte_render_pose_get(&back);
    EXPECT_EQ(back.view_x, 1);
    EXPECT_EQ(back.view_z, 3);
    EXPECT_EQ(back.size, 76u);
}

TEST_F(GteProjection, RotatingPose) {
    // A quarter turn about Y (x' = z, z' = -x), then the view offset in 4.12 units.
    GteRenderPose pose{};
    pose.size = 76;
    pose.rotation[2] = 4096;   // x' = z
    pose.rotation[4] = 4096;   // y' = y
    pose.rotation[6] = -4096;  // z' = -x
    pose.view_x = 7;           // 7 units; not added to TRX while rotating
    gte_render_pose_set(&pose);
    // While the pose rotates, the offset is applied after the rotation instead. Returning it here
    // as well would add it twice.
    EXPECT_EQ(gte_projection_view_offset(0), 0);
    // The vector carries 12 fraction bits, so each unit is 4096, and a view_x of 7 has to be
    // scaled the same way before it is added.
    int64_t m[3] = {-300 * 4096, 5 * 4096, 200 * 4096};
    gte_projection_rotate(m);
    EXPECT_EQ(m[0], (200 + 7) * 4096);
    EXPECT_EQ(m[1], 5 * 4096);
    EXPECT_EQ(m[2], 300 * 4096);
}

TEST_F(GteProjection, PoseProjection) {
    GteRenderPose pose{};
    pose.size = 76;
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 4096;
    pose.projection_mode = 1;
    pose.x_scale = 3 << 16;
    pose.y_scale = -(2 << 16);
    pose.x_offset = 1 << 16;
    pose.h_divisor = 0x200;
    gte_render_pose_set(&pose);
    GTEState s{};
    s.IR1 = 100;
    s.IR2 = 7;
    s.SZ3 = 50;
    s.OFX = 10 << 16;
    int64_t x, y;
    gte_projection_screen(s, 0x8000, 0x100, &x, &y);
    // This mode divides by SZ3 itself and does not use the quotient 0x8000: 3.0 * 100 / 50 = 6.0,
    // times 0x100 / 0x200 gives 3.0, plus offsets 10 and 1 makes 14.0.
    EXPECT_EQ(x, (10 << 16) + (1 << 16) + (int64_t)(3 << 16) * 100 / 50 * 0x100 / 0x200);
    EXPECT_EQ(y, -(int64_t)(2 << 16) * 7 / 50 * 0x100 / 0x200);  // truncates toward zero

    // The pose formula cannot divide by a depth of 0. The fallback uses the quotient again and
    // leaves out x_offset, so only OFX is added.
    s.SZ3 = 0;  // falls back to the GTE projection
    gte_projection_screen(s, 0x8000, 0x100, &x, &y);
    EXPECT_EQ(x, (10 << 16) + 100 * 0x8000);
    EXPECT_EQ(y, 7 * 0x8000);
}

}  // namespace
