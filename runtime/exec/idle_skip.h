// Idle skipping: busy-wait loops recognised at the safe point are fast-forwarded to the next
// event that could end them. The safe point tests the switch and the watch inline.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

extern int32_t g_idle_skip_enabled;   // -1 unresolved, 0 off, 1 on
// Shared: raised by the overlay loader around each interrupt check it makes; the idle skip tests it.
extern int32_t g_idle_note_suppress;  // non-zero: the detector does nothing
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

int psx_idle_skip_is_enabled(void);
void psx_idle_note_check(CPUState* ctx, uint32_t pc);
// The detector at a safe point inside an exception handler with interrupts disabled: its loops
// are watched apart from the interrupted code's.
void psx_idle_note_handler_check(CPUState* ctx, uint32_t pc);
uint32_t psx_idle_cycles_to_next_observable_event(void);
void psx_idle_skip_reset_after_restore(uint64_t now);

}  // extern "C"
