/*
 * Measures the cycles the CPU timing model charges, and the state it leaves behind, for loads,
 * multiply and divide, GTE commands and instruction fetches. Most tests wrap an operation in a
 * cost helper that compares the cycle count before and after, then look at the load credits, ready
 * cycles or cache tags in the CPU state and globals. Earlier operations shape later costs: a load
 * in flight, a selected credit or a filled cache line changes the next charge. Tests that need a
 * clean start within a loop therefore reset the timing first.
 */
#include <cstdlib>
#include <functional>

#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/bus/fake_devices.h"

namespace {

class Timing : public bus_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        // Installed once the machine is set up and removed before it is torn down.
        fake_dev::install();
    }
    void TearDown() override {
        fake_dev::uninstall();
        Machine::TearDown();
    }
    // Cycles that one operation charges, unflushed batch included.
    uint64_t cost(const std::function<void()>& op) {
        // psx_get_cycle_count includes cycles still waiting in the batch; psx_cycle_count alone
        // would miss them.
        uint64_t before = psx_get_cycle_count();
        op();
        return psx_get_cycle_count() - before;
    }
    uint64_t load_word(uint32_t addr, uint32_t rt, uint32_t mask = 0) {
        return cost([&] { psx_cyc_load_word(&cpu, addr, rt, mask); });
    }
    // One instruction issue. Bit n of the mask says that the instruction names register n, so 1u
    // << 5 names r5 and 0 names none.
    uint64_t step(uint32_t mask = 0) {
        return cost([&] { psx_cyc_step(&cpu, mask); });
    }
};

TEST_F(Timing, RamWordLoadsChargeTheirAccessAndLeaveACredit) {
    psx_write_word(0x80001000u, 0x12345678u);
    // Issue 1 + access 5 + 2 because no load was in flight (nothing committed).
    uint32_t v = 0;
    EXPECT_EQ(cost([&] { v = psx_cyc_load_word(&cpu, 0x80001000u, 5, 0); }), 8u);
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(cpu.ld_pending_reg, 5);
    EXPECT_EQ(cpu.ld_pending_credit, 5u);
    // A second load right behind it commits the first: access 5 only, plus its issue.
    EXPECT_EQ(load_word(0x80001004u, 6), 6u);
    EXPECT_EQ(cpu.ld_last_reg, 5);
    EXPECT_EQ(cpu.ld_credit[5], 0);  // the memory access dropped the committed credit
    EXPECT_EQ(cpu.ld_pending_reg, 6);
}

TEST_F(Timing, CreditsAreSpentByIndependentInstructions) {
    struct Row {
        const char* what;
        std::vector<uint32_t> masks;  // one step per entry after a load into r5
        // Expected charge of each step. The first step costs 1 and commits the load's 5 credits,
        // which pay for the next five; the seventh costs 1 again. The step that names r5 is itself
        // still free, and only the one after it pays.
        std::vector<uint64_t> costs;
    } rows[] = {
        {"five free issues after the commit", {0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 1}},
        {"naming r5 ends the overlap", {0, 1u << 5, 0}, {1, 0, 1}},
        {"register 0 is never a dependency", {0, 1u, 0}, {1, 0, 0}},
    };
    for (const Row& r : rows) {
        psx_cpu_timing_reset(&cpu);
        load_word(0x80000000u, 5);
        std::vector<uint64_t> got;
        for (uint32_t m : r.masks) got.push_back(step(m));
        EXPECT_EQ(got, r.costs) << r.what;
    }
}

TEST_F(Timing, AMemoryAccessEndsTheFreeIssues) {
    load_word(0x80000000u, 5);
    EXPECT_EQ(step(), 1u);  // commits 5 credits on r5
    EXPECT_EQ(step(), 0u);
    // The load's issue still uses the credit, then its access drops the rest: 0 + 5 + 2.
    EXPECT_EQ(load_word(0x80000004u, 6), 7u);
    EXPECT_EQ(cpu.ld_credit[5], 0);
    EXPECT_EQ(cpu.ld_credit_sel, 0);
}

