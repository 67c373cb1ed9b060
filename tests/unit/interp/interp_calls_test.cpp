// Calls from interpreted code: which callees run natively, the calling-convention check on
// return, the interrupt taken at the return address, and the environment switches.
#include <cstring>
#include <vector>

#include "tests/unit/interp/interp_fixture.h"

namespace {

using interp_test::Interp;
using interp_test::kNop;

constexpr uint32_t kCaller = 0x80020000u;
constexpr uint32_t kCallee = 0x80050000u;  // compiled game function
constexpr uint32_t kGameText = 0x80050000u;

struct Seen {
    int calls;
    uint32_t epc;
    int handler_calls;
} g_seen;

uint32_t g_sp_change;
int g_raise_line;

// A compiled game function in its final shape: it returns to the dispatcher with pc 0.
void compiled_callee(CPUState* c) {
    g_seen.calls += 1;
    c->gpr[2] = 0x600Du;
    c->gpr[29] += g_sp_change;
    if (g_raise_line) {
        i_mask |= 1u;
        psx_irq_raise(0, 0);
    }
    c->pc = 0;
}

int g_second_calls;
uint64_t g_second_at_insns;
void compiled_second(CPUState* c) {
    g_second_calls += 1;
    g_second_at_insns = g_dirty_ram_insns_run;
    c->pc = 0;
}

// The guest's interrupt handler (a BIOS row in the kernel window): acknowledges and returns.
void handler(CPUState* c) {
    g_seen.handler_calls += 1;
    g_seen.epc = c->cop0[PSX_COP0_EPC];
    interp_test::acknowledge_and_return(c);
}

class Calls : public Interp {
protected:
    void SetUp() override {
        Interp::SetUp();
        g_seen = Seen{};
        g_sp_change = 0;
        g_raise_line = 0;
        static const PsxDispatchRow rows[] = {{0x1000u, 0, handler}};
        use_rows(rows, 1);
        install_exception_vector();
        // The game: one function at kCallee, its text registered as loaded.
        poke(kCallee, 0x03E00008u);
        poke(kCallee + 4, kNop);
        g_second_calls = 0;
        register_game_text(kGameText, 0x1000, {{kCallee, 8, compiled_callee}, {kGameText + 0x200, 8, compiled_second}});
    }
    void TearDown() override {
        unsetenv("PSX_MIXED_STACK_KB");
        unsetenv("PSX_MIXED_OWNER");
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        psx_traps_reset_for_tests();
        g_psx_call_bail = 0;
        Interp::TearDown();
    }
    // jal target at kCaller, then a nop in the delay slot and "addiu t0, t0, 1" after the call.
    void caller_jal(uint32_t target) { code(kCaller, {interp_test::j(target) | 0x04000000u, kNop, 0x25080001u}); }
};

TEST_F(Calls, CompiledCalleeReturnsIntoTheInterpretedCaller) {
    caller_jal(kCallee);
    cpu.gpr[29] = 0x801FF000u;
    uint32_t next = 0;
    EXPECT_EQ(exec_one_fetched(&cpu, kCaller, peek(kCaller), &next), 0);
    EXPECT_EQ(next, kCaller + 8);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(cpu.gpr[2], 0x600Du);
    EXPECT_EQ(cpu.gpr[31], kCaller + 8);
    EXPECT_EQ(g_mixed_depth, 0);
    EXPECT_EQ(g_psx_call_bail, 0);
}

TEST_F(Calls, CalleeThatMovesTheStackStartsABail) {
    caller_jal(kCallee);
    cpu.gpr[29] = 0x801FF000u;
    g_sp_change = 8;
    const uint64_t bails = g_psx_bail_first;
    uint32_t next = 0;
    EXPECT_EQ(exec_one_fetched(&cpu, kCaller, peek(kCaller), &next), 1);
    EXPECT_EQ(g_psx_call_bail, 1);
    EXPECT_EQ(g_psx_bail_first, bails + 1);
    EXPECT_EQ(cpu.pc, kCaller + 8);  // the callee's ra
}

TEST_F(Calls, InterruptDueAtTheReturnIsTakenAtTheReturnAddress) {
    caller_jal(kCallee);
    cpu.gpr[29] = 0x801FF000u;
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    g_raise_line = 1;
    uint32_t next = 0;
    EXPECT_EQ(exec_one_fetched(&cpu, kCaller, peek(kCaller), &next), 0);
    EXPECT_EQ(g_seen.handler_calls, 1);
    EXPECT_EQ(g_seen.epc, kCaller + 8);
    EXPECT_EQ(next, kCaller + 8);
    EXPECT_EQ(cpu.gpr[2], 0x600Du);  // what the callee left, not what the handler did
}

TEST_F(Calls, UndecodableDirtyCalleeIsCalledNonLocallyButJalrFollowsIt) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    psx_traps_reset_for_tests();
    const uint32_t target = 0x80120000u;  // above the text floor: dirty
    poke(target, 0xFFFFFFFFu);
    caller_jal(target);
    g_nl_exit_code = 0;
    uint32_t next = 0;
    EXPECT_EQ(exec_one_fetched(&cpu, kCaller, peek(kCaller), &next), 0);
    EXPECT_EQ(g_nl_exit_code, 13);  // ran through the dispatcher and came back
    EXPECT_EQ(next, kCaller + 8);

