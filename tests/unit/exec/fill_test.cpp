// A store loop's passes taken as one fill: the machine must end as the general copies leave it,
// pass by pass, whatever stops the fill (a device deadline, the maintenance poll, an interrupt
// that would be taken, a page the bus must see, the cache isolated, a fetch that would miss)
// and with the idle detector on or off. The loop is the boot clear's, as its general copies run
// it: `sltu v1, v0, a0; bnez v1, body; lui a2, 0` then `body: sw zero, 0(v0); b head; addiu
// v0, v0, 4`.
#include <cstring>

#include "runtime/exec/idle_skip.h"
#include "runtime/exec/idle_skip_state.h"
#include "runtime/exec/recomp_fill.h"
#include "runtime/exec/recomp_runtime.h"
#include "tests/unit/exec/exec_fixture.h"

namespace {

using exec_test::Exec;

constexpr uint32_t kHead = 0x00000A6Cu, kBody = 0x00000B80u, kExit = 0x00000A78u;
constexpr uint32_t kStart = 0x80100000u;  // a page of RAM the fill starts on

constexpr PsxFillLoop kLoop = {.head = kHead, .store_pc = kBody, .cycles = 6u, .stride = 4, .offset = 0,
                               .bound = 0, .touched = 0x5Cu, .width = 4, .base = 2, .value = 0, .bound_reg = 4,
                               .goes_on = PSX_FILL_LT, .signed_compare = 0, .stepped_at_store = 0,
                               .stepped_at_compare = 0, .checks = 2, .store_after = 1, .lines = 3, .pad = 0,
                               .check_pc = {kBody, kHead, 0, 0}, .check_at = {3, 6, 0, 0},
                               .line_pc = {kHead, kHead + 4, kBody, 0, 0, 0, 0, 0}};

// One pass from the head as the general copies make it; false where the loop is left.
bool pass(CPUState* c) {
    psx_icache_fetch(c, kHead);
    psx_recomp_step(c, 0x1Cu);
    c->gpr[3] = c->gpr[2] < c->gpr[4] ? 1u : 0u;
    psx_icache_fetch(c, kHead + 4);
    psx_recomp_step(c, 0x08u);
    const bool taken = c->gpr[3] != 0;
    psx_recomp_step(c, 0x40u);
    c->gpr[6] = 0;
    psx_recomp_flush();
    if (!taken) {
        psx_safe_point_at(c, kExit);
        return false;
    }
    psx_safe_point_at(c, kBody);
    psx_icache_fetch(c, kBody);
    psx_recomp_step(c, 0x04u);
    g_debug_last_store_pc = kBody;
    psx_recomp_store(c->write_word, psx_write_word, c->gpr[2], 0u, 4u);
    psx_recomp_step(c, 0u);
    psx_recomp_step(c, 0x04u);
    c->gpr[2] += 4;
    psx_recomp_flush();
    psx_safe_point_at(c, kHead);
    return true;
}

struct Case {
    const char* what;
    int idle;            // the detector on
    int icache;          // the cache's timing on (the loop's lines start uncached)
    uint32_t words;      // the clear's length
    uint32_t maintenance;  // the safe point's count at the start
    uint32_t deadline;   // cycles to the device deadline (0: far)
    uint32_t sr;         // COP0 SR (bit 16 isolates the cache)
    uint32_t pending;    // I_STAT and I_MASK
    int dirty_page;      // a page of the clear whose code ran (-1: none)
};

// Everything a pass may change.
struct Seen {
    uint64_t cycles, stores, entry, sr_path, none_path, full_checks, last_cycle, next_service, quiet_until;
    uint32_t maintenance, last_pc, store_pc, ram, regs[7], i_stat, ld_last;
    uint8_t ld_spare;
    PsxIdleWatch watch;
};

class Fill : public Exec {
protected:
    // Runs the clear to its end, with or without the fill at the head; `fills` counts the
    // passes the fill took.
    Seen run(const Case& c, bool with_fill, uint64_t* fills) {
        TearDown();
        SetUp();
        psx_safe_point_reset();
        std::memset(&g_idle_watch, 0, sizeof g_idle_watch);
        g_idle_skip_enabled = c.idle;
        g_psx_icache_active = c.icache;
        for (uint32_t& t : g_psx_icache_tv) t = 0xFFFFFFFFu;
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        if (c.dirty_page >= 0) {
            const uint32_t page = ((kStart & 0x1FFFFFu) >> 12) + static_cast<uint32_t>(c.dirty_page);
            g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31u);
        }
        for (uint32_t i = 0; i < c.words + 8; ++i) psx_write_word(kStart + 4 * i, 0x9E3779B9u * (i + 1));
        i_stat = c.pending;
        i_mask = c.pending;
        cpu.cop0[PSX_COP0_SR] = c.sr;
        g_psx_safe_point.fast_maintenance = c.maintenance;
        g_psx_cyc_bb_defer = 1;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        cpu.gpr[2] = kStart;
        cpu.gpr[4] = kStart + 4 * c.words;
        psx_next_service_cycle = psx_cycle_count + (c.deadline ? c.deadline : 100000000u);
        uint64_t base_entry = 0, base_sr = 0, base_none = 0;
        psx_interrupt_check_path_diag(&base_entry, &base_sr, &base_none, nullptr, nullptr, nullptr);
        const uint64_t base_full = psx_interrupt_total_checks();
        const uint64_t start = psx_cycle_count, stores = g_guest_store_count;
        *fills = 0;
        for (uint32_t guard = 0; guard <= c.words; ++guard) {
            if (with_fill) {
                if (const uint32_t k = psx_recomp_fill(&cpu, &kLoop)) {
                    cpu.gpr[2] += k * 4u;
                    cpu.gpr[3] = 1;
                    cpu.gpr[6] = 0;
                    *fills += k;
                }
            }
            if (!pass(&cpu)) break;
        }
        Seen s{};
        s.cycles = psx_cycle_count - start;
        s.stores = g_guest_store_count - stores;
        psx_interrupt_check_path_diag(&s.entry, &s.sr_path, &s.none_path, nullptr, nullptr, nullptr);
        s.entry -= base_entry;
        s.sr_path -= base_sr;
        s.none_path -= base_none;
        s.full_checks = psx_interrupt_total_checks() - base_full;
        s.maintenance = psx_interrupt_fast_maintenance();
        s.last_pc = psx_last_irq_check_pc();
        s.last_cycle = psx_last_irq_check_cycle() - start;
        s.next_service = psx_next_service_cycle;
        s.quiet_until = g_mmio_quiet_until;
        s.store_pc = g_debug_last_store_pc;
        for (uint32_t i = 0; i < c.words + 8; ++i) s.ram = (s.ram << 5 | s.ram >> 27) ^ psx_read_word(kStart + 4 * i);
        for (uint32_t r = 0; r < 7; ++r) s.regs[r] = cpu.gpr[r];
        s.i_stat = i_stat;
        s.ld_last = cpu.ld_last_reg;
        s.ld_spare = cpu.ld_credit[PSX_LD_NONE];
        s.watch = g_idle_watch;
        s.watch.last_stores -= stores;
        s.watch.last_cycle -= start;
        g_idle_skip_enabled = 0;
        i_stat = 0;
        i_mask = 0;
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        return s;
    }
};

