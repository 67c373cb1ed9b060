// What the shell sets in the frontend and reads back: the launch flags, the renderer in use, the
// settings record, the host handles, the pads' start-up values, turbo loading, the present counts
// and the widescreen and netplay view state. The frontend owns every value; the shell reaches them
// only through these calls, at start-up, on a mod's or the debug server's request, and at the end.
// Main thread only.
#pragma once

#include <cstdint>

#include "diag/frontend_links.h"  // DiagTurboState
#include "main/frontend/frontend_settings.h"
#include "main/frontend/host_ui.h"
#include "main/frontend/pad_sampling.h"
#include "main/frontend/player_devices.h"
#include "main/frontend/present_window.h"

// Launch flags and the renderer in use.
void frontend_set_headless(int on);
int frontend_headless(void);
void frontend_set_headless_opengl(int on);
int frontend_headless_opengl(void);
void frontend_set_hidden_window(int on);
int frontend_hidden_window(void);
void frontend_set_gl_active(int on);
int frontend_gl_active(void);
int frontend_vk_active(void);
void frontend_set_gl_fbo_present(int on);

// The settings record the shell fills from the configuration and the frontend reads every frame.
FrontendSettings& frontend_settings_record(void);

// The host's window, renderer and hidden OpenGL window, which the shell creates and destroys.
SDL_Window* frontend_window(void);
void frontend_set_window(SDL_Window* window);
SDL_Renderer* frontend_renderer(void);
void frontend_set_renderer(SDL_Renderer* renderer);
SDL_Window* frontend_headless_gl_window(void);
void frontend_set_headless_gl_window(SDL_Window* window);
PsxWindowFullscreen* frontend_window_fullscreen(void);
int frontend_logical_w(void);
void frontend_set_logical_w(int w);
void frontend_release_texture(void);  // destroys the software texture and forgets its size

// Pads: the ports sampled offline, the stick zones, the players' records and the pad hotkeys.
void frontend_set_offline_pad_count(int ports);
void frontend_set_anti_deadzone(int32_t value);
void frontend_set_deadzone(int32_t value);
PlayerInput& frontend_player(int port);  // port 0 or 1
void frontend_set_rewind_enabled(int on);
int frontend_rewind_enabled(void);
enum FrontendHotkeyPad {
    FRONTEND_HOTKEY_PAD_REWIND,
    FRONTEND_HOTKEY_PAD_SAVE_STATE_MENU,
    FRONTEND_HOTKEY_PAD_FAST_FORWARD,
    FRONTEND_HOTKEY_PAD_FAST_FORWARD_TOGGLE,
};
// The hotkey's slot, which holds its pad code; the shell's shortcut table names the slot it fills.
int32_t* frontend_hotkey_pad_slot(FrontendHotkeyPad which);

// Turbo loading and its audio sink.
int frontend_turbo_loads(void);
void frontend_set_turbo_loads(int on);
void frontend_set_turbo_audio_sink(int on);
void frontend_set_turbo_load_pacing(int wall_multiplier, int release_frames);
void frontend_turbo_state(DiagTurboState* out);

// Presentation read-outs and the netplay session's vsync.
double frontend_frame_period_ms(void);
int frontend_present_slow_count(void);
int frontend_present_vsync_disabled(void);
int frontend_take_netplay_vsync_forced_off(void);  // the flag, cleared

// Widescreen projection and the netplay view.
void frontend_set_ws_adaptive_view(int on);
void frontend_set_ws_sprite_tags(int anchor_addr, int hud_sprt);
int frontend_ws_anchor_addr(void);
int frontend_ws_hud_sprt(void);
void frontend_set_ws_native_wide(int on);  // also asks the projection to be chosen anew
int frontend_ws_native_wide(void);
void frontend_set_ws_engaged(int on);
void frontend_set_netplay_local_viewport(int split, int projection);
int frontend_netplay_local_viewport(void);

// What mods and savestate events change through the shell's validated setters.
const HostUiLinks& frontend_host_ui(void);
void frontend_reset_mod_pads(void);     // no mode override, the default policy, no rumble, both ports
void frontend_reset_pad_claims(void);   // no direct shortcut allowed, no port-0 button claimed
void frontend_allow_direct_shortcut(unsigned shortcut);
void frontend_set_mod_rumble(unsigned port, int small_on, uint8_t large);  // stamped with this vblank
void frontend_set_mod_controller_mode(unsigned player, int32_t mode);
void frontend_set_mod_controller_policy(unsigned player, const ModControllerPolicy& policy);
void frontend_set_mod_native_vblank(int on, double period_ms);  // on: the guest's and the pacer's period
void frontend_set_ws_adaptive(int on, int max_num, int max_den);
void frontend_reset_ws_projection(void);  // the projection is chosen anew
void frontend_set_savestate_input_guard(uint32_t min_until, uint32_t max_until);
void frontend_force_present_after_load(void);
void frontend_reset_frame_pacer(void);  // no deadline
int frontend_presentation_fast_forward(void);
