// Tables that map guest addresses to recompiled host functions, and the lookups over them.
// The BIOS unit (or a BIOS module) supplies a sorted table searched by the dispatcher; the game
// units supply an indexed table whose rows are valid only while their guest code in RAM is
// unchanged. Every window and size is taken from the tables themselves.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/exec/bios_code_map.h"

extern "C" {

// One row of the game's dispatch table, sorted by address.
struct PsxGameDispatchRow {
    uint32_t address;      // KSEG0 guest address
    uint32_t resume;       // 0 = entry row; else the row's own address
    uint32_t first_range;  // index into the code ranges
    uint32_t range_count;
    PsxRecompiledFn fn;
};

struct PsxGameCodeRange {
    uint32_t start;   // guest address
    uint32_t length;  // bytes
};

// The game units' tables.
struct PsxGameCodeTables {
    const PsxGameDispatchRow* rows;
    uint32_t row_count;
    const uint16_t* index;  // 1-based row number per instruction word from text_base; 0 = none
    uint32_t index_count;
    uint32_t text_base;  // guest address of index entry 0
    const PsxGameCodeRange* ranges;
    uint32_t range_count;
    uint32_t text_page_lo;  // physical pages of the game's executable [lo, hi), page aligned
    uint32_t text_page_hi;
    // The executable's bytes the code was compiled from: the text image to register, so that
    // compiled code runs only where guest RAM holds exactly these bytes.
    const uint8_t* text_image;
    uint32_t text_image_base;  // guest address of text_image[0]
    uint32_t text_image_size;
};

// Installs the game tables (the game units' static constructor); null removes them.
void psx_game_code_set_tables(const PsxGameCodeTables* tables);
const PsxGameCodeTables* psx_game_code_tables(void);
extern const PsxGameCodeTables* g_psx_game_code;  // as installed; read inline below

// The row of the game function entered at `a`, or null. Inline: the interpreter asks at every
// instruction it runs.
inline const PsxGameDispatchRow* psx_game_row(uint32_t a) {
    const PsxGameCodeTables* t = g_psx_game_code;
    if (!t || !t->index || (a & 3u) != 0) return nullptr;
    const uint32_t o = (a & 0x1FFFFFFFu) - (t->text_base & 0x1FFFFFFFu);
    if (o / 4u >= t->index_count) return nullptr;  // unsigned: below the base fails too
    const uint32_t n = t->index[o / 4u];
    if (n == 0 || n > t->row_count) return nullptr;
    const PsxGameDispatchRow* row = &t->rows[n - 1];
    return row->address == a ? row : nullptr;
}

int psx_game_address_in_text(uint32_t address);
int psx_game_text_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t address);
// Calls of compiled game functions made by psx_dispatch_game_compiled.
extern uint64_t g_psx_game_native_dispatches;
int psx_game_is_function_entry(uint32_t address);

// Static constructors of the recompiled units call these.
void psx_cps_mark_game_ctor(void);
void psx_cps_mark_bios_ctor(void);

}  // extern "C"
