// Frame generation's planning arithmetic. Expected values are worked out by hand from the rules
// (noted beside each case): slots per real frame, the plan, due times, phase, and the breaker,
// cost estimator, ceiling and pacer driven through chosen times.
#include <gtest/gtest.h>

#include "render/effects/frame_gen_plan.h"

namespace {

// Checks frame-generation timing with plain numbers and no real clock: time enters as an argument,
// so each test picks its own moments. The first tests cover pure functions that turn an interval
// and a display rate into slots, a frame count, a step and a phase. The later ones drive small
// state structs (breaker, cost estimator, ceiling, pacer) through sequences in which each call
// depends on the state left by the previous ones, so their lines cannot be reordered. Even some
// calls that look like queries advance that state, fg_cost_estimate among them.
constexpr double k30 = 2 / 59.94;  // a guest flipping every second vertical blank

}  // namespace

TEST(FrameGenPlan, SlotsAndSnappedRate) {
    struct Case {
        double interval, hz;
        int slots;
        const char* why;
    } cases[] = {
        {1 / 60.0, 59.5, 1, "59.5 / 60 >= 0.985: a guest at the display rate gets no in-between frame"},
        {1 / 60.0, 61.0, 2, "60 / 61 < 0.985"},
        {k30, 60.0, 2, "0.4995 x 2 = 0.999"},
        {k30, 144.0, 5, "0.2081 x 4 = 0.83, x 5 = 1.04"},
        {1 / 30.0, 60.0, 2, "exactly two"},
        {1.0, 1000.0, 64, "no n up to 63 covers 985 slots"},
        {0.0, 60.0, 0, "no interval"},
        {1 / 60.0, 0.0, 0, "no display rate"},
        {-1.0, 60.0, 0, "negative interval"},
    };
    for (const Case& c : cases) {
        // The result is the smallest n for which n / (interval * hz) reaches 0.985, held at 64, or
        // 0 when either input is not positive.
        EXPECT_EQ(fg_slots(c.interval, c.hz), c.slots) << c.why;
        // The snapped rate is slots per interval. Without slots, the display rate comes back
        // unchanged, even when it is 0.
        if (c.slots > 0)
            EXPECT_DOUBLE_EQ(fg_plan_hz(c.interval, c.hz), c.slots / c.interval) << c.why;
        else
            EXPECT_EQ(fg_plan_hz(c.interval, c.hz), c.hz) << c.why;
    }
    // Five slots at 29.97 guest frames per second: 5 * 29.97 = 149.85, which is above the
    // display's own 144.
    EXPECT_NEAR(fg_plan_hz(k30, 144.0), 149.85, 1e-9);
}

TEST(FrameGenPlan, FramesThatFit) {
    struct Case {
        // spent is the part of the interval already used and cost the time for one generated
        // frame, both in seconds.
        double interval, hz, spent, cost;
        int cap, n;
        const char* why;
    } cases[] = {
        // interval 0.1 at 60 Hz: 6 slots, up to 5 frames; budget 0.085
        {0.1, 60, 0.02, 0.01, 15, 5, "0.065 / 0.01 fits 6, want 5"},
        {0.1, 60, 0.02, 0.02, 15, 3, "0.065 / 0.02 fits 3"},
        {0.1, 60, 0.02, 0.1, 15, 0, "nothing fits"},
        {0.1, 60, 0.02, 0.01, 2, 2, "the ceiling caps"},
        {0.1, 60, -1.0, 0.016, 15, 5, "a negative spent counts as 0: 0.085 / 0.016 = 5.3"},
        {0.1, 60, 0.09, 0.01, 15, 0, "the real frame spent the budget"},
        {1 / 60.0, 60, 0.0, 0.001, 15, 0, "one slot: no room for an in-between frame"},
        {k30, 60, 0.0, 0.001, 15, 1, "two slots: one frame"},
        {k30, 144, 0.0, 0.001, 15, 4, "5 slots (rounded 4.8): four frames"},
        {0.1, 60, 0.0, 0.01, 0, 0, "cap 0"},
        {0.1, 0, 0.0, 0.01, 15, 0, "no display rate"},
        {0.0, 60, 0.0, 0.01, 15, 0, "no interval"},
    };
    // The answer is the smallest of three limits: slots minus one, the whole frames that fit in
    // 0.85 * interval - spent, and cap.
    for (const Case& c : cases) EXPECT_EQ(fg_plan(c.interval, c.hz, c.spent, c.cost, 0.85, c.cap), c.n) << c.why;
}

