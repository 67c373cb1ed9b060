// The interpreter's quiet stretch: straight runs of register-only operations, branches without
// link and loads and stores of RAM, with the switches tested once per stretch rather than at
// every instruction.
#include <algorithm>
#include <cstring>

#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/store_fast.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dirty_ram_pump.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/interp_record.h"
#include "runtime/exec/interpreter.h"
#include "runtime/exec/mips_decode.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/recomp_runtime.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/traps.h"
#include "runtime/exec/ws_hooks.h"
#include "runtime/gte/gte.h"
#include "runtime/links/mod_links.h"

namespace interp {

namespace {

// ---- The quiet path -------------------------------------------------------------------
// With no hook, verifier replay, cycle scale or conservative stepping on and no load-delay slot
// armed, a register-only ALU operation, a branch without link, J, JR and a load or store of RAM
// or the scratchpad do exactly what exec_record does for them with far fewer tests. Those
// switches change only when code outside the interpreter runs (a device service, a hook, a
// memory callback, a call), so a run tests them once and again after anything that may have run
// outside. Meanwhile the run holds the clock itself, while the devices' deadline lies beyond
// what the next instruction could charge.

// The clock as the charges leave it: the count, the batch and its limit exactly as
// psx_advance_cycles and psx_cyc_charge set them, and the cycles a charge may take before the
// devices would be due (kept short of what could wrap the batch). Every charge moves cycles
// from the room to the batch or the count, so the count is kept as the sum of all three, which
// a charge with the batch empty leaves alone.
struct QuietClock {
    uint64_t total, due, room;
    uint32_t batch, limit;
    bool defer;  // inside a compiled function: psx_cyc_charge batches without a limit
};

__attribute__((always_inline)) inline uint64_t clock_count(const QuietClock& k) { return k.total - k.batch - k.room; }

__attribute__((always_inline)) inline void clock_take(QuietClock& k) {
    const uint64_t count = psx_cycle_count;
    k.batch = g_psx_cyc_batch;
    k.limit = g_psx_cyc_batch_limit;
    k.due = psx_next_service_cycle;
    k.defer = g_psx_cyc_bb_defer > 0;
    const uint64_t now = count + k.batch;
    constexpr uint32_t kBatchCap = 0x40000000u;
    k.room = k.due > now && k.batch < kBatchCap ? std::min<uint64_t>(k.due - now, kBatchCap - k.batch) : 0;
    k.total = now + k.room;
}

__attribute__((always_inline)) inline void clock_give(const QuietClock& k) {
    psx_cycle_count = clock_count(k);
    g_psx_cyc_batch = k.batch;
    g_psx_cyc_batch_limit = k.limit;
}

// psx_fold_batch_and_charge (n) with the devices not due.
__attribute__((always_inline)) inline void clock_fold(QuietClock& k, uint32_t n) {
    k.room -= n;
    if (k.batch) {
        k.batch = 0;
        k.limit = 0;
    }
}

// psx_cyc_charge (n) with the devices not due.
__attribute__((always_inline)) inline void clock_charge(QuietClock& k, uint32_t n) {
    const uint32_t b = k.batch, sum = b + n;
    if (k.defer) {
        k.batch = sum;
    } else if (b > 0) {
        if (sum < k.limit) {
            k.batch = sum;
        } else {
            k.batch = 0;
            k.limit = 0;
        }
    } else {
        const uint64_t ahead = k.due - clock_count(k);
        const uint32_t limit = ahead < 64 ? static_cast<uint32_t>(ahead) : 64u;
        if (n < limit) {
            k.batch = n;
            k.limit = limit;
        }
    }
    k.room -= n;
}

// What a quiet stretch found when it began, besides the clock.
struct Quiet {
    QuietClock clock;
    bool icache;        // the instruction cache is modelled
    int8_t load_delay;  // loads: -1 left to the general path, 0 untimed, 1 timed
    bool bytes;         // RAM byte loads too
    uint8_t stores;     // widths (1, 2, 4) whose stores may go straight into RAM or the scratchpad
    // A RAM page whose stores passed psx_store_quiet_ram's tests: they read nothing the stretch
    // changes but a page's executed bit, which forgets it.
    PsxStorePage known;
    bool settled;       // nothing pending and the last commit made: another would change nothing
    bool plain;         // settled, no credit left or selected and the batch empty (see quiet_issue)
    uint32_t credited;  // registers whose load credit may not be 0 (bit 0 stands for no register)
    int sp_path;        // the path of the stretch's last quiet safe point (0: none yet)
    uint32_t sp_again;  // quiet safe points taken again on sp_path and not yet counted
    uint32_t sp_left;   // how many more can be before one polls the maintenance
    // The stretch's mark in the records of the words whose tag and executed bit it has found
    // in place: neither changes until code outside the interpreter runs, which ends the stretch.
    uint32_t mark;
    // g_dirty_ram_insns_run less the run's instructions before pc (which the straight run
    // steps alone), and the pump reference (0 while none is noted: a reference counts at least
    // 1), as the stretch leaves them, held while nothing outside it can read them.
    uint64_t insns, pump;
};

__attribute__((always_inline)) inline bool quiet_begin(const CPUState* ctx, uint32_t before, Quiet& q) {
    if ((s_ld_pend_armed | static_cast<uint32_t>(g_psx_mod_instruction_hooks | g_psx_draw_distance_clamp_live |
                                                 g_ws_interp_hooks | g_pgxp_active | g_ls_replay_active |
                                                 g_event_step_conservative | psx_in_device_service)) != 0 ||
        g_psx_icache_active < 0 || g_psx_gcs_recip_q16 != 0x10000u || g_psx_cyc_local_acc != nullptr)
        return false;
    q.icache = g_psx_icache_active > 0;
    const bool loads = g_psx_load_delay >= 0 && (g_ls_mode | g_ds_recording | g_ram_read_watch_active) == 0;
    q.load_delay = loads ? static_cast<int8_t>(g_psx_load_delay != 0) : int8_t{-1};
    q.bytes = loads && psx_recomp_fast_bytes_ok();
    q.stores = psx_store_observed() ? 0
                                    : static_cast<uint8_t>((ctx->write_word == psx_write_word ? 4u : 0u) |
                                                           (ctx->write_half == psx_write_half ? 2u : 0u) |
                                                           (ctx->write_byte == psx_write_byte ? 1u : 0u));
    q.known = PsxStorePage{};
    q.settled = false;
    q.plain = false;
    q.credited = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint64_t x;
        std::memcpy(&x, ctx->ld_credit + 8 * i, 8);
        // The top bit of each byte that is not 0, then those eight bits gathered into one byte.
        x = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
        q.credited |= static_cast<uint32_t>(((x >> 7) * 0x0102040810204080ull) >> 56) << (8 * i);
    }
    q.credited &= ~1u;
    q.sp_path = 0;
    q.sp_again = 0;
    q.sp_left = 0;
    q.insns = g_dirty_ram_insns_run - before;
    q.pump = 0;
    clock_take(q.clock);
    return true;
}

// before: the run's instructions before pc.
__attribute__((always_inline)) inline void count_give(Quiet& q, uint32_t before) {
    if (q.sp_again) {
        // What psx_safe_point_count_quiet counts, that many times.
        PsxSafePointStats& n = g_psx_safe_point_stats;
        (q.sp_path == 1 ? n.path_fast_sr : n.path_fast_none) += q.sp_again;
        n.path_entry += q.sp_again;
        g_psx_safe_point.fast_maintenance += q.sp_again;
        q.sp_again = 0;
    }
    g_dirty_ram_insns_run = q.insns + before;
    if (q.pump) dirty_ram_set_pump_reference(q.pump);
    q.pump = 0;
}

// Gives back the clock and the counts, for code outside the stretch to run.
__attribute__((always_inline)) inline void quiet_give(Quiet& q, uint32_t before) {
    clock_give(q.clock);
    count_give(q, before);
}

__attribute__((always_inline)) inline void quiet_mark(uint32_t pc, uint32_t i, uint32_t* executed, Quiet& q) {
    if (!executed) return;
    uint32_t& word = executed[i >> 5];
    const uint32_t bit = 1u << (i & 31);
    if (!(word & bit)) {
        word |= bit;
        g_dirty_ram_exec_page_bitmap[(pc & 0x1FFFFFFFu) >> 17] |= 1u << ((pc >> 12) & 31);
        q.known = PsxStorePage{};
    }
}

// The word, instruction cache test and executed-code marking of pc (record r, its page's words
// at words);
// false on a cache miss, which the general path takes. Each is found once per stretch where pc's
// page is marked executed: until code outside the stretch runs, a store to such a page takes the
// bus and ends the stretch, and nothing else changes the tag or the bit. Elsewhere the word is
// compared at every fetch.
__attribute__((always_inline)) inline bool quiet_find(uint32_t pc, InterpRecord& r, const uint8_t* words,
                                                      uint32_t* executed, Quiet& q) {
    if (__builtin_expect(r.seen == q.mark, 1)) return true;
    uint32_t w;
    std::memcpy(&w, words + (pc & 0xFFCu), 4);
    if (r.word != w) decode(r, w);
    const uint32_t i = (pc >> 2) & 1023u;  // found again here, where it is seldom needed
    if (q.icache && g_psx_icache_tv[i] != pc) return false;
    quiet_mark(pc, i, executed, q);
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (executed && ((g_dirty_ram_exec_page_bitmap[phys >> 17] >> ((phys >> 12) & 31u)) & 1u)) r.seen = q.mark;
    return true;
}

// psx_cyc_commit, kept inline in the stretch.
__attribute__((always_inline)) inline void quiet_commit(CPUState* ctx, uint32_t w) {
    ctx->ld_credit[w] = static_cast<uint8_t>(ctx->ld_pending_credit);
    ctx->ld_last_reg = static_cast<uint8_t>(w);
    ctx->ld_credit_sel |= static_cast<uint8_t>(w & 31);
    ctx->ld_pending_reg = PSX_LD_NONE;
}

// The issue step of an instruction that is not a load, as timing_step takes it at scale 1.0.
// Plain (settled, no register with a credit, none selected, the batch empty), it only spends a
// cycle of the room: the credit test, the clearing and the commit would change nothing.
__attribute__((always_inline)) inline void quiet_issue(CPUState* ctx, const InterpRecord& r, Quiet& q) {
    if (__builtin_expect(q.plain, 1)) {
        q.clock.room -= 1;
        return;
    }
    const uint32_t sel = ctx->ld_credit_sel;
    uint8_t* c = &ctx->ld_credit[sel];
    if (*c) {
        if (--*c == 0) q.credited &= ~(1u << (sel & 31));  // spent: known 0 again
    } else {
        clock_fold(q.clock, 1);
    }
    if (r.freed_mask & q.credited) {
        ctx->ld_credit[r.freed[0]] = 0;
        ctx->ld_credit[r.freed[1]] = 0;
        ctx->ld_credit[r.freed[2]] = 0;
        q.credited &= ~r.freed_mask;
    }
    if (!q.settled) {
        const uint32_t w = ctx->ld_pending_reg;
        quiet_commit(ctx, w);
        q.credited |= 1u << (w & 31);
        if (w != PSX_LD_NONE) return;  // a load committed: not settled, so not plain
        q.settled = ctx->ld_credit_sel < PSX_LD_NONE;
    }
    q.plain = q.settled && (q.credited & ~1u) == 0 && q.clock.batch == 0 && ctx->ld_credit[ctx->ld_credit_sel] == 0;
}

// psx_cyc_load_issue for a load whose mask names rs. Settled, the commit would change nothing.
__attribute__((always_inline)) inline void quiet_load_issue(CPUState* ctx, uint32_t rt, uint32_t rs, uint32_t credit,
                                                            Quiet& q) {
    uint8_t* c = &ctx->ld_credit[ctx->ld_credit_sel];
    if (*c)
        --*c;
    else
        clock_charge(q.clock, 1);
    if (rs) ctx->ld_credit[rs] = 0;
    if (!q.settled) {
        const uint32_t pending = ctx->ld_pending_reg, w = rt == pending ? 0 : pending;
        quiet_commit(ctx, w);
        q.credited |= 1u << (w & 31);
    }
    ctx->ld_credit[ctx->ld_credit_sel] = 0;
    ctx->ld_credit_sel = 0;
    ctx->ld_pending_credit = credit;
}

// A load on the quiet path (see quiet_exec): the timing of psx_cyc_load_word, _half and _byte
// and their direct reads, then the end load_done makes with nothing to do but register zero.
// H: the record's handler, a constant so that each load's copy tests only what its width needs.
template <uint8_t H>
__attribute__((always_inline)) inline bool quiet_load(CPUState* ctx, const InterpRecord& r, Quiet& q) {
    constexpr uint8_t h = H;
    uint32_t* g = ctx->gpr;
    const uint32_t addr = g[r.rs] + r.imm;
    const bool byte = h == H_LB || h == H_LBU, partial = h == H_LWL || h == H_LWR;
    if ((h == H_LW && (addr & 3u)) || ((h == H_LH || h == H_LHU) && (addr & 1u)) || q.load_delay < 0) return false;
    const uint32_t at = partial ? addr & ~3u : addr;
    const uint32_t phys = at & 0x1FFFFFFFu;
    const bool ram = phys < 0x800000u;
    if (at >= 0xC0000000u || (!ram && (phys & 0x1FFFFC00u) != 0x1F800000u) || (byte && ram && !q.bytes)) return false;
    QuietClock& k = q.clock;
    if (q.load_delay) {
        if (k.room <= (ram ? 8u : 1u)) return false;
        quiet_load_issue(ctx, r.rt, r.rs, ram ? 5u : 0u, q);
        if (ram) {
            const uint32_t n = 5u + ((ctx->ld_last_reg >> 4) & 2u);
            if (byte)
                clock_fold(k, n);  // psx_cyc_readmem charges bytes at once
            else
                clock_charge(k, n);
        }
        ctx->ld_pending_reg = r.rt;
        q.settled = false;
        q.plain = false;
    }
    const uint8_t* src = ram ? g_psx_ram + (phys & g_psx_ram_mask) : psx_scratchpad + (phys & 0x3FFu);
    uint32_t v;
    switch (h) {
    case H_LB:
        v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(src[0])));
        break;
    case H_LBU:
        v = src[0];
        break;
    case H_LH: {
        int16_t x;
        std::memcpy(&x, src, 2);
        v = static_cast<uint32_t>(static_cast<int32_t>(x));
        break;
    }
    case H_LHU: {
        uint16_t x;
        std::memcpy(&x, src, 2);
        v = x;
        break;
    }
    case H_LW:
        std::memcpy(&v, src, 4);
        break;
    case H_LWL: {
        uint32_t m;
        std::memcpy(&m, src, 4);
        const uint32_t sh = (addr & 3u) * 8;
        v = (g[r.rt] & (0x00FFFFFFu >> sh)) | (m << (24 - sh));
        break;
    }
    default: {  // H_LWR
        uint32_t m;
        std::memcpy(&m, src, 4);
        const uint32_t sh = (addr & 3u) * 8;
        v = (g[r.rt] & (sh == 0 ? 0u : ~(0xFFFFFFFFu >> sh))) | (m >> sh);
        break;
    }
    }
    g[r.rt] = v;
    g[0] = 0;
    return true;
}

