// The run-time blocks of game.toml ([localization], [runtime], [tessaly_timing], [timing],
// [video], [audio], [controller]): the game's defaults, which the launcher hands to their owners
// and the user's settings then override. Every field starts at the value that stands when the
// file does not set it; a `has_` flag records that the file set its partner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace MorvexV4 {

struct RuntimeConfig {
    struct LanguageOption {
        std::string code;   // "en"
        std::string label;  // shown in menus; the code when the file gives none
    };
    struct WarmCdRoute {
        int32_t arm_lba = 0;
        std::vector<int32_t> lbas;  // 1..64 sectors
        uint32_t instant_max_per_frame = 32;
    };
    // Matches PsxGcsRamGate's fields (runtime/devices/cycle_scale.h) as written in the file.
    struct GuestCycleScaleGatePred {
        uint32_t addr = 0;
        uint32_t size = 4;
        uint32_t mask = 0xFFFFFFFFu;
        uint32_t value = 0;
    };

    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;  // "digital" or "dualshock"
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    uint32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;  // project-relative, not resolved
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;  // segment prefix kept
    std::vector<uint32_t> overlay_native_block;
    bool has_tessaly_timing = false;
    std::string tessaly_timing_mode = "stock";
    uint32_t tessaly_timing_extra_early = 0;
    uint32_t tessaly_timing_extra_late = 0;
    uint32_t supersampling = 1;
    uint32_t depth24_trailing_margin = 8;
    int32_t internal_resolution = 0;  // 0 not set; else as psx_ir_parse
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    uint32_t resolution_reference_lines = 240;
    uint32_t window_width = 0;  // 0 not set
    bool antialiasing = true;
    int32_t antialiasing_mode = 0;  // 0 off, 1 fxaa, 2 fxaa_hq
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    int32_t supersample_milli = 1000;
    int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
    int32_t fmv_filter = 0;         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t renderer = 1;           // 0 software, 1 opengl, 2 vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = true;
    bool has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    int32_t texture_lod = 0;  // 0 off, 1 mipmap
    int32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    int32_t dithering = 1;  // 0 off, 1 on, 2 fine
    bool pgxp_color_correction = false;
    int32_t pgxp_seam = 0;  // 0 off, 1 fine, 2 wide
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    int32_t frame_generation_method = 0;  // 0 redraw, 1 reprojection
    uint32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;  // at most 8
    bool present_thread = false;
    bool low_latency_input = true;
    int32_t vsync = 1;  // 1 on, 0 off, -1 adaptive, 2 vrr
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;  // 0 follows the display
    bool offer_frame_interpolation = true;
    int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    int32_t fmv_skip_total_table = 0;
    int32_t fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;
    int32_t aspect_ratio_w = 4;
    int32_t aspect_ratio_h = 3;
    uint32_t buffer_ms = 180;
    bool spu_hq = false;
    bool has_pad_mode = false;
    int32_t p1_mode = 1;  // 1 analog, 2 digital
    int32_t p2_mode = 1;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    uint32_t deadzone = 0;
    bool has_multitap_port = false;
    uint32_t multitap_port = 1;
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_multitap = false;
    bool multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    uint32_t anti_deadzone = 0;
};

}  // namespace MorvexV4
