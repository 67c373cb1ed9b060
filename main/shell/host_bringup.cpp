/*
 * Three bring-up paths share one settings record: they read the player's choices from it and write
 * back what the host really granted, such as the scale, the high-density window flag and the
 * fullscreen state. host_bringup picks the path from the headless flags, then asks the netplay
 * texture-bank gate, and registers the presenter last. Within the windowed path the order matters:
 * hints, SDL, input and audio, the window, the display cadence, OpenGL, then the SDL renderer if
 * no hardware presenter is active. Later steps size themselves from netplay_presentation() and the
 * scale that the OpenGL step settled.
 */
#include "main/shell/host_bringup.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "content/gpu_hd_textures.h"
#include "diag/latency_ring.h"
#include "main/frontend/input_config.h"
#include "main/frontend/internal_res.h"
#include "main/frontend/player_devices.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_driver.h"
#include "main/frontend/present_window.h"
#include "main/frontend/shell_handoff.h"
#include "main/shell/bezel.h"
#include "main/shell/host_shell.h"
#include "main/shell/netplay_prep.h"
#include "main/shell/renderer_choice.h"
#include "main/shell/window_icon.h"
#include "mods/mod_runtime.h"
#include "platform/exe_path.h"
#include "platform/sdl_compat.h"
#include "render/effects/post_effects.h"
#include "render/gl/gl_renderer.h"
#include "runtime/audio/host_audio.h"
#include "runtime/bus/interrupts.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu.h"

namespace {
// The frontend's settings record, which the shell fills from the configuration.
FrontendSettings& settings = frontend_settings_record();
}  // namespace

