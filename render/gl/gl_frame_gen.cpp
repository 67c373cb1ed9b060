// Frame generation's settings and statistics: the entries the host presentation, dynamic
// resolution and the diagnostics call, the source records of projected triangles, and the
// statistics text.
#include "render/gl/gl_frame_gen.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "render/effects/frame_gen.h"
#include "render/effects/reprojection.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "runtime/exec/env_table.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

// Holds frame generation's settings and measurements in g_fg and exposes them to the rest of the
// program. Changing the setting or the method acquires the renderer and restarts the ring, while
// holds, rates and counts pass through atomics. Source data for projected triangles is queued by
// gl_renderer_fg_source and latched by gl_fg_exec_source when the command is executed. The
// statistics call formats the shared state as JSON members.
double now_s() { return (double)rt_now_ns() * 1e-9; }

// The ring of real frames starts again: nothing recorded so far can be paired.
void ring_reset() { gl_fg_ring_reset(); }

// A null pointer given to %s is undefined, and several reasons may not have been set yet.
const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

GlFrameGen g_fg;

namespace {
// The estimator and the ceiling live for the process and start set up, so that no reader ever
// initialises them while the render thread uses them.
[[maybe_unused]] const bool s_ready = [] {
    // This runs after g_fg is constructed because it is defined later in the same source file;
    // moving it above g_fg would break that order.
    g_fg.guest_hz.store(59.94);
    fg_cost_init(&g_fg.cost, 2.0, 16.0);
    fg_ceiling_init(&g_fg.ceil, 15, 2.0);
    return true;
}();
}  // namespace

void gl_renderer_set_frame_generation(int on) {
    gl_rth_acquire("frame_generation");
    GlFrameGen& f = g_fg;
    f.on.store(on != 0 ? 1u : 0u);
    const char* force = env_get("PSX_FRAME_GEN_FORCE");
    // The variable is read again at each switch, and only its first character counts.
    f.force = force && force[0] == '1';
    // Releasing surfaces needs a GL context, so it is left out when none exists; the ring is reset
    // either way.
    if (!on && g_glr.ctx) {
        rp_free();
        gl_fg_free_surfaces();
    }
    ring_reset();
}

int gl_renderer_frame_generation(void) { return g_fg.on.load() ? 1 : 0; }

// Any value but 1 selects the redraw method. Setting the current method again returns early and
// keeps the recorded frames. The breaker is not touched here: the render thread sets it up again
// when it sees that brk_init no longer matches.
void gl_renderer_set_frame_generation_method(int method) {
    gl_rth_acquire("frame_generation_method");
    GlFrameGen& f = g_fg;
    const int v = method == 1 ? 1 : 0;
    if (v == f.reproject) return;
    f.reproject = v;
    f.cost.clamp = v;
    if (!v) rp_free();
    ring_reset();
}

int gl_renderer_frame_generation_method(void) { return g_fg.reproject; }

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
    g_fg.refresh_hz.store(refresh_hz);
    // A guest rate of 1 Hz or less leaves the previous one in place, since intervals are computed
    // by dividing by it.
    if (guest_hz > 1) g_fg.guest_hz.store(guest_hz);
}

void gl_renderer_frame_gen_hold(int kind, double seconds) {
    GlFrameGen& f = g_fg;
    if (!f.on.load()) return;
    // Under reprojection, kind 1 is ignored and other holds are cut to 0.05 s below. A duration of
    // zero or less stands for 0.1 s before that cut.
    if (kind == 1 && f.reproject) return;
    f.hold_reason.store(kind == 1 ? "dynres over budget" : "dynres stepped down");
    double hold = seconds > 0 ? seconds : 0.1;
    if (f.reproject && hold > 0.05) hold = 0.05;
    const uint64_t until = rt_now_ns() + (uint64_t)(hold * 1e9);
    uint64_t cur = f.hold_until.load();
    // The deadline can only move later: a shorter hold does not cut a longer one short, and a
    // failed exchange reloads cur and compares again.
    while (until > cur && !f.hold_until.compare_exchange_weak(cur, until)) {
    }
}

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = g_fg.generated.load();
    if (real) *real = g_fg.real_presents.load();
}

