// Motion sets and projection capture/replay. Guest memory is a small map that stands in for
// the mod runtime's interface; expected rotations are worked out from the angles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "runtime/bus/cycles.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/motion.h"
#include "runtime/links/mod_links.h"

namespace {
// Keys are byte addresses exactly as the caller passes them, with no masking or alignment, so a
// read at an odd address misses the halfword stored just below it. An address that was never
// written reads as 0.
std::map<uint32_t, uint16_t> g_mem;  // halfword-addressed guest memory
}  // namespace

namespace {
uint32_t mem_read_half(uint32_t a) { return g_mem.count(a) ? g_mem[a] : 0; }
// Little-endian: the low half sits at a and the high half at a + 2, so 0x00640032 is stored as
// 0x0032 then 0x0064. mem_write_word must split in the same order.
uint32_t mem_read_word(uint32_t a) { return mem_read_half(a) | (mem_read_half(a + 2) << 16); }
void mem_write_half(uint32_t a, uint32_t v) { g_mem[a] = (uint16_t)v; }
void mem_write_word(uint32_t a, uint32_t v) {
    mem_write_half(a, v & 0xFFFFu);
    mem_write_half(a + 2, v >> 16);
}

// The motion code reads and writes guest memory through the mod runtime's slots.
[[maybe_unused]] const bool kMemoryInstalled = [] {
    // Static storage keeps the table alive after the lambda returns, so the pointer handed to
    // mod_set_links stays valid for the whole run. The initializer of kMemoryInstalled runs this
    // before main, hence before any test touches guest memory.
    static const ModLinks links = {
        .psx_mod_read_half = mem_read_half,
        .psx_mod_read_word = mem_read_word,
        .psx_mod_write_half = mem_write_half,
        .psx_mod_write_word = mem_write_word,
    };
    mod_set_links(&links);
    return true;
}();
}  // namespace

namespace {

constexpr double kPi = 3.14159265358979323846;

// Builds a row-major rotation about z in which 4096 stands for 1.0, with a translation along x
// alone. An angle of kPi / 2 gives {0, -4096, 0, 4096, 0, 0, 0, 0, 4096}.
PSXMotionMatrix rot_z(double angle, int32_t tx = 0) {
    PSXMotionMatrix m{};
    const double c = std::cos(angle), s = std::sin(angle);
    const double e[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) m.m[i] = (int16_t)std::lround(e[i] * 4096);
    m.t[0] = tx;
    return m;
}

// Compares the nine rotation elements, with tol in steps of 1/4096. Translation is not looked at,
// so callers check t themselves.
void expect_near(const PSXMotionMatrix& got, const PSXMotionMatrix& want, int tol, const char* why) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got.m[i], want.m[i], tol) << why << " element " << i;
}

TEST(Motion, RotationBlendByTheAngleLimit) {
    const PSXMotionMatrix id = rot_z(0), quarter = rot_z(kPi / 2, 1000);
    PSXMotionMatrix out{};
    // A rotation between two matrices is at most pi, so a limit of 2 * kPi can't reject a pair for
    // its angle.
    EXPECT_EQ(psx_motion_blend_matrix(&id, &quarter, 0.5, 2 * kPi, &out), 1);
    expect_near(out, rot_z(kPi / 4), 1, "halfway to 90 degrees is 45");
    EXPECT_EQ(out.t[0], 500);
    // 90 degrees is about 1.571 rad, above 1.2. The output still holds the 45 degree result from
    // the call before, so the next two checks show that a refused blend overwrites it.
    EXPECT_EQ(psx_motion_blend_matrix(&id, &quarter, 0.5, 1.2, &out), 0) << "90 degrees exceed 1.2 rad";
    expect_near(out, quarter, 0, "failure returns the second matrix");
    EXPECT_EQ(out.t[0], 1000);

    // Negating the third row turns a rotation into a reflection (determinant -1). No rotation path
    // leads from one to the other, so a mixed pair is refused, while 0.3 and 0.5 rad mirrored
    // alike meet at 0.4.
    PSXMotionMatrix mirror = rot_z(0.3), mirror2 = rot_z(0.5);
    for (int c = 6; c < 9; ++c) {
        mirror.m[c] = (int16_t)-mirror.m[c];
        mirror2.m[c] = (int16_t)-mirror2.m[c];
    }
    EXPECT_EQ(psx_motion_blend_matrix(&id, &mirror, 0.5, 2 * kPi, &out), 0) << "a rotation and a reflection";
    ASSERT_EQ(psx_motion_blend_matrix(&mirror, &mirror2, 0.5, 2 * kPi, &out), 1);
    EXPECT_LT(out.m[8], 0) << "two reflections blend and stay mirrored";
    PSXMotionMatrix want = rot_z(0.4);
    for (int c = 6; c < 9; ++c) want.m[c] = (int16_t)-want.m[c];
    expect_near(out, want, 1, "mirrored 0.4 rad");
}

