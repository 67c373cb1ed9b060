// Temporal blending's schedule and flip tracker on injected times (ticks of 1 ns).
#include "render/effects/interp_schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kTps = 1e9;

std::vector<float> alphas(FrameInterpolationSchedule* s, double now) {
    std::vector<float> out;
    uint64_t t = 0;
    float a = 0.0f;
    while (frame_interpolation_schedule_next(s, now, &t, &a)) {
        out.push_back(a);
        now = (double)t;  // the caller presents at the slot's time
    }
    return out;
}

}  // namespace

TEST(InterpSchedule, RatesThatCannotBeBlended) {
    struct Row {
        double tps, source, target;
        int ok;
    } rows[] = {
        {kTps, 59.94, 60.0, 1},   {kTps, 60.0, 60.0, 1},     {kTps, 60.0, 1000.0, 1}, {0.0, 60.0, 120.0, 0},
        {kTps, 0.5, 60.0, 0},     {kTps, 60.0, 1200.0, 0},   {kTps, 120.0, 60.0, 0},  {kTps, 1e9, 1e9, 0},
        {50.0, 60.0, 120.0, 0},   {kTps, NAN, 120.0, 0},     {kTps, 60.0, INFINITY, 0},
    };
    for (const Row& r : rows) {
        FrameInterpolationSchedule s{};
        s.anchor = 5.0;
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 1000.0, r.tps, r.source, r.target), r.ok)
            << r.source << " -> " << r.target;
        if (!r.ok) {
            EXPECT_EQ(s.anchor, 0.0) << "a refusal clears the schedule";
        }
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 0.0, kTps, 60.0, 120.0), 0);
}

TEST(InterpSchedule, OneIntervalOfPresents) {
    FrameInterpolationSchedule s{};
    const double t0 = 1000.0, frame = kTps / 60.0;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, t0, kTps, 60.0, 120.0), 1);
    EXPECT_DOUBLE_EQ(s.start, t0);
    EXPECT_DOUBLE_EQ(s.end, t0 + frame);
    EXPECT_EQ(alphas(&s, t0), (std::vector<float>{0.5f, 1.0f})) << "then none";
    EXPECT_EQ(frame_interpolation_schedule_end(&s), (uint64_t)(t0 + frame + 0.5));
    // The next frame continues where this one ended.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, t0 + frame, kTps, 60.0, 120.0), 1);
    EXPECT_DOUBLE_EQ(s.start, t0 + frame);
    EXPECT_DOUBLE_EQ(s.end, t0 + 2 * frame);
    EXPECT_EQ(alphas(&s, t0 + frame), (std::vector<float>{0.5f, 1.0f}));
    // A phase range narrows the weights: flip-aware frames lasting two presents.
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, t0 + 2 * frame, kTps, 60.0, 120.0, 0.5, 0.25), 1);
    EXPECT_DOUBLE_EQ(s.phase_lo, 0.5);
    EXPECT_DOUBLE_EQ(s.phase_hi, 0.5) << "never below the low weight";
    EXPECT_EQ(alphas(&s, t0 + 2 * frame), (std::vector<float>{0.5f, 0.5f}));
}

