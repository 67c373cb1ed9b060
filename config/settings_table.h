// The table of settings: one row per setting that the project file, settings.toml or an
// environment switch gives and an owner holds. From it come the fields of the configuration
// records (MorvexV4::RuntimeConfig for game.toml, MorvexV4::UserSettings for settings.toml),
// the frontend's record (FrontendSettings), the project file's values written into that record,
// the settings.toml overrides, the settings.toml writer and the environment overrides. A new
// setting is one row here and its readers (config/runtime_video.cpp or runtime_block.cpp for
// game.toml, config/user_settings.cpp for settings.toml).
//
//   MVX_SETTING(owner, game, user, env), each column a group, () where it does not apply:
//   owner  (type, field[, start]): the member of FrontendSettings that holds the setting. Its
//          start value is `start` where given, else what the game column copies from a file
//          without the key, else the settings.toml default of a row without a game column, else
//          zero. () when the frontend does not hold it: the shell takes it by hand.
//   game   (type, member, default, copy): the member of RuntimeConfig that game.toml's reader
//          fills; `copy` is how the frontend's record takes it: set (always), positive (only
//          above 0), nonzero (only other than 0), text (a path, as text).
//   user   (flag, type, member, default, take, table, form, prefix): the member of UserSettings
//          (given when has_<flag> is) and how the frontend takes it: set, or by_hand (the
//          shell's hand-off takes it, with a check or a side effect). `table` is the settings.toml
//          table it is written under, `form` the writer's form of the value (a SettingsText
//          method) and `prefix` the start of its line. Rows are written in the order of this table.
//   env    (switch, reader): the environment switch that overrides the frontend's field last,
//          read by the hand-off function `reader` (main/shell/config_handoff.cpp).
#pragma once

