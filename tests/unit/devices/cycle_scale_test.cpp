// Guest cycle scale (multiplier, gates, RAM predicates, restore, section 19) and the idle
// skipping detector driven as the safe point drives it.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mmio.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/exec/idle_skip.h"
#include "runtime/devices/dma.h"
#include "runtime/exec/idle_skip_state.h"
#include "runtime/devices/timers.h"
#include "runtime/exec/safe_point.h"
#include "tests/unit/bus/bus_fixture.h"

namespace {

std::map<uint32_t, uint32_t> g_ram_values;  // (addr) -> value returned by the reader
uint32_t fake_reader(uint32_t addr, uint32_t size) {
    auto it = g_ram_values.find(addr);
    uint32_t v = it == g_ram_values.end() ? 0 : it->second;
    return size == 4 ? v : v & ((1u << (8 * size)) - 1u);
}

void reset_scale() {
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_gate_open(0);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(nullptr);
    psx_guest_cycle_scale_set(1);
    g_ram_values.clear();
}

class CycleScale : public ::testing::Test {
protected:
    void SetUp() override { reset_scale(); }
    void TearDown() override { reset_scale(); }
};

TEST_F(CycleScale, MultiplierFollowsTheConfiguredScale) {
    struct Case {
        uint32_t set, config, live, recip;
    };
    const Case cases[] = {{2, 2, 2, 32768},   {3, 3, 3, 21845},    {4, 4, 4, 16384},  {64, 64, 64, 1024},
                          {0, 1, 1, 0x10000}, {100, 64, 64, 1024}, {1, 1, 1, 0x10000}};
    for (const Case& c : cases) {
        psx_guest_cycle_scale_set(c.set);
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.config) << c.set;
        EXPECT_EQ(psx_guest_cycle_scale(), c.live) << c.set;
        EXPECT_EQ(psx_mod_guest_cycle_scale(), c.live) << c.set;
        EXPECT_EQ(g_psx_gcs_recip_q16, c.recip) << c.set;
    }
}

TEST_F(CycleScale, FractionResetsOnlyWhenTheLiveScaleChanges) {
    psx_guest_cycle_scale_set(3);
    g_psx_gcs_frac = 500;
    psx_guest_cycle_scale_set(3);
    psx_guest_cycle_scale_set_gated(0);
    EXPECT_EQ(g_psx_gcs_frac, 500u);
    psx_guest_cycle_scale_set(2);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

TEST_F(CycleScale, ClosedGateHoldsScaleOne) {
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_gated(1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
    psx_mod_set_guest_cycle_scale_gate(1);  // no host output scope: acts as the gate
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 16384u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_guest_cycle_scale_set_gated(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
}

TEST_F(CycleScale, RamPredicatesGateTheScaleAtVerticalBlanks) {
    psx_guest_cycle_scale_set(2);
    psx_guest_cycle_scale_set_ram_reader(fake_reader);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001000u, 4, 0xFF00FF00u, 0x12003400u), 1);
    // A byte predicate keeps only the low byte of its mask and value.
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00002001u, 1, 0xFFFF, 0x1234), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // held until a vertical blank finds them true
    g_ram_values[0x1000] = 0x12AB34CDu;
    g_ram_values[0x2001] = 0x34;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 2u);
    uint32_t f, g, r;
    psx_guest_cycle_scale_snapshot(&f, &g, &r);
    EXPECT_EQ(r, 1u);
    g_ram_values[0x1000] = 0x13003400u;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    // Clearing the predicates brings the configured scale back.
    psx_guest_cycle_scale_ram_gate_clear();
    EXPECT_EQ(psx_guest_cycle_scale(), 2u);
}

