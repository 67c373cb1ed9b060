// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: the execution core (safe point and guest exception entry).
#include "runtime/exec/cycles.h"
#include "runtime/exec/safe_point.h"

extern "C" {
void psx_check_interrupts(CPUState*) { psx_cyc_batch_flush(); }
void psx_check_interrupts_at(CPUState* ctx, uint32_t) { psx_check_interrupts(ctx); }
int psx_get_in_exception(void) { return 0; }
void psx_safe_point_reset(void) {}
void psx_safe_point_resync_after_restore(void) {}
void psx_safe_point_note_vblank(void) {}
}
