// The save-state menu's blocking loop (the game stands still while the player picks one of the
// twelve slots and loads or saves) and the rewind view's loop of the same shape.
#pragma once

#include <cstdint>

// Blocks while savestate_menu_open is 1.
void savestate_menu_host_pause_loop(void);
// Requests a save (1) or a load (0) of savestate_menu_slot.
void savestate_menu_submit(int save);
// One idle-step poll of player 1's gamepad at `now_ms`.
void savestate_menu_poll_nav(uint64_t now_ms);
// One menu event as the loop handles it.
void savestate_menu_event(const struct PsxHostEvent* ev);
// Blocks while the rewind view is open (never in this build).
void rewind_host_pause_loop(void);
void rewind_pause_present(void);
void rewind_poll_nav(uint64_t now_ms);