TEST_F(Timing, SecondLoadToTheSameRegisterCancelsTheFirst) {
    load_word(0x80000000u, 5);
    // The charge is the same 6 as for a load to another register; only the first load's credit is
    // lost.
    EXPECT_EQ(load_word(0x80000004u, 5), 6u);
    EXPECT_EQ(cpu.ld_last_reg, 0);  // the cancelled credit went to r0
    EXPECT_EQ(cpu.ld_credit[5], 0);
    EXPECT_EQ(cpu.ld_pending_reg, 5);
}

TEST_F(Timing, AccessTimesByRegion) {
    struct Row {
        const char* what;
        uint32_t addr;
        uint32_t size;
        uint64_t first, second;  // fresh (+2), then right behind another load
        // Credit left for later instructions: the access time plus 2, without the issue cycle. The
        // SPU halfword gives 16 + 2 = 18. The scratchpad has no access time to overlap, so it
        // costs 1 in both passes and leaves 0.
        uint32_t credit;
    } rows[] = {
        {"SPU halfword", 0x1F801C00u, 2, 1 + 16 + 2 + 2, 1 + 16 + 2, 18},
        {"SPU word", 0x1F801C04u, 4, 1 + 36 + 2 + 2, 1 + 36 + 2, 38},
        {"CD-ROM byte", 0x1F801801u, 1, 1 + 6 + 2 + 2, 1 + 6 + 2, 8},
        {"root counter word", 0x1F801100u, 4, 1 + 1 + 2 + 2, 1 + 1 + 2, 3},
        {"interrupt mask word", 0x1F801074u, 4, 1 + 1 + 2 + 2, 1 + 1 + 2, 3},
        {"GPU status word", 0x1F801814u, 4, 1 + 1 + 2 + 2, 1 + 1 + 2, 3},
        {"unlisted I/O word", 0x1F801300u, 4, 1 + 0 + 2 + 2, 1 + 0 + 2, 2},
        {"BIOS ROM word", 0xBFC00000u, 4, 1 + 0 + 2 + 2, 1 + 0 + 2, 2},
        {"RAM halfword", 0x80000002u, 2, 1 + 3 + 2 + 2, 1 + 3 + 2, 5},
        {"RAM byte", 0x80000003u, 1, 1 + 3 + 2 + 2, 1 + 3 + 2, 5},
        {"scratchpad word", 0x1F800010u, 4, 1, 1, 0},
    };
    for (const Row& r : rows) {
        for (int pass = 0; pass < 2; ++pass) {
            psx_cpu_timing_reset(&cpu);
            // Puts a load in flight outside the measured part, so its own charge is not counted.
            // It goes to r9 and not r3, which keeps the same-register cancellation out of the
            // result.
            if (pass == 1) load_word(0x80000000u, 9);
            uint64_t c = cost([&] {
                if (r.size == 4) psx_cyc_load_word(&cpu, r.addr, 3, 0);
                if (r.size == 2) psx_cyc_load_half(&cpu, r.addr, 3, 0);
                if (r.size == 1) psx_cyc_load_byte(&cpu, r.addr, 3, 0);
            });
            EXPECT_EQ(c, pass == 0 ? r.first : r.second) << r.what << " pass " << pass;
            EXPECT_EQ(cpu.ld_pending_credit, r.credit) << r.what;
        }
    }
}

TEST_F(Timing, TimedLoadsReturnTheBusValue) {
    psx_write_word(0x80000010u, 0xA1B2C3D4u);
    fake_dev::g_regs[0x1F801C00u] = 0x1234;
    EXPECT_EQ(psx_cyc_load_half(&cpu, 0x80000012u, 2, 0), 0xA1B2u);
    EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x80000011u, 2, 0), 0xC3u);
    EXPECT_EQ(psx_cyc_load_half(&cpu, 0x1F801C00u, 2, 0), 0x1234u);
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0xBFC00000u, 2, 0), 0x18110A03u);
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0xFFFE0130u, 2, 0), psx_cache_ctrl);
    // An LWC2 leaves its credit on the spare slot and adds 1 instead of 2.
    psx_cpu_timing_reset(&cpu);
    uint32_t v = 0;
    EXPECT_EQ(cost([&] { v = psx_cyc_lwc2_read(&cpu, 0x80000010u); }), 3u + 1 + 2);
    EXPECT_EQ(v, 0xA1B2C3D4u);
    // Slot 32 lies past the 32 general registers, so no bit of a 32-bit register mask can name it.
    EXPECT_EQ(cpu.ld_pending_reg, 32);
    EXPECT_EQ(cpu.ld_pending_credit, 4u);
}

