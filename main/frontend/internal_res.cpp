// Internal resolution and dynamic resolution.
#include "main/frontend/internal_res.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/value_parsers.h"
#include "diag/diag.h"
#include "main/frontend/frontend_settings.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_speed.h"
#include "main/frontend/present_window.h"
#include "mods/mod_runtime.h"
#include "render/effects/dynres_ctl.h"
#include "render/effects/frame_gen.h"
#include "render/gl/gl_renderer.h"
#include "runtime/devices/mdec.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/fntrace.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/thread/render_ring.h"
#include "runtime/overlay/overlay_compile.h"
#include "savestate/inactive.h"

namespace {

// Holds two controllers, of which a tick samples just one: `timer` works from main-thread timing,
// `rt` from the render thread's costs, and `render_thread` says which is in charge. The last_* and
// rt_* totals are baselines, since the sources report running totals and the controllers need the
// change per tick.
struct DynresState {
    uint8_t enabled;
    DynresController timer;
    uint8_t have_baseline;
    uint64_t last_counter;
    uint64_t last_ledger[GL_LEDGER_FIELDS];
    uint64_t last_pacing;
    // Pacing is a running total compared with last_pacing, whereas step_cost_total below is set
    // back to zero by each measured tick.
    uint64_t pacing_total;
    uint64_t step_cost_total;
    uint8_t game_seen;
    int last_win_w, last_win_h;
    double savestate_hold_s;
    char last_reason[32];
    // Set when a scale step succeeds and cleared by the next measured tick, whose interval
    // contains the step and is stored as interval_ms.
    uint8_t step_pending;
    int step_from, step_to;
    double step_ms, interval_ms;
    FILE* trace;
    double start_s;
    uint8_t render_thread;
    DynrtController rt;
    // Render-thread baselines: the six cost totals and the ring's waits.
    uint64_t rt_costs[6];
    uint64_t rt_wait_ns;
    uint64_t fg_cost_ns;
    // The open window's sums and the last averages.
    double w_cpu_ms, w_gpu_ms;
    uint64_t w_frames, w_gpu_frames;
    double cpu_ms, gpu_ms;
    uint64_t frames_measured, gpu_frames_measured;
    uint8_t rt_trace_header;
};
DynresState g_dynres;

// The environment's value wins over a mod's request, which wins over the saved setting; zero means
// "not given" at the first two stages. The result can be -1, which stands for the display's
// height.
int requested_lines() {
    if (g_settings.video_internal_res_env) return g_settings.video_internal_res_env;
    if (const int mod = psx_mod_internal_resolution_request()) return mod;
    return g_settings.video_internal_res;
}

// Rounds up for a non-negative a and a positive b: 1080 over 240 is (1080 + 239) / 240 = 5. The
// sum is done in 64 bits so that adding b cannot overflow.
int ceil_div(int64_t a, int64_t b) { return (int)((a + b - 1) / b); }

double now_seconds() {
    const uint64_t f = present_frequency();
    return f ? (double)present_counter() / (double)f : 0.0;
}

// A window's decision: the controller's reason when a step or verdict set it now.
const char* decision_text(const char* reason, double reason_t, double now) {
    return reason && reason_t == now ? reason : "";
}

uint64_t ring_wait_ns() {
    RtStats st{};
    rt_get_stats(&st);
    return st.frame_ahead_wait_ns + st.ring_full_wait_ns;
}

// Call this whenever measuring starts afresh; otherwise the next difference would include costs
// from before.
void rt_take_baselines(DynresState* d) {
    gl_renderer_render_thread_costs(d->rt_costs);
    d->rt_wait_ns = ring_wait_ns();
    gl_renderer_frame_gen_costs(nullptr, nullptr, &d->fg_cost_ns);
}

// One render-cost sample from the render thread's frame costs since the last vertical blank.
int rt_sample(DynresState* d, double t, double period, double elapsed, bool excluded) {
    uint64_t c[6];
    gl_renderer_render_thread_costs(c);
    const uint64_t wait_ns = ring_wait_ns();
    // Totals: frames, cost, CPU and GPU nanoseconds, GPU frames, dropped frames.
    const uint64_t frames = c[0] - d->rt_costs[0], gpu_frames = c[4] - d->rt_costs[4];
    const double cost_s = (double)(c[1] - d->rt_costs[1]) / 1e9;
    const double cpu_s = (double)(c[2] - d->rt_costs[2]) / 1e9, gpu_s = (double)(c[3] - d->rt_costs[3]) / 1e9;
    const double stall = (double)(wait_ns - d->rt_wait_ns) / 1e9;
    uint64_t fg_ns = 0;
    gl_renderer_frame_gen_costs(nullptr, nullptr, &fg_ns);
    const double fg_s = (double)(fg_ns - d->fg_cost_ns) / 1e9;
    rt_take_baselines(d);
    DynrtSample s{period, elapsed, (int32_t)frames, cost_s, stall, excluded ? 1 : 0, fg_s};
    // Kept because dynrt_sample may change the level, and a drop has to be noticed afterwards.
    const int before = d->rt.level;
    const int level = dynrt_sample(&d->rt, t, &s);
    if (level < before)
        gl_renderer_frame_gen_hold(0, 0.25);
    else if (d->rt.window_closed && 1.0 - d->rt.load >= 1.0 - d->rt.p.window_s)
        gl_renderer_frame_gen_hold(1, 0.1);
    d->w_cpu_ms += cpu_s * 1000.0;
    d->w_gpu_ms += gpu_s * 1000.0;
    d->w_frames += frames;
    d->w_gpu_frames += gpu_frames;
    d->frames_measured += frames;
    d->gpu_frames_measured += gpu_frames;
    // Averages are refreshed only when the controller closes a window. CPU and GPU times are
    // divided by separate frame counts, as not every frame need have a GPU time: 30 ms over 4 GPU
    // frames gives 7.5 ms. A window without frames gives 0 instead of dividing by zero.
    if (d->rt.window_closed) {
        d->cpu_ms = d->w_frames ? d->w_cpu_ms / (double)d->w_frames : 0.0;
        d->gpu_ms = d->w_gpu_frames ? d->w_gpu_ms / (double)d->w_gpu_frames : 0.0;
        d->w_cpu_ms = d->w_gpu_ms = 0.0;
        d->w_frames = d->w_gpu_frames = 0;
        if (d->trace) {
            // The second header is written once, before the first render-thread row, because these
            // rows go into the same file as the timer's but have different columns.
            if (!d->rt_trace_header) {
                d->rt_trace_header = 1;
                std::fprintf(d->trace,
                             "# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n");
            }
            std::fprintf(d->trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", t - d->start_s, level, d->rt.load,
                         d->rt.bp_share, d->rt.guest_hz, d->cpu_ms, d->gpu_ms, d->rt.guest_bound,
                         decision_text(d->rt.reason, d->rt.reason_t, t));
            std::fflush(d->trace);
        }
    }
    return level;
}

// The levels from floor to ceiling whose upward step is still blocked, as "level":seconds.
template <typename C>
void up_blocked_list(const C& c, double now, double (*blocked)(const C*, int, double), char* out, size_t size) {
    // Starts as an empty string so that the caller, which prints it between braces, still gets a
    // valid empty object when no level is blocked.
    out[0] = 0;
    size_t len = 0;
    // With the 256-byte buffers used here, stopping at 232 leaves at least 25 bytes for the next
    // entry; one such as ,"12":5.0 takes 9.
    for (int l = c.floor; l <= c.ceiling && len < 232; ++l) {
        const double s = blocked(&c, l, now);
        if (s <= 0.0) continue;
        const int n = std::snprintf(out + len, size - len, "%s\"%d\":%.1f", len ? "," : "", l, s);
        if (n < 0 || (size_t)n >= size - len) break;
        len += (size_t)n;
    }
}

}  // namespace