namespace {

// True when at least one of the three netplay flags is set. bringup_window_gl can set two of them,
// so the answer may change during a bring-up; code that sizes buffers asks after that step.
bool netplay_presentation(void) {
    return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale;
}

// The audio pumps and the output gate, with or without a device.
void install_audio_pumps(void) {
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    // Gate value 1 skips this first pump; other values pump once right away, with true passed for
    // 2 alone.
    if (host_audio_gate() != 1) sdl_audio_pump(host_audio_gate() == 2);
}

// The pack folder a player named; the run goes on without it when it cannot be used.
void configure_hd_textures(void) {
    // Without a root the two switches below are not even read, so they have no effect on their
    // own.
    const char* root = env_get("PS1_BRINDLE_HD_TEXTURE_ROOT");
    if (!root) return;
    const bool rep = env_switch_is_one("PS1_BRINDLE_HD_REPLACEMENTS");
    const bool dump = env_switch_is_one("PS1_BRINDLE_HD_DUMP");
    // Zeroed so that the message below prints a terminated string even if the call fails without
    // writing one.
    char error[512] = {};
    if (!gpu_hd_textures_configure(root, rep, dump, error, sizeof error))
        std::fprintf(stderr, "BRINDLE_TEXTURES failed: %s\n", error);
}

void bringup_headless(void) {
    // The trace is set up before the pumps because install_audio_pumps may pump at once.
    audio_trace_init();
    install_audio_pumps();
    std::printf("morvex: headless frontend enabled\n");
    std::fflush(stdout);
    // Headless runs keep a pack too: its tracking goes into savestates and its dumps are written.
    configure_hd_textures();
}

// Both OpenGL paths call this before gl_renderer_init_context, so the effect choices are already
// in place when the context is made.
void apply_gl_effects(void) {
    gl_renderer_set_post_aa(settings.video_post_aa);
    gl_renderer_set_bloom(settings.video_bloom);
    gl_renderer_set_post_shader(settings.video_post_shader.c_str());
}

// The renderer on a hidden window; no fallback to software: a run that asked for this mode
// checks OpenGL itself.
int bringup_hidden_gl(void) {
    // Returns 0 only with a hardware context on a window that is really hidden. The failure paths
    // undo what was built so far: nothing after a failed SDL start, SDL alone after a failed
    // window, and renderer, window and SDL after a failed validation.
    audio_trace_init();
    install_audio_pumps();
    if (psx_sdl_init_video_only() != 0) {
        std::fprintf(stderr, "morvex: hidden OpenGL SDL init failed: %s\n", psx_sdl_error());
        return 1;
    }
    // SDL takes the context attributes into account when it creates an OpenGL window, so they have
    // to be set before the next line.
    configure_core_gl_context_attributes();
    frontend_set_headless_gl_window(psx_sdl_create_window("morvex hidden OpenGL validation", 640, 480, PSX_SDL_WIN_OPENGL | PSX_SDL_WIN_HIDDEN));
    if (!frontend_headless_gl_window()) {
        std::fprintf(stderr, "morvex: hidden OpenGL window failed: %s\n", psx_sdl_error());
        psx_sdl_quit();
        return 1;
    }
    gl_renderer_set_swap_interval(0);
    apply_gl_effects();
    frontend_set_gl_active(gl_renderer_init_context(frontend_headless_gl_window()) ? 1 : 0);
    // The flag is read back from the window instead of being assumed from the creation request,
    // since the window system has the last word.
    const bool hidden = (psx_sdl_window_flags(frontend_headless_gl_window()) & PSX_SDL_WIN_HIDDEN) != 0;
    if (!frontend_gl_active() || !gr_hardware() || !hidden) {
        std::fprintf(stderr, "morvex: hidden OpenGL validation unavailable; refusing fallback\n");
        // The renderer goes first, while its window still exists; then the window, then SDL.
        // Clearing the active flag and the window handle keeps later code from using either.
        if (frontend_gl_active()) gl_renderer_shutdown();
        frontend_set_gl_active(0);
        psx_sdl_destroy_window(frontend_headless_gl_window());
        frontend_set_headless_gl_window(nullptr);
        psx_sdl_quit();
        return 1;
    }
    // The scale is read back from the renderer because it may differ from the one asked for. Under
    // netplay presentation the configured value is left alone.
    if (!netplay_presentation()) settings.video_scale = gr_scale();
    gl_renderer_set_interpolation(0, 0.0, 0, 59.94, 0);
    latency_ring_set_backend("opengl");
    latency_ring_set_present_mode(0);
    std::printf("morvex: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
    std::fflush(stdout);
    configure_hd_textures();
    return 0;
}

// The first source that is not 0 wins: environment, then mod, then configuration. With environment
// 0, mod 4 and configuration 2 the result is 4. The value -1 counts as a choice, meaning that the
// scale follows the display.
int effective_internal_res(void) {
    if (settings.video_internal_res_env != 0) return settings.video_internal_res_env;
    if (psx_mod_internal_resolution_request() != 0) return psx_mod_internal_resolution_request();
    return settings.video_internal_res;
}

// OpenGL in the window; a context that cannot be made leaves the software backend presenting
// through SDL.
void bringup_window_gl(bool netplay) {
    // Match display needs a real window to measure, so it is resolved here and not with the other
    // settings. The result is set before the context is created.
    if (effective_internal_res() == -1 && settings.video_scale_applies) {
        const unsigned height = psx_sdl_display_pixel_height(frontend_window());
        const int scale =
            psx_resolve_internal_scale_ss(-1, settings.video_ref_lines, height, 32, settings.video_ss_milli);
        gr_set_scale(scale);
        settings.video_requested_scale = scale;
        std::printf("morvex: internal resolution Match display: %u px -> %dx requested\n", height, scale);
    }
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    // A negative environment value means "not given" and leaves the choice to the configuration; 0
    // is a given value and overrides a configured 1.
    gl_renderer_set_dynamic_resolution(
        settings.video_dynres_env >= 0 ? settings.video_dynres_env : settings.video_dynres,
        settings.video_scale_applies);
    apply_gl_effects();
    frontend_set_gl_active(gl_renderer_init_context(frontend_window()) ? 1 : 0);
    dynres_setup();
    if (frontend_gl_active() && !g_bezel_path.empty()) bezel_load(psx_host_exe_dir(), g_bezel_path);
    if (frontend_gl_active() && (netplay || s_netplay_gl_present)) {
        // Setting both flags makes netplay_presentation() true from here on, so the scale below is
        // not written back and the staging buffer and logical size stay at 1x.
        gl_renderer_set_cpu_auth_dual(1);
        frontend_set_gl_fbo_present(0);
        s_netplay_gl_present = 1;
        s_netplay_sim_native_scale = 1;
    } else if (!frontend_gl_active()) {
        // No context: the software backend takes over and the OpenGL-specific presentation state
        // is put back. frontend_gl_active() stays 0, which later sends bringup_windowed into its
        // SDL renderer branch. A netplay session is also held at scale 1.
        renderer_install(RENDERER_SOFTWARE);
        gl_renderer_set_cpu_auth_dual(0);
        frontend_set_gl_fbo_present(1);
        s_netplay_gl_present = 0;
        if (netplay) {
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
        }
    }
    if (!netplay_presentation()) settings.video_scale = gr_scale();
    // Frame period in milliseconds to rate: 20 ms gives 50 Hz. A period of 0 or less would make
    // the division meaningless, so 59.94 stands in.
    const double guest_hz = frontend_frame_period_ms() > 0.0 ? 1000.0 / frontend_frame_period_ms() : 59.94;
    gl_renderer_set_interpolation(settings.frame_interpolation, present_display_hz(), settings.frame_interpolation_fps,
                                  guest_hz, settings.frame_interpolation_blend);
    gl_renderer_set_interpolation_source(settings.frame_interpolation_source);
}

void print_report_lines(void) {
    if (settings.video_renderer == 1) {
        GlScaleInfo info{};
        gl_renderer_scale_info(&info);
        std::printf(
            "BRINDLE_DISPLAY renderer=opengl requested_scale=%d effective_scale=%d drawable=%dx%d max_scale=%d "
            "clamp_reason=%d\n",
            info.requested, info.output, info.window_w, info.window_h, info.device_max_scale, info.clamp_reason);
    } else {
        std::printf("BRINDLE_DISPLAY renderer=%d requested_scale=%d\n", settings.video_renderer,
                    settings.video_scale);
    }
    // Flushed here so that this line comes out ahead of a pack error, which configure_hd_textures
    // writes to standard error.
    std::fflush(stdout);
    // The pack is configured before its diagnostics are read, so the renderer line shows the state
    // this call produced.
    configure_hd_textures();
    GpuHdTextureDiag hd{};
    gpu_hd_textures_get_diag(&hd);
    std::printf(
        "BRINDLE_RENDERER geometry=%d perspective=%d cpu_tracking=%d color=%d lod=%d aniso=%d hd_active=%u "
        "replacements=%u dump=%u replacement_count=%zu\n",
        gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), settings.video_pgxp_cpu_mode,
        settings.video_pgxp_color_correction, settings.video_texture_lod, settings.video_aniso, hd.active,
        hd.replacements, hd.dump, size_t(hd.replacement_count));
    std::fflush(stdout);
}

int bringup_windowed(StartupState* st) {
    // Hints come before the SDL start because the joystick ones are read when the input subsystem
    // opens its drivers; set later, they could miss devices already opened.
    psx_sdl_set_hint("SDL_RENDER_SCALE_QUALITY", settings.video_aa ? "1" : "0", 0);
    psx_sdl_set_hint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 0);
    psx_sdl_set_hint("SDL_JOYSTICK_HIDAPI", "1", 0);
    psx_sdl_set_hint("SDL_JOYSTICK_RAWINPUT", "0", 0);
    psx_sdl_set_hint("SDL_JOYSTICK_ENHANCED_REPORTS", "1", 1);
    psx_sdl_set_hint("SDL_JOYSTICK_HIDAPI_XBOX", "1", 0);
    if (psx_sdl_host_init() != 0 || psx_sdl_input_init() != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", psx_sdl_error());
        return 1;
    }

