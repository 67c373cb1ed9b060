/*
 * Gives mods, the savestate code and debug callers their way into the frontend's settings and
 * presentation state. Setters with a limited range refuse a bad value before anything is written;
 * accepted values go to the shared settings record, to the g_mod_ globals or straight to the
 * frontend and GPU modules. frontend_entry_reset_mod_values has to run before mods make their
 * choices, and frontend_entry_read_back_mod_values after them, since it applies the load
 * acceleration they recorded. Two callbacks bring audio, colour depth and presentation back in
 * step after a savestate or an rb_snap load.
 */
#include "main/shell/frontend_entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/frontend/host_events.h"
#include "main/frontend/host_ui.h"
#include "main/frontend/internal_res.h"
#include "main/frontend/local_mouse.h"
#include "main/frontend/netplay.h"
#include "main/frontend/netplay_stubs.h"
#include "main/frontend/pad_claims.h"
#include "main/frontend/pad_ext.h"
#include "main/frontend/post_load_probe.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_driver.h"
#include "main/frontend/present_reports.h"
#include "main/frontend/present_speed.h"
#include "main/frontend/present_window.h"
#include "main/frontend/shell_handoff.h"
#include "main/shell/host_shell.h"
#include "main/shell/project_tables.h"
#include "mods/mod_runtime.h"
#include "platform/sdl_compat.h"
#include "render/gl/gl_renderer.h"
#include "runtime/audio/audio_view.h"
#include "runtime/audio/host_audio.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/devices/mdec.h"
#include "runtime/exec/env_switch.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/gte/motion.h"
#include "runtime/gte/pgxp.h"
#include "savestate/inactive.h"
#include "savestate/savestate.h"
#include "savestate/savestate_menu.h"

namespace {
// The frontend's settings record, which the shell fills from the configuration.
FrontendSettings& settings = frontend_settings_record();
}  // namespace

std::string g_active_config_path;

namespace {

int s_probe_switch = -1;  // PSX_POST_LOAD_PROBE begins with "1"; read at the first load

// A display aspect a mod may choose: both terms 1..99 and not narrower than 4:3.
bool aspect_ok(unsigned w, unsigned h) { return w >= 1 && w <= 99 && h >= 1 && h <= 99 && 3u * w >= 4u * h; }

// A pacing or presentation rate: 0 (uncapped / display refresh) or 60..1000.
bool rate_ok(unsigned fps) { return fps == 0 || (fps >= 60 && fps <= 1000); }

// Shared last picture step of both load callbacks, because what the GL renderer staged and
// presented dates from before the load.
void invalidate_present_both(void) {
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}

}  // namespace