// A store on the quiet path (see quiet_exec): only into RAM whose page no observer watches or
// into the scratchpad, as psx_recomp_store takes it, the whole-store observers having been
// found off when the stretch began. H as for quiet_load.
template <uint8_t H>
__attribute__((always_inline)) inline bool quiet_store(CPUState* ctx, uint32_t pc, const InterpRecord& r, Quiet& q) {
    constexpr uint8_t h = H;
    const uint32_t addr = ctx->gpr[r.rs] + r.imm;
    const uint32_t width = h == H_SW ? 4u : (h == H_SH ? 2u : 1u);
    if (!(q.stores & width) || (addr & (width - 1u)) || q.clock.room <= 1) return false;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    uint8_t* host = addr < 0xC0000000u && (phys & 0x1FFFFC00u) == 0x1F800000u ? psx_scratchpad + (phys & 0x3FFu)
                                                                              : psx_store_quiet_ram_known(addr, q.known);
    if (!host) return false;
    quiet_issue(ctx, r, q);
    g_debug_last_store_pc = pc;
    ++g_guest_store_count;
    const uint32_t v = ctx->gpr[r.rt];
    if (width == 4)
        std::memcpy(host, &v, 4);
    else if (width == 2)
        std::memcpy(host, &v, 2);
    else
        *host = static_cast<uint8_t>(v);
    return true;
}

