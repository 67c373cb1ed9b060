// What recompiled units call besides the runtime's own interfaces: the per-instruction issue
// step and batch flush in their forced-inline forms, partial-word loads and stores, the
// exception entry and the kernel patch guard. Generated units include this header and nothing
// else of their own, so the compiler checks it with the runtime rather than with each unit.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/store_fast.h"
#include "runtime/exec/code_links.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/traps.h"
#include "runtime/gte/gte.h"

// The issue step of one instruction, as psx_cyc_step, forced inline: its fast path (a running
// function batching its cycles) costs a few byte operations; everything else takes the
// ordinary charge.
__attribute__((always_inline)) inline void psx_recomp_charge1() {
    if (__builtin_expect(g_psx_cyc_bb_defer > 0 && g_psx_gcs_recip_q16 == 0x10000u && !g_event_step_conservative &&
                             !g_ls_replay_active && !psx_in_device_service && !g_psx_cyc_local_acc &&
                             g_psx_cyc_batch != 0xFFFFFFFFu,
                         1))
        ++g_psx_cyc_batch;
    else
        psx_cyc_charge(1);
}

__attribute__((always_inline)) inline void psx_recomp_step(CPUState* ctx, uint32_t mask) {
    uint8_t* c = &ctx->ld_credit[ctx->ld_credit_sel];
    if (*c)
        --*c;
    else
        psx_recomp_charge1();
    mask &= ~1u;
    while (mask) {
        ctx->ld_credit[__builtin_ctz(mask)] = 0;
        mask &= mask - 1;
    }
    const uint32_t w = ctx->ld_pending_reg;
    ctx->ld_credit[w] = (uint8_t)ctx->ld_pending_credit;
    ctx->ld_last_reg = (uint8_t)w;
    ctx->ld_credit_sel |= (uint8_t)(w & 31);
    ctx->ld_pending_reg = PSX_LD_NONE;
}

// Whether a run of n register-only instructions may take its quiet copy: no load in flight and
// no credit to spend (so each issue charges one cycle and the commits change nothing but the
// spare slot), each charge would take the batching fast path, and the hooks are off.
__attribute__((always_inline)) inline bool psx_recomp_quiet(const CPUState* ctx, uint32_t n) {
    return ctx->ld_pending_reg == PSX_LD_NONE && ctx->ld_credit[ctx->ld_credit_sel] == 0 && !g_pgxp_active &&
           g_psx_cyc_bb_defer > 0 && g_psx_gcs_recip_q16 == 0x10000u && !g_event_step_conservative &&
           !g_ls_replay_active && !psx_in_device_service && !g_psx_cyc_local_acc && g_psx_cyc_batch <= 0xFFFFFFFFu - n;
}

// Whether the load credits under the byte masks (registers 0-7, 8-15, 16-23, 24-31) are all
// spent, so that the run's issue steps would clear nothing.
__attribute__((always_inline)) inline bool psx_recomp_credits_clear(const CPUState* ctx, uint64_t m0, uint64_t m1,
                                                                    uint64_t m2, uint64_t m3) {
    uint64_t w[4];
    std::memcpy(w, ctx->ld_credit, sizeof w);
    return ((w[0] & m0) | (w[1] & m1) | (w[2] & m2) | (w[3] & m3)) == 0;
}

// Whether fetching pc would hit the instruction cache.
__attribute__((always_inline)) inline bool psx_recomp_line_hit(uint32_t pc) {
    return g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc;
}

// Whether a block's fast copy may run: every switch that asks for the exact per-instruction
// path is off, charges take the batching fast path with room for the block's n cycles, no load
// is in flight and the selected credit is spent. The copy then settles the block's issue and
// load timing as the translator worked it out, and writes the load-delay fields once.
__attribute__((always_inline)) inline bool psx_recomp_fast_ok(const CPUState* ctx, uint32_t n) {
    return psx_exact_switches_off() &&
           g_psx_cyc_local_acc == nullptr && g_psx_gcs_recip_q16 == 0x10000u && g_psx_cyc_bb_defer > 0 &&
           g_psx_cyc_batch <= 0xFFFFFFFFu - n && ctx->ld_pending_reg == PSX_LD_NONE &&
           ctx->ld_credit[ctx->ld_credit_sel] == 0;
}

// Whether a fast copy's byte loads may read RAM directly with the charge folded in place.
__attribute__((always_inline)) inline bool psx_recomp_fast_bytes_ok() {
    return (g_ram_read_watch_active | g_dma_exec_depth | g_psx_poll_proof) == 0;
}

