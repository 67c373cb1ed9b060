// This build has no netplay library, so netplay is never active and takes no snapshots. These
// answers live beside the execution core because the core, the devices and the GPU all ask
// them; the rest of the inactive netplay interface belongs to the host shell.
#include "runtime/exec/neighbours.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
}
