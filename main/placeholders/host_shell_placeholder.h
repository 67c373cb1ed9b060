// Stand-in for the host shell (launch flags, host handles, video settings, widescreen
// projection, mod frame hooks): the values the presenter reads before the start-up sequence
// that owns them lands. Delete when the host shell lands.
#pragma once

#include <cstdint>

struct SDL_Window;

extern int g_headless;
extern int g_hidden_window;
extern SDL_Window* sdl_window;
extern int g_gl_active;
extern int g_vk_active;

// Video settings, at their start values.
extern int g_video_renderer;  // 1 OpenGL
extern int g_video_scale;
extern int g_video_aa;
extern int g_video_aspect_num, g_video_aspect_den;
extern int g_video_depth24_trailing_margin;
extern int g_video_vsync;  // 0 off, 1 on, 2 vrr, -1 adaptive
extern int g_video_fmv_filter;
extern int g_video_internal_res, g_video_internal_res_env;
extern int g_video_ss_milli;
extern int g_video_ref_lines;
extern int g_video_dynres, g_video_dynres_env;
extern int g_video_dynres_min, g_video_dynres_min_env;
extern int g_frame_interpolation, g_frame_interpolation_fps, g_frame_interpolation_blend;
extern int g_smooth_60fps;
extern int g_low_latency_input;
extern int g_render_thread, g_render_thread_frames, g_present_thread, g_present_thread_slots;
extern int g_frame_generation, g_frame_generation_method;
extern int g_gl_fbo_present;

// Widescreen projection.
extern int g_ws_engaged;
extern int g_ws_projection_mode;
extern int g_ws_native_wide;
extern int g_ws_adaptive_view;
extern int g_ws_adaptive_max_num, g_ws_adaptive_max_den;
void refresh_widescreen_projection(void);

// Mod frame hooks, called in registration order once per host frame.
typedef void (*ModFrameHook)(void);
extern ModFrameHook mod_frame_hooks[16];
extern int mod_frame_hook_count;

// Screen mode and scanlines as the settings and the display menu set them.
extern int g_fullscreen;  // configured screen mode: 0 windowed, 1 borderless, 2 exclusive
extern int g_video_scanlines;
extern float g_video_scanline_strength;
int psx_video_set_scanlines(int on, float strength);
// The orderly shutdown, then the renderer, window and SDL teardown after it.
void shutdown_runtime(void);
void host_video_teardown(void);
// Exports the port settings to the environment (fill, aspect and the like).
void brindle_port_environment(void);