// The switches are read once per process, so each setting runs in a child.
TEST(TimingSwitchesDeathTest, MmioWaitAndLoadDelaySwitches) {
    // Runs inside the death-test child, so neither the variable nor the switch value read from it
    // reaches the parent. The cost comes back as the exit code, which has room for only 8 bits.
    // The variable must be set before the timing code first reads it.
    auto run = [](const char* var, uint32_t addr) {
        setenv(var, "0", 1);
        psx_cycles_reset_for_boot();
        CPUState c;
        psx_cpu_state_init(&c);
        psx_cpu_timing_reset(&c);
        uint64_t before = psx_get_cycle_count();
        psx_cyc_load_word(&c, addr, 3, 0);
        std::exit((int)(psx_get_cycle_count() - before));
    };
    // Without wait states a root-counter read costs its issue plus 2 + 2.
    EXPECT_EXIT(run("PSX_MMIO_WAIT", 0x1F801100u), ::testing::ExitedWithCode(5), "");
    // Without load timing a load charges nothing at all.
    EXPECT_EXIT(run("PSX_LOAD_DELAY", 0x80000000u), ::testing::ExitedWithCode(0), "");
}

TEST_F(Timing, DivideThenMfloStallsForTheRest) {
    step((1u << 4) | (1u << 5));            // DIV issue
    psx_muldiv_set(&cpu, PSX_DIV_LATENCY);  // ready 37 cycles after its issue
    EXPECT_EQ(step(1u << 2), 1u);           // MFLO issue takes one
    // The MFLO issue already used one of the 37 cycles, which leaves 36 to wait.
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 36u);
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 0u);  // ready now
    // With one cycle left the stall charges nothing and moves the ready cycle back.
    psx_muldiv_set(&cpu, 1);
    uint64_t ready = cpu.muldiv_ready_cycle;
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 0u);
    EXPECT_EQ(cpu.muldiv_ready_cycle, ready - 1);
}

TEST_F(Timing, StallEatsTheSelectedCredit) {
    load_word(0x80000000u, 5);
    step();  // credit 5 on r5, selected
    psx_muldiv_set(&cpu, 4);
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 4u);
    // The 4 stalled cycles are taken from the 5 credits, because the load's time and the wait
    // overlap.
    EXPECT_EQ(cpu.ld_credit[5], 1);
}

TEST_F(Timing, MultiplyLatencyByOperandSize) {
    struct Row {
        uint32_t x;
        // Cycles for signed and unsigned operands, stepping up at 0x800 and 0x100000. The signed
        // form goes by magnitude: 0xFFFFF800 is -2048 and still takes 7, while 0xFFFFF7FF is -2049
        // and takes 10. Unsigned, both are large and take 14.
        uint32_t s, u;
    } rows[] = {
        {0, 7, 7},
        {0x7FF, 7, 7},
        {0x800, 10, 10},
        {0xFFFFF, 10, 10},
        {0x100000, 14, 14},
        {0xFFFFFFFFu, 7, 14},
        {0xFFFFF800u, 7, 14},
        {0xFFFFF7FFu, 10, 14},
        {0x80000000u, 14, 14},
        {0x7FFFFFFFu, 14, 14},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(psx_mult_latency_s(r.x), r.s) << std::hex << r.x;
        EXPECT_EQ(psx_mult_latency_u(r.x), r.u) << std::hex << r.x;
    }
}