#define MORVEX_SETTINGS(MVX_SETTING)                                                                                      \
    /* [video] of settings.toml, in the order written */                                                                  \
    MVX_SETTING((int, video_renderer), (int32_t, renderer, 1, set),                                                      \
                (renderer, int32_t, renderer, 1, set, video, renderer, "renderer          = "), ())                       \
    MVX_SETTING((int, video_scale), (uint32_t, supersampling, 1, set),                                                   \
                (supersampling, int32_t, supersampling, 1, by_hand, video, integer, "supersampling     = "), ())          \
    MVX_SETTING((int, video_internal_res), (int32_t, internal_resolution, 0, set),                                       \
                (internal_resolution, int32_t, internal_resolution, 0, set, video, resolution, "internal_resolution = "), \
                ())                                                                                                       \
    MVX_SETTING((int, video_dynres), (bool, dynamic_resolution, false, set),                                             \
                (dynamic_resolution, bool, dynamic_resolution, false, set, video, boolean, "dynamic_resolution = "), ())  \
    MVX_SETTING((int, video_dynres_min), (int32_t, dynamic_resolution_min, 720, set),                                    \
                (dynamic_resolution_min, int32_t, dynamic_resolution_min, 720, set, video, resolution,                    \
                 "dynamic_resolution_min = "),                                                                            \
                ())                                                                                                       \
    MVX_SETTING((int, video_win_w), (uint32_t, window_width, 0, positive),                                               \
                (window_width, int32_t, window_width, 1280, set, video, integer, "window_width      = "), ())            \
    MVX_SETTING((int, video_aa), (bool, antialiasing, true, set),                                                        \
                (antialiasing, bool, antialiasing, true, set, video, boolean, "antialiasing      = "), ())                \
    MVX_SETTING((int, video_texfilter), (int32_t, texture_filtering, 0, set),                                            \
                (texture_filtering, int32_t, texture_filtering, 0, set, video, texture_filtering,                         \
                 "texture_filtering = "),                                                                                 \
                ())                                                                                                       \
    MVX_SETTING((int, video_fmv_filter), (int32_t, fmv_filter, 0, set),                                                  \
                (fmv_filter, int32_t, fmv_filter, 0, set, video, fmv_filter, "fmv_filter        = "), ())                 \
    MVX_SETTING((int, video_geometry_correction), (bool, geometry_correction, false, set),                               \
                (geometry_correction, bool, geometry_correction, false, set, video, boolean,                              \
                 "geometry_correction   = "),                                                                             \
                ())                                                                                                       \
    MVX_SETTING((int, video_perspective_texturing), (bool, perspective_texturing, false, set),                           \
                (perspective_texturing, bool, perspective_texturing, false, set, video, boolean,                          \
                 "perspective_texturing = "),                                                                             \
                ())                                                                                                       \
    MVX_SETTING((int, video_screen), (int32_t, crt_filter, 0, set),                                                      \
                (crt_filter, int32_t, crt_filter, 0, set, video, crt_filter, "crt_filter        = "), ())                 \
    MVX_SETTING((int, video_scanlines), (bool, scanlines, false, set),                                                   \
                (scanlines, bool, scanlines, false, set, video, boolean, "scanlines         = "), ())                     \
    MVX_SETTING((float, video_scanline_strength), (double, scanline_strength, 0.5, set),                                 \
                (scanline_strength, double, scanline_strength, 0.5, set, video, number, "scanline_strength = "), ())      \
    /* game.toml's [video] fov_scale has a reader of its own (config/projection_scale.h) */                              \
    MVX_SETTING((double, fov_scale), (),                                                                                  \
                (fov_scale, double, fov_scale, 1.0, by_hand, video, number, "fov_scale         = "), ())                 \
    MVX_SETTING((int, auto_skip_fmv), (bool, auto_skip_fmv, false, set),                                                 \
                (auto_skip_fmv, bool, auto_skip_fmv, false, set, video, boolean, "auto_skip_fmv     = "), ())             \
    MVX_SETTING((), (), (fast_boot, bool, fast_boot, false, by_hand, video, boolean, "fast_boot         = "), ())       \
    MVX_SETTING((), (), (bios_hle, bool, bios_hle, false, by_hand, video, boolean, "bios_hle          = "), ())         \
    MVX_SETTING((int, fullscreen), (), (fullscreen, int32_t, fullscreen, 0, set, video, integer, "fullscreen        = "), \
                ())                                                                                                       \
    MVX_SETTING((int, low_latency_input), (bool, low_latency_input, true, set),                                          \
                (low_latency_input, bool, low_latency_input, true, set, video, boolean, "low_latency_input = "),          \
                ("PSX_LOW_LATENCY_INPUT", env_on))                                                                        \
    MVX_SETTING((int, render_thread), (bool, render_thread, false, set),                                                 \
                (render_thread, bool, render_thread, false, set, video, boolean, "render_thread = "), ())                 \
    MVX_SETTING((int, present_thread), (bool, present_thread, false, set),                                               \
                (present_thread, bool, present_thread, false, set, video, boolean, "present_thread = "), ())              \
    MVX_SETTING((int, frame_generation), (bool, frame_generation, false, set),                                           \
                (frame_generation, bool, frame_generation, false, set, video, boolean, "frame_generation = "), ())        \
    MVX_SETTING((int, video_vsync), (int32_t, vsync, 1, set),                                                            \
                (vsync, int32_t, vsync, 1, set, video, vsync, "vsync             = "), ("PSX_VSYNC", env_vsync))          \
    MVX_SETTING((int, frame_interpolation), (bool, frame_interpolation, false, set),                                     \
                (frame_interpolation, bool, frame_interpolation, false, set, video, boolean, "frame_interpolation = "),   \
                ("PSX_FRAME_INTERPOLATION", env_on))                                                                      \
    MVX_SETTING((int, frame_interpolation_fps), (int32_t, frame_interpolation_fps, 0, set),                              \
                (frame_interpolation_fps, int32_t, frame_interpolation_fps, 0, set, video, integer,                       \
                 "frame_interpolation_fps = "),                                                                           \
                ("PSX_FRAME_INTERPOLATION_FPS", env_interpolation_fps))                                                   \
    /* the ratio is two numbers; the frontend takes both by hand */                                                       \
    MVX_SETTING((int, video_aspect_num), (int32_t, aspect_ratio_w, 4, set),                                              \
                (aspect_ratio, int32_t, aspect_num, 4, by_hand, video, aspect_ratio, "aspect_ratio      = "), ())        \
    MVX_SETTING((), (), (adaptive_view, bool, adaptive_view, false, by_hand, video, boolean, "adaptive_view     = "),   \
                ())                                                                                                       \
    MVX_SETTING((), (), (rewind, bool, rewind, false, by_hand, video, boolean, "rewind            = "), ())             \
    MVX_SETTING((int, rewind_depth), (), (rewind_depth, int32_t, rewind_depth, 50, set, video, integer,                  \
                                          "rewind_depth      = "),                                                        \
                ())                                                                                                       \
    MVX_SETTING((int, rewind_interval), (),                                                                               \
                (rewind_interval, int32_t, rewind_interval, 15, set, video, integer, "rewind_interval   = "), ())         \
    /* [audio] of settings.toml */                                                                                        \
    MVX_SETTING((int, audio_freq), (), (frequency, int32_t, frequency, 44100, set, audio, integer, "frequency = "), ())  \
    MVX_SETTING((int, audio_spu_hq), (bool, spu_hq, false, set),                                                         \
                (spu_hq, bool, spu_hq, false, set, audio, boolean, "spu_hq = "), ())                                      \
    /* game.toml alone */                                                                                                 \
    MVX_SETTING((int, video_aspect_den), (int32_t, aspect_ratio_h, 3, set), (), ())                                      \
    MVX_SETTING((int, video_ref_lines), (uint32_t, resolution_reference_lines, 240, set), (), ())                        \
    MVX_SETTING((int, video_ss_milli), (int32_t, supersample_milli, 1000, set), (), ())                                  \
    MVX_SETTING((int, video_depth24_trailing_margin), (uint32_t, depth24_trailing_margin, 8, set), (), ())               \
    MVX_SETTING((int, video_post_aa), (int32_t, antialiasing_mode, 0, set), (), ())                                      \
    MVX_SETTING((float, video_bloom), (float, bloom, 0.0f, set), (), ())                                                 \
    MVX_SETTING((std::string, video_post_shader), (std::filesystem::path, post_shader, {}, text), (), ())                \
    MVX_SETTING((int, video_texture_lod), (int32_t, texture_lod, 0, set), (), ())                                        \
    MVX_SETTING((int, video_aniso), (int32_t, anisotropic_filtering, 1, set), (), ())                                    \
    MVX_SETTING((int, video_accurate_blending), (bool, accurate_blending, true, set), (), ())                            \
    MVX_SETTING((int, video_dithering), (int32_t, dithering, 1, set), (), ())                                            \
    MVX_SETTING((int, video_fmv_chroma), (bool, fmv_chroma_smoothing, false, set), (), ())                               \
    MVX_SETTING((int, video_pgxp_cpu_mode), (bool, pgxp_cpu_mode, false, set), (), ())                                   \
    MVX_SETTING((float, video_pgxp_tolerance), (double, pgxp_tolerance, 0.5, set), (), ())                               \
    MVX_SETTING((int, video_pgxp_tolerance_set), (bool, has_pgxp_tolerance, false, set), (), ())                         \
    MVX_SETTING((int, video_pgxp_position_fallback), (bool, pgxp_position_fallback, true, set), (), ())                  \
    MVX_SETTING((int, video_pgxp_position_fallback_set), (bool, has_pgxp_position_fallback, false, set), (), ())         \
    MVX_SETTING((int, video_pgxp_preserve_projection), (bool, pgxp_preserve_projection, false, set), (), ())             \
    MVX_SETTING((int, video_pgxp_mod_only), (bool, pgxp_mod_only, false, set), (), ())                                   \
    MVX_SETTING((int, video_pgxp_depth_buffer), (bool, pgxp_depth_buffer, false, set), (), ())                           \
    MVX_SETTING((int, video_pgxp_color_correction), (bool, pgxp_color_correction, false, set), (), ())                   \
    MVX_SETTING((int, video_pgxp_seam), (int32_t, pgxp_seam, 0, set), (), ())                                            \
    MVX_SETTING((float, video_pgxp_depth_threshold), (double, pgxp_depth_threshold, 4096.0, set), (), ())                \
    MVX_SETTING((int, frame_generation_method), (int32_t, frame_generation_method, 0, set), (), ())                      \
    MVX_SETTING((int, fmv_skip_no_xa), (bool, fmv_skip_no_xa, false, set), (), ())                                       \
    MVX_SETTING((int, fmv_skip_no_xa_hold), (int32_t, fmv_skip_no_xa_hold, 4, set), (), ())                              \
    MVX_SETTING((uint32_t, fmv_skip_total_table), (int32_t, fmv_skip_total_table, 0, set), (), ())                       \
    MVX_SETTING((uint32_t, fmv_skip_movie_id), (int32_t, fmv_skip_movie_id, 0, set), (), ())                             \
    /* game.toml's 0 keeps the frontend's three */                                                                        \
    MVX_SETTING((uint16_t, fmv_skip_end_total, 3), (int32_t, fmv_skip_end_total, 0, nonzero), (), ())                    \
    /* the environment alone */                                                                                           \
    MVX_SETTING((int, smooth_60fps), (), (), ("PSX_SMOOTH_60FPS", env_on))

