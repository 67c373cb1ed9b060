// Frame reports, the runtime cadence report, the frame-rate readout and stack sampling.
#include "main/frontend/present_reports.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "main/frontend/frontend_settings.h"
#include "main/frontend/host_osd.h"
#include "main/frontend/internal_res.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_window.h"
#include "platform/sdl_compat.h"
#include "platform/thread.h"
#include "render/effects/frame_gen.h"
#include "render/gl/gl_renderer.h"
#include "runtime/audio/host_audio.h"
#include "runtime/bus/interrupts.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/exec_view.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/gpu/thread/render_ring.h"
#include "runtime/links/diag_links.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/spu/audio_trace.h"

// Gathers timing and work counters on each call to present_reports_frame_begin and turns them into
// text: a periodic frame report and a cadence report on stdout, a one-shot benchmark line, and a
// frame-rate readout on stderr, in the window title and on the OSD. Nearly all the sources are
// running totals, so each report keeps the values of its previous report and prints differences or
// rates. The switches come from environment variables and are read on the first tick. The
// runtime_perf_add functions feed g_runtime_perf between ticks, and runtime_perf_tick adds the
// guest time before the benchmark and cadence steps take their snapshots.
RuntimePerf g_runtime_perf;
// Running total in present_counter ticks. Nothing here adds to it; frame_report_tick counts its
// growth as idle time of the emulation thread.
uint64_t g_frame_report_wait_ticks = 0;

