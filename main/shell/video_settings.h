// The frontend's settings (the record and the host state in main/frontend/frontend_settings.h,
// the widescreen state in main/frontend/widescreen_projection.h) and what the shell keeps beside
// them: the mods' overrides and the bezel artwork.
#pragma once

#include <cstdint>
#include <string>

// Settings kept by the modules that use them: movie skipping and load acceleration (speed
// control), the logical width and timing generation (window and cadence), the stick deadzones,
// pad hotkeys, rewind switch and pad count (input).
#include "main/frontend/frontend_settings.h"
#include "main/frontend/input_config.h"  // controller_deadzone
#include "main/frontend/pad_claims.h"    // pad hotkey codes, g_rewind_enabled
#include "main/frontend/pad_convert.h"   // controller_anti_deadzone
#include "main/frontend/pad_sampling.h"  // g_offline_pad_count
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_speed.h"
#include "main/frontend/present_window.h"
#include "main/frontend/widescreen_projection.h"

// Mod-owned overrides (reset before the mod plan, read back after it).
extern int g_mod_texfilter;
extern int g_mod_load_wall_multiplier, g_mod_load_release_frames;
extern int g_mod_disc_speed_divisor, g_mod_disc_instant_rate;

extern std::string g_bezel_path;
