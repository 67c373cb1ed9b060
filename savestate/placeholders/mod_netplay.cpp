// Stand-in: no mod restricts savestates or adds to the digests. Delete when the owner lands.
#include "savestate/placeholders/mod_netplay.h"

extern "C" {
int psx_mod_netplay_savestates_supported(void) { return 1; }
int psx_mod_netplay_has_state_digest(void) { return 0; }
uint32_t psx_mod_netplay_state_digest(void) { return 0; }
}
