// System calls and the traps that stop the run. Stopping cases run in a death-test child in
// its own working directory, and the files it leaves are checked afterwards.
#include <unistd.h>

#include "runtime/bus/interrupts.h"
#include "runtime/links/diag_links.h"
#include "tests/unit/exec/exec_fixture.h"
#include "tests/unit/exec/json_check.h"

namespace {

using exec_test::Exec;

// Calls the trap entry points with a hand-set CPU state and checks both the return value and what
// is left in registers, globals and files. For traps that reach guest code, small handlers are
// installed as dispatch rows; two of them copy the exception registers into these globals so the
// test can compare them after the call. Stopping traps run in EXPECT_EXIT children that first
// change into a fresh folder, and the parent then reads the crash text or report from it. The two
// tests that switch fail-fast off reset the trap state after setting the variable and again after
// unsetting it.
uint32_t g_seen_cause, g_seen_epc, g_seen_sr, g_seen_vector;

// The guest's exception handler: notes what it was entered with, returns like RFE.
void handler_80(CPUState* c) {
    g_seen_vector = 0x80000080u;
    g_seen_cause = c->cop0[PSX_COP0_CAUSE];
    g_seen_epc = c->cop0[PSX_COP0_EPC];
    g_seen_sr = c->cop0[PSX_COP0_SR];
    // Zero leaves no onward target, whereas handler_returns below leaves EPC + 4 here.
    c->pc = 0;
}
void handler_rom(CPUState* c) {
    handler_80(c);
    // Must follow the call, because handler_80 has just stored its own vector in the same global.
    g_seen_vector = 0xBFC00180u;
}

// Selector 1 in a0 clears bit 0 of SR and puts its old value in v0; selector 2 sets bits 0x401.
// The return value 0 says that no guest handler was entered.
TEST_F(Exec, CriticalSectionSystemCallsAreRunInPlace) {
    struct Case {
        uint32_t a0, sr_in, sr_out, v0_out;
    };
    const Case cases[] = {
        {1, 0x401u, 0x400u, 1u},  // EnterCriticalSection: v0 = old IEc
        {1, 0x400u, 0x400u, 0u},
        {2, 0x000u, 0x401u, 0x77u},  // ExitCriticalSection: v0 untouched
    };
    for (const Case& c : cases) {
        cpu.gpr[4] = c.a0;
        // A marker value: selector 1 has to replace it with 1 or 0, selector 2 has to leave it
        // alone.
        cpu.gpr[2] = 0x77u;
        cpu.cop0[PSX_COP0_SR] = c.sr_in;
        cpu.pc = 0x80010040u;
        EXPECT_EQ(psx_syscall(&cpu, 0), 0);
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR], c.sr_out);
        EXPECT_EQ(cpu.gpr[2], c.v0_out);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(g_pc0_reason, 3u);
    }
}

TEST_F(Exec, OtherSystemCallsEnterTheGuestHandler) {
    // Rows are keyed by physical address: 0x80000080 & 0x1FFFFFFF is 0x80, and 0xBFC00180 &
    // 0x1FFFFFFF is 0x1FC00180.
    static const PsxDispatchRow rows[] = {{0x80u, 0, handler_80}, {0x1FC00180u, 0, handler_rom}};
    use_rows(rows, 2);
    poke(0x80000080u, 0x3C1A8000u);  // any non-zero code: a handler is installed
    struct Case {
        uint32_t sr_in, vector, sr_seen;
    };
    // Entry shifts the low six SR bits left by two and keeps the rest: 0x403 has 000011 there,
    // which becomes 001100, giving 0x40C.
    const Case cases[] = {
        {0x00000403u, 0x80000080u, 0x0000040Cu},  // mode stack pushed
        {0x00400401u, 0xBFC00180u, 0x00400404u},  // BEV: the ROM vector
    };
    for (const Case& c : cases) {
        cpu.gpr[4] = 0;
        cpu.cop0[PSX_COP0_SR] = c.sr_in;
        // Starting with nearly all bits set shows that entry rewrites only the code field, bits 2
        // to 6, and keeps the others, including the one cleared here.
        cpu.cop0[PSX_COP0_CAUSE] = 0xFFFFFFFFu & ~0x400u;
        cpu.pc = 0x80010040u;
        // Cleared so that the vector seen in the previous case cannot satisfy this one.
        g_seen_vector = 0;
        EXPECT_EQ(psx_syscall(&cpu, 0), 1);
        EXPECT_EQ(g_seen_vector, c.vector);
        EXPECT_EQ((g_seen_cause >> 2) & 0x1Fu, 8u);
        EXPECT_EQ(g_seen_cause & ~0x7Cu, 0xFFFFFFFFu & ~0x400u & ~0x7Cu);  // other bits kept
        EXPECT_EQ(g_seen_epc, 0x80010040u);
        EXPECT_EQ(g_seen_sr, c.sr_seen);
    }
}

