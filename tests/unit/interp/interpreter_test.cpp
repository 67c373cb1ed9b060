// The interpreter one instruction at a time, and interpreted runs through dirty-RAM dispatch:
// the cases the hardware (or the runtime's own rules for unsupported code) fixes.
#include <cstring>

#include "runtime/bus/interrupts.h"
#include "tests/unit/interp/interp_fixture.h"

namespace {

using interp_test::Interp;
using interp_test::kJrRa;
using interp_test::kNop;

constexpr uint32_t kCode = 0x80020000u;

TEST_F(Interp, DivideEdgeCases) {
    struct Case {
        uint32_t word, rs, rt, lo, hi;
    };
    const Case cases[] = {
        {0x0109001Au, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},  // DIV overflow
        {0x0109001Au, 0xFFFFFFFBu, 0, 1, 0xFFFFFFFBu},            // DIV -5 / 0
        {0x0109001Au, 5, 0, 0xFFFFFFFFu, 5},                      // DIV 5 / 0
        {0x0109001Au, 0xFFFFFFF9u, 2, 0xFFFFFFFDu, 0xFFFFFFFFu},  // DIV -7 / 2 truncates
        {0x0109001Bu, 7, 0, 0xFFFFFFFFu, 7},                      // DIVU 7 / 0
        {0x0109001Bu, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u},  // DIVU is unsigned
    };
    for (const Case& c : cases) {
        cpu.gpr[8] = c.rs;
        cpu.gpr[9] = c.rt;
        uint32_t next = 0;
        EXPECT_EQ(exec_one_fetched(&cpu, kCode, c.word, &next), 0);
        EXPECT_EQ(next, kCode + 4);
        EXPECT_EQ(cpu.lo, c.lo) << std::hex << c.rs << " / " << c.rt;
        EXPECT_EQ(cpu.hi, c.hi) << std::hex << c.rs << " / " << c.rt;
    }
}

TEST_F(Interp, AddOverflowWrapsAndUnassignedSpecialIsANop) {
    cpu.gpr[8] = 0x7FFFFFFFu;
    cpu.gpr[9] = 1;
    uint32_t next = 0;
    EXPECT_EQ(exec_one_fetched(&cpu, kCode, 0x01095020u, &next), 0);  // ADD t2, t0, t1
    EXPECT_EQ(cpu.gpr[10], 0x80000000u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0u);

    uint32_t before[32];
    std::memcpy(before, cpu.gpr, sizeof before);
    EXPECT_EQ(exec_one_fetched(&cpu, kCode, 0x0000000Au, &next), 0);  // SPECIAL function 0x0A
    EXPECT_EQ(next, kCode + 4);
    EXPECT_EQ(g_unsupported_seen, 0);
    EXPECT_EQ(std::memcmp(before, cpu.gpr, sizeof before), 0);
}

TEST_F(Interp, UnsupportedInstructionsAreReportedWithTheirReason) {
    struct Case {
        uint32_t word;
        const char* reason;
    };
    const Case cases[] = {
        {0xC0000000u, "primary opcode"},  // primary 0x30
        {0x44000000u, "primary opcode"},  // COP1
        {0x04020000u, "REGIMM rt"},       // rt 2
        {0x42000002u, "COP0 op"},         // TLBWI
        {0x48200000u, "COP2 op"},         // COP2 rs 1
    };
    for (const Case& c : cases) {
        g_unsupported_seen = 0;
        cpu.pc = 0x1234u;
        const uint64_t aborts = g_dirty_ram_aborts;
        uint32_t next = 0;
        EXPECT_EQ(exec_one_fetched(&cpu, kCode, c.word, &next), 1);
        EXPECT_EQ(g_unsupported_seen, 1) << std::hex << c.word;
        EXPECT_STREQ(g_unsupported_reason, c.reason);
        EXPECT_EQ(g_unsupported_pc, kCode);
        EXPECT_EQ(g_unsupported_insn, c.word);
        EXPECT_EQ(cpu.pc, 0x1234u);  // untouched
        EXPECT_EQ(g_dirty_ram_aborts, aborts + 1);
    }
}

TEST_F(Interp, JumpWithABranchInItsDelaySlotStillJumps) {
    code(kCode, {interp_test::j(kCode + 0x100), 0x10000001u /* beq zero, zero, +1 */});
    uint32_t next = 0;
    EXPECT_EQ(step(kCode, &next), 1);
    EXPECT_EQ(g_unsupported_seen, 1);
    EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
    EXPECT_EQ(g_unsupported_pc, kCode + 4);
    EXPECT_EQ(cpu.pc, kCode + 0x100);
}

TEST_F(Interp, LinkingBranchesWriteRaTakenOrNot) {
    struct Case {
        uint32_t word, rs, pc_after;
    };
    const Case cases[] = {
        {0x05100003u, 1, kCode + 8},             // BLTZAL t0, +3 not taken
        {0x05100003u, 0xFFFFFFFFu, kCode + 16},  // taken
        {0x05110003u, 0xFFFFFFFFu, kCode + 8},   // BGEZAL not taken
        {0x05110003u, 0, kCode + 16},            // taken
    };
    for (const Case& c : cases) {
        code(kCode, {c.word, kNop});
        cpu.gpr[8] = c.rs;
        cpu.gpr[31] = 0;
        uint32_t next = 0;
        EXPECT_EQ(step(kCode, &next), 1);
        EXPECT_EQ(cpu.gpr[31], kCode + 8) << std::hex << c.word << " " << c.rs;
        EXPECT_EQ(cpu.pc, c.pc_after);
    }
}

TEST_F(Interp, JumpRegisterToAMisalignedAddressRaisesAnAddressError) {
    struct Case {
        uint32_t sr, vector;
    };
    const Case cases[] = {{0x00000001u, 0x80000080u}, {0x00400001u, 0xBFC00180u}};
    for (const Case& c : cases) {
        code(kCode, {0x01000008u /* jr t0 */, 0x240A0007u /* li t2, 7 */});
        cpu.gpr[8] = kCode + 0x102;
        cpu.gpr[10] = 0;
        cpu.cop0[PSX_COP0_SR] = c.sr;
        cpu.cop0[PSX_COP0_CAUSE] = 0x80000000u;
        uint32_t next = 0;
        EXPECT_EQ(step(kCode, &next), 1);
        EXPECT_EQ(cpu.cop0[8], kCode + 0x102);  // BadVaddr
        EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 4u << 2);     // AdEL, branch-delay bit cleared
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3Fu, 0x04u);  // mode stack pushed
        EXPECT_EQ(cpu.pc, c.vector);
        EXPECT_EQ(cpu.gpr[10], 0u);  // the delay slot did not run
    }
}

