// The run-time blocks of game.toml ([localization], [runtime], [tessaly_timing], [timing],
// [video], [audio], [controller]): the game's defaults, which the launcher hands to their owners
// and the user's settings then override. Every field starts at the value that stands when the
// file does not set it; a `has_` flag records that the file set its partner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings_table.h"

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
    bool offer_vulkan = false;
    bool texture_window_batching = false;
    uint32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;  // at most 8
    bool offer_frame_interpolation = true;
    bool offer_skip_fmv = true;
    uint32_t buffer_ms = 180;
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
    // The settings of the table (config/settings_table.h) that game.toml gives.
    MORVEX_SETTINGS(MVX_GAME_MEMBER)
};

}  // namespace MorvexV4
