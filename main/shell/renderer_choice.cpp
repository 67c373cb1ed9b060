/*
 * Picks the render backend, then applies the video settings to it. Both steps work on one shared
 * settings record: environment variables override its fields, and the corrected values are written
 * back so that later code sees what is in effect. The backend has to be chosen first, because the
 * scale limit depends on the final renderer kind and the scale is set on, and read back from, the
 * installed backend. A netplay session takes its own branch for the backend and for the scale.
 */
#include "main/shell/renderer_choice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/brindle_port.h"
#include "config/value_parsers.h"
#include "main/frontend/internal_res.h"
#include "main/frontend/shell_handoff.h"
#include "main/shell/launch_options.h"
#include "main/shell/netplay_prep.h"
#include "main/shell/video_settings.h"
#include "mods/mod_runtime.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_backend.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/neighbours.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gte/pgxp.h"

namespace {
// The frontend's settings record, which the shell fills from the configuration.
FrontendSettings& settings = frontend_settings_record();
}  // namespace

namespace {

// Any kind other than 0 and 2 is named "opengl".
const char* renderer_name(int kind) { return kind == 0 ? "software" : kind == 2 ? "vulkan" : "opengl"; }

// Set and on (empty, an off word or a leading '0' is off); unset keeps the value.
void flag(const char* name, int* target) {
    const char* v = env_get(name);
    if (v) *target = env_switch_read(name, false) ? 1 : 0;
}

// An unset variable keeps the value, but one that is set always replaces it: atoi turns empty or
// non-numeric text into 0.
void decimal(const char* name, int* target) {
    const char* v = env_get(name);
    if (v) *target = std::atoi(v);
}

// Cross-multiplied to avoid division, so 4:3 (12 = 12) and 8:6 (24 = 24) both match, while 16:9
// (48 against 36) does not.
bool aspect_is_43(void) { return settings.video_aspect_num * 3 == settings.video_aspect_den * 4; }

}  // namespace

