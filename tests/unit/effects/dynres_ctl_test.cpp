// The dynamic-resolution controllers, driven window by window with synthetic samples. Expected
// levels, loads and shares are worked out from the load model by hand (noted beside each).
#include <gtest/gtest.h>

#include <cstring>

#include "render/effects/dynres_ctl.h"

namespace {

constexpr double kBudget = 0.05;  // ten samples close a frame-load window, five a render-cost one

// Feeds one frame-load window of `load` (busy = load x budget); `late` of its frames run late.
int res_window(DynresController* c, double* now, double load, int late = 0) {
    int level = c->level;
    for (int i = 0; i < 10; ++i) {
        const double interval = i < late ? kBudget * 1.2 : kBudget;
        *now += interval;
        const DynresSample s{kBudget, interval, load * kBudget, 0};
        level = dynres_sample(c, *now, &s);
    }
    return level;
}

// One render-cost window: each frame finished on the GPU at cost f x budget.
int rt_window(DynrtController* c, double* now, double f, double interval = kBudget, int frames = 1) {
    int level = c->level;
    for (int i = 0; i < 5; ++i) {
        *now += interval;
        const DynrtSample s{kBudget, interval, frames, frames ? f * kBudget : 0.0, 0.0, 0, 0.0};
        level = dynrt_sample(c, *now, &s);
    }
    return level;
}

}  // namespace

TEST(DynresControllers, InitClampsFloorCeilingAndLevel) {
    DynresController c;
    dynres_init(&c, nullptr, 0, 40, 50);
    EXPECT_EQ(c.floor, 1);
    EXPECT_EQ(c.ceiling, 32);
    EXPECT_EQ(c.level, 32);
    EXPECT_STREQ(c.reason, "start");
    dynres_init(&c, nullptr, 5, 3, 1);
    EXPECT_EQ(c.floor, 3);
    EXPECT_EQ(c.level, 3);
    DynrtController r;
    dynrt_init(&r, nullptr, 0, 40, 50);
    EXPECT_EQ(r.floor, 1);
    EXPECT_EQ(r.ceiling, 32);
    EXPECT_EQ(r.descent_armed, 1);
}

TEST(DynresControllers, LoadModel) {
    DynresController c;
    dynres_init(&c, nullptr, 1, 4, 4);
    // share 0.6: L x (n^2 / c^2 x 0.6 + 0.4)
    EXPECT_NEAR(dynres_predict(&c, 1.0, 4, 3), 0.7375, 1e-12);
    EXPECT_NEAR(dynres_predict(&c, 1.2, 4, 3), 0.885, 1e-12);
    EXPECT_NEAR(dynres_predict(&c, 1.2, 4, 2), 0.66, 1e-12);
    EXPECT_NEAR(dynres_predict(&c, 0.5, 2, 3), 0.875, 1e-12);
    EXPECT_NEAR(dynres_predict(&c, 0.4, 2, 3), 0.7, 1e-12);
    EXPECT_EQ(dynres_predict(&c, 0.4, 0, 3), 0.4);
}

TEST(DynresControllers, FrameLoadDownStepTargets) {
    struct Case {
        double load;
        int target;
    } cases[] = {{1.0, 3}, {1.2, 2}};  // 0.7375 at 3; 0.885 at 3 and 0.66 at 2
    for (const Case& k : cases) {
        DynresController c;
        dynres_init(&c, nullptr, 1, 4, 4);
        double now = 10.0;
        EXPECT_EQ(res_window(&c, &now, k.load, 2), k.target) << k.load;
        EXPECT_STREQ(c.reason, "busy with late frames");
        EXPECT_EQ(c.downs, 1u);
    }
}

TEST(DynresControllers, FrameLoadOverBudgetForTwoWindowsWithoutLateFrames) {
    DynresController c;
    dynres_init(&c, nullptr, 1, 4, 4);
    double now = 10.0;
    EXPECT_EQ(res_window(&c, &now, 0.95), 4) << "one busy window is not enough";
    EXPECT_EQ(res_window(&c, &now, 0.95), 3);
    EXPECT_STREQ(c.reason, "busy for two windows");
}

