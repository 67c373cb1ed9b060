/*
 * Does the arithmetic of pass scheduling on plain numbers, with no state of its own: callers own
 * the cost record, the phase arrays and the generation stamps. Planning lists the presents due in
 * a span and thins them to what the budget divided by the cost estimate allows. Measured costs
 * flow back through the cost record, which drops an estimate that has gone unrefreshed for too
 * long. The remaining functions choose which finished pictures to show and which generation slot
 * to overwrite.
 */
#include "render/effects/render_pass_plan.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds to nearest and keeps clear of both ends of the span: 0.5 gives 32768, and a phase just
// under 1 gives 65535, never 65536.
uint32_t to_q16(double phase) {
    const double v = std::floor(phase * 65536.0 + 0.5);
    return (uint32_t)std::clamp(v, 1.0, 65535.0);
}

// The sum less the smallest and the largest leaves the middle one: 5, 9, 6 gives 20 - 5 - 9 = 6.
double median3(const double* s) {
    const double lo = std::min({s[0], s[1], s[2]}), hi = std::max({s[0], s[1], s[2]});
    return s[0] + s[1] + s[2] - lo - hi;
}

int select_impl(const uint32_t* phases, uint32_t count, double x, int hold, uint32_t* low, uint32_t* high,
                float* blend) {
    if (!phases || count == 0) return 0;
    // With phases {16384, 49152} and x = 0.5, p is 32768 and the blend is 16384 / 32768 = 0.5.
    // Positions before the first or after the last picture use that picture alone.
    const double p = x * 65536.0;
    uint32_t lo = 0, hi = 0;
    double b = 0.0;
    if (!(p <= phases[0])) {
        uint32_t i = 1;
        while (i < count && !(p < phases[i])) ++i;
        if (i < count) {
            const double d = (double)phases[i] - (double)phases[i - 1];
            b = d > 0.0 ? (p - phases[i - 1]) / d : 0.0;
            // Within 1/256 of a picture that picture is used alone, so low equals high and the
            // blend is 0.
            if (b <= 1.0 / 256.0) {
                lo = hi = i - 1;
                b = 0.0;
            } else if (b >= 255.0 / 256.0) {
                lo = hi = i;
                b = 0.0;
            } else {
                lo = i - 1;
                hi = i;
            }
        } else {
            lo = hi = count - 1;
        }
    }
    if (hold) {
        hi = lo;
        b = 0.0;
    }
    *low = lo;
    *high = hi;
    *blend = (float)b;
    return 1;
}

}  // namespace

