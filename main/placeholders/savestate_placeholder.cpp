// Stand-in for the save-state menu and the self-check: nothing open, no image, no
// re-simulation. Delete when the save-state menu and the self-check land.
#include "main/placeholders/savestate_placeholder.h"

int psx_savestate_menu_needs_present(void) { return 0; }
int psx_savestate_menu_overlay_image(const uint32_t**, int*, int*) { return 0; }
void psx_savestate_menu_set_state(int, int) {}

void psx_selfcheck_flush_load(void) {}
int psx_selfcheck_resimulating(void) { return 0; }
int psx_selfcheck_input_locked(void) { return 0; }
int psx_selfcheck_replay_input(void) { return 0; }
uint16_t psx_selfcheck_mash_override(void) { return 0; }
void psx_selfcheck_finish_frame(int) {}
void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int) {}