TEST(DynresControllers, FrameLoadLearnsTheScaledShareFromAVerifiedStep) {
    DynresController c;
    dynres_init(&c, nullptr, 1, 4, 4);
    double now = 10.0;
    ASSERT_EQ(res_window(&c, &now, 1.0, 2), 3);
    res_window(&c, &now, 0.8);  // settles
    EXPECT_NEAR(c.share, 0.6, 1e-12);
    res_window(&c, &now, 0.8);
    // r = (0.8 / 1.0 - 1) / (9 / 16 - 1) = 0.457142...; 0.6 + (r - 0.6) x 0.3
    EXPECT_NEAR(c.share, 0.6 + ((-0.2 / -0.4375) - 0.6) * 0.3, 1e-9);
    EXPECT_EQ(c.v_pending, 0);
}

TEST(DynresControllers, FrameLoadUndoesADownStepThatDidNotHelp) {
    DynresController c;
    dynres_init(&c, nullptr, 1, 4, 4);
    double now = 10.0;
    ASSERT_EQ(res_window(&c, &now, 1.0, 2), 3);
    res_window(&c, &now, 1.0);   // settles
    res_window(&c, &now, 0.98);  // the predicted cut was 0.2625; 0.02 is under 0.3 of it
    EXPECT_STREQ(c.reason, "down step did not lower the load (not resolution-bound)");
    EXPECT_NEAR(c.down_blocked_until - now, 30.0, 1e-9);
    EXPECT_EQ(c.level, 3) << "the undo waits a second";
    for (int i = 0; i < 3; ++i) res_window(&c, &now, 0.5);  // past the second
    EXPECT_EQ(c.level, 4);
    EXPECT_STREQ(c.reason, "undo");
    EXPECT_EQ(c.undos, 1u);
}

TEST(DynresControllers, FrameLoadHeadroomNeedsThreeSecondsAndSpareTimeForTheStep) {
    DynresController c;
    dynres_init(&c, nullptr, 1, 4, 2);
    double now = 10.0;
    for (int i = 0; i < 8; ++i) res_window(&c, &now, 0.5);
    EXPECT_EQ(c.headroom, 0.0) << "0.5 predicts 0.875 at level 3";
    EXPECT_EQ(c.ready_up, 0);
    for (int i = 0; i < 5; ++i) res_window(&c, &now, 0.4);
    EXPECT_NEAR(c.headroom, 2.5, 1e-9);
    EXPECT_EQ(c.ready_up, 0);
    res_window(&c, &now, 0.4);
    EXPECT_EQ(c.ready_up, 1) << "0.4 predicts 0.7: six windows of 0.5 s give the 3.0 s";
    EXPECT_EQ(c.level, 2);
    // A frame without room for the step's cost waits; one with room steps up.
    now += kBudget;
    DynresSample full{kBudget, kBudget, kBudget - 0.001, 0};
    EXPECT_EQ(dynres_sample(&c, now, &full), 2);
    now += kBudget;
    DynresSample spare{kBudget, kBudget, 0.02, 0};
    EXPECT_EQ(dynres_sample(&c, now, &spare), 3);
    EXPECT_STREQ(c.reason, "headroom");
}

TEST(DynresControllers, GapsHoldsSkipsAndForcing) {
    DynresController c;
    dynres_init(&c, nullptr, 1, 4, 4);
    double now = 10.0;
    now += 5 * kBudget;
    DynresSample gap{kBudget, 5 * kBudget, 0.0, 0};
    dynres_sample(&c, now, &gap);
    EXPECT_STREQ(c.reason, "gap");
    EXPECT_NEAR(c.hold_until, now + 1.0, 1e-12);
    EXPECT_EQ(res_window(&c, &now, 2.0, 10), 4) << "held";
    now += 1.0;
    EXPECT_EQ(dynres_force(&c, 9), 4);
    EXPECT_EQ(dynres_force(&c, 2), 2);
    EXPECT_EQ(res_window(&c, &now, 2.0, 10), 2) << "forced: samples change nothing";
    EXPECT_EQ(c.windows, 0u);
    EXPECT_EQ(dynres_force(&c, 0), 2);
    EXPECT_STREQ(c.reason, "force released");

    DynrtController r;
    dynrt_init(&r, nullptr, 1, 4, 4);
    DynrtSample stalled{kBudget, 5 * kBudget, 1, kBudget, 2 * kBudget, 0, 0.0};
    dynrt_sample(&r, now, &stalled);
    EXPECT_EQ(r.hold_until, 0.0) << "three budgets after the stall: no gap";
    DynrtSample rgap{kBudget, 5 * kBudget, 1, kBudget, 0.0, 0, 0.0};
    dynrt_sample(&r, now, &rgap);
    EXPECT_STREQ(r.reason, "gap");
    EXPECT_EQ(r.held_windows, 1u);
}