extern "C" {

uint32_t render_pass_plan_phases(const RenderPassPlanInput* in, uint32_t* phases, uint32_t* wanted) {
    if (wanted) *wanted = 0;
    if (!in || !phases || in->max_count == 0) return 0;
    if (!std::isfinite(in->span) || !std::isfinite(in->interval) || !std::isfinite(in->next) ||
        !std::isfinite(in->start) || !(in->span > 0.0) || !(in->interval > 0.0))
        return 0;
    const double end = in->start + in->span;
    double t = in->next;
    // Moves to the first present strictly after the start: start 100, next 70, interval 20 adds
    // two intervals and gives 110.
    if (t <= in->start) t += (std::floor((in->start - t) / in->interval) + 1.0) * in->interval;
    if (t >= end) return 0;
    double cand[RENDER_PASS_PHASE_CANDIDATES];
    uint32_t n = 0;
    for (; t < end && n < RENDER_PASS_PHASE_CANDIDATES; t += in->interval) {
        const double phase = (t - in->start) / in->span;
        if (phase < 1.0 / 64.0) continue;
        if (phase >= 1.0) break;
        cand[n++] = phase;
    }
    if (n == 0) return 0;
    if (wanted) *wanted = n;
    uint32_t k = std::min({n, in->max_count, (uint32_t)RENDER_PASS_PLAN_MAX});
    if (in->budget >= 0.0) {
        // With an unknown cost one pass is allowed if there is any budget, which is how the first
        // samples are obtained.
        double allowed = in->cost > 0.0 ? std::floor(in->budget / in->cost) : (in->budget > 0.0 ? 1.0 : 0.0);
        allowed = std::max(0.0, allowed);
        if (allowed < k) k = (uint32_t)allowed;
    }
    if (k == 0) return 0;
    if (k == n) {
        for (uint32_t i = 0; i < n; ++i) phases[i] = to_q16(cand[i]);
        return n;
    }
    uint32_t written = 0;
    int64_t prev = -1;
    for (uint32_t j = 0; j < k; ++j) {
        // Takes the middle of each of k equal shares: n = 8 and k = 3 pick candidates 1, 4 and 6.
        int64_t idx = (int64_t)std::floor((j + 0.5) * n / k);
        if (idx > (int64_t)n - 1) idx = n - 1;
        if (idx == prev) continue;
        prev = idx;
        phases[written++] = to_q16(cand[idx]);
    }
    return written;
}

double render_pass_budget(double spare, double prior, double frame, double fraction) {
    if (!(frame > 0.0) || !(fraction > 0.0)) return 0.0;
    return std::min(frame, (std::max(spare, 0.0) + std::max(prior, 0.0)) * std::min(fraction, 1.0));
}

void render_pass_cost_add(RenderPassCost* c, double sample, int allocated) {
    if (!c || !std::isfinite(sample) || sample < 0.0) return;
    // Up to eight allocating passes in a row are left out, as allocation inflates their time; the
    // ninth is accepted so that measuring cannot stall.
    if (allocated && c->skipped <= 7) {
        ++c->skipped;
        return;
    }
    c->skipped = 0;
    c->idle_plans = 0;
    if (c->count > 2) {
        c->estimate = c->estimate > 0.0 ? 0.25 * sample + 0.75 * c->estimate : sample;
        return;
    }
    c->samples[c->count++] = sample;
    if (c->count == 3) c->estimate = median3(c->samples);
    // Runs once after a re-measurement. Unless the cost fell to 75% or less, the wait grows from
    // 30 plans to 60, 120, 240, 480 and at most 960.
    if (c->count == 3 && c->before_rewarm > 0.0) {
        // A cost that stays out of reach is measured ever more rarely.
        if (c->estimate <= 0.75 * c->before_rewarm)
            c->rewarm_interval = 0;
        else
            c->rewarm_interval = c->rewarm_interval == 0 ? 60 : std::min(c->rewarm_interval, 480u) * 2;
        c->before_rewarm = 0.0;
    }
}

double render_pass_cost_estimate(const RenderPassCost* c) { return c && c->count > 2 ? c->estimate : 0.0; }

// Without this, an estimate above the budget would allow no passes, so no new sample could ever
// lower it. Dropping it makes render_pass_cost_estimate return 0, meaning unknown.
int render_pass_cost_note_plan(RenderPassCost* c) {
    if (!c || c->count <= 2) return 0;
    ++c->idle_plans;
    if (c->idle_plans < (c->rewarm_interval ? c->rewarm_interval : 30u)) return 0;
    c->before_rewarm = c->estimate;
    c->count = 0;
    c->skipped = 0;
    c->idle_plans = 0;
    return 1;
}

double render_pass_ema(double old_value, double sample) {
    if (!std::isfinite(sample) || sample < 0.0) return old_value;
    return old_value > 0.0 ? 0.75 * old_value + 0.25 * sample : sample;
}

int render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, double x, int hold, uint32_t* low,
                                uint32_t* high, float* blend) {
    // Written as a negation so that a NaN position is refused too.
    if (!(x <= 4.0)) return 0;
    return select_impl(phases, count, x, hold, low, high, blend);
}

int render_pass_gen_select(const uint32_t* phases, uint32_t count, double x, uint32_t* low, uint32_t* high,
                           float* blend) {
    return render_pass_gen_select_mode(phases, count, x, 0, low, high, blend);
}

int render_pass_select(const uint32_t* phases, uint32_t count, double x, uint32_t* low, uint32_t* high, float* blend) {
    return select_impl(phases, count, x, 0, low, high, blend);
}

// Prefers the lowest free slot, else the one with the smallest stamp; the mask has 32 bits, so
// later slots are ignored.
int render_pass_generation_write(int current, uint32_t mask, const uint64_t* stamps, int count) {
    const int n = std::min(count, 32);
    for (int i = 0; i < n; ++i)
        if (i != current && !(mask & (1u << i))) return i;
    int best = -1;
    for (int i = 0; i < n; ++i)
        if (i != current && (best < 0 || stamps[i] < stamps[best])) best = i;
    return best;
}

int render_pass_generation_oldest(uint32_t mask, const uint64_t* stamps, int count) {
    int best = -1;
    for (int i = 0; i < std::min(count, 32); ++i)
        if ((mask & (1u << i)) && (best < 0 || stamps[i] < stamps[best])) best = i;
    return best;
}

int render_pass_gen_flip_matches(int flip_shown, int x, int y, int wide, int capture_w, int capture_h, int frame_x,
                                 int frame_y, int frame_wide, int frame_capture_w, int frame_capture_h) {
    if (wide != frame_wide || capture_w != frame_capture_w || capture_h != frame_capture_h) return 0;
    const int same_origin = x == frame_x && y == frame_y;
    // A shown flip needs different origins, no flip needs the same one: flip_shown 1 with (0, 0)
    // against (0, 240) matches.
    return (flip_shown != 0) != same_origin;
}

int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now, uint64_t frame_cycles) {
    // The first test also keeps the unsigned subtraction from wrapping when the pair lies in the
    // future.
    return now >= pair_cycle && now - pair_cycle <= 24 * frame_cycles;
}

}  // extern "C"
