/*
 * Decides how many in-between frames fit between two real ones, when the next step is due, and
 * when to hold back because frames cost too much or come late. The planning and phase functions
 * depend on their arguments alone, while the breaker, cost estimator, ceiling and pacer keep state
 * in a struct the caller passes in. Time is always an argument, so one struct needs times from one
 * clock. The breaker, estimator and ceiling must go through their init function first.
 */
#include "render/effects/frame_gen_plan.h"

#include <cmath>

namespace {

constexpr double kUnset = -1e30;
// A display slightly slower than an exact multiple of the guest still counts as that multiple.
constexpr double kSlotTolerance = 0.985;

}  // namespace

// Smallest n whose n * r reaches the tolerance. With 30 real frames a second, 60.5 Hz gives 2 x
// 0.496 = 0.992, so 2 slots; 61 Hz gives 0.984, so 3.
int fg_slots(double interval_s, double display_hz) {
    if (!(interval_s > 0) || !(display_hz > 0)) return 0;
    const double r = 1.0 / (interval_s * display_hz);
    for (int n = 1; n <= 63; ++n)
        if (n * r >= kSlotTolerance) return n;
    return 64;
}

double fg_plan_hz(double interval_s, double display_hz) {
    if (!(interval_s > 0) || !(display_hz > 0)) return display_hz;
    return fg_slots(interval_s, display_hz) / interval_s;
}

// One slot belongs to the real frame, hence slots - 1. For 1/30 s at 120 Hz, 3 are wanted; a
// fraction of 0.6 is 20 ms, less 5 ms spent leaves 15, and at 6 ms each 2 are returned.
int fg_plan(double interval_s, double display_hz, double spent_s, double cost_s, double budget_fraction, int cap) {
    if (!(display_hz > 0) || !(interval_s > 0) || cap <= 0) return 0;
    const double slots = std::floor(display_hz * interval_s + 0.5);
    if (slots < 2) return 0;
    const int want = slots - 1 < cap ? static_cast<int>(slots - 1) : cap;
    const double avail = interval_s * budget_fraction - (spent_s > 0 ? spent_s : 0.0);
    if (!(avail > 0)) return 0;
    // With no known cost, a single frame is risked if a third of the budget remains.
    if (!(cost_s > 0)) return avail >= interval_s * budget_fraction / 3 ? 1 : 0;
    const double fit = std::floor(avail / cost_s);
    if (want <= fit) return want;
    return fit > 0 ? static_cast<int>(fit) : 0;
}

double fg_step_s(double interval_s, double display_hz, int n) {
    if (display_hz > 0) return 1.0 / display_hz;
    if (interval_s > 0 && n > 0) return interval_s / (n + 1);
    return interval_s > 0 ? interval_s : 0.0;
}

uint64_t fg_next_due(uint64_t previous_due, uint64_t now, uint64_t step) {
    // Under half a step late keeps the grid; otherwise it restarts from now. The order test comes
    // first because the unsigned subtraction would wrap.
    if (previous_due != 0 && previous_due <= now && now - previous_due < step / 2) return previous_due + step;
    return now + step;
}

double fg_clock_phase(uint64_t elapsed, uint64_t offset, uint64_t period) {
    if (period == 0) return 0.0;
    const double x = (static_cast<double>(elapsed) + static_cast<double>(offset)) / static_cast<double>(period);
    return x < kSlotTolerance ? x : 0.0;
}

void fg_breaker_init(FgBreaker* b, double base, double max, double window) {
    *b = FgBreaker{};
    b->base = base;
    b->max = max;
    b->window = window;
    b->until = kUnset;
    b->last_end = kUnset;
}

double fg_breaker_trip(FgBreaker* b, double t, const char* reason) {
    b->trips += 1;
    b->reason = reason;
    // A trip during a running pause is counted but doesn't lengthen it.
    if (b->until > t) return b->backoff;
    // Base 2 and max 10 give pauses of 2, 4, 8, 10 while each trip comes within window of the last
    // pause's end.
    if (b->backoff > 0 && t - b->last_end <= b->window)
        b->backoff = b->backoff * 2 < b->max ? b->backoff * 2 : b->max;
    else
        b->backoff = b->base;
    b->until = t + b->backoff;
    b->last_end = b->until;
    return b->backoff;
}

