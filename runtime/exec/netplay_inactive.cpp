// The rest of the inactive netplay interface belongs to the host shell.
#include "runtime/exec/netplay_inactive.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
}
