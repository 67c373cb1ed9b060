#include "main/shell/video_settings.h"

#include "render/gl/gl_renderer.h"

int g_ws_native_wide = 1;
int g_ws_anchor_addr = 0;
int g_ws_hud_sprt = 0;
int g_ws_engaged = 0;
int g_ws_adaptive_view = 0, g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;

int g_mod_texfilter = -1;
int g_mod_load_wall_multiplier = -1, g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1, g_mod_disc_instant_rate = -1;

int g_gl_active = 0, g_vk_active = 0;
int g_gl_fbo_present = 0;
std::string g_bezel_path;

int psx_video_set_scanlines(int on, float strength) {
    g_settings.video_scanlines = on != 0;
    if (strength >= 0.0f && strength <= 1.0f) g_settings.video_scanline_strength = strength;
    return gl_renderer_set_scanlines(g_settings.video_scanlines, g_settings.video_scanline_strength);
}

int psx_video_get_scanlines(float* strength) {
    if (strength) *strength = g_settings.video_scanline_strength;
    return g_settings.video_scanlines;
}
