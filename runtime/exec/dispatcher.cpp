#include "runtime/exec/dispatcher.h"

#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dispatch_game.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/segment_miss.h"
#include "runtime/exec/traps.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/mod_links.h"

extern "C" {
int32_t g_psx_call_bail;
uint64_t g_psx_bail_first;
uint64_t g_psx_bail_resolved;
uint64_t g_psx_bail_flattened;
uint64_t g_dispatch_static_hits;
}

namespace {

constexpr uint32_t kRomBase = 0x1FC00000u;
constexpr uint32_t kJrT0 = 0x01000008u;

bool sp_in_scratchpad(uint32_t sp) { return (sp & 0xFFFFFC00u) == 0x1F800000u; }

uint32_t sext16(uint32_t w) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFFu))); }

// One issue step of a vector stub, charged as the map's code charges its own.
void stub_step(const PsxBiosCodeMap* map, CPUState* ctx, uint32_t mask) {
    if (!map->charge) {
        psx_cyc_step(ctx, mask);
        return;
    }
    uint8_t* c = &ctx->ld_credit[ctx->ld_credit_sel];
    if (*c)
        --*c;
    else
        map->charge(1);
    psx_cyc_clear_credits(ctx, mask);
    psx_cyc_commit(ctx, ctx->ld_pending_reg);
}

void check_interrupts(const PsxBiosCodeMap* map, CPUState* ctx) {
    if (map->check_interrupts)
        map->check_interrupts(ctx);
    else
        psx_check_interrupts(ctx);
}

void check_interrupts_at(const PsxBiosCodeMap* map, CPUState* ctx, uint32_t resume_pc) {
    if (map->check_interrupts_at)
        map->check_interrupts_at(ctx, resume_pc);
    else
        psx_check_interrupts_at(ctx, resume_pc);
}

// The kernel's call-vector stubs at 0xA0, 0xB0 and 0xC0: either LUI/ADDIU/JR/NOP or
// ADDIU/JR/NOP/NOP through t0. A match is run here, with its fetch and issue timing.
bool run_vector_stub(const PsxBiosCodeMap* map, CPUState* ctx, uint32_t a, uint32_t p) {
    const uint32_t w0 = ctx->read_word(p);
    const uint32_t w1 = ctx->read_word(p | 4u);
    const uint32_t w2 = ctx->read_word(p | 8u);
    const uint32_t w3 = ctx->read_word(p | 0xCu);
    uint32_t target;
    if ((w0 >> 16) == 0x3C08u && (w1 >> 16) == 0x2508u && w2 == kJrT0 && w3 == 0) {
        target = (w0 << 16) + sext16(w1);
        static const uint32_t kMasks[4] = {0x100, 0x100, 0x101, 0x001};
        for (uint32_t i = 0; i < 4; ++i) {
            psx_icache_fetch(ctx, a | (i * 4u));
            stub_step(map, ctx, kMasks[i]);
        }
    } else if ((w0 >> 16) == 0x2408u && w1 == kJrT0 && w2 == 0 && w3 == 0) {
        target = sext16(w0);
        static const uint32_t kMasks[3] = {0x101, 0x101, 0x001};
        for (uint32_t i = 0; i < 3; ++i) {
            psx_icache_fetch(ctx, a | (i * 4u));
            stub_step(map, ctx, kMasks[i]);
        }
    } else {
        return false;
    }
    ctx->gpr[8] = target;
    ctx->pc = target;
    return true;
}

bool in_shell_window(const PsxBiosCodeMap* map, uint32_t p) {
    return map->shell_size != 0 && p - map->shell_ram_lo < map->shell_size;
}

