// Stand-in for the mod runtime: no mod asks for an internal resolution. Delete when the mod
// runtime lands.
#include "main/placeholders/mod_runtime_placeholder.h"

int psx_mod_internal_resolution_request(void) { return 0; }
bool psx_mod_netplay_rollback_supported(void) { return false; }
