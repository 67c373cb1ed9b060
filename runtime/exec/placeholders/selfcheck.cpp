// Stand-in for the determinism self-check: never enabled. Delete when the owner lands.
#include "runtime/exec/neighbours.h"

extern "C" {
void psx_selfcheck_poll(CPUState*, uint32_t) {}
int psx_selfcheck_enabled(void) { return 0; }
}