TEST(DynresControllers, FrameLoadMeasuresARunOfGapsAsSlowFrames) {
    // 3.5 frames a second at a 60 Hz budget: every frame is a gap. The first is held over for a
    // second (the gaps at 0.56 s, 0.84 s and 1.12 s fall in the hold), the third in a row starts
    // the run, and from 1.40 s the frames are measured: the window closes on elapsed time after
    // two of them (0.56 s), at 1.68 s. A busy thread makes a load of 0.56 / (2 / 60) = 16.8 with
    // two late frames, and no level down to the floor predicts 0.8: down to 1 at once. A thread
    // that was not busy leaves the level alone.
    const double budget = 1.0 / 60, interval = 0.28;
    struct Case {
        double busy;
        int level;
        const char* why;
    } cases[] = {
        {interval, 1, "the emulation thread was busy all along"},
        {0.5 * budget, 8, "slow frames that were not busy are not the resolution's doing"},
    };
    for (const Case& k : cases) {
        DynresController c;
        dynres_init(&c, nullptr, 1, 8, 8);
        double now = 0.0;
        int at_168 = 0, lowest = 8;
        for (int i = 1; i <= 36; ++i) {  // ten seconds
            now = i * interval;
            const DynresSample s{budget, interval, k.busy, 0};
            const int level = dynres_sample(&c, now, &s);
            if (i == 5) {
                EXPECT_EQ(c.w_samples, 1) << k.why << ": measured from 1.40 s";
            }
            if (i == 6) {
                at_168 = level;
                if (k.level == 1) {
                    EXPECT_STREQ(c.reason, "busy with late frames") << k.why;
                }
            }
            lowest = level < lowest ? level : lowest;
        }
        EXPECT_EQ(at_168, k.level) << k.why;
        EXPECT_EQ(lowest, k.level) << k.why;
    }

    // A skipped frame (a disturbance) ends the run: the next gap is held over again.
    DynresController c;
    dynres_init(&c, nullptr, 1, 8, 8);
    for (int i = 1; i <= 5; ++i) {
        const DynresSample s{budget, interval, interval, 0};
        dynres_sample(&c, i * interval, &s);
    }
    const DynresSample skip{budget, interval, interval, 1};
    dynres_sample(&c, 6 * interval, &skip);
    const DynresSample s{budget, interval, interval, 0};
    dynres_sample(&c, 7 * interval, &s);
    EXPECT_STREQ(c.reason, "gap");
    EXPECT_NEAR(c.hold_until, 7 * interval + 1.0, 1e-12);
}

TEST(DynresControllers, RenderCostFastDescent) {
    DynrtController c;
    dynrt_init(&c, nullptr, 1, 4, 4);
    double now = 10.0;
    // f = 1.6: level 3 predicts 9 / 16 x 1.6 = 0.9, level 2 4 / 16 x 1.6 = 0.4 <= 0.78.
    EXPECT_EQ(dynrt_descent_target(&c, 1.6, 4), 2);
    EXPECT_EQ(rt_window(&c, &now, 1.6), 2);
    EXPECT_STREQ(c.reason, "fast descent (predicted from area)");
    EXPECT_EQ(c.fast_descents, 1u);
    EXPECT_EQ(c.descent_used, 1);
    // Unarmed, the same load takes one level.
    dynrt_init(&c, nullptr, 1, 4, 4);
    c.descent_armed = 0;
    EXPECT_EQ(rt_window(&c, &now, 1.6), 3);
    EXPECT_STREQ(c.reason, "render cost over the interval");
}

