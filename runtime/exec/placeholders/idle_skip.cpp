// PLACEHOLDER for idle skipping: off.
#include "runtime/exec/neighbours.h"

extern "C" {
int psx_idle_skip_is_enabled(void) { return 0; }
void psx_idle_note_check(CPUState*, uint32_t) {}
}