TEST_F(CycleScale, BadPredicatesAreRefused) {
    psx_guest_cycle_scale_set(2);
    struct Case {
        uint32_t addr, size;
    };
    const Case bad[] = {{0x1000, 3}, {0x1002, 4}, {0x1001, 2}, {0x00800000u, 1}, {0x9F800000u, 4}, {0x1000, 0}};
    for (const Case& c : bad)
        EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(c.addr, c.size, 0xFF, 0), 0) << c.addr << "/" << c.size;
    EXPECT_EQ(psx_guest_cycle_scale(), 2u);  // nothing was added
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(4 * k, 4, 1, 0), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x100, 4, 1, 0), 0);  // a ninth
    // Without a reader the predicates are not evaluated.
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
}

TEST_F(CycleScale, RestoreAndSectionNineteen) {
    // Restoring while the live scale is 1 keeps the fraction at 0.
    psx_guest_cycle_scale_restore(0x1234, 1, 1);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    EXPECT_EQ(psx_guest_cycle_scale_snapshot_bytes(), 0u);  // not written at scale 1

    psx_guest_cycle_scale_set(3);
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_restore(0x12345, 1, 0);  // opens the gate
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 0x2345u);

    ASSERT_EQ(psx_guest_cycle_scale_snapshot_bytes(), 12u);
    uint8_t buf[12];
    psx_guest_cycle_scale_snapshot_write(buf);
    const uint8_t expect[12] = {0x45, 0x23, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 12), std::vector<uint8_t>(expect, expect + 12));
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(psx_guest_cycle_scale_snapshot_read(buf, 11), 0);
    EXPECT_EQ(psx_guest_cycle_scale_snapshot_read(buf, 13), 0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    ASSERT_EQ(psx_guest_cycle_scale_snapshot_read(buf, 12), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 0x2345u);
}

TEST_F(CycleScale, ScaleThreeChargesAWholeCycleOnTheFourthCharge) {
    psx_cycles_reset_for_boot();
    psx_guest_cycle_scale_set(3);
    const uint64_t start = psx_cycle_count;
    const uint64_t expect[] = {0, 0, 0, 1, 1, 1, 2};
    for (uint64_t e : expect) {
        psx_cpu_charge(1);
        EXPECT_EQ(psx_cycle_count - start, e);
    }
}

// ---- Idle skipping ----

class IdleSkip : public bus_test::Machine {
protected:
    static constexpr uint32_t kPc = 0x80010040u;
    void SetUp() override {
        Machine::SetUp();
        timers_init();
        dma_init();
        reset_scale();
        g_idle_skip_enabled = 1;
        g_idle_note_suppress = 0;
        psx_idle_skip_reset_after_restore(psx_cycle_count);
        i_mask = 0;
        skips_before = g_idle_skip_count;
        skipped_before = g_idle_skip_cycles;
    }
    void TearDown() override {
        g_idle_skip_enabled = 0;
        Machine::TearDown();
    }
    // Puts the vertical blank `cycles` after the observation made `later` cycles from now.
    void vblank_in(uint32_t cycles, uint32_t later) {
        interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - cycles - later);
        psx_devices_recompute_deadline();
    }
    // One iteration of the guest loop: its cycles, then the safe point's observation.
    // Returns the cycles that passed including any skip.
    uint64_t iterate(uint32_t cycles, uint32_t pc = kPc) {
        const uint64_t before = psx_cycle_count;
        psx_advance_cycles(cycles);
        psx_idle_note_check(&cpu, pc);
        return psx_cycle_count - before;
    }
    uint64_t skips() const { return g_idle_skip_count - skips_before; }
    uint64_t skipped() const { return g_idle_skip_cycles - skipped_before; }
    uint64_t skips_before = 0, skipped_before = 0;
};

TEST_F(IdleSkip, SixthObservationSkipsToTheFirstBoundaryAfterTheEvent) {
    vblank_in(100000, 60);  // observations at +0, +12, ..., +60
    std::vector<uint64_t> passed;
    for (int k = 0; k < 6; ++k) passed.push_back(iterate(k == 0 ? 0 : 12));
    EXPECT_EQ(passed, (std::vector<uint64_t>{0, 12, 12, 12, 12, 12 + 100008}));
    EXPECT_EQ(skips(), 1u);
    EXPECT_EQ(skipped(), 100008u);
    EXPECT_EQ(g_idle_skip_last_pc, kPc);
    EXPECT_EQ(g_idle_skip_last_quantum, 12u);
    EXPECT_EQ(i_stat & 1u, 1u);  // the vertical blank happened inside the skip
}