TEST(DynresControllers, RenderCostPlainDownStepNeedsTwoOverWindows) {
    DynrtController c;
    dynrt_init(&c, nullptr, 1, 4, 4);
    c.descent_armed = 0;
    double now = 10.0;
    EXPECT_EQ(rt_window(&c, &now, 0.9), 4);
    EXPECT_EQ(rt_window(&c, &now, 0.9), 3);
    EXPECT_STREQ(c.reason, "render cost over budget");
}

TEST(DynresControllers, RenderCostThinAndGuestBoundWindows) {
    DynrtController c;
    dynrt_init(&c, nullptr, 1, 4, 4);
    double now = 10.0;
    EXPECT_EQ(rt_window(&c, &now, 3.0, kBudget, 0), 4);
    EXPECT_EQ(c.thin_windows, 1u);
    EXPECT_EQ(c.v_pending, 0);
    // Frames 1.2 budgets apart, each costing 0.9 of a budget: the GPU waits on the guest.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rt_window(&c, &now, 0.9, kBudget * 1.2), 4) << i;
    EXPECT_EQ(c.guest_bound, 1);
    EXPECT_EQ(c.guest_bound_windows, 4u);
    EXPECT_STREQ(c.reason, "guest-bound (no step)");
}

TEST(DynresControllers, RenderCostStepsUpAfterHeadroomAndBlocksARelapse) {
    DynrtController c;
    dynrt_init(&c, nullptr, 1, 4, 2);
    c.descent_armed = 0;
    double now = 10.0;
    // 0.2 predicts 0.2 x (9 / 4 x 0.8 + 0.2) = 0.4 at level 3: headroom grows 0.25 s a window.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(rt_window(&c, &now, 0.2), 2) << i;
    EXPECT_EQ(rt_window(&c, &now, 0.2), 3);
    EXPECT_STREQ(c.reason, "headroom");
    // Over the interval right after: down within 10 s of reaching 3 blocks 3 for 10 s.
    rt_window(&c, &now, 0.2);  // settles
    EXPECT_EQ(rt_window(&c, &now, 1.2), 2);
    EXPECT_EQ(c.relapses, 1u);
    EXPECT_NEAR(dynrt_up_blocked_s(&c, 3, now), 10.0, 1e-9);
    EXPECT_EQ(c.up_block_len[3], 20.0);
}

namespace {

const char kNotResolutionBound[] = "down step did not lower the load (not resolution-bound)";
const char kTwoStrikes[] = "two down steps did not lower the cost: undone, down steps blocked";

// Frame-load windows of a load that no level lowers, until a step is judged not to have helped;
// the down-block it started, in seconds.
double res_verdict(DynresController* c, double* now) {
    for (int i = 0; i < 4000; ++i) {
        res_window(c, now, 1.0, 2);
        if (c->reason == kNotResolutionBound || (c->reason && std::strcmp(c->reason, kNotResolutionBound) == 0))
            if (c->reason_t == *now) return c->down_blocked_until - *now;
    }
    ADD_FAILURE() << "no verdict";
    return 0.0;
}

double rt_verdict(DynrtController* c, double* now) {
    for (int i = 0; i < 8000; ++i) {
        rt_window(c, now, 1.2);
        if (c->reason && std::strcmp(c->reason, kTwoStrikes) == 0 && c->reason_t == *now)
            return c->down_blocked_until - *now;
    }
    ADD_FAILURE() << "no verdict";
    return 0.0;
}

}  // namespace

TEST(DynresControllers, DownBlocksDoubleAndStartAgainAfterFiveMinutes) {
    // Frame-load: 30, 60, 120, 240, 480; the length stays at 480; a verdict more than 300 s
    // after the last block (the 480 s block itself lasts longer) starts again at 30.
    DynresController c;
    dynres_init(&c, nullptr, 1, 8, 8);
    double now = 10.0;
    for (double want : {30.0, 60.0, 120.0, 240.0, 480.0}) {
        EXPECT_NEAR(res_verdict(&c, &now), want, 1e-6);
        EXPECT_EQ(c.downs, c.undos + 1) << "each verdict's step is undone";
    }
    EXPECT_EQ(c.down_block_len, 480.0) << "twice 480 is held at 480";
    EXPECT_NEAR(res_verdict(&c, &now), 30.0, 1e-6);
    EXPECT_EQ(c.down_block_len, 60.0);

    // Render-cost: 20, 40, 80, 160, 320, then 20 again.
    DynrtController r;
    dynrt_init(&r, nullptr, 1, 8, 8);
    r.descent_armed = 0;
    now = 10.0;
    for (double want : {20.0, 40.0, 80.0, 160.0, 320.0}) EXPECT_NEAR(rt_verdict(&r, &now), want, 1e-6);
    EXPECT_EQ(r.down_block_len, 320.0);
    EXPECT_NEAR(rt_verdict(&r, &now), 20.0, 1e-6);
}

