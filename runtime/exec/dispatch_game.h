// The dispatcher's road into compiled game code for a target whose game row it has found: the
// row's ranges are asked once, where the general road asks them at each of its stages. Kept out
// of the headers that generated units include. Not for callers outside runtime/exec.
#pragma once

#include <cstdint>

#include "runtime/exec/cpu_state.h"
#include "runtime/exec/dispatch_tables.h"

extern "C" {

// psx_game_text_native_ok for the row's address, given its row (not null).
int psx_game_row_native_ok(const PsxGameDispatchRow* row);
// psx_dispatch_game_compiled for `address` and its row, which the caller has just found
// runnable with nothing run since.
void psx_dispatch_game_row(CPUState* ctx, uint32_t address, const PsxGameDispatchRow* row);
// dirty_ram_dispatch for a target whose row is `row` (psx_game_row (target), not null).
int dirty_ram_dispatch_game(CPUState* ctx, uint32_t target, uint32_t stop_at, const PsxGameDispatchRow* row);

}  // extern "C"