// Runs the BIOS function for `a` when the table has one; false when nothing ran.
bool run_bios_row(const PsxBiosCodeMap* map, CPUState* ctx, uint32_t a, uint32_t k) {
    const PsxDispatchRow* row = psx_bios_dispatch_find(map, k);
    if (!row) return false;
    uint32_t s;
    const uint32_t shell_rom = kRomBase + map->shell_rom_off;
    if (k - map->kernel_ram_lo < map->kernel_ram_hi - map->kernel_ram_lo) {
        if (!psx_kernel_bless_dispatchable(k)) return false;
        s = k;
    } else if (map->shell_size != 0 && k - shell_rom < map->shell_size) {
        s = k - shell_rom + 0x80000000u + map->shell_ram_lo;
    } else if ((k & 0x1FF80000u) == kRomBase) {
        s = k | 0xA0000000u;
    } else {
        s = 0;
    }
    g_debug_current_func_addr = k;
    g_diag_links.debug_server_trace_dispatch(k);
    if (s != 0 && (s ^ a) >= 0x20000000u)
        psx_segment_miss_record_kind(a, s, ctx->gpr[31], ctx->gpr[29], static_cast<uint32_t>(s_frame_count),
                                     PSX_SEGMENT_MISS_BIOS);
    row->fn(ctx);
    g_dispatch_static_hits += 1;
    return true;
}

// What earlier searches found, checked against the table as it is now: a row by key, and the
// gap between two rows that the last key not in the table fell in (every game address falls in
// one). A table installed later or rewritten is never answered from another's rows.
struct Found {
    const PsxDispatchRow* rows;
    uint32_t index;  // a row; for the gap, the first row above it
};
Found s_found[256];
Found s_gap;

// Whether the table has no row for `key` because it falls in the gap found last.
inline bool gap_holds(const PsxBiosCodeMap* map, uint32_t key) {
    return s_gap.rows == map->rows && s_gap.index <= map->row_count &&
           (s_gap.index == 0 || map->rows[s_gap.index - 1].key < key) &&
           (s_gap.index == map->row_count || key < map->rows[s_gap.index].key);
}

// Inline in the dispatcher, which asks for every target that no other table takes.
inline uint32_t bios_key(const PsxBiosCodeMap* map, uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    const uint32_t m = p < 0x800000u ? (p & g_psx_ram_mask) : p;
    const uint32_t kernel_rom = kRomBase + map->kernel_rom_off;
    const uint32_t kernel_size = map->kernel_ram_hi - map->kernel_ram_lo;
    uint32_t k = (kernel_size != 0 && m - kernel_rom < kernel_size) ? m - kernel_rom + map->kernel_ram_lo : m;
    if (map->shell_size != 0 && k - map->shell_ram_lo < map->shell_size)
        k = k - map->shell_ram_lo + kRomBase + map->shell_rom_off;
    return k;
}

}  // namespace