// Reads a factor such as "1.5x" as thousandths, 1500, without floating point. Returns 0 for
// anything malformed or outside 1.0 to 4.0.
int psx_ss_parse_milli(const char* text) {
    if (!text || text[0] < '0' || text[0] > '9') return 0;
    const char* p = text;
    int whole = 0;
    while (*p >= '0' && *p <= '9') {
        whole = whole * 10 + (*p++ - '0');
        // Stopping above 100 keeps a long run of digits from overflowing int before the range
        // check at the end.
        if (whole > 100) return 0;
    }
    int frac = 0, digits = 0;
    if (*p == '.') {
        p++;
        while (*p >= '0' && *p <= '9') {
            // Digits past the third are read but dropped, so "2.3456" gives 2345, cut and not
            // rounded.
            if (digits < 3) {
                frac = frac * 10 + (*p - '0');
                digits++;
            }
            p++;
        }
    }
    // Pads the fraction to three digits: the 5 of "1.5" becomes 50, then 500.
    while (digits < 3) {
        frac *= 10;
        digits++;
    }
    // One x may end the text and nothing may follow it, so "2xx" and "2 " are both refused.
    if (*p == 'x' || *p == 'X') p++;
    if (*p != '\0') return 0;
    const int milli = whole * 1000 + frac;
    return (milli >= 1000 && milli <= 4000) ? milli : 0;
}