TEST_F(Timing, GteBusyTime) {
    EXPECT_EQ(psx_gte_cmd_latency(0x0180001), 14u);  // RTPS
    EXPECT_EQ(psx_gte_cmd_latency(0x0280030), 22u);  // RTPT
    EXPECT_EQ(psx_gte_cmd_latency(0x16), 43u);
    EXPECT_EQ(psx_gte_cmd_latency(0x3F), 38u);
    EXPECT_EQ(psx_gte_cmd_latency(0x02), 0u);
    psx_gte_set(&cpu, 14);
    // A transfer from the GTE waits and behaves as a load of that length in flight.
    EXPECT_EQ(cost([&] { psx_gte_read(&cpu, 8); }), 14u);
    EXPECT_EQ(cpu.ld_pending_reg, 8);
    EXPECT_EQ(cpu.ld_pending_credit, 14u);
    // The first read waited until the GTE was ready, so the second neither waits nor leaves a
    // credit.
    EXPECT_EQ(cost([&] { psx_gte_read(&cpu, 9); }), 0u);
    EXPECT_EQ(cpu.ld_pending_credit, 0u);
    // A new command waits for the previous one; a register write waits too.
    psx_gte_set(&cpu, 22);
    EXPECT_EQ(cost([&] { psx_gte_set(&cpu, 5); }), 22u);
    // The 5 cycles of the new command count from the end of the 22-cycle wait, not from the moment
    // it was requested.
    EXPECT_EQ(cost([&] { psx_gte_stall(&cpu); }), 5u);
}

TEST_F(Timing, InstructionCacheFillsFromTheFetchedWord) {
    // A miss costs 3 plus one cycle for each word from the fetched one to the end of the four-word
    // line: 3 + 2 = 5 from word 2, 7 from word 0 and 6 from word 1.
    EXPECT_EQ(cost([&] { psx_icache_fetch(&cpu, 0x80010008u); }), 5u);
    const uint32_t* line = &g_psx_icache_tv[(0x80010000u & 0xFFCu) / 4];
    // Words before the fetched one are not loaded. Their tags carry bit 1, so a later fetch of
    // word 0 misses although the line belongs to the same address.
    EXPECT_EQ(line[0], 0x80010002u);
    EXPECT_EQ(line[1], 0x80010006u);
    EXPECT_EQ(line[2], 0x80010008u);
    EXPECT_EQ(line[3], 0x8001000Cu);
    EXPECT_EQ(cost([&] { psx_icache_fetch(&cpu, 0x8001000Cu); }), 0u);
    EXPECT_EQ(cost([&] { psx_icache_fetch(&cpu, 0x80010000u); }), 7u);
    EXPECT_EQ(cost([&] { psx_icache_fetch(&cpu, 0x80010004u); }), 0u);
    // Another address with the same index evicts the line.
    EXPECT_EQ(cost([&] { psx_icache_fetch(&cpu, 0x80011004u); }), 6u);
    EXPECT_EQ(cost([&] { psx_icache_fetch(&cpu, 0x80010004u); }), 6u);
}

TEST_F(Timing, AMissFoldsTheBatchIntoItsCharge) {
    // The miss's 5 cycles (3 plus the words fetched from word 2) are charged as any CPU charge:
    // scaled, with the pending batch folded in first.
    struct Row {
        const char* what;
        // recip is a 16.16 factor: 0x10000 is full speed and 0x8000 is half.
        uint32_t batch, recip;
        uint64_t clock;  // psx_cycle_count gained
        uint32_t limit;  // the batch limit after, set to 77 before
    } rows[] = {
        {"nothing batched: the limit stays", 0, 0x10000u, 5, 77},
        {"a batch folded in", 3, 0x10000u, 8, 0},
        {"a batch whose sum wraps is charged first", 0xFFFFFFFDu, 0x10000u, 0xFFFFFFFDull + 5, 0},
        {"half speed: 5 scaled to 2, the batch as it is", 3, 0x8000u, 5, 0},
    };
    const uint32_t recip = g_psx_gcs_recip_q16;
    for (const Row& r : rows) {
        psx_icache_reset();
        psx_cpu_timing_reset(&cpu);
        g_psx_gcs_recip_q16 = r.recip;
        // At half speed the charge of 5 becomes 2.5: 2 is charged, and with the batch of 3 the
        // clock gains 5. The half left over is kept in this fraction, so it is cleared for each
        // row and again after the loop.
        g_psx_gcs_frac = 0;
        g_psx_cyc_batch = r.batch;
        // An arbitrary marker: it survives only when there was no batch to fold in, and becomes 0
        // otherwise.
        g_psx_cyc_batch_limit = 77;
        // Unlike the cost helper, this reads the flushed clock alone, so a folded batch shows up
        // as cycles gained.
        const uint64_t before = psx_cycle_count;
        psx_icache_fetch(&cpu, 0x80010008u);
        EXPECT_EQ(psx_cycle_count - before, r.clock) << r.what;
        EXPECT_EQ(g_psx_cyc_batch, 0u) << r.what;
        EXPECT_EQ(g_psx_cyc_batch_limit, r.limit) << r.what;
        EXPECT_EQ(g_psx_icache_tv[(0x80010008u & 0xFFCu) / 4], 0x80010008u) << r.what;
    }
    g_psx_gcs_recip_q16 = recip;
    g_psx_gcs_frac = 0;
}