TEST_F(Interp, JumpAndLinkRegisterToAnotherRegisterJustJumps) {
    code(kCode, {0x01001009u /* jalr v0, t0 */, kNop});
    cpu.gpr[8] = 0x80030000u;
    cpu.gpr[31] = 0x11111111u;
    uint32_t next = 0;
    EXPECT_EQ(step(kCode, &next), 1);
    EXPECT_EQ(cpu.gpr[2], kCode + 8);
    EXPECT_EQ(cpu.gpr[31], 0x11111111u);
    EXPECT_EQ(cpu.pc, 0x80030000u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);  // no nested call was made
}

TEST_F(Interp, LoadDelayHoldsInTheKernelAreaOnly) {
    // lw t0, 0(a0); addu t1, t0, zero; addu t2, t0, zero; jr ra; nop
    const std::initializer_list<uint32_t> pair = {0x8C880000u, 0x01004821u, 0x01005021u, kJrRa, kNop};
    struct Case {
        uint32_t at, t1;
    };
    const Case cases[] = {{0x80001000u, 0x1111u}, {0x80010000u, 0xCAFEF00Du}};
    for (const Case& c : cases) {
        code(c.at, pair);
        poke(0x80040000u, 0xCAFEF00Du);
        cpu.gpr[4] = 0x80040000u;
        cpu.gpr[8] = 0x1111u;
        cpu.gpr[31] = 0x80030000u;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, c.at, 0), 1);
        EXPECT_EQ(cpu.gpr[9], c.t1) << std::hex << c.at;
        EXPECT_EQ(cpu.gpr[10], 0xCAFEF00Du);
        EXPECT_EQ(cpu.pc, 0x80030000u);
    }
}