TEST(FrameGenPlan, UnknownCostProbesOneFrameWhenAThirdRemains) {
    const double budget = 0.1 * 0.85;
    // The budget is 0.085 s, so a third remains when about 0.0567 s are spent. The checks step
    // 1e-9 to either side because equality at the boundary would hang on rounding.
    const double spent_at_third = budget - budget / 3;
    EXPECT_EQ(fg_plan(0.1, 60, spent_at_third - 1e-9, 0.0, 0.85, 15), 1);
    EXPECT_EQ(fg_plan(0.1, 60, spent_at_third + 1e-9, 0.0, 0.85, 15), 0);
    EXPECT_EQ(fg_plan(0.1, 60, 0.0, -1.0, 0.85, 15), 1) << "a negative cost is unknown too";
}

TEST(FrameGenPlan, StepDueAndPhase) {
    EXPECT_DOUBLE_EQ(fg_step_s(0.1, 60, 5), 1 / 60.0);
    // Without a display rate the interval is shared by the n generated frames and the real one:
    // 0.1 / (4 + 1) = 0.02. With n = 0 the whole interval is left.
    EXPECT_DOUBLE_EQ(fg_step_s(0.1, 0, 4), 0.02);
    EXPECT_DOUBLE_EQ(fg_step_s(0.1, 0, 0), 0.1);
    EXPECT_DOUBLE_EQ(fg_step_s(-1, 0, 0), 0.0);

    struct Due {
        uint64_t prev, now, step, due;
        const char* why;
    } dues[] = {
        {0, 500, 100, 600, "no previous due: anchored on now"},
        {1000, 1040, 100, 1100, "slightly late: the cadence holds"},
        {1000, 1049, 100, 1100, "just under half a step late"},
        {1000, 1050, 100, 1150, "half a step late: re-anchored"},
        {1000, 1050, 101, 1151, "the half step is halved as an integer: 50 is not below 50"},
        {1000, 990, 100, 1090, "early: re-anchored"},
    };
    // A frame that is late by less than half a step keeps the old cadence, prev + step. Otherwise
    // the due time restarts from now: at 1040 the lateness of 40 is below 50 and gives 1100, at
    // 1050 it is not and gives 1150.
    for (const Due& d : dues) EXPECT_EQ(fg_next_due(d.prev, d.now, d.step), d.due) << d.why;

    struct Phase {
        // The phase is (elapsed + offset) / period, so 40 + 10 over 100 is 0.5. From 0.985 on it
        // counts as the next frame and reads 0, and a period of 0 also gives 0 without dividing.
        uint64_t elapsed, offset, period;
        double phase;
    } phases[] = {
        {0, 0, 0, 0.0}, {50, 0, 100, 0.5}, {40, 10, 100, 0.5}, {984, 0, 1000, 0.984},
        {985, 0, 1000, 0.0}, {990, 0, 1000, 0.0}, {2000, 0, 1000, 0.0},
    };
    for (const Phase& p : phases)
        EXPECT_DOUBLE_EQ(fg_clock_phase(p.elapsed, p.offset, p.period), p.phase) << p.elapsed << "+" << p.offset;
}

TEST(FrameGenPlan, BreakerDoublesWithinItsWindow) {
    FgBreaker b;
    // Base back-off 0.5 s, longest back-off 8 s, window 2 s.
    fg_breaker_init(&b, 0.5, 8, 2);
    EXPECT_TRUE(fg_breaker_open(&b, -1e29)) << "never tripped";
    // Each trip comes as the previous back-off ends, within the 2 s window.
    const double expect[] = {0.5, 1, 2, 4, 8, 8};
    double t = 0;
    for (double e : expect) {
        EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, t, "guest late"), e) << "at " << t;
        // Open means that work may go ahead: false while the back-off runs, true from the very
        // moment it ends. The trips fall at 0, 0.5, 1.5, 3.5, 7.5 and 15.5, and the last back-off
        // ends at 23.5.
        EXPECT_FALSE(fg_breaker_open(&b, t + e - 1e-6));
        EXPECT_TRUE(fg_breaker_open(&b, t + e));
        t += e;
    }
    EXPECT_EQ(b.trips, 6);
    // A trip while the back-off runs only counts.
    const double until = b.until;
    // The running back-off is returned and its end stays where it was, but the count and the
    // reason are still updated.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, until - 1, "queue backed up"), 8);
    EXPECT_EQ(b.until, until);
    EXPECT_EQ(b.trips, 7);
    EXPECT_STREQ(b.reason, "queue backed up");
    // A trip more than the window after the last back-off ended starts again at base.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, until + 2.5, "guest late"), 0.5);
}