// Runs a simple instruction, load or store at pc on the quiet path, dispatched once on its
// handler: kQuietDone when it ran, kQuietGeneral when it must take the general path instead (any
// other instruction too), having done nothing but mark pc executed, which the general path does
// again to no effect, and kQuietBranch, having done nothing, for a branch that quiet_branch takes.
// j: where a branch goes (its condition read from the registers as the dispatch finds it).
enum QuietOp { kQuietGeneral, kQuietDone, kQuietBranch };
static_assert(H_COUNT == 62, "quiet_op names every handler value, its default being unreachable");
struct QuietJump {
    bool taken;
    uint32_t target;
};
__attribute__((always_inline)) inline QuietOp quiet_op(CPUState* ctx, uint32_t pc, const InterpRecord& r, Quiet& q,
                                                       QuietJump& j) {
    uint32_t* const g = ctx->gpr;
#define QUIET_SIMPLE(H)                              \
    case H:                                          \
        if (q.clock.room <= 1) return kQuietGeneral; \
        quiet_issue(ctx, r, q);                      \
        g[r.dest] = alu<H>(g[r.rs], g[r.rt], r);     \
        g[0] = 0;                                    \
        return kQuietDone;
    switch (r.handler) {
        QUIET_SIMPLE(H_SLL)
        QUIET_SIMPLE(H_SRL)
        QUIET_SIMPLE(H_SRA)
        QUIET_SIMPLE(H_SLLV)
        QUIET_SIMPLE(H_SRLV)
        QUIET_SIMPLE(H_SRAV)
        QUIET_SIMPLE(H_ADD)
        QUIET_SIMPLE(H_SUB)
        QUIET_SIMPLE(H_AND)
        QUIET_SIMPLE(H_OR)
        QUIET_SIMPLE(H_XOR)
        QUIET_SIMPLE(H_NOR)
        QUIET_SIMPLE(H_SLT)
        QUIET_SIMPLE(H_SLTU)
        QUIET_SIMPLE(H_ADDI)
        QUIET_SIMPLE(H_SLTI)
        QUIET_SIMPLE(H_SLTIU)
        QUIET_SIMPLE(H_ANDI)
        QUIET_SIMPLE(H_ORI)
        QUIET_SIMPLE(H_XORI)
        QUIET_SIMPLE(H_LUI)
#define QUIET_LOAD(H) \
    case H:           \
        return quiet_load<H>(ctx, r, q) ? kQuietDone : kQuietGeneral;
        QUIET_LOAD(H_LB)
        QUIET_LOAD(H_LH)
        QUIET_LOAD(H_LWL)
        QUIET_LOAD(H_LW)
        QUIET_LOAD(H_LBU)
        QUIET_LOAD(H_LHU)
        QUIET_LOAD(H_LWR)
#undef QUIET_LOAD
#define QUIET_STORE(H) \
    case H:            \
        return quiet_store<H>(ctx, pc, r, q) ? kQuietDone : kQuietGeneral;
        QUIET_STORE(H_SB)
        QUIET_STORE(H_SH)
        QUIET_STORE(H_SW)
#undef QUIET_STORE
#define QUIET_BRANCH(H, cond)      \
    case H:                        \
        j.taken = (cond);          \
        j.target = pc + 4 + r.imm; \
        return kQuietBranch;
        QUIET_BRANCH(H_BEQ, g[r.rs] == g[r.rt])
        QUIET_BRANCH(H_BNE, g[r.rs] != g[r.rt])
        QUIET_BRANCH(H_BLEZ, static_cast<int32_t>(g[r.rs]) <= 0)
        QUIET_BRANCH(H_BGTZ, static_cast<int32_t>(g[r.rs]) > 0)
        QUIET_BRANCH(H_BLTZ, static_cast<int32_t>(g[r.rs]) < 0)
        QUIET_BRANCH(H_BGEZ, static_cast<int32_t>(g[r.rs]) >= 0)
#undef QUIET_BRANCH
    case H_J:
        j.taken = true;
        j.target = ((pc + 4) & 0xF0000000u) | r.imm;
        return kQuietBranch;
    case H_JR:
        j.taken = true;
        j.target = g[r.rs];
        return kQuietBranch;
    // The rest of the byte's values named too, so that the jump table covers all 256 and the
    // dispatch needs no range test (a new handler must be named here; see the assert above it).
    case H_JALR ... H_DIVU:
    case H_SPECIAL_NONE:
    case H_BLTZAL ... H_BAD_REGIMM:
    case H_JAL:
    case H_COP0:
    case H_COP2:
    case H_SWL:
    case H_SWR:
    case H_LWC2 ... 255:
        return kQuietGeneral;
    default:
        __builtin_unreachable();
    }
#undef QUIET_SIMPLE
}

