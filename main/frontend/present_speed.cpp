// Turbo loads, movie skip, fast-forward and the audio hand-off.
#include "main/frontend/present_speed.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/host_keymap.h"
#include "config/keybinds.h"
#include "diag/latency_ring.h"
#include "main/frontend/frontend_settings.h"
#include "main/frontend/host_events.h"
#include "main/frontend/host_osd.h"
#include "main/frontend/local_mouse.h"
#include "main/frontend/netplay.h"
#include "main/frontend/pad_claims.h"
#include "main/frontend/pad_ext.h"
#include "main/frontend/pad_sampling.h"
#include "main/frontend/player_devices.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_reports.h"
#include "main/frontend/present_shots.h"
#include "main/frontend/present_window.h"
#include "main/frontend/savestate_menu.h"
#include "platform/sdl_compat.h"
#include "runtime/audio/host_audio.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/fntrace.h"
#include "runtime/links/diag_links.h"
#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu.h"

int g_turbo_loads_enabled = 0;
int g_turbo_load_release_frames = 6;
// Values below 2 leave turbo loads unpaced; see turbo_present_step.
int g_turbo_load_wall_multiplier = 0;
int g_turbo_audio_sink_enabled = 0;
uint64_t g_turbo_loads_frames = 0;
int g_turbo_audio_sink_active = 0;
int g_manual_turbo_latched = 0;
int s_presentation_fast_forward = 0;

namespace {

// Stops the run counter from growing without end; the turbo decision needs no more than "at least
// 3".
constexpr uint32_t LOAD_RUN_MAX = 0x100000;
// Counted in stereo frames, which is why the drain buffer holds twice as many 16-bit samples.
constexpr uint32_t AUDIO_BLOCK = 1764;

int key_turbo_down() {
    if (!sdl_window) return 0;
    if (!(psx_sdl_window_flags(sdl_window) & PSX_SDL_WIN_INPUT_FOCUS)) return 0;
    int n = 0;
    const uint8_t* state = psx_sdl_keyboard_state(&n);
    uint8_t sdl_keys[512] = {};
    // Copies at most 512 entries; when SDL reports fewer, the rest stay zero and read as released
    // keys.
    if (state) std::memcpy(sdl_keys, state, (size_t)(n < 512 ? n : 512));
    uint8_t keys[512];
    psx_keybinds_host_keys(state ? sdl_keys : nullptr, keys);
    return host_keymap_down(1, keys, psx_sdl_modifier_state()) ? 1 : 0;
}

constexpr PresentSpeedLinks kHostLinks = {.osd_push = host_osd_push, .turbo_key_down = key_turbo_down};
PresentSpeedLinks s_links = kHostLinks;

// State carried from one vertical blank to the next. ff_multiplier starts at -2 for "not read
// yet", since -1 already means unlimited speed.
struct SpeedState {
    uint32_t load_run, release_run, turbo_present_skip;
    uint8_t prev_read, prev_load, prev_turbo;
    uint32_t fmv_last_mdec;
    int fmv_hold;
    uint32_t fmv_present_skip;
    int ff_multiplier = -2;
    uint8_t turbo_was_down;
    uint32_t turbo_skip;
    uint8_t muted;
    int hangover;
    uint8_t sink_was_active;
};
SpeedState s_speed;
int16_t s_drain_buf[AUDIO_BLOCK * 2];

// Waits on the shared frame pacer and books the time spent as pacer wait, so the runtime report
// can tell it from work.
void timed_pace(double period_ms) {
    const uint64_t t0 = present_counter();
    frame_pacer_wait(&s_frame_pacer, period_ms);
    runtime_perf_add_pacer(present_counter() - t0);
    latency_ring_mark(1);
}

// The last block before a movie-skip mute, faded out so that the cut does not click.
void drain_with_fade_out() {
    const double v = host_volume_get() / 100.0;
    // The start gain allows for a fade-in still under way, so the level does not jump. With volume
    // 80 and 441 fade-in frames left, f is 0.25 and the fade starts at 0.6.
    const double f = host_audio_take_fadein() / (double)AUDIO_BLOCK;
    spu_catch_up();
    const uint32_t n = spu_output_pop(reinterpret_cast<uint32_t*>(s_drain_buf), AUDIO_BLOCK);
    if (n == 0) return;
    const double g0 = (1.0 - f) * v;
    for (uint32_t i = 0; i < n; i++) {
        // A linear ramp over the frames actually popped: for n = 1764 the gain goes from g0 down
        // to g0 / 1764, so a short block still ends near silence.
        const double g = g0 - i * g0 / n;
        for (int c = 0; c < 2; c++) s_drain_buf[2 * i + c] = (int16_t)std::trunc(s_drain_buf[2 * i + c] * g);
    }
    audio_trace_event(AUDIO_EV_MUTE, (int32_t)n, 0);
    host_audio_push(s_drain_buf, n);
}

}  // namespace

