// Precise interrupt slices: the switches, when a block is sliced instead of run natively, the
// interrupt taken at the exact instruction, and the ways a slice ends.
#include <vector>

#include "runtime/bus/interrupts.h"
#include "runtime/exec/precise_slice.h"
#include "tests/unit/interp/interp_fixture.h"

namespace {

using interp_test::Interp;
using interp_test::kNop;

constexpr uint32_t kText = 0x80050000u;      // game text, 0x1000 bytes
constexpr uint32_t kEntry = kText;           // a compiled function entry
constexpr uint32_t kCallee = kText + 0x800;  // another function entry
constexpr uint32_t kInner = kText + 0x100;   // a block inside the first function, no entry
constexpr uint32_t kAddiuT0 = 0x25080001u;   // addiu t0, t0, 1
constexpr uint32_t kTimer2 = 0x1F801120u;

struct Seen {
    int handler_calls, native_calls;
    uint32_t epc, t0_at_irq;
} g_seen;

void handler(CPUState* c) {
    g_seen.handler_calls += 1;
    g_seen.epc = c->cop0[PSX_COP0_EPC];
    g_seen.t0_at_irq = c->gpr[8];
    interp_test::acknowledge_and_return(c);
}

void native(CPUState* c) {
    g_seen.native_calls += 1;
    c->pc = 0;
}

class Slice : public Interp {
protected:
    void SetUp() override {
        Interp::SetUp();
        psx_precise_slice_reset_for_tests();
        g_seen = Seen{};
        static const PsxDispatchRow rows[] = {{0x1000u, 0, handler}};
        use_rows(rows, 1);
        install_exception_vector();
        i_mask = 0;
        i_stat = 0;
    }
    void TearDown() override {
        for (const char* v : {"PSX_PRECISE_SLICE", "PSX_PRECISE_MARGIN", "PSX_PRECISE_ALWAYS"}) unsetenv(v);
        psx_precise_slice_reset_for_tests();
        psx_game_code_set_tables(nullptr);
        Interp::TearDown();
    }
    // Writes the game text (the words at their addresses, the rest nops) and registers it as loaded.
    void game(std::initializer_list<std::pair<uint32_t, std::vector<uint32_t>>> code) {
        for (uint32_t a = kText; a < kText + 0x1000; a += 4) poke(a, kNop);
        for (const auto& [at, words] : code)
            for (size_t i = 0; i < words.size(); ++i) poke(at + 4 * static_cast<uint32_t>(i), words[i]);
        register_game_text(kText, 0x1000, {{kEntry, 0x800, native}, {kCallee, 0x800, native}});
    }
    // Root counter 2 on the system clock, interrupting when it reaches `target`.
    void arm_timer2(uint32_t target) {
        psx_write_word(kTimer2 + 8, target);
        psx_write_word(kTimer2 + 4, (1u << 3) | (1u << 4));
        i_mask |= 1u << PSX_IRQ_TIMER2;
    }
    void interrupts_on() { cpu.cop0[PSX_COP0_SR] = 0x401u; }
};

TEST_F(Slice, SwitchesReadAtStartUp) {
    struct Case {
        const char* slice;
        int32_t on;
    } cases[] = {{nullptr, 0}, {"1", 1}, {"0", 0}, {"", 0}};
    for (const Case& c : cases) {
        if (c.slice)
            setenv("PSX_PRECISE_SLICE", c.slice, 1);
        else
            unsetenv("PSX_PRECISE_SLICE");
        g_psx_precise_slice = 7;
        psx_precise_slice_init_from_env();
        EXPECT_EQ(g_psx_precise_slice, c.on) << (c.slice ? c.slice : "unset");
    }
    struct Margin {
        const char* text;
        uint32_t margin;
    } margins[] = {{nullptr, 0}, {"-5", 0}, {"", 0}, {"4096", 4096}, {"0", 0}};
    for (const Margin& m : margins) {
        psx_precise_slice_reset_for_tests();
        if (m.text)
            setenv("PSX_PRECISE_MARGIN", m.text, 1);
        else
            unsetenv("PSX_PRECISE_MARGIN");
        EXPECT_EQ(psx_precise_slice_margin(), m.margin) << (m.text ? m.text : "unset");
    }
}

TEST_F(Slice, OffAnExceptionOrARunningSliceRefuses) {
    game({{kEntry, {kAddiuT0}}});
    g_psx_precise_slice = 0;
    EXPECT_EQ(psx_slice_block_impl(&cpu, kEntry, 1, 1), 0);
    g_psx_precise_slice = 1;
    g_precise_mode = 1;
    EXPECT_EQ(psx_slice_block_impl(&cpu, kEntry, 1, 1), 0);
    g_precise_mode = 0;
    EXPECT_EQ(g_slice_fired, 0u);
    EXPECT_EQ(cpu.gpr[8], 0u);
}

// Whether a block is sliced, by the next device event against its length plus the margin.
TEST_F(Slice, EventHorizonDecides) {
    struct Case {
        const char* margin;
        const char* always;
        uint32_t target;  // 0: no event at all
        uint32_t count;
        int force;
        int sliced;
        const char* why;
    } cases[] = {
        {nullptr, nullptr, 0, 8, 0, 0, "no event"},
        {nullptr, nullptr, 0, 8, 1, 1, "force slices whatever the distance"},
        {nullptr, "1", 0, 8, 0, 1, "always slices"},
        {nullptr, nullptr, 2000, 8, 0, 0, "event beyond the block"},
        {nullptr, nullptr, 2000, 4000, 0, 1, "event within the block"},
        {"4096", nullptr, 2000, 8, 0, 1, "event within the margin"},
        {"-5", nullptr, 2000, 8, 0, 0, "a negative margin is none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        psx_precise_slice_reset_for_tests();
        if (c.margin)
            setenv("PSX_PRECISE_MARGIN", c.margin, 1);
        else
            unsetenv("PSX_PRECISE_MARGIN");
        if (c.always)
            setenv("PSX_PRECISE_ALWAYS", c.always, 1);
        else
            unsetenv("PSX_PRECISE_ALWAYS");
        game({{kEntry, {0x08000000u | ((kEntry >> 2) & 0x3FFFFFFu), kNop}}});  // j kEntry: ends at once
        i_mask = 0;
        if (c.target) arm_timer2(c.target);
        g_psx_precise_slice = 1;
        EXPECT_EQ(psx_slice_block_impl(&cpu, kEntry, c.count, c.force), c.sliced);
        EXPECT_EQ(g_slice_fired, static_cast<uint64_t>(c.sliced));
        EXPECT_EQ(g_precise_mode, 0);
        EXPECT_EQ(g_dirty_interp_active, 0);
        EXPECT_EQ(g_exec_phase, 0);
    }
}

TEST_F(Slice, InterruptDeliverableAtEntryIsTakenBeforeTheFirstInstruction) {
    game({{kEntry, {kAddiuT0, kAddiuT0, kAddiuT0}}});
    interrupts_on();
    i_mask = 1u;
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    g_psx_precise_slice = 1;
    ASSERT_EQ(psx_slice_block_impl(&cpu, kEntry, 3, 0), 1);
    EXPECT_EQ(g_seen.handler_calls, 1);
    EXPECT_EQ(g_seen.epc, kEntry);
    EXPECT_EQ(g_seen.t0_at_irq, 0u);
    EXPECT_EQ(cpu.gpr[8], 0u) << "back at a function entry, the slice hands the block back";
    EXPECT_EQ(cpu.pc, kEntry);
    EXPECT_EQ(g_slice_entry_deliverable, 1u);
    EXPECT_EQ(g_slice_irq_taken, 1u);
    EXPECT_EQ(g_slice_last_committed, kEntry);
    EXPECT_EQ(g_slice_exit_reason, static_cast<uint32_t>(PSX_SLICE_EXIT_DISPATCHABLE));
    EXPECT_EQ(g_slice_exit_want, 1u);
}

// A counting block of 256 steps with root counter 2 due inside it: the interrupt comes at the
// instruction boundary where it becomes pending, so every step before EPC has run and none after.
TEST_F(Slice, TimerInterruptLandsInsideTheBlock) {
    std::vector<uint32_t> block(256, kAddiuT0);
    block.push_back(0x08000000u | ((kCallee >> 2) & 0x3FFFFFFu));  // j kCallee
    block.push_back(kNop);
    game({{kInner, block}});
    interrupts_on();
    arm_timer2(100);
    g_psx_precise_slice = 1;
    ASSERT_EQ(psx_slice_block_impl(&cpu, kInner, 258, 0), 1);
    ASSERT_EQ(g_seen.handler_calls, 1);
    EXPECT_GT(g_seen.epc, kInner);
    EXPECT_LT(g_seen.epc, kInner + 256 * 4);
    EXPECT_EQ(g_seen.t0_at_irq, (g_seen.epc - kInner) / 4);
    EXPECT_EQ(g_slice_last_committed, g_seen.epc);
    // After the handler the slice finishes the block in the interpreter and leaves at the jump.
    EXPECT_EQ(cpu.gpr[8], 256u);
    EXPECT_EQ(cpu.pc, kCallee);
    EXPECT_EQ(g_slice_exit_reason, static_cast<uint32_t>(PSX_SLICE_EXIT_DISPATCHABLE));
}

TEST_F(Slice, CallInsideASliceEndsItAtTheCallee) {
    game({{kInner, {kAddiuT0, 0x0C000000u | ((kCallee >> 2) & 0x3FFFFFFu), kNop, kAddiuT0}}});
    g_psx_precise_slice = 1;
    ASSERT_EQ(psx_slice_block_impl(&cpu, kInner, 4, 1), 1);
    EXPECT_EQ(g_seen.native_calls, 0) << "no native call from a slice";
    EXPECT_EQ(cpu.pc, kCallee);
    EXPECT_EQ(cpu.gpr[31], kInner + 12);
    EXPECT_EQ(cpu.gpr[8], 1u);
    EXPECT_EQ(g_slice_exit_reason, static_cast<uint32_t>(PSX_SLICE_EXIT_DISPATCHABLE));
    EXPECT_EQ(g_slice_exit_pc, kCallee);
    EXPECT_EQ(g_slice_exit_dispatchable, 1u);
    EXPECT_EQ(g_slice_exit_in_text, 1u);
}

TEST_F(Slice, LoopWithoutFunctionEntriesEndsAtTheIterationCap) {
    // loop: addiu t0, t0, 1; j loop; nop — two iterations per turn (the jump runs its slot).
    game({{kInner, {kAddiuT0, 0x08000000u | ((kInner >> 2) & 0x3FFFFFFu), kNop}}});
    g_psx_precise_slice = 1;
    ASSERT_EQ(psx_slice_block_impl(&cpu, kInner, 3, 1), 1);
    EXPECT_EQ(g_slice_exit_reason, static_cast<uint32_t>(PSX_SLICE_EXIT_CAP));
    EXPECT_EQ(g_slice_exit_iter, static_cast<uint32_t>(PSX_SLICE_ITERATION_CAP));
    EXPECT_EQ(cpu.gpr[8], PSX_SLICE_ITERATION_CAP / 2);
    EXPECT_EQ(cpu.pc, kInner);
    EXPECT_EQ(g_slice_exit_want, 0u);
}

TEST_F(Slice, UnsupportedInstructionEndsTheSliceThere) {
    game({{kInner, {kAddiuT0, 0xFC000000u /* primary opcode 0x3F */, kAddiuT0}}});
    g_psx_precise_slice = 1;
    ASSERT_EQ(psx_slice_block_impl(&cpu, kInner, 3, 1), 1);
    EXPECT_EQ(g_slice_exit_reason, static_cast<uint32_t>(PSX_SLICE_EXIT_UNSUPPORTED));
    EXPECT_EQ(cpu.pc, kInner + 4);
    EXPECT_EQ(cpu.gpr[8], 1u);
}

}  // namespace