// quiet_op for an instruction that is not a branch (a delay slot): true when it ran.
__attribute__((always_inline)) inline bool quiet_exec(CPUState* ctx, uint32_t pc, const InterpRecord& r, Quiet& q) {
    QuietJump none;
    return quiet_op(ctx, pc, r, q, none) == kQuietDone;
}

// A conditional branch without link, J or JR on the quiet path, its delay slot too (r the
// record of pc on its page, followed by the slot's; words the page's); it then sets ctx->pc as
// exec_record does. False as for quiet_exec.
// *quiet becomes false when the delay slot took the general path (the clock given back first).
__attribute__((always_inline)) inline bool quiet_branch(CPUState* ctx, uint32_t pc, uint32_t before, InterpRecord& r,
                                                        const QuietJump& j, const uint8_t* words, uint32_t* executed,
                                                        Quiet& q, bool* quiet) {
    if (q.clock.room <= 1 || (r.handler == H_JR && (j.target & 3u))) return false;
    quiet_issue(ctx, r, q);
    const uint32_t next = j.taken ? j.target : pc + 8;
    if ((pc & 0xFFCu) == 0xFFCu) {
        quiet_give(q, before);
        *quiet = false;
        slot_general(ctx, pc + 4, nullptr, next);
        return true;
    }
    InterpRecord& d = (&r)[1];
    ++q.insns;
    if (!quiet_find(pc + 4, d, words, executed, q) || !quiet_exec(ctx, pc + 4, d, q)) {
        quiet_give(q, before);
        *quiet = false;
        if (d.flags & kFlagTransfer) {
            unsupported(pc + 4, d.word, kReasonDelaySlot);
            ctx->pc = next;
        } else {
            const InterpRecord slot = d;  // a store of the slot may decode its record again
            slot_general(ctx, pc + 4, &slot, next);
        }
        return true;
    }
    ctx->pc = next;
    return true;
}

