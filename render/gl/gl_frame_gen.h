// Frame generation's state in the OpenGL renderer: its settings, the guards of planning, the
// counters the statistics report, and the hooks the render-thread executor and the swap call.
// Not for callers outside render/gl.
#pragma once

#include <atomic>
#include <cstdint>

#include "render/effects/frame_gen_fit.h"
#include "render/effects/frame_gen_plan.h"

enum { FG_SOURCE_BYTES = 84 };

struct GlFrameGen {
    // Settings (written on the emulation thread).
    std::atomic<uint32_t> on;
    int32_t force, reproject;
    std::atomic<double> refresh_hz, guest_hz;
    std::atomic<const char*> hold_reason;
    std::atomic<uint64_t> hold_until;
    // The projection source of the next triangle (render thread).
    uint8_t src[FG_SOURCE_BYTES];
    uint8_t src_valid;
    int32_t src_seen;
    // The guards of planning (render thread).
    FgBreaker brk;
    int32_t brk_init;  // method + 1 of the breaker's set-up, 0 never
    FgCostEstimator cost;
    FgCeiling ceil;
    FgCamFit fit;
    int32_t last_n, last_slots, flip_vb;
    double real_ema, real_gpu_ema, swap_ema;
    double gen_cpu_ms, gen_gpu_ms, last_match_ms;
    std::atomic<double> cost_ema_pub;
    // Counters.
    std::atomic<uint64_t> generated, real_presents, swaps_total;
    uint64_t flips, dups, flushed, skipped_plan, ignored_late, ignored_bp, rejected;
    uint64_t np_brk, np_stale, np_held, np_room, end_ahead, end_bp, end_phase;
    int32_t trip_late, trip_bp, trip_behind;
    std::atomic<uint64_t> gen_measured, gen_cost_ns;
    std::atomic<uint32_t> gen_cost_seq;  // odd while the pair above is written
    // Reasons are published whole: constants, or the detail buffer not being written.
    const char* reject_why;
    const char* hold_why;
    std::atomic<const char*> noplan_why;
    char noplan_text[2][96];
    int32_t noplan_next;
};
extern GlFrameGen g_fg;

// Render-ring operation 38: the source record of the next recorded triangle.
void gl_fg_exec_source(const void* payload);
// A buffer swap of `ns` nanoseconds.
void gl_fg_note_swap(uint64_t ns);
// Publishes a formatted reason why the last present could not be paired.
void gl_fg_set_noplan(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
