// Stand-in for the input side (host events and hotkeys, pad sampling, menus and pause loops,
// pad hotkey claims and rumble, local mouse, the inactive netplay interface): what the host
// frame calls of it. Delete when the input side lands.
#pragma once

#include <cstdint>

struct SDL_Window;

// Liveness context of the pad extensions, in the order the host frame fills it.
struct PadExtLiveContext {
    int reserved, headless, netplay_active, netplay_resim, selfcheck_input_locked, selfcheck_resim,
        render_pass_active, savestate_menu_open, rewind_open, input_guard_active;
};
int pad_ext_live(const PadExtLiveContext* ctx);
void psx_local_mouse_begin(SDL_Window* window, int live);
void psx_local_mouse_reset(void);
int psx_local_mouse_installed(void);

// False asks the host frame to end at once.
bool drain_host_events(void);

extern uint32_t g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
    g_hotkey_pad_fast_forward_toggle;
int hotkey_shortcut_down(int action, uint32_t code);
void fast_forward_toggle_flip(void);

extern int savestate_menu_open, savestate_menu_slot, savestate_menu_ignore_toggle_release,
    savestate_menu_open_key, savestate_input_guard_active;
void savestate_menu_host_pause_loop(void);
void rewind_host_pause_loop(void);

void pad_hotkey_claims_tick(void);
void controller_rumble_tick(void);

extern int g_offline_pad_count;
void mod_controller_source_begin_frame(void);
void sample_pad_into_sio(void);
void env_pad_hold_apply(void);
void apply_input_override_to_sio(uint16_t buttons);
void gamepads_update(void);

void psx_netplay_finish_frame(void);
// Creates the software path's renderer and texture when the start-up sequence did not; 0 ok.
int ensure_sw_sdl_present(void);