// Gives the smallest whole scale whose lines reach the target, within max_scale. With 240
// reference lines, 1080 lines at 1000 need 4.5 and get 5; at 1500 the target is 1620, which needs
// 6.75 and gets 7, or 4 if that is the maximum.
int psx_resolve_internal_scale_ss(int lines, int ref_lines, int display_height, int max_scale, int ss_milli) {
    int s = ss_milli < 1000 ? 1000 : (ss_milli > 4000 ? 4000 : ss_milli);
    int target;
    if (ss_milli > 1000) {
        // One line is the request for native scale, and supersampling does not multiply it.
        if (lines == 1) return 1;
        if (lines == -1) {
            // An unknown display height (0 or less) is passed on as it is and ends as scale 1 at
            // the comparison with the reference lines.
            target = display_height > 0 ? ceil_div((int64_t)display_height * s, 1000) : display_height;
        } else if (lines >= 2) {
            // Keeps the narrowing to int in range. 8640 lines at 4000 come to exactly 34560000 and
            // are still computed; any larger product is fixed at 34560 lines.
            target = (int64_t)lines * s > 34560000 ? 34560 : ceil_div((int64_t)lines * s, 1000);
        } else {
            target = lines;
        }
    } else {
        if (lines == 1) return 1;
        target = lines == -1 ? display_height : lines;
    }
    const int r = ref_lines > 0 ? ref_lines : 240;
    // Also catches a zero or negative target, so ceil_div below sees only positive values.
    if (target <= r) return 1;
    int scale = ceil_div(target, r);
    if (scale > max_scale) scale = max_scale;
    return scale < 1 ? 1 : scale;
}

void apply_internal_resolution(unsigned display_height) {
    const int target = requested_lines();
    // No request at all: video_scale keeps the value it already has.
    if (target == 0) return;
    const int maximum = g_settings.video_renderer == 1 ? 32 : 4;
    g_settings.video_scale = psx_resolve_internal_scale_ss(target, g_settings.video_ref_lines, (int)display_height,
                                                           maximum, g_settings.video_ss_milli);
}

const char* psx_ir_label_for(int lines) {
    const PsxIrPreset* p = psx_ir_preset_for(lines);
    return p ? p->label : nullptr;
}

int dynres_enabled(void) { return g_dynres.enabled; }
double dynres_render_cost_load(void) { return g_dynres.rt.load; }
// Ticks are in present_counter units. The timer path takes them out of the measured interval, so
// waiting reported here does not count as work.
void dynres_add_pacing(uint64_t ticks) { g_dynres.pacing_total += ticks; }
// Overwrites instead of adding: if two loads post before the next measured tick, the later value
// counts. That tick uses it once and clears it.
void dynres_post_savestate_hold(double seconds) { g_dynres.savestate_hold_s = seconds; }

