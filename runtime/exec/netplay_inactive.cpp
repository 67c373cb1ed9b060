// The rest of the inactive netplay interface belongs to the host shell.
#include "runtime/exec/netplay_inactive.h"

extern "C" {
uint32_t psx_netplay_rb_recover_null_pc(CPUState*) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
}
