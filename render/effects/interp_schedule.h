// Temporal blending's timing, without OpenGL: the schedule of in-between presents within one guest
// frame's interval, and the tracker that measures how many vertical blanks a guest frame lasts
// when blending follows the guest's frame flips. Times are in ticks of the caller's clock.
#pragma once

#include <cstdint>

// All zero means idle.
struct FrameInterpolationSchedule {
    double anchor;    // end of the current interval, where the next one continues
    double next;      // time of the next in-between present
    double start;     // start of the interval
    double end;       // end of the interval (equal to anchor once set)
    double interval;  // ticks between presents
    double phase_lo, phase_hi;  // blend weights at the interval's start and end
};

struct FrameFlipTracker {
    uint32_t since;    // presents since the last guest flip
    uint32_t cadence;  // presents per guest frame, 1 to 4
    uint32_t flips;    // guest flips seen, saturating
};

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
// Starts the interval of a new guest frame at `now`: continues from the last one, or restarts
// when idle, ahead of time or more than four frames behind; missed presents are skipped, but the
// latest stays due (at the interval's end when all of it lies behind). 0 (the schedule cleared)
// when the rates cannot be blended.
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, double now, double ticks_per_second,
                                             double source_hz, double target_hz, double phase_lo, double phase_hi);
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, double now, double ticks_per_second,
                                       double source_hz, double target_hz);
// The next present of the interval: its time (never before now or after the end) and blend weight.
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, double now, uint64_t* out_time,
                                      float* out_alpha);
// Whether a present is due by now and by limit (later slots past now skipped); its time.
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, double now, double limit, uint64_t* out_time);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s);
// The interval's end, rounded; 0 when none.
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);

void frame_flip_tracker_reset(FrameFlipTracker* t);
// One present: the weights at this present and the next within the guest frame; returns the
// presents since the last flip.
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int flipped, double* out_phase, double* out_next_phase);
int frame_flip_is_new_frame(int changed, int invalid, int dirty, int x, int y, int prev_x, int prev_y);
