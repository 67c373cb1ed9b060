// A store loop's passes as one fill (recomp_fill.h). Every test below stands for one of the
// paths a pass of the general copies takes: the charges (psx_recomp_step, psx_recomp_flush), the
// store (psx_recomp_store), the safe point (psx_safe_point_at and its watched form) and the
// fetches. Where any would take another path, the pass runs as compiled.
#include "runtime/exec/recomp_fill.h"

#include <cstring>

#include "runtime/bus/cycles.h"
#include "runtime/bus/store_fast.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/idle_skip_state.h"
#include "runtime/exec/safe_point.h"
#include "runtime/links/savestate_links.h"

namespace {

int8_t s_fill_on = -1;  // the switch, read at the first fill

// How many passes from the first go on, the induction register's compare value being x, x + s,
// ...: at most, never more (a pass counted here goes on; one more may, which runs as compiled).
uint64_t passes_going_on(const PsxFillLoop& l, uint32_t x, uint32_t b) {
    if (l.signed_compare) {
        x ^= 0x80000000u;  // signed order as unsigned order; the steps are the same
        b ^= 0x80000000u;
    }
    const int64_t s = l.stride;
    const uint64_t a = static_cast<uint64_t>(s < 0 ? -s : s);
    switch (l.goes_on) {
    case PSX_FILL_NE: {
        // Within the caller's cap the values do not come round, so they meet the bound only
        // where the distance is a whole number of steps.
        const uint32_t d = s > 0 ? b - x : x - b;
        return d % a == 0 ? d / a : UINT64_MAX;
    }
    case PSX_FILL_LT:
        return s > 0 && x < b ? (uint64_t{b} - x + a - 1) / a : 0;
    case PSX_FILL_LE:
        return s > 0 && x <= b ? (uint64_t{b} - x) / a + 1 : 0;
    case PSX_FILL_GT:
        return s < 0 && x > b ? (uint64_t{x} - b + a - 1) / a : 0;
    case PSX_FILL_GE:
        return s < 0 && x >= b ? (uint64_t{x} - b) / a + 1 : 0;
    default:
        return 0;
    }
}

// How many of the first n stores, from `addr` on, RAM takes with no observer; they are made.
// A page is taken whole or not at all, as compiled code remembers a page (PsxStorePage).
uint64_t fill_quiet_pages(const PsxFillLoop& l, uint32_t addr, uint64_t n, uint32_t v) {
    const int64_t s = l.stride;
    const uint64_t a = static_cast<uint64_t>(s < 0 ? -s : s);
    uint64_t done = 0;
    while (done < n) {
        PsxStorePage page;
        uint8_t* host = psx_store_quiet_ram_known(addr, page);
        if (!host || page.tag != (addr & 0xFFFFF000u)) break;
        const uint32_t in = addr & 0xFFFu;
        const uint64_t here = (s > 0 ? (0xFFFu - in) / a : in / a) + 1;
        const uint64_t k = here < n - done ? here : n - done;
        if (v == 0 && a == l.width) {
            std::memset(s > 0 ? host : host - (k - 1) * a, 0, k * a);
        } else {
            for (uint64_t j = 0; j < k; ++j) std::memcpy(host + static_cast<int64_t>(j) * s, &v, l.width);
        }
        done += k;
        addr += static_cast<uint32_t>(k * a * (s > 0 ? 1 : -1));
    }
    return done;
}

}  // namespace