// The next address at which running straight on from pc would leave the page or meet the stop
// address.
__attribute__((always_inline)) inline uint32_t straight_stop(uint32_t stop_at, uint32_t pc) {
    const uint32_t page_end = (pc | 0xFFFu) + 1u;
    return stop_at > pc && stop_at < page_end && (stop_at & 3u) == 0 ? stop_at : page_end;
}

// The same, or where the budget ends when that comes first, `before` instructions having run.
__attribute__((always_inline)) inline uint32_t budget_stop(uint32_t budget, uint32_t pc, uint32_t before,
                                                           uint32_t stop) {
    const uint64_t last = pc + 4ull * (budget - before);
    return last < stop ? static_cast<uint32_t>(last) : stop;
}

// A followed branch target, where running straight on from it would stop, where the straight
// run first needs more than its pc compared then (with a budget of more than a page's words),
// and its record.
struct QuietTarget {
    uint32_t h, straight, check;
    InterpRecord* rp;
};

// dirty_ram_follow_on_page for a quiet stretch, the clock given to the safe point and taken
// back; the devices' service, which the safe point's settling of the batch makes when they are
// due, ends the stretch (*quiet false, the clock left given).
// Its tests of the target, and the run's (on the page, not the stop address), stand while the
// stretch lasts, so a loop's branches make them once: passed holds the last two targets that
// passed them, its_flags whether the switches they test first were off when the stretch began,
// careful whether the straight run tests more than its pc at every instruction. *t: h's entry.
__attribute__((always_inline)) inline bool quiet_follow(CPUState* ctx, uint32_t h, uint32_t before, Quiet& q,
                                                        bool* quiet, bool page_dirty, bool its_flags, bool careful,
                                                        uint32_t page, uint32_t stop_at, InterpRecord* records,
                                                        QuietTarget* passed, const QuietTarget** t) {
    if (h == passed[0].h) {
        *t = &passed[0];
    } else if (h == passed[1].h) {
        *t = &passed[1];
    } else {
        if (((h & 0x1FFFFFFFu) >> 12) != page || h == stop_at || !its_flags ||
            !(page_dirty || dirty_ram_is_dirty_quick(h)) || g_core_overlay_links.is_candidate(h))
            return false;
        passed[1] = passed[0];
        const uint32_t straight = straight_stop(stop_at, h);
        passed[0] = QuietTarget{h, straight, careful ? h + 4 : straight, records + ((h >> 2) & 1023u)};
        *t = &passed[0];
    }
    QuietClock& k = q.clock;
    const uint64_t now = k.total - k.room;
    const PsxSafePointState& sp = g_psx_safe_point;
    // psx_interrupts_checked_at_current_cycle, on the held clock.
    if (sp.last_check_cycle != now || ((h ^ sp.last_check_pc) & 0x1FFFFFFFu) != 0) {
        const bool services = k.batch != 0 && (k.due == 0 || now >= k.due);
        if (!services && q.sp_path) {
            // Since the stretch's last quiet check nothing it reads has changed but the batch,
            // which it settles with no device due.
            if (k.batch) {
                k.batch = 0;
                k.limit = 0;
            }
            // psx_safe_point_quiet_again, its counts held in the stretch (see count_give). No
            // compiled chain has run since the full check folded the chain's counts.
            if (__builtin_expect(psx_crash_soft_exit_flag == 0 && g_psx_guest_time_frozen == 0 && q.sp_left != 0, 1)) {
                --q.sp_left;
                ++q.sp_again;
                q.pump = q.insns + before + 1;
                return true;
            }
        }
        quiet_give(q, before);
        const int ok = psx_safe_point_quiet(ctx);
        q.sp_path = ok;
        constexpr uint32_t kPeriod = PSX_SAFE_POINT_MAINTENANCE_PERIOD;
        q.sp_left = kPeriod - 1u - (sp.fast_maintenance & (kPeriod - 1u));
        q.mark = stretch_mark();  // the records' words, tags and bits are found again after it
        q.known = PsxStorePage{};
        q.insns = g_dirty_ram_insns_run - before;
        if (services) {
            *quiet = false;
        } else {
            k.batch = g_psx_cyc_batch;  // the batch settled, if the safe point got that far
            q.plain = false;
            k.limit = g_psx_cyc_batch_limit;
            k.total = psx_cycle_count + k.batch + k.room;
        }
        if (!ok) return false;
    }
    q.pump = q.insns + before + 1;
    if (!*quiet) count_give(q, before + 1);  // the clock is already given
    return true;
}

}  // namespace

