// Stand-in for the mod runtime: its internal-resolution request. Delete when the mod runtime
// lands.
#pragma once

int psx_mod_internal_resolution_request(void);
// No active mod allows rollback netplay.
bool psx_mod_netplay_rollback_supported(void);