TEST_F(Timing, UncachedFetchesAlwaysCostFour) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cost([&] { psx_icache_fetch(&cpu, 0xBFC00000u); }), 4u);
    EXPECT_EQ(cost([&] { psx_icache_fetch(&cpu, 0xA0010000u); }), 4u);
    // Both addresses map to entry 0, which still holds the 1 that a reset leaves there.
    EXPECT_EQ(g_psx_icache_tv[0], 1u);  // tags untouched
}

TEST_F(Timing, AMissDropsTheSelectedCredit) {
    load_word(0x80000000u, 5);
    step();
    ASSERT_EQ(cpu.ld_credit[5], 5);
    // The line is not cached yet, so this fetch misses, and its memory access ends the overlap
    // just as a data access does.
    psx_icache_fetch(&cpu, 0x80020000u);
    EXPECT_EQ(cpu.ld_credit[5], 0);
    EXPECT_EQ(cpu.ld_credit_sel, 0);
}

TEST_F(Timing, WithTheCacheModelOffFetchesCostNothingAndKeepTagsAndCredits) {
    load_word(0x80000000u, 5);
    step();
    ASSERT_EQ(cpu.ld_credit[5], 5);
    const int32_t active = g_psx_icache_active;
    const int32_t replay = g_ls_replay_active;
    g_psx_icache_active = 0;
    // With the model off, the result must not depend on the replay flag. The addresses cover two
    // cached lines with the same index and two uncached regions.
    for (const int32_t r : {0, 1}) {
        g_ls_replay_active = r;
        for (const uint32_t pc : {0x80010008u, 0x80011008u, 0xA0010000u, 0xBFC00000u})
            EXPECT_EQ(cost([&] { psx_icache_fetch(&cpu, pc); }), 0u) << std::hex << pc << " replay " << r;
    }
    g_ls_replay_active = replay;
    g_psx_icache_active = active;
    EXPECT_EQ(g_psx_icache_tv[(0x80010008u & 0xFFCu) / 4], 1u);
    EXPECT_EQ(cpu.ld_credit[5], 5);
    EXPECT_EQ(cpu.ld_credit_sel, 5);
}

TEST_F(Timing, IsolatedStoresWriteCacheTags) {
    const uint32_t a = 0x80012340u;
    const uint32_t* line = &g_psx_icache_tv[(a & 0xFF0u) / 4];
    psx_write_word(0xFFFE0130u, 0x804);  // tag test
    // While SR has the isolate bit set, stores act on the cache and not on RAM. It is cleared
    // before the checks so that the later reads see memory.
    cpu.cop0[PSX_COP0_SR] |= PSX_SR_ISC;
    psx_write_word(a, 0xF);
    cpu.cop0[PSX_COP0_SR] &= ~PSX_SR_ISC;
    // A single store with the value 0xF makes all four tags of the line valid, so the fetch of a +
    // 4 hits without a fill.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(line[i], a + 4 * i) << i;
    EXPECT_EQ(cost([&] { psx_icache_fetch(&cpu, a + 4); }), 0u);
    EXPECT_EQ(psx_read_word(a), 0u);  // memory untouched

    psx_write_word(0xFFFE0130u, 0x802);  // invalidate
    cpu.cop0[PSX_COP0_SR] |= PSX_SR_ISC;
    psx_write_word(a + 8, 0);
    cpu.cop0[PSX_COP0_SR] &= ~PSX_SR_ISC;
    // The store to word 2 marks the whole line invalid by setting bit 1 in each tag. The fetch
    // from word 1 then misses and costs 3 + 3 = 6.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(line[i], (a + 4 * i) | 2u) << i;
    EXPECT_EQ(cost([&] { psx_icache_fetch(&cpu, a + 4); }), 6u);
}

