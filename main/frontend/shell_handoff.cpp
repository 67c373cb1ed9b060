/*
 * Gives the shell plain calls over variables that other frontend modules own. Nothing is cached
 * here, so a getter returns the variable's present value and a setter's store is what the next
 * read finds. Most calls are a single load or store with no range check, so the caller must
 * validate first; port and player numbers index arrays directly and must be 0 or 1. The calls that
 * write several variables keep values in step that belong together.
 */
#include "main/frontend/shell_handoff.h"

#include "main/frontend/host_events.h"
#include "main/frontend/input_config.h"
#include "main/frontend/pad_claims.h"
#include "main/frontend/pad_convert.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_driver.h"
#include "main/frontend/present_speed.h"
#include "main/frontend/widescreen_projection.h"
#include "platform/sdl_compat.h"

void frontend_set_headless(int on) { g_headless = on; }
int frontend_headless(void) { return g_headless; }
void frontend_set_headless_opengl(int on) { g_headless_opengl = on; }
int frontend_headless_opengl(void) { return g_headless_opengl; }
void frontend_set_hidden_window(int on) { g_hidden_window = on; }
int frontend_hidden_window(void) { return g_hidden_window; }
void frontend_set_gl_active(int on) { g_gl_active = on; }
int frontend_gl_active(void) { return g_gl_active; }
// Has no matching setter here: the shell can read this flag but not change it through these calls.
int frontend_vk_active(void) { return g_vk_active; }
void frontend_set_gl_fbo_present(int on) { g_gl_fbo_present = on; }

// Returns the live record, not a copy, so whatever the shell writes through the reference takes
// effect in place.
FrontendSettings& frontend_settings_record(void) { return g_settings; }

SDL_Window* frontend_window(void) { return sdl_window; }
// Only the pointer is replaced. A window held before is not destroyed, which stays the task of the
// shell that created it; the renderer and hidden window setters work the same way.
void frontend_set_window(SDL_Window* window) { sdl_window = window; }
SDL_Renderer* frontend_renderer(void) { return sdl_renderer; }
void frontend_set_renderer(SDL_Renderer* renderer) { sdl_renderer = renderer; }
SDL_Window* frontend_headless_gl_window(void) { return s_headless_gl_window; }
void frontend_set_headless_gl_window(SDL_Window* window) { s_headless_gl_window = window; }
PsxWindowFullscreen* frontend_window_fullscreen(void) { return &s_window_fullscreen; }
int frontend_logical_w(void) { return g_logical_w; }
void frontend_set_logical_w(int w) { g_logical_w = w; }

// The size is zeroed along with the pointer, so that the old dimensions cannot pass for those of a
// live texture. SDL frees a renderer's textures together with the renderer, so call this while the
// renderer still exists.
void frontend_release_texture(void) {
    psx_sdl_texture_destroy(sdl_texture);
    sdl_texture = nullptr;
    sdl_texture_width = sdl_texture_height = 0;
}

void frontend_set_offline_pad_count(int ports) { g_offline_pad_count = ports; }
void frontend_set_anti_deadzone(int32_t value) { controller_anti_deadzone = value; }
void frontend_set_deadzone(int32_t value) { controller_deadzone = value; }
PlayerInput& frontend_player(int port) { return g_players[port]; }
void frontend_set_rewind_enabled(int on) { g_rewind_enabled = on; }
int frontend_rewind_enabled(void) { return g_rewind_enabled; }

// Hands out the address of the live variable, so a store through it changes the hotkey directly.
// The switch has no default, which lets a compiler warn about an enumerator without a case; null
// comes back only for a value outside the four.
int32_t* frontend_hotkey_pad_slot(FrontendHotkeyPad which) {
    switch (which) {
        case FRONTEND_HOTKEY_PAD_REWIND: return &g_hotkey_pad_rewind;
        case FRONTEND_HOTKEY_PAD_SAVE_STATE_MENU: return &g_hotkey_pad_save_state_menu;
        case FRONTEND_HOTKEY_PAD_FAST_FORWARD: return &g_hotkey_pad_fast_forward;
        case FRONTEND_HOTKEY_PAD_FAST_FORWARD_TOGGLE: return &g_hotkey_pad_fast_forward_toggle;
    }
    return nullptr;
}

int frontend_turbo_loads(void) { return g_turbo_loads_enabled; }
void frontend_set_turbo_loads(int on) { g_turbo_loads_enabled = on; }
void frontend_set_turbo_audio_sink(int on) { g_turbo_audio_sink_enabled = on; }

void frontend_set_turbo_load_pacing(int wall_multiplier, int release_frames) {
    g_turbo_load_wall_multiplier = wall_multiplier;
    g_turbo_load_release_frames = release_frames;
}