    code(kCaller, {0x0100F809u /* jalr t0 */, kNop});
    cpu.gpr[8] = target;
    g_nl_exit_code = 0;
    EXPECT_EQ(exec_one_fetched(&cpu, kCaller, peek(kCaller), &next), 1);
    EXPECT_EQ(cpu.pc, target);
    EXPECT_EQ(g_nl_exit_code, 0);
    EXPECT_EQ(cpu.gpr[31], kCaller + 8);
}

TEST_F(Calls, InterpretedGameTextHandsOverAtTheFirstUnchangedFunctionEntry) {
    // Game text without compiled code at 0x100..0x1FC (no-ops), a compiled function at 0x200.
    const uint64_t before = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kGameText + 0x100, 0), 1);
    EXPECT_EQ(g_second_calls, 1);
    EXPECT_EQ(g_second_at_insns - before, 0x40u);  // every word up to the entry, none after
    EXPECT_EQ(g_dirty_ram_native_handoffs, 1u);
}

TEST_F(Calls, SpanRunsAnOutsideCalleeNativelyAndResumesAfterTheCall) {
    // jal kCallee; nop; addiu t0, t0, 1; (end)
    caller_jal(kCallee);
    cpu.gpr[8] = 0;
    cpu.gpr[29] = 0x801FF000u;
    EXPECT_TRUE(dirty_ram_run_span(&cpu, kCaller, kCaller + 12, 100));
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(cpu.gpr[8], 1u);
    EXPECT_EQ(cpu.gpr[2], 0x600Du);
}

TEST_F(Calls, DecodabilityTest) {
    struct Case {
        uint32_t word;
        int ok;
    };
    const Case cases[] = {
        {0xFFFFFFFFu, 0}, {0xFFFFFFFDu, 0}, {0x00000000u, 1}, {0x0000000Au, 0}, {0x00000021u, 1},
        {0x04110000u, 1}, {0x04020000u, 0}, {0xC0000000u, 1}, {0xE0000000u, 1}, {0x44000000u, 0},
        {0x8C000000u, 1}, {0x9C000000u, 0}, {0xB8000000u, 1}, {0xE8000000u, 1}, {0x4C000000u, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), c.ok) << std::hex << c.word;
}

TEST_F(Calls, EnvironmentSwitches) {
    EXPECT_EQ(psx_mixed_stack_watermark(), 700u);
    EXPECT_EQ(psx_mixed_owner_enabled(), 1);
    setenv("PSX_MIXED_STACK_KB", "10", 1);
    setenv("PSX_MIXED_OWNER", "0", 1);
    interp_calls_reset_for_tests();
    EXPECT_EQ(psx_mixed_stack_watermark(), 64u);
    EXPECT_EQ(psx_mixed_owner_enabled(), 0);
}

}  // namespace