void present_speed_set_links(const PresentSpeedLinks* links) {
    s_links = links ? *links : kHostLinks;
    // Each missing entry falls back on its own, so a test can replace one link and keep the other.
    if (!s_links.osd_push) s_links.osd_push = kHostLinks.osd_push;
    if (!s_links.turbo_key_down) s_links.turbo_key_down = kHostLinks.turbo_key_down;
}

// Waits out the start of a load before turning turbo on, then holds it for some blanks after
// loading ends so that short gaps between reads do not toggle it.
int turbo_load_step(int loading, int blocked) {
    SpeedState& s = s_speed;
    if (!g_turbo_loads_enabled || blocked) {
        // Being blocked also drops the release tail, so turbo stops at once and a later load must
        // pass the three normal blanks again.
        s.load_run = 0;
        s.release_run = 0;
        return 0;
    }
    if (!loading) {
        s.load_run = 0;
        if (s.release_run > 0) {
            s.release_run--;
            return 1;
        }
        return 0;
    }
    const uint32_t old = s.load_run;
    if (s.load_run < LOAD_RUN_MAX) s.load_run++;
    // A load that begins during the release tail skips the wait. With 6 release frames, the fourth
    // loading blank returns 1, and after loading stops six more calls return 1.
    if (old >= 3 || s.release_run > 0) {  // the first three loading vertical blanks run normally
        s.release_run = (uint32_t)g_turbo_load_release_frames;
        return 1;
    }
    return 0;
}

// A changed decode count means the movie is still decoding. The hold bridges blanks without a new
// picture: with XA active it is set to 4, so three unchanged blanks still skip and the fourth does
// not.
int fmv_skip_step(uint32_t decode_count, int xa) {
    SpeedState& s = s_speed;
    const bool fresh = decode_count != s.fmv_last_mdec;
    s.fmv_last_mdec = decode_count;
    bool skip = false;
    if (fresh && (xa || g_settings.fmv_skip_no_xa)) {
        s.fmv_hold = xa ? 4 : g_settings.fmv_skip_no_xa_hold;
        skip = s.fmv_hold > 0;
    } else if (s.fmv_hold > 0) {
        s.fmv_hold--;
        skip = s.fmv_hold > 0 && (xa || g_settings.fmv_skip_no_xa);
    }
    if (!skip) return 0;
    if (g_settings.fmv_skip_total_table) {
        // The movie id is a single byte of guest memory, and the table has one halfword per movie:
        // id 5 writes at table + 10. The address is masked to stay inside RAM.
        const uint32_t id = g_psx_ram[g_settings.fmv_skip_movie_id & g_psx_ram_mask];
        psx_host_write_half(g_settings.fmv_skip_total_table + 2 * id, g_settings.fmv_skip_end_total);
    } else {
        sio_set_pad_state_slot(0, 0xFFF7);  // Start held, active low
    }
    return 1;
}

void present_speed_detect(int blocked, int* turbo, int* movie_skip) {
    int loading = 0;
    if (fntrace_is_game_started()) loading = cdrom_load_in_progress() ? 1 : (cdrom_savestate_cd_wait_active() ? 1 : 0);
    int t = turbo_load_step(loading, blocked);
    // Read after turbo_load_step so that the run includes this blank, and capped to fit the 16-bit
    // record field.
    const uint16_t recorded = (g_turbo_loads_enabled && !blocked && loading)
                                  ? (uint16_t)(s_speed.load_run < 65535 ? s_speed.load_run : 65535)
                                  : 0;
    // Applied after the step, so boot turbo overrides the answer without disturbing the load
    // counters, while the transition record still shows turbo on.
    if (psx_bios_hle_boot_turbo_active()) t = 1;
    const uint8_t read = cdrom_data_read_active() ? 1 : 0;
    // A record is added only when one of the three states differs from the last blank, so a long
    // steady load takes one slot rather than one per blank.
    if (read != s_speed.prev_read || loading != s_speed.prev_load || t != s_speed.prev_turbo) {
        load_transition_append(recorded, read, (uint8_t)loading, (uint8_t)t);
        s_speed.prev_read = read;
        s_speed.prev_load = (uint8_t)loading;
        s_speed.prev_turbo = (uint8_t)t;
    }
    int skip = 0;
    if (g_settings.auto_skip_fmv && !blocked) skip = fmv_skip_step(mdec_get_decode_count(), cdrom_xa_stream_active());
    *turbo = t;
    *movie_skip = skip;
}

