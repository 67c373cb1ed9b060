// The host frame, in its binding order, and the presentation decision.
#include "main/frontend/present_driver.h"

#include <cstdio>
#include <cstdlib>

#include "diag/diag.h"
#include "diag/latency_ring.h"
#include "diag/png_write.h"
#include "main/frontend/frame_hooks.h"
#include "main/frontend/frontend_settings.h"
#include "main/frontend/headless_pad_script.h"
#include "main/frontend/host_events.h"
#include "main/frontend/host_osd.h"
#include "main/frontend/host_ui.h"
#include "main/frontend/internal_res.h"
#include "main/frontend/local_mouse.h"
#include "main/frontend/netplay.h"
#include "main/frontend/pad_claims.h"
#include "main/frontend/pad_ext.h"
#include "main/frontend/pad_sampling.h"
#include "main/frontend/player_devices.h"
#include "main/frontend/post_load_probe.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_reports.h"
#include "main/frontend/present_shots.h"
#include "main/frontend/present_speed.h"
#include "main/frontend/present_window.h"
#include "main/frontend/runtime_perf_scope.h"
#include "main/frontend/savestate_menu.h"
#include "main/frontend/widescreen_projection.h"
#include "mods/mod_runtime.h"
#include "platform/sdl_compat.h"
#include "render/effects/frame_gen.h"
#include "render/gl/gl_renderer.h"
#include "runtime/bus/cycles.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/scheduler.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_compile.h"
#include "savestate/inactive.h"
#include "savestate/savestate_menu.h"
#include "savestate/selfcheck.h"

// Runs one host frame per vertical blank and decides whether and how its picture is shown.
// sdl_vblank_present() is the installed callback: it follows the guest's video standard, runs the
// body, then does the work that is due even when the body returned early. The body handles input
// first, then audio, speed decisions and pacing, and ends in present_frame(), which picks a direct
// GL present, a CPU scan-out or a black frame. Skipped presentation is reported through
// VblankFrameOutcome. The statics carry state between vertical blanks and have no lock.
uint8_t s_force_present_after_load = 0;

