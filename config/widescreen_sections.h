// The loader's widescreen stages and the draw-distance clamps, each reading its tables of a
// parsed game.toml into the record. Not for callers outside config/.
#pragma once

#include <string>

#include <toml.hpp>

#include "config/game_config.h"

namespace MorvexV4 {

// [widescreen] with [[widescreen.signed_x_bound]], [widescreen.cull] with its site tables and
// aspect cone, then [widescreen.bg2d], [widescreen.backdrop] and [widescreen.dome], in that
// order. `path_text` is the file as messages show it.
void read_widescreen_group(const toml::value& doc, const std::string& path_text, GameConfig& cfg);

// [[draw_distance.clamp]], the last table the loader reads.
void read_draw_distance_clamps(const toml::value& doc, const std::string& path_text, GameConfig& cfg);

}  // namespace MorvexV4
