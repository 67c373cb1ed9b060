// PLACEHOLDER for the guest thread scheduler: guest threads are the guest kernel's own business,
// so exception exits never switch threads here.
#include "runtime/exec/neighbours.h"

extern "C" {
PsxSchedEscape g_sched_escape;
jmp_buf g_scheduler_jmpbuf;
int psx_hle_scheduler_enabled(void) { return 0; }
int psx_scheduler_top_level_resume_active(void) { return 0; }
uint32_t psx_sched_current_tcb(void) { return 0; }
void psx_sched_set_current_tcb(uint32_t) {}
void psx_sched_save_context(CPUState*, uint32_t, uint32_t) {}
}