TEST_F(IdleSkip, StoresAndMmioRestartTheWatch) {
    vblank_in(300000, 0);
    for (int k = 0; k < 5; ++k) iterate(k == 0 ? 0 : 12);
    psx_write_word(0x80002000u, 1);  // a store inside the loop
    EXPECT_EQ(iterate(12), 12u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(iterate(12), 12u);
    (void)psx_read_word(0xBF801070u);  // an MMIO read
    for (int k = 0; k < 5; ++k) EXPECT_EQ(iterate(12), 12u);
    EXPECT_EQ(skips(), 0u);
    EXPECT_GT(iterate(12), 12u);  // six quiet observations since the read
    EXPECT_EQ(skips(), 1u);
}

TEST_F(IdleSkip, CountdownRegisterStopsOneIterationShort) {
    vblank_in(400000, 0);
    cpu.gpr[8] = 10;
    for (int k = 0; k < 5; ++k) {
        iterate(k == 0 ? 0 : 20);
        --cpu.gpr[8];
    }
    ASSERT_EQ(cpu.gpr[8], 5u);
    EXPECT_EQ(iterate(20), 20u + 80u);
    EXPECT_EQ(cpu.gpr[8], 1u);
    EXPECT_EQ(skipped(), 80u);
}

TEST_F(IdleSkip, LoopsThatAreNotSkipped) {
    struct Case {
        const char* what;
        uint32_t quantum;
        uint32_t vblank_after;  // distance at the sixth observation
        bool change_two_regs;
    };
    const Case cases[] = {
        {"iteration above 32,768 cycles", 40000, 500000, false},
        {"event inside the next iteration", 12, 12, false},
        {"two registers change", 12, 100000, true},
    };
    for (const Case& c : cases) {
        SetUp();
        vblank_in(c.vblank_after, 5 * c.quantum);
        for (int k = 0; k < 6; ++k) {
            if (c.change_two_regs) {
                ++cpu.gpr[9];
                ++cpu.gpr[10];
            }
            const uint64_t passed = iterate(k == 0 ? 0 : c.quantum);
            EXPECT_EQ(passed, k == 0 ? 0u : c.quantum) << c.what << " at " << k;
        }
        EXPECT_EQ(skips(), 0u) << c.what;
    }
}

TEST_F(IdleSkip, SkipLongerThanTheCapIsNotShortened) {
    const uint32_t saved = g_psx_vblank_cycles;
    g_psx_vblank_cycles = 1400000;
    vblank_in(1300000, 50);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(iterate(k == 0 ? 0 : 10), k == 0 ? 0u : 10u);
    EXPECT_EQ(skips(), 0u);
    g_psx_vblank_cycles = saved;
}

TEST_F(IdleSkip, EnabledTimerInterruptLimitsTheHorizon) {
    vblank_in(400000, 0);
    // Counter 2 in /8 mode, target 1,000: its interrupt is 8,000 cycles away.
    timers_write(0x1F801128u, 1000);
    timers_write(0x1F801124u, (1u << 9) | (1u << 4) | (1u << 6));
    i_mask = 1u << 6;
    const uint64_t start = psx_cycle_count;
    for (int k = 0; k < 6; ++k) iterate(k == 0 ? 0 : 16);
    // h = 8,000 - 80 = 7,920: 495 iterations of 16 cycles.
    EXPECT_EQ(skipped(), 7920u);
    EXPECT_EQ(psx_cycle_count - start, 8000u);
    EXPECT_EQ((i_stat >> 6) & 1u, 1u);
    // With the line masked off the counter does not limit the skip.
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), interrupts_cycles_to_vblank() < timers_cycles_to_irq(i_mask)
                                                              ? interrupts_cycles_to_vblank()
                                                              : timers_cycles_to_irq(i_mask));
    i_mask = 0;
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), interrupts_cycles_to_vblank());
}

