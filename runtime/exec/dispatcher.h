// The dispatcher loop: runs guest code from an address, resolving every jump, call and return
// that recompiled code hands back in `pc`, until the guest returns to whoever called it. Its
// depth and the BIOS function it dispatched last are the bus's (runtime/bus/interrupts.h).
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/exec/dispatch_tables.h"

extern "C" {

// Shared: tested per call by the core and by overlay code through its slot table.
extern int32_t g_psx_call_bail;             // an inner level is unwinding a guest call
// Shared, the next 2: counted per bail by overlay code through its slot table.
extern uint64_t g_psx_bail_first;           // bails started
extern uint64_t g_psx_bail_resolved;        // bails that ended at their call's return
// Shared: counted per bail by BIOS modules through their slot table.
extern uint64_t g_psx_bail_flattened;       // bails absorbed by the outermost level
// Shared: counted per call by BIOS modules through their slot table.
extern uint64_t g_dispatch_static_hits;     // calls made through a BIOS dispatch table

// Runs guest code from `target` with `map` as the BIOS table, until the guest returns
// (stop_at 0) or returns to stop_at on the caller's own stack frame. The built-in BIOS and every
// BIOS module run through this one loop (a module is handed its address when it is loaded).
void psx_dispatch_impl(const PsxBiosCodeMap* map, CPUState* ctx, uint32_t target, uint32_t stop_at);

// The key under which `map` records the code at `address` (any segment).
uint32_t psx_bios_dispatch_key(const PsxBiosCodeMap* map, uint32_t address);

// The row for `key`, or null.
const PsxDispatchRow* psx_bios_dispatch_find(const PsxBiosCodeMap* map, uint32_t key);

}  // extern "C"
