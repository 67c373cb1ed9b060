#include "main/shell/video_settings.h"

#include "render/gl/gl_renderer.h"

int g_video_renderer = 1;
int g_video_scale = 1;
int g_video_requested_scale = 1;
int g_video_scale_applies = 1;
int g_video_internal_res = 0;
int g_video_internal_res_env = 0;
int g_video_ref_lines = 240;
int g_video_ss_milli = 1000;
int g_video_dynres = 0;
int g_video_dynres_env = -1;
int g_video_dynres_min = 720;
int g_video_dynres_min_env = 0;
int g_video_depth24_trailing_margin = 8;
int g_video_hidpi_window = 0;

int g_video_win_w = 0;
int g_video_aspect_num = 4, g_video_aspect_den = 3;
int g_video_aa = 1;
int g_video_vsync = 1;
int g_video_screen = 0;
int g_video_scanlines = 0;
float g_video_scanline_strength = 0.5f;
int g_video_fmv_filter = 0;
int g_video_post_aa = 0;
float g_video_bloom = 0.0f;
std::string g_video_post_shader;

int g_video_texfilter = 0;
int g_video_texture_lod = 0;
int g_video_aniso = 1;
int g_video_accurate_blending = 1;
int g_video_dithering = 1;
int g_video_fmv_chroma = 0;
int g_video_geometry_correction = 0;
int g_video_perspective_texturing = 0;
int g_video_pgxp_cpu_mode = 0;
float g_video_pgxp_tolerance = 0.5f;
int g_video_pgxp_tolerance_set = 0;
int g_video_pgxp_position_fallback = 1;
int g_video_pgxp_position_fallback_set = 0;
int g_video_pgxp_preserve_projection = 0;
int g_video_pgxp_mod_only = 0;
int g_video_pgxp_depth_buffer = 0;
int g_video_pgxp_color_correction = 0;
int g_video_pgxp_seam = 0;
float g_video_pgxp_depth_threshold = 4096.0f;
double g_fov_scale = 1.0;

int g_low_latency_input = 1;
int g_render_thread = 0;
int g_render_thread_frames = 2;
int g_present_thread = 0;
int g_present_thread_slots = 3;
int g_frame_generation = 0;
int g_frame_generation_method = 0;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
int g_frame_interpolation_blend = 0, g_frame_interpolation_source = 0;
int g_smooth_60fps = 0;

int g_fullscreen = 0;
int g_audio_freq = 44100;
int g_audio_spu_hq = 0;
int g_rewind_depth = 50, g_rewind_interval = 15;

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
    g_video_scanlines = on != 0;
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
    return gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

int psx_video_get_scanlines(float* strength) {
    if (strength) *strength = g_video_scanline_strength;
    return g_video_scanlines;
}