// Whether a fast copy's stores may go straight into RAM, page tests aside.
// Widths 1, 2 and 4 as bits 0 to 2 of `widths`, the ones the block stores.
__attribute__((always_inline)) inline bool psx_recomp_fast_writers_ok(const CPUState* ctx, uint32_t widths) {
    return (!(widths & 4u) || ctx->write_word == psx_write_word) &&
           (!(widths & 2u) || ctx->write_half == psx_write_half) &&
           (!(widths & 1u) || ctx->write_byte == psx_write_byte);
}
__attribute__((always_inline)) inline bool psx_recomp_fast_stores_ok(const CPUState* ctx, uint32_t widths) {
    return psx_recomp_fast_writers_ok(ctx, widths) && !psx_store_observed();
}

// What a fast copy's entry test found that a device service may change, for psx_recomp_fast_miss:
// the timing model of its loads, its byte-load and store terms (the store widths from bit 8),
// and whether the miss's selecting the spare credit 0 must find it spent.
enum : uint32_t {
    PSX_MISS_DELAY_ON = 1u,
    PSX_MISS_DELAY_OFF = 2u,
    PSX_MISS_BYTES = 4u,
    PSX_MISS_OBSERVED = 8u,
    PSX_MISS_CREDIT0 = 16u,
};

// A line a fast copy fetches and does not find cached, taken as the general copy takes it: the
// copy's own k cycles batched first, so that the charge and the device service it may run see
// the clock the general copy gives them. True when the copy may go on: the miss folded the batch
// and what the entry test found holds still; the k cycles are then taken back out of the clock
// for the copy to charge where it ends, as it charges the rest (nothing reads the clock between).
// False: the state is the general copy's after its fetch of pc.
__attribute__((noinline, cold)) inline bool psx_recomp_fast_miss(CPUState* ctx, uint32_t pc, uint32_t k,
                                                                 uint32_t terms) {
    // Credit 0 as the miss finds it: the copy goes on with it as it was.
    const bool credit0 = !(terms & PSX_MISS_CREDIT0) || ctx->ld_credit[0] == 0;
    psx_safe_point_fold_chain();  // the service may read the counts
    g_psx_cyc_batch += k;
    psx_icache_fetch_miss(ctx, pc);
    if (!credit0 || g_psx_cyc_batch != 0 || !psx_exact_switches_off() || g_psx_cyc_local_acc != nullptr ||
        g_psx_gcs_recip_q16 != 0x10000u || g_psx_cyc_bb_defer <= 0)
        return false;
    if ((terms & PSX_MISS_DELAY_ON) && g_psx_load_delay != 1) return false;
    if ((terms & PSX_MISS_DELAY_OFF) && (g_psx_load_delay != 0 || (g_ram_read_watch_active | g_dma_exec_depth) != 0))
        return false;
    if ((terms & PSX_MISS_BYTES) && !psx_recomp_fast_bytes_ok()) return false;
    if (!psx_recomp_fast_writers_ok(ctx, terms >> 8)) return false;
    if ((terms & PSX_MISS_OBSERVED) && psx_store_observed()) return false;
    psx_cycle_count -= k;
    return true;
}

// The state n issue steps of a quiet run leave: n cycles batched, the empty commit made.
__attribute__((always_inline)) inline void psx_recomp_quiet_enter(CPUState* ctx, uint32_t n) {
    g_psx_cyc_batch += n;
    ctx->ld_credit[PSX_LD_NONE] = static_cast<uint8_t>(ctx->ld_pending_credit);
    ctx->ld_last_reg = PSX_LD_NONE;
}

// psx_cyc_batch_flush, forced inline for the common case without an attached accumulator.
__attribute__((always_inline)) inline void psx_recomp_flush() {
    if (__builtin_expect(g_psx_cyc_local_acc != nullptr, 0)) {
        psx_cyc_batch_flush();
        return;
    }
    const uint32_t b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_charge_direct(b);
    }
}

// `g_psx_cyc_batch += n; psx_recomp_flush();` at a fast copy's exit, n > 0. The copy calls
// nothing, so the switches its entry test found off are off still and the charge is the plain
// add of psx_charge_direct; the entry's room test keeps the sum from wrapping to 0.
__attribute__((always_inline)) inline void psx_recomp_fast_flush(uint32_t n) {
    const uint32_t b = g_psx_cyc_batch + n;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    const uint64_t now = psx_cycle_count + b;
    psx_cycle_count = now;
    if (psx_next_service_cycle == 0 || now >= psx_next_service_cycle) psx_devices_service_to_now();
}