TEST_F(IdleSkip, SpuSampleEventLimitsTheHorizonOnlyWithItsLineEnabled) {
    vblank_in(400000, 0);
    const auto saved_ctrl = g_psx_device_ops.spu_ctrl_read;
    g_psx_device_ops.spu_ctrl_read = [] { return 0xC040u; };  // SPU on, its interrupt enabled
    psx_set_midframe_audio_pump([] {});
    // A sample is due every 768 cycles (44,100 Hz of the 33,868,800 Hz clock).
    i_mask = 1u << 9;
    const uint32_t with_line = psx_idle_cycles_to_next_observable_event();
    EXPECT_GE(with_line, 1u);
    EXPECT_LE(with_line, 768u);
    i_mask = 0;
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 400000u);  // the vertical blank alone
    // Sample events off in the SPU's control register: line 9 alone limits nothing either.
    g_psx_device_ops.spu_ctrl_read = [] { return 0x8000u; };
    i_mask = 1u << 9;
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 400000u);
    i_mask = 0;
    psx_set_midframe_audio_pump(nullptr);
    g_psx_device_ops.spu_ctrl_read = saved_ctrl;
}

// A status register at the serial port's address whose reads its device notes quiet for
// `g_quiet_for` cycles (0: an ordinary read).
uint32_t g_quiet_for = 0;
uint32_t quiet_status_read(uint32_t) {
    if (g_quiet_for) mmio_note_quiet(g_quiet_for);
    return 0;
}

TEST_F(IdleSkip, QuietPollSkipsOnlyWhileItsAnswerHolds) {
    struct Case {
        const char* what;
        uint32_t quiet_for;
        uint64_t skipped;
    };
    // Iterations of 20 cycles read at +8; the sixth observation comes 12 cycles after its read,
    // so the answer holds for quiet_for - 12 more cycles and every skipped read must precede that.
    const Case cases[] = {
        {"ordinary read", 0, 0},
        {"answer holds 5,000 cycles", 5000, 4980},      // 249 iterations: (4,988 - 1) / 20
        {"answer holds 5,012 cycles", 5012, 4980},      // 250 would read exactly at the change
        {"answer holds 5,013 cycles", 5013, 5000},      // 250 iterations
        {"answer changes within an iteration", 30, 0},  // (18 - 1) / 20 = 0
    };
    const auto saved = g_psx_device_ops.sio_read;
    g_psx_device_ops.sio_read = quiet_status_read;
    for (const Case& c : cases) {
        SetUp();
        g_quiet_for = c.quiet_for;
        vblank_in(400000, 100);
        iterate(0);
        for (int k = 1; k < 6; ++k) {
            psx_advance_cycles(8);
            (void)psx_read_word(0xBF801044u);
            iterate(12);
        }
        EXPECT_EQ(skipped(), c.skipped) << c.what;
    }
    g_psx_device_ops.sio_read = saved;
    g_quiet_for = 0;
}