// A null backend stands for software rendering. Kind 0 passes null directly, and a GL or Vulkan
// backend that is unavailable ends in the same state after the fallback line. The settings record
// is not touched, so it still holds the kind that was asked for.
void renderer_install(int kind) {
    if (kind == RENDERER_OPENGL || kind == RENDERER_VULKAN) {
        const GpuBackend* t = kind == RENDERER_OPENGL ? gl_backend_get() : vk_backend_get();
        const char* label = kind == RENDERER_OPENGL ? "opengl" : "vulkan";
        gr_install_backend(t);
        if (t)
            std::printf("morvex: renderer = %s (%s)\n", label, t->name);
        else
            std::printf("morvex: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                        label);
        std::fflush(stdout);
        return;
    }
    gr_install_backend(nullptr);
}

int choose_renderer(int netplay) {
    // Comes before the netplay check so that the check judges the OpenGL renderer the hidden
    // context will use, not the configured one.
    if (frontend_headless_opengl()) settings.video_renderer = 1;
    // Judged on the renderer as asked: a profile that needs texture banks refuses a Vulkan request
    // even though it would run as OpenGL.
    if (netplay && !psx_mod_netplay_renderer_allowed(settings.video_renderer)) {
        std::fprintf(stderr,
                     "morvex: this title's netplay profile requires OpenGL retained textures; select the OpenGL "
                     "renderer\n");
        // Nothing has been installed at this point, so the caller has to treat 1 as a reason to
        // stop.
        return 1;
    }
    // Replaced before either branch below, because the netplay branch expects OpenGL or software,
    // and the scale limit chosen later reads this field too.
    if (settings.video_renderer == 2) {
        std::printf(
            "morvex: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL instead.\n");
        settings.video_renderer = 1;
    }
    if (netplay) {
        netplay_choose_renderer();
    } else {
        // Clears what a netplay session may have left set, so that an offline game does not
        // inherit its presentation or the CPU-authoritative mode.
        s_netplay_gl_present = s_netplay_sim_native_scale = 0;
        gl_renderer_set_cpu_auth_dual(0);
        // Headless without a hidden GL context has nothing to draw with, so software is installed
        // while the setting keeps the player's choice.
        const int kind = frontend_headless() && !frontend_headless_opengl() ? 0 : settings.video_renderer;
        renderer_install(kind);
        // The "(headless)" mark appears only where headless mode overrode another renderer; a
        // player who had already chosen software sees no suffix.
        const char* suffix = frontend_headless_opengl()                                ? " (hidden context)"
                             : (frontend_headless() && settings.video_renderer != 0) ? " (headless)"
                                                                              : "";
        std::printf("morvex: renderer backend requested: %s%s\n", renderer_name(kind), suffix);
    }
    // The port's own key wins over the shared setting, and the result is held to 0..2: -1 becomes
    // 0 and 5 becomes 2. This applies to netplay sessions as well.
    int fs = brindle_port_settings().number("fullscreen", settings.fullscreen);
    settings.fullscreen = fs < 0 ? 0 : fs > 2 ? 2 : fs;
    return 0;
}

// The order matters: resolution and supersample overrides first, then the scale, its clamp and the
// backend call, then the filter, precision and presentation options. Most options follow one
// pattern, in which the variable overrides the record and the record is passed to the renderer, so
// an override placed after its setter would have no effect on it.
void apply_video_settings(int netplay) {
    if (const char* v = env_get("PSX_INTERNAL_RESOLUTION")) {
        int32_t lines = 0;
        // Parsed into a local first, so text that is not understood leaves the earlier value in
        // the record.
        if (psx_ir_parse(v, &lines))
            settings.video_internal_res_env = lines;
        else
            std::printf(
                "morvex: PSX_INTERNAL_RESOLUTION=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
                "or lines)\n",
                v);
    }
    if (const char* v = env_get("PSX_SUPERSAMPLE")) {
        // The factor is held in thousandths, so 1500 means 1.5x and 1000 means no supersampling. A
        // result of 0 marks text that could not be read and keeps the current factor.
        const int milli = psx_ss_parse_milli(v);
        if (milli != 0)
            settings.video_ss_milli = milli;
        else
            std::printf("morvex: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
    if (const char* v = env_get("PSX_AA_MODE")) {
        if (std::strcmp(v, "off") == 0)
            settings.video_post_aa = 0;
        else if (std::strcmp(v, "fxaa") == 0)
            settings.video_post_aa = 1;
        else if (std::strcmp(v, "fxaa_hq") == 0)
            settings.video_post_aa = 2;
        else
            std::printf("morvex: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
    }
    if (settings.video_ss_milli != 1000)
        std::printf("morvex: supersample %.3gx on the internal-resolution target\n",
                    settings.video_ss_milli / 1000.0);
    apply_internal_resolution(0);  // no window yet: no display height
    // Gives the scale a floor of 1 before the upper limit is applied.
    if (settings.video_scale <= 0) settings.video_scale = 1;
    flag("PSX_DYNRES", &settings.video_dynres_env);
    if (const char* v = env_get("PSX_DYNRES_MIN")) {
        int32_t lines = 0;
        if (psx_ir_parse(v, &lines))
            settings.video_dynres_min_env = lines;
        else
            std::printf(
                "morvex: PSX_DYNRES_MIN=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
                "lines)\n",
                v);
    }
    // Must match the kind worked out when the backend was installed. The configured renderer alone
    // would allow OpenGL's limit of 32 in a headless run that really uses software, where the
    // limit is 4: a scale of 8 then becomes 4.
    const int kind = frontend_headless() && !frontend_headless_opengl() ? 0 : settings.video_renderer;
    const int max_scale = kind == 1 ? 32 : 4;
    if (settings.video_scale > max_scale) {
        std::printf("morvex: supersampling %dx clamped to %dx (%s maximum)\n", settings.video_scale, max_scale,
                    renderer_name(kind));
        settings.video_scale = max_scale;
    }
    // Kept apart because video_scale is overwritten below with the scale the backend reports. This
    // one stays at the clamped request, and the later messages use it.
    settings.video_requested_scale = settings.video_scale;
    if (netplay) {
        settings.video_scale_applies = netplay_apply_scale();
    } else {
        gr_set_scale(settings.video_scale);
        settings.video_scale_applies = 1;
    }
    settings.video_scale = gr_scale();

    decimal("PSX_TEXTURE_FILTER", &settings.video_texfilter);
    // A mod's filter of 0 or more takes precedence for the backend call without being written into
    // the record; a negative value means that no mod has chosen one.
    gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : settings.video_texfilter);

    // Filled by position, so the order must follow the struct's members exactly. Many of these are
    // plain numbers, and two swapped lines could compile without complaint.
    const PGXPSessionSettings pgxp{settings.video_geometry_correction,
                                   settings.video_perspective_texturing,
                                   settings.video_pgxp_cpu_mode,
                                   settings.video_pgxp_tolerance,
                                   settings.video_pgxp_position_fallback,
                                   settings.video_pgxp_tolerance_set,
                                   settings.video_pgxp_position_fallback_set,
                                   settings.video_pgxp_preserve_projection,
                                   settings.video_pgxp_mod_only,
                                   psx_netplay_active()};
    PGXPSessionPlan precision{};
    PGXPSessionReport report{};
    psx_pgxp_session_arm(&precision, &pgxp, &report);
    // A negative report field means the environment gave no value. Zero is a real "off" and must
    // be copied, hence the test for >= 0.
    if (report.env_geometry >= 0) settings.video_geometry_correction = report.env_geometry;
    if (report.env_perspective >= 0) settings.video_perspective_texturing = report.env_perspective;
    if (report.env_cpu_mode >= 0) settings.video_pgxp_cpu_mode = report.env_cpu_mode;
    std::printf("BRINDLE_PRECISION geometry=%d perspective=%d cpu_tracking=%d culling=%d\n",
                precision.geometry_correction, precision.texture_correction, precision.cpu_mode, precision.culling);
    std::fflush(stdout);

    flag("PSX_PGXP_DEPTH", &settings.video_pgxp_depth_buffer);
    flag("PSX_PGXP_COLOR", &settings.video_pgxp_color_correction);
    decimal("PSX_PGXP_SEAM", &settings.video_pgxp_seam);
    gl_renderer_set_pgxp_depth(settings.video_pgxp_depth_buffer);
    flag("PSX_FMV_CHROMA", &settings.video_fmv_chroma);
    gl_renderer_set_fmv_chroma_smoothing(settings.video_fmv_chroma);
    decimal("PSX_TEXTURE_LOD", &settings.video_texture_lod);
    decimal("PSX_ANISO", &settings.video_aniso);
    gl_renderer_set_texture_lod(settings.video_texture_lod, settings.video_aniso);
    flag("PSX_ACCURATE_BLENDING", &settings.video_accurate_blending);
    gl_renderer_set_accurate_blending(settings.video_accurate_blending);
    decimal("PSX_DITHERING", &settings.video_dithering);
    gl_renderer_set_dithering(settings.video_dithering);
    gl_renderer_set_pgxp_color_perspective(settings.video_pgxp_color_correction);
    gl_renderer_set_pgxp_seam(settings.video_pgxp_seam);
    if (const char* v = env_get("PSX_PGXP_DEPTH_THRESHOLD"))
        settings.video_pgxp_depth_threshold = static_cast<float>(std::atof(v));
    gl_renderer_set_pgxp_depth_threshold(settings.video_pgxp_depth_threshold);
    // There is no settings field for this switch, so the setter is called only when the variable
    // exists; otherwise the renderer keeps its own default.
    if (env_get("PSX_GL_TEXWIN_BATCH")) {
        int on = 0;
        flag("PSX_GL_TEXWIN_BATCH", &on);
        gl_renderer_set_texture_window_batching(on);
    }
    flag("PSX_RENDER_THREAD", &settings.render_thread);
    flag("PSX_PRESENT_THREAD", &settings.present_thread);
    decimal("PSX_PRESENT_THREAD_SLOTS", &settings.present_thread_slots);
    // Zero or less, which is also what non-numeric text turns into, falls back to 3 slots. The
    // render thread's frame count below is treated the same way, with 2.
    if (settings.present_thread_slots <= 0) settings.present_thread_slots = 3;
    flag("PSX_FRAME_GEN", &settings.frame_generation);
    // Unknown text is reported and an empty value passes silently; both keep the configured
    // method.
    if (const char* v = env_get("PSX_FRAME_GEN_METHOD")) {
        if (std::strcmp(v, "reprojection") == 0)
            settings.frame_generation_method = 1;
        else if (std::strcmp(v, "redraw") == 0)
            settings.frame_generation_method = 0;
        else if (*v)
            std::fprintf(stderr, "morvex: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
    }
    decimal("PSX_RENDER_THREAD_FRAMES", &settings.render_thread_frames);
    if (settings.render_thread_frames <= 0) settings.render_thread_frames = 2;
    flag("PSX_SCANLINES", &settings.video_scanlines);
    if (const char* v = env_get("PSX_SCANLINE_STRENGTH")) {
        const double s = std::atof(v);
        // A value outside 0..1 is ignored, not clamped: "1.5" keeps the configured strength, not
        // 1.0.
        if (s >= 0.0 && s <= 1.0) settings.video_scanline_strength = static_cast<float>(s);
    }
    gl_renderer_set_scanlines(settings.video_scanlines, settings.video_scanline_strength);
    if (precision.geometry_correction || precision.texture_correction)
        std::printf("morvex: geometry correction %s, perspective texturing %s%s%s%s\n",
                    precision.geometry_correction ? "on" : "off", precision.texture_correction ? "on" : "off",
                    precision.culling ? ", precise culling" : "", settings.video_pgxp_mod_only ? " (PGXP mod)" : "",
                    precision.geometry_correction && settings.video_requested_scale < 2
                        ? " (needs [video] supersampling >= 2 to be visible)"
                        : "");
    gl_renderer_set_display_aspect(settings.video_aspect_num, settings.video_aspect_den);
    if (!aspect_is_43()) {
        frontend_set_ws_engaged(1);
        std::printf("morvex: widescreen %d:%d (%s%s%s; engages at game entry)\n", settings.video_aspect_num,
                    settings.video_aspect_den,
                    frontend_ws_native_wide() ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    frontend_ws_anchor_addr() ? " + sprite tags" : "", frontend_ws_hud_sprt() ? " + HUD squash" : "");
    }
    gpu_set_screen_kind(static_cast<uint32_t>(settings.video_screen));
    // Zero at any level means no choice there, so the search moves on: the environment, then a
    // mod's request, then the configuration. With 0, 1080 and 720 the result is 1080.
    const int ir = settings.video_internal_res_env       ? settings.video_internal_res_env
                   : psx_mod_internal_resolution_request() ? psx_mod_internal_resolution_request()
                                                           : settings.video_internal_res;
    if (ir != 0) {
        // The buffer is declared outside the inner block because label may point into it until the
        // message is printed. A value without a name of its own, such as 900, reads "900 lines".
        char lines[32];
        const char* label = psx_ir_label_for(ir);
        if (!label) {
            std::snprintf(lines, sizeof lines, "%d lines", ir);
            label = lines;
        }
        // The value -1 depends on the game window, which does not exist yet, so no factor can be
        // given. A requested scale of 2 or more is already known and is printed by the other
        // branch.
        if (ir == -1 && settings.video_requested_scale < 2)
            std::printf("morvex: internal resolution %s (reference %d lines): measured when the game window opens\n",
                        label, settings.video_ref_lines);
        else
            std::printf("morvex: internal resolution %s (reference %d lines): %dx requested\n", label,
                        settings.video_ref_lines, settings.video_requested_scale);
    }
    if (settings.video_requested_scale > 1 || settings.video_texfilter != 0)
        std::printf("morvex: supersampling %dx (antialiasing %s, texture filter %s)\n",
                    settings.video_requested_scale, settings.video_aa ? "on" : "off",
                    settings.video_texfilter == 0 ? "nearest" : "bilinear");
    // Zero means no colour model and prints nothing; any non-zero value other than 1 and 2 is
    // reported as "trinitron".
    if (settings.video_screen != 0)
        std::printf("morvex: screen-colour model %s\n", settings.video_screen == 1   ? "crt"
                                                        : settings.video_screen == 2 ? "composite"
                                                                                       : "trinitron");
    std::fflush(stdout);
}
