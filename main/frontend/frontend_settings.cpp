#include "main/frontend/frontend_settings.h"

#include "config/runtime_config.h"
#include "config/user_settings.h"
#include "render/gl/gl_renderer.h"

int g_headless = 0;
int g_headless_opengl = 0;
int g_hidden_window = 0;
int g_gl_active = 0, g_vk_active = 0;
int g_gl_fbo_present = 0;

FrontendSettings frontend_settings_defaults(void) {
    FrontendSettings s{};
    frontend_settings_apply_project(&s, MorvexV4::RuntimeConfig{});
    const MorvexV4::UserSettings u{};
    s.fullscreen = u.fullscreen;
    s.audio_freq = u.frequency;
    s.rewind_depth = u.rewind_depth;
    s.rewind_interval = u.rewind_interval;
    return s;
}

FrontendSettings g_settings = frontend_settings_defaults();

void frontend_settings_apply_project(FrontendSettings* s, const MorvexV4::RuntimeConfig& r) {
    s->video_renderer = r.renderer;
    s->video_scale = static_cast<int>(r.supersampling);
    s->video_internal_res = r.internal_resolution;
    s->video_ref_lines = static_cast<int>(r.resolution_reference_lines);
    s->video_ss_milli = r.supersample_milli;
    s->video_dynres = r.dynamic_resolution;
    s->video_dynres_min = r.dynamic_resolution_min;
    s->video_depth24_trailing_margin = static_cast<int>(r.depth24_trailing_margin);
    if (r.window_width > 0) s->video_win_w = static_cast<int>(r.window_width);
    s->video_aspect_num = r.aspect_ratio_w;
    s->video_aspect_den = r.aspect_ratio_h;
    s->video_aa = r.antialiasing;
    s->video_vsync = r.vsync;
    s->video_screen = r.crt_filter;
    s->video_scanlines = r.scanlines;
    s->video_scanline_strength = static_cast<float>(r.scanline_strength);
    s->video_fmv_filter = r.fmv_filter;
    s->video_post_aa = r.antialiasing_mode;
    s->video_bloom = r.bloom;
    s->video_post_shader = r.post_shader.string();
    s->video_texfilter = r.texture_filtering;
    s->video_texture_lod = r.texture_lod;
    s->video_aniso = r.anisotropic_filtering;
    s->video_accurate_blending = r.accurate_blending;
    s->video_dithering = r.dithering;
    s->video_fmv_chroma = r.fmv_chroma_smoothing;
    s->video_geometry_correction = r.geometry_correction;
    s->video_perspective_texturing = r.perspective_texturing;
    s->video_pgxp_cpu_mode = r.pgxp_cpu_mode;
    s->video_pgxp_tolerance = static_cast<float>(r.pgxp_tolerance);
    s->video_pgxp_tolerance_set = r.has_pgxp_tolerance;
    s->video_pgxp_position_fallback = r.pgxp_position_fallback;
    s->video_pgxp_position_fallback_set = r.has_pgxp_position_fallback;
    s->video_pgxp_preserve_projection = r.pgxp_preserve_projection;
    s->video_pgxp_mod_only = r.pgxp_mod_only;
    s->video_pgxp_depth_buffer = r.pgxp_depth_buffer;
    s->video_pgxp_color_correction = r.pgxp_color_correction;
    s->video_pgxp_seam = r.pgxp_seam;
    s->video_pgxp_depth_threshold = static_cast<float>(r.pgxp_depth_threshold);
    s->low_latency_input = r.low_latency_input;
    s->render_thread = r.render_thread;
    s->frame_generation = r.frame_generation;
    s->frame_generation_method = r.frame_generation_method;
    s->present_thread = r.present_thread;
    s->frame_interpolation = r.frame_interpolation;
    s->frame_interpolation_fps = r.frame_interpolation_fps;
    s->audio_spu_hq = r.spu_hq;
    s->auto_skip_fmv = r.auto_skip_fmv;
    s->fmv_skip_no_xa = r.fmv_skip_no_xa;
    s->fmv_skip_no_xa_hold = r.fmv_skip_no_xa_hold;
    s->fmv_skip_total_table = static_cast<uint32_t>(r.fmv_skip_total_table);
    s->fmv_skip_movie_id = static_cast<uint32_t>(r.fmv_skip_movie_id);
    if (r.fmv_skip_end_total != 0) s->fmv_skip_end_total = static_cast<uint16_t>(r.fmv_skip_end_total);
}

int psx_video_set_scanlines(int on, float strength) {
    g_settings.video_scanlines = on != 0;
    if (strength >= 0.0f && strength <= 1.0f) g_settings.video_scanline_strength = strength;
    return gl_renderer_set_scanlines(g_settings.video_scanlines, g_settings.video_scanline_strength);
}

int psx_video_get_scanlines(float* strength) {
    if (strength) *strength = g_settings.video_scanline_strength;
    return g_settings.video_scanlines;
}
