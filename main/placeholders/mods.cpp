// Stand-in for the mod runtime. Delete when the mod runtime lands.
#include "main/placeholders/mods.h"

bool psx_mod_netplay_rollback_supported(void) { return false; }
