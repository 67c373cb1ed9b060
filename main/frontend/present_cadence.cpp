// Display cadence, the wall-clock pacer and 60 FPS smoothing.
#include "main/frontend/present_cadence.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/latency_ring.h"
#include "main/frontend/frontend_settings.h"
#include "main/frontend/present_window.h"
#include "platform/host_clock.h"
#include "platform/sdl_compat.h"
#include "render/gl/gl_renderer.h"
#include "runtime/bus/interrupts.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/neighbours.h"

// Decides how long a frame lasts and holds the frame loop to that rate. A change of video standard
// sets the guest period, refresh_host_display_cadence() compares it with the panel and may adopt
// the panel's period, and apply_present_cadence() hands the resulting swap interval to the
// renderers. frame_pacer_wait() then sleeps and spins up to a running deadline. Smoothing stands
// apart: smooth_60_present() keeps the last unmixed frame and mixes only after a repeat. The state
// is held in globals, and time is read through s_clock.
double g_guest_frame_period_ms = PSX_NTSC_FRAME_MS;
double g_frame_period_ms = PSX_NTSC_FRAME_MS;
double g_host_refresh_hz = 0.0;
double g_host_refresh_max_hz = 0.0;
// The negative start value equals no usable display index, so the first successful query counts as
// a change of display.
int g_host_refresh_display_idx = -2;
// 0 means that no probe has run, which lifts the one-second throttle.
uint64_t g_host_refresh_last_probe_ms = 0;
int g_video_timing_generation_seen = 0;
uint8_t g_mod_native_vblank_rate = 0;
int g_present_vsync_disabled = 0;
uint8_t g_netplay_vsync_forced_off = 0;
FramePacer s_frame_pacer;
Smooth60State g_smooth_60_state;

namespace {

constexpr PresentClockLinks kSdlClock = {
    .counter = psx_sdl_performance_counter,
    .frequency = psx_sdl_perf_frequency,
    .sleep_ms = psx_host_sleep_ms,
    .ticks_ms = psx_sdl_ticks_ms,
};
PresentClockLinks s_clock = kSdlClock;

// Whether the panel lies within 2 % of the guest's rate.
bool panel_matches_guest(double panel_hz) {
    if (panel_hz <= 0.0 || g_guest_frame_period_ms <= 0.0) return false;
    const double guest_hz = 1000.0 / g_guest_frame_period_ms;
    // For NTSC, 2 % of 59.94 Hz is about 1.2 Hz, so a 60 Hz panel matches while 75 Hz and 120 Hz
    // do not. PAL accepts 49 to 51 Hz.
    return std::fabs(panel_hz - guest_hz) <= 0.02 * guest_hz;
}

// Unset, empty, negative and non-numeric values come back as 0.0, which the callers read as no
// override.
double env_positive(const char* name) {
    const char* v = env_get(name);
    if (!v || !*v) return 0.0;
    const double d = std::atof(v);
    return d > 0.0 ? d : 0.0;
}

}  // namespace

void present_clock_set_links(const PresentClockLinks* links) {
    s_clock = links ? *links : kSdlClock;
    if (!s_clock.counter) s_clock.counter = kSdlClock.counter;
    if (!s_clock.frequency) s_clock.frequency = kSdlClock.frequency;
    if (!s_clock.sleep_ms) s_clock.sleep_ms = kSdlClock.sleep_ms;
    if (!s_clock.ticks_ms) s_clock.ticks_ms = kSdlClock.ticks_ms;
}
uint64_t present_counter(void) { return s_clock.counter(); }
uint64_t present_frequency(void) { return s_clock.frequency(); }
void present_sleep_ms(uint32_t ms) { s_clock.sleep_ms(ms); }
uint64_t present_ticks_ms(void) { return s_clock.ticks_ms(); }

double present_display_hz(void) {
    if (g_host_refresh_hz > 0.0) return g_host_refresh_hz;
    if (g_frame_period_ms > 0.0) return 1000.0 / g_frame_period_ms;
    return g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 59.94;
}

// The answer is worked out on each call and not stored, but the drivers learn of a change only
// when apply_present_cadence() runs again.
int psx_present_vsync_owns_cadence(void) {
    // Clearing bit 1 turns both 0 and 2 into 0 and leaves 1 nonzero, so one test covers both
    // excluded modes.
    if ((g_settings.video_vsync & ~2) == 0) return 0;  // "off" and "vrr" never do
    if (g_present_vsync_disabled || g_frame_period_ms <= 0.0 || g_settings.frame_interpolation) return 0;
    if (g_netplay_vsync_forced_off || psx_netplay_active()) return 0;
    if (g_host_refresh_hz <= 0.0) return 0;
    return panel_matches_guest(g_host_refresh_hz) ? 1 : 0;
}

int present_effective_swap_interval(void) { return psx_present_vsync_owns_cadence() ? g_settings.video_vsync : 0; }

// Driver vsync is not asked about here, so the wall clock keeps pacing beside it as a cap. Only an
// uncapped period, or interpolation that owns the cadence, turns the wait off.
int present_should_wall_pace(void) {
    if (g_settings.frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence()) return 0;
    return g_frame_period_ms > 0.0 ? 1 : 0;
}

void sync_guest_cadence_to_video_standard(void) {
    const int gen = (int)psx_video_timing_generation();
    if (gen == g_video_timing_generation_seen) return;
    // Recorded before the other tests, so each change of timing is considered once, even when a
    // mod's own rate makes this function leave the period alone.
    g_video_timing_generation_seen = gen;
    if (g_mod_native_vblank_rate) return;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? PSX_PAL_FRAME_MS : PSX_NTSC_FRAME_MS;
    if (period == g_guest_frame_period_ms) return;
    g_guest_frame_period_ms = period;
    g_frame_period_ms = period;
    std::printf("morvex: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    // Forced because the panel may be unchanged while the guest period is not; an unforced call
    // could return before working out the new frame period.
    if (sdl_window) refresh_host_display_cadence(1, 0);
    if (g_settings.frame_interpolation && g_gl_active)
        gl_renderer_set_interpolation(g_settings.frame_interpolation, present_display_hz(),
                                      g_settings.frame_interpolation_fps, 1000.0 / g_frame_period_ms,
                                      g_settings.frame_interpolation_blend);
}

void refresh_host_display_cadence(int force, int no_throttle) {
    if (!sdl_window) return;
    const uint64_t now = present_ticks_ms();
    const int d = (int)psx_sdl_display_for_window(sdl_window);
    // The display index is part of the test, so moving the window to another display gets past the
    // one-second limit at once. A clock that went backwards does too.
    if (!no_throttle && g_host_refresh_last_probe_ms != 0 && now >= g_host_refresh_last_probe_ms &&
        d == g_host_refresh_display_idx && now - g_host_refresh_last_probe_ms < 1000)
        return;
    g_host_refresh_last_probe_ms = now ? now : 1;

    double panel = 0.0, maximum = 0.0;
    if (d >= 0) {
        const uint32_t id = d == 0 ? psx_sdl_primary_display() : (uint32_t)d;
        PsxSdlMode cur;
        if (psx_sdl_current_display_mode(id, &cur) == 0 && cur.refresh_hz > 0.0f) {
            panel = cur.refresh_hz;
            maximum = cur.refresh_hz;
            PsxSdlMode modes[64];
            const int n = psx_sdl_fullscreen_display_modes(id, modes, 64);
            // The count is also checked against the array size, so a larger result cannot read
            // past modes[]. Only modes of the current size compete: a 144 Hz mode at a smaller
            // size does not raise the maximum.
            for (int i = 0; i < n && i < 64; i++)
                if (modes[i].w == cur.w && modes[i].h == cur.h && modes[i].refresh_hz > maximum)
                    maximum = modes[i].refresh_hz;
        }
    }
    // The overrides come after the query, so they also work when the display could not be read.
    if (const double hz = env_positive("PSX_HOST_REFRESH_HZ"); hz > 0.0) panel = hz;
    if (const double hz = env_positive("PSX_HOST_REFRESH_MAX_HZ"); hz > 0.0) maximum = hz;
    // The maximum is kept at or above the current rate: with only the first override set, to 144
    // on a 60 Hz display, both become 144.
    g_host_refresh_max_hz = panel > maximum ? panel : maximum;
    // Differences of up to 0.05 Hz count as the same rate, which keeps the periodic probe from
    // applying the swap interval and printing again each time.
    if (!force && d == g_host_refresh_display_idx && std::fabs(panel - g_host_refresh_hz) <= 0.05) return;

    g_host_refresh_display_idx = d;
    g_host_refresh_hz = panel;
    g_frame_period_ms = g_guest_frame_period_ms;
    const double guest_hz = g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
    if (panel_matches_guest(panel)) {
        // Adopting the panel's own period stops a slow drift. A 60 Hz panel gives 16.6667 ms
        // instead of 16.6834 ms; at the guest's exact rate the two would slip by one frame about
        // every 17 seconds.
        g_frame_period_ms = 1000.0 / panel;
        std::printf("morvex: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", panel,
                    g_frame_period_ms);
    } else if (panel > 0.0) {
        std::printf("morvex: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", panel,
                    guest_hz);
    } else {
        std::printf("morvex: host refresh unknown; keeping %.2f Hz pacing (blending and frame generation take it "
                    "as the display's rate)\n",
                    guest_hz);
    }
    apply_present_cadence();
}

void apply_present_cadence(void) {
    // An interval of 0 is passed on as well, which is how driver vsync is switched off once the
    // panel no longer matches.
    const int mode = present_effective_swap_interval();
    if (g_gl_active) gl_renderer_set_swap_interval(mode);
    if (sdl_renderer) psx_sdl_set_render_vsync(sdl_renderer, mode != 0);
    latency_ring_set_present_mode(mode);
}

uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap) {
    if (now >= deadline || frequency == 0) return 0;
    uint64_t remaining = deadline - now;
    // The cap bounds a single sleep, and it also keeps the multiplication by 1000 below small.
    if (remaining > cap) remaining = cap;
    const uint64_t ms = remaining * 1000 / frequency;
    // With a 1 MHz counter, 5,400 remaining ticks are 5 whole milliseconds and give a sleep of 4;
    // 1,900 ticks round down to 1 and give 0, leaving the rest to the caller's spin.
    return ms < 2 ? 0 : (uint32_t)(ms - 1);
}