namespace {

// One reading of the totals. The reports subtract two of these, so a field is useful as a
// difference only if its source keeps counting up; the first divergence, the longest and latest
// load and the last capture delta are printed as they stand.
struct PerfSnapshot {
    uint64_t counter, frame;
    uint64_t guest_work, pacer_waits, autocapture_work, provider_polls;
    uint64_t dirty_insns, dirty_dispatches;
    uint64_t spu_frames, underruns, overflows;
    // The overlay loader's counters, its native-code checks and load timing, and capture.
    int32_t ovl_loads, ovl_invalidations;
    uint32_t ovl_unregistered;
    uint64_t ovl_native, ovl_interp, ovl_stale, ovl_revalidations;
    uint64_t shadow_calls, shadow_divs;
    uint32_t shadow_first_div;
    uint64_t load_total_us, load_max_us, load_last_us;
    uint32_t capture_triggers;
    uint64_t capture_last_delta;
    int32_t capture_overlays;
    uint64_t gl_upload[6];  // flushes, rectangles, pixels; conversion, upload, draw ticks
};

// State of the PSX_FRAME_REPORT_MS report. The last_ fields are the baseline of the running
// interval and have to move together, or the rates in one line would cover different spans.
struct FrameReport {
    int interval = -1;  // -1 unread, 0 off
    uint64_t first_ticks, last_ticks, last_frames, last_pc, last_wait, last_q_ns, last_busy_ns, last_gen, last_real;
} s_report;

// The main thread's waits on the render thread, and the render thread's busy time.
void render_ring_times(uint64_t* waited_ns, uint64_t* busy_ns, bool* running) {
    RtStats r{};
    // The three waits are summed because each one blocks the main thread: being too far ahead in
    // frames, a full ring, and waiting to acquire. frame_report_tick subtracts the sum from its
    // busy time.
    rt_get_stats(&r);
    *waited_ns = r.frame_ahead_wait_ns + r.ring_full_wait_ns + r.acquire_wait_ns;
    *busy_ns = r.render_busy_ns;
    *running = r.running != 0;
}

// State of the once-a-second readout. enabled is -1 until the switch is read, and last_time 0
// means no measuring window has started. base_title holds the title without the readout suffix, so
// suffixes don't pile up and the title can be restored.
struct Readout {
    int enabled = -1;
    uint64_t last_time, last_frame;
    std::string base_title;
    bool have_base;
} s_fps;

// The cadence report and the benchmark have separate baselines, so periodic reports inside a
// benchmark window don't move its start.
PerfSnapshot s_perf_last, s_bench_base;
bool s_perf_last_valid;
bool s_perf_read;  // the switches below were read (the frame scope may set `checked` first)

// Reads every source at nearly the same moment. The zeroed struct matters: without OpenGL the
// upload counters stay 0 and their differences print as 0.
PerfSnapshot perf_snapshot() {
    PerfSnapshot s{};
    s.counter = present_counter();
    s.frame = s_frame_count;
    s.guest_work = g_runtime_perf.guest_work;
    s.pacer_waits = g_runtime_perf.pacer_waits;
    s.autocapture_work = g_runtime_perf.autocapture_work;
    s.provider_polls = g_runtime_perf.provider_polls;
    s.dirty_insns = exec_view().dirty_ram_insns_run;
    s.dirty_dispatches = exec_view().dirty_window_dispatches;
    AudioTraceStats a;
    audio_trace_get_stats(&a);
    s.spu_frames = a.frames[0];
    uint64_t under = 0, over = 0;
    psx_audio_out_stats(nullptr, nullptr, &under, &over, nullptr, nullptr, nullptr);
    s.underruns = under;
    s.overflows = over;
    // Takes a counter that the call hands back but no report uses.
    int32_t again = 0;
    overlay_loader_get_counters(&s.ovl_loads, &s.ovl_invalidations, &s.ovl_unregistered, &s.ovl_native, &s.ovl_interp,
                                &s.ovl_stale, nullptr, nullptr, nullptr, &again, &s.ovl_revalidations);
    overlay_loader_get_shadow_summary(&s.shadow_calls, &s.shadow_divs, &s.shadow_first_div);
    overlay_loader_get_load_timing(&s.load_total_us, &s.load_max_us, &s.load_last_us);
    overlay_autocapture_get_status(nullptr, &s.capture_triggers, &s.capture_last_delta);
    s.capture_overlays = (int32_t)overlay_capture_count();
    if (g_gl_active) gl_renderer_runtime_diag(s.gl_upload);
    return s;
}

// Divides by the frequency stored by runtime_perf_first, so it holds only once the diagnostics are
// enabled. With 10,000,000 ticks per second, 50,000 ticks give 5.0 ms.
double ms_of(uint64_t ticks) { return (double)ticks * 1000.0 / (double)g_runtime_perf.frequency; }

// The first call reads the switch and takes the baseline; later calls return early until the
// interval has passed. The interval is tested on the millisecond clock, while the busy shares use
// the finer performance counter.
void frame_report_tick() {
    if (s_report.interval < 0) {
        const char* v = env_get("PSX_FRAME_REPORT_MS");
        const int n = v ? std::atoi(v) : 0;
        // Unset, non-numeric, zero and negative values all end up as 0, which is off. Storing 0 in
        // place of -1 also stops the variable from being read again.
        s_report.interval = n > 0 ? n : 0;
        s_report.first_ticks = s_report.last_ticks = present_ticks_ms();
        s_report.last_frames = s_frame_count;
        // The wait and busy totals may already have grown before this point; starting from their
        // present values keeps that out of the first interval.
        s_report.last_pc = present_counter();
        s_report.last_wait = g_frame_report_wait_ticks;
        bool running = false;
        render_ring_times(&s_report.last_q_ns, &s_report.last_busy_ns, &running);
        if (s_report.interval) std::printf("morvex: frame report every %d ms\n", s_report.interval);
    }
    if (!s_report.interval) return;
    const uint64_t now_ms = present_ticks_ms();
    if (now_ms - s_report.last_ticks < (uint64_t)s_report.interval) return;
    const uint64_t pc = present_counter();
    const uint64_t f = present_frequency();
    const double secs = f ? (double)(pc - s_report.last_pc) / (double)f : 0.0;
    uint64_t q_ns = 0, busy_ns = 0;
    bool running = false;
    render_ring_times(&q_ns, &busy_ns, &running);
    double emu_busy = 0.0, render_busy = 0.0;
    if (secs > 0.0) {
        // Idle time is the pacing wait, converted from ticks, plus the render-thread wait,
        // converted from nanoseconds. Over 1.0 s with 0.3 s of pacing and 0.1 s of ring waits,
        // emu_busy is (1 - 0.4) * 100 = 60%.
        const double idle = (double)(g_frame_report_wait_ticks - s_report.last_wait) / (double)f +
                            (double)(q_ns - s_report.last_q_ns) * 1e-9;
        emu_busy = (1.0 - idle / secs) * 100.0;
        if (running) render_busy = (double)(busy_ns - s_report.last_busy_ns) * 1e-9 / secs * 100.0;
    }
    const uint64_t frames = s_frame_count - s_report.last_frames;
    const uint64_t since = now_ms - s_report.last_ticks;
    const uint64_t elapsed = now_ms - s_report.first_ticks;
    const double fps = since ? frames / (since / 1000.0) : 0.0;
    // The average divides the whole frame count by the time since the first tick, whereas fps
    // covers just this interval: 120 frames in 2000 ms give 60.0.
    const double avg = elapsed ? s_frame_count / (elapsed / 1000.0) : 0.0;
    uint64_t gen = 0, real = 0;
    gl_renderer_frame_gen_counts(&gen, &real);
    const double gen_fps = secs > 0.0 ? (gen - s_report.last_gen) / secs : 0.0;
    const double real_fps = secs > 0.0 ? (real - s_report.last_real) / secs : 0.0;
    GlDynresStats dyn{};
    gl_renderer_dynres_stats(&dyn);
    const int level = dyn.scale;
    std::printf(
        "morvex: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
        "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
        (unsigned long long)s_frame_count, (unsigned long long)elapsed, fps, avg, emu_busy, render_busy, level,
        dynres_render_cost_load(), gen_fps, real_fps);
    std::fflush(stdout);
    // The baselines take the values sampled above, not fresh clock readings, so the time spent
    // printing falls into the next interval and no time is lost between reports.
    s_report.last_ticks = now_ms;
    s_report.last_frames = s_frame_count;
    s_report.last_pc = pc;
    s_report.last_wait = g_frame_report_wait_ticks;
    s_report.last_q_ns = q_ns;
    s_report.last_busy_ns = busy_ns;
    s_report.last_gen = gen;
    s_report.last_real = real;
}

// Runs once per run state, guarded by s_perf_read. When the switch is off it returns before
// reading the interval or the benchmark window, so those two variables have no effect on their
// own.
void runtime_perf_first() {
    RuntimePerf& p = g_runtime_perf;
    p.checked = 1;
    s_perf_read = true;
    p.enabled = env_switch_read("PSX_RUNTIME_PERF_DIAG", false) ? 1 : 0;
    if (!p.enabled) return;
    p.frequency = present_frequency();
    // The frequency is a divisor in ms_of and in the cadence rates, so it must not be 0.
    if (p.frequency == 0) p.frequency = 1;
    if (const char* ms = env_get("PSX_RUNTIME_PERF_DIAG_MS")) {
        const long n = runtime_perf_parse_interval(ms);
        // A rejected text returns -1 and leaves the default interval in place.
        if (n > 0) p.interval_ms = (uint32_t)n;
    }
    if (const char* w = env_get("PSX_BENCH_WINDOW")) {
        // The parser writes both bounds only on success. A bad window just leaves the benchmark
        // unarmed; the cadence report still runs.
        if (runtime_perf_parse_bench_window(w, &p.bench_start, &p.bench_end)) {
            p.bench_armed = 1;
        } else {
            std::fprintf(stderr,
                         "morvex: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                         "start)\n",
                         w);
        }
    }
    std::printf("morvex: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
    if (p.bench_armed)
        std::printf(", bench=%llu:%llu", (unsigned long long)p.bench_start, (unsigned long long)p.bench_end);
    std::printf("\n");
}

// Takes one snapshot at the start frame and prints the difference at the end frame. Both are
// matched by equality, so this has to be called at every frame count. With 600:1200 the baseline
// is taken at frame 600 and the line printed at 1200 reports frames=600.
void bench_window_tick() {
    RuntimePerf& p = g_runtime_perf;
    if (!p.bench_armed || p.bench_done) return;
    if (!p.bench_baseline_taken && s_frame_count == p.bench_start) {
        s_bench_base = perf_snapshot();
        p.bench_baseline_taken = 1;
        return;
    }
    if (!p.bench_baseline_taken || s_frame_count != p.bench_end) return;
    const PerfSnapshot now = perf_snapshot();
    const PerfSnapshot& b = s_bench_base;
    std::printf(
        "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
        "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
        "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
        "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
        "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
        (unsigned long long)p.bench_start, (unsigned long long)p.bench_end, (unsigned long long)(now.frame - b.frame),
        ms_of(now.counter - b.counter), ms_of(now.guest_work - b.guest_work), ms_of(now.pacer_waits - b.pacer_waits),
        ms_of(now.autocapture_work - b.autocapture_work), ms_of(now.provider_polls - b.provider_polls),
        (unsigned long long)(now.dirty_insns - b.dirty_insns),
        (unsigned long long)(now.dirty_dispatches - b.dirty_dispatches),
        (unsigned long long)(now.ovl_native - b.ovl_native), (unsigned long long)(now.ovl_interp - b.ovl_interp),
        (unsigned)(now.ovl_loads - b.ovl_loads), (unsigned)(now.ovl_invalidations - b.ovl_invalidations),
        (unsigned)(now.ovl_unregistered - b.ovl_unregistered), (unsigned long long)(now.ovl_stale - b.ovl_stale),
        (unsigned)(now.ovl_revalidations - b.ovl_revalidations), (unsigned)(now.capture_triggers - b.capture_triggers),
        (int)(now.capture_overlays - b.capture_overlays), (unsigned long long)now.capture_last_delta);
    std::fflush(stdout);
    // Ends the benchmark for good, so the window prints a single line.
    p.bench_done = 1;
}

// The first call only stores a snapshot, since there is nothing to subtract from yet. Each later
// report replaces it with its own.
void cadence_report_tick() {
    RuntimePerf& p = g_runtime_perf;
    const uint64_t now = present_counter();
    // Multiplying before dividing by 1000 keeps the precision: 250 ms at 10,000,000 ticks per
    // second is 2,500,000 ticks.
    if (s_perf_last_valid && now - s_perf_last.counter < (uint64_t)p.interval_ms * p.frequency / 1000) return;
    const PerfSnapshot s = perf_snapshot();
    // The hottest native overlay entry since the last report (taking it starts the next count).
    uint32_t hot_entry = 0;
    uint64_t hot_count = 0;
    // Called on the baseline pass too, where the result is dropped, so that the first printed
    // count covers the same span as the other differences.
    overlay_loader_take_hot_native(&hot_entry, &hot_count);
    if (s_perf_last_valid) {
        const PerfSnapshot& l = s_perf_last;
        const double secs = (double)(s.counter - l.counter) / (double)p.frequency;
        // Factor that turns a difference into a per-second rate. Over 2 s it is 0.5, so 120 frames
        // print as 60.00 Hz; with no elapsed time it is 0, which avoids a division by zero.
        const double per_s = secs > 0.0 ? 1.0 / secs : 0.0;
        const uint64_t* gu = s.gl_upload;
        const uint64_t* gl = l.gl_upload;
        double fill = 0.0, corr = 0.0;
        // Buffer fill and rate correction are momentary values, so they are read here and printed
        // directly, not kept in the snapshot.
        psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, &corr, nullptr, nullptr);
        std::printf(
            "morvex: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
            "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
            "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, "
            "dirty=%.0f insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu "
            "hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u "
            "revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
            "last_dispatch_delta=%llu\n",
            (s.frame - l.frame) * per_s, (s.spu_frames - l.spu_frames) * per_s, fill,
            (unsigned long long)(s.underruns - l.underruns), (unsigned long long)(s.overflows - l.overflows), corr,
            (gu[0] - gl[0]) * per_s, (gu[1] - gl[1]) * per_s, (gu[2] - gl[2]) * 1e-6 * per_s,
            ms_of(gu[3] - gl[3]) * per_s, ms_of(gu[4] - gl[4]) * per_s, ms_of(gu[5] - gl[5]) * per_s,
            ms_of(s.guest_work - l.guest_work) * per_s, ms_of(s.pacer_waits - l.pacer_waits) * per_s,
            ms_of(s.autocapture_work - l.autocapture_work) * per_s, ms_of(s.provider_polls - l.provider_polls) * per_s,
            (s.dirty_insns - l.dirty_insns) * per_s, (s.dirty_dispatches - l.dirty_dispatches) * per_s,
            (unsigned long long)(s.ovl_native - l.ovl_native), (unsigned long long)(s.ovl_interp - l.ovl_interp),
            hot_entry, (unsigned long long)hot_count, (unsigned long long)(s.shadow_calls - l.shadow_calls),
            (unsigned long long)(s.shadow_divs - l.shadow_divs), s.shadow_first_div,
            (unsigned)(s.ovl_loads - l.ovl_loads), (unsigned)(s.ovl_revalidations - l.ovl_revalidations),
            (double)(s.load_total_us - l.load_total_us) / 1000.0, (double)s.load_max_us / 1000.0,
            (double)s.load_last_us / 1000.0, (unsigned)(s.capture_triggers - l.capture_triggers),
            (int)(s.capture_overlays - l.capture_overlays), (unsigned long long)s.capture_last_delta);
        std::fflush(stdout);
    }
    s_perf_last = s;
    s_perf_last_valid = true;
}