TEST_F(Interp, ACommittedLoadIsNotWrittenAgainByALaterRun) {
    code(0x80001000u, {0x8C880000u, kNop, kNop, kJrRa, kNop});  // lw t0, 0(a0); ...; jr ra
    code(0x80002000u, {kNop, kJrRa, kNop});
    poke(0x80040000u, 0xCAFEF00Du);
    cpu.gpr[4] = 0x80040000u;
    cpu.gpr[31] = 0x80030000u;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80001000u, 0), 1);
    EXPECT_EQ(cpu.gpr[8], 0xCAFEF00Du);
    cpu.gpr[8] = 0x5555u;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80002000u, 0), 1);
    EXPECT_EQ(cpu.gpr[8], 0x5555u);
}

TEST_F(Interp, PartialLoadInTheDelaySlotMergesWithTheLoadedValue) {
    // lw t0, 0(a0); lwl t0, 5(a0); nop; jr ra; nop
    code(0x80001000u, {0x8C880000u, 0x88880005u, kNop, kJrRa, kNop});
    poke(0x80040000u, 0x11223344u);
    poke(0x80040004u, 0xAABBCCDDu);
    cpu.gpr[4] = 0x80040000u;
    cpu.gpr[8] = 0x55555555u;
    cpu.gpr[31] = 0x80030000u;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80001000u, 0), 1);
    EXPECT_EQ(cpu.gpr[8], 0xCCDD3344u);
}

TEST_F(Interp, UnsupportedFirstInstructionIsNotHandledAndLaterOneEndsTheRun) {
    code(kCode, {0xFFFFFFFFu});
    cpu.pc = 0x4321u;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 0);
    EXPECT_EQ(cpu.pc, 0x4321u);

    code(kCode, {kNop, kNop, 0xC0000000u});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_insns, 2u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kCode + 8);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "primary opcode");
    EXPECT_EQ(g_dirty_ram_last_unsupported_entry, kCode);
}

TEST_F(Interp, EndlessLoopYieldsToTheInstructionGuard) {
    code(kCode, {interp_test::j(kCode), kNop});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    EXPECT_EQ(cpu.pc, kCode);
    EXPECT_EQ(g_dirty_ram_guard_yields, 1u);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
    EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kCode);
}

TEST_F(Interp, KernelAreaEntryLeavesAtItsFirstTakenBranch) {
    // beq zero, zero, +1 (to 0x2008); nop; nop; addiu t0, t0, 1
    code(0x80002000u, {0x10000001u, kNop, kNop, 0x25080001u});
    cpu.gpr[8] = 0;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80002000u, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80002008u);
    EXPECT_EQ(cpu.gpr[8], 0u);
}

TEST_F(Interp, RunStopsAtItsStopAddress) {
    // addiu t0, t0, 1 (x3) then nop
    code(kCode, {0x25080001u, 0x25080001u, 0x25080001u, kNop});
    cpu.gpr[8] = 0;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
    EXPECT_EQ(cpu.pc, kCode + 8);
    EXPECT_EQ(cpu.gpr[8], 2u);
}