// What a chain of fast copies knows while it runs: the path of the last quiet check made
// since the function's code last entered a fast copy through its test (0: none), the checks
// left before the one that polls maintenance, and the edges whose switch and cache-line terms
// held once (nothing in a chain can change them), a bit each.
struct PsxChain {
    int path = 0;
    uint32_t left = 0;
    // The device deadline as the chain's first quiet check found it, 0 while `path` is 0: no
    // device runs in a chain, so it stands, and one compare asks both.
    uint64_t deadline = 0;
    uint64_t tested[2] = {0, 0};
    uint64_t lines = 0;  // the copies of a loop whose lines a chain found cached, a bit each
    // The back edges a run of a loop's passes may still take with no check (psx_recomp_pass_budget),
    // and how many it was given: the passes taken since are counted where the run is left
    // (psx_recomp_pass_settle). Both 0 outside such a run.
    uint32_t pass_budget = 0;
    uint32_t pass_base = 0;
};

// A fast copy that goes on through a transfer into a fast copy of its function (itself, for a
// loop), at its exit with `n` cycles of its own still to charge and `terms`, the terms of the
// next copy's entry test that are left (the translator has settled its load-delay terms): 1
// when the next copy may run at once, without its entry test. This copy called out to
// nothing, so the switches, the cache lines and the safe point's inputs are as its own entry
// test found them; what is left is that the charge services no device and the safe point
// takes its quiet path (counted as the check counts it). 2: charged, but the safe point must
// make its full check. 0: nothing done. Once a chain has made one quiet check, only the
// device deadline and the maintenance period can change the answer of the next (no device
// ran, so the deadline is as the check found it, nonzero, and so is every other input), and
// the check is counted with the chain's others at the next fold. The exit request a signal
// raises is answered at the chain's next full check, at most a maintenance period of checks
// later: it arrives at no particular guest instruction anyway.
// `kEmpty`: the copy is entered in a chain only where a transfer went on, which leaves the
// batch empty.
template <bool kEmpty = false>
__attribute__((always_inline)) inline int psx_recomp_go_on(CPUState* ctx, uint32_t n, bool terms, PsxChain& chain) {
    if (!terms) return 0;
    const uint64_t now = psx_cycle_count + (kEmpty ? n : g_psx_cyc_batch + n);
    // The batch limit is 0 already: the chain's first check cleared it, and nothing in a chain
    // sets it.
    if (__builtin_expect(now < chain.deadline && --chain.left != 0, 1)) {
        if (!kEmpty) g_psx_cyc_batch = 0;
        psx_cycle_count = now;
        ++g_psx_safe_point.chain_quiet;
        return 1;
    }
    const uint32_t b = g_psx_cyc_batch + n;  // the entry's room test keeps it from wrapping
    if (psx_next_service_cycle == 0 || psx_cycle_count + b >= psx_next_service_cycle) return 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += b;
    if (chain.path && psx_safe_point_quiet_again(chain.path)) return 1;
    chain.path = psx_safe_point_quiet(ctx);
    if (!chain.path) {
        chain.deadline = 0;
        return 2;
    }
    chain.deadline = psx_next_service_cycle;
    // The first check counted; the maintenance poll falls on the check that brings the count
    // to a multiple of the period.
    PsxSafePointState& sp = g_psx_safe_point;
    sp.chain_path = chain.path;
    chain.left = PSX_SAFE_POINT_MAINTENANCE_PERIOD - (sp.fast_maintenance & (PSX_SAFE_POINT_MAINTENANCE_PERIOD - 1u));
    return 1;
}

// A loop's back edge as psx_recomp_go_on, answering 3 in place of 1 where the next pass may skip
// the safe points of its other edges (kChecks of them, the last `ahead` cycles past this one):
// each would be quiet, since no device runs in a chain, so the deadline stands, and none would
// be the one that polls maintenance. The pass counts them where it leaves them behind
// (psx_recomp_count_skipped), so that the poll falls on the same check.
template <bool kEmpty, uint32_t kChecks>
__attribute__((always_inline)) inline int psx_recomp_go_on_pass(CPUState* ctx, uint32_t n, uint32_t ahead, bool terms,
                                                                PsxChain& chain) {
    if (terms) {
        const uint64_t now = psx_cycle_count + (kEmpty ? n : g_psx_cyc_batch + n);
        if (__builtin_expect(now + ahead < chain.deadline && chain.left > kChecks + 1u, 1)) {
            --chain.left;
            if (!kEmpty) g_psx_cyc_batch = 0;
            psx_cycle_count = now;
            ++g_psx_safe_point.chain_quiet;
            return 3;
        }
    }
    return psx_recomp_go_on<kEmpty>(ctx, n, terms, chain);
}

// The n quiet checks a pass skipped, counted as each would have counted itself.
__attribute__((always_inline)) inline void psx_recomp_count_skipped(PsxChain& chain, uint32_t n) {
    chain.left -= n;
    g_psx_safe_point.chain_quiet += n;
}