    // The bindings live beside the program itself, wherever the game's executable is.
    load_input_config((psx_host_exe_dir() + "/").c_str());
    host_apply_deadzones(st->global_deadzone, st->deadzone);
    brindle_apply_players();

    host_audio_start(settings.audio_freq, st->audio_buffer_ms);

    uint32_t flags = PSX_SDL_WIN_RESIZABLE;
    settings.video_hidpi_window = 0;
    if (settings.video_renderer == 1) {
        configure_core_gl_context_attributes();
        flags |= PSX_SDL_WIN_OPENGL;
        // High pixel density is requested only where it can show: for a requested scale of 2 or
        // more, or for Match display, which measures the display's pixels. A requested scale of 1
        // with a fixed resolution keeps an ordinary window.
        if (settings.video_scale_applies &&
            (settings.video_requested_scale >= 2 || effective_internal_res() == -1)) {
            flags |= PSX_SDL_WIN_HIGH_DENSITY;
            settings.video_hidpi_window = 1;
        }
    }
    if (frontend_hidden_window()) {
        flags |= PSX_SDL_WIN_HIDDEN;
        // A hidden window must not go fullscreen, and the fullscreen call below reads this
        // setting.
        settings.fullscreen = 0;
    }
    int width = 0, height = 0;
    host_window_size(&width, &height);
    frontend_set_window(psx_sdl_create_window(st->window_title.c_str(), width, height, flags));
    if (!frontend_window()) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", psx_sdl_error());
        return 1;
    }
    psx_apply_window_icon(frontend_window(), st->argv0);
    if (psx_window_fullscreen_set(frontend_window(), frontend_window_fullscreen(), settings.fullscreen) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", psx_sdl_error());
    // Runs before the OpenGL step, which passes the display rate and the effective swap interval
    // on to the renderer.
    refresh_host_display_cadence(1, 1);

    if (settings.video_renderer == 1) bringup_window_gl(st->netplay);
    latency_ring_set_backend(frontend_gl_active() ? "opengl" : frontend_vk_active() ? "vulkan" : "software");
    latency_ring_set_present_mode(present_effective_swap_interval());

    // Tests what is active, not what was configured, so a failed OpenGL context arrives here as
    // well.
    const bool software = !frontend_gl_active() && !frontend_vk_active();
    if (software) {
        psx_sdl_set_hint("SDL_RENDER_DRIVER", "opengl", 0);
        frontend_set_renderer(psx_sdl_create_renderer(frontend_window(), present_effective_swap_interval() != 0 ? 3 : 1, 0));
        // Second attempt with default choices, for hosts where the requested driver or flags give
        // no renderer.
        if (!frontend_renderer()) frontend_set_renderer(psx_sdl_renderer_create(frontend_window()));
        if (!frontend_renderer()) {
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", psx_sdl_error());
            return 1;
        }
        // The width follows from the aspect, multiplied before dividing to keep the integer result
        // exact: 4:3 at scale 2 gives 960 lines and 4 * 960 / 3 = 1280 columns. Netplay
        // presentation stays at 480 lines.
        const int logical_h = netplay_presentation() ? 480 : 480 * settings.video_scale;
        frontend_set_logical_w(settings.video_aspect_num * logical_h / settings.video_aspect_den);
        psx_sdl_set_logical_presentation(frontend_renderer(), frontend_logical_w(), logical_h);
    }

    print_report_lines();

    // The staging buffer covers 640 x 576 = 368640 pixels times the scale squared, with the scale
    // capped at 4. Scale 2 asks for 1474560 pixels, and scale 8 asks for the same 5898240 as scale
    // 4. The cast makes the product 64-bit. The texture below uses the uncapped scale.
    const int k = netplay_presentation() ? 1 : settings.video_scale < 4 ? settings.video_scale : 4;
    if (!ensure_sdl_pixel_buf_capacity(static_cast<uint64_t>(k) * k * 368640u)) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", k);
        return 1;
    }
    const int tk = netplay_presentation() ? 1 : settings.video_scale;
    if (software && ensure_sdl_present_texture(640 * tk, 576 * tk) != 0) {
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", psx_sdl_error());
        return 1;
    }
    log_present_cadence();
    return 0;
}