// Starts the state afresh, works out the floor and ceiling, and starts both controllers. Calling
// it again discards all measurements and any forced level.
void dynres_setup(void) {
    // Has to come before the state is wiped, or the open file's handle would be lost.
    if (g_dynres.trace) std::fclose(g_dynres.trace);
    g_dynres = DynresState{};
    if (!g_gl_active) return;
    const int ceiling = gl_renderer_dynamic_resolution_ceiling();
    if (ceiling <= 1) {
        // A negative environment value means it was not given, so 0 can still switch the feature
        // off. The value matters here only for whether the notice is printed.
        const int wanted = g_settings.video_dynres_env >= 0 ? g_settings.video_dynres_env : g_settings.video_dynres;
        if (wanted)
            std::printf(
                "morvex: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                "window, or dual raster)\n");
        return;
    }
    int F = g_settings.video_dynres_min_env ? g_settings.video_dynres_min_env : g_settings.video_dynres_min;
    // A floor of -1 follows the requested resolution when there is one. That request may itself be
    // -1, in which case the display's height is used below.
    if (F == -1 && requested_lines() != 0) F = requested_lines();
    int floor = 1;
    // A floor setting of 0 or 1 skips this block and leaves the floor at 1.
    if (F == -1 || F >= 2) {
        const int target = F == -1 ? (int)psx_sdl_display_pixel_height(nullptr) : F;
        const int r = g_settings.video_ref_lines > 0 ? g_settings.video_ref_lines : 240;
        if (target > r) {
            // For example, 1080 lines over 240 give a floor of 5. With a ceiling of 8 the range is
            // 5 to 8; with a ceiling of 4 the floor is cut to 4, leaving no range to move in.
            floor = ceil_div(target, r);
            if (floor > ceiling) floor = ceiling;
            if (floor < 1) floor = 1;
        }
    }
    // Both controllers get the same range and start at the ceiling, so whichever ends up in charge
    // begins from full resolution.
    dynres_init(&g_dynres.timer, nullptr, floor, ceiling, ceiling);
    dynrt_init(&g_dynres.rt, nullptr, floor, ceiling, ceiling);
    g_dynres.enabled = floor < ceiling ? 1 : 0;
    if (const char* f = env_get("PSX_DYNRES_FORCE"); f && std::atoi(f) > 0) {
        // Forcing turns the feature on even when floor and ceiling are equal. Both controllers
        // receive the value, and the level that dynres_force returns is the one applied.
        g_dynres.enabled = 1;
        const int level = dynres_force(&g_dynres.timer, std::atoi(f));
        dynrt_force(&g_dynres.rt, std::atoi(f));
        gl_renderer_step_internal_scale_now(level);
    }
    // If the file cannot be opened, `trace` stays null and the writes, which all test it, are
    // skipped.
    if (const char* t = env_get("PSX_DYNRES_TRACE"); t && *t) g_dynres.trace = std::fopen(t, "w");
    if (g_dynres.trace) std::fprintf(g_dynres.trace, "t_s,level,load,late,vblank_hz,decision\n");
    g_dynres.start_s = now_seconds();
    std::printf("morvex: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                g_dynres.enabled ? "on" : "inert (floor = ceiling)", floor, ceiling, floor * g_settings.video_ref_lines,
                ceiling * g_settings.video_ref_lines);
}

// Moves the renderer to `level` and records what the step cost. The current level comes from the
// renderer and not from a controller, so a step it refuses still differs at the next tick and is
// tried again.
void dynres_apply_level(int level) {
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    const int current = st.scale;
    if (current == level) return;
    const uint64_t t0 = present_counter();
    if (!gl_renderer_step_internal_scale_now(level)) return;
    const uint64_t ticks = present_counter() - t0;
    const uint64_t f = present_frequency();
    const double secs = f ? (double)ticks / (double)f : 0.0;
    // The cost goes to the timer controller, and also into step_cost_total below, which the next
    // tick subtracts so that the step itself does not look like game load.
    dynres_note_step_cost(&g_dynres.timer, secs);
    g_dynres.step_cost_total += ticks;
    g_dynres.step_pending = 1;
    g_dynres.step_from = current;
    g_dynres.step_to = level;
    g_dynres.step_ms = secs * 1000.0;
}