void frame_pacer_wait(FramePacer* pacer, double period_ms) {
    const uint64_t f = present_frequency();
    const uint64_t p = (uint64_t)(period_ms / 1000.0 * (double)f);
    const uint64_t now = present_counter();
    if (pacer->deadline == 0) {
        pacer->deadline = now + p;
        return;
    }
    // Twelve periods are about 200 ms at 59.94 Hz.
    if (now >= pacer->deadline + 12 * p) {  // abandon the schedule rather than catch up in a burst
        pacer->deadline = now + p;
        return;
    }
    // A frame that is slightly late does not wait, and the schedule stays put. With a period of
    // 16.7 ms, a deadline at 100 and a time of 110, the next deadline is 116.7, so the following
    // frame waits less.
    if (now >= pacer->deadline) {
        pacer->deadline += p;
        return;
    }
    // Sleeping can overrun, so it stops short of the deadline, the clock is read again after each
    // sleep, and the loop below spins through the remainder.
    for (;;) {
        const uint64_t c = present_counter();
        if (c >= pacer->deadline || f == 0) break;
        const uint32_t ms = frame_pacing_sleep_ms(c, pacer->deadline, f, p);
        if (ms == 0) break;
        present_sleep_ms(ms);
    }
    while (present_counter() < pacer->deadline) {}
    // Advancing from the deadline and not from the current time keeps small overshoots from adding
    // up.
    pacer->deadline += p;
}