TEST(Motion, IdentityIsFnvOfTheTwelveBytes) {
    // FNV-1a of twelve zero bytes: the offset basis times the prime, twelve times.
    uint32_t h = 0x811C9DC5u;
    // FNV-1a xors in a byte and then multiplies. Xor with a zero byte changes nothing, which
    // leaves just the twelve multiplications.
    for (int i = 0; i < 12; ++i) h *= 0x01000193u;
    EXPECT_EQ(psx_motion_identity(0, 0, 0), h);
    // The same values in another argument position must give another hash, so the order of the
    // arguments counts.
    EXPECT_NE(psx_motion_identity(1, 0, 0), psx_motion_identity(0, 1, 0));
}

class MotionSet : public ::testing::Test {
protected:
    void SetUp() override {
        g_mem.clear();
        set = psx_motion_set_create(16);
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override { psx_motion_set_destroy(set); }
    // Writes three consecutive signed halfwords, the layout that the HALVES3 and ANGLES3 kinds are
    // tracked with in these tests.
    void halves(uint32_t a, int16_t x, int16_t y, int16_t z) {
        mem_write_half(a, (uint16_t)x);
        mem_write_half(a + 2, (uint16_t)y);
        mem_write_half(a + 4, (uint16_t)z);
    }
    PSXMotionSet* set = nullptr;
};

TEST_F(MotionSet, FramePairingAndBlends) {
    struct Case {
        uint32_t kind;
        int16_t before[3], after[3];
        uint32_t later;
        PSXMotionLimits limits;
        uint32_t pairs;
        // Where no pair is expected this equals the after values, because apply leaves an unpaired
        // location alone.
        int16_t half[3];  // memory after apply(0.5)
        const char* why;
    };
    // The step limit is per frame: 100 units in one frame break a limit of 50, but spread over two
    // frames they are allowed. A step limit of 0 does not reject, as the first case moves 20 units
    // under it. Angles wrap at 4096, so 4090 to 6 is a step of 12 and its midpoint 4096 reads as
    // 0.
    const Case cases[] = {
        {PSX_MOTION_HALVES3, {0, 10, -20}, {10, 30, -40}, 1, {0, 0}, 1, {5, 20, -30}, "halves blend halfway"},
        {PSX_MOTION_HALVES3, {0, 0, 0}, {100, 0, 0}, 1, {50, 0}, 0, {100, 0, 0}, "beyond 50 per frame"},
        {PSX_MOTION_HALVES3, {0, 0, 0}, {100, 0, 0}, 2, {50, 0}, 1, {50, 0, 0}, "two frames allow 100"},
        {PSX_MOTION_ANGLES3, {4090, 0, 0}, {6, 0, 0}, 1, {0, 0}, 1, {0, 0, 0}, "4090 to 6 passes through 0"},
        {PSX_MOTION_HALVES3, {0, 0, 0}, {8, 0, 0}, 9, {0, 0}, 0, {8, 0, 0}, "nine frames apart: no pairs"},
    };
    for (const Case& c : cases) {
        // All cases share one set, address and identity and restart at frame 5, so the previous
        // case's entries must be dropped or they could pair with this one's first frame.
        psx_motion_invalidate(set);
        halves(0x1000, c.before[0], c.before[1], c.before[2]);
        psx_motion_begin(set, 5);
        ASSERT_EQ(psx_motion_track(set, c.kind, 0x1000, 7), 1);
        psx_motion_prepare(set, &c.limits, nullptr);
        halves(0x1000, c.after[0], c.after[1], c.after[2]);
        psx_motion_begin(set, 5 + c.later);
        psx_motion_track(set, c.kind, 0x1000, 7);
        PSXMotionStats st{};
        EXPECT_EQ(psx_motion_prepare(set, &c.limits, &st), c.pairs) << c.why;
        // One location is tracked, so it has to land in exactly one of the three counters.
        EXPECT_EQ(st.pairs + st.rejected + st.unmatched, 1u) << c.why;
        psx_motion_apply(set, 0.5);
        for (int i = 0; i < 3; ++i) EXPECT_EQ((int16_t)mem_read_half(0x1000 + 2 * i), c.half[i]) << c.why;
    }
}

TEST_F(MotionSet, TheLastTrackOfALocationWinsAndBlendAtAnswers) {
    psx_motion_begin(set, 1);
    halves(0x2000, 1, 2, 3);
    psx_motion_track(set, PSX_MOTION_HALVES3, 0x2000, 0);
    halves(0x2000, 4, 5, 6);
    psx_motion_track(set, PSX_MOTION_HALVES3, 0x2000, 0);
    int32_t v[3];
    // blend_at has three results here: 1 for a blended pair, 0 for a tracked location without a
    // pair, whose newest value is returned, and -1 for a location that isn't tracked.
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_HALVES3, 0x2000, 0.5, v), 0) << "unsorted: newest entry";
    EXPECT_EQ(v[0], 4);
    PSXMotionStats st{};
    psx_motion_prepare(set, nullptr, &st);
    EXPECT_EQ(st.entries, 1u) << "deduplicated";
    EXPECT_EQ(st.unmatched, 1u) << "no previous frame";
    // 0x2004 lies inside the tracked triple but is not its start address, and the lookup goes by
    // the start.
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_HALVES3, 0x2004, 0.5, v), -1);
    EXPECT_EQ(psx_motion_track(set, 8, 0x2000, 0), 0) << "unknown kind";
    halves(0x2000, 8, 9, 10);
    psx_motion_begin(set, 2);
    psx_motion_track(set, PSX_MOTION_HALVES3, 0x2000, 0);
    psx_motion_prepare(set, nullptr, nullptr);
    // A quarter of the way from frame 1 to frame 2: 4 + (8 - 4) * 0.25 = 5 and 6 + (10 - 6) * 0.25
    // = 7. Frame 1's values come from the set, as guest memory was overwritten since.
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_HALVES3, 0x2000, 0.25, v), 1);
    EXPECT_EQ(v[0], 5);
    EXPECT_EQ(v[2], 7);
}

