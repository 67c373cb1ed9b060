// Render-pass scheduling without OpenGL: the phases a plan asks for, the time budget and the
// measured cost per pass, and the rules the presenter uses to pick pictures and generation slots.
// Times are in performance-counter ticks.
#pragma once

#include <cstdint>

extern "C" {

struct RenderPassPlanInput {
    double next;      // the next in-between present
    double interval;  // ticks between presents
    double start;     // start of the planned source span
    double span;      // its length
    double cost;      // estimated ticks per pass; 0 unknown
    double budget;    // ticks available; negative means no limit
    uint32_t max_count;
};

// Cost per pass, valid for one capture size; the estimate is known once three samples were taken.
struct RenderPassCost {
    double estimate;
    double samples[3];
    uint32_t count;
    uint32_t skipped;          // consecutive allocating passes not measured
    uint32_t idle_plans;       // plans since the last accepted sample
    uint32_t rewarm_interval;  // 0 means 30
    double before_rewarm;
};

enum : uint32_t { RENDER_PASS_PLAN_MAX = 16, RENDER_PASS_PHASE_CANDIDATES = 64 };

// Phases (16-bit fractions, increasing) of the presents due inside the span, thinned evenly to
// what the budget and max_count allow; *wanted (may be null) gets how many were due.
uint32_t render_pass_plan_phases(const RenderPassPlanInput* in, uint32_t* phases, uint32_t* wanted);
double render_pass_budget(double spare, double prior_pass, double frame, double fraction);
void render_pass_cost_add(RenderPassCost* cost, double sample, int allocated);
double render_pass_cost_estimate(const RenderPassCost* cost);
// 1 when the estimate is dropped to be measured again.
int render_pass_cost_note_plan(RenderPassCost* cost);
// The present-cost average: old when the sample is negative or not finite, else 0.75 old + 0.25
// sample (the sample itself while old is not above 0).
double render_pass_ema(double old_value, double sample);

// The two pictures of a generation that bracket position x (spans since it started) and their
// blend; 0 beyond four spans.
int render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, double x, int hold, uint32_t* low,
                                uint32_t* high, float* blend);
int render_pass_gen_select(const uint32_t* phases, uint32_t count, double x, uint32_t* low, uint32_t* high,
                           float* blend);
int render_pass_select(const uint32_t* phases, uint32_t count, double x, uint32_t* low, uint32_t* high, float* blend);
// The slot a new generation goes into (never `current`), or -1.
int render_pass_generation_write(int current, uint32_t valid_mask, const uint64_t* stamps, int count);
int render_pass_generation_oldest(uint32_t valid_mask, const uint64_t* stamps, int count);
int render_pass_gen_flip_matches(int flip_shown, int x, int y, int wide, int capture_w, int capture_h, int frame_x,
                                 int frame_y, int frame_wide, int frame_capture_w, int frame_capture_h);
// A stereo pair is shown while at most 24 guest frames old.
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now, uint64_t frame_cycles);

}  // extern "C"