extern "C" uint32_t psx_recomp_fill(CPUState* ctx, const PsxFillLoop* loop) {
    const PsxFillLoop& l = *loop;
    if (__builtin_expect(s_fill_on <= 0, 0)) {
        if (s_fill_on == 0) return 0;
        s_fill_on = env_switch_read("PSX_RECOMP_FILL", true) ? 1 : 0;
        if (s_fill_on == 0) return 0;
    }
    // Every issue step charges one batched cycle and each flush is the plain add (the batch is
    // empty at the head: the back edge flushed it).
    if (!psx_exact_switches_off() || g_psx_cyc_local_acc != nullptr || g_psx_gcs_recip_q16 != 0x10000u ||
        g_psx_cyc_bb_defer <= 0 || g_psx_cyc_batch != 0 || ctx->ld_pending_reg != PSX_LD_NONE)
        return 0;
    const uint8_t sel = ctx->ld_credit_sel;
    if (ctx->ld_credit[sel] != 0 || (sel == PSX_LD_NONE && static_cast<uint8_t>(ctx->ld_pending_credit) != 0))
        return 0;
    for (uint32_t m = l.touched; m; m &= m - 1)
        if (ctx->ld_credit[__builtin_ctz(m)] != 0) return 0;
    // The fetches hit.
    if (g_psx_icache_active != 0) {
        if (g_psx_icache_active != 1) return 0;
        for (uint32_t i = 0; i < l.lines; ++i)
            if (g_psx_icache_tv[(l.line_pc[i] & 0xFFCu) >> 2] != l.line_pc[i]) return 0;
    }
    // The stores go straight into RAM, aligned.
    const uint32_t width_bit = l.width == 4 ? 4u : l.width == 2 ? 2u : 1u;
    const PsxWriteFn bus = width_bit == 4 ? psx_write_word : width_bit == 2 ? psx_write_half : psx_write_byte;
    const PsxWriteFn record = width_bit == 4 ? ctx->write_word : width_bit == 2 ? ctx->write_half : ctx->write_byte;
    if (record != bus || psx_store_observed()) return 0;
    const uint32_t base = ctx->gpr[l.base];
    const uint32_t step = static_cast<uint32_t>(l.stride);
    const uint32_t addr = base + (l.stepped_at_store ? step : 0u) + static_cast<uint32_t>(l.offset);
    if (addr & (l.width - 1u)) return 0;

    // The safe points: quiet, each the same way, since no device runs between them.
    PsxSafePointState& sp = g_psx_safe_point;
    if (psx_crash_soft_exit_flag != 0 || g_psx_guest_time_frozen != 0 || sp.in_exception != 0 ||
        sp.defer_switch_pending != 0)
        return 0;
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    int path = 2;
    bool watch = false;
    if ((i_stat & i_mask) != 0) {
        if ((sr & PSX_SR_IEC) && (sr & PSX_CAUSE_IP2)) return 0;
        path = 1;
    } else {
        if ((ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u) != 0 || !sp.idle_links_machine) return 0;
        if (g_idle_skip_enabled != 0) {
            if (g_idle_skip_enabled < 0 || !sp.idle_notes_machine || psx_netplay_active() || g_psx_selfcheck_active ||
                g_dirty_safe_resume_pc != 0 || l.cycles > kPsxIdleMaxQuantum)
                return 0;
            watch = true;
        }
    }
    const uint32_t m = l.checks;
    const uint64_t now = psx_cycle_count;
    // The detector's watch in its round of such a loop: on one of the loop's safe points, r, with
    // those after it noted as passed. Each pass then notes those before r, restarts the watch
    // at r (the pass stored) and notes those after, so the last pass leaves it as one would.
    uint32_t r = 0;
    if (watch) {
        PsxIdleWatch& w = g_idle_watch;
        while (r < m && w.pc != l.check_pc[r]) ++r;
        if (r == m || w.pc == 0) return 0;
        const uint32_t after = m - 1 - r;
        if (w.inner_count != after || w.inner_seen != static_cast<uint8_t>((1u << after) - 1u)) return 0;
        for (uint32_t i = 0; i < after; ++i)
            if (w.inner_pc[i] != l.check_pc[r + 1 + i]) return 0;
        for (uint32_t i = 0; i < m; ++i)
            if (!psx_idle_note_open(l.check_pc[i])) return 0;
        if (w.last_cycle > now || (r > 0 && now + l.check_at[r - 1] - w.last_cycle > kPsxIdleMaxQuantum)) return 0;
        const uint64_t before_r = r >= l.store_after ? 1u : 0u;
        if (g_guest_store_count + before_r - w.last_stores == g_mmio_quiet_stores - w.last_quiet_stores &&
            g_mmio_access_count - w.last_mmio == g_mmio_quiet_count - w.last_quiet)
            return 0;
    }

    // How many passes: those that go on, short of the device deadline and of the maintenance
    // poll, within 8 MB of stores (no address comes round).
    const uint32_t x = base + (l.stepped_at_compare ? step : 0u);
    uint64_t n = passes_going_on(l, x, l.bound_reg ? ctx->gpr[l.bound_reg] : l.bound);
    const uint64_t next = psx_next_service_cycle;
    if (next <= now) return 0;
    const uint64_t by_deadline = (next - 1u - now) / l.cycles;
    if (by_deadline < n) n = by_deadline;
    psx_safe_point_fold_chain();
    const uint64_t by_poll =
        (PSX_SAFE_POINT_MAINTENANCE_PERIOD - 1u - (sp.fast_maintenance & (PSX_SAFE_POINT_MAINTENANCE_PERIOD - 1u))) / m;
    if (by_poll < n) n = by_poll;
    const uint64_t a = static_cast<uint64_t>(l.stride < 0 ? -int64_t{l.stride} : l.stride);
    if (0x800000u / a < n) n = 0x800000u / a;
    if (n == 0) return 0;
    const uint32_t k = static_cast<uint32_t>(fill_quiet_pages(l, addr, n, ctx->gpr[l.value]));
    if (k == 0) return 0;

    // What the k passes leave.
    psx_cycle_count = now + uint64_t{k} * l.cycles;
    g_psx_cyc_batch_limit = 0;
    g_debug_last_store_pc = l.store_pc;
    const uint64_t stores = g_guest_store_count;
    const uint32_t checks = k * m;
    PsxSafePointStats& st = g_psx_safe_point_stats;
    if (path == 1)
        st.path_fast_sr += checks;
    else
        st.path_fast_none += checks;
    st.path_entry += checks;
    sp.fast_maintenance += checks;
    if (watch) {
        PsxIdleWatch& w = g_idle_watch;
        for (uint32_t i = 0; i < r; ++i) psx_idle_pass_inner(w, l.check_pc[i]);
        g_guest_store_count = stores + (k - 1u) + (r >= l.store_after ? 1u : 0u);
        psx_idle_restart_watch(w, l.check_pc[r], now + uint64_t{k - 1u} * l.cycles + l.check_at[r]);
        for (uint32_t i = r + 1; i < m; ++i) psx_idle_pass_inner(w, l.check_pc[i]);
        sp.last_check_pc = l.check_pc[m - 1];
        sp.last_check_cycle = psx_cycle_count;
    }
    g_guest_store_count = stores + k;
    ctx->ld_credit[PSX_LD_NONE] = static_cast<uint8_t>(ctx->ld_pending_credit);
    ctx->ld_last_reg = PSX_LD_NONE;
    return k;
}