// The values are matched to the fields of DiagTurboState by position, so their order here must
// follow the order of its declaration.
void frontend_turbo_state(DiagTurboState* out) {
    *out = DiagTurboState{g_turbo_loads_enabled,     g_turbo_loads_frames,         g_turbo_audio_sink_enabled,
                          g_turbo_audio_sink_active, g_turbo_load_wall_multiplier, g_turbo_load_release_frames};
}

double frontend_frame_period_ms(void) { return g_frame_period_ms; }
int frontend_present_slow_count(void) { return g_present_slow_count; }
int frontend_present_vsync_disabled(void) { return g_present_vsync_disabled; }

// Reads and clears in one call, so each forced-off is reported once: after a 1, the next call
// gives 0 unless the flag was set again in between.
int frontend_take_netplay_vsync_forced_off(void) {
    const int was = g_netplay_vsync_forced_off;
    g_netplay_vsync_forced_off = 0;
    return was;
}

void frontend_set_ws_adaptive_view(int on) { g_ws_adaptive_view = on; }

void frontend_set_ws_sprite_tags(int anchor_addr, int hud_sprt) {
    g_ws_anchor_addr = anchor_addr;
    g_ws_hud_sprt = hud_sprt;
}

int frontend_ws_anchor_addr(void) { return g_ws_anchor_addr; }
int frontend_ws_hud_sprt(void) { return g_ws_hud_sprt; }

// The mode is reset even when `on` repeats the current value, so any call leads to a new choice of
// projection.
void frontend_set_ws_native_wide(int on) {
    g_ws_native_wide = on;
    g_ws_projection_mode = -1;
}

int frontend_ws_native_wide(void) { return g_ws_native_wide; }
void frontend_set_ws_engaged(int on) { g_ws_engaged = on; }

void frontend_set_netplay_local_viewport(int split, int projection) {
    g_netplay_local_viewport = split;
    g_netplay_local_viewport_projection = projection;
}

int frontend_netplay_local_viewport(void) { return g_netplay_local_viewport; }

// The reference is const: the shell can call the links but not replace them through it.
const HostUiLinks& frontend_host_ui(void) { return g_host_ui; }

void frontend_reset_mod_pads(void) {
    for (int p = 0; p < 2; p++) {
        g_mod_controller_mode_override[p] = -1;
        g_mod_controller_policy[p] = ModControllerPolicy{nullptr, 1, 0};
        // A fresh value also clears the active mark and the stamp that an earlier
        // frontend_set_mod_rumble left.
        g_mod_rumble[p] = ModRumble{};
    }
}

void frontend_reset_pad_claims(void) {
    g_direct_shortcut_allowed = 0;
    g_p1_claimed_buttons = 0;
}

// Adds one bit and keeps those already allowed: shortcut 3 sets 1u << 3 = 8. The number must be
// below 32, the width of the shifted value; frontend_reset_pad_claims clears all the bits.
void frontend_allow_direct_shortcut(unsigned shortcut) { g_direct_shortcut_allowed |= 1u << shortcut; }

// Marks the port active even when both motors are given as off, so a request for silence is
// recorded like any other. A nonzero small_on, such as 2, is reduced to 1.
void frontend_set_mod_rumble(unsigned port, int small_on, uint8_t large) {
    ModRumble& r = g_mod_rumble[port];
    r.small_on = small_on != 0;
    r.large = large;
    r.active = 1;
    r.stamp = g_rumble_vblank;
}

// A mode of -1 removes the override, the same value frontend_reset_mod_pads stores.
void frontend_set_mod_controller_mode(unsigned player, int32_t mode) { g_mod_controller_mode_override[player] = mode; }

void frontend_set_mod_controller_policy(unsigned player, const ModControllerPolicy& policy) {
    g_mod_controller_policy[player] = policy;
}

// When on, the guest's period and the pacer's get the same value, so the two cannot drift apart.
// When off, only the flag changes: period_ms is ignored and both periods stay as they are.
void frontend_set_mod_native_vblank(int on, double period_ms) {
    g_mod_native_vblank_rate = static_cast<uint8_t>(on);
    if (on) g_guest_frame_period_ms = g_frame_period_ms = period_ms;
}

// Writes the same flag as frontend_set_ws_adaptive_view, which leaves the limit alone. The limit
// stays a fraction, so 21 and 9 are kept exactly rather than as a rounded 2.333.
void frontend_set_ws_adaptive(int on, int max_num, int max_den) {
    g_ws_adaptive_view = on;
    g_ws_adaptive_max_num = max_num;
    g_ws_adaptive_max_den = max_den;
}

void frontend_reset_ws_projection(void) { g_ws_projection_mode = -1; }

void frontend_set_savestate_input_guard(uint32_t min_until, uint32_t max_until) {
    g_savestate_input_guard_min_until = min_until;
    g_savestate_input_guard_max_until = max_until;
}

void frontend_force_present_after_load(void) { s_force_present_after_load = 1; }
void frontend_reset_frame_pacer(void) { s_frame_pacer.deadline = 0; }
int frontend_presentation_fast_forward(void) { return s_presentation_fast_forward; }