TEST_F(IdleSkip, LoopWithTwoSafePointsStopsShortOfTheEvent) {
    constexpr uint32_t kInner = kPc + 0x20;
    vblank_in(100000, 60);  // observations at kPc at +0, +12, ..., +60; kInner halfway between
    std::vector<uint64_t> passed{iterate(0)};
    for (int k = 1; k < 6; ++k) passed.push_back(iterate(6, kInner) + iterate(6));
    // 8,333 iterations of 12 cycles end 4 cycles before the vertical blank: it must come at a
    // safe point of its own, which may be the inner one.
    EXPECT_EQ(passed, (std::vector<uint64_t>{0, 12, 12, 12, 12, 12 + 99996}));
    EXPECT_EQ(i_stat & 1u, 0u);
    EXPECT_EQ(iterate(6, kInner), 6u);
    EXPECT_EQ(i_stat & 1u, 1u);
    // Up to three other safe points are followed; with a fourth the loop is not recognised.
    struct Case {
        const char* what;
        std::vector<uint32_t> inner;
        uint64_t skipped;
    };
    const Case cases[] = {
        {"three others", {kInner, kInner + 4, kInner + 8}, 99996},
        {"four others", {kInner, kInner + 4, kInner + 8, kInner + 12}, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        vblank_in(100000, 60);
        const uint32_t part = 12 / (uint32_t)(c.inner.size() + 1);
        iterate(0);
        for (int k = 1; k < 6; ++k) {
            uint64_t passed = 0;
            for (uint32_t pc : c.inner) passed += iterate(part, pc);
            passed += iterate(12 - part * (uint32_t)c.inner.size());
            EXPECT_EQ(passed, k == 5 ? 12 + c.skipped : 12u) << c.what << " at " << k;
        }
        EXPECT_EQ(skipped(), c.skipped) << c.what;
    }
}

TEST_F(IdleSkip, SwitchOffOrSuppressedDoesNothing) {
    vblank_in(100000, 60);
    g_idle_skip_enabled = 0;
    for (int k = 0; k < 8; ++k) iterate(k == 0 ? 0 : 12);
    g_idle_skip_enabled = 1;
    g_idle_note_suppress = 1;
    for (int k = 0; k < 8; ++k) iterate(12);
    g_idle_note_suppress = 0;
    EXPECT_EQ(skips(), 0u);
}

// The safe point answers the detector's short cases itself (an inner safe point inline, a
// restart of the watch at its out-of-line entry, the same inside a handler with interrupts off).
// The reference is the full check asking the detector through its slots, which it does when
// they are not the machine's own: the same script of safe points must leave the same watches,
// quiet limits, clock, skips and counts either way.
TEST_F(IdleSkip, TheSafePointsOwnAnswersMatchTheDetectorsThroughItsSlots) {
    constexpr uint32_t kA = kPc, kB = kPc + 0x20, kC = kPc + 0x40, kD = kPc + 0x60;
    enum Touch { kNothing, kStore, kMmio, kSuppress, kBail, kDirtyResume, kMaskedLine };
    struct Step {
        uint32_t cycles, pc;
        Touch touch;
        bool inline_check;  // psx_safe_point_at, else psx_check_interrupts_at
        int handler_run;    // 0: outside; n: inside the n-th run of a handler, interrupts off
    };
    std::vector<Step> script;
    auto loop = [&](int times, std::vector<uint32_t> pcs, Touch touch, uint32_t cycles, int run = 0) {
        for (int k = 0; k < times; ++k)
            for (uint32_t pc : pcs) script.push_back({cycles, pc, touch, (k + pc / 0x20) % 2 == 0, run});
    };
    loop(6, {kA, kB}, kStore, 10);           // a clear: restarts at A, B met afresh each time
    loop(7, {kA, kB}, kNothing, 10);         // quiet: B passed inline, A observed, then skipped
    loop(3, {kA, kB, kC, kD}, kNothing, 4);  // a fourth safe point restarts the watch there
    loop(3, {kA, kB, kB}, kNothing, 6);      // B twice in one iteration
    loop(2, {kA, kB}, kMmio, 8);
    script.push_back({40000, kB, kNothing, true, 0});  // past the longest iteration
    loop(2, {kA, kB}, kSuppress, 8);
    loop(2, {kA, kB}, kBail, 8);
    loop(3, {kA, kB}, kDirtyResume, 8);
    loop(3, {kA, kB}, kMaskedLine, 8);
    loop(2, {kC, kD}, kNothing, 12);
    loop(4, {kA, kB}, kMmio, 8, 1);  // a handler's poll interrupts the loop at C
    loop(8, {kA, kB}, kNothing, 8, 1);
    loop(2, {kC, kD}, kNothing, 12);
    loop(3, {kA, kB}, kNothing, 8, 2);  // the next run starts its own watch
    loop(2, {kA, kC}, kBail, 8, 2);
    loop(7, {kC, kD}, kNothing, 12);

    struct Watch {
        uint64_t last_cycle;
        uint32_t pc, streak, quantum, inner_pc[3];
        int32_t progress_reg;
        uint8_t have_snap, inner_count, inner_seen;
        bool operator==(const Watch&) const = default;
    };
    struct Trace {
        uint64_t cycle, last_check_cycle, skips, path_none, path_sr, path_entry, quiet_until, handler_quiet_until;
        uint32_t last_check_pc, fast_maintenance;
        uint8_t quiet_held;
        Watch outside, handler;
        bool operator==(const Trace&) const = default;
    };
    auto watch = [](const PsxIdleWatch& w) {
        return Watch{w.last_cycle,   w.pc,        w.streak,      w.quantum,   {w.inner_pc[0], w.inner_pc[1], w.inner_pc[2]},
                     w.progress_reg, w.have_snap, w.inner_count, w.inner_seen};
    };
    auto run = [&](bool through_slots) {
        SetUp();
        psx_safe_point_reset();
        g_psx_safe_point_stats = PsxSafePointStats{};
        for (PsxIdleWatch* w : {&g_idle_watch, &g_idle_watch_handler}) {
            *w = PsxIdleWatch{};
            w->progress_reg = -2;
        }
        g_idle_handler_quiet_until = UINT64_MAX;
        g_idle_handler_quiet_held = 0;
        const SafePointLinks slots = {
            .idle_skip_enabled = psx_idle_skip_is_enabled,
            .idle_note_check = [](CPUState* c, uint32_t pc) { psx_idle_note_check(c, pc); },
            .idle_note_handler_check = [](CPUState* c, uint32_t pc) { psx_idle_note_handler_check(c, pc); },
        };
        psx_safe_point_set_links(through_slots ? &slots : nullptr);
        vblank_in(200000, 0);
        std::vector<Trace> out;
        int in_run = 0;
        for (const Step& s : script) {
            psx_advance_cycles(s.cycles);
            if (s.touch == kStore) psx_write_word(0x80002000u, s.cycles);
            if (s.touch == kMmio) (void)psx_read_word(0xBF801070u);
            if (s.handler_run != in_run && s.handler_run != 0) g_exc_setjmp_epoch += 1;
            in_run = s.handler_run;
            g_psx_safe_point.in_exception = in_run != 0;
            g_psx_safe_point.nest_depth = in_run != 0;
            cpu.cop0[PSX_COP0_SR] = in_run ? 0x400u : s.touch == kMaskedLine ? 0x001u : 0x401u;
            g_idle_note_suppress = s.touch == kSuppress;
            g_psx_call_bail = s.touch == kBail;
            g_dirty_safe_resume_pc = s.touch == kDirtyResume ? kD : 0;
            i_mask = s.touch == kMaskedLine ? 1u : 0u;
            if (s.touch == kMaskedLine) psx_irq_raise(0, 0);
            if (s.inline_check)
                psx_safe_point_at(&cpu, s.pc);
            else
                psx_check_interrupts_at(&cpu, s.pc);
            g_idle_note_suppress = 0;
            g_psx_call_bail = 0;
            g_dirty_safe_resume_pc = 0;
            i_stat = 0;
            i_mask = 0;
            psx_safe_point_fold_chain();
            const PsxSafePointState& sp = g_psx_safe_point;
            const PsxSafePointStats& n = g_psx_safe_point_stats;
            out.push_back(Trace{psx_cycle_count, sp.last_check_cycle, skips(), n.path_fast_none,
                                n.path_fast_sr, n.path_entry, g_mmio_quiet_until, g_idle_handler_quiet_until,
                                sp.last_check_pc, sp.fast_maintenance, g_idle_handler_quiet_held,
                                watch(g_idle_watch), watch(g_idle_watch_handler)});
        }
        g_psx_safe_point.in_exception = 0;
        g_psx_safe_point.nest_depth = 0;
        psx_safe_point_set_links(nullptr);
        return out;
    };
    const std::vector<Trace> reference = run(true);
    const std::vector<Trace> own = run(false);
    ASSERT_EQ(own.size(), reference.size());
    for (size_t i = 0; i < own.size(); ++i) ASSERT_TRUE(own[i] == reference[i]) << "step " << i;
    EXPECT_GE(reference.back().skips, 3u);  // each quiet loop was skipped at least once
}

// Another safe point of the watched loop counts as one only within the longest iteration of
// the last observation: met later, it is a loop of its own and the watch restarts there. Each
// route the safe point can take to the detector must keep that limit.
TEST_F(IdleSkip, InnerSafePointPastTheLongestIterationRestartsTheWatch) {
    constexpr uint32_t kInner = kPc + 0x20;
    enum Route { kDetector, kInline, kOutOfLine, kThroughSlots };
    struct Case {
        const char* what;
        Route route;
        uint32_t gap;
        bool restarts;
    };
    const Case cases[] = {
        {"detector, 32,768 cycles", kDetector, 32768, false},
        {"detector, 32,769 cycles", kDetector, 32769, true},
        {"inline check, 32,768 cycles", kInline, 32768, false},
        {"inline check, 32,769 cycles", kInline, 32769, true},
        {"out-of-line check, 32,768 cycles", kOutOfLine, 32768, false},
        {"out-of-line check, 32,769 cycles", kOutOfLine, 32769, true},
        {"full check, 32,768 cycles", kThroughSlots, 32768, false},
        {"full check, 32,769 cycles", kThroughSlots, 32769, true},
    };
    const SafePointLinks slots = {
        .idle_skip_enabled = psx_idle_skip_is_enabled,
        .idle_note_check = [](CPUState* c, uint32_t pc) { psx_idle_note_check(c, pc); },
        .idle_note_handler_check = [](CPUState* c, uint32_t pc) { psx_idle_note_handler_check(c, pc); },
    };
    for (const Case& c : cases) {
        SetUp();
        psx_safe_point_reset();
        g_idle_watch = PsxIdleWatch{};
        g_idle_watch.progress_reg = -2;
        g_idle_handler_quiet_held = 0;
        cpu.cop0[PSX_COP0_SR] = 0x401u;
        psx_safe_point_set_links(c.route == kThroughSlots ? &slots : nullptr);
        vblank_in(200000, 0);
        iterate(0);  // the watch starts at kPc
        ASSERT_EQ(g_idle_watch.pc, kPc) << c.what;
        psx_advance_cycles(c.gap);
        if (c.route == kDetector) psx_idle_note_check(&cpu, kInner);
        if (c.route == kInline) psx_safe_point_at(&cpu, kInner);
        if (c.route == kOutOfLine || c.route == kThroughSlots) psx_check_interrupts_at(&cpu, kInner);
        psx_safe_point_set_links(nullptr);
        const PsxIdleWatch& w = g_idle_watch;
        if (c.restarts) {
            EXPECT_EQ(w.pc, kInner) << c.what;
            EXPECT_EQ(w.inner_count, 0u) << c.what;
            EXPECT_EQ(w.last_cycle, psx_cycle_count) << c.what;
        } else {
            EXPECT_EQ(w.pc, kPc) << c.what;
            EXPECT_EQ(w.inner_count, 1u) << c.what;
            EXPECT_EQ(w.inner_pc[0], kInner) << c.what;
            EXPECT_EQ(w.inner_seen, 1u) << c.what;
            EXPECT_EQ(psx_cycle_count - w.last_cycle, c.gap) << c.what;
        }
        EXPECT_EQ(skips(), 0u) << c.what;
    }
}

}  // namespace