void log_present_cadence(void) {
    if (psx_present_vsync_owns_cadence()) {
        std::printf("morvex: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                    g_host_refresh_hz, g_frame_period_ms);
    } else if (g_frame_period_ms <= 0.0) {
        std::printf("morvex: present cadence: uncapped (no pacer, no vsync)\n");
    } else if (g_settings.video_vsync == 0 || g_settings.frame_interpolation || g_netplay_vsync_forced_off) {
        std::printf("morvex: present cadence: wall-clock pacer (%.4f ms/frame)\n", g_frame_period_ms);
    } else if (g_host_refresh_hz > 0.0) {
        std::printf("morvex: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    g_frame_period_ms, g_host_refresh_hz);
    } else {
        std::printf(
            "morvex: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
            "unknown)\n",
            g_frame_period_ms);
    }
}

// With `armed` cleared, the next frame only becomes the new reference. `announced` is left alone,
// so the message is not printed again after a reset.
void smooth_60_reset(void) {
    Smooth60State& s = g_smooth_60_state;
    s.pixels.clear();
    s.hash = 0;
    s.width = s.height = 0;
    s.armed = 0;
    s.last_repeat = 0;
}

namespace {

void smooth_store(const uint32_t* pixels, size_t n, uint64_t h) {
    Smooth60State& s = g_smooth_60_state;
    s.pixels.assign(pixels, pixels + n);
    s.hash = h;
}

// Only the three low bytes count, so the result runs from 0 to 765 and alpha has no influence.
uint32_t channel_distance(uint32_t a, uint32_t b) {
    uint32_t d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int x = (int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF);
        d += (uint32_t)(x < 0 ? -x : x);
    }
    return d;
}

}  // namespace

void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, int allowed) {
    Smooth60State& s = g_smooth_60_state;
    const size_t n = (size_t)width * height;
    if (!allowed || !pixels || !g_settings.smooth_60fps || n == 0) {
        // Dropping the reference here keeps a later frame from being mixed with one from before
        // the pause.
        if (s.armed || n == 0) smooth_60_reset();
        return;
    }
    // Samples roughly 4,096 pixels whatever the size: 640x480 has 307,200 pixels and gives a step
    // of 75. Images below 4,096 pixels are read in full.
    size_t step = n / 4096;
    if (step < 1) step = 1;
    uint64_t h = 0x14650fb0739d0383ull;
    for (size_t i = 0; i < n; i += step) h = (h ^ pixels[i]) * 0x100000001b3ull;
    h = (h ^ (uint64_t)n) * 0x100000001b3ull;

    if (!s.armed || s.width != width || s.height != height) {
        smooth_store(pixels, n, h);
        s.width = width;
        s.height = height;
        s.armed = 1;
        s.last_repeat = 0;
        return;
    }
    // The hash covers only the sampled pixels, so equal hashes do not prove equal frames and the
    // full comparison decides. Different hashes settle it cheaply.
    if (h == s.hash && std::memcmp(pixels, s.pixels.data(), n * 4) == 0) {
        s.last_repeat = 1;
        return;
    }
    // Two changes in a row mean the game is drawing a new picture each time, so the frame is shown
    // unmixed and only remembered.
    if (!s.last_repeat) {
        smooth_store(pixels, n, h);
        return;
    }
    uint64_t samples = 0, changed = 0, sum = 0;
    for (size_t i = 0; i < n; i += step) {
        const uint32_t d = channel_distance(pixels[i], s.pixels[i]);
        sum += d;
        if (d > 320) changed++;
        samples++;
    }
    s.last_repeat = 0;
    s.hash = h;
    // Both limits must be passed: more than three quarters of the samples differ by over 320, and
    // the mean distance is above 360 of 765. Mixing such frames would show two unrelated pictures
    // at once.
    if (4 * changed > 3 * samples && sum > 360 * samples) {  // a scene cut is shown as it is
        s.pixels.assign(pixels, pixels + n);
        return;
    }
    if (!s.announced) {
        s.announced = 1;
        std::printf("morvex: 60 FPS smoothing active (guest timing preserved)\n");
    }
    for (size_t i = 0; i < n; i++) {
        const uint32_t prev = s.pixels[i];
        // The unmixed pixel is saved before it is overwritten, so the next frame is compared with
        // what the game drew and not with the mix.
        s.pixels[i] = pixels[i];
        // Halving before adding keeps each channel within its byte: 200 and 101 give 100 + 50 =
        // 150. The mask removes bits shifted in from the neighbouring channel, and alpha is set to
        // full.
        pixels[i] = ((pixels[i] >> 1) & 0x7F7F7F) + ((prev >> 1) & 0x7F7F7F) + 0xFF000000u;
    }
}
