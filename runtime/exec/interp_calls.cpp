// Calls from interpreted code.
#include "runtime/exec/interp_calls.h"

#include <cstdlib>

#include "platform/fiber.h"
#include "runtime/bus/bios_image.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/boundary_diag.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/traps.h"

extern "C" {
int32_t g_mixed_depth;
int32_t g_nl_exit_code;
int32_t g_precise_mode;
uint64_t g_xing_count_8001a954, g_xing_count_80046264;
}

namespace {

int s_mixed_owner = -1;
uint32_t s_watermark_kb;
bool same_low29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// Steps 1 to 3 of the return step. 0: pc is back at ret; 1: control moved elsewhere.
int return_pump(CPUState* ctx, uint32_t ret) {
    ctx->pc = ret;
    dirty_ram_note_pump_reference();
    if (!psx_interrupts_checked_at_current_cycle(ret)) dirty_ram_pump(ctx, ret, DIRTY_PUMP_CALL_RETURN);
    if (g_psx_call_bail) return 1;
    if (ctx->pc == 0 && ret != 0) {
        ctx->pc = ret;
        g_async_rfe_fire_count += 1;
    }
    return same_low29(ctx->pc, ret) ? 0 : 1;
}

}  // namespace

extern "C" {

int psx_mixed_owner_enabled(void) {
    if (s_mixed_owner < 0) {
        s_mixed_owner = env_switch_read("PSX_MIXED_OWNER", true) ? 1 : 0;
    }
    return s_mixed_owner;
}

uint32_t psx_mixed_stack_watermark(void) {
    if (s_watermark_kb == 0) {
        const char* v = env_get("PSX_MIXED_STACK_KB");
        long kb = (v && v[0]) ? std::strtol(v, nullptr, 10) : 700;
        if (kb < 64) kb = 64;
        s_watermark_kb = static_cast<uint32_t>(kb);
    }
    return s_watermark_kb;
}

int is_local_dirty_target(uint32_t target) {
    const uint32_t p = target & 0x1FFFFFFFu;
    if (p >= 0x800000u) return 0;
    const uint32_t pm = p & g_psx_ram_mask;
    return pm > 0xFFFFu && dirty_ram_is_dirty(pm) ? 1 : 0;
}

int dirty_ram_word_looks_decodable(uint32_t w) {
    if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return 0;
    const uint32_t op = w >> 26;
    if (op == 0) {
        switch (w & 0x3Fu) {
        case 0x00:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x0C:
        case 0x0D:
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B:
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
        case 0x2A:
        case 0x2B:
            return 1;
        default:
            return 0;
        }
    }
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31u;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    if ((op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
        op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A)
        return 1;
    return 0;
}

int interp_enter_compiled(CPUState* ctx, uint32_t target) {
    if (target == 0x8001A954u) {
        g_xing_count_8001a954 += 1;
        xing_site_count(&g_site_interp);
    }
    if (!psx_game_text_native_ok(target)) return 0;
    if (psx_mixed_owner_enabled() &&
        uint64_t{psx_host_stack_in_use()} > uint64_t{psx_mixed_stack_watermark()} * 1024u) {
        ctx->pc = target;
        g_psx_call_bail = 1;
        return 1;
    }
    return dirty_ram_run_compiled(ctx, target);
}

int psx_call_contract(CPUState* ctx, uint32_t ret, uint32_t sp) {
    if (!g_psx_call_bail) {
        if (ctx->gpr[31] != ret || ctx->gpr[29] != sp) {
            g_psx_call_bail = 1;
            g_psx_bail_first += 1;
            psx_bail_record(ret, sp, ctx->gpr[31], ctx->gpr[29]);
            ctx->pc = ctx->gpr[31];
            return 1;
        }
        return 0;
    }
    if (ctx->pc == ret && ctx->gpr[29] == sp) {
        g_psx_bail_resolved += 1;
        g_psx_call_bail = 0;
        ctx->pc = 0;
        return 0;
    }
    return 1;
}

int dirty_ram_finish_call_return(CPUState* ctx, uint32_t ret, uint32_t* next) {
    const uint32_t pc = ctx->pc;
    if (return_pump(ctx, ret)) return 1;
    ctx->pc = pc;
    *next = ret;
    return 0;
}

int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t ret, uint32_t* next) {
    ctx->pc = 0;
    const int32_t phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, target, ret);
    g_exec_phase = phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (ctx->pc != 0) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    if (return_pump(ctx, ret)) return 1;
    ctx->pc = 0;
    *next = ret;
    return 0;
}

int interp_call(CPUState* ctx, uint32_t pc, uint32_t callee, int is_jalr, uint32_t link_reg, uint32_t* next) {
    // Interpreted JALRs go to the call/return ring with their outcome.
    const int slot = is_jalr ? callret_begin(ctx, pc, callee) : -1;
    auto done = [&](uint32_t outcome, int result) {
        if (slot >= 0) callret_end(slot, ctx, outcome);
        return result;
    };
    uint32_t span_lo = 0, span_hi = 0;
    dirty_ram_span_get(&span_lo, &span_hi);
    const uint32_t p = pc & 0x1FFFFFFFu;
    const bool spanned = span_hi > span_lo && p >= span_lo && p < span_hi;
    if (is_jalr && link_reg != 31) {
        ctx->pc = callee;
        return done(14, 1);
    }
    if (g_ls_replay_active || g_precise_mode || spanned) {
        ctx->pc = callee;
        return done(1, 1);
    }
    const uint32_t ret = pc + 8;
    const uint32_t sp = ctx->gpr[29];
    // Native code never sees a pending load (one in the call's delay slot lands now).
    if (s_ld_pend_armed) dirty_ram_ld_delay_flush(ctx);
    ctx->pc = 0;
    uint32_t base = 2;  // outcomes 2 to 5 compiled game code, 7 to 10 a native overlay function
    bool ran = interp_enter_compiled(ctx, callee) != 0;
    if (!ran) {
        ctx->pc = 0;
        ran = g_core_overlay_links.call_native(ctx, callee) != 0;
        base = 7;
    }
    if (!ran) {
        if (is_local_dirty_target(callee) && (is_jalr || dirty_ram_word_looks_decodable(fetch_word(callee & ~3u)))) {
            ctx->pc = callee;
            return done(14, 1);
        }
        const int r = dispatch_nonlocal_call(ctx, callee, ret, next);
        const uint32_t code = static_cast<uint32_t>(g_nl_exit_code);
        return done(code == 13 ? (13u | (static_cast<uint32_t>(r) << 8)) : code, r);
    }
    if (g_psx_call_bail) return done(base, 1);
    if (ctx->pc != 0) return done(base + 1, 1);
    if (psx_call_contract(ctx, ret, sp) != 0) return done(base + 2, 1);
    const int r = dirty_ram_finish_call_return(ctx, ret, next);
    return done((base + 3) | (static_cast<uint32_t>(r) << 8), r);
}

void interp_calls_reset_for_tests(void) {
    s_mixed_owner = -1;
    s_watermark_kb = 0;
    g_mixed_depth = 0;
    g_nl_exit_code = 0;
    g_precise_mode = 0;
}

void interp_modes_save(int32_t* interp_active, int32_t* precise) {
    *interp_active = g_dirty_interp_active;
    *precise = g_precise_mode;
}

void interp_modes_restore(int32_t interp_active, int32_t precise) {
    g_dirty_interp_active = interp_active;
    g_precise_mode = precise;
}

}  // extern "C"