uint64_t gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns) {
    GlFrameGen& f = g_fg;
    uint64_t m, c;
    for (;;) {
        const uint32_t before = f.gen_cost_seq.load();
        // An odd sequence number means the pair is being written, and a number that changed
        // between the reads means it may be mixed. Both cases try again, so count and cost belong
        // together.
        if (before & 1) continue;
        m = f.gen_measured.load();
        c = f.gen_cost_ns.load();
        if (f.gen_cost_seq.load() == before) break;
    }
    if (generated) *generated = f.generated.load();
    if (measured) *measured = m;
    if (cost_ns) *cost_ns = c;
    return c;
}

double gl_renderer_frame_gen_real_share(void) {
    const GlFrameGen& f = g_fg;
    const double pub = f.cost_ema_pub.load();
    // The real frame gets the whole interval while nothing is generated, nothing has been
    // measured, or each vblank brings a new frame.
    if (!f.on.load() || !rth_record_mode() || f.flip_vb < 2 || !(pub > 0)) return 1.0;
    const double guest = f.guest_hz.load() > 1 ? f.guest_hz.load() : 59.94;
    const double interval = f.flip_vb / guest;
    const int slots = fg_slots(interval, f.refresh_hz.load());
    if (slots < 2) return 1.0;
    const double cost = pub + f.swap_ema;
    // Takes the in-between frames' cost from 85% of the interval. At 33.4 ms with 2 slots and 5 ms
    // per frame, (28.4 - 5) / 33.4 gives 0.70; with 3 slots and 12 ms it would be 0.13, which is
    // raised to 0.35.
    const double share = (0.85 * interval - cost * (slots - 1)) / interval;
    return share < 0.35 ? 0.35 : (share > 1.0 ? 1.0 : share);
}

void gl_renderer_fg_source(const uint32_t keys[3], const uint32_t view[9], const uint32_t distances[3],
                           const int32_t xs[3], const int32_t ys[3]) {
    if (!g_fg.on.load() || !rth_record_mode()) return;
    uint32_t* p = static_cast<uint32_t*>(rt_cmd_begin(RTOP_FG_SOURCE, 0, FG_SOURCE_BYTES));
    if (!p) return;
    // The record is 21 words: keys at 0, x and y pairs at 3, view positions at 9, distances at 18.
    // keep_raw reads the same layout at byte offsets 0, 12, 36 and 72, so both must change
    // together.
    std::memcpy(p, keys, 12);
    for (int k = 0; k < 3; ++k) {
        p[3 + 2 * k] = (uint32_t)xs[k];
        p[4 + 2 * k] = (uint32_t)ys[k];
    }
    std::memcpy(p + 9, view, 36);
    std::memcpy(p + 18, distances, 12);
    rt_cmd_commit();
}

void gl_fg_exec_source(const void* payload) {
    GlFrameGen& f = g_fg;
    std::memcpy(f.src, payload, FG_SOURCE_BYTES);
    // Stays latched until a triangle uses it or a slot restart clears it; a second source before
    // then replaces the first.
    f.src_valid = 1;
    f.src_seen += 1;
}

void gl_fg_note_swap(uint64_t ns) {
    GlFrameGen& f = g_fg;
    f.swaps_total.fetch_add(1);
    const double s = (double)ns * 1e-9;
    // The first sample is taken whole, later ones move the average by a tenth: at 2 ms, a swap of
    // 12 ms gives 3 ms.
    f.swap_ema = f.swap_ema > 0 ? 0.9 * f.swap_ema + 0.1 * s : s;
}

void gl_fg_set_noplan(const char* fmt, ...) {
    GlFrameGen& f = g_fg;
    // Two buffers take turns, so the text last published is not overwritten by the next call, and
    // the pointer is stored only after formatting is done.
    char* buf = f.noplan_text[f.noplan_next];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof f.noplan_text[0], fmt, ap);
    va_end(ap);
    f.noplan_why.store(buf);
    f.noplan_next ^= 1;
}