TEST_F(Timing, IsolatedStoresReachTheScratchpadWhenItIsDisabled) {
    psx_write_word(0xFFFE0130u, 0x80);
    cpu.cop0[PSX_COP0_SR] |= PSX_SR_ISC;
    // The scratchpad holds 1 KB, so only the low ten address bits select the byte: 0x410 lands at
    // 0x10, and RAM at 0x410 keeps its 0.
    psx_write_word(0x80000410u, 0x11223344u);
    cpu.cop0[PSX_COP0_SR] &= ~PSX_SR_ISC;
    EXPECT_EQ(psx_read_word(0x1F800010u), 0x11223344u);
    EXPECT_EQ(psx_read_word(0x80000410u), 0u);
}

TEST_F(Timing, CacheAndCpuTimingSnapshotsRoundTrip) {
    psx_icache_fetch(&cpu, 0x80010008u);
    std::vector<uint8_t> tags(psx_icache_snapshot_bytes());
    ASSERT_EQ(tags.size(), 4096u);
    psx_icache_snapshot_write(tags.data());
    psx_icache_reset();
    EXPECT_EQ(psx_icache_snapshot_read(tags.data(), 4095), 0);
    // The refused read changed nothing: the tag is still as the reset left it.
    EXPECT_EQ(g_psx_icache_tv[(0x80010008u & 0xFFCu) / 4], 1u);
    ASSERT_EQ(psx_icache_snapshot_read(tags.data(), 4096), 1);
    EXPECT_EQ(g_psx_icache_tv[(0x80010008u & 0xFFCu) / 4], 0x80010008u);

    // Brings the clock to exactly 1000, which the ready cycles 1010 and 990 are set around. The
    // count must not be past 1000 yet, or the unsigned difference wraps.
    psx_advance_cycles(1000 - (uint32_t)psx_get_cycle_count());
    cpu.gte_ready_cycle = 1010;
    cpu.muldiv_ready_cycle = 990;
    cpu.ld_credit[7] = 4;
    cpu.ld_credit[32] = 9;
    cpu.ld_credit_sel = 7;
    cpu.ld_last_reg = 3;
    cpu.ld_pending_reg = 12;
    cpu.ld_pending_credit = 0x1234;
    uint8_t buf[48];
    ASSERT_EQ(psx_cpu_timing_snapshot_bytes(), 48u);
    psx_cpu_timing_snapshot_write(&cpu, buf);
    EXPECT_EQ(buf[0], 10);  // GTE ready in 10 cycles
    EXPECT_EQ(buf[4], 0);   // multiply already done

    CPUState back;
    psx_cpu_state_init(&back);
    psx_advance_cycles(4000);  // restored at another clock: distances are kept
    EXPECT_EQ(psx_cpu_timing_snapshot_read(&back, buf, 47), 0);
    EXPECT_EQ(psx_cpu_timing_snapshot_read(nullptr, buf, 48), 0);
    g_boot_state_cpu_timing_restored = 0;
    ASSERT_EQ(psx_cpu_timing_snapshot_read(&back, buf, 48), 1);
    EXPECT_EQ(g_boot_state_cpu_timing_restored, 1);
    // The clock is now 5000, so 10 cycles remaining become 5010. The multiply was already done at
    // 990, was saved as 0 remaining, and comes back as 5000, ready at once.
    EXPECT_EQ(back.gte_ready_cycle, 5010u);
    EXPECT_EQ(back.muldiv_ready_cycle, 5000u);
    // 33 entries: the 32 registers and the spare slot that LWC2 uses.
    EXPECT_EQ(0, std::memcmp(back.ld_credit, cpu.ld_credit, 33));
    EXPECT_EQ(back.ld_credit_sel, 7);
    EXPECT_EQ(back.ld_last_reg, 3);
    EXPECT_EQ(back.ld_pending_reg, 12);
    EXPECT_EQ(back.ld_pending_credit, 0x1234u);
    // The flag is global, so it is put back for the tests that follow.
    g_boot_state_cpu_timing_restored = 0;
    // Indexes that point outside the credits are refused.
    buf[43] = 40;
    EXPECT_EQ(psx_cpu_timing_snapshot_read(&back, buf, 48), 0);
}

}  // namespace
