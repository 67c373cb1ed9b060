// The headset back end that is not built in, the Vulkan entry points and the pose maths offered
// to mods. Expected poses are worked out by hand from the rotation and projection rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render/effects/headset.h"
#include "render/effects/vr_pose.h"
#include "render/vk/vk_backend.h"

namespace {

// Quaternions are ordered x, y, z, w, so "no rotation" is {0, 0, 0, 1}.
const double kIdentity[4] = {0, 0, 0, 1};
const double kOrigin[3] = {0, 0, 0};
const double kQuarter = std::atan(1.0);  // 45 degrees
// Angles are radians in the order left, right, up, down, with left and down negative. Their
// tangents are all 1 in size, which keeps the expected scales easy to work out.
const double kFov45[4] = {-kQuarter, kQuarter, kQuarter, -kQuarter};

// The input need not be of unit length: a squared norm of 1.44 is accepted and scaled away, while
// 4 is refused.
TEST(PoseMaths, QuaternionNormIsCheckedThenDividedOut) {
    double m[9];
    const double four[4] = {0, 0, 0, 2};  // squared norm 4
    EXPECT_EQ(matrix(four, m), 0);
    const double loose[4] = {0, 0, 0, 1.2};  // squared norm 1.44, normalised to the identity
    ASSERT_EQ(matrix(loose, m), 1);
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], id[i], 1e-12) << i;
    // NaN compares false with every number, so a norm check that only rejects values outside a
    // range would let it through.
    const double nan[4] = {NAN, 0, 0, 1};
    EXPECT_EQ(matrix(nan, m), 0);
}

TEST(PoseMaths, SymmetricViewGivesIdentityPoseAndPixelScales) {
    GteRenderPose p{};
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, kFov45, 1000.0, 320, 240, &p), 1);
    // Equals 19 values of 4 bytes: the size, 9 rotation, 3 view, mode, divisor, 2 scales and 2
    // offsets.
    EXPECT_EQ(p.size, 76u);
    // 4096 stands for 1.0 in the rotation; the scales and offsets below use 65536 for 1.0 instead.
    const int32_t id[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.rotation[i], id[i]) << i;
    EXPECT_EQ(p.view_x, 0);
    EXPECT_EQ(p.view_y, 0);
    EXPECT_EQ(p.view_z, 0);
    EXPECT_EQ(p.projection_mode, 1u);
    EXPECT_EQ(p.h_divisor, 0u);
    EXPECT_EQ(p.x_scale, 160 * 65536);  // 320 / (tan 45 + tan 45)
    EXPECT_EQ(p.y_scale, 120 * 65536);
    EXPECT_EQ(p.x_offset, 0);
    EXPECT_EQ(p.y_offset, 0);
}

TEST(PoseMaths, EyeOffsetsTurnIntoGuestUnitsWithYAndZFlipped) {
    struct Case {
        // Metres, multiplied by the 1000 units per metre passed below: 0.032 becomes 32. The x
        // sign is kept, since the pose holds where the eye is; vr_pose_to_transform gives -32 for
        // the same offset.
        double position[3];
        int32_t x, y, z;
    } cases[] = {
        {{0.032, 0, 0}, 32, 0, 0},    // right eye of a 64 mm spacing
        {{0, 0.1, 0}, 0, -100, 0},    // up is the guest's negative y
        {{0, 0, -0.25}, 0, 0, 250},   // forward (-z) is the guest's positive z
        {{-0.0005, 0, 0}, -1, 0, 0},  // half a unit rounds away from zero
    };
    for (const Case& c : cases) {
        GteRenderPose p{};
        ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, c.position, kFov45, 1000.0, 320, 240, &p), 1);
        EXPECT_EQ(p.view_x, c.x);
        EXPECT_EQ(p.view_y, c.y);
        EXPECT_EQ(p.view_z, c.z);
    }
}

TEST(PoseMaths, TurnedViewAndOffAxisFrustum) {
    // A view turned 90 degrees about y: V = [0 0 1; 0 1 0; -1 0 0]; S V S flips (0,2) and (2,0).
    const double s = std::sqrt(0.5);
    // A quaternion holds half the angle: 90 degrees about y puts sin 45 in y and cos 45 in w, both
    // sqrt(0.5).
    const double turned[4] = {0, s, 0, s};
    const double fov[4] = {-kQuarter, std::atan(0.5), kQuarter, -kQuarter};  // tangents -1 .. 0.5
    GteRenderPose p{};
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, turned, kOrigin, fov, 1000.0, 300, 240, &p), 1);
    const int32_t want[9] = {0, 0, -4096, 0, 4096, 0, 4096, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.rotation[i], want[i]) << i;
    EXPECT_EQ(p.x_scale, 200 * 65536);  // 300 / 1.5
    // The left tangent times the scale puts the view axis 200 pixels from the left edge; less half
    // the width, 150, that leaves 50. In a symmetric view the two cancel to 0.
    EXPECT_EQ(p.x_offset, 50 * 65536);  // 1 * 200 - 150
}