namespace {

uint8_t s_render_thread_tried;
// Set once a black frame has been handled for the current blank stretch, and cleared by the next
// visible frame.
uint8_t s_disabled_frame_presented;
VblankFrameOutcome s_last_outcome{0, 0, -1};
// Counted apart from s_frame_count, which a savestate load may move.
uint64_t s_frame_limit, s_vblanks_run;
// Last frame's state of each pad shortcut, which rising() needs to tell a new press from a held
// one.
int s_prev_menu_shortcut, s_prev_rewind_shortcut, s_prev_latch_shortcut;
// -1 means the environment has not been read yet.
int s_rumble_trace = -1;

// Ends the probe on every exit from the body.
struct PostLoadProbeScope {
    // The body fills these in as it goes. An early return leaves `reached` at 0, and `turbo` at 0
    // too if speed detection had not run.
    int turbo = 0;
    int reached = 0;
    ~PostLoadProbeScope() { post_load_probe_end(turbo, reached); }
};

// While this is 1, the body leaves out the CD boost step, the audio update and the wall-clock
// wait.
int resimulating() { return (psx_netplay_rb_is_resimulating() || psx_selfcheck_resim_active()) ? 1 : 0; }

// Gathers afresh the conditions that pad_ext_live() judges and passes its answer to the local
// mouse. low_latency_resample() calls it on both sides of the event drain, because events and
// menus can change those conditions.
void pad_liveness() {
    PadExtLiveState ctx{};
    ctx.headless = g_headless != 0;
    ctx.netplay_active = psx_netplay_active() != 0;
    ctx.netplay_resimulating = psx_netplay_rb_is_resimulating() != 0;
    ctx.selfcheck_locked = psx_selfcheck_input_locked() != 0;
    ctx.selfcheck_resim = psx_selfcheck_resim_active() != 0;
    ctx.render_pass = g_psx_render_pass_active != 0;
    ctx.savestate_menu_open = savestate_menu_open != 0;
    ctx.rewind_open = psx_rewind_is_open() != 0;
    ctx.input_guard = savestate_input_guard_active();
    psx_local_mouse_begin(sdl_window, pad_ext_live(&ctx));
}

// True for one call per press: the inputs 0, 1, 1, 0, 1 give false, true, false, false, true. Each
// shortcut needs its own `prev`.
bool rising(int now, int* prev) {
    const bool edge = now && !*prev;
    *prev = now;
    return edge;
}

void blocking_menus() {
    if (savestate_menu_open == 1) savestate_menu_host_pause_loop();
    if (psx_rewind_is_open()) rewind_host_pause_loop();
}

void pad_shortcuts() {
    // rising() stands first in the condition so that it runs each time and keeps its stored state
    // current. Behind the rewind test it would miss a release and later misread a press.
    if (rising(hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu), &s_prev_menu_shortcut) && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        if (!psx_rewind_is_open()) {
            if (savestate_menu_open == 1) {
                savestate_menu_open = 0;
                psx_savestate_menu_set_state(0, savestate_menu_slot);
                host_osd_push("Save states closed", 800);
            } else {
                savestate_menu_open = 1;
                // The buttons that opened the menu are still down at this point, so their release
                // must not count as a second toggle.
                savestate_menu_ignore_toggle_release = 1;
                savestate_menu_open_key = 0;
                psx_savestate_menu_set_state(1, savestate_menu_slot);
            }
        }
    }
    if (rising(hotkey_shortcut_down(0, g_hotkey_pad_rewind), &s_prev_rewind_shortcut) && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
    if (rising(hotkey_shortcut_down(3, g_hotkey_pad_fast_forward_toggle), &s_prev_latch_shortcut))
        fast_forward_toggle_flip();
}

void controller_input() {
    // In a netplay session this one call replaces all the steps below, including local sampling
    // and the self-check.
    if (psx_netplay_active()) {
        psx_netplay_finish_frame();
        return;
    }
    // Runs only while the multitap is off, so switching it on ends the condition and the pads are
    // not reconfigured on each frame.
    if (g_offline_pad_count >= 3 && fntrace_is_game_started() && !sio_get_multitap()) {
        sio_set_multitap(1);
        // A pad behind a multitap without analog support answers as a plain digital pad.
        for (int port = 0; port < 2; ++port) {
            if (!sio_pad_on_multitap(port) || sio_get_multitap_analog()) continue;
            sio_set_pad_config_capable(port, 0);
            sio_set_pad_analog(port, 0, 0x80, 0x80, 0x80, 0x80);
        }
    }
    mod_controller_source_begin_frame();
    // A nonzero result means the self-check has supplied the input, and sampling a live pad would
    // overwrite it.
    if (!psx_selfcheck_replay_input()) {
        if (g_headless) {
            // An idle pad: button bits are active low, so 0xFFFF is nothing pressed, and 0x80 is a
            // centred stick axis.
            PsxNetPad pad = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
            const int mashed = psx_selfcheck_mash_override(&pad);
            if (mashed) {
                apply_input_override_to_sio(pad.buttons);
            } else if (!headless_pad_script_apply()) {
                // With neither source active, both slots are released on each frame, so no earlier
                // button state stays held.
                sio_set_pad_state_slot(0, 0xFFFF);
                sio_set_pad_state_slot(1, 0xFFFF);
            }
            // The self-check records what port 1 now holds, so a replay gives it the same pad.
            pad.buttons = sio_get_pad_buttons_slot(0);
            sio_get_pad_sticks(0, pad.sticks);
            pad.type = sio_get_pad_analog(0) ? 1 : 0;
            psx_selfcheck_note_pad(0, &pad);
        } else if (!headless_pad_script_apply()) {
            sample_pad_into_sio();
        }
        // Comes after whichever source wrote the pad, since that write would otherwise replace the
        // held buttons.
        env_pad_hold_apply();
    }
    psx_selfcheck_finish_frame(g_offline_pad_count >= 3 && !sio_get_multitap());
}

bool rumble_wanted() {
    if (!g_headless) return true;
    // Only the presence of the variable is tested, so setting it to 0 also turns rumble on in a
    // headless run. The result is kept, so later changes to the variable have no effect.
    if (s_rumble_trace < 0) s_rumble_trace = env_get("PSX_RUMBLE_TRACE") ? 1 : 0;
    return s_rumble_trace == 1;
}

void timed(void (*work)(void), void (*add)(uint64_t)) {
    const uint64_t t0 = g_runtime_perf.enabled ? present_counter() : 0;
    work();
    if (g_runtime_perf.enabled) add(present_counter() - t0);
}

void widescreen_refresh() {
    // While this flag is set, nothing is refreshed until the game has started. Then the flag is
    // dropped and the mode set to -1 before the projection is worked out again.
    if (g_ws_engaged) {
        if (!fntrace_is_game_started()) return;
        g_ws_engaged = 0;
        g_ws_projection_mode = -1;
    }
    refresh_widescreen_projection();
}

void wall_pace() {
    if (!present_should_wall_pace()) return;
    // The wait is measured in counter ticks and handed to each report below, so that idle time can
    // be told apart from work.
    const uint64_t t0 = present_counter();
    frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
    const uint64_t took = present_counter() - t0;
    if (dynres_enabled()) dynres_add_pacing(took);
    g_frame_report_wait_ticks += took;
    runtime_perf_add_pacer(took);
    latency_ring_mark(1);
}

// Returns false when the host frame must end (the event drain asked for it).
bool low_latency_resample() {
    // Takes a second input sample after the pacing wait; the one from controller_input() can be
    // almost a whole frame old by now. Locked self-check input must stay as it was recorded, so it
    // is left alone.
    if (!g_settings.low_latency_input || psx_selfcheck_input_locked()) return true;
    gamepads_update();
    if (psx_local_mouse_installed()) {
        pad_liveness();
        if (!drain_host_events()) return false;
        blocking_menus();
        pad_liveness();
    } else {
        // Pumping only moves events into SDL's queue. They are handled by the drain of a later
        // frame.
        psx_sdl_pump_events();
    }
    sample_pad_into_sio();
    env_pad_hold_apply();
    latency_ring_restamp_input();
    return true;
}

void present_black_frame() {
    if (g_gl_active) {
        gl_renderer_present_blank();
        return;
    }
    if (g_vk_active) return;  // the Vulkan placeholder presents nothing
    // The software renderer is created on first need, and the pointer is tested again because the
    // calls below use it.
    if (!sdl_renderer && (ensure_sw_sdl_present() != 0 || !sdl_renderer)) return;
    psx_sdl_render_draw_color(sdl_renderer, 0, 0, 0, 255);
    psx_sdl_render_clear(sdl_renderer);
    host_osd_draw_sdl(sdl_renderer);
    present_sdl_render_present(sdl_renderer);
}

// The CPU scan-out into sdl_pixel_buf; returns the row length in pixels and sets `rows`.
int cpu_scanout(const GpuDisplayInfo& d, bool* wide, uint32_t present_w, uint32_t present_h, PresRecord* record,
                int* rows) {
    int k = 1;
    // Upscaling here is for the software path and not for 24-bit pictures; with GL active, k stays
    // 1.
    if (!g_gl_active && g_settings.video_scale >= 2 && !d.depth24) k = g_settings.video_scale;
    if (*wide) {
        const int ks = gr_scale();
        // Counted in pixels with the scale applied to both axes: at scale 2, 240 rows of 426
        // pixels need 240 * 852 * 2 = 408,960. If that does not fit or the wide render fails, the
        // normal scan-out below takes over.
        const uint64_t need = (uint64_t)d.height * ((uint64_t)ks * present_w) * (uint64_t)ks;
        if (need <= sdl_pixel_buf_capacity &&
            gr_render_wide_display(sdl_pixel_buf, ks * (int)present_w * 4, (int)d.display_x, (int)d.display_y,
                                   (int)d.height) > 0) {
            *rows = ks * (int)present_h;
            return ks * (int)present_w;
        }
        // The frame was already recorded as wide, so the record is corrected in place. Clearing
        // *wide makes the caller choose the aspect for the narrower picture.
        record->kind = PRES_CANONICAL;
        record->fallback = 1;
        record->present_width = (uint16_t)d.width;
        *wide = false;
    }
    return present_cpu_scanout(&d, k, present_h, rows);
}

// Presentation (the last step of the body); returns 1 when the frame reached a present decision.
int present_frame() {
    // After a savestate load, pending CPU uploads are flushed first so that this frame shows the
    // loaded picture.
    if (s_force_present_after_load && g_gl_active) gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    depth24_cutover_tick((int)d.depth24);
    if (d.width == 0 || d.height == 0 || d.disabled) {
        // A blank frame breaks the sequence, and the next visible one must not be mixed with a
        // picture from before it.
        if (g_smooth_60_state.armed) smooth_60_reset();
        present_ring_commit(PRES_BLANK, (uint16_t)d.width, (uint16_t)d.height, 0);
        // Later frames of the same blank stretch are recorded but not drawn again. A pending load
        // overrides this once, since the window may still show the picture from before it.
        if (s_disabled_frame_presented && !s_force_present_after_load) return 1;
        s_disabled_frame_presented = 1;
        s_force_present_after_load = 0;
        present_black_frame();
        return 1;
    }
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;
    const uint32_t present_h = d.depth24 ? (d.frame_height ? d.frame_height : d.height) : d.height;
    // 24-bit pictures, an engaged widescreen hold and a request from the GPU side each force 4:3,
    // and this also rules out the wide path below.
    const bool native43 = d.depth24 || g_ws_engaged || gpu_ws_present_native_43();
    if (g_gl_active) gl_renderer_set_interpolation_suspended(native43 ? 1 : (mdec_recently_active(2) ? 1 : 0));
    bool wide = !native43 && ws_native_wide_active() && gr_wide_supported();
    const uint32_t present_w = wide ? d.width + (uint32_t)ws_nw_extra() : d.width;

    int s = gr_scale() > g_settings.video_scale ? gr_scale() : g_settings.video_scale;
    s = s < 1 ? 1 : (s > 4 ? 4 : s);
    // The buffer is sized for the larger scale and the taller of the two heights before any path
    // writes to it. At scale 2, 320x240 needs 2 * 2 * 240 * 320 = 307,200 pixels.
    const uint32_t tallest = d.height > present_h ? d.height : present_h;
    if (!ensure_sdl_pixel_buf_capacity((uint64_t)s * s * tallest * present_w)) return 1;
    const int wide_projection = g_ws_engaged ? 0 : (g_ws_native_wide != 0);
    PresRecord* record = present_ring_commit(native43 ? PRES_NATIVE43 : (wide ? PRES_WIDE : PRES_CANONICAL),
                                             (uint16_t)d.width, (uint16_t)present_h, (uint16_t)present_w);

    // GL can show the picture without a CPU copy here.
    if (g_gl_active && !g_gl_fbo_present && !d.depth24) {
        if (!wide) {
            gl_renderer_present_vram((int)d.display_x, (int)d.display_y, (int)present_w, (int)d.height,
                                     g_settings.video_aa, native43 || wide_projection);
            return 1;
        }
        // When the wide present reports failure, control falls through: GL's pixels are
        // synchronised to the CPU side and the scan-out below draws the frame.
        if (gl_renderer_present_wide_fbo((int)d.display_x, (int)d.display_y, (int)d.height, g_settings.video_aa))
            return 1;
        gl_renderer_sync_cpu();
    } else if (g_gl_active && !d.depth24) {
        gl_renderer_sync_cpu();
    }
    if (g_vk_active) return 1;  // the Vulkan placeholder presents nothing

    int rows = 0;
    const int row_px = cpu_scanout(d, &wide, present_w, present_h, record, &rows);
    // Worked out only after cpu_scanout(), which may have given up the wide picture and cleared
    // `wide`.
    const int aspect43 = native43 || (!wide && wide_projection);
    const int allowed = !native43 && !d.depth24 && !g_gl_active && !g_vk_active;
    // Called even when smoothing is not allowed, because that call is what drops an armed
    // reference frame.
    smooth_60_present(sdl_pixel_buf, (uint32_t)row_px, (uint32_t)rows, allowed);
    // Blending is left out while 60 FPS smoothing is set, so a frame is not mixed twice. It also
    // needs an unscaled row, which the width comparison checks.
    if (!g_gl_active && !g_vk_active && !wide && !d.depth24 && row_px == (int)d.width && !g_settings.smooth_60fps)
        frame_blend_apply(sdl_pixel_buf, (uint64_t)row_px * rows);
    if (g_gl_active) {
        gl_renderer_set_fmv_filter(g_settings.video_fmv_filter);
        gl_renderer_note_present_depth24((int)d.depth24);
        gl_renderer_present(sdl_pixel_buf, row_px, rows, g_settings.video_aa, aspect43, 0);
        return 1;
    }
    sw_present_frame(sdl_pixel_buf, row_px, rows, (int)present_h, aspect43, (int)d.depth24, &d);
    return 1;
}

void render_thread_tail() {
    if (!g_settings.render_thread) return;
    if (!s_render_thread_tried) {
        // Set before the attempt, so a failed start is reported once and not tried again on each
        // vertical blank.
        s_render_thread_tried = 1;
        gl_renderer_set_present_thread(g_settings.present_thread, g_settings.present_thread_slots);
        if (g_gl_active == 1 && gr_hardware() && gl_renderer_render_thread_start(g_settings.render_thread_frames)) {
            std::printf("morvex: render thread on (OpenGL, %d frame(s) in flight)\n", g_settings.render_thread_frames);
            if (g_settings.frame_generation) {
                gl_renderer_set_frame_generation_method(g_settings.frame_generation_method);
                gl_renderer_set_frame_generation(1);
                std::printf("morvex: Smooth motion (frame generation) on (render thread, from surplus only)\n");
            }
        } else {
            std::printf(
                "morvex: render thread requested but not started (needs the OpenGL backend without netplay, "
                "frame interpolation or a 24-bit display)\n");
            if (g_settings.frame_generation)
                std::printf("morvex: Smooth motion (frame generation) needs the render thread; off\n");
        }
        std::fflush(stdout);
    }
    if (g_settings.frame_generation) {
        double target = present_display_hz();
        // In mode 2 the target is the fastest rate the panel offers: on a panel running at 60 Hz
        // with a 144 Hz mode, generation aims at 144.
        if (g_settings.video_vsync == 2 && g_host_refresh_max_hz > 0.0) target = g_host_refresh_max_hz;
        const double guest = g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
        gl_renderer_frame_gen_configure(target, guest);
    }
    // Called on each frame while the setting is on, including frames whose presentation was
    // skipped.
    gl_renderer_render_thread_frame_boundary();
}

void autocapture_tick() { overlay_autocapture_tick(); }
void provider_poll() {
    const CodeProvider* provider = code_provider_active();
    if (provider && provider->poll) provider->poll();
}

}  // namespace