TEST_F(MotionSet, MatrixPairsNeedAPlausibleRotation) {
    const PSXMotionMatrix a = rot_z(0, 100), b = rot_z(kPi / 2, 300);
    // The order matters: the 1.2 rad limit has to run last, because the check after the loop
    // relies on its rejected pair. A blend would have left a translation of 200 rather than 300.
    for (double limit : {2 * kPi, 1.2}) {
        psx_motion_invalidate(set);
        psx_motion_write_matrix(0x3000, &a, 1);
        psx_motion_begin(set, 1);
        psx_motion_track(set, PSX_MOTION_MATRIX, 0x3000, 0);
        psx_motion_prepare(set, nullptr, nullptr);
        psx_motion_write_matrix(0x3000, &b, 1);
        psx_motion_begin(set, 2);
        psx_motion_track(set, PSX_MOTION_MATRIX, 0x3000, 0);
        const PSXMotionLimits lim{0, limit};
        EXPECT_EQ(psx_motion_prepare(set, &lim, nullptr), limit > 2 ? 1u : 0u) << limit;
    }
    psx_motion_apply(set, 0.5);  // the 1.2 rad case left no pair: memory unchanged
    PSXMotionMatrix m{};
    psx_motion_read_matrix(0x3000, &m);
    EXPECT_EQ(m.t[0], 300);
}