// A kernel's return from a system call: the answer in v0, JR k0 to EPC + 4 with RFE in its slot.
void handler_returns(CPUState* c) {
    // The answer differs for each argument, so a result left over from the previous call is
    // noticed: 16 gives 49, 17 gives 52.
    c->gpr[2] = c->gpr[4] * 3u + 1u;
    uint32_t& sr = c->cop0[PSX_COP0_SR];
    // Pops the mode stack: bits 2 to 5 move down to 0 to 3, and bits 4 and 5 stay. Entry turned
    // 0x401 into 0x404, and this turns it back into 0x401.
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[PSX_COP0_EPC] + 4u;
}

TEST_F(Exec, SystemCallHandlerEndsAtItsReturnFromException) {
    static const PsxDispatchRow rows[] = {{0x80u, 0, handler_returns}};
    use_rows(rows, 1);
    poke(0x80000080u, 0x3C1A8000u);
    // Taken before the loop, so even one nesting level leaked by a single call fails at once.
    const int32_t depth = g_psx_dispatch_depth;
    // Thousands of calls: each one ends where the handler returned, nothing accumulates.
    for (uint32_t i = 0; i < 2000; ++i) {
        cpu.gpr[4] = 16u + i;
        cpu.cop0[PSX_COP0_SR] = 0x401u;
        cpu.pc = 0x80010040u;
        ASSERT_EQ(psx_syscall(&cpu, 0), 1) << i;
        ASSERT_EQ(cpu.pc, 0x80010044u) << i;
        ASSERT_EQ(cpu.gpr[2], (16u + i) * 3u + 1u) << i;  // the handler's registers stay
        ASSERT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u) << i;
        ASSERT_EQ(psx_get_in_exception(), 0) << i;
        ASSERT_EQ(g_psx_dispatch_depth, depth) << i;
    }
    // The mark made by psx_rfe_mark_escape has to be used up by the call it ended, not left for a
    // later dispatch.
    EXPECT_EQ(g_rfe_escape_pending, 0);
    EXPECT_EQ(g_exc_escape_reason, 0);
}

// One run of instruction words placed at the unknown target, and the pc that following them must
// give.
struct TrampolineCase {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t expect_pc;
};

TEST_F(Exec, UnknownTargetsFollowTrampolines) {
    const uint32_t t = 0x80100000u;
    cpu.gpr[8] = 0x80055550u;                // t0
    cpu.gpr[9] = 2;                          // t1, a table index
    poke(0x80120000u + 4 + 8, 0x80066660u);  // table word at c + 4 * t1
    // The j word carries index 0x4000, which is 0x10000 in bytes, joined to the top four bits of
    // the target. The ori case uses 0xF340 because ori zero-extends; adding it as a signed
    // immediate would give 0x8000F340. In the jump table the load address is 0x80120004 + (2 << 2)
    // = 0x8012000C.
    const TrampolineCase cases[] = {
        {"jr t0", {0x01000008u}, 0x80055550u},
        {"j", {0x08004000u}, 0x80010000u},
        {"lui/addiu/jr", {0x3C088001u, 0x25082340u, 0x01000008u}, 0x80012340u},
        {"lui/ori/jr", {0x3C088001u, 0x3508F340u, 0x01000008u}, 0x8001F340u},
        {"addiu/jr", {0x24081234u, 0x01000008u, 0}, 0x00001234u},
        // lui t0,0x8012; addiu t0,t0,4; sll t2,t1,2; addu t0,t0,t2; lw t0,0(t0); jr t0
        {"jump table", {0x3C088012u, 0x25080004u, 0x00095080u, 0x010A4021u, 0x8D080000u, 0x01000008u}, 0x80066660u},
    };
    for (const TrampolineCase& c : cases) {
        // Always writes eight words, so a short case is followed by zeros, which are no-ops, and
        // not by the tail of a longer earlier case.
        for (size_t i = 0; i < 8; ++i) poke(t + 4 * static_cast<uint32_t>(i), i < c.words.size() ? c.words[i] : 0);
        cpu.pc = 0;
        psx_unknown_dispatch(&cpu, t, t & 0x1FFFFFFFu);
        EXPECT_EQ(cpu.pc, c.expect_pc) << c.name;
    }
}