// After a loop's back edge that answered 3 (psx_recomp_go_on_pass, with kChecks): how many of
// the next back edges, `cycles` apart (each pass's whole charge, its folds included), would
// answer 3 as well, so that the pass forms may take them with no check: each must find the next
// pass's checks and folds short of the deadline (a whole pass ahead of the edge stands for them)
// and the count of checks short of the maintenance poll. A shorter count is only slower: the
// edge past it makes its check.
template <uint32_t kChecks>
__attribute__((always_inline)) inline void psx_recomp_pass_budget(PsxChain& chain, uint32_t cycles) {
    // The edge answered 3, so the deadline is ahead of the clock.
    const uint64_t by_deadline = (chain.deadline - psx_cycle_count - 1u) / cycles;
    const uint32_t by_poll = chain.left / (kChecks + 1u);
    const uint64_t n = by_deadline < by_poll ? by_deadline : by_poll;
    chain.pass_budget = chain.pass_base = n ? static_cast<uint32_t>(n - 1u) : 0u;
}

// Where a run of passes is left: what each back edge taken with no check would have charged
// and counted (`cycles` not folded by the pass, its `checks` and `stores`), charged and counted
// for all of them at once.
__attribute__((always_inline)) inline void psx_recomp_pass_settle(PsxChain& chain, uint32_t cycles, uint32_t checks,
                                                                  uint32_t stores) {
    const uint32_t taken = chain.pass_base - chain.pass_budget;
    psx_cycle_count += uint64_t{taken} * cycles;
    chain.left -= taken * checks;
    g_psx_safe_point.chain_quiet += taken * checks;
    if (stores) g_guest_store_count += uint64_t{taken} * stores;
    chain.pass_base = chain.pass_budget = 0;
}

// The same where a fast copy runs on into the next block without a transfer: no safe point
// lies between them, only the batch room of the next copy's test.
__attribute__((always_inline)) inline bool psx_recomp_batch_room(uint32_t n) { return g_psx_cyc_batch <= 0xFFFFFFFFu - n; }

#include "runtime/exec/recomp_words.h"

// Exception entry as the hardware makes it: cause code (and BD for a delay slot), the mode
// stack pushed, EPC, and the continuation at the vector.
inline void psx_recomp_exception(CPUState* ctx, uint32_t epc, uint32_t code, uint32_t bd) {
    ctx->cop0[13] = (ctx->cop0[13] & 0x7FFFFF83u) | (code << 2) | (bd << 31);
    const uint32_t sr = ctx->cop0[12];
    ctx->cop0[12] = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
    ctx->cop0[14] = epc;
    psx_cyc_batch_flush();
    ctx->pc = (sr & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u;
}

// Whether guest memory still holds the words the code was compiled from.
inline bool psx_recomp_words_match(CPUState* ctx, uint32_t at, const uint32_t* words, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (ctx->read_word(at + 4 * i) != words[i]) return false;
    return true;
}

// A byte, halfword or word store: straight into RAM when the CPU record's store `record` is the
// bus's own `bus` and no observer needs to see this one, else through the record.
__attribute__((always_inline)) inline void psx_recomp_store(PsxWriteFn record, PsxWriteFn bus, uint32_t ad, uint32_t v,
                                                            uint32_t width) {
    if (record == bus) {
        if (uint8_t* host = psx_store_quiet_target(ad)) {
            ++g_guest_store_count;
            std::memcpy(host, &v, width);
            return;
        }
    }
    record(ad, v);
}

// Out-of-line forms of the helpers above for the compact form of very long functions, where
// thousands of inlined copies cost the compiler far more than the calls cost at run time.
__attribute__((noinline)) inline void psx_recomp_step_call(CPUState* ctx, uint32_t mask) { psx_recomp_step(ctx, mask); }
__attribute__((noinline)) inline void psx_recomp_flush_call() { psx_recomp_flush(); }
__attribute__((noinline)) inline void psx_safe_point_at_call(CPUState* ctx, uint32_t resume_pc) {
    psx_safe_point_at(ctx, resume_pc);
}
__attribute__((noinline)) inline void psx_recomp_store_call(PsxWriteFn record, PsxWriteFn bus, uint32_t ad, uint32_t v,
                                                            uint32_t width) {
    psx_recomp_store(record, bus, ad, v, width);
}
__attribute__((noinline)) inline void psx_recomp_exception_call(CPUState* ctx, uint32_t epc, uint32_t code,
                                                                uint32_t bd) {
    psx_recomp_exception(ctx, epc, code, bd);
}
