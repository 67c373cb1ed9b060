// The project file's netplay block, widescreen group and direct pad shortcut, handed to their
// owners by the start-up (only when a project file was loaded).
#pragma once

#include <cstdint>
#include <string>

#include "config/game_config.h"

// The local viewport aspect code of a configured text: "16:9" 1, "21:9" 2, "adaptive" 3,
// "fixed" 4, anything else 0.
int netplay_viewport_aspect_code(const std::string& text);

// The pad shortcut code for a direct shortcut: 1000 + (1 << button) for an SDL gamepad button name
// below 26, with `*target` the hotkey global of the named shortcut; 0 when the shortcut or the
// button is not recognised.
int32_t direct_shortcut_code(const std::string& shortcut, const std::string& button, int32_t** target);

// The netplay block: disc expectation and per-disc fingerprints, local viewport, its aspect,
// width sites, native-wide viewport and state gate, and content negotiation.
void handoff_netplay_block(const MorvexV4::GameConfig& g);
// The widescreen group: switches and native-wide settings, then the code-site tables, the
// draw-distance clamps, the aspect cone, the dome sites and the backdrop sites, to their owners.
void handoff_widescreen_block(const MorvexV4::GameConfig& g);
// The HUD sizing the game's configuration asked for.
extern int g_ws_auto_ui_proportional_cfg;
// [controller] direct_shortcut and its button; an unknown one is reported and ignored.
void handoff_direct_shortcut(const MorvexV4::RuntimeConfig& r);