// A loop's branch to the stop address ends the run there, and so does running straight on to it
// from where a branch goes or the loop's last pass falls through.
TEST_F(Interp, RunStopsAtItsStopAddressInALoop) {
    // addiu t0, t0, 1; addiu t9, t9, -1; bne t9, zero, -3 (to the first); nop; addiu t1, t1, 1;
    // jr ra; nop
    code(kCode, {0x25080001u, 0x2739FFFFu, 0x1720FFFDu, kNop, 0x25290001u, kJrRa, kNop});
    struct Case {
        uint32_t entry, stop, t0, t9, t1;
        const char* what;
    };
    const Case cases[] = {
        {kCode + 4, kCode, 0, 2, 0, "the branch goes to the stop address"},
        {kCode, kCode + 0x10, 3, 0, 0, "the last pass falls through to it"},
        {kCode, kCode + 0x14, 3, 0, 1, "the last pass runs on to it"},
        {kCode + 8, kCode + 4, 1, 3, 0, "the branch's target runs on to it"},
    };
    for (const Case& c : cases) {
        cpu.gpr[8] = 0;
        cpu.gpr[9] = 0;
        cpu.gpr[25] = 3;
        cpu.gpr[31] = 0x80030000u;
        psx_next_service_cycle = psx_cycle_count + 1000;  // the devices not due within the run
        EXPECT_EQ(dirty_ram_dispatch(&cpu, c.entry, c.stop), 1) << c.what;
        EXPECT_EQ(cpu.pc, c.stop) << c.what;
        EXPECT_EQ(cpu.gpr[8], c.t0) << c.what;
        EXPECT_EQ(cpu.gpr[25], c.t9) << c.what;
        EXPECT_EQ(cpu.gpr[9], c.t1) << c.what;
    }
}

TEST_F(Interp, RecursionLimitFromTheEnvironment) {
    setenv("PSX_RECURSION_LIMIT", "10", 1);
    dirty_ram_reset_for_tests();
    EXPECT_EQ(dirty_ram_recursion_limit(), 32u);
    setenv("PSX_RECURSION_LIMIT", "1000", 1);
    dirty_ram_reset_for_tests();
    EXPECT_EQ(dirty_ram_recursion_limit(), 1000u);
    unsetenv("PSX_RECURSION_LIMIT");
    dirty_ram_reset_for_tests();
    EXPECT_EQ(dirty_ram_recursion_limit(), 256u);
}

TEST_F(Interp, SpanRunsFromStartToEndAndRefusesBadArguments) {
    code(kCode, {0x25080001u, 0x25080001u, kNop});
    cpu.gpr[8] = 0;
    EXPECT_TRUE(dirty_ram_run_span(&cpu, kCode, kCode + 8, 100));
    EXPECT_EQ(cpu.gpr[8], 2u);
    uint32_t lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);

    DirtyRamSpanFailure f{};
    EXPECT_FALSE(dirty_ram_run_span(&cpu, kCode + 8, kCode, 100));
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, static_cast<uint32_t>(DIRTY_SPAN_INVALID));
    EXPECT_FALSE(dirty_ram_run_span(&cpu, kCode, 0xA0020008u, 100));  // another segment
    EXPECT_FALSE(dirty_ram_run_span(nullptr, kCode, kCode + 8, 100));

    // A jump out of the span that is not a call's return fails with reason 2.
    code(kCode, {interp_test::j(0x80030000u), kNop, kNop});
    cpu.gpr[31] = 0;
    EXPECT_FALSE(dirty_ram_run_span(&cpu, kCode, kCode + 8, 100));
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, static_cast<uint32_t>(DIRTY_SPAN_LEFT));
    EXPECT_EQ(f.pc, 0x80030000u);
}

TEST_F(Interp, LoadDelaySlotSaveRestoreAndDiscard) {
    DirtyRamLoadDelaySlot in{9, 0xABCDu, 1, 1}, out{};
    dirty_ram_ld_delay_restore(&in);
    dirty_ram_ld_delay_save(&out);
    EXPECT_EQ(out.rt, 9u);
    EXPECT_EQ(out.value, 0xABCDu);
    EXPECT_EQ(out.age, 1u);
    EXPECT_EQ(out.armed, 1u);
    dirty_ram_ld_delay_flush(&cpu);
    EXPECT_EQ(cpu.gpr[9], 0xABCDu);
    dirty_ram_ld_delay_save(&out);
    EXPECT_EQ(out.armed, 0u);
    dirty_ram_ld_delay_restore(&in);
    dirty_ram_ld_delay_discard();
    dirty_ram_ld_delay_save(&out);
    EXPECT_EQ(out.rt | out.value | out.age | out.armed, 0u);
}

}  // namespace

