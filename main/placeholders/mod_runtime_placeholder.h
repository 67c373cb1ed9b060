// Stand-in for the mod runtime: its internal-resolution request. Delete when the mod runtime
// lands.
#pragma once

int psx_mod_internal_resolution_request(void);
