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

// A loop of k + 1 edges (k forward edges of 3 cycles, a back edge of `back`), run once with every
// edge checked and once as the pass forms run it with a budget: in a pass the forward edges are
// skipped and counted at the back edge, which charges the whole pass; once a back edge has
// answered 3 from a pass, the next `budget` back edges go on with nothing charged or counted,
// and what they would have charged and counted is settled where the passes are left (at a
// back edge making its check, or where the loop is left after `passes` passes). Both must
// stop at the same edge with the same answer, clock and count of checks.
TEST_F(Chain, ABudgetOfPassesEndsWhereTheChecksWould) {
    constexpr uint32_t kForward = 3;
    struct Stop {
        uint32_t edge = 0;
        int again = 1;
        uint64_t clock = 0;
        uint32_t checks = 0;
    };
    struct Case {
        uint32_t k, back;
        uint64_t deadline;
        uint32_t counted, passes;  // the loop is left at the back edge's place after `passes`
        const char* why;
    };
    auto run = [&](const Case& c, bool budget) {
        psx_safe_point_reset();
        g_psx_safe_point.fast_maintenance = c.counted;
        const uint64_t start = psx_cycle_count;
        psx_next_service_cycle = start + c.deadline;
        const uint32_t whole = c.k * kForward + c.back, ahead = c.k * kForward;
        PsxChain chain;
        Stop s;
        bool in_pass = false;
        auto pass_back_edge = [&](uint32_t k, uint32_t cycles, uint32_t ahead_cycles) {
            switch (k) {
            case 0:
                return psx_recomp_go_on_pass<true, 0u>(&cpu, cycles, ahead_cycles, true, chain);
            case 1:
                return psx_recomp_go_on_pass<true, 1u>(&cpu, cycles, ahead_cycles, true, chain);
            default:
                return psx_recomp_go_on_pass<true, 3u>(&cpu, cycles, ahead_cycles, true, chain);
            }
        };
        auto give_budget = [&](uint32_t k, uint32_t cycles) {
            if (k == 0) psx_recomp_pass_budget<0u>(chain, cycles);
            else if (k == 1) psx_recomp_pass_budget<1u>(chain, cycles);
            else psx_recomp_pass_budget<3u>(chain, cycles);
        };
        uint32_t pass_count = 0;
        for (s.edge = 1; s.edge < 4 * PSX_SAFE_POINT_MAINTENANCE_PERIOD; ++s.edge) {
            const bool back = s.edge % (c.k + 1) == 0;
            if (!back) {
                if (in_pass) continue;  // carried over, counted at the back edge
                s.again = psx_recomp_go_on<true>(&cpu, kForward, true, chain);
                if (s.again == 0) psx_cycle_count += kForward;
                if (s.again != 1) break;
                continue;
            }
            const bool leave = ++pass_count == c.passes;
            if (!budget || !in_pass) {
                if (leave) {
                    s.again = psx_recomp_go_on<true>(&cpu, c.back, true, chain);
                    if (s.again == 0) psx_cycle_count += c.back;
                    break;
                }
                s.again = budget ? pass_back_edge(c.k, c.back, ahead) : psx_recomp_go_on<true>(&cpu, c.back, true, chain);
                in_pass = s.again == 3;
                if (in_pass) chain.pass_budget = chain.pass_base = 0;
                if (s.again == 3) s.again = 1;
                if (s.again == 0) psx_cycle_count += c.back;
                if (s.again != 1) break;
                continue;
            }
            if (!leave && chain.pass_budget != 0) {
                --chain.pass_budget;
                continue;
            }
            psx_recomp_count_skipped(chain, c.k);
            psx_recomp_pass_settle(chain, whole, c.k + 1u, 0u);
            if (leave) {
                s.again = psx_recomp_go_on<true>(&cpu, whole, true, chain);
                if (s.again == 0) psx_cycle_count += whole;
                break;
            }
            s.again = pass_back_edge(c.k, whole, ahead);
            in_pass = s.again == 3;
            if (in_pass) give_budget(c.k, whole);
            if (s.again == 3) s.again = 1;
            if (s.again == 0) psx_cycle_count += whole;
            if (s.again != 1) break;
        }
        s.clock = psx_cycle_count - start;
        s.checks = psx_interrupt_fast_maintenance() + g_psx_safe_point.chain_quiet - c.counted;
        psx_cycle_count = start;
        return s;
    };
    const uint32_t period = PSX_SAFE_POINT_MAINTENANCE_PERIOD;
    const Case cases[] = {
        {1, 5, 100000000u, 0u, 0u, "the maintenance poll, far from the deadline"},
        {1, 5, 100000000u, period - 7u, 0u, "the poll soon after the first budget"},
        {1, 5, 100000000u, period - 8u, 0u, "one check later"},
        {0, 4, 100000000u, 1u, 0u, "a loop of one copy: one check a pass"},
        {3, 2, 100000000u, 5u, 0u, "three forward edges a pass"},
        {3, 2, 100000000u, 6u, 0u, "the poll on another edge of the pass"},
        {1, 5, 100000u, period / 2, 0u, "the deadline long before the poll"},
        {1, 5, 100001u, period / 2, 0u, "a cycle later"},
        {1, 5, 100007u, period / 2, 0u, "inside a pass"},
        {0, 4, 4000u, period / 2, 0u, "a loop of one copy at a deadline a whole number of passes away"},
        {0, 4, 4001u, period / 2, 0u, "a cycle past it"},
        {3, 2, 77777u, period / 2, 0u, "three forward edges a pass, the deadline between them"},
        {1, 5, 100000000u, 0u, 5000u, "the loop left inside a budget"},
        {1, 5, 100000000u, period / 2, 1u, "left at the first back edge"},
        {1, 5, 100000000u, period / 2, 3u, "left at the first back edge of a budget"},
        {3, 2, 100000000u, period / 2, 777u, "left inside a budget, three forward edges a pass"},
    };
    auto same = [&](const Case& c) {
        const Stop every = run(c, false);
        const Stop passes = run(c, true);
        EXPECT_EQ(passes.edge, every.edge) << c.why << " " << c.deadline;
        EXPECT_EQ(passes.again, every.again) << c.why << " " << c.deadline;
        EXPECT_EQ(passes.clock, every.clock) << c.why << " " << c.deadline;
        EXPECT_EQ(passes.checks, every.checks) << c.why << " " << c.deadline;
        if (c.passes == 0 || c.passes > 2) {
            EXPECT_GT(every.edge, 2u * (c.k + 1u)) << c.why;  // passes ran
        }
    };
    for (const Case& c : cases) same(c);
    // The deadline at every cycle of two whole passes, for each shape of pass: wherever it falls
    // in the pass the budget ends at, the same edge takes it.
    for (const Case& shape : {Case{0, 4, 0, period / 2, 0, "one copy"}, Case{1, 5, 0, period / 2, 0, "two copies"},
                              Case{3, 2, 0, period / 2, 0, "four copies"}}) {
        const uint32_t whole = shape.k * kForward + shape.back;
        for (uint32_t d = 0; d < 2 * whole + 1; ++d) {
            Case c = shape;
            c.deadline = 1000u + d;
            same(c);
        }
    }
}

}  // namespace
