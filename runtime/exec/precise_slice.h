// Precise interrupt slices: with PSX_PRECISE_SLICE=1 every compiled game block first asks
// whether a device event or a deliverable interrupt could fall inside it; if so the block is
// interpreted instruction by instruction, so that the interrupt is taken at the exact
// instruction boundary (EPC names the first instruction not run). The slice hands control
// back as soon as the flow reaches an address the dispatcher can take over.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

enum PsxSliceExitReason : uint32_t {
    PSX_SLICE_EXIT_NONE = 0,
    PSX_SLICE_EXIT_DISPATCHABLE = 1,  // reached an address the dispatcher can take
    PSX_SLICE_EXIT_UNSUPPORTED = 2,
    PSX_SLICE_EXIT_BAIL = 3,
    PSX_SLICE_EXIT_CAP = 4,
};

enum : uint32_t { PSX_SLICE_ITERATION_CAP = 200000 };

// Diagnostics (read by the completion line, the freeze diagnostics and psx-run's dump).
extern uint64_t g_slice_fired, g_slice_irq_taken;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern uint32_t g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern uint32_t g_slice_entry_deliverable;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty,
    g_slice_exit_in_text, g_slice_exit_want;

// Start-up, after the game configuration: g_psx_precise_slice = PSX_PRECISE_SLICE begins with "1".
void psx_precise_slice_init_from_env(void);

// Block-head check of compiled game code (only called while g_psx_precise_slice is set).
// 0: run the block natively. 1: the slice ran it (or part of it and beyond); pc names where
// execution continues and the compiled function must return to the dispatcher at once.
int psx_slice_block_impl(CPUState* ctx, uint32_t block, uint32_t count, int force);

// Margin in cycles added to the block length (PSX_PRECISE_MARGIN, positive values only).
uint32_t psx_precise_slice_margin(void);

// Test support: forgets the cached switches and clears the diagnostics.
void psx_precise_slice_reset_for_tests(void);

}  // extern "C"
