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
  std::string required_disc_fp;                // lower case; empty: any
  std::vector<std::string> required_disc_fps;  // by position in discs
  std::string local_viewport;                  // "" or "vertical_split"
  std::string local_viewport_aspect;           // "", "16:9", "21:9", "fixed", "adaptive"
  std::string local_viewport_renderer;         // "", "native_wide", "projection"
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
  // WIDESCREEN GROUP 1: sprite_tag_funcs .. auto_ui_size go here.
  std::vector<uint32_t> data_shard_funcs;
  // [recompiler] code-site lists
  std::vector<uint32_t> mod_function_entry_funcs;
  std::vector<uint32_t> mod_instruction_sites;
  std::vector<uint32_t> hot_funcs;
  bool load_charge_batch = false;
  std::vector<uint32_t> load_charge_batch_funcs;
  // [load_accel.vsync_query]: the arguments of psx_vsync_query_hle_configure
  // (runtime/devices/vsync_query.h) and its two horizon site lists
  uint32_t vsync_query_func = 0;
  uint32_t vsync_query_counter_addr = 0;
  uint32_t vsync_query_gpustat_ptr_addr = 0;
  uint32_t vsync_query_timer1_ptr_addr = 0;
  uint32_t vsync_query_timer1_cache_addr = 0;
  std::vector<uint32_t> event_horizon_sites;
  std::vector<uint32_t> event_horizon_extra_sites;
  bool event_horizon_any = false;
  // WIDESCREEN GROUP 2: the cull-site lists .. offer go here.
  bool offer_vulkan = false;  // [video]
  // WIDESCREEN GROUP 3: adaptive_view .. masked_reject go here.
  // DRAW DISTANCE: draw_distance_clamps goes here.
};

// Reads game.toml (absolute, or relative to the current folder). Every fault ends the load with
// one std::runtime_error naming the file or the key; toml11's own errors pass through unchanged
// except a syntax error, which becomes "TOML syntax error in <path>: <description>".
GameConfig load_game_config(const std::filesystem::path& path);

}  // namespace MorvexV4
