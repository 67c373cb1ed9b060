/*
 * Looks up compiled game functions by guest address and runs them, but only while the row's code
 * ranges pass the native check. Lookups read the one installed table pointer, so with null
 * installed they find no row and answer 0.
 */
#include "runtime/exec/dispatch_tables.h"

#include "runtime/exec/dispatch_game.h"

#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"

namespace {

// A null row or one without ranges counts as not runnable.
int row_native_ok(const PsxGameDispatchRow* row) {
    if (!row || row->range_count == 0) return 0;
    const PsxGameCodeTables* t = g_psx_game_code;
    // Subtracting avoids overflow: with 10 ranges and first_range 8, a count of 3 exceeds the 2
    // left and fails.
    if (row->first_range >= t->range_count || row->range_count > t->range_count - row->first_range) return 0;
    static_assert(sizeof(PsxGameCodeRange) == 2 * sizeof(uint32_t));
    return dirty_ram_text_native_ok_ranges_from(reinterpret_cast<const uint32_t*>(&t->ranges[row->first_range]),
                                                row->range_count);
}

}  // namespace

extern "C" {

uint64_t g_psx_game_native_dispatches;

const PsxGameCodeTables* g_psx_game_code;

void psx_game_code_set_tables(const PsxGameCodeTables* tables) {
    g_psx_game_code = tables;
    dirty_ram_text_ranges_forget();
}
const PsxGameCodeTables* psx_game_code_tables(void) { return g_psx_game_code; }

int psx_game_address_in_text(uint32_t address) { return psx_game_address_in_text_inline(address); }

int psx_game_text_native_ok(uint32_t address) { return row_native_ok(psx_game_row(address)); }
int psx_game_text_native_ok_full(uint32_t address) { return row_native_ok(psx_game_row(address)); }

int psx_game_is_function_entry(uint32_t address) { return psx_game_row(address) != nullptr; }

int psx_game_row_native_ok(const PsxGameDispatchRow* row) { return row_native_ok(row); }

// Does not test the row itself, so callers must. pc is set after the interrupt check, overwriting
// what that left; an entry row sets 0.
void psx_dispatch_game_row(CPUState* ctx, uint32_t address, const PsxGameDispatchRow* row) {
    psx_check_interrupts_dispatch_entry(ctx, address);
    ctx->pc = row->resume;
    if (psx_vsync_query_hle_try(ctx, address)) return;
    ++g_psx_game_native_dispatches;
    row->fn(ctx);
}

// Returns 0 before touching ctx when the row is missing or not runnable.
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t address) {
    const PsxGameDispatchRow* row = psx_game_row(address);
    if (!row_native_ok(row)) return 0;
    psx_dispatch_game_row(ctx, address, row);
    return 1;
}

void psx_cps_mark_game_ctor(void) { g_psx_cps_mode = 1; }
void psx_cps_mark_bios_ctor(void) { g_psx_cps_mode = 1; }

}  // extern "C"