TEST(DynresControllers, RenderCostUndoesAfterTheSecondStrike) {
    DynrtController c;
    dynrt_init(&c, nullptr, 1, 8, 6);
    c.descent_armed = 0;
    double now = 10.0;
    // f = 1.2 whatever the level: each window over the interval steps down at once.
    ASSERT_EQ(rt_window(&c, &now, 1.2), 5);
    EXPECT_EQ(rt_window(&c, &now, 1.2), 5) << "settles";
    // The first failed verdict only strikes; the window's decision steps down again.
    EXPECT_EQ(rt_window(&c, &now, 1.2), 4);
    EXPECT_EQ(c.strike, 1);
    EXPECT_EQ(c.strike_level, 6);
    EXPECT_EQ(rt_window(&c, &now, 1.2), 4) << "settles";
    // The second: back to the level before the first step, down-steps blocked for 20 s.
    EXPECT_EQ(rt_window(&c, &now, 1.2), 6);
    EXPECT_STREQ(c.reason, kTwoStrikes);
    EXPECT_EQ(c.strike, 0);
    EXPECT_EQ(c.undos, 1u);
    EXPECT_NEAR(c.down_blocked_until - now, 20.0, 1e-9);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(rt_window(&c, &now, 1.2), 6) << "blocked, window " << i;
    // A strike older than 2 s is forgotten: a failure then strikes afresh.
    DynrtController d;
    dynrt_init(&d, nullptr, 1, 8, 6);
    d.descent_armed = 0;
    now = 10.0;
    ASSERT_EQ(rt_window(&d, &now, 1.2), 5);
    rt_window(&d, &now, 1.2);
    ASSERT_EQ(rt_window(&d, &now, 1.2), 4);
    ASSERT_EQ(d.strike, 1);
    now += 2.5;
    rt_window(&d, &now, 1.2);  // settles; the strike expires
    EXPECT_EQ(d.strike, 0);
}

TEST(DynresControllers, UpBlocksDoubleOnRelapsesAndStartAgainAfterAMinute) {
    DynresController c;
    dynres_init(&c, nullptr, 1, 3, 2);
    double now = 10.0;
    auto up_then_relapse = [&](double* block) {
        for (int i = 0; i < 2000 && c.level == 2; ++i) res_window(&c, &now, 0.2);  // 0.2 always predicts headroom
        ASSERT_EQ(c.level, 3);
        const uint64_t relapses = c.relapses;
        for (int i = 0; i < 10 && c.level == 3; ++i) res_window(&c, &now, 1.0, 2);
        ASSERT_EQ(c.level, 2);
        EXPECT_EQ(c.relapses, relapses + 1);
        *block = c.up_blocked_until[3] - c.last_down_t;  // from the step, which may fall inside a window
        EXPECT_GT(dynres_up_blocked_s(&c, 3, now), 0.0);
    };
    for (double want : {10.0, 20.0, 40.0, 80.0, 160.0, 160.0}) {
        double block = 0.0;
        up_then_relapse(&block);
        EXPECT_NEAR(block, want, 1e-6);
    }
    // A minute at the level after an up-step: its block starts again from 10.
    for (int i = 0; i < 2000 && c.level == 2; ++i) res_window(&c, &now, 0.2);
    ASSERT_EQ(c.level, 3);
    for (int i = 0; i < 125; ++i) res_window(&c, &now, 0.5);  // 62.5 s, at the ceiling
    EXPECT_EQ(c.up_block_len[3], 10.0);
    EXPECT_EQ(c.entered_at[3], -1e9);
}
