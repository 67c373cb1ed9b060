// Frame generation's planning arithmetic, without OpenGL: how many in-between frames fit between
// two real frames, when each is due, and the three guards that shrink or stop generation when it
// costs too much or disturbs the guest (a circuit breaker, a cost estimator and a ceiling on the
// number of frames), plus the pacer that tells when the guest came late. Pure: the caller passes
// the time (seconds, or nanoseconds where the type says so) and owns every record.
#pragma once

#include <cstdint>

struct FgBreaker {
    double until;     // generation may run at or after this; -1e30 when unset
    double backoff;   // seconds of the current back-off, 0 at start
    double last_end;  // end of the previous back-off; -1e30 when unset
    double base, max, window;
    int32_t trips;
    const char* reason;  // of the last trip
};

struct FgCostEstimator {
    double estimate;  // seconds per generated frame, 0 = unknown
    int32_t accepted, skipped_cold, probes, cold_left, probing;
    double over_since;  // -1 while the estimate is within budget
    double probe_start;
    double window, base_window, max_window;
    int32_t clamp;  // limit a sample to 4 x the estimate
};

struct FgCeiling {
    int32_t level, max_level;
    double last_change;  // -1e30 when unset
    double period;
};

struct FgPacer {
    double due;
    int32_t started;
};

// Display slots per real frame: the smallest n (1..63) with n x refresh x interval >= 0.985, else
// 64; 0 when either argument is not positive.
int fg_slots(double interval_s, double display_hz);
// The display rate snapped to whole slots per real frame (display_hz when either is not positive).
double fg_plan_hz(double interval_s, double display_hz);
// In-between frames for one real frame: up to slots - 1 and cap, as many as the cost fits into
// interval x fraction after what the real frame spent; an unknown cost (<= 0) gives one probing
// frame when a third of the budget remains.
int fg_plan(double interval_s, double display_hz, double spent_s, double cost_s, double budget_fraction, int cap);
// Spacing of in-between frames.
double fg_step_s(double interval_s, double display_hz, int n);
// The next due time: a steady cadence after a slightly late tick, re-anchored on now otherwise.
uint64_t fg_next_due(uint64_t previous_due, uint64_t now, uint64_t step);
// (elapsed + offset) / period, or 0 when that reaches 0.985 (the next real frame is too near) or
// the period is 0.
double fg_clock_phase(uint64_t elapsed, uint64_t offset, uint64_t period);

void fg_breaker_init(FgBreaker* b, double base, double max, double window);
// Counts the trip; outside a running back-off starts one: doubled (to max) when the previous one
// ended within the window, else base. Returns the back-off.
double fg_breaker_trip(FgBreaker* b, double t, const char* reason);
// Whether generation may run at t.
int fg_breaker_open(const FgBreaker* b, double t);

void fg_cost_init(FgCostEstimator* c, double base_window, double max_window);
// Raises the count of samples to skip to n.
void fg_cost_cold(FgCostEstimator* c, int n);
void fg_cost_add(FgCostEstimator* c, double sample_s, double budget_s);
// The estimate at t; 0 (a single probing frame) once it has stayed over budget for a window.
double fg_cost_estimate(FgCostEstimator* c, double t, double budget_s);

void fg_ceiling_init(FgCeiling* c, int max, double period);
// A trip with n frames planned lowers the level below max(n, 2) when it reached that.
void fg_ceiling_trip(FgCeiling* c, int n, double t);
// The level at t: it climbs back one level per period.
int fg_ceiling_get(FgCeiling* c, double t);

// One guest frame ended at t; 1 when it came later than tolerance after it was due.
int fg_pace_note(FgPacer* p, double t, double period, double tolerance);
