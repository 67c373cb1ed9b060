// Stand-in for the determinism self-check's input side: never mashing, locking or
// re-simulating, records nothing. Delete when the self-check lands.
#pragma once

#include <cstdint>

extern "C" {
bool psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int type);
bool psx_selfcheck_input_locked(void);
bool psx_selfcheck_resim_active(void);
}