void runtime_perf_tick() {
    RuntimePerf& p = g_runtime_perf;
    if (!s_perf_read) runtime_perf_first();
    if (!p.enabled) return;
    const uint64_t now = present_counter();
    // The time since the last end-of-frame stamp counts as guest work. A stamp of 0 adds nothing.
    // This comes before the two reports so that their snapshots include the stretch that has just
    // ended.
    if (p.frame_end_stamp && now > p.frame_end_stamp) p.guest_work += now - p.frame_end_stamp;
    bench_window_tick();
    cadence_report_tick();
}

// Measures over windows of at least one second. The first enabled call only opens a window and
// remembers the plain title.
void fps_readout_tick() {
    if (s_fps.enabled < 0) {
        s_fps.enabled = env_switch_read("PSX_FPS_TELEMETRY", false) ? 1 : 0;
    }
    if (!s_fps.enabled) return;
    const uint64_t now = present_counter();
    if (s_fps.last_time == 0) {
        // A counter reading of 0 is stored as 1, because 0 marks a window that has not started.
        s_fps.last_time = now ? now : 1;
        s_fps.last_frame = s_frame_count;
        if (sdl_window && !s_fps.have_base) {
            s_fps.base_title = psx_sdl_window_title(sdl_window);
            s_fps.have_base = true;
        }
        return;
    }
    const uint64_t f = present_frequency();
    // Also returns when the counter has no frequency, which would otherwise be a divisor below.
    if (f == 0 || now - s_fps.last_time < f) return;
    const double secs = (double)(now - s_fps.last_time) / (double)f;
    const uint64_t frames = s_frame_count - s_fps.last_frame;
    const double fps = frames / secs;
    // Speed relative to the console's vertical-blank rate: 59.94 fps with NTSC timing, or 50 fps
    // with PAL, reads 1.00x, and 25 fps with PAL reads 0.50x.
    const double speed = fps / (psx_video_timing_is_pal() ? 50.0 : 59.94);
    double display = 0.0;
    // display stays 0 unless frame interpolation runs under OpenGL, and 0 selects the short text
    // without a display rate. A configured rate of 0 or less falls back to the rate of the
    // monitor.
    if (g_settings.frame_interpolation && g_gl_active)
        display = g_settings.frame_interpolation_fps > 0 ? g_settings.frame_interpolation_fps : present_display_hz();
    if (!g_headless && sdl_window) {
        char title[256];
        if (display > 0.0)
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", s_fps.base_title.c_str(),
                          fps, speed, display);
        else
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps.base_title.c_str(), fps, speed);
        psx_sdl_set_window_title(sdl_window, title);
    }
    // The OSD status needs no window check, unlike the title. The stderr line below is printed
    // even when headless.
    if (!g_headless) {
        char status[96];
        if (display > 0.0)
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, display);
        else
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", fps, speed);
        host_osd_set_status(status);
    }
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed,
                 (unsigned long long)s_frame_count);
    std::fflush(stderr);
    s_fps.last_time = now;
    s_fps.last_frame = s_frame_count;
}