void expect_same(const Seen& a, const Seen& b, const char* what, bool watched) {
    EXPECT_EQ(a.cycles, b.cycles) << what;
    EXPECT_EQ(a.stores, b.stores) << what;
    EXPECT_EQ(a.entry, b.entry) << what;
    EXPECT_EQ(a.sr_path, b.sr_path) << what;
    EXPECT_EQ(a.none_path, b.none_path) << what;
    EXPECT_EQ(a.full_checks, b.full_checks) << what;
    EXPECT_EQ(a.maintenance, b.maintenance) << what;
    EXPECT_EQ(a.last_pc, b.last_pc) << what;
    EXPECT_EQ(a.last_cycle, b.last_cycle) << what;
    EXPECT_EQ(a.next_service, b.next_service) << what;
    EXPECT_EQ(a.quiet_until, b.quiet_until) << what;
    EXPECT_EQ(a.store_pc, b.store_pc) << what;
    EXPECT_EQ(a.ram, b.ram) << what;
    for (uint32_t r = 0; r < 7; ++r) EXPECT_EQ(a.regs[r], b.regs[r]) << what << " r" << r;
    EXPECT_EQ(a.i_stat, b.i_stat) << what;
    EXPECT_EQ(a.ld_last, b.ld_last) << what;
    EXPECT_EQ(a.ld_spare, b.ld_spare) << what;
    if (!watched) return;  // the detector's watch is untouched with the detector off
    const PsxIdleWatch &w = a.watch, &v = b.watch;
    EXPECT_EQ(w.pc, v.pc) << what;
    EXPECT_EQ(w.streak, v.streak) << what;
    EXPECT_EQ(w.have_snap, v.have_snap) << what;
    EXPECT_EQ(w.last_cycle, v.last_cycle) << what;
    EXPECT_EQ(w.last_stores, v.last_stores) << what;
    EXPECT_EQ(w.last_mmio, v.last_mmio) << what;
    EXPECT_EQ(w.quantum, v.quantum) << what;
    EXPECT_EQ(w.progress_reg, v.progress_reg) << what;
    EXPECT_EQ(w.progress_delta, v.progress_delta) << what;
    EXPECT_EQ(w.last_quiet, v.last_quiet) << what;
    EXPECT_EQ(w.last_quiet_stores, v.last_quiet_stores) << what;
    EXPECT_EQ(w.inner_count, v.inner_count) << what;
    EXPECT_EQ(w.inner_seen, v.inner_seen) << what;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w.inner_pc[i], v.inner_pc[i]) << what << " inner " << i;
}

constexpr uint32_t kPeriod = PSX_SAFE_POINT_MAINTENANCE_PERIOD;