// Kept apart from exec_run so that the loop's few values stay in registers.
__attribute__((noinline)) StretchEnd quiet_stretch(PageRun& run, uint32_t& pc_io, uint32_t& before_io,
                                                   InterpRunEnd* end) {
    CPUState* const ctx = run.ctx;
    Quiet q;
    if (!quiet_begin(ctx, before_io, q)) return kStretchGeneral;
    q.mark = stretch_mark();
    InterpRecord* const records = run.records;
    const uint8_t* const words = run.words;
    uint32_t* const executed = run.executed;
    // Locals, which the stores of guest registers and load credits cannot alias.
    uint32_t pc = pc_io, before = before_io, dirty_page = run.dirty_page;
    const uint32_t page = run.page, stop_at = run.stop_at, budget = run.budget, count = run.count;
    const bool watch_entries = run.watch_entries, follow = run.follow;
    // The dirty test of every address on the page answers 1 while nothing outside runs.
    const uint32_t page_off = (page << 12) & g_psx_ram_mask;
    const bool page_dirty =
        page_off >= g_overlay_region_floor || ((dirty_ram_bitmap[page_off >> 17] >> ((page_off >> 12) & 31u)) & 1u);
    // Unless entries are watched or the page is not dirty, the straight run tests only its pc,
    // and the run learns that the page is dirty where the stretch ends: from the first
    // instruction that ran straight on since the stretch began or a branch was followed.
    const bool careful = watch_entries || !page_dirty;
    uint32_t from = pc;
    auto leave = [&](StretchEnd e) {
        if (!careful && pc != from) dirty_page = page;
        run.dirty_page = dirty_page;
        pc_io = pc;
        before_io = before;
        return e;
    };
    uint32_t stop = budget_stop(budget, pc, before, straight_stop(stop_at, pc));
    // Where the straight run next needs more than its pc compared.
    uint32_t check = careful && (watch_entries || dirty_page != page) ? pc + 4 : stop;
    // Branch targets that passed the follow's tests (none can be ~0u, which is not aligned).
    QuietTarget passed[2] = {{~0u, 0, 0, records}, {~0u, 0, 0, records}};
    const bool its_flags = (g_psx_call_bail | g_rfe_escape_pending | g_psx_mod_function_entry_hooks) == 0;
    // While the stretch is quiet, a branch after fewer than this many instructions passes the
    // run's tests of its switches, its budget and its count (nothing sets the unsupported flag).
    uint32_t edge = follow && !g_unsupported_seen ? std::min(budget, 4096u - (count & 4095u)) : 0;
    // pc's record and word, stepped with it rather than found from it at every instruction.
    InterpRecord* rp = records + ((pc >> 2) & 1023u);
    for (;;) {
        InterpRecord& r = *rp;
        if (!quiet_find(pc, r, words, executed, q)) {
            quiet_give(q, before);
            return leave(kStretchGeneral);
        }
        QuietJump jump;
        const QuietOp op = quiet_op(ctx, pc, r, q, jump);
        if (op != kQuietBranch) {
            if (op == kQuietGeneral) {
                quiet_give(q, before);
                return leave(kStretchGeneral);
            }
            const uint32_t next = pc + 4;
            if (__builtin_expect(next == check, 0)) {
                if (next == stop || (watch_entries && psx_game_row(next) != nullptr) ||
                    (dirty_page != page && !page_dirty && !dirty_ram_is_dirty_quick(next))) {
                    quiet_give(q, before);
                    *end = InterpRunEnd{pc, r.word, next, before, 0};
                    return leave(kStretchDone);
                }
                dirty_page = page;
                check = watch_entries ? next + 4 : stop;
            }
            ++before;
            pc = next;
            ++rp;
            continue;
        }
        bool quiet = true;
        const uint32_t w = r.word;  // as fetched, whatever the slot's general path may store
        if (!quiet_branch(ctx, pc, before, r, jump, words, executed, q, &quiet)) {
            quiet_give(q, before);
            return leave(kStretchGeneral);
        }
        const uint32_t n = before + 1;
        bool go = quiet && n < edge;
        if (!go && follow && !g_unsupported_seen && n < budget && ((count + n) & 4095u) != 0) {
            go = true;
            if (quiet) {
                const uint32_t room = 4096u - ((count + n) & 4095u);
                edge = budget - n > room ? n + room : budget;
            }
        }
        if (go) {
            const uint32_t h = ctx->pc;
            const QuietTarget* t = passed;
            if (quiet ? quiet_follow(ctx, h, before, q, &quiet, page_dirty, its_flags, careful, page, stop_at, records,
                                     passed, &t)
                      : ((h & 0x1FFFFFFFu) >> 12) == page && h != stop_at && dirty_ram_follow_on_page(ctx, h) != 0) {
                ++before;
                dirty_page = ~0u;  // the caller looks again after a branch
                pc = h;
                from = h;
                if (!quiet) return leave(kStretchResume);
                rp = t->rp;
                // A budget of more than a page's words cannot end the straight run first.
                if (budget - before > 1024u) {
                    stop = t->straight;
                    check = t->check;
                } else {
                    stop = budget_stop(budget, pc, before, t->straight);
                    check = careful ? pc + 4 : stop;
                }
                continue;
            }
        }
        if (quiet) quiet_give(q, before);
        *end = InterpRunEnd{pc, w, pc + 4, before, 1};
        return leave(kStretchDone);
    }
}

}  // namespace interp