// Runs once per vertical blank: measures the interval since the last one, collects reasons to
// distrust it, hands the figures to the controller in charge and applies the level it returns.
void dynres_vblank_tick(void) {
    DynresState& d = g_dynres;
    if (!d.enabled || !g_gl_active) return;
    const uint64_t now = present_counter();
    const uint64_t f = present_frequency();
    uint64_t ledger[GL_LEDGER_FIELDS];
    gl_renderer_host_ledger(ledger);
    // The first tick has nothing to compare with, so it only stores baselines. A zero frequency
    // takes the same way out, before the divisions below.
    if (!d.have_baseline || f == 0) {
        d.have_baseline = 1;
        d.last_counter = now;
        std::memcpy(d.last_ledger, ledger, sizeof ledger);
        d.last_pacing = d.pacing_total;
        return;
    }
    const double fd = (double)f;
    const double elapsed = (double)(now - d.last_counter) / fd;
    const double period = g_frame_period_ms / 1000.0;
    const double t = (double)now / fd;
    const double pass = (double)(ledger[GL_LEDGER_PASS] - d.last_ledger[GL_LEDGER_PASS]) / fd;
    const uint64_t presents = ledger[GL_LEDGER_PRESENTS] - d.last_ledger[GL_LEDGER_PRESENTS];
    // One present belongs to the frame; the rest are extra and are taken out of its busy time.
    // Three presents costing 9 ms together count as 2/3 of 9, or 6 ms extra.
    const double extra = presents >= 2 ? (double)(presents - 1) / presents *
                                             (double)(ledger[GL_LEDGER_PRESENT] - d.last_ledger[GL_LEDGER_PRESENT]) / fd
                                       : 0.0;
    double swap = (double)(ledger[GL_LEDGER_SWAP] - d.last_ledger[GL_LEDGER_SWAP]) / fd;
    // In a late interval with no pass time, the swap time is not subtracted and so stays part of
    // the busy time.
    if (pass <= 0.0 && elapsed > d.timer.p.late_factor * period) swap = 0.0;
    const double sleep = (double)(ledger[GL_LEDGER_IDLE] - d.last_ledger[GL_LEDGER_IDLE]) / fd;
    const double pacing = (double)(d.pacing_total - d.last_pacing) / fd;
    const double steps = (double)d.step_cost_total / fd;
    // Baselines move forward before any exclusion is decided, so the time of an excluded tick does
    // not spill into the next one.
    d.step_cost_total = 0;
    d.last_counter = now;
    std::memcpy(d.last_ledger, ledger, sizeof ledger);
    d.last_pacing = d.pacing_total;

    if (d.step_pending) {
        d.step_pending = 0;
        d.interval_ms = 1000.0 * elapsed;
        if (d.trace)
            std::fprintf(d.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", t - d.start_s, d.step_to,
                         d.step_from, d.step_to, d.step_ms, d.interval_ms);
    }

    const char* reason = nullptr;
    // Several conditions can apply in one tick. The last one to match names the reason, while
    // `hold` keeps the longest time asked for. `excluded` marks the sample itself as unfit, which
    // a hold alone does not do.
    double hold = 0.0;
    bool excluded = false;
    GpuDisplayInfo disp;
    gpu_get_display_info(&disp);
    if (!fntrace_is_game_started()) {
        reason = "boot";
        excluded = true;
    } else if (!d.game_seen) {
        // Reached on the first tick after the game has started, since the boot branch leaves
        // game_seen unset. Loading at that point is unlike normal play, hence the long hold.
        d.game_seen = 1;
        reason = "game entry";
        hold = 5.0;
    }
    if (disp.depth24 || disp.disabled || mdec_recently_active(2)) {
        reason = "FMV or no display";
        hold = hold > 1.0 ? hold : 1.0;
        excluded = true;
    } else if (s_presentation_fast_forward) {
        reason = "fast-forward";
        hold = hold > 1.0 ? hold : 1.0;
        excluded = true;
    }
    if (autocompile_busy() || psx_netplay_rb_is_resimulating()) {
        reason = autocompile_busy() ? "overlay compile" : "resim";
        hold = hold > 1.0 ? hold : 1.0;
        excluded = true;
    }
    int ww = 0, wh = 0;
    if (sdl_window) psx_sdl_window_size(sdl_window, &ww, &wh);
    // The stored size is 0 by 0 after setup, so the first size seen is not taken for a resize.
    if ((d.last_win_w || d.last_win_h) && (ww != d.last_win_w || wh != d.last_win_h)) {
        reason = "window resize";
        hold = hold > 1.0 ? hold : 1.0;
    }
    d.last_win_w = ww;
    d.last_win_h = wh;
    if (d.savestate_hold_s > 0.0) {
        reason = "savestate load";
        if (d.savestate_hold_s > hold) hold = d.savestate_hold_s;
        d.savestate_hold_s = 0.0;
    }
    const uint8_t rt_now = gl_renderer_render_thread_active() ? 1 : 0;
    // Control passes to the other controller. It takes over the range, the scale the renderer has
    // now and any forced level, so the handover itself causes no jump.
    if (rt_now != d.render_thread) {
        d.render_thread = rt_now;
        gl_renderer_render_thread_measure(rt_now);
        GlDynresStats st{};
        gl_renderer_dynres_stats(&st);
        const int level = st.scale;
        if (rt_now) {
            const int forced = d.timer.forced;
            dynrt_init(&d.rt, nullptr, d.timer.floor, d.timer.ceiling, level);
            if (forced > 0) dynrt_force(&d.rt, forced);
            // Without fresh baselines, the first sample would be charged with the render thread's
            // costs from before this moment.
            rt_take_baselines(&d);
        } else {
            const int forced = d.rt.forced;
            dynres_init(&d.timer, nullptr, d.rt.floor, d.rt.ceiling, level);
            if (forced > 0) dynres_force(&d.timer, forced);
        }
        if (!reason) reason = rt_now ? "render thread started" : "render thread stopped";
        if (hold < 1.0) hold = 1.0;
    }
    int level;
    if (d.render_thread) {
        // The reason's text decides behaviour here and in the next test, so rewording one of these
        // strings above means changing it here too.
        if (reason && (!std::strcmp(reason, "savestate load") || !std::strcmp(reason, "game entry") ||
                       !std::strcmp(reason, "window resize")))
            dynrt_arm_descent(&d.rt);
        // On the render-thread path a game entry or savestate load is held for at most half a
        // second, so game entry's 5.0 drops to 0.5. An excluded tick keeps its full hold.
        if (!excluded && reason && hold > 0.5 &&
            (!std::strcmp(reason, "game entry") || !std::strcmp(reason, "savestate load")))
            hold = 0.5;
        if (hold > 0.0) dynrt_hold(&d.rt, t, hold);
        // The reason stays visible while its hold runs. It is emptied on the first tick that has
        // no new reason and lies past hold_until.
        if (reason || t >= d.rt.hold_until)
            std::snprintf(d.last_reason, sizeof d.last_reason, "%s", reason ? reason : "");
        level = rt_sample(&d, t, period, elapsed, excluded);
    } else {
        if (hold > 0.0) dynres_hold(&d.timer, t, hold);
        if (reason || t >= d.timer.hold_until)
            std::snprintf(d.last_reason, sizeof d.last_reason, "%s", reason ? reason : "");
        // What is left after waiting and presenting counts as the game's work. A 20 ms interval
        // with 6 ms pacing, 2 ms idle, 1 ms swap and nothing else leaves 11 ms busy.
        const double busy = elapsed - pacing - sleep - swap - pass - extra - steps;
        const DynresSample s{period, elapsed, busy, excluded ? 1 : 0};
        level = dynres_sample(&d.timer, t, &s);
        if (d.trace && d.timer.window_closed) {
            std::fprintf(d.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", t - d.start_s, level, d.timer.load, d.timer.late,
                         d.timer.frame_rate, decision_text(d.timer.reason, d.timer.reason_t, t));
            std::fflush(d.trace);
        }
    }
    // The level is applied even when the sample was excluded; if it has not changed,
    // dynres_apply_level returns at once.
    dynres_apply_level(level);
}