void sdl_vblank_present_body(VblankFrameOutcome* outcome) {
    *outcome = VblankFrameOutcome{0, 0, -1};
    // Declared before perf_scope and so destroyed after it: the probe's step is the last thing to
    // happen on each way out of this function.
    PostLoadProbeScope scope;
    RuntimePerfFrameScope perf_scope;
    psx_scheduler_top_level_resume_clear();
    s_frame_count++;
    pad_liveness();
    present_reports_frame_begin();
    timed(autocapture_tick, runtime_perf_add_autocapture);
    timed(provider_poll, runtime_perf_add_provider_poll);
    pad_hotkey_claims_tick();
    if (!g_headless) {
        pad_liveness();
        if (!drain_host_events()) return;
        pad_shortcuts();
        psx_rewind_note_frame();
        psx_rewind_present_tick((uint32_t)g_host_ui.ticks_ms());
        blocking_menus();
    }
    // Read after events and menus have been handled, as they may start or end a session. The
    // pacing decision below uses this same value.
    outcome->netplay_frame = psx_netplay_active() ? 1 : 0;
    outcome->barrier_frame = -1;
    controller_input();
    if (rumble_wanted()) controller_rumble_tick();
    latency_ring_frame_begin();
    const int resim = resimulating();
    if (!resim) cdrom_savestate_boost_vblank();
    int turbo = 0, movie_skip = 0;
    present_speed_detect(outcome->netplay_frame || resim, &turbo, &movie_skip);
    scope.turbo = turbo;
    if (!resim) sdl_audio_update(movie_skip, turbo);
    s_presentation_fast_forward = (turbo || movie_skip) ? 1 : 0;
    mod_frame_hooks_run();
    if (sdl_window && g_ws_adaptive_view) adaptive_display_aspect_tick();
    widescreen_refresh();
    // Input, audio and the mod hooks have run by now, so a headless run differs only from here on,
    // where pacing and drawing would begin.
    if (g_headless) {
        outcome->presentation_skipped = 1;
        return;
    }
    refresh_host_display_cadence(0, 0);
    // Fast forward and turbo can do their own waiting and report it here; the wall-clock wait is
    // then left out so that the frame is not delayed twice.
    int paced = 0;
    if (!fast_forward_step(&paced)) {
        outcome->presentation_skipped = 1;
        return;
    }
    if (turbo && !turbo_present_step(&paced)) {
        outcome->presentation_skipped = 1;
        return;
    }
    if (movie_skip && !movie_skip_present_step()) {
        outcome->presentation_skipped = 1;
        return;
    }
    if (!outcome->netplay_frame && !resim && !paced) {
        wall_pace();
        if (!low_latency_resample()) return;
    }
    if (gpu_depth24_present_hold_tick()) return;
    scope.reached = present_frame();
}

