// The dispatcher's road into compiled game code for a target whose game row it has found: the
// row's ranges are asked once, where the general road asks them at each of its stages; and the
// game-text questions the interpreter asks at every instruction, inline. Kept out of the headers
// that generated units include. Not for callers outside runtime/exec.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"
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

// Inline forms of psx_game_address_in_text and psx_game_text_native_ok, which the interpreter
// asks at every instruction it runs straight on in game text: an address that no row has, the
// most of them, is answered without a call.
inline int psx_game_address_in_text_inline(uint32_t address) {
    const PsxGameCodeTables* t = g_psx_game_code;
    if (!t || t->text_page_hi <= t->text_page_lo) return 0;
    return ((address & 0x1FFFF000u) - t->text_page_lo) < (t->text_page_hi - t->text_page_lo);
}
inline int psx_game_text_native_ok_inline(uint32_t address) {
    const PsxGameDispatchRow* row = psx_game_row(address);
    return row ? psx_game_row_native_ok(row) : 0;
}
