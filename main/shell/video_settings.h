// The frontend's settings (the record in main/frontend/frontend_settings.h) and the state kept
// beside them: widescreen, the mods' overrides, the host's renderer handles.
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

// Widescreen state.
extern int g_ws_native_wide;
extern int g_ws_anchor_addr;
extern int g_ws_hud_sprt;
extern int g_ws_engaged;
extern int g_ws_adaptive_view, g_ws_adaptive_max_num, g_ws_adaptive_max_den;

// Mod-owned overrides (reset before the mod plan, read back after it).
extern int g_mod_texfilter;
extern int g_mod_load_wall_multiplier, g_mod_load_release_frames;
extern int g_mod_disc_speed_divisor, g_mod_disc_instant_rate;

// Host state kept beside the settings.
extern int g_gl_active, g_vk_active;
extern int g_gl_fbo_present;
extern std::string g_bezel_path;

// Mods reach these two by their C names.
extern "C" {
// Scanlines on or off; a strength from 0.0 to 1.0 is stored, any other keeps the stored one.
// Returns what the renderer answers.
int psx_video_set_scanlines(int on, float strength);
// Writes the strength when asked; returns whether scanlines are on.
int psx_video_get_scanlines(float* strength);
}