// Returns 1 once the pause is over, and before any trip.
int fg_breaker_open(const FgBreaker* b, double t) { return t >= b->until; }

void fg_cost_init(FgCostEstimator* c, double base_window, double max_window) {
    *c = FgCostEstimator{};
    c->window = base_window;
    c->base_window = base_window;
    c->max_window = max_window;
    c->over_since = -1;
}

void fg_cost_cold(FgCostEstimator* c, int n) {
    if (c->cold_left < n) c->cold_left = n;
}

void fg_cost_add(FgCostEstimator* c, double sample_s, double budget_s) {
    if (!(sample_s > 0)) return;
    if (c->cold_left > 0) {
        c->cold_left -= 1;
        c->skipped_cold += 1;
        return;
    }
    c->accepted += 1;
    if (c->probing) {
        // A probe's sample replaces the average outright, so an outdated high estimate can't
        // linger.
        c->estimate = sample_s;
        c->probing = 0;
        if (budget_s > 0 && sample_s > budget_s)
            c->window = c->window * 2 < c->max_window ? c->window * 2 : c->max_window;
        else
            c->window = c->base_window;
    } else if (c->estimate <= 0) {
        c->estimate = sample_s;
    } else {
        double s = sample_s;
        // At an estimate of 2 ms, a 20 ms sample counts as 8, giving 3.2.
        if (c->clamp && s > 4 * c->estimate) s = 4 * c->estimate;
        c->estimate = 0.2 * s + 0.8 * c->estimate;
    }
    if (budget_s <= 0 || sample_s <= budget_s) c->over_since = -1;
}

double fg_cost_estimate(FgCostEstimator* c, double t, double budget_s) {
    if (c->estimate <= 0) return 0.0;
    if (c->probing) {
        if (t - c->probe_start < c->window) return c->estimate;
        // No sample arrived within the window, so the probe is dropped and the wait starts again.
        c->probing = 0;
        c->over_since = t;
    }
    if (budget_s > 0 && c->estimate > budget_s) {
        if (c->over_since < 0) {
            c->over_since = t;
            return c->estimate;
        }
        if (t - c->over_since >= c->window) {
            c->over_since = t;
            c->probing = 1;
            c->probe_start = t;
            c->probes += 1;
            // Zero means unknown cost, which lets fg_plan allow one frame to measure.
            return 0.0;
        }
        return c->estimate;
    }
    c->over_since = -1;
    return c->estimate;
}

void fg_ceiling_init(FgCeiling* c, int max, double period) {
    c->level = max;
    c->max_level = max;
    c->last_change = kUnset;
    c->period = period;
}

void fg_ceiling_trip(FgCeiling* c, int n, double t) {
    if (n <= 0) return;
    // Trips at 1 or 2 both lower the level to 1, never to 0.
    const int a = n >= 3 ? n : 2;
    if (c->level >= a) c->level = a - 1;
    c->last_change = t;
}

int fg_ceiling_get(FgCeiling* c, double t) {
    if (c->level >= c->max_level) return c->level;
    // A period that is not positive would never let the level climb one step at a time.
    if (!(c->period > 0)) return c->level = c->max_level;
    while (c->level < c->max_level && t - c->last_change >= c->period) {
        c->level += 1;
        // Advancing by whole periods keeps the remainder: period 10, change at 0, asked at 25,
        // climbs two levels and stores 20.
        c->last_change = c->last_change == kUnset ? t : c->last_change + c->period;
    }
    return c->level;
}

int fg_pace_note(FgPacer* p, double t, double period, double tolerance) {
    if (period <= 0) return 0;
    if (!p->started) {
        p->started = 1;
        p->due = t + period;
        return 0;
    }
    if (t > p->due + tolerance) {
        // Restarting from t keeps one late frame from making the following ones count as late.
        p->due = t + period;
        return 1;
    }
    if (t < p->due - period)
        p->due = t + period;
    else
        p->due += period;
    return 0;
}