void sdl_vblank_present(void) {
    // Comes before the body so that a switch between NTSC and PAL already applies to this frame's
    // wait.
    sync_guest_cadence_to_video_standard();
    VblankFrameOutcome outcome;
    sdl_vblank_present_body(&outcome);
    s_last_outcome = outcome;
    // Sits outside the body so that its early returns cannot skip the frame boundary.
    render_thread_tail();
    psx_selfcheck_flush_load();
    if (dynres_enabled() && g_gl_active) dynres_vblank_tick();
    // The count moves only while a limit is set. With a limit of 600, the program quits at the end
    // of the 600th vertical blank after the limit was set.
    if (s_frame_limit && ++s_vblanks_run >= s_frame_limit) host_quit_exit("frame_limit");
}

// Holds the result of the last completed body; before the first one it is {0, 0, -1}.
VblankFrameOutcome present_last_outcome(void) { return s_last_outcome; }

void present_driver_install(void) {
    host_osd_link_audio();
    gpu_set_vblank_callback(sdl_vblank_present);
    GlPresentLinks links{};
    links.osd_image = host_osd_image;
    links.volume_image = host_osd_volume_image;
    links.rewind_image = psx_rewind_overlay_image;
    links.rewind_slide = psx_rewind_slide;
    links.menu_image = psx_savestate_menu_overlay_image;
    links.osd_needs_present = host_osd_needs_present;
    links.osd_present_done = host_osd_present_done;
    links.vsync_owns_cadence = psx_present_vsync_owns_cadence;
    links.shot_take = present_shot_take;
    links.shot_done = present_shot_done;
    links.png_write_rgb = png_write_rgb;
    gl_renderer_set_present_links(&links);
}