extern "C" {

uint32_t psx_bios_dispatch_key(const PsxBiosCodeMap* map, uint32_t address) { return bios_key(map, address); }

const PsxDispatchRow* psx_bios_dispatch_find(const PsxBiosCodeMap* map, uint32_t key) {
    if (!map->rows) return nullptr;
    Found& f = s_found[(key >> 2) & 255u];
    if (f.rows == map->rows && f.index < map->row_count && map->rows[f.index].key == key) return &map->rows[f.index];
    if (gap_holds(map, key)) return nullptr;
    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(map->row_count) - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const uint32_t k = map->rows[mid].key;
        if (k == key) {
            f = Found{map->rows, static_cast<uint32_t>(mid)};
            return &map->rows[mid];
        }
        if (k > key)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    s_gap = Found{map->rows, static_cast<uint32_t>(lo)};
    return nullptr;
}

void psx_dispatch_impl(const PsxBiosCodeMap* map, CPUState* ctx, uint32_t target, uint32_t stop_at) {
    const int32_t depth0 = g_psx_dispatch_depth;
    g_psx_dispatch_depth += 1;
    const uint32_t sp0 = ctx->gpr[29];
    uint32_t a = target;
    for (;;) {
        fntrace_record(ctx, a);
        ctx->pc = 0;
        const uint32_t p = a & 0x1FFFFFFFu;
        bool handled = false;
        if (g_psx_mod_guest_functions && g_mod_links.psx_mod_dispatch_guest_function(ctx, a)) {
            handled = true;
        } else if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, p)) {
            handled = true;
            ctx->pc = ctx->gpr[31];
        } else if ((a & 0x1FFFFFEFu) == 0xA0u || p == 0xC0u) {
            handled = run_vector_stub(map, ctx, a, p);
        }

        const uint32_t started = fntrace_is_game_started();
        const bool in_window = in_shell_window(map, p);
        bool text_ok = false;
        bool in_text = false;
        if (in_window) {
            in_text = psx_game_address_in_text_inline(a) != 0;
            if (in_text) text_ok = dirty_ram_text_native_ok(p) != 0;
        }

        if (!handled) {
            if ((in_window && started) || (in_window && in_text && text_ok)) {
                handled = dirty_ram_dispatch(ctx, a, stop_at) != 0;
            } else if (psx_game_address_in_text_inline(a)) {
                if (dirty_ram_is_dirty(p)) {
                    handled = dirty_ram_dispatch(ctx, a, stop_at) != 0;
                } else if (const PsxGameDispatchRow* row = psx_game_row(a)) {
                    // Compiled game code, the commonest target: when the BIOS table has no row
                    // for its key, the road below would end in the same dirty-RAM dispatch.
                    const uint32_t k = bios_key(map, a);
                    if (map->rows && gap_holds(map, k)) {
                        if (!dirty_ram_dispatch_game(ctx, a, stop_at, row)) psx_unknown_dispatch(ctx, a, k);
                        handled = true;
                    }
                }
            }
        }
        if (!handled) {
            const uint32_t k = bios_key(map, a);
            if (!run_bios_row(map, ctx, a, k) && !dirty_ram_dispatch(ctx, a, stop_at)) psx_unknown_dispatch(ctx, a, k);
        }

        psx_rfe_escape_check(ctx);

        if (g_psx_call_bail) {
            if (stop_at != 0 && ctx->pc == stop_at && ctx->gpr[29] == sp0) {
                g_psx_call_bail = 0;
                g_psx_bail_resolved += 1;
                break;
            }
            if (depth0 != 0) {
                g_psx_dispatch_depth -= 1;
                return;
            }
            g_psx_call_bail = 0;
            g_psx_bail_flattened += 1;
            a = ctx->pc;
            continue;
        }

        a = ctx->pc;
        if (a == 0) {
            if (stop_at == 0) {
                g_psx_dispatch_depth -= 1;
                if (depth0 == 0) check_interrupts(map, ctx);
                return;
            }
            if (ctx->gpr[29] == sp0 && ctx->gpr[31] == stop_at) break;
            // The guest left the call by another road: unwind to the outermost level.
            g_psx_bail_first += 1;
            g_psx_call_bail = 1;
            ctx->pc = ctx->gpr[31];
            if (depth0 != 0) {
                g_psx_dispatch_depth -= 1;
                return;
            }
            g_psx_call_bail = 0;
            g_psx_bail_flattened += 1;
            a = ctx->gpr[31];
            continue;
        }
        if (a != stop_at) continue;
        const uint32_t sp = ctx->gpr[29];
        if (sp == sp0) break;
        // A routine may switch between a RAM stack and a scratchpad stack.
        if (ctx->gpr[31] == stop_at && sp_in_scratchpad(sp0) != sp_in_scratchpad(sp)) break;
        // Reached by a deeper frame (recursion): keep going.
    }
    ctx->pc = 0;
    g_psx_dispatch_depth -= 1;
    if (depth0 == 0) {
        check_interrupts_at(map, ctx, stop_at);
        if (ctx->pc == stop_at) ctx->pc = 0;
    }
}

}  // extern "C"