namespace {

// Code run by an exception handler that cannot be interrupted: the safe point's observations
// there go to the handler's own watch.
class IdleSkipInHandler : public IdleSkip {
protected:
    static constexpr uint32_t kHandlerPc = 0x00002214u;
    void enter_handler() {
        g_exc_setjmp_epoch += 1;
        g_psx_safe_point.nest_depth += 1;
        g_psx_safe_point.in_exception = 1;
    }
    void leave_handler() {
        g_psx_safe_point.in_exception = 0;
        g_psx_safe_point.nest_depth -= 1;
    }
    void TearDown() override {
        g_psx_safe_point.in_exception = 0;
        g_psx_safe_point.nest_depth = 0;
        g_psx_device_ops.sio_read = saved_read;
        g_quiet_for = 0;
        IdleSkip::TearDown();
    }
    // One iteration of a status poll: 8 cycles, the read, 12 cycles, the observation.
    uint64_t poll(bool in_handler, uint32_t pc) {
        const uint64_t before = psx_cycle_count;
        psx_advance_cycles(8);
        (void)psx_read_word(0xBF801044u);
        psx_advance_cycles(12);
        if (in_handler)
            psx_idle_note_handler_check(&cpu, pc);
        else
            psx_idle_note_check(&cpu, pc);
        return psx_cycle_count - before;
    }
    uint32_t (*saved_read)(uint32_t) = g_psx_device_ops.sio_read;
};

TEST_F(IdleSkipInHandler, PollIsSkippedUntilItsAnswerChangesAndEachRunIsWatchedAfresh) {
    g_psx_device_ops.sio_read = quiet_status_read;
    g_quiet_for = 5000;
    vblank_in(400000, 200);
    enter_handler();
    cpu.gpr[3] = 4000;  // the poll's give-up count
    std::vector<uint64_t> passed;
    for (int k = 0; k < 6; ++k) {
        passed.push_back(poll(true, kHandlerPc));
        --cpu.gpr[3];
    }
    // As outside a handler: the sixth observation comes 12 cycles after its read, whose answer
    // holds 4,988 more cycles, so 249 iterations of 20 are skipped.
    EXPECT_EQ(passed, (std::vector<uint64_t>{20, 20, 20, 20, 20, 20 + 4980}));
    EXPECT_EQ(cpu.gpr[3], 4000u - 6u - 249u);
    EXPECT_EQ(g_idle_skip_last_pc, kHandlerPc);
    // The interrupted code's entry point notes nothing inside a handler.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(poll(false, kHandlerPc), 20u) << k;
    leave_handler();

    // The next run of the handler starts its own watch, however alike its iterations are.
    enter_handler();
    for (int k = 0; k < 5; ++k) EXPECT_EQ(poll(true, kHandlerPc), 20u) << k;
    leave_handler();
    enter_handler();
    EXPECT_EQ(poll(true, kHandlerPc), 20u);
    leave_handler();
    EXPECT_EQ(skips(), 1u);
}

TEST_F(IdleSkipInHandler, InterruptedPollKeepsTheQuietLimitOfReadsBeforeAndInsideTheHandler) {
    g_psx_device_ops.sio_read = quiet_status_read;
    struct Case {
        const char* what;
        bool handler_reads;  // the handler polls too, with a later limit
        uint64_t skipped;
    };
    // The loop outside reads at +8 of each 20-cycle iteration, its answer holding 5,000 cycles;
    // a handler observed right before the sixth observation must not lift that limit.
    const Case cases[] = {
        {"handler observes without reading", false, 4980},
        {"handler reads an answer that holds longer", true, 4980},
    };
    for (const Case& c : cases) {
        SetUp();
        g_quiet_for = 5000;
        vblank_in(400000, 200);
        psx_idle_note_check(&cpu, kPc);
        for (int k = 1; k < 6; ++k) {
            if (k < 5) {
                poll(false, kPc);
                continue;
            }
            psx_advance_cycles(8);
            (void)psx_read_word(0xBF801044u);
            psx_advance_cycles(12);
            enter_handler();
            psx_idle_note_handler_check(&cpu, kHandlerPc);
            if (c.handler_reads) {
                g_quiet_for = 50000;
                (void)psx_read_word(0xBF801044u);
                g_quiet_for = 5000;
            }
            psx_idle_note_handler_check(&cpu, kHandlerPc + 8);
            leave_handler();
            psx_idle_note_check(&cpu, kPc);
        }
        EXPECT_EQ(skipped(), c.skipped) << c.what;
    }
}

}  // namespace