// Puts mod choices back to their unset or configured state. Values that mod setters write straight
// into the settings record, such as aspect, vsync, renderer and auto_skip_fmv, are outside this
// reset.
void frontend_entry_reset_mod_values(int local_view_only) {
    frontend_reset_mod_pads();
    mod_controller_source_reset();
    mod_pad_transform_reset();
    frontend_reset_pad_claims();
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
    // -1 means that no mod has chosen. Zero can't serve for that, because it is a valid choice:
    // multiplier 0 is uncapped loading and divisor 0 selects the instant budget.
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    frontend_set_turbo_load_pacing(0, 6);
    frontend_set_turbo_loads(0);
    psx_local_mouse_clear();
    frontend_set_mod_native_vblank(0, 0.0);
    g_mod_texfilter = -1;
    // A mod's filter went to the renderer directly, so clearing g_mod_texfilter alone would leave
    // it in force; the configured filter has to be pushed again.
    gr_set_texture_filter(settings.video_texfilter);
    frontend_set_ws_adaptive(0, 16, 9);
    gpu_ws_set_auto_ui_proportional(g_ws_auto_ui_proportional_cfg);
    // From here to the texture bank resolver, null takes out the callbacks a mod may have
    // installed.
    psx_mod_set_world_scene_predicate(nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_native_wide_projection_correction(0);
    psx_mod_set_retained_scene_predicate(nullptr);
    gpu_ws_set_adaptive_backdrop_preload(0);
    psx_mod_set_draw_distance_clamp(0);
    psx_mod_set_texture_bank_resolver(nullptr);
    psx_mod_set_texture_bank_batching(0);
    psx_mod_set_guest_cycle_scale_gate(0);
    g_bezel_path.clear();
    settings.frame_interpolation_blend = settings.frame_interpolation_source = 0;
    psx_pgxp_session_reset();
    gpu_ws_set_local_view_only(local_view_only);
}

void frontend_entry_read_back_mod_values(void) {
    // Without a mod's choice the turbo settings stay as they are. For a choice of (4, 10), turbo
    // loads go on with pacing 4 and 10, and the audio sink is switched on too because 4 is at
    // least 2; multipliers 0 and 1 leave the sink alone.
    if (g_mod_load_wall_multiplier < 0) return;
    const int release_frames = g_mod_load_release_frames < 0 ? 0 : g_mod_load_release_frames;
    frontend_set_turbo_loads(1);
    frontend_set_turbo_load_pacing(g_mod_load_wall_multiplier, release_frames);
    if (g_mod_load_wall_multiplier >= 2) frontend_set_turbo_audio_sink(1);
    if (g_mod_load_wall_multiplier == 0)
        std::printf("morvex: mod selected uncapped load acceleration (%d release frames)\n", release_frames);
    else
        std::printf("morvex: mod selected %dx load acceleration (%d release frames)\n", g_mod_load_wall_multiplier,
                    release_frames);
}

void frontend_entry_install_savestate_links(void) {
    // Static, so the address passed on stays valid after this function returns.
    static const SavestateFrontendLinks links = {
        .notify = psx_frontend_on_savestate_notify,
        .refused = psx_frontend_on_savestate_refused,
        .loaded = psx_frontend_on_savestate_loaded,
        .rb_snap_loaded = psx_frontend_on_rb_snap_loaded,
    };
    savestate_set_frontend_links(&links);
}

void frontend_entry_reset_for_tests(void) {
    mod_frame_hooks_clear();
    // Makes the next savestate load read PSX_POST_LOAD_PROBE again.
    s_probe_switch = -1;
}

extern "C" {

// Op 0 is a save, any other value a load. Slots count from 0 but are shown from 1, so a successful
// save to slot 0 shows "Saved slot 1". The return value is the length of that text (12 here), not
// a success flag.
int psx_frontend_on_savestate_notify(int op, int slot, int ok) {
    const char* fmt;
    if (ok && op == 0) {
        psx_savestate_menu_note_slots_changed();
        fmt = "Saved slot %d";
    } else if (ok) {
        psx_local_mouse_reset();
        const uint32_t now = (uint32_t)frontend_host_ui().ticks_ms();
        // Both guard times are absolute ticks: a load at 1000 ms gives 1090 and 1700.
        frontend_set_savestate_input_guard(now + 90, now + 700);
        fmt = "Loaded slot %d";
    } else {
        fmt = op ? "Load failed slot %d" : "Save failed slot %d";
    }
    char text[64];
    const int n = std::snprintf(text, sizeof text, fmt, slot + 1);
    frontend_host_ui().osd_push(text, 2000);
    return n;
}

void psx_frontend_on_savestate_refused(int, int, const char* text) { frontend_host_ui().osd_push(text ? text : "", 3000); }

// Drops the frontend state that belongs to the moment before the load, such as projection, mouse,
// pacing and readouts, then restarts audio and picture from the loaded machine. New frontend state
// that carries over from frame to frame needs its reset here as well.
void psx_frontend_on_savestate_loaded(void) {
    psx_projection_reset_session();
    psx_local_mouse_reset();
    MorvexV4::mod_runtime_on_savestate_loaded();
    dynres_post_savestate_hold(2.0);
    present_driver_reset_flags();
    frontend_force_present_after_load();
    smooth_60_reset();
    frontend_reset_frame_pacer();
    present_reports_reset_readout();
    host_audio_request_cycle_resync();
    gpu_depth24_on_savestate_loaded();
    // The display depth is read after gpu_depth24_on_savestate_loaded has run, so the cutover
    // restarts from the loaded picture's depth and not from the one before it.
    depth24_cutover_restart(0, gpu_display_is_depth24() ? 1 : 0);
    invalidate_present_both();
    // The environment is read once and the answer kept; later changes to the variable go unseen.
    if (s_probe_switch < 0) {
        s_probe_switch = env_switch_is_one("PSX_POST_LOAD_PROBE") ? 1 : 0;
    }
    if (!s_probe_switch) {
        post_load_probe_arm(0);
        return;
    }
    // 300 vblanks are about five seconds at 60 Hz.
    post_load_probe_arm(300);
    std::fprintf(stderr,
                 "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

// A lighter path than the savestate one: mouse, projection, frame pacer and mod runtime are left
// alone. With a 15-bit picture and no movie activity, it resyncs audio, restarts the cutover with
// -1, -1 and invalidates the present, without forcing a new one.
void psx_frontend_on_rb_snap_loaded(void) {
    host_audio_request_cycle_resync();
    gpu_depth24_on_savestate_loaded();
    depth24_cutover_restart(-1, -1);
    const int depth24 = gpu_display_is_depth24() ? 1 : 0;
    const bool mdec = mdec_recently_active(8);
    // One sign of a movie is enough, since the MDEC or the XA stream can be running while the
    // display is not in 24-bit mode.
    if (depth24 || mdec || cdrom_fmv_stream_pending() || cdrom_xa_stream_active()) {
        // Recent MDEC activity passes 1 even when the display itself does not report 24-bit.
        depth24_cutover_restart(0, depth24 || mdec);
        present_driver_reset_flags();
        frontend_force_present_after_load();
    }
    invalidate_present_both();
    psx_netplay_on_rb_snap_loaded();
}

int psx_smooth_60fps_set(int on) {
    // Any non-zero argument counts as on, so 5 is stored as 1.
    settings.smooth_60fps = on != 0;
    return settings.smooth_60fps;
}

void psx_mod_set_texture_filter(int filter) {
    // With no return value to report it, a filter outside 0..2 is dropped silently. An accepted
    // one leaves settings.video_texfilter untouched, which is what lets the mod reset restore it.
    if (filter < 0 || filter > 2) return;
    g_mod_texfilter = filter;
    gr_set_texture_filter(filter);
}

int psx_mod_allow_direct_shortcut(unsigned shortcut) {
    if (shortcut > 3) return 0;
    frontend_allow_direct_shortcut(shortcut);
    return 1;
}

int psx_mod_set_rewind_blocked(int blocked) { return psx_rewind_set_title_blocked(blocked); }
int psx_mod_set_savestate_blocked(int blocked) { return savestate_set_title_blocked(blocked); }

int psx_mod_set_host_rumble(unsigned port, int small_on, unsigned large) {
    if (port > 1) return 0;
    if (psx_netplay_active()) {
        // A resimulated frame would repeat rumble already played, and the other player's rumble
        // does not belong on this machine. Both cases return 1, so the mod sees a valid call.
        if (psx_netplay_is_resimulating() || (int)port != psx_netplay_local_port()) return 1;
        const int player = psx_netplay_input_player();
        // The local port is mapped to the pad the player really holds: with local port 1 and input
        // player 0, rumble for port 1 goes to pad 0. A player outside 0..1 falls back to pad 0.
        port = player == 0 || player == 1 ? (unsigned)player : 0;
    }
    // Clamped before the cast, because 300 would otherwise wrap to 44 instead of giving full
    // strength.
    frontend_set_mod_rumble(port, small_on, (uint8_t)(large > 255 ? 255 : large));
    return 1;
}

int psx_presentation_fast_forward(void) { return frontend_presentation_fast_forward(); }

// Each output pointer may be null, and its value is then skipped.
void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                          const char** config_path) {
    if (auto_skip) *auto_skip = settings.auto_skip_fmv;
    if (total_table) *total_table = settings.fmv_skip_total_table;
    if (movie_id) *movie_id = settings.fmv_skip_movie_id;
    if (no_xa_hold) *no_xa_hold = settings.fmv_skip_no_xa_hold;
    // The pointer leads into g_active_config_path, so it is valid only until that string is
    // changed.
    if (config_path) *config_path = g_active_config_path.empty() ? "(null)" : g_active_config_path.c_str();
}

int psx_mod_set_widescreen_hud_size(unsigned size) {
    if (size > 1) return 0;
    gpu_ws_set_auto_ui_proportional((int)size);
    return 1;
}

int psx_mod_set_fixed_display_aspect(unsigned w, unsigned h) {
    // 16:9 passes because 48 is at least 36; 5:4 is refused because 15 is below 16.
    if (!aspect_ok(w, h)) {
        std::fprintf(stderr, "morvex: mod rejected invalid display aspect %u:%u\n", w, h);
        return 0;
    }
    // Here the aspect is only recorded; psx_debug_display_aspect also pushes it to the renderer
    // and the logical size.
    settings.video_aspect_num = (int)w;
    settings.video_aspect_den = (int)h;
    frontend_set_ws_adaptive_view(0);
    std::printf("morvex: mod selected fixed display aspect %u:%u\n", w, h);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(unsigned max_w, unsigned max_h) {
    // 0:0 lifts the upper limit and skips the aspect check. A single zero, as in 16:0, is not that
    // case and is refused.
    const bool unlimited = max_w == 0 && max_h == 0;
    if (!unlimited && !aspect_ok(max_w, max_h)) {
        std::fprintf(stderr, "morvex: mod rejected invalid adaptive display aspect %u:%u\n", max_w, max_h);
        return 0;
    }
    frontend_set_ws_adaptive(1, (int)max_w, (int)max_h);
    if (unlimited)
        std::printf(
            "morvex: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect limit)\n",
            settings.video_aspect_num, settings.video_aspect_den);
    else
        std::printf("morvex: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    settings.video_aspect_num, settings.video_aspect_den, max_w, max_h);
    return 1;
}

int psx_mod_set_native_vblank_rate(unsigned fps) {
    if (!rate_ok(fps)) {
        std::fprintf(stderr, "morvex: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    // 60 gives 16.6667 ms and 120 gives 8.3333 ms. Zero is kept out of the division and passed on
    // as 0.0 for uncapped pacing.
    const double period = fps ? 1000.0 / fps : 0.0;
    frontend_set_mod_native_vblank(1, period);
    // Host vsync could hold presentation to the display's rate, so a rate other than 60, uncapped
    // included, turns it off. At 60 the configured value stands.
    if (fps != 60) settings.video_vsync = 0;
    if (fps)
        std::printf("morvex: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps, period);
    else
        std::printf("morvex: mod selected uncapped native guest VBlank pacing\n");
    return 1;
}

int psx_mod_set_frame_interpolation(unsigned presents_per_second) {
    if (!rate_ok(presents_per_second)) {
        std::fprintf(stderr, "morvex: mod rejected invalid interpolated frame rate %u FPS\n", presents_per_second);
        return 0;
    }
    // Blending overrides the configured renderer and vsync, whatever the user chose.
    settings.video_renderer = 1;
    settings.video_vsync = 0;
    settings.frame_interpolation = 1;
    settings.frame_interpolation_fps = (int)presents_per_second;
    if (presents_per_second)
        std::printf(
            "morvex: mod selected presentation-only temporal blending at %u presents/s; guest timing remains "
            "stock (no motion vectors)\n",
            presents_per_second);
    else
        std::printf(
            "morvex: mod selected display-refresh presentation-only temporal blending; guest timing remains "
            "stock (no motion vectors)\n");
    return 1;
}

int psx_mod_set_frame_interpolation_blend(unsigned blend) {
    static const char* const kNames[3] = {"linear crossfade", "motion-adaptive clarity",
                                          "hold (render passes supply in-between frames)"};
    // This bound also protects the index into kNames, so a new blend needs both a name and a wider
    // check.
    if (blend > 2) {
        std::fprintf(stderr, "morvex: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    settings.frame_interpolation_blend = (int)blend;
    // The blend reaches the GL renderer at once, while the source set below is only recorded.
    gl_renderer_set_interpolation_blend((int)blend);
    std::printf("morvex: frame-interpolation blend = %s\n", kNames[blend]);
    return 1;
}

int psx_mod_set_frame_interpolation_source(unsigned source) {
    if (source > 1) {
        std::fprintf(stderr, "morvex: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    settings.frame_interpolation_source = (int)source;
    std::printf("morvex: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
    return 1;
}

int psx_mod_set_auto_skip_fmv(int value) {
    // Strict, unlike psx_smooth_60fps_set: a value such as 2 is refused and not folded to 1.
    if (value != 0 && value != 1) {
        std::fprintf(stderr, "morvex: mod rejected invalid auto-skip-FMV value %d\n", value);
        return 0;
    }
    settings.auto_skip_fmv = value;
    std::printf("morvex: mod %s automatic FMV skipping\n", value ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
    // Only a null or empty path is refused; the file itself is not opened or checked here.
    if (!path || !*path) {
        std::fprintf(stderr, "morvex: mod rejected empty bezel artwork path\n");
        return 0;
    }
    g_bezel_path = path;
    settings.video_renderer = 1;
    std::printf("morvex: mod selected bezel artwork %s\n", path);
    return 1;
}

int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames) {
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "morvex: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                     release_frames);
        return 0;
    }
    // Recorded for frontend_entry_read_back_mod_values, so a call after that read-back changes
    // nothing until it runs again.
    g_mod_load_wall_multiplier = (int)multiplier;
    g_mod_load_release_frames = (int)release_frames;
    return 1;
}

int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget) {
    // Two separate forms: (2, 50) stores divisor 2 and drops the budget to -1, (0, 50) stores
    // divisor 0 with budget 50, and (0, 0) is refused. A non-zero divisor therefore wins over a
    // budget.
    if (divisor >= 1 && divisor <= 1024) {
        g_mod_disc_speed_divisor = (int)divisor;
        g_mod_disc_instant_rate = -1;
        return 1;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= 256) {
        g_mod_disc_speed_divisor = 0;
        g_mod_disc_instant_rate = (int)instant_budget;
        return 1;
    }
    std::fprintf(stderr, "morvex: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor, instant_budget);
    return 0;
}

int psx_mod_set_controller_mode_override(unsigned player, unsigned mode) {
    if (player > 1 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "morvex: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    frontend_set_mod_controller_mode(player, (int32_t)mode);
    return 1;
}

int psx_mod_set_controller_presentation_policy(unsigned player, PSXModControllerPolicyFn policy, unsigned initial_mode,
                                               int config_capable) {
    if (!policy || player > 1 || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "morvex: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    frontend_set_mod_controller_policy(player, ModControllerPolicy{policy, (int32_t)initial_mode, config_capable ? 1 : 0});
    return 1;
}

void psx_ws_set_native_wide(int on) {
    frontend_set_ws_native_wide(on != 0);
    // The refresh has to follow the flag so that it works with the new value.
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) { return frontend_ws_native_wide(); }

int psx_debug_display_aspect(unsigned w, unsigned h, int adaptive) {
    if (adaptive) return psx_mod_set_adaptive_display_aspect(w, h);
    // Success here also guarantees that h is at least 1 for the division below.
    if (!psx_mod_set_fixed_display_aspect(w, h)) return 0;
    gl_renderer_set_display_aspect((int)w, (int)h);
    if (frontend_renderer()) {
        const int lines = settings.video_scale * 480;
        // Integer division rounds down: at scale 2 there are 960 lines, and 16:9 gives 16 * 960 /
        // 9 = 1706.
        frontend_set_logical_w((int)w * lines / (int)h);
        psx_sdl_set_logical_presentation(frontend_renderer(), frontend_logical_w(), lines);
    }
    // The old projection is reset before the refresh builds one for the new aspect.
    frontend_reset_ws_projection();
    refresh_widescreen_projection();
    return 1;
}

int psx_debug_window_size(int w, int h) {
    if (w < 64 || w > 16384 || h < 64 || h > 16384 || !frontend_window()) return 0;
    psx_sdl_set_window_size(frontend_window(), w, h);
    return 1;
}

void psx_video_resolution_info(int* internal_res, int* ref_lines, int* requested_scale, int* hidpi, int* win_w,
                               int* win_h, int* pixel_w, int* pixel_h) {
    if (internal_res) {
        // The environment beats a mod, and a mod beats the configuration; zero means unset at the
        // first two levels. Environment 0, mod 4 and configured 2 report 4.
        const int mod = psx_mod_internal_resolution_request();
        *internal_res = settings.video_internal_res_env ? settings.video_internal_res_env
                        : mod                             ? mod
                                                          : settings.video_internal_res;
    }
    if (ref_lines) *ref_lines = settings.video_ref_lines;
    if (requested_scale) *requested_scale = settings.video_requested_scale;
    if (hidpi) *hidpi = settings.video_hidpi_window;
    // Without a window the four sizes are reported as 0.
    int ww = 0, wh = 0, pw = 0, ph = 0;
    if (frontend_window()) {
        psx_sdl_window_size(frontend_window(), &ww, &wh);
        // Pixel size comes from the SDL renderer when there is one, else from the GL drawable. On
        // a high-DPI display it can exceed the window size.
        if (frontend_renderer())
            psx_sdl_render_output_size(frontend_renderer(), &pw, &ph);
        else
            psx_sdl_gl_drawable_size(frontend_window(), &pw, &ph);
    }
    if (win_w) *win_w = ww;
    if (win_h) *win_h = wh;
    if (pixel_w) *pixel_w = pw;
    if (pixel_h) *pixel_h = ph;
}

}  // extern "C"
