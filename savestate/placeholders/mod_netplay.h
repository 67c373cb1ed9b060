// Stand-in: the mods' netplay profile (savestates allowed, no state digest of their own),
// answered by the mod runtime. Delete when the owner lands.
#pragma once

#include <cstdint>

extern "C" {
int psx_mod_netplay_savestates_supported(void);
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
}
