// Calls from interpreted code into native code: a JAL or JALR runs a compiled or native
// overlay callee as a nested host call, checks on return that it kept the calling convention
// (ra and sp), takes any interrupt that became due and lets the interpreter go on after the
// call; an interpreted callee is followed by the interpreter itself. Nesting is bounded by a
// host-stack watermark, beyond which the call becomes a bail to the outermost dispatcher.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

extern int32_t g_mixed_depth;   // compiled-code calls nested inside interpreted runs
extern int32_t g_nl_exit_code;  // last non-local call: 11 bail, 12 pc not 0, 13 returned
extern int32_t g_precise_mode;  // a precise slice is running: calls are not made natively
extern uint64_t g_xing_count_8001a954, g_xing_count_80046264;  // crossing sites

// The render-pass checkpoint keeps the interpreter's flag and the precise slice's across a pass.
void interp_modes_save(int32_t* interp_active, int32_t* precise);
void interp_modes_restore(int32_t interp_active, int32_t precise);

int psx_mixed_owner_enabled(void);
uint32_t psx_mixed_stack_watermark(void);  // KB

// 1 when compiled game code ran (or a bail was started instead), 0 when none is valid.
int interp_enter_compiled(CPUState* ctx, uint32_t target);
// 0 when the callee kept ra == ret and sp == sp_at_call.
int psx_call_contract(CPUState* ctx, uint32_t ret, uint32_t sp_at_call);
// 0: continue interpreting at *next = ret; 1: control moved elsewhere (pc names it).
int dirty_ram_finish_call_return(CPUState* ctx, uint32_t ret, uint32_t* next);
int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t ret, uint32_t* next);
int is_local_dirty_target(uint32_t target);
int dirty_ram_word_looks_decodable(uint32_t word);

// The call protocol after the link and the delay slot of a JAL (is_jalr 0) or JALR at pc.
// Same result convention as exec_one_fetched.
int interp_call(CPUState* ctx, uint32_t pc, uint32_t callee, int is_jalr, uint32_t link_reg, uint32_t* next);

// Test support: forgets the cached switches and the counters.
void interp_calls_reset_for_tests(void);

}  // extern "C"