TEST(FrameGenPlan, CostEstimatorAveragesSkipsAndClamps) {
    FgCostEstimator c;
    fg_cost_init(&c, 2, 16);
    EXPECT_EQ(fg_cost_estimate(&c, 0, 0.02), 0.0) << "unknown";
    fg_cost_add(&c, 0.0, 0.02);
    EXPECT_EQ(c.accepted, 0) << "a sample of 0 is ignored";
    fg_cost_add(&c, 0.01, 0.02);
    EXPECT_DOUBLE_EQ(c.estimate, 0.01) << "the first sample seeds";
    fg_cost_add(&c, 0.02, 0.02);
    EXPECT_DOUBLE_EQ(c.estimate, 0.012) << "0.2 x 0.02 + 0.8 x 0.01";
    fg_cost_add(&c, 0.112, 0.02);
    EXPECT_DOUBLE_EQ(c.estimate, 0.0320) << "no clamp: 0.2 x 0.112 + 0.8 x 0.012";

    // Initialising again clears the estimate and the counters, which is why accepted is 2 at the
    // end. It also leaves the clamp off, as the samples above show, so the flag is set afterwards.
    fg_cost_init(&c, 2, 16);
    c.clamp = 1;
    fg_cost_cold(&c, 3);
    fg_cost_cold(&c, 1);
    EXPECT_EQ(c.cold_left, 3) << "a smaller cold count does not lower it";
    for (int i = 0; i < 3; ++i) fg_cost_add(&c, 0.5, 0.02);
    EXPECT_EQ(c.skipped_cold, 3);
    EXPECT_EQ(c.estimate, 0.0);
    // The cold samples left no trace in the estimate, so this one seeds it as if it were the
    // first.
    fg_cost_add(&c, 0.01, 0.02);
    fg_cost_add(&c, 0.1, 0.02);
    EXPECT_DOUBLE_EQ(c.estimate, 0.016) << "clamped to 0.04: 0.2 x 0.04 + 0.8 x 0.01";
    EXPECT_EQ(c.accepted, 2);
}

TEST(FrameGenPlan, CostOverBudgetProbesAndItsWindowDoubles) {
    FgCostEstimator c;
    fg_cost_init(&c, 2, 16);
    fg_cost_add(&c, 0.03, 0.02);
    // The call itself notes the time at which the cost was first seen over budget, so the window
    // runs from 10.0 and not from when the sample was added.
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 10.0, 0.02), 0.03) << "over budget: the clock starts";
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 11.9, 0.02), 0.03);
    // 0 is the same value as an unknown cost, which makes fg_plan try a single frame if enough
    // time remains.
    EXPECT_EQ(fg_cost_estimate(&c, 12.0, 0.02), 0.0) << "a window over budget: one probe";
    EXPECT_EQ(c.probes, 1);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 12.5, 0.02), 0.03) << "the estimate while the probe runs";
    // Probes still over budget double the window: 4, 8, 16, 16.
    double t = 12.0;
    const double windows[] = {4, 8, 16, 16};
    for (double w : windows) {
        fg_cost_add(&c, 0.03, 0.02);
        EXPECT_DOUBLE_EQ(c.window, w);
        // fg_cost_add gets no time, so the longer wait counts from the start of the probe.
        // Starting at 12, the next probes come at 16, 24, 40 and 56.
        EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, t + w - 0.01, 0.02), 0.03);
        t += w;
        EXPECT_EQ(fg_cost_estimate(&c, t, 0.02), 0.0) << "the next probe after " << w << " s";
    }
    // A probe within budget returns the window to its base.
    fg_cost_add(&c, 0.01, 0.02);
    EXPECT_DOUBLE_EQ(c.window, 2);
    EXPECT_EQ(c.over_since, -1);
    // A probe within budget replaces the estimate. Averaging would have given 0.2 * 0.01 + 0.8 *
    // 0.03 = 0.026, still over budget.
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, t + 100, 0.02), 0.01);

    // A probe that gets no sample ends with its window; the wait then starts again.
    fg_cost_init(&c, 2, 16);
    fg_cost_add(&c, 0.03, 0.02);
    // Called for its side effect: it starts the over-budget clock at 0.
    fg_cost_estimate(&c, 0.0, 0.02);
    EXPECT_EQ(fg_cost_estimate(&c, 2.0, 0.02), 0.0);
    // The window stays at 2 because no sample showed the probe to be over budget, so the next one
    // is due at 6.
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 4.0, 0.02), 0.03) << "probe over, over budget since 4";
    EXPECT_EQ(c.probing, 0);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 5.9, 0.02), 0.03);
    EXPECT_EQ(fg_cost_estimate(&c, 6.0, 0.02), 0.0);
}