// Estimates the stack depth from the address of a local variable. The stack grows downwards, so
// the depth is base minus that address, rounded down to whole KiB. An unknown base of 0, or one
// below the address, is noted as 0.
void stack_sample() {
    volatile char here = 0;
    const uintptr_t base = psx_thread_stack_base();
    const uintptr_t at = (uintptr_t)&here;
    const uint32_t kib = base > at ? (uint32_t)((base - at) / 1024) : 0;
    stack_profile_note((uint32_t)s_frame_count, kib);
}

}  // namespace

// Returns the interval in milliseconds, or -1 for text that is not entirely one number. text must
// not be null. "500ms", an empty string and an out-of-range number are rejected, while a valid
// number is clamped: "100" gives 250 and "700000" gives 600000.
long runtime_perf_parse_interval(const char* text) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good value.
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    if (!text[0] || end == text || *end != '\0' || errno == ERANGE) {
        std::fprintf(stderr, "morvex: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", text);
        return -1;
    }
    if (n < 250) return 250;
    if (n > 600000) return 600000;
    return (long)n;
}

// Accepts exactly digits, a colon and digits, with no signs or spaces, and returns 1 on success.
// "600:1200" passes; "0:100", "5:5" and "10:20x" return 0. The outputs are left untouched on
// failure.
int runtime_perf_parse_bench_window(const char* text, uint64_t* start, uint64_t* end) {
    uint64_t a = 0, b = 0;
    const char* p = text;
    if (*p < '0' || *p > '9') return 0;
    while (*p >= '0' && *p <= '9') a = a * 10 + (uint64_t)(*p++ - '0');
    if (*p++ != ':') return 0;
    if (*p < '0' || *p > '9') return 0;
    while (*p >= '0' && *p <= '9') b = b * 10 + (uint64_t)(*p++ - '0');
    if (*p != '\0' || a < 1 || b <= a) return 0;
    *start = a;
    *end = b;
    return 1;
}

