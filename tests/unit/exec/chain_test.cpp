// The safe points a chain of compiled fast copies makes between its copies: each is the quiet
// check the copy's own safe point would make, counted as that check counts, and the ones that
// cannot be quiet (a device due, the maintenance poll) are left to the full check at the same
// place. An exit request from a signal waits for the chain's next full check.
#include "runtime/exec/recomp_runtime.h"
#include "tests/unit/exec/exec_fixture.h"

namespace {

using exec_test::Exec;

class Chain : public Exec {
protected:
    void SetUp() override {
        Exec::SetUp();
        cpu.cop0[PSX_COP0_SR] = 0x401u;  // interrupts on, nothing pending
        i_stat = 0;
        i_mask = 0;
        psx_check_interrupts_at(&cpu, 0x80010000u);  // settles what the quiet check waits for
        psx_safe_point_reset();
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_interrupt_check_path_diag(&base.entry, &base.sr, &base.none, nullptr, nullptr, nullptr);
    }
    // The path counts since SetUp (they outlive a safe-point reset).
    struct Paths {
        uint64_t entry = 0, sr = 0, none = 0;
    } base;
    Paths paths() const {
        Paths p;
        psx_interrupt_check_path_diag(&p.entry, &p.sr, &p.none, nullptr, nullptr, nullptr);
        return {p.entry - base.entry, p.sr - base.sr, p.none - base.none};
    }
    uint64_t checks_counted() const {
        const Paths p = paths();
        EXPECT_EQ(p.entry, p.sr + p.none);
        return p.entry;
    }
};

// From a maintenance count of 0, checks 1 to period - 1 are quiet and the period-th is the
// full check's (it polls maintenance); every edge charges its cycles either way.
TEST_F(Chain, EdgesCountAsQuietChecksUntilTheMaintenancePoll) {
    psx_next_service_cycle = psx_cycle_count + 100000000u;
    const uint64_t start = psx_cycle_count;
    PsxChain chain;
    uint32_t edges = 0;
    int again = 1;
    while (again == 1 && edges < 2 * PSX_SAFE_POINT_MAINTENANCE_PERIOD) {
        again = psx_recomp_go_on(&cpu, 4u, true, chain);
        ++edges;
    }
    EXPECT_EQ(again, 2);
    EXPECT_EQ(edges, PSX_SAFE_POINT_MAINTENANCE_PERIOD);
    EXPECT_EQ(psx_cycle_count - start, 4ull * edges);
    EXPECT_EQ(checks_counted(), PSX_SAFE_POINT_MAINTENANCE_PERIOD - 1u);
    EXPECT_EQ(psx_interrupt_fast_maintenance(), PSX_SAFE_POINT_MAINTENANCE_PERIOD - 1u);
    // The full check polls and counts; the chain then starts a new run of quiet checks.
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(paths().none, uint64_t{PSX_SAFE_POINT_MAINTENANCE_PERIOD});
    EXPECT_EQ(psx_interrupt_fast_maintenance(), PSX_SAFE_POINT_MAINTENANCE_PERIOD);
    chain = PsxChain{};
    EXPECT_EQ(psx_recomp_go_on(&cpu, 4u, true, chain), 1);
    EXPECT_EQ(psx_recomp_go_on(&cpu, 4u, true, chain), 1);
    EXPECT_EQ(psx_interrupt_fast_maintenance(), PSX_SAFE_POINT_MAINTENANCE_PERIOD + 2u);
}

// An edge whose charge would reach the device deadline charges nothing and answers 0, for
// the copy's own flush to service the devices; one that stops short of it goes on.
TEST_F(Chain, AnEdgeThatWouldReachTheDeadlineIsLeftToTheFlush) {
    PsxChain chain;
    psx_next_service_cycle = psx_cycle_count + 20u;
    const uint64_t start = psx_cycle_count;
    EXPECT_EQ(psx_recomp_go_on(&cpu, 8u, true, chain), 1);  // 8, the first check
    EXPECT_EQ(psx_recomp_go_on(&cpu, 8u, true, chain), 1);  // 16
    EXPECT_EQ(psx_recomp_go_on(&cpu, 4u, true, chain), 0);  // 20 would reach it
    EXPECT_EQ(psx_cycle_count - start, 16u);
    EXPECT_EQ(psx_recomp_go_on(&cpu, 3u, true, chain), 1);  // 19 stops short
    EXPECT_EQ(checks_counted(), 3u);
    // Terms that fail leave everything as it was.
    EXPECT_EQ(psx_recomp_go_on(&cpu, 0u, false, chain), 0);
    EXPECT_EQ(psx_cycle_count - start, 19u);
    EXPECT_EQ(checks_counted(), 3u);
}

// A pending line masked off in SR counts on its own path. An exit request raised during a
// chain is left to its next full check; a chain that starts with one pending goes to the full
// check at once.
TEST_F(Chain, MaskedPendingLinesAndExitRequests) {
    psx_next_service_cycle = psx_cycle_count + 100000u;
    cpu.cop0[PSX_COP0_SR] = 0x001u;  // IM2 off
    i_mask = 1u;
    psx_irq_raise(0, 0);
    PsxChain chain;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(psx_recomp_go_on(&cpu, 2u, true, chain), 1);
    EXPECT_EQ(paths().sr, 5u);
    EXPECT_EQ(paths().none, 0u);
    psx_crash_soft_exit_flag = 15;
    EXPECT_EQ(psx_recomp_go_on(&cpu, 2u, true, chain), 1);
    PsxChain fresh;
    EXPECT_EQ(psx_recomp_go_on(&cpu, 2u, true, fresh), 2);
    psx_crash_soft_exit_flag = 0;
    EXPECT_EQ(fresh.path, 0);
    EXPECT_EQ(paths().sr, 6u);
    i_stat = 0;
    i_mask = 0;
}

// A loop of two copies, its forward edge charging 6 cycles and its back edge 5, run once with
// every edge checked and once as the pass forms run it: the forward edge's check skipped in a
// pass (counted where the pass leaves it), the back edge charging both edges at once, with
// the pass entered only where the back edge answers 3. Both must stop at the same edge with
// the same answer, clock and count of checks, wherever the device deadline and the
// maintenance poll fall.
TEST_F(Chain, APassSkipsOnlyChecksThatWouldBeQuiet) {
    constexpr uint32_t kForward = 6, kBack = 5;
    struct Stop {
        uint32_t edge = 0;  // edges crossed before the one that stopped, that one counted
        int again = 1;
        uint64_t clock = 0;  // with the exit's own flush of what the edge did not charge
        uint32_t checks = 0;
    };
    auto run = [&](bool passes, uint64_t deadline, uint32_t counted) {
        psx_safe_point_reset();
        g_psx_safe_point.fast_maintenance = counted;
        const uint64_t start = psx_cycle_count;
        psx_next_service_cycle = start + deadline;
        PsxChain chain;
        Stop s;
        bool in_pass = false;
        for (s.edge = 1; s.edge < 3 * PSX_SAFE_POINT_MAINTENANCE_PERIOD; ++s.edge) {
            const bool forward = s.edge % 2 == 1;
            uint32_t n = forward ? kForward : kBack;
            if (forward && in_pass) continue;  // nothing charged, nothing counted
            if (forward) {
                s.again = psx_recomp_go_on<true>(&cpu, n, true, chain);
            } else if (!passes) {
                s.again = psx_recomp_go_on<true>(&cpu, n, true, chain);
            } else {
                if (in_pass) {
                    psx_recomp_count_skipped(chain, 1u);
                    n += kForward;
                }
                s.again = psx_recomp_go_on_pass<true, 1u>(&cpu, n, kForward, true, chain);
                in_pass = s.again == 3;
                if (s.again == 3) s.again = 1;
            }
            if (s.again != 1) {
                if (s.again == 0) psx_cycle_count += n;
                break;
            }
        }
        s.clock = psx_cycle_count - start;
        s.checks = psx_interrupt_fast_maintenance() - counted;
        psx_cycle_count = start;
        return s;
    };
    const uint32_t period = PSX_SAFE_POINT_MAINTENANCE_PERIOD;
    struct Case {
        uint64_t deadline;
        uint32_t counted;
        const char* why;
    };
    const Case cases[] = {
        {1000000u, 0u, "the maintenance poll, far from the deadline"},
        {1000000u, period - 2u, "the poll on the second check: a forward edge"},
        {1000000u, period - 3u, "the poll on the third: a back edge"},
        {1000000u, period - 4u, "the poll on the fourth: a forward edge after a pass began"},
        {1000000u, period - 5u, "the poll on the fifth"},
        {6u, period / 2, "the first forward edge reaches the deadline"},
        {11u, period / 2, "the first back edge reaches it"},
        {17u, period / 2, "a forward edge inside a pass would reach it"},
        {22u, period / 2, "a back edge reaches it exactly"},
        {23u, period / 2, "one cycle past a back edge"},
        {110u + 6u, period / 2, "later forward edge"},
        {110u + 7u, period / 2, "a cycle past a later forward edge"},
        {110u + 11u, period / 2, "later back edge"},
    };
    for (const Case& c : cases) {
        const Stop every = run(false, c.deadline, c.counted);
        const Stop pass = run(true, c.deadline, c.counted);
        EXPECT_EQ(pass.edge, every.edge) << c.why;
        EXPECT_EQ(pass.again, every.again) << c.why;
        EXPECT_EQ(pass.clock, every.clock) << c.why;
        EXPECT_EQ(pass.checks, every.checks) << c.why;
    }
}

}  // namespace
