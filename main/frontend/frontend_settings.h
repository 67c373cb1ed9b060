// The settings the frontend and the renderer read: one record, filled by the start-up sequence
// from the project file (frontend_settings_apply_project), then the user settings, the port
// settings (through the environment) and the command line. Main thread.
//
// A field the project file sets starts at what the file gives when it leaves the key out
// (MorvexV4::RuntimeConfig), and a field only settings.toml sets at that file's own value
// (MorvexV4::UserSettings), so each such default is written once, in the configuration.
// The other fields carry their start value here.
#pragma once

#include <cstdint>
#include <string>

namespace MorvexV4 {
struct RuntimeConfig;
}

struct FrontendSettings {
    // Renderer, resolution and scale.
    int video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan (a request)
    int video_scale;
    int video_requested_scale = 1;
    int video_scale_applies = 1;
    int video_internal_res;  // 0 none, -1 match the display, else lines
    int video_internal_res_env = 0;
    int video_ref_lines;
    int video_ss_milli;
    int video_dynres;
    int video_dynres_env = -1;  // -1 not given
    int video_dynres_min;
    int video_dynres_min_env = 0;
    int video_depth24_trailing_margin;
    int video_hidpi_window = 0;

    // Window and presentation.
    int video_win_w = 0;  // 0: the window's own width
    int video_aspect_num, video_aspect_den;
    int video_aa;
    int video_vsync;  // 0 off, 1 on, 2 variable refresh, -1 adaptive
    int video_screen;
    int video_scanlines;
    float video_scanline_strength;
    int video_fmv_filter;
    int video_post_aa;
    float video_bloom;
    std::string video_post_shader;

    // Texture sampling and precision.
    int video_texfilter;
    int video_texture_lod;
    int video_aniso;
    int video_accurate_blending;
    int video_dithering;
    int video_fmv_chroma;
    int video_geometry_correction;
    int video_perspective_texturing;
    int video_pgxp_cpu_mode;
    float video_pgxp_tolerance;
    int video_pgxp_tolerance_set;
    int video_pgxp_position_fallback;
    int video_pgxp_position_fallback_set;
    int video_pgxp_preserve_projection;
    int video_pgxp_mod_only;
    int video_pgxp_depth_buffer;
    int video_pgxp_color_correction;
    int video_pgxp_seam;
    float video_pgxp_depth_threshold;
    double fov_scale = 1.0;  // as a project file without [video] fov_scale reads

    // Pacing, threads and frame generation.
    int low_latency_input;
    int render_thread;
    int render_thread_frames = 2;
    int present_thread;
    int present_thread_slots = 3;
    int frame_generation;
    int frame_generation_method;
    int frame_interpolation;
    int frame_interpolation_fps;
    int frame_interpolation_blend = 0, frame_interpolation_source = 0;
    int smooth_60fps = 0;

    // Movie auto-skip: on or off, the no-audio movies' hold in frames, and the game's table of
    // movie ends (its address, the address of the playing movie's number, the end written).
    int auto_skip_fmv;
    int fmv_skip_no_xa;
    int fmv_skip_no_xa_hold;
    uint32_t fmv_skip_total_table;
    uint32_t fmv_skip_movie_id;
    uint16_t fmv_skip_end_total = 3;  // a project file's 0 keeps it

    // Window mode, audio and rewind.
    int fullscreen;
    int audio_freq;
    int audio_spu_hq;
    int rewind_depth, rewind_interval;
};

extern FrontendSettings g_settings;

// The record as it stands before any file is read.
FrontendSettings frontend_settings_defaults(void);
// Writes the fields the project file's run-time blocks set.
void frontend_settings_apply_project(FrontendSettings* s, const MorvexV4::RuntimeConfig& r);

// How the host runs, which the shell decides and every part of the frontend reads. All start
// at 0. The launch flags: run without a window; headless but with OpenGL validated in a hidden
// window; the window is created hidden and message boxes are suppressed.
extern int g_headless;
extern int g_headless_opengl;
extern int g_hidden_window;
// The renderer driving the window: OpenGL, Vulkan; OpenGL presenting through the CPU path.
extern int g_gl_active, g_vk_active;
extern int g_gl_fbo_present;

// Mods reach these two by their C names.
extern "C" {
// Scanlines on or off; a strength from 0.0 to 1.0 is stored, any other keeps the stored one.
// Returns what the renderer answers.
int psx_video_set_scanlines(int on, float strength);
// Writes the strength when asked; returns whether scanlines are on.
int psx_video_get_scanlines(float* strength);
}