int gl_renderer_frame_gen_json(char* buf, int size) {
    if (!buf || size < 1) return 0;
    const GlFrameGen& f = g_fg;
    const double t = now_s();
    // Open means that generation is allowed. A breaker that was never set up counts as open.
    const bool brk_open = !f.brk_init || fg_breaker_open(&f.brk, t);
    const double brk_s = f.brk_init && f.brk.until > t ? f.brk.until - t : 0.0;
    const uint64_t now_ns = rt_now_ns(), hold_until = f.hold_until.load();
    // Compared before subtracting because the times are unsigned and a hold already past would
    // wrap around.
    const double held_s = hold_until > now_ns ? (double)(hold_until - now_ns) * 1e-9 : 0.0;
    const FgCamView& v0 = f.fit.view[0];
    // The quaternion and its negative are the same rotation, hence the absolute value, and the
    // limit of 1 keeps rounding from giving acos a NaN. A first component of 0.99985 is about 2
    // degrees.
    const double angle = 2 * std::acos(std::fmin(std::fabs(v0.q[0]), 1.0)) * 57.29578;
    const double shift = std::sqrt(v0.t[0] * v0.t[0] + v0.t[1] * v0.t[1] + v0.t[2] * v0.t[2]);
    FgCeiling ceil = f.ceil;  // reading the level must not move the render thread's record
    ReprojectionStats rp;
    rp_stats(&rp);
    using ull = unsigned long long;
    // Writes members without enclosing braces, for the caller to place in an object. As snprintf
    // returns the full length, a result of size or more means the text was cut.
    return std::snprintf(
        buf, (size_t)size,
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
        "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,"
        "\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,"
        "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,"
        "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,"
        "\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\","
        "\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,"
        "\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        f.on.load() ? 1 : 0, g_glr.rth_on && f.on.load() && brk_open ? 1 : 0, f.force, (ull)f.generated.load(),
        (ull)f.real_presents.load(), (ull)f.flips, (ull)f.dups, (ull)f.flushed, (ull)f.skipped_plan, f.last_n,
        f.last_slots, f.flip_vb, f.refresh_hz.load(), f.real_ema * 1000, f.cost.estimate * 1000, f.gen_cpu_ms,
        f.gen_gpu_ms, f.swap_ema * 1000, f.last_match_ms, f.fit.prims, f.fit.views, v0.pairs, v0.inliers,
        (unsigned)f.src_seen, brk_s, (unsigned)f.brk.trips, text_or_empty(f.brk.reason), held_s,
        text_or_empty(f.hold_why), (ull)f.swaps_total.load(), (unsigned)f.cost.accepted, (unsigned)f.cost.skipped_cold,
        (unsigned)f.cost.probes, (ull)f.ignored_late, (ull)f.ignored_bp, f.real_ema * 1000, f.real_gpu_ema * 1000,
        fg_ceiling_get(&ceil, t), (unsigned)f.trip_late, (unsigned)f.trip_bp, (unsigned)f.trip_behind,
        f.fit.placed[FG_PLACE_CAMERA], f.fit.placed[FG_PLACE_OBJECT], f.fit.placed[FG_PLACE_NEIGHBOUR],
        f.fit.placed[FG_PLACE_UNCHANGED], angle, shift, f.fit.clamped, f.fit.guessed, f.fit.ok, (ull)f.rejected,
        text_or_empty(f.reject_why), text_or_empty(f.noplan_why.load()), 0.0, (double)rp.t_z_ms, (double)rp.t_w_ms,
        rp.zn, (ull)rp.frames, (ull)rp.fallbacks, f.reproject, (ull)f.np_brk, (ull)f.np_stale, (ull)f.np_held,
        (ull)f.np_room, (ull)f.end_ahead, (ull)f.end_bp, (ull)f.end_phase);
}