TEST(InterpSchedule, FallingBehind) {
    const double frame = kTps / 60.0, ms = 1e6;
    // More than four frames behind: restart at now instead of presenting the backlog.
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000.0, kTps, 60.0, 120.0), 1);
    const double late = s.anchor + 4 * frame + 1.0;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, late, kTps, 60.0, 120.0), 1);
    EXPECT_DOUBLE_EQ(s.start, late);
    EXPECT_DOUBLE_EQ(s.next, late + frame / 2);
    // Four frames behind is still continued.
    FrameInterpolationSchedule k{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&k, 1000.0, kTps, 60.0, 120.0), 1);
    const double anchor = k.anchor;
    ASSERT_EQ(frame_interpolation_schedule_begin(&k, anchor + 4 * frame, kTps, 60.0, 120.0), 1);
    EXPECT_DOUBLE_EQ(k.start, anchor);
    // A present interval of 1 ms and a call 3.5 ms after `next`: three intervals skipped, one
    // present at once.
    FrameInterpolationSchedule m{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&m, 1000.0, kTps, 10.0, 1000.0), 1);
    const double next = m.next, now = next + 3.5 * ms;
    ASSERT_EQ(frame_interpolation_schedule_begin(&m, now, kTps, 10.0, 1000.0), 1);
    EXPECT_DOUBLE_EQ(m.next, next + 3 * ms);
    uint64_t t = 0;
    float a = 0.0f;
    ASSERT_EQ(frame_interpolation_schedule_next(&m, now, &t, &a), 1);
    EXPECT_EQ(t, (uint64_t)(now + 0.5)) << "presented now";
    EXPECT_DOUBLE_EQ(m.next, next + 4 * ms);
    // Two frames late, past the whole interval: one present of the new frame, at full weight.
    FrameInterpolationSchedule k2{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&k2, 1000.0, kTps, 60.0, 120.0), 1);
    const double late2 = k2.anchor + 2 * frame;
    ASSERT_EQ(frame_interpolation_schedule_begin(&k2, late2, kTps, 60.0, 120.0), 1);
    EXPECT_LT(k2.end, late2);
    EXPECT_EQ(alphas(&k2, late2), (std::vector<float>{1.0f}));
}

TEST(InterpSchedule, DueSkipsToTheLatestSlot) {
    FrameInterpolationSchedule s{};
    const double ms = 1e6;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000.0, kTps, 10.0, 1000.0), 1);
    uint64_t t = 0;
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 1000.0, 1e12, &t), 0) << "the first slot is 1 ms away";
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 1000.0 + 3.2 * ms, 1e12, &t), 1);
    EXPECT_EQ(t, (uint64_t)(1000.0 + 3 * ms));
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 1000.0 + 3.2 * ms, 1000.0 + 2 * ms, &t), 0) << "past the limit";
    frame_interpolation_schedule_consume(&s);
    EXPECT_DOUBLE_EQ(s.next, 1000.0 + 4 * ms);
    FrameInterpolationSchedule idle{};
    EXPECT_EQ(frame_interpolation_schedule_due(&idle, 1e9, 1e12, &t), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(&idle), 0u);
}

TEST(FrameFlipTracker, CadenceFollowsTheGuestsFlips) {
    FrameFlipTracker t{};
    double phase = -1.0, next = -1.0;
    // 20 frames per second on a 60 Hz display: a flip at every third vertical blank.
    for (int v = 0; v < 12; ++v) frame_flip_tracker_vblank(&t, v % 3 == 0, &phase, &next);
    EXPECT_EQ(t.cadence, 3u);
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &phase, &next), 0u);
    EXPECT_DOUBLE_EQ(phase, 0.0);
    EXPECT_DOUBLE_EQ(next, 1.0 / 3.0);
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &phase, &next), 1u);
    EXPECT_DOUBLE_EQ(phase, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(next, 2.0 / 3.0);
    // The cadence stays within 1..4.
    for (int v = 0; v < 20; ++v) frame_flip_tracker_vblank(&t, 0, &phase, &next);
    frame_flip_tracker_vblank(&t, 1, &phase, &next);
    EXPECT_EQ(t.cadence, 4u);
    frame_flip_tracker_vblank(&t, 1, &phase, &next);
    EXPECT_EQ(t.cadence, 1u) << "two flips in a row";
    EXPECT_DOUBLE_EQ(next, 1.0);
    // A guest that stops drawing only counts up; the weights stay at 1.
    for (int v = 0; v < 5; ++v) frame_flip_tracker_vblank(&t, 0, &phase, &next);
    EXPECT_DOUBLE_EQ(phase, 1.0);
    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &phase, &next), 0u);
    EXPECT_DOUBLE_EQ(phase, 0.0);
    EXPECT_DOUBLE_EQ(next, 1.0);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 8, 16, 8, 16), 0);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 8, 0, 8, 16), 1) << "the display moved";
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 1, 8, 16, 8, 16), 1);
}
