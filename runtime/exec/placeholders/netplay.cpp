// Stand-in for the netplay interface of the host input code: netplay is never active and
// takes no snapshots. Delete when the owner lands.
#include "runtime/exec/neighbours.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
}