// Movie skip has priority over the turbo sink. While it is active, and during the blanks after it,
// the function returns before the pump, with the gate left at 1.
void sdl_audio_update(int movie_skip, int turbo) {
    SpeedState& s = s_speed;
    audio_trace_note_frame((uint32_t)s_frame_count);
    if (movie_skip) {
        // The fade-out runs once on entering the mute; repeating it on each skipped blank would
        // push more audio during the silence.
        if (!s.muted) {
            drain_with_fade_out();
            s.muted = 1;
        }
        host_audio_set_gate(1);
        // Set again on every skipped blank, so the count runs from the last one.
        s.hangover = 8;
        return;
    }
    if (s.muted && s.hangover > 0) {
        s.hangover--;  // audio stays muted for 8 vertical blanks after the skip
        return;
    }
    if (s.muted) {
        s.muted = 0;
        audio_trace_event(AUDIO_EV_UNMUTE, (int32_t)AUDIO_BLOCK, 0);
        host_audio_unmute(AUDIO_BLOCK);
    }
    if (g_turbo_audio_sink_enabled && turbo) {
        host_audio_set_gate(2);
        // Tested before the flag is set below, so the mute event is traced on entry and not on
        // every turbo blank.
        if (!g_turbo_audio_sink_active) audio_trace_event(AUDIO_EV_MUTE, 0, 2);
        g_turbo_audio_sink_active = 1;
        s.sink_was_active = 1;
        sdl_audio_pump(true);
    } else {
        g_turbo_audio_sink_active = 0;
        // This separate flag remembers that an unmute is owed, because the public flag has just
        // been cleared; it makes the fade back in happen once.
        if (s.sink_was_active) {
            s.sink_was_active = 0;
            audio_trace_event(AUDIO_EV_UNMUTE, (int32_t)AUDIO_BLOCK, 2);
            host_audio_unmute(AUDIO_BLOCK);
        }
        host_audio_set_gate(0);
        sdl_audio_pump(false);
    }
}

// "max", "MAX" and "0" give -1 and "8" gives 8. Text that is no number, or a number outside 2 to
// 16 such as "1" or "20", leaves the default of 4.
int manual_fast_forward_multiplier(void) {
    if (s_speed.ff_multiplier == -2) {
        const char* v = env_get("PSX_FAST_FORWARD_SPEED");
        int speed = 4;
        if (v && (std::strcmp(v, "max") == 0 || std::strcmp(v, "MAX") == 0 || std::strcmp(v, "0") == 0)) {
            speed = -1;
        } else if (v) {
            const int n = std::atoi(v);
            if (n >= 2 && n <= 16) speed = n;
        }
        s_speed.ff_multiplier = speed;
    }
    return s_speed.ff_multiplier;
}

int fast_forward_step(int* paced) {
    SpeedState& s = s_speed;
    int down = s_links.turbo_key_down();
    // The pad shortcut is asked only when neither the key nor the latch already decides the
    // matter.
    if (!down && !g_manual_turbo_latched) down = hotkey_shortcut_down(2, g_hotkey_pad_fast_forward);
    if (!down && !g_manual_turbo_latched) {
        s.turbo_skip = 0;
        s.turbo_was_down = 0;
        return 1;
    }
    const int speed = manual_fast_forward_multiplier();
    // The mask sets how many blanks are shown: 1 presents every second one, 3 every fourth. Speed
    // 4 uses the first, speed 5 and unlimited the second.
    const uint32_t mask = (speed == -1 || speed >= 5) ? 3 : 1;
    s_presentation_fast_forward = 1;
    // The message appears on the press, not on each blank it is held, and not while the latch
    // drives fast-forward.
    if (!s.turbo_was_down && !g_manual_turbo_latched) {
        char msg[32];
        if (speed == -1)
            std::snprintf(msg, sizeof msg, "Fast forward: max");
        else
            std::snprintf(msg, sizeof msg, "Fast forward: %dx", speed);
        s_links.osd_push(msg, 900);
    }
    s.turbo_was_down = 1;
    // Unlimited speed (-1) fails this test and runs without waiting. At 4x a 20 ms frame is paced
    // to 5 ms.
    if (speed >= 2 && g_frame_period_ms > 0.0) {
        timed_pace(g_frame_period_ms / speed);
        *paced = 1;
    }
    s.turbo_skip = (s.turbo_skip + 1) & mask;
    return s.turbo_skip == 0 ? 1 : 0;
}

int turbo_present_step(int* paced) {
    g_turbo_loads_frames++;
    if (g_turbo_load_wall_multiplier >= 2 && g_frame_period_ms > 0.0) {
        timed_pace(g_frame_period_ms / g_turbo_load_wall_multiplier);
        *paced = 1;
    }
    // Counting from zero, 29 calls return 0 and the 30th returns 1, so the picture still refreshes
    // now and then during a load.
    s_speed.turbo_present_skip = (s_speed.turbo_present_skip + 1) % 30;
    return s_speed.turbo_present_skip == 0 ? 1 : 0;
}

int movie_skip_present_step(void) {
    s_speed.fmv_present_skip = (s_speed.fmv_present_skip + 1) % 30;
    return s_speed.fmv_present_skip == 0 ? 1 : 0;
}

void present_speed_reset(void) {
    s_speed.turbo_present_skip = 0;
    s_speed.fmv_present_skip = 0;
    s_speed.turbo_skip = 0;
    s_speed.fmv_hold = 0;
    s_speed.fmv_last_mdec = 0;
    // Called for its effect: the pending fade-in is taken and the result dropped. The mute state,
    // the load run and the cached multiplier are left as they are.
    host_audio_take_fadein();
}

void present_speed_reset_for_tests(void) {
    // Also puts ff_multiplier back to -2, so the environment variable is read again.
    s_speed = SpeedState{};
    s_links = kHostLinks;
}
