// Stand-in for the mod runtime: no active mod allows rollback netplay.
// Delete when the mod runtime lands.
#pragma once

bool psx_mod_netplay_rollback_supported(void);
