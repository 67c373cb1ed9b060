// Host events and hotkeys, handled once per vertical blank: gamepad hot-plug, the window's
// quit request, the function-key dialogs, the host hotkeys of the hotkey map, and the input
// guard that keeps a confirming key from reaching the game right after a menu.
#pragma once

#include <cstddef>
#include <cstdint>

struct PsxHostEvent;

// Save-state menu state shared with the frame driver and the menu loop.
extern uint8_t savestate_menu_open;
extern int savestate_menu_slot;          // 0..11
extern int32_t savestate_menu_open_key;  // key code that opened the menu, 0 when none
extern uint8_t savestate_menu_ignore_toggle_release;

extern uint32_t g_savestate_input_guard_min_until, g_savestate_input_guard_max_until;

// Handles every pending event; a quit request ends the process, so this returns true.
bool drain_host_events(void);
// One event as drain_host_events handles it.
void host_event_handle(const PsxHostEvent* ev);
bool savestate_input_guard_active(void);
// Arms the guard: at least 90 ms, at most 700 ms from now.
void savestate_input_guard_arm(void);
void fast_forward_toggle_flip(void);
void fps_telemetry_toggle(void);
extern "C" int psx_debug_toggle_key(int key, char* buf, size_t size);
// The fixed function keys (key codes; F1, F2, F5, F8, F9), which open their dialogs before the
// hotkey map is asked; `count` receives how many.
const int32_t* host_events_function_keys(size_t* count);
// Forgets cached switches (tests).
void host_events_reset_for_test(void);
