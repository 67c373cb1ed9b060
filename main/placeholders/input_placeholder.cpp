// Stand-in for the input side: no events, no shortcuts, no menus, released pads, netplay
// inactive. Delete when the input side lands.
#include "main/placeholders/input_placeholder.h"

// The context is not read, so the answer is 0 whatever state the host frame reports.
int pad_ext_live(const PadExtLiveContext*) { return 0; }
void psx_local_mouse_begin(SDL_Window*, int) {}
void psx_local_mouse_reset(void) {}
int psx_local_mouse_installed(void) { return 0; }
// Has to be true: false would make the host frame end at once on every call.
bool drain_host_events(void) { return true; }

uint32_t g_hotkey_pad_rewind = 0, g_hotkey_pad_save_state_menu = 0, g_hotkey_pad_fast_forward = 0,
         g_hotkey_pad_fast_forward_toggle = 0;
int hotkey_shortcut_down(int, uint32_t) { return 0; }
void fast_forward_toggle_flip(void) {}

int savestate_menu_open = 0, savestate_menu_slot = 0, savestate_menu_ignore_toggle_release = 0,
    savestate_menu_open_key = 0, savestate_input_guard_active = 0;
// Both pause loops return at once, so a caller is never blocked in them.
void savestate_menu_host_pause_loop(void) {}
void rewind_host_pause_loop(void) {}

void pad_hotkey_claims_tick(void) {}
void controller_rumble_tick(void) {}

int g_offline_pad_count = 1;
void mod_controller_source_begin_frame(void) {}
void sample_pad_into_sio(void) {}
void env_pad_hold_apply(void) {}
// The buttons are dropped, and no function here writes any pad state.
void apply_input_override_to_sio(uint16_t) {}
void gamepads_update(void) {}

void psx_netplay_finish_frame(void) {}
// Reports failure, because 0 would tell the caller that a renderer and texture exist.
int ensure_sw_sdl_present(void) { return -1; }