TEST_F(Exec, UnknownDispatchSurvivesWhenFailFastIsOff) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    psx_traps_reset_for_tests();
    const uint64_t before = g_diag_links.crash_trace_unknown_seq_get();
    cpu.gpr[31] = 0x80012345u;
    poke(0x80100000u, 0xFFFFFFFFu);  // not code: the interpreter refuses it too
    psx_dispatch(&cpu, 0x80100000u);
    EXPECT_EQ(g_pc0_reason, 4u);
    // The environment is restored before the first ASSERT, which could leave the test early and
    // pass the setting on to later tests.
    unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    psx_traps_reset_for_tests();
    ASSERT_EQ(g_diag_links.crash_trace_unknown_seq_get(), before + 1);
    PsxUnknownDispatchRecord r{};
    // Records are numbered from the counter's value before the dispatch, so `before` names the one
    // just added.
    g_diag_links.crash_trace_unknown_get(&r, before);
    EXPECT_EQ(r.target, 0x80100000u);
    EXPECT_EQ(r.ra, 0x80012345u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Exec, UnknownDispatchSetsReasonFourWhenItSurvives) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    psx_traps_reset_for_tests();
    // Non-zero at the start, so the zero checked below must have been written by the trap.
    cpu.pc = 0x1234u;
    psx_unknown_dispatch(&cpu, 0x80100000u, 0x00100000u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4u);
    unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    psx_traps_reset_for_tests();
}

// --- Stopping traps ----------------------------------------------------------------------

using ExecDeath = Exec;

// Runs `body` in a child whose working directory is a fresh folder; returns that folder.
std::string fresh_dir(const char* name) {
    const std::string dir = exec_test::temp_path(name);
    // Clearing the folder first ensures that a file found later comes from this run. The quotes
    // keep names with spaces, such as "address error", as one shell argument.
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir;
}

void break_at_8001002c(CPUState* c) {
    // The trap takes the whole 20-bit field: 0x0017000D >> 6 is 0x5C00, which is the code the
    // crash text shows for break 0x17.
    const uint32_t word = 0x0017000Du;  // break 0x17
    psx_break(c, (word >> 6) & 0xFFFFFu, 0x8001002Cu);
}

