// The loader's stages, each reading one section of a parsed game.toml into the record.
// Not for callers outside config/.
#pragma once

#include <filesystem>
#include <string>

#include <toml.hpp>

#include "config/game_config.h"

namespace MorvexV4 {

// What the stages share while one file loads.
struct GameLoad {
    std::string path_text;  // config_path as messages show it
    std::filesystem::path root;
    std::string exe_text;  // [game] "exe" or "rom" as written, for the default out_stem
};

void read_game_section(const toml::value& doc, GameLoad& load, GameConfig& cfg);
void read_netplay_section(const toml::value& doc, GameConfig& cfg);
void read_recompiler_settings(const toml::value& doc, const GameLoad& load, GameConfig& cfg);
void read_video_offer_and_shards(const toml::value& doc, GameConfig& cfg);
void read_recompiler_sites(const toml::value& doc, GameConfig& cfg);
void read_vsync_query(const toml::value& doc, const GameLoad& load, GameConfig& cfg);

// The run-time blocks, read after every other section but the draw-distance clamps.
RuntimeConfig parse_runtime_block(const toml::value& doc, const std::filesystem::path& project_root);

// Parts of parse_runtime_block kept in their own file.
void read_video_block(const toml::value& video, const std::filesystem::path& project_root, RuntimeConfig& r);
void read_audio_block(const toml::value& audio, RuntimeConfig& r);
void read_controller_block(const toml::value& controller, RuntimeConfig& r);

}  // namespace MorvexV4
