// Safe point and guest exception entry. Declared here for the machine core, which calls
// these; the execution core implements them.
#pragma once

#include <cstdint>

#include "runtime/exec/cpu_state.h"

extern "C" {

void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_at(CPUState* ctx, uint32_t resume_pc);
int psx_get_in_exception(void);  // 1 while the guest exception handler runs

// Power-on reset of the safe-point state (called by interrupts_init).
void psx_safe_point_reset(void);
// Reset after a savestate load; keeps the entry and block counters and the dispatch depth
// (called by interrupts_resync_after_restore).
void psx_safe_point_resync_after_restore(void);
// The safe-point dispatch count restarts at every vertical-blank event.
void psx_safe_point_note_vblank(void);

}  // extern "C"
