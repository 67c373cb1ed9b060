// Stand-in for the host shell: launch flags, host handles, video settings at their start
// values, an inert widescreen projection and an empty mod frame-hook list. Delete when the host
// shell lands.
#include "main/placeholders/host_shell_placeholder.h"

#include <cstdlib>
#include <string>

#include "config/brindle_port.h"

// These globals have constant initialisers, so they hold their start values before any static
// constructor runs. Their types must match the extern declarations in the header.
int g_headless = 0;
int g_hidden_window = 0;
// The header only forward-declares SDL_Window, which is enough for a pointer, so no SDL include is
// needed here.
SDL_Window* sdl_window = nullptr;
int g_gl_active = 0;
int g_vk_active = 0;

int g_video_renderer = 0;
int g_video_scale = 1;
int g_video_aa = 1;
int g_video_aspect_num = 4, g_video_aspect_den = 3;
int g_video_depth24_trailing_margin = 8;
int g_video_vsync = 1;
int g_video_fmv_filter = 0;
int g_video_internal_res = 0, g_video_internal_res_env = 0;
int g_video_ss_milli = 1000;
int g_video_ref_lines = 240;
int g_video_dynres = 0, g_video_dynres_env = -1;
int g_video_dynres_min = 0, g_video_dynres_min_env = 0;
int g_frame_interpolation = 0, g_frame_interpolation_fps = 0, g_frame_interpolation_blend = 0;
int g_smooth_60fps = 0;
int g_low_latency_input = 0;
int g_render_thread = 0, g_render_thread_frames = 1, g_present_thread = 0, g_present_thread_slots = 0;
int g_frame_generation = 0, g_frame_generation_method = 0;
int g_gl_fbo_present = 0;

int g_ws_engaged = 0;
int g_ws_projection_mode = 0;
int g_ws_native_wide = 0;
int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
// Leaves the projection globals above untouched, so they keep their start values until some other
// code writes them.
void refresh_widescreen_projection(void) {}

// As a global the array starts zero-filled, so every slot is null while the count is 0. It has
// room for 16 hooks, at indices 0 to 15.
ModFrameHook mod_frame_hooks[16];
int mod_frame_hook_count = 0;

int g_fullscreen = 0;
int g_video_scanlines = 0;
float g_video_scanline_strength = 0.5f;

int psx_video_set_scanlines(int on, float strength) {
    g_video_scanlines = on ? 1 : 0;
    // Stored as given, with no range check, and also when on is 0.
    g_video_scanline_strength = strength;
    return 1;
}

void shutdown_runtime(void) {}
void host_video_teardown(void) {}

void brindle_port_environment(void) {
    std::string fill = brindle_port.get("fill", "");
    // setenv copies the string, so it does not matter that fill is destroyed when the function
    // returns.
    if (!fill.empty()) setenv("PS1_BRINDLE_FILL_SCREEN", fill.c_str(), 1);
}