// Every case ends as the pass-by-pass run does; `fills` says how many passes the fill must
// have taken, worked out from the rules: a pass is 6 cycles with two safe points, the flush
// that reaches the deadline services the devices, the check that brings the count to a
// multiple of the period polls, and the loop's last pass (the compare that fails) and the
// first pass of each run (the watch not yet on the loop, the lines not yet cached) run as
// compiled.
TEST_F(Fill, PassesTakenAtOnceEndAsThePassesThemselves) {
    const Case cases[] = {
        {"plain, 3 pages", 0, 0, 3000, 0, 0, 0x401u, 0, -1},
        {"idle detector on", 1, 0, 3000, 0, 0, 0x401u, 0, -1},
        {"lines cached once", 1, 1, 3000, 0, 0, 0x401u, 0, -1},
        {"one pass", 1, 0, 1, 0, 0, 0x401u, 0, -1},
        {"no pass", 1, 0, 0, 0, 0, 0x401u, 0, -1},
        {"deadline inside", 0, 0, 3000, 0, 6 * 700 + 1, 0x401u, 0, -1},
        {"deadline on a pass end", 1, 0, 3000, 0, 6 * 700, 0x401u, 0, -1},
        {"maintenance poll inside", 1, 0, 3000, kPeriod - 1000, 0, 0x401u, 0, -1},
        {"maintenance poll a check later", 1, 0, 3000, kPeriod - 1001, 0, 0x401u, 0, -1},
        {"maintenance poll at the first check", 0, 0, 3000, kPeriod - 1, 0, 0x401u, 0, -1},
        {"pending, masked in SR", 1, 0, 3000, 0, 0, 0x001u, 1, -1},
        {"a page whose code ran", 1, 0, 3000, 0, 0, 0x401u, 0, 1},
        {"cache isolated", 0, 0, 300, 0, 0, 0x10400u, 0, -1},
    };
    for (const Case& c : cases) {
        uint64_t stepped_fills = 0, fills = 0;
        const Seen stepped = run(c, false, &stepped_fills);
        const Seen filled = run(c, true, &fills);
        expect_same(stepped, filled, c.what, c.idle != 0 && c.pending == 0);
        if (!c.icache) {
            EXPECT_EQ(stepped.cycles, 6ull * c.words + 3u) << c.what;  // and the last, leaving
        }
        if (c.sr & 0x10000u) {
            EXPECT_EQ(fills, 0u) << c.what;
        } else if (c.words > 2) {
            // Never the last pass, which leaves.
            EXPECT_GE(fills, 1u) << c.what;
            EXPECT_LE(fills, c.words) << c.what;
        }
    }
}

class FillCounts : public Fill {};

// How far one fill goes from a steady pass, by each limit's own rule.
TEST_F(FillCounts, EachLimitStopsTheFillWhereThePassesWouldStopBeingQuiet) {
    const uint32_t page_words = 1024;
    struct Limit {
        const char* what;
        uint32_t deadline, maintenance, sr, pending;
        int dirty_page;
        uint64_t passes;  // taken by the fill at the second pass's head
    };
    const Limit limits[] = {
        {"deadline a cycle past 10 passes", 6 + 6 * 10 + 1, 0, 0x401u, 0, -1, 10},
        {"deadline at 10 passes' end", 6 + 6 * 10, 0, 0x401u, 0, -1, 9},
        // After the first pass's two checks, counted from there: the fill takes the passes whose
        // checks all come before the one that polls.
        {"poll at the 13th check", 0, kPeriod - 13, 0x401u, 0, -1, 5},
        {"poll at the 14th check", 0, kPeriod - 14, 0x401u, 0, -1, 5},
        {"poll at the 16th check", 0, kPeriod - 16, 0x401u, 0, -1, 6},
        {"an interrupt that would be taken", 0, 0, 0x401u, 1, -1, 0},
        {"the next page ran code", 0, 0, 0x401u, 0, 1, page_words - 1},
        {"cache isolated", 0, 0, 0x10401u, 0, -1, 0},
    };
    for (const Limit& l : limits) {
        TearDown();
        SetUp();
        psx_safe_point_reset();
        g_idle_skip_enabled = 0;
        g_psx_icache_active = 0;
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        if (l.dirty_page >= 0) {
            const uint32_t page = ((kStart & 0x1FFFFFu) >> 12) + static_cast<uint32_t>(l.dirty_page);
            g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31u);
        }
        cpu.cop0[PSX_COP0_SR] = l.sr;
        i_stat = l.pending;
        i_mask = l.pending;
        g_psx_safe_point.fast_maintenance = l.maintenance;
        g_psx_cyc_bb_defer = 1;
        g_psx_cyc_batch = 0;
        cpu.gpr[2] = kStart;
        cpu.gpr[4] = kStart + 4 * 3 * page_words;
        psx_next_service_cycle = psx_cycle_count + (l.deadline ? l.deadline : 100000000u);
        if (l.pending) {
            // Taken at the first check: the pass is not quiet, and neither is the next.
            EXPECT_EQ(psx_recomp_fill(&cpu, &kLoop), 0u) << l.what;
        } else {
            ASSERT_TRUE(pass(&cpu)) << l.what;
            EXPECT_EQ(psx_recomp_fill(&cpu, &kLoop), l.passes) << l.what;
        }
        i_stat = 0;
        i_mask = 0;
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    }
}

}  // namespace
