// Stand-in for the save-state menu and the self-check: what the host frame and the overlay
// drawing ask of them. Delete when the save-state menu and the self-check land.
#pragma once

#include <cstdint>

int psx_savestate_menu_needs_present(void);
// The menu's ARGB image with its size; 0 when it has none.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h);
void psx_savestate_menu_set_state(int open, int slot);

void psx_selfcheck_flush_load(void);
int psx_selfcheck_resimulating(void);
int psx_selfcheck_input_locked(void);
int psx_selfcheck_replay_input(void);
// Buttons the self-check's mash wants pressed (active low), or 0 when it supplies none.
uint16_t psx_selfcheck_mash_override(void);
void psx_selfcheck_finish_frame(int multitap_pending);
// Records a port's input while the self-check records; nothing here.
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int type);
