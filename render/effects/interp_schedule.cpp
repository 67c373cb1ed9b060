// The in-between present schedule and the flip tracker of temporal blending.
#include "render/effects/interp_schedule.h"

#include <cmath>

namespace {

// NaN fails the first comparison and becomes 0.
double clamp01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

uint64_t rounded(double t) { return (uint64_t)(t + 0.5); }

}  // namespace

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
    if (s) *s = FrameInterpolationSchedule{};
}

// With 60000 ticks per second, 30 Hz in and 60 Hz out, a frame is 2000 ticks and an interval 1000.
// A first call at 10000 sets start 10000, end 12000 and next 11000; the two presents then get
// weights 0.5 and 1. A call at 12000 continues with end 14000 and next 13000.
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, double now, double tps, double source_hz,
                                             double target_hz, double lo, double hi) {
    if (!s) return 0;
    if (tps == 0.0 || !std::isfinite(source_hz) || !std::isfinite(target_hz) || source_hz < 1.0 ||
        source_hz > 1000.0 || target_hz > 1000.0 || source_hz > target_hz || tps / source_hz < 1.0 ||
        tps / target_hz < 1.0) {
        *s = FrameInterpolationSchedule{};
        return 0;
    }
    const double frame = tps / source_hz, interval = tps / target_hz;
    if (s->anchor <= 0.0 || s->anchor > now + frame || now > s->anchor + 4.0 * frame) {
        s->start = now;
        s->anchor = now + frame;
        s->next = now + interval;
    } else {
        s->start = s->anchor;
        // Advancing from the old anchor instead of from now keeps jitter in the caller's timing
        // out of the cadence.
        s->anchor += frame;
    }
    s->end = s->anchor;
    s->interval = interval;
    s->phase_lo = clamp01(lo);
    const double h = clamp01(hi);
    // An upper weight below the lower one is raised to it, so the weight stays constant and never
    // runs backwards.
    s->phase_hi = h > s->phase_lo ? h : s->phase_lo;
    // Skips whole intervals only: next 11000, interval 1000 and now 13500 give 13000, the latest
    // slot already due.
    if (s->next + interval <= now) s->next += std::floor((now - s->next) / interval) * interval;
    // Later than the whole interval: its last present stays due, so the new frame is still shown.
    if (s->next > s->end) s->next = s->end;
    return 1;
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, double now, double tps, double source_hz,
                                       double target_hz) {
    return frame_interpolation_schedule_begin_phase(s, now, tps, source_hz, target_hz, 0.0, 1.0);
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, double now, uint64_t* out_time,
                                      float* out_alpha) {
    // The half tick absorbs rounding built up in next, so the present that falls on the end is not
    // lost.
    if (!s || s->interval <= 0.0 || s->next > s->end + 0.5) return 0;
    double t = now > s->next ? now : s->next;
    if (t > s->end) t = s->end;
    // Steps from the slot and not from t, so one late call does not delay the presents after it.
    s->next += s->interval;
    const double f = s->end > s->start ? (t - s->start) / (s->end - s->start) : 1.0;
    if (out_time) *out_time = rounded(t);
    if (out_alpha) *out_alpha = (float)(s->phase_lo + (s->phase_hi - s->phase_lo) * clamp01(f));
    return 1;
}

// Skips missed slots but leaves the due one in place; frame_interpolation_schedule_consume moves
// past it. With next 1000, interval 100, now 1250 and limit 1150, slot 1100 is reported, since
// 1200 lies beyond the limit.
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, double now, double limit, uint64_t* out_time) {
    if (!s || s->interval <= 0.0 || s->next <= 0.0) return 0;
    while (s->next + s->interval <= now && s->next + s->interval <= limit) s->next += s->interval;
    if (s->next <= now && s->next <= limit) {
        if (out_time) *out_time = rounded(s->next);
        return 1;
    }
    return 0;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s) {
    if (s && s->interval > 0.0) s->next += s->interval;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
    return s && s->end > 0.0 ? rounded(s->end) : 0;
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
    if (t) *t = FrameFlipTracker{};
}

uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int flipped, double* out_phase, double* out_next) {
    if (!t) {
        if (out_phase) *out_phase = 0.0;
        if (out_next) *out_next = 1.0;
        return 0;
    }
    // A cleared tracker has cadence 0, which would be a division by zero below.
    if (t->cadence == 0) t->cadence = 1;
    if (flipped) {
        // The first flip sets no cadence, because since then counts from the reset and not from a
        // flip. With a flip on every second call, since is 2 at the flip, and the phases go 0 to
        // 0.5, then 0.5 to 1.
        if (t->flips) t->cadence = t->since < 1 ? 1 : (t->since > 4 ? 4 : t->since);
        // Stops at the maximum, as wrapping to 0 would make the next flip look like the first.
        if (t->flips != UINT32_MAX) ++t->flips;
        t->since = 0;
    }
    const uint32_t n = t->since;
    if (out_phase) *out_phase = clamp01((double)n / t->cadence);
    if (out_next) *out_next = clamp01((double)(n + 1) / t->cadence);
    if (n <= 65534) t->since = n + 1;
    return n;
}

int frame_flip_is_new_frame(int changed, int invalid, int dirty, int x, int y, int prev_x, int prev_y) {
    return changed || invalid || dirty || x != prev_x || y != prev_y ? 1 : 0;
}