// The first three steps each have their own switch and return early when off; the stack sample is
// taken on every call.
void present_reports_frame_begin(void) {
    frame_report_tick();
    runtime_perf_tick();
    fps_readout_tick();
    stack_sample();
}

// The three add functions take present_counter ticks and drop them while the diagnostics are off.
// That includes any time before runtime_perf_first has switched them on.
void runtime_perf_add_pacer(uint64_t ticks) {
    if (g_runtime_perf.enabled) g_runtime_perf.pacer_waits += ticks;
}
void runtime_perf_add_autocapture(uint64_t ticks) {
    if (g_runtime_perf.enabled) g_runtime_perf.autocapture_work += ticks;
}
void runtime_perf_add_provider_poll(uint64_t ticks) {
    if (g_runtime_perf.enabled) g_runtime_perf.provider_polls += ticks;
}

// Overrides PSX_FPS_TELEMETRY: once enabled is 0 or 1, the tick no longer reads the variable.
// Switching off puts the plain title back, provided one was saved.
void present_fps_telemetry_set(int on) {
    s_fps.enabled = on ? 1 : 0;
    if (!on && sdl_window && s_fps.have_base) psx_sdl_set_window_title(sdl_window, s_fps.base_title.c_str());
}

// Leaves enabled as it is. The next enabled tick opens a new window and reads the window title
// again.
void present_reports_reset_readout(void) {
    s_fps.last_time = 0;
    s_fps.last_frame = 0;
    s_fps.base_title.clear();
    s_fps.have_base = false;
}

// Puts the switches back to unread, so the next tick reads the environment again. The benchmark
// snapshot needs no clearing, because its taken flag is part of g_runtime_perf.
void present_reports_reset_for_tests(void) {
    s_report = FrameReport{};
    s_fps = Readout{};
    g_runtime_perf = RuntimePerf{};
    s_perf_last_valid = false;
    s_perf_read = false;
}
