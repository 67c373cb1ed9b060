// The frontend's settings: process-wide variables with their start values, filled by the
// start-up sequence from the project file, the user settings, the port settings (through the
// environment) and the command line, then read by presentation, pacing, input and the renderer.
#pragma once

#include <cstdint>
#include <string>

// Settings kept by the modules that use them: movie skipping and load acceleration (speed
// control), the logical width and timing generation (window and cadence), the stick deadzones,
// pad hotkeys, rewind switch and pad count (input).
#include "main/frontend/input_config.h"  // controller_deadzone
#include "main/frontend/pad_claims.h"    // pad hotkey codes, g_rewind_enabled
#include "main/frontend/pad_convert.h"   // controller_anti_deadzone
#include "main/frontend/pad_sampling.h"  // g_offline_pad_count
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_speed.h"
#include "main/frontend/present_window.h"

// Renderer, resolution and scale.
extern int g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan (a request)
extern int g_video_scale;
extern int g_video_requested_scale;
extern int g_video_scale_applies;
extern int g_video_internal_res;  // 0 none, -1 match the display, else lines
extern int g_video_internal_res_env;
extern int g_video_ref_lines;
extern int g_video_ss_milli;
extern int g_video_dynres;
extern int g_video_dynres_env;  // -1 not given
extern int g_video_dynres_min;
extern int g_video_dynres_min_env;
extern int g_video_depth24_trailing_margin;
extern int g_video_hidpi_window;

// Window and presentation.
extern int g_video_win_w;
extern int g_video_aspect_num, g_video_aspect_den;
extern int g_video_aa;
extern int g_video_vsync;  // 0 off, 1 on, 2 variable refresh, -1 adaptive
extern int g_video_screen;
extern int g_video_scanlines;
extern float g_video_scanline_strength;
extern int g_video_fmv_filter;
extern int g_video_post_aa;
extern float g_video_bloom;
extern std::string g_video_post_shader;

// Texture sampling and precision.
extern int g_video_texfilter;
extern int g_video_texture_lod;
extern int g_video_aniso;
extern int g_video_accurate_blending;
extern int g_video_dithering;
extern int g_video_fmv_chroma;
extern int g_video_geometry_correction;
extern int g_video_perspective_texturing;
extern int g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int g_video_pgxp_tolerance_set;
extern int g_video_pgxp_position_fallback;
extern int g_video_pgxp_position_fallback_set;
extern int g_video_pgxp_preserve_projection;
extern int g_video_pgxp_mod_only;
extern int g_video_pgxp_depth_buffer;
extern int g_video_pgxp_color_correction;
extern int g_video_pgxp_seam;
extern float g_video_pgxp_depth_threshold;
extern double g_fov_scale;

// Pacing, threads and frame generation.
extern int g_low_latency_input;
extern int g_render_thread;
extern int g_render_thread_frames;
extern int g_present_thread;
extern int g_present_thread_slots;
extern int g_frame_generation;
extern int g_frame_generation_method;
extern int g_frame_interpolation;
extern int g_frame_interpolation_fps;
extern int g_frame_interpolation_blend, g_frame_interpolation_source;
extern int g_smooth_60fps;

// Movie skipping, audio, rewind and controls.
extern int g_fullscreen;
extern int g_audio_freq;
extern int g_audio_spu_hq;
extern int g_rewind_depth, g_rewind_interval;

// Widescreen state.
extern int g_ws_native_wide;
extern int g_ws_anchor_addr;
extern int g_ws_hud_sprt;
extern int g_ws_engaged;
extern int g_ws_adaptive_view, g_ws_adaptive_max_num, g_ws_adaptive_max_den;

// Mod-owned overrides (reset before the mod plan, read back after it).
extern int g_mod_texfilter;
extern int g_mod_load_wall_multiplier, g_mod_load_release_frames;
extern int g_mod_disc_speed_divisor, g_mod_disc_instant_rate;

// Host state kept beside the settings.
extern int g_gl_active, g_vk_active;
extern int g_gl_fbo_present;
extern std::string g_bezel_path;

// The defaults of the hotkey globals above (Back + right stick, + right shoulder, + left shoulder, off).
enum : int {
    HOTKEY_PAD_REWIND_DEFAULT = 1272,
    HOTKEY_PAD_SAVE_STATE_MENU_DEFAULT = 2040,
    HOTKEY_PAD_FAST_FORWARD_DEFAULT = 1528,
    HOTKEY_PAD_FAST_FORWARD_TOGGLE_DEFAULT = 0,
};

// Mods reach these two by their C names.
extern "C" {
// Scanlines on or off; a strength from 0.0 to 1.0 is stored, any other keeps the stored one.
// Returns what the renderer answers.
int psx_video_set_scanlines(int on, float strength);
// Writes the strength when asked; returns whether scanlines are on.
int psx_video_get_scanlines(float* strength);
}