TEST(PoseMaths, RefusalsWriteNothing) {
    const double narrow[4] = {0.0, 0.04, kQuarter, -kQuarter};  // tangents 0.04 apart, within 0.05
    // 1.56 radians is just short of a right angle, so the tangent is still finite but about 92.6
    // in size.
    const double too_wide[4] = {-1.56, kQuarter, kQuarter, -kQuarter};
    const double far_away[3] = {70.0, 0, 0};  // 70,000 units
    GteRenderPose p{};
    // A marker that a successful call would replace with 76. The check at the end covers all six
    // refusals that were given p.
    p.size = 123;
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, narrow, 1000, 320, 240, &p), 0);
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, too_wide, 1000, 320, 240, &p), 0);
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, far_away, kFov45, 1000, 320, 240, &p), 0);
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, kFov45, 1000, 1025, 240, &p), 0);
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, kFov45, 1000, 320, 0, &p), 0);
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, kFov45, 0.5, 320, 240, &p), 0);
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, kFov45, 1000, 320, 240, nullptr), 0);
    EXPECT_EQ(p.size, 123u);
}

TEST(PoseMaths, TransformIsTheReferenceSeenFromTheView) {
    const double right[3] = {0.032, 0, 0};
    double m[9], v[3];
    // The view stands 32 units to the right of the reference, so the reference appears 32 units to
    // its left.
    ASSERT_EQ(vr_pose_to_transform(kIdentity, kOrigin, kIdentity, right, 1000.0, m, v), 1);
    EXPECT_DOUBLE_EQ(v[0], -32.0);
    EXPECT_DOUBLE_EQ(v[1], 0.0);
    EXPECT_DOUBLE_EQ(v[2], 0.0);
    EXPECT_DOUBLE_EQ(m[0], 1.0);
    EXPECT_DOUBLE_EQ(m[4], 1.0);
    EXPECT_EQ(vr_pose_to_transform(kIdentity, kOrigin, kIdentity, right, 1000.0, nullptr, v), 0);
    EXPECT_EQ(vr_pose_to_transform(kIdentity, kOrigin, kIdentity, right, 70000.0, m, v), 0);  // units above 65,536
    const double far_away[3] = {70.0, 0, 0};  // 70,000 units
    EXPECT_EQ(vr_pose_to_transform(kIdentity, kOrigin, kIdentity, far_away, 1000.0, m, v), 0);
}

TEST(Headset, RecordsAreHandedOutBySize) {
    OpenXrInput in{};
    // The caller states the record's size before the call. One byte short of 96 is refused, and
    // the marker in synthetic shows that nothing was written.
    in.size = 95;
    in.synthetic = 7;
    EXPECT_EQ(psx_openxr_input(&in), 0);
    EXPECT_EQ(in.synthetic, 7u);  // unchanged
    in.size = 96;
    ASSERT_EQ(psx_openxr_input(&in), 1);
    const uint64_t first = in.sequence;
    EXPECT_EQ(in.synthetic, 0u);
    // The same record is passed again without setting its size anew, and this read moves the
    // sequence on by one.
    ASSERT_EQ(psx_openxr_input(&in), 1);
    EXPECT_EQ(in.sequence, first + 1);

    OpenXrHands h{};
    h.size = 239;
    EXPECT_EQ(psx_openxr_hands(&h), 0);
    h.size = 240;
    ASSERT_EQ(psx_openxr_hands(&h), 1);
    // No real age is negative, so -1 cannot be mistaken for data that has just arrived.
    EXPECT_EQ(h.age_ms, -1);
    const uint64_t seq = h.sequence;
    psx_openxr_recenter();
    ASSERT_EQ(psx_openxr_hands(&h), 1);
    EXPECT_EQ(h.sequence, seq + 1);
}

TEST(Headset, NotCompiledAndNeverSubmits) {
    OpenXrStats s{};
    EXPECT_EQ(psx_openxr_enable(1), 0);
    psx_openxr_stats(&s);
    EXPECT_STREQ(s.stage, "not_compiled");
    // The flags are joined with OR, so one comparison passes only if all three are zero.
    EXPECT_EQ(s.compiled | s.enabled | s.running, 0u);
    EXPECT_EQ(psx_openxr_enable(0), 1);
    EXPECT_EQ(psx_openxr_session_active(), 0);
    EXPECT_EQ(psx_openxr_begin(512, 240, 90.0), 0);
    int called = 0;
    // A lambda without captures can become a plain function pointer. It reaches the counter
    // through this static pointer, which needs no capture.
    static int* seen;
    seen = &called;
    EXPECT_EQ(psx_openxr_end(1, [](int, uint32_t, int, int) { return ++*seen; }), 0);
    EXPECT_EQ(called, 0);
    EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 1), 1);
    // Only the third argument differs from the call above, so a zero there is enough to close the
    // gate.
    EXPECT_EQ(psx_openxr_interp_gate(1, 1, 0, 1), 0);
}

TEST(VulkanEntries, UnavailableWithAnEmptyTimingList) {
    EXPECT_EQ(vk_backend_get(), nullptr);
    EXPECT_EQ(vk_renderer_init_context(nullptr), 0);
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // "[]" and its terminator need 3 bytes. With 2 the call returns 0 and leaves the buffer alone;
    // with 3 it returns the length without the terminator.
    EXPECT_EQ(vk_perf_json(buf, 2, 60), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(vk_perf_json(buf, 3, 60), 2);
    EXPECT_STREQ(buf, "[]");
}

}  // namespace