namespace {

// An interpreted handler in the kernel area: acknowledges I_STAT and returns with JR k0 / RFE.
class InterpIrq : public Interp {
protected:
    void SetUp() override {
        Interp::SetUp();
        setenv("PSX_DIRTY_ENTRY_POLL", "0", 1);
        dirty_ram_reset_for_tests();
        code(0x80000080u, {0x3C1A8000u, 0x275A3000u, 0x03400008u, kNop});  // lui/addiu/jr k0
        // mfc0 k0, EPC; nop; lui k1, 0x1F80; sw zero, 0x1070(k1); jr k0; rfe
        code(0x80003000u, {0x401A7000u, kNop, 0x3C1B1F80u, 0xAF601070u, 0x03400008u, 0x42000010u});
    }
    void TearDown() override {
        unsetenv("PSX_DIRTY_ENTRY_POLL");
        Interp::TearDown();
    }
};

TEST_F(InterpIrq, InterruptAtABranchKeepsTheLoadPendingInItsDelaySlot) {
    // beq zero, zero, +2; lw t0, 0(a0) (delay slot); nop; addu t1, t0, zero
    code(0x80002000u, {0x10000002u, 0x8C880000u, kNop, 0x01004821u});
    poke(0x80040000u, 0xCAFEF00Du);
    cpu.gpr[4] = 0x80040000u;
    cpu.gpr[8] = 0x1111u;
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    i_mask = 1;
    psx_irq_raise(0, 0);
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80002000u, 0), 1);
    EXPECT_EQ(i_stat, 0u);                           // the handler ran and acknowledged
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], 0x8000200Cu);  // taken at the branch target
    EXPECT_EQ(cpu.pc, 0x8000200Cu);                  // kernel-area entry: leaves at the branch
    EXPECT_EQ(cpu.gpr[8], 0xCAFEF00Du);              // the load landed all the same
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3Fu, 0x01u);
}

}  // namespace

// A word that changes after it ran runs as its new instruction the next time, whoever wrote it
// (a CPU store through the bus, or bytes put straight into RAM as DMA and state loads do) and
// through whichever segment the code is run.
TEST_F(Interp, AChangedWordRunsAsItsNewInstruction) {
    enum Writer { kBusStore, kRawBytes };
    struct Case {
        Writer writer;
        uint32_t run_at, word, a0, v0;
    };
    const Case cases[] = {
        {kRawBytes, 0x80050000u, 0x24020002u, 0, 2},            // addiu v0, zero, 2
        {kBusStore, 0xA0050000u, 0x00041100u, 3, 48},           // sll v0, a0, 4 (uncached)
        {kRawBytes, 0x00050000u, 0x34828000u, 1, 0x8001u},      // ori v0, a0, 0x8000 (kuseg)
        {kBusStore, 0x80050000u, 0x2402FFFFu, 0, 0xFFFFFFFFu},  // addiu v0, zero, -1
        {kRawBytes, 0xA0050000u, 0x00000000u, 0, 0x77u},        // nop: v0 keeps its value
    };
    for (const Case& c : cases) {
        code(0x80050000u, {0x24020001u /* addiu v0, zero, 1 */, kJrRa, kNop});
        cpu.gpr[31] = 0x80030000u;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80050000u, 0), 1);
        ASSERT_EQ(cpu.gpr[2], 1u);
        if (c.writer == kBusStore) {
            psx_write_word(0x80050000u, c.word);
        } else {
            std::memcpy(memory_get_ram_ptr() + 0x50000u, &c.word, 4);
        }
        cpu.gpr[2] = 0x77u;
        cpu.gpr[4] = c.a0;
        cpu.gpr[31] = 0x80030000u;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, c.run_at, 0), 1) << std::hex << c.word;
        EXPECT_EQ(cpu.gpr[2], c.v0) << std::hex << c.word << " at " << c.run_at;
        EXPECT_EQ(cpu.pc, 0x80030000u);
    }
}
