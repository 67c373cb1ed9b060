// The overlay code configuration digest: every game.toml setting that changes the code
// generated for guest overlays, reduced to one 32-bit value that names the overlay cache
// folder ("gc" and eight lower-case hex digits). The labels, orders and encodings are an
// interface shared with the overlay toolchain and must not change.
#pragma once

#include <cstdint>

#include <string>

#include "config/game_config.h"
#include "runtime/overlay/overlay_setup.h"

namespace MorvexV4 {

// The digest's start value; the overlay toolchain starts from the same constant.
inline constexpr uint32_t kOverlayCodegenHashStart = 0x4D565831u;

// A pure function of the record: FNV-1a steps over the labelled, sorted settings.
uint32_t overlay_codegen_config_hash(const GameConfig& cfg);

// The overlay cache set-up's inputs from a loaded project file, all but the executable's folder;
// `game_file` is the --game argument as given (empty: none).
OverlaySetupInput overlay_setup_input(const GameConfig& cfg, const std::string& game_file);

}  // namespace MorvexV4