TEST(FrameGenPlan, CeilingFallsOnTripsAndClimbsBack) {
    struct Trip {
        int start, n, level;
    } trips[] = {
        {15, 1, 1}, {15, 2, 1}, {15, 3, 2}, {15, 5, 4}, {3, 5, 3}, {15, 0, 15}, {15, -1, 15},
    };
    for (const Trip& tr : trips) {
        FgCeiling c;
        fg_ceiling_init(&c, 15, 2);
        c.level = tr.start;
        // A trip with n frames lowers the level to n - 1, but not below 1, and never raises it:
        // from 3 with n = 5 it stays 3. An n of 0 or less changes nothing.
        fg_ceiling_trip(&c, tr.n, 10);
        EXPECT_EQ(c.level, tr.level) << "from " << tr.start << " with n " << tr.n;
    }
    FgCeiling c;
    fg_ceiling_init(&c, 15, 2);
    EXPECT_EQ(fg_ceiling_get(&c, 0), 15);
    fg_ceiling_trip(&c, 2, 10);
    EXPECT_EQ(fg_ceiling_get(&c, 11.99), 1);
    EXPECT_EQ(fg_ceiling_get(&c, 12), 2);
    EXPECT_EQ(fg_ceiling_get(&c, 13.99), 2);
    // One level returns per full 2 s since the trip, worked out from the elapsed time: 8 s after
    // the trip at 10 gives 1 + 4 = 5. The climb stops at 15.
    EXPECT_EQ(fg_ceiling_get(&c, 18), 5) << "levels climbed while nobody asked";
    EXPECT_EQ(fg_ceiling_get(&c, 10 + 2 * 14), 15);
    EXPECT_EQ(fg_ceiling_get(&c, 1000), 15);
    // A trip that does not lower the level still restarts the recovery period.
    fg_ceiling_trip(&c, 3, 100);
    EXPECT_EQ(c.level, 2);
    // n = 5 would allow 4, so the level stays 2, but the next rise moves from 102 to 103.
    fg_ceiling_trip(&c, 5, 101);
    EXPECT_EQ(fg_ceiling_get(&c, 102.5), 2);
    EXPECT_EQ(fg_ceiling_get(&c, 103), 3);
}

TEST(FrameGenPlan, PacerNotesLateGuestFrames) {
    const double p = 1 / 60.0, tol = 2 / 60.0;
    FgPacer pace{};
    // A period of 0 must not start the pacer, so the next call still counts as the first frame and
    // sets the due time.
    EXPECT_EQ(fg_pace_note(&pace, 1.0, 0.0, tol), 0) << "no period";
    EXPECT_EQ(pace.started, 0);
    EXPECT_EQ(fg_pace_note(&pace, 1.0, p, tol), 0);
    EXPECT_DOUBLE_EQ(pace.due, 1.0 + p);
    EXPECT_EQ(fg_pace_note(&pace, 1.0 + p, p, tol), 0);
    EXPECT_DOUBLE_EQ(pace.due, 1.0 + 2 * p);
    // Late but tolerated: the due time moves on by one period from its old value to 1 + 3p, not
    // from the frame's arrival. The next line's lateness is measured from there.
    EXPECT_EQ(fg_pace_note(&pace, 1.0 + 2 * p + tol - 0.001, p, tol), 0) << "within the tolerance";
    EXPECT_EQ(fg_pace_note(&pace, 1.0 + 3 * p + tol + 0.001, p, tol), 1) << "past it";
    EXPECT_DOUBLE_EQ(pace.due, 1.0 + 4 * p + tol + 0.001) << "re-anchored on the late frame";
    // A frame early by more than the tolerance is not reported, yet it restarts the schedule, so a
    // clock that jumps back does not leave the due time far ahead.
    EXPECT_EQ(fg_pace_note(&pace, 1.0, p, tol), 0) << "far early";
    EXPECT_DOUBLE_EQ(pace.due, 1.0 + p) << "re-anchored too";
}
