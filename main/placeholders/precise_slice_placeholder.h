// Stand-in for precise interrupt slices: never armed, so the slice counters and the last-exit
// record the completion line prints stay 0. Delete when precise slices land.
#pragma once

#include <cstdint>

extern "C" {
extern uint64_t g_slice_fired, g_slice_irq_taken;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable,
    g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want;
void psx_precise_slice_init_from_env(void);
}