// ---- Expanding the columns ----
// MVX_WITH(macro, extra, group) is macro(extra, the group's elements), or nothing for (). A
// macro that MVX_WITH expands expands a second column with MVX_WITH2.
#define MVX_UNPACK(...) __VA_ARGS__
#define MVX_WITH(macro, extra, group) MVX_WITH_I(macro, extra, MVX_UNPACK group)
#define MVX_WITH_I(macro, extra, ...) __VA_OPT__(macro(extra, __VA_ARGS__))
#define MVX_WITH2(macro, extra, group) MVX_WITH2_I(macro, extra, MVX_UNPACK group)
#define MVX_WITH2_I(macro, extra, ...) __VA_OPT__(macro(extra, __VA_ARGS__))

// The members of the three records.
#define MVX_GAME_MEMBER(owner, game, user, env) MVX_WITH(MVX_GAME_MEMBER_I, , game)
#define MVX_GAME_MEMBER_I(unused, type, member, def, copy) type member = def;
#define MVX_USER_MEMBER(owner, game, user, env) MVX_WITH(MVX_USER_MEMBER_I, , user)
#define MVX_USER_MEMBER_I(unused, flag, type, member, def, take, table, form, prefix) \
    bool has_##flag = false;                                                       \
    type member = def;
#define MVX_FRONTEND_MEMBER(owner, game, user, env) MVX_WITH(MVX_FRONTEND_MEMBER_I, , owner)
#define MVX_FRONTEND_MEMBER_I(unused, type, field, ...) type field __VA_OPT__(= __VA_ARGS__);

// A statement for each row that has both an owner and a second column: macro((type, field),
// the second column's elements).
#define MVX_OWNED(macro, owner, column) MVX_WITH(MVX_OWNED_I, (macro, column), owner)
#define MVX_OWNED_I(mc, type, field, ...) MVX_OWNED_J(MVX_UNPACK mc, type, field)
#define MVX_OWNED_J(...) MVX_OWNED_K(__VA_ARGS__)
#define MVX_OWNED_K(macro, column, type, field) MVX_WITH2(macro, (type, field), column)
