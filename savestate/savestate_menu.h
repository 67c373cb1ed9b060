// The save-state menu picture: a 640 x 480 ARGB image drawn on the CPU, rebuilt only when the
// selection, the open flag or a slot changed. The frontend keeps the open flag and the
// selection here; the presenters lay the picture over the game.
#pragma once

#include <cstdint>

enum : int { SAVESTATE_MENU_W = 640, SAVESTATE_MENU_H = 480 };

// Clamps the slot to 0..11 and returns it; marks the picture for rebuilding on a change.
int psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_note_slots_changed(void);
int psx_savestate_menu_needs_present(void);
// Closed: null, 0, 0 and 0. Open: the picture (rebuilt when marked), 640, 480 and 1.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
int psx_texture_filter_from_ui(int index);

// Number of rebuilds so far (tests check that an unchanged menu is not redrawn).
uint32_t psx_savestate_menu_rebuild_count(void);
