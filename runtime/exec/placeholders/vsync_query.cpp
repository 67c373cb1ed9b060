// PLACEHOLDER for the vertical-blank query shortcut: never emulates a wait loop.
#include "runtime/exec/neighbours.h"

extern "C" int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }
