// The scheduling arithmetic of render passes: phases of the due presents, even thinning, the
// budget and cost, picture selection, slot choice, flip matching and stereo freshness.
#include <gtest/gtest.h>

#include "mods/mod_render_pass.h"
#include "render/effects/render_pass_plan.h"

namespace {

constexpr double kFrame = 1000.0;  // ticks per source frame

RenderPassPlanInput quarter_frame_presents() {
    // One guest frame split into four presents, the next at the frame's start.
    return RenderPassPlanInput{0.0, kFrame / 4, 0.0, kFrame, 0.0, -1.0, 16};
}

TEST(RenderPassPlan, SchedulingTable) {
    uint32_t phases[16], wanted = 0;
    RenderPassPlanInput in = quarter_frame_presents();
    ASSERT_EQ(render_pass_plan_phases(&in, phases, &wanted), 3u);
    EXPECT_EQ(wanted, 3u);
    EXPECT_EQ(phases[0], 16384u);
    EXPECT_EQ(phases[1], 32768u);
    EXPECT_EQ(phases[2], 49152u);

    // Ten candidates (phases 0.1 .. 0.95 apart by 0.1 from 0.05), room for four: 1, 3, 6, 8.
    in = RenderPassPlanInput{50.0, 100.0, 0.0, kFrame, 0.0, -1.0, 4};
    ASSERT_EQ(render_pass_plan_phases(&in, phases, &wanted), 4u);
    EXPECT_EQ(wanted, 10u);
    const double picked[4] = {0.15, 0.35, 0.65, 0.85};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(phases[i], (uint32_t)(picked[i] * 65536.0 + 0.5)) << i;

    struct Budget {
        double cost, budget;
        uint32_t planned;
        const char* why;
    } budgets[] = {
        {3.0, 7.0, 2, "a 3 ms cost in 7 ms allows two"},
        {0.0, 5.0, 1, "an unknown cost with room allows one to measure it"},
        {3.0, 0.0, 0, "no budget allows none"},
    };
    for (const Budget& b : budgets) {
        in = quarter_frame_presents();
        in.cost = b.cost;
        in.budget = b.budget;
        EXPECT_EQ(render_pass_plan_phases(&in, phases, &wanted), b.planned) << b.why;
        EXPECT_EQ(wanted, 3u) << b.why;
    }
    EXPECT_DOUBLE_EQ(render_pass_budget(2.0, 3.0, 10.0, 0.8), 4.0);
    EXPECT_DOUBLE_EQ(render_pass_budget(20.0, 3.0, 10.0, 2.0), 10.0);
    EXPECT_DOUBLE_EQ(render_pass_budget(2.0, 3.0, 0.0, 0.8), 0.0);
}

TEST(RenderPassPlan, CostSkipsAllocatingPassesAndTakesTheMedianOfThree) {
    RenderPassCost c{};
    for (int i = 0; i < 8; ++i) render_pass_cost_add(&c, 100.0, 1);
    EXPECT_EQ(c.count, 0u);
    render_pass_cost_add(&c, 9.0, 1);  // the ninth allocating pass is measured
    render_pass_cost_add(&c, 3.0, 0);
    EXPECT_EQ(render_pass_cost_estimate(&c), 0.0);
    render_pass_cost_add(&c, 5.0, 0);
    EXPECT_EQ(render_pass_cost_estimate(&c), 5.0);
    render_pass_cost_add(&c, 9.0, 0);
    EXPECT_EQ(render_pass_cost_estimate(&c), 0.25 * 9.0 + 0.75 * 5.0);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(render_pass_cost_note_plan(&c), 0);
    EXPECT_EQ(render_pass_cost_note_plan(&c), 1);  // measured again after 30 idle plans
    EXPECT_EQ(render_pass_cost_estimate(&c), 0.0);
    for (double s : {6.0, 6.0, 6.0}) render_pass_cost_add(&c, s, 0);
    EXPECT_EQ(c.rewarm_interval, 60u);  // still above three quarters: wait twice as long
}

TEST(RenderPassPlan, PicturesAreSelectedByPosition) {
    const uint32_t phases[3] = {0, 32768, 65535};
    uint32_t lo = 9, hi = 9;
    float blend = -1;
    ASSERT_EQ(render_pass_gen_select_mode(phases, 3, 0.5, 0, &lo, &hi, &blend), 1);
    EXPECT_EQ(lo, 1u);
    EXPECT_EQ(hi, 1u);
    EXPECT_EQ(blend, 0.0f);
    ASSERT_EQ(render_pass_gen_select_mode(phases, 3, 0.25, 0, &lo, &hi, &blend), 1);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 1u);
    EXPECT_FLOAT_EQ(blend, 0.5f);
    ASSERT_EQ(render_pass_gen_select_mode(phases, 3, 0.25, 1, &lo, &hi, &blend), 1);
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(render_pass_gen_select_mode(phases, 3, 4.01, 0, &lo, &hi, &blend), 0);  // expired
    EXPECT_EQ(render_pass_select(phases, 3, 4.01, &lo, &hi, &blend), 1);
}

TEST(RenderPassPlan, GenerationSlotsFlipsAndPairs) {
    uint64_t stamps[3] = {0, 0, 0};
    EXPECT_EQ(render_pass_generation_write(0, 0x0u, stamps, 3), 1);
    EXPECT_EQ(render_pass_generation_write(0, 0x2u, stamps, 3), 2);
    stamps[1] = 7;
    stamps[2] = 5;
    EXPECT_EQ(render_pass_generation_write(0, 0x7u, stamps, 3), 2);  // oldest other than the shown one
    EXPECT_EQ(render_pass_generation_oldest(0x3u, stamps, 3), 0);
    EXPECT_EQ(render_pass_generation_write(0, 0x1u, stamps, 0), -1);
    // Without the flip shown a generation matches a frame at its own origin; with it, the frame
    // the guest flipped to (the other buffer).
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 320, 240, 0, 0, 0, 320, 240), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 0, 320, 240, 0, 0, 0, 320, 240), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 0, 320, 240, 0, 256, 0, 320, 240), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 320, 240, 0, 0, 0, 640, 240), 0);
    const uint64_t frame = 564480;
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1000 + 24 * frame, frame), 1);
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1000 + 25 * frame, frame), 0);
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 999, frame), 0);
}

TEST(RenderPassPlan, RateOptionTexts) {
    EXPECT_EQ(render_pass_rate_from_option("120"), 120u);
    EXPECT_EQ(render_pass_rate_from_option("display"), 0u);
    EXPECT_EQ(render_pass_rate_from_option("60fps"), 0u);
    EXPECT_EQ(render_pass_rate_from_option(""), 0u);
}

}  // namespace