// Returns -1 while the feature is off, otherwise the level the controller settled on, which can
// differ from the one asked for. Only the controller in charge is told; a later handover copies
// the forced value across.
int psx_dynres_force(int level) {
    if (g_dynres.enabled != 1) return -1;
    const int applied =
        g_dynres.render_thread ? dynrt_force(&g_dynres.rt, level) : dynres_force(&g_dynres.timer, level);
    dynres_apply_level(applied);
    return applied;
}

// Each output may be null. Level and ceiling are the renderer's actual values; the floor comes
// from the controller in charge and reads 0 while the feature is off.
void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling) {
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (enabled) *enabled = g_dynres.enabled;
    if (level) *level = st.scale;
    if (floor) *floor = g_dynres.enabled ? (g_dynres.render_thread ? g_dynres.rt.floor : g_dynres.timer.floor) : 0;
    if (ceiling) *ceiling = st.ceiling;
}

// Writes the members of a JSON object without the outer braces, so the caller has to add them. The
// result is snprintf's: a value of `size` or more means the text was cut. "hold" carries the
// tick's reason, while "last_reason" carries the controller's own.
int psx_dynres_status_json(char* buffer, int size) {
    const DynresState& d = g_dynres;
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    const int level = st.scale, ceiling = st.ceiling;
    const int requested = g_settings.video_dynres_env >= 0 ? g_settings.video_dynres_env : g_settings.video_dynres;
    const double now = now_seconds();
    char up_blocked[256];
    if (d.render_thread) {
        const DynrtController& c = d.rt;
        const int floor = d.enabled ? c.floor : 0;
        // Deadlines are reported as seconds still to go, and as 0 once they have passed.
        const double hold_s = c.hold_until > now ? c.hold_until - now : 0.0;
        const double down_s = c.down_blocked_until > now ? c.down_blocked_until - now : 0.0;
        up_blocked_list(c, now, dynrt_up_blocked_s, up_blocked, sizeof up_blocked);
        const double budget = g_frame_period_ms / 1000.0;
        return std::snprintf(
            buffer, (size_t)size,
            "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
            "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
            "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
            "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
            "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,"
            "\"steps\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,"
            "\"gpu_frames\":%llu,\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":{%s},"
            "\"fast_downs\":%llu,\"descent_armed\":%d",
            d.enabled, requested, ceiling, floor, level, level * g_settings.video_ref_lines, c.forced, c.load,
            budget * 1000.0, c.bp_share, c.guest_hz, d.cpu_ms, d.gpu_ms, c.guest_bound, c.over, c.share, d.last_reason,
            hold_s, c.reason ? c.reason : "", (unsigned long long)c.downs, (unsigned long long)c.ups,
            (unsigned long long)c.undos, (unsigned long long)c.relapses, (unsigned long long)c.windows,
            (unsigned long long)c.held_windows, (unsigned long long)c.guest_bound_windows,
            (unsigned long long)c.thin_windows, (unsigned long long)st.steps, d.step_from, d.step_to, d.step_ms,
            (unsigned long long)d.frames_measured, (unsigned long long)d.gpu_frames_measured,
            (unsigned long long)d.rt_costs[5], down_s, up_blocked, (unsigned long long)c.fast_descents,
            c.descent_armed);
    }
    // The timer layout has no "mode" key, which is how a reader can tell the two apart. Arguments
    // must keep the order of the format's fields, since they are matched by position alone.
    const DynresController& c = d.timer;
    const int floor = d.enabled ? c.floor : 0;
    const double hold_s = c.hold_until > now ? c.hold_until - now : 0.0;
    const double down_s = c.down_blocked_until > now ? c.down_blocked_until - now : 0.0;
    up_blocked_list(c, now, dynres_up_blocked_s, up_blocked, sizeof up_blocked);
    return std::snprintf(
        buffer, (size_t)size,
        "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,\"forced\":%d,"
        "\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\",\"hold_s\":%.2f,"
        "\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,"
        "\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,"
        "\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,\"last_rects_ms\":%.3f,"
        "\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,\"step_cost_ms\":%.3f,"
        "\"down_blocked_s\":%.1f,\"up_blocked\":{%s}",
        d.enabled, requested, ceiling, floor, level, level * g_settings.video_ref_lines, c.forced, c.load, c.late,
        c.frame_rate, c.share, d.last_reason, hold_s, c.reason ? c.reason : "", (unsigned long long)c.downs,
        (unsigned long long)c.ups, (unsigned long long)c.undos, (unsigned long long)c.relapses,
        (unsigned long long)c.windows, (unsigned long long)c.held_windows, (unsigned long long)st.steps,
        (unsigned long long)st.deferred, d.step_from, d.step_to, d.step_ms, d.interval_ms, st.drain_ms, st.seed_ms,
        st.rects_ms, st.wide_ms, (unsigned long long)st.hr_reallocs, (unsigned long long)st.wide_reallocs,
        c.step_cost_s * 1000.0, down_s, up_blocked);
}
