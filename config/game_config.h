// The per-game project file, game.toml, read once at start-up into one plain record that the
// start-up sequence copies to each value's owner and then drops.
//
// Map of the folder: host_paths (path rules, project root, BIOS image lookup), value_parsers
// (texts shared with the settings file), toml_readers (typed key readers), game_config (the
// loader's frame and [game]), game_sections ([netplay], [recompiler], [data_shards],
// [load_accel.vsync_query]), runtime_block and runtime_video (RuntimeConfig).
//
// Conventions of the file: guest addresses, instruction words and masks are TOML strings of hex
// digits converted by parse_hex under the key's dotted label; paths resolve against the project
// root; the physical address of a guest address is address & 0x1FFFFFFF, so KUSEG, KSEG0 and
// KSEG1 views are one site; main RAM is the physical range below 0x800000.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/runtime_config.h"
#include "config/widescreen_config.h"

namespace MorvexV4 {

struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;  // as written; a multiple of 4
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

// Member order is the file's documented order; new groups go where their marker stands.
struct GameConfig {
    std::filesystem::path config_path;  // absolute
    std::filesystem::path project_root;
    // [game] (or [program])
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;  // by position in discs; empty text: none
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;  // lower case
    // [netplay]: the disc rules fit NetplayDiscExpect (runtime/cdrom/disc_identity.h)
    bool require_cue = false;
    int32_t required_tracks = 0;  // below 1: any count
    bool has_required_leadout_lba = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;                      // lower case; empty: any
    std::vector<std::string> required_disc_fps;        // by position in discs
    std::string local_viewport;                        // "" or "vertical_split"
    std::string local_viewport_aspect;                 // "", "16:9", "21:9", "fixed", "adaptive"
    std::string local_viewport_renderer;               // "", "native_wide", "projection"
    std::vector<uint32_t> local_viewport_width_sites;  // at most 16
    uint32_t local_viewport_state_addr = 0;
    std::vector<uint32_t> local_viewport_state_values;
    bool content_negotiation = false;
    // [recompiler] settings and [[recompiler.patch]]
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path bios_config;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RecompilerPatch> patches;
    RuntimeConfig runtime;
    // [widescreen], first part
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    uint8_t auto_ui_anchor = 0;  // 0 edges, 1 in place
    uint8_t auto_ui_size = 0;    // 0 original, 1 proportional
    std::vector<uint32_t> data_shard_funcs;
    // [recompiler] code-site lists
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    // [load_accel.vsync_query]: the arguments of psx_vsync_query_hle_configure
    // (runtime/exec/vsync_query.h) and its two horizon site lists
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;
    // [widescreen.cull] site lists and tables
    std::vector<uint32_t> bias_sites;
    std::vector<uint32_t> bias_lower_sites;
    std::vector<uint32_t> range_sites;
    std::vector<uint32_t> a1_sites;
    std::vector<uint32_t> screen_x_sites;
    std::vector<uint32_t> slti_sites;
    std::vector<uint32_t> slti_lower_sites;
    std::vector<uint32_t> bltz_sites;
    std::vector<uint32_t> negsub_sites;
    std::vector<uint32_t> vxrange_sites;
    std::vector<uint32_t> depth_sites;
    std::vector<uint32_t> plane_nx_sites;
    std::vector<uint32_t> xclip_load_sites;
    std::vector<uint32_t> nclip_keep_sites;
    std::vector<uint32_t> nclip_exact_sites;
    std::vector<uint32_t> branch_keep_sites;
    std::vector<WidescreenCullKeepSite> keep;
    std::vector<WidescreenCullScaleSite> scale;
    std::vector<WidescreenAngleSite> angle;
    WidescreenAspectCone aspect_cone;
    uint32_t guard_pixels = 0;               // 0..256
    uint32_t activation_guard_pixels = 0;    // 0..256
    std::vector<uint32_t> screen_w_imms;     // the loader starts them at {320, 321}
    std::vector<uint32_t> screen_h_imms;     // and {224, 241}
    std::vector<uint32_t> backdrop_x_sites;  // [widescreen.backdrop]
    std::vector<uint32_t> backdrop_unsquash_funcs;
    std::vector<uint32_t> dome_call_sites;  // [widescreen.dome]
    bool auto_screen_x = false;
    bool auto_backdrop = false;
    // [widescreen], second part
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values;
    bool native_wide = true;
    bool nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0;
    uint32_t nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    int32_t nw_textured_edge_scale = 0;  // 0, or 100..400
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bound;
    bool offer = true;
    bool offer_vulkan = false;   // [video]
    bool adaptive_view = false;  // [widescreen]
    bool offer_ultrawide = false;
    // [widescreen.bg2d]
    uint32_t bg2d_count_site = 0;
    uint32_t bg2d_startcol_site = 0;
    uint32_t bg2d_startx_site = 0;
    uint32_t bg2d_stream_left_site = 0;
    uint32_t bg2d_stream_right_site = 0;
    uint32_t bg2d_bufbase_site = 0;
    uint32_t bg2d_cap_site = 0;
    uint32_t bg2d_layer_base = 0x800971F8;
    uint32_t bg2d_ring_base = 0x800A21B8;
    uint32_t bg2d_map_size_addr = 0x800CD338;
    uint32_t bg2d_layer_stride_addr = 0x8008EC10;
    uint32_t bg2d_ring_cols = 64;  // a power of two
    uint32_t bg2d_layer_count = 3;
    uint32_t bg2d_layer_struct_stride = 84;
    uint32_t bg2d_init_func = 0;
    uint32_t bg2d_packet_cap = 1000;
    std::vector<uint32_t> bgez_sites;  // [widescreen.cull]
    std::vector<uint32_t> clip_edge_x_load_sites;
    uint32_t clip_edge_width = 0;                             // 1..1024; 0 not set
    std::vector<WidescreenMaskedRejectSite> masked_reject;    // at most 256
    std::vector<DrawDistanceClampSite> draw_distance_clamps;  // [[draw_distance.clamp]]
};

// Reads game.toml (absolute, or relative to the current folder). Every fault ends the load with
// one std::runtime_error naming the file or the key; toml11's own errors pass through unchanged
// except a syntax error, which becomes "TOML syntax error in <path>: <description>".
GameConfig load_game_config(const std::filesystem::path& path);

}  // namespace MorvexV4