// Writes rows without padding, so the returned length is also the row stride in pixels. The scale
// is tested before the colour depth, so a 24-bit picture must be passed with k below 2, as
// cpu_scanout() does.
int present_cpu_scanout(const GpuDisplayInfo* display, int k, uint32_t present_height, int* rows) {
    const GpuDisplayInfo& d = *display;
    if (k >= 2) {
        gr_render_display_hires(sdl_pixel_buf, (int)d.width * k * 4, (int)d.display_x, (int)d.display_y, (int)d.width,
                                (int)d.height);
    } else if (d.depth24) {
        depth24_stage_scanout(&d, sdl_pixel_buf, d.width);
    } else {
        for (uint32_t row = 0; row < d.height; row++)
            for (uint32_t col = 0; col < d.width; col++)
                sdl_pixel_buf[(uint64_t)row * d.width + col] = gpu_display_pixel_argb(&d, col, row);
    }
    *rows = k * (int)present_height;
    return k * (int)d.width;
}

// Restarts the count, so the limit runs from this call; 0 means no limit.
void present_driver_set_frame_limit(uint64_t frames) {
    s_frame_limit = frames;
    s_vblanks_run = 0;
}

// Forgets the blank stretch and any pending forced present, so the next blank frame is drawn black
// again.
void present_driver_reset_flags(void) {
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;
}