TEST_F(ExecDeath, BreakStopsWithStatusOneAndLeavesReasonAndReport) {
    static PsxGameDispatchRow rows[1] = {{0x8001002Cu, 0, 0, 1, break_at_8001002c}};
    // One slot per instruction word from 0x80010000: offset 0x2C / 4 = 11, the only non-zero slot.
    static uint16_t index[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    static PsxGameCodeRange ranges[2] = {{0x8001002Cu, 4}, {0, 0}};
    static uint8_t image[64] = {};
    // In little-endian order these two bytes make the word 0x0017000D at offset 0x2C, the same one
    // break_at_8001002c decodes.
    image[0x2C] = 0x0D;
    image[0x2E] = 0x17;
    static PsxGameCodeTables tables{rows, 1, index, 16, 0x80010000u, ranges, 2, 0x10000u, 0x11000u};
    psx_game_code_set_tables(&tables);
    // RAM receives the same bytes as the image registered below, so the two agree when the
    // dispatch runs.
    for (uint32_t i = 0; i < 64; i += 4) {
        uint32_t w;
        std::memcpy(&w, image + i, 4);
        poke(0x80010000u + i, w);
    }
    dirty_ram_register_text_image(0x10000u, image, 64);
    const std::string dir = fresh_dir("break");
    // Only status 1 passes: 3 means the folder could not be entered, and 0 means the trap
    // returned.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            psx_dispatch(&cpu, 0x8001002Cu);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(exec_test::read_file(dir + "/psx_crash.txt"), "BREAK @ PC=0x8001002C, code=0x05C00\n");
    const std::string report = exec_test::read_file(dir + "/psx_last_run_report.json");
    json_check::Reader r(report);
    ASSERT_TRUE(r.parse()) << report.substr(0, 2000);
    // The reader keeps a member's raw JSON text, so the quotes are part of the value.
    EXPECT_EQ(r.members().at("reason"), "\"BREAK @ PC=0x8001002C, code=0x05C00\"");
}

TEST_F(ExecDeath, FailFastUnknownDispatchStops) {
    unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    const std::string dir = fresh_dir("failfast");
    poke(0x80100000u, 0xFFFFFFFFu);  // not code: the interpreter refuses it too
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            psx_dispatch(&cpu, 0x80100000u);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch: addr=0x80100000 phys=0x00100000");
    const std::string report = exec_test::read_file(dir + "/psx_last_run_report.json");
    json_check::Reader r(report);
    ASSERT_TRUE(r.parse());
    EXPECT_NE(r.members().at("unknown_dispatch_tail").find("\"addr\":\"0x80100000\""), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(exec_test::read_file(dir + "/psx_crash.txt").rfind("FAIL-FAST unknown dispatch: addr=0x80100000", 0), 0u);
}

TEST_F(ExecDeath, MisalignedTargetStopsWithItsReportAndRamScans) {
    // One word holds the misaligned target and the other its aligned form, 0x80000003 with the low
    // two bits cleared, so each scan has a hit at a known address.
    poke(0x80000100u, 0x80000003u);
    poke(0x80000200u, 0x80000000u);
    const std::string dir = fresh_dir("misaligned");
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            psx_dispatch(&cpu, 0x80000003u);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "DISPATCH FATAL: misaligned target 0x80000003");
    const std::string reason = exec_test::read_file(dir + "/psx_crash.txt");
    EXPECT_NE(reason.find("  aligned form: 0x80000000\n"), std::string::npos);
    EXPECT_NE(reason.find("RAM scan for 0x80000003:\n    RAM[0x80000100] = 0x80000003\n"), std::string::npos);
    EXPECT_NE(reason.find("RAM scan for 0x80000000:\n    RAM[0x80000200] = 0x80000000\n"), std::string::npos);
}

TEST_F(ExecDeath, OtherStoppingTraps) {
    struct Case {
        const char* name;
        void (*run)(CPUState*);
        const char* reason;
    };
    // The first two traps take the PC from the CPU state, the third as an argument. Selector 7 is
    // neither 1 nor 2, so it is not run in place, and this test puts no code at the vector.
    const Case cases[] = {
        {"overflow",
         [](CPUState* c) {
             c->pc = 0x80012348u;
             psx_arith_overflow(c);
         },
         "OVERFLOW @ PC=0x80012348"},
        {"syscall without handler",
         [](CPUState* c) {
             c->gpr[4] = 7;
             c->pc = 0xBFC01230u;
             psx_syscall(c, 0);
         },
         "SYSCALL 7 with no handler @ PC=0xBFC01230"},
        {"address error", [](CPUState* c) { psx_unaligned_access(c, 0x801FFF1Eu, 0xBFC04560u); },
         "ADEL: addr=0x801FFF1E PC=0xBFC04560"},
    };
    for (const Case& c : cases) {
        const std::string dir = fresh_dir(c.name);
        EXPECT_EXIT(
            {
                if (chdir(dir.c_str()) != 0) std::_Exit(3);
                c.run(&cpu);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1), "")
            << c.name;
        EXPECT_EQ(exec_test::read_file(dir + "/psx_crash.txt").rfind(c.reason, 0), 0u) << c.name;
    }
}

}  // namespace