// Returns 1 and writes *out only when the whole text is a number within lo..hi; otherwise *out
// keeps its value. "800px" fails because parsing stops at the "p", and a number too large for long
// saturates and then fails the range test.
int env_in(const char* name, int lo, int hi, int* out) {
    const char* v = env_get(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end != '\0' || n < lo || n > hi) return 0;
    *out = static_cast<int>(n);
    return 1;
}

}  // namespace

void host_window_size(int* width, int* height) {
    *width = settings.video_win_w;
    *height = 0;
    // The height goes in as 0, so only the width and the aspect determine the size.
    clamp_window_aspect(width, height, settings.video_aspect_num, settings.video_aspect_den);
    int w = 0, h = 0;
    // Both values land in locals first, so a good width with a bad height changes nothing: 1920
    // with 300 is dropped as a pair. An accepted pair skips the aspect step, so 1000 x 1000 is
    // kept as given.
    if (env_in("PS1_BRINDLE_WINDOW_WIDTH", 640, 7680, &w) && env_in("PS1_BRINDLE_WINDOW_HEIGHT", 480, 4320, &h)) {
        *width = w;
        *height = h;
    }
}

void host_apply_deadzones(int global, const int player[2]) {
    // The fallback 3277 is about a tenth of the full range of 32767. With global -1 and players -1
    // and 40000 the results are 3277 and 32767; 0 is a valid deadzone and is kept.
    const int g = global < 0 ? 3277 : global > 32767 ? 32767 : global;
    for (int p = 0; p < 2; ++p) frontend_player(p).deadzone = player[p] < 0 ? g : player[p] > 32767 ? 32767 : player[p];
    frontend_set_deadzone(frontend_player(0).deadzone);
}

// The hidden OpenGL flag decides by itself, with or without the plain headless flag; windowed is
// what remains.
int host_bringup(StartupState* st) {
    if (frontend_headless() && !frontend_headless_opengl()) {
        bringup_headless();
    } else if (frontend_headless_opengl()) {
        if (bringup_hidden_gl() != 0) return 1;
    } else if (bringup_windowed(st) != 0) {
        return 1;
    }
    // A nonzero answer from the gate ends the start before the vertical-blank callback is
    // installed, so a refused session does not begin presenting.
    if (netplay_texture_bank_gate(st->netplay, psx_mod_netplay_requires_texture_banks(),
                                  psx_mod_texture_banks_supported()))
        return 1;
    present_driver_install();  // the vertical-blank callback, with the host volume handed to host audio
    return 0;
}
