// Dynamic-resolution controllers: they choose the OpenGL renderer's internal scale (the level,
// 1 to 32) from measured load. The frame-load controller (dynres_) measures how busy the
// emulation thread is within each frame's budget; the render-cost controller (dynrt_) measures
// the render thread's GPU cost per frame and the render queue's back-pressure. Both judge short
// windows of samples, verify every step against the windows after it, learn which share of the
// load scales with the pixel count, and damp oscillation with doubling block timers. Pure
// arithmetic: the caller passes the time in seconds.
#pragma once

#include <cstdint>

enum { DYNRES_MAX_LEVEL = 32 };

struct DynresParams {
    double window_s;     // a window closes when its summed budget reaches this
    double late_factor;  // a frame is late when its interval exceeds budget x this
    double gap_factor;   // ... and a gap beyond budget x this
    double gap_hold_s;
    double over_load;  // over budget at this load with enough late frames
    int32_t over_late;
    double two_window_load;  // over budget when this and the previous window exceed it
    double down_target;      // load a down-step aims for
    double down_gap_s;       // seconds between down-steps
    int32_t down_soon_late;  // late frames that allow a down-step sooner
    double verify_factor;
    double undo_delay_s;
    double down_block_first_s, down_block_max_s, down_block_reset_s;
    double up_limit;  // predicted load an up-step may reach
    double headroom_s;
    double wait_after_up_s, wait_after_down_s;
    double relapse_s;
    double up_block_first_s, up_block_max_s;
    double stable_s;
    double share0, share_rate;
    double step_cost0_s;
};

struct DynresSample {
    double budget;    // the time one frame may take
    double interval;  // since the previous sample
    double busy;      // the emulation thread's busy time within it
    int32_t skip;     // non-zero: not to be measured
};

struct DynresController {
    DynresParams p;
    int32_t floor, ceiling, level, forced;
    double share;
    double w_budget, w_busy, w_interval;
    int32_t w_samples, w_late;
    // The last closed window; window_closed says the last sample closed one.
    double load, frame_rate;
    int32_t late, window_closed;
    double prev_load;
    double hold_until, headroom;
    int32_t ready_up;
    double last_step_t, last_down_t;
    int32_t last_step_up;
    double entered_at[DYNRES_MAX_LEVEL + 1], up_blocked_until[DYNRES_MAX_LEVEL + 1], up_block_len[DYNRES_MAX_LEVEL + 1];
    double down_blocked_until, down_block_len, last_down_block_t;
    int32_t v_pending, v_from, v_to, v_windows, v_down;
    double v_before, v_predicted;
    int32_t undo_level;
    double undo_due;
    double step_cost_s;
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char* reason;
    double reason_t;
    // Gaps in a row (held ones included); from the third on they are measured as slow frames,
    // and the open window's slow frames close it by elapsed time.
    int32_t gap_run, w_slow;
};

struct DynrtParams {
    double window_s;
    double over_margin;    // over budget at a load of at least 1 - this
    int32_t over_windows;  // consecutive over-budget windows before a plain down-step
    double interval_load;  // a load of at least this steps down at once
    double queue_full_share;
    double guest_bound_bp;  // back-pressure below this counts as a free queue
    double guest_late_factor;
    double guest_cost_factor;
    double up_limit;
    double headroom_s;
    double wait_after_step_s;
    double verify_factor;
    double down_block_first_s, down_block_max_s, down_block_reset_s;
    double strike_s;
    double relapse_s;
    double up_block_first_s, up_block_max_s;
    double stable_s;
    double share0, share_rate;
    double gap_factor, gap_hold_s;
    double thin_ratio;
    double descent_s;  // 0 or less: no fast descent
    double descent_target;
};

struct DynrtSample {
    double budget, interval;
    int32_t gpu_frames;  // frames the render thread finished in the interval
    double gpu_cost;     // their summed cost, seconds
    double stall;        // seconds the emulation thread waited on a full render queue
    int32_t skip;
    double fg_cost;  // the part of gpu_cost spent on generated frames
};

struct DynrtController {
    DynrtParams p;
    int32_t floor, ceiling, level, forced;
    double share;
    double w_budget, w_interval, w_cost, w_stall, w_fg;
    int32_t w_samples, w_frames;
    double load, bp_share, guest_hz, load_no_fg;
    int32_t window_closed;
    int32_t guest_bound, over, over_run;
    double hold_until, headroom;
    double last_step_t, last_down_t;
    double entered_at[DYNRES_MAX_LEVEL + 1], up_blocked_until[DYNRES_MAX_LEVEL + 1], up_block_len[DYNRES_MAX_LEVEL + 1];
    double down_blocked_until, down_block_len, last_down_block_t;
    int32_t v_pending, v_from, v_to, v_windows, v_down;
    double v_before, v_predicted, v_bp;
    int32_t strike, strike_level;
    double strike_t;
    int32_t descent_armed, descent_used, descent_deadline_set;
    double descent_deadline;
    uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_descents;
    const char* reason;
    double reason_t;
};

void dynres_default_params(DynresParams* p);
// Null parameters: the defaults.
void dynres_init(DynresController* c, const DynresParams* p, int floor, int ceiling, int level);
// One frame; returns the level to use.
int dynres_sample(DynresController* c, double now, const DynresSample* s);
void dynres_hold(DynresController* c, double now, double seconds);
// level > 0 forces it (clamped); 0 or less releases. Returns the level.
int dynres_force(DynresController* c, int level);
void dynres_note_step_cost(DynresController* c, double seconds);
double dynres_up_blocked_s(const DynresController* c, int level, double now);
double dynres_predict(const DynresController* c, double load, int from, int to);

void dynrt_default_params(DynrtParams* p);
void dynrt_init(DynrtController* c, const DynrtParams* p, int floor, int ceiling, int level);
int dynrt_sample(DynrtController* c, double now, const DynrtSample* s);
void dynrt_hold(DynrtController* c, double now, double seconds);
int dynrt_force(DynrtController* c, int level);
void dynrt_arm_descent(DynrtController* c);
double dynrt_up_blocked_s(const DynrtController* c, int level, double now);
double dynrt_predict(const DynrtController* c, double load, int from, int to);
int dynrt_descent_target(const DynrtController* c, double load, int level);
