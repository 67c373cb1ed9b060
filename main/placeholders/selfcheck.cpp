// Stand-in for the self-check's input side. Delete when the self-check lands.
#include "main/placeholders/selfcheck.h"

bool psx_selfcheck_mash_override(uint16_t*) { return false; }
void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int) {}
bool psx_selfcheck_input_locked(void) { return false; }
bool psx_selfcheck_resim_active(void) { return false; }