// Projection capture and replay on a CPU record.
class Projection : public ::testing::Test {
protected:
    // The session state and the render pass flag are globals that outlive a test, so they are
    // reset before the set is created. TearDown clears the flag again, which also covers a test
    // that stops early on a failed ASSERT.
    void SetUp() override {
        psx_projection_reset_session();
        g_psx_render_pass_active = 0;
        set = psx_projection_create(8);
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override {
        g_psx_render_pass_active = 0;
        psx_projection_destroy(set);
    }
    // Packs the matrix as the GTE control registers hold it: two elements per word with the lower
    // index in the low half, the ninth alone and sign-extended in register 4, and the translation
    // in 5 to 7. The uint16_t casts stop a negative element from spilling its sign into its
    // neighbour.
    void load(const PSXMotionMatrix& m) {
        for (int i = 0; i < 4; ++i) cpu.gte_ctrl[i] = (uint16_t)m.m[2 * i] | ((uint32_t)(uint16_t)m.m[2 * i + 1] << 16);
        cpu.gte_ctrl[4] = (uint32_t)(int32_t)m.m[8];
        for (int i = 0; i < 3; ++i) cpu.gte_ctrl[5 + i] = (uint32_t)m.t[i];
    }
    CPUState cpu{};
    PSXProjectionSet* set = nullptr;
};

TEST_F(Projection, KeysHashTheCommandWord) {
    const uint32_t in[6] = {0x00100020u, 0x40, 0, 0, 0, 0};
    EXPECT_NE(psx_projection_key(0x1234, 0x00080001u, in), psx_projection_key(0x1234, 0x00080030u, in));
    EXPECT_EQ(psx_projection_create(0), nullptr);
    EXPECT_EQ(psx_projection_create(0x40001), nullptr);
}

TEST_F(Projection, CaptureTwoFramesThenReplayBlended) {
    cpu.gpr[31] = 0x80012340u;
    cpu.gte_data[0] = 0x00100020u;
    cpu.gte_data[1] = 0x40;
    const uint32_t rtps = 0x00080001u;
    const PSXMotionMatrix f1 = rot_z(0, 0), f2 = rot_z(0.4, 200);
    // Return address, vertex and command word are the same in both frames while the matrix
    // differs, so the second frame's record pairs with the first and counts as changed. During
    // capture the hook returns 0.
    for (const PSXMotionMatrix* m : {&f1, &f2}) {
        psx_projection_capture_begin(set);
        load(*m);
        EXPECT_EQ(g_psx_projection_command(&cpu, rtps), 0);
        psx_projection_capture_end(set, 1, 500.0);
    }
    PSXProjectionStats st{};
    psx_projection_stats(set, &st);
    EXPECT_EQ(st.captured, 1u);
    EXPECT_EQ(st.paired, 1u);
    EXPECT_EQ(st.changed, 1u);

    g_psx_render_pass_active = 1;
    // The fraction is 16.16 fixed point, where 0x10000 is 1.0, so 0x18000 asks for 1.5.
    psx_projection_replay_begin(set, 0x18000);  // above 1.0: clamped
    ASSERT_NE(g_psx_projection_command, nullptr);
    EXPECT_EQ(g_psx_projection_command(&cpu, rtps), 1);
    EXPECT_EQ((int16_t)(cpu.gte_ctrl[0] & 0xFFFF), f2.m[0]) << "fraction 1.0 gives the captured matrix";
    EXPECT_EQ((int32_t)cpu.gte_ctrl[5], 200);
    EXPECT_EQ(g_psx_projection_command(&cpu, rtps), 0) << "each record replays once";

    load(f2);
    // Beginning again makes the record used up by the first replay available once more. At 0x8000,
    // one half, the translation is (0 + 200) / 2 = 100 and the angle 0.2 rad.
    psx_projection_replay_begin(set, 0x8000);
    EXPECT_EQ(g_psx_projection_command(&cpu, rtps), 1);
    EXPECT_EQ((int32_t)cpu.gte_ctrl[5], 100) << "halfway translation";
    EXPECT_NEAR((int16_t)(cpu.gte_ctrl[0] & 0xFFFF), std::lround(std::cos(0.2) * 4096), 1);
    psx_projection_replay_end(set);
    EXPECT_EQ(g_psx_projection_command, nullptr);
}

TEST_F(Projection, PairingRejectsJumpsAndLargeTurns) {
    struct Case {
        PSXMotionMatrix second;
        uint32_t paired, rejected;
        const char* why;
    };
    const Case cases[] = {
        {rot_z(0.1, 40), 1, 0, "small turn and step"},
        {rot_z(0.1, 600), 0, 1, "translation jump beyond x * k"},
        {rot_z(1.5, 0), 0, 1, "1.5 rad beyond the replay limit"},
    };
    cpu.gpr[31] = 0x80012340u;
    for (const Case& c : cases) {
        // Without this, a case's first matrix could pair with the last matrix of the case before.
        psx_projection_invalidate(set);
        const PSXMotionMatrix first = rot_z(0, 0);
        for (const PSXMotionMatrix* m : {&first, &c.second}) {
            psx_projection_capture_begin(set);
            load(*m);
            g_psx_projection_command(&cpu, 0x00080001u);
            psx_projection_capture_end(set, 2, 100.0);
        }
        PSXProjectionStats st{};
        // The counters are read after the second capture ends, so they describe the pairing of the
        // second matrix with the first.
        psx_projection_stats(set, &st);
        EXPECT_EQ(st.paired, c.paired) << c.why;
        EXPECT_EQ(st.rejected, c.rejected) << c.why;
    }
}

}  // namespace
