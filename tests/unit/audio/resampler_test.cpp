/*
 * Checks the sample-rate converter, feeding it constant signals wherever samples are needed so
 * that the expected results can be worked out by hand. A test builds a configuration with
 * config(), hands it to rab_init, pushes interleaved stereo frames, pulls converted ones and then
 * reads the counters in rab_state. A successful rab_init is paired with rab_free, also before the
 * same state is set up again. Pulls give silence until the ring has reached its target fill, so
 * the amounts pushed matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/audio/resampler.h"

namespace {

rab_config config(double in, double out, double target_ms) {
    rab_config c;
    rab_config_defaults(&c);
    c.input_rate = in;
    c.output_rate = out;
    c.target_fill_ms = target_ms;
    return c;
}

TEST(Resampler, InitRefusesBadConfigurations) {
    rab_config good = config(44100, 48000, 180);
    rab_state st;
    struct Case {
        const char* what;
        void (*change)(rab_config*);
        int expected;
    } cases[] = {
        {"three channels", [](rab_config* c) { c->channels = 3; }, 2},
        {"31 taps", [](rab_config* c) { c->taps = 31; }, 3},
        {"2 taps", [](rab_config* c) { c->taps = 2; }, 3},
        {"8 phases", [](rab_config* c) { c->phases = 8; }, 4},
        {"zero input rate", [](rab_config* c) { c->input_rate = 0; }, 5},
        {"negative output rate", [](rab_config* c) { c->output_rate = -1; }, 5},
    };
    // Each case spoils one field of a good configuration, so the returned code can only come from
    // that field's check.
    for (const Case& c : cases) {
        rab_config cfg = good;
        c.change(&cfg);
        EXPECT_EQ(rab_init(&st, &cfg), c.expected) << c.what;
    }
    EXPECT_EQ(rab_init(nullptr, &good), 1);
    EXPECT_EQ(rab_init(&st, nullptr), 1);
}

TEST(Resampler, CapacityFollowsTheFillLimits) {
    rab_state st;
    rab_config cfg = config(44100, 48000, 180);
    ASSERT_EQ(rab_init(&st, &cfg), 0);
    EXPECT_EQ(st.capacity, 12382);  // 280 ms at 44.1 kHz + 32 taps + 2
    // 15 is 32 / 2 - 1, which leaves the older half of the 32 taps in front of the read position.
    EXPECT_EQ(st.read_pos, 15.0);
    rab_free(&st);
    cfg.target_fill_ms = 500;  // 540 ms wins over the max fill
    ASSERT_EQ(rab_init(&st, &cfg), 0);
    EXPECT_EQ(st.capacity, (int64_t)(540 * 44.1) + 34);
    rab_free(&st);
}

TEST(Resampler, PhaseRowsSumToOne) {
    rab_state st;
    rab_config cfg = config(44100, 22050, 180);
    ASSERT_EQ(rab_init(&st, &cfg), 0);
    for (int p = 0; p < cfg.phases; p += 37) {
        double sum = 0;
        for (int j = 0; j < cfg.taps; j++) sum += st.table[p * cfg.taps + j];
        EXPECT_NEAR(sum, 1.0, 1e-5) << p;
    }
    rab_free(&st);
}

void check_dc(double in_rate, double out_rate) {
    rab_state st;
    // The 50 ms target is 2,205 input frames: the first 1,000 stay below it, and the next 4,000
    // pass it.
    rab_config cfg = config(in_rate, out_rate, 50);
    ASSERT_EQ(rab_init(&st, &cfg), 0);
    const int16_t dc[2] = {12345, -20000};
    std::vector<int16_t> in(2 * 4000);
    for (int i = 0; i < 4000; i++) {
        in[2 * i] = dc[0];
        in[2 * i + 1] = dc[1];
    }
    std::vector<int16_t> out(2 * 256);
    // Below the target fill: silence, nothing counted.
    rab_push(&st, in.data(), 1000);
    rab_pull(&st, out.data(), 256);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    EXPECT_EQ(st.primed, 0);
    EXPECT_EQ(st.underruns, 0u);
    rab_push(&st, in.data(), 4000);
    // Only the last of the four blocks is compared, after the start of playback has gone by.
    for (int round = 0; round < 4; round++) rab_pull(&st, out.data(), 256);
    EXPECT_EQ(st.primed, 1);
    for (int i = 0; i < 256; i++) {
        EXPECT_NEAR(out[2 * i], dc[0], 1) << i;
        EXPECT_NEAR(out[2 * i + 1], dc[1], 1) << i;
    }
    rab_free(&st);
}

TEST(Resampler, DcComesOutUnchangedWithinOneStep) {
    check_dc(44100, 44100);
    check_dc(44100, 48000);
    check_dc(44100, 22050);
}

TEST(Resampler, EmptyRingHoldsAndFadesTheLastFrameAndCountsUnderruns) {
    rab_state st;
    rab_config cfg = config(44100, 44100, 30);
    ASSERT_EQ(rab_init(&st, &cfg), 0);
    std::vector<int16_t> in(2 * 2000, 8000);
    rab_push(&st, in.data(), 2000);
    std::vector<int16_t> out(2 * 4000);
    // At equal rates 4,000 output frames need about twice the 2,000 pushed: frame 1000 comes from
    // real input, frame 3999 long after the ring ran dry.
    rab_pull(&st, out.data(), 4000);
    EXPECT_GT(st.underruns, 0u);
    EXPECT_EQ(out[2 * 3999], 0);  // faded out after 3 ms
    EXPECT_NEAR(out[2 * 1000], 8000, 1);
    rab_stats s;
    rab_get_stats(&st, &s);
    EXPECT_EQ(s.frames_pushed, 2000u);
    EXPECT_EQ(s.frames_pulled, 4000u);
    rab_free(&st);
}

TEST(Resampler, FullRingDropsOldestFrames) {
    rab_state st;
    rab_config cfg = config(44100, 44100, 180);
    ASSERT_EQ(rab_init(&st, &cfg), 0);
    std::vector<int16_t> in(2 * 13000, 1);
    // With capacity 12,382 the ring takes 12,381 + 15 = 12,396 frames, so 604 are dropped.
    rab_push(&st, in.data(), 13000);
    // Room for capacity - 1 frames ahead of the read position (which starts at 15).
    EXPECT_EQ(st.overflow_drops, 13000u - (uint64_t)(st.capacity - 1 + 15));
    rab_free(&st);
}

TEST(Resampler, ControlLoopSpeedsUpWhenTooFull) {
    rab_state st;
    rab_config cfg = config(44100, 44100, 30);
    ASSERT_EQ(rab_init(&st, &cfg), 0);
    std::vector<int16_t> in(2 * 8000, 100);
    rab_push(&st, in.data(), 8000);  // about 180 ms against a 30 ms target
    std::vector<int16_t> out(2 * 441);
    for (int i = 0; i < 20; i++) rab_pull(&st, out.data(), 441);
    EXPECT_GT(st.correction, 0.0);
    EXPECT_LE(st.correction, cfg.max_adjust);
    // At equal rates the uncorrected step is 1, so a larger one consumes input faster than it is
    // played.
    EXPECT_GT(st.step, 1.0);
    rab_free(&st);
}

}  // namespace
