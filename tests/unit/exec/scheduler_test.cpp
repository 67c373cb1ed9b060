// Guest thread scheduler and guest threads on host fibers, on kernel tables laid out in guest
// RAM as the BIOS kernel keeps them: process block at word 0x108, TCB table at 0x110/0x114.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/exec/scheduler.h"
#include "tests/unit/exec/exec_fixture.h"

namespace {

using exec_test::Exec;

// The word at 0x108 points here, and the first word of this block holds the address of the current
// thread's TCB.
constexpr uint32_t kPcb = 0x80007000u;
constexpr uint32_t kTable = 0x80007100u;
constexpr uint32_t kTcbCount = 4;
// A TCB is 192 bytes: status at 0, register n at 0x08 + 4n, resume pc at 0x88, hi and lo at 0x8C
// and 0x90, SR at 0x94, CAUSE at 0x98. So s0 (register 16) sits at 0x48.
constexpr uint32_t kT0 = kTable, kT1 = kTable + 192, kT2 = kTable + 384;

// The guest functions append here as they run, and the tests compare the whole list, so an extra,
// missing or reordered entry fails.
std::vector<std::string> g_log;
// The s0 thread 0 finds once it runs again. Thread 1 leaves 0x5555 in the register, so 0xAAAA here
// means thread 0 got its own context back.
uint32_t g_seen_s0;

// Thread 0 starts at 0x6000 and asks for thread 1; it resumes at 0x6100 (its ra).
void thread0_start(CPUState* c) {
    g_log.push_back("t0");
    // a0 = 3 selects the change-thread call, and a1 carries the TCB to change to.
    c->gpr[4] = 3;
    c->gpr[5] = c->gpr[8];  // target placed in thread 0's t0 by the test
    c->gpr[16] = 0xAAAAu;
    c->gpr[31] = 0x80006100u;
    c->pc = 0x80006008u;
    // A result of 0 means this host frame goes on after the call: thread 0 asked for itself, or
    // fibers kept its frame alive. With the scheduler switching contexts, thread 0 comes back
    // through the row at 0x6100 instead, and this branch is not taken.
    if (psx_syscall(c, 0) == 0) {
        g_log.push_back("t0-after-syscall");
        g_seen_s0 = c->gpr[16];
        c->pc = 0;
    }
}
void thread0_resume(CPUState* c) {
    g_log.push_back("t0-resume");
    g_seen_s0 = c->gpr[16];
    c->pc = 0;
}
void thread1_body(CPUState* c) {
    // s0 is logged in decimal, so the 0x1111 that kernel_tables puts in TCB 1 shows up as 4369.
    g_log.push_back("t1 s0=" + std::to_string(c->gpr[16]));
    c->gpr[16] = 0x5555u;  // clobbers what thread 0 had
    // Ending with pc 0 finishes thread 1, and thread 0 then continues in either mode.
    c->pc = 0;
}
void resume_probe(CPUState* c) {
    g_log.push_back("probe");
    c->pc = 0;
}

// Each thread of the chain asks for the thread whose TCB follows its own.
void chain_next(CPUState* c) {
    uint32_t current = 0;
    // The current TCB is read from the process block on each entry, which lets one function serve
    // the whole chain: whichever thread runs it asks for the TCB 192 bytes further on.
    psx_peek_word(kPcb, &current);
    c->gpr[4] = 3;
    c->gpr[5] = current + 192;
    c->gpr[31] = 0x80006400u;
    c->pc = 0x80006408u;
    psx_syscall(c, 0);
    c->pc = 0;
}

// Gives an empty directory, so that a psx_crash.txt left by an earlier run cannot satisfy a test.
// The check is an EXPECT because a gtest ASSERT needs a function returning void.
std::string fresh_dir(const char* name) {
    const std::string dir = exec_test::temp_path(name);
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir;
}

// Dispatch rows for the guest functions above, plus scheduler state reset on both sides of each
// test. The kernel tables are left to the tests, since some need them absent or larger.
class Sched : public Exec {
protected:
    void SetUp() override {
        Exec::SetUp();
        static const PsxDispatchRow rows[] = {{0x6000u, 0, thread0_start},
                                              {0x6100u, 0, thread0_resume},
                                              {0x6200u, 0, thread1_body},
                                              {0x6300u, 0, resume_probe},
                                              {0x6400u, 0, chain_next}};
        use_rows(rows, 5);
        // Settings inherited from the shell would otherwise choose the mode and the stack size.
        // They are cleared before the reset, so whatever is read and cached afterwards comes from
        // the test itself.
        unsetenv("PSX_HLE_SCHEDULER");
        unsetenv("PSX_FIBER_STACK_KB");
        psx_scheduler_reset_for_tests();
        psx_scheduler_attach(&cpu);
        g_log.clear();
        g_seen_s0 = 0;
    }
    void TearDown() override {
        psx_scheduler_reset_for_tests();
        Exec::TearDown();
    }
    // Kernel tables with TCB 0 current and in use; the others as given.
    void kernel_tables(uint32_t t1_status = PSX_TCB_IN_USE, uint32_t t1_resume = 0x80006200u) {
        poke(0x80000108u, kPcb);
        poke(kPcb, kT0);
        poke(0x80000110u, kTable);
        // The table size is kept in bytes, not entries: 4 * 192 = 768.
        poke(0x80000114u, kTcbCount * 192);
        // All entries are marked free first, then 0 and 1 are overwritten, so TCBs 2 and 3 stay
        // free. TCB 0's resume pc is not set here; tests that start from it must poke it.
        for (uint32_t i = 0; i < kTcbCount; ++i) poke(kTable + i * 192, PSX_TCB_FREE);
        poke(kT0, PSX_TCB_IN_USE);
        poke(kT1, t1_status);
        poke(kT1 + 0x88, t1_resume);
        poke(kT1 + 0x08 + 4 * 16, 0x1111u);  // thread 1's s0
        poke(kT1 + 0x94, 0x40000404u);       // pushed SR: interrupts on after the pop
    }
};

TEST_F(Sched, ContextSaveAndRestoreUseTheTcbLayoutAndTheModeStack) {
    kernel_tables();
    struct Case {
        uint32_t sr, pushed;
    };
    // The save pushes the KU/IE pairs one step (as exception entry does), the restore pops them.
    const Case cases[] = {{0x40000401u, 0x40000404u}, {0x00000403u, 0x0000040Cu}, {0x0000003Cu, 0x00000030u}};
    for (const Case& c : cases) {
        // Each register gets a value naming its number (register 31 holds 0x11F), so a slot
        // shifted by one word is caught.
        for (uint32_t n = 0; n < 32; ++n) cpu.gpr[n] = 0x100u + n;
        cpu.hi = 0x2222u;
        cpu.lo = 0x3333u;
        cpu.cop0[PSX_COP0_SR] = c.sr;
        cpu.cop0[PSX_COP0_CAUSE] = 0x20u;
        // A marker in the k0 slot: if the save wrote that register, 0x11A would replace it.
        poke(kT2 + 0x08 + 4 * 26, 0xDEADu);
        psx_save_context_to_tcb(&cpu, kT2, 0x80006300u);
        EXPECT_EQ(peek(kT2 + 0x08 + 4 * 1), 0x101u);
        EXPECT_EQ(peek(kT2 + 0x08 + 4 * 31), 0x11Fu);
        EXPECT_EQ(peek(kT2 + 0x08 + 4 * 26), 0xDEADu);  // k0 is not saved
        EXPECT_EQ(peek(kT2 + 0x88), 0x80006300u);
        EXPECT_EQ(peek(kT2 + 0x8C), 0x2222u);
        EXPECT_EQ(peek(kT2 + 0x90), 0x3333u);
        EXPECT_EQ(peek(kT2 + 0x94), c.pushed) << std::hex << c.sr;
        EXPECT_EQ(peek(kT2 + 0x98), 0x20u);

        // Registers and SR are wiped so that the values checked below can only have come from the
        // TCB.
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.cop0[PSX_COP0_SR] = 0;
        poke(kT2 + 0x98, 0x420u);  // a stale pending bit: recomputed from the controller (nothing pending)
        EXPECT_EQ(psx_restore_context_from_tcb(&cpu, kT2), 0x80006300u);
        EXPECT_EQ(cpu.gpr[0], 0u);
        EXPECT_EQ(cpu.gpr[1], 0x101u);
        EXPECT_EQ(cpu.gpr[25], 0x119u);
        EXPECT_EQ(cpu.gpr[26], 0x80006300u);  // k0 = the resume address
        EXPECT_EQ(cpu.gpr[27], 0x11Bu);
        EXPECT_EQ(cpu.hi, 0x2222u);
        // Bits 4-5 come back clear, unlike in an RFE, which leaves them. For SR 0x3C the save
        // stores 0x30, dropping the pair that was in bits 4-5, and the restore yields 0x0C.
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR], (c.sr & ~0x3Fu) | ((c.pushed >> 2) & 0xFu));
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x20u);
    }
    // The sequence number counts records written, so the newest is at seq - 1; here it belongs to
    // the restore that ended the last case.
    EXPECT_EQ(g_thread_ctx_ring[(g_thread_ctx_ring_seq - 1) % PSX_SCHED_RING_SIZE].kind, 1u);
}

TEST_F(Sched, TcbValidityAndCurrentThread) {
    kernel_tables();
    struct Case {
        uint32_t tcb;
        int valid;
    };
    // Four TCBs span 0x80007100 up to, but not including, 0x80007400. Entry 3 is the last valid
    // one; one past the end, one before the start, an offset that is no multiple of 192, and null
    // are rejected.
    const Case cases[] = {{kT0, 1},          {kT1, 1}, {kTable + 3 * 192, 1}, {kTable + 4 * 192, 0}, {kTable + 100, 0},
                          {kTable - 192, 0}, {0, 0}};
    for (const Case& c : cases) EXPECT_EQ(psx_tcb_valid(&cpu, c.tcb), c.valid) << std::hex << c.tcb;
    EXPECT_EQ(psx_tcb_state(&cpu, kT1), PSX_TCB_IN_USE);
    EXPECT_EQ(psx_tcb_state(&cpu, kTable + 100), 0u);
    EXPECT_EQ(psx_sched_current_tcb(), kT0);
    psx_sched_set_current_tcb(kT1);
    EXPECT_EQ(peek(kPcb), kT1);
    poke(0x80000108u, 0);
    EXPECT_EQ(psx_sched_current_tcb(), 0u);
    psx_sched_set_current_tcb(kT2);  // no process block: nothing written
    // Still the value from the earlier successful set, not kT2.
    EXPECT_EQ(peek(kPcb), kT1);
}

// With no process block there is no current TCB to load, so the run starts from the pc already in
// the CPU state.
TEST_F(Sched, FirstEntryWithoutKernelTablesDispatchesFromPc) {
    cpu.pc = 0x80006300u;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_log, (std::vector<std::string>{"probe"}));
    EXPECT_EQ(g_in_scheduler_run, 0);
    EXPECT_EQ(g_sched_escape.state, 3);
}

TEST_F(Sched, ChangeThreadSwitchesAndTheOldThreadResumesAtItsRa) {
    kernel_tables();
    // The run takes thread 0's start address and registers from its TCB, not from cpu, so the
    // target for thread0_start travels in the slot of register 8 (t0).
    poke(kT0 + 0x88, 0x80006000u);
    poke(kT0 + 0x08 + 4 * 8, kT1);
    poke(kT0 + 0x94, 0x40000404u);
    psx_scheduler_run(&cpu);
    // Thread 1 sees its own s0; thread 0 comes back at its ra with its own registers.
    EXPECT_EQ(g_log, (std::vector<std::string>{"t0", "t1 s0=4369", "t0-resume"}));
    EXPECT_EQ(g_seen_s0, 0xAAAAu);
    // The saved resume address is ra, not the 0x80006008 of the system call, which is why thread 0
    // comes back through thread0_resume.
    EXPECT_EQ(peek(kT0 + 0x88), 0x80006100u);
    // The word makes a round trip: 0x404 is popped to 0x401 when thread 0 starts, and pushed to
    // 0x404 again when it is saved.
    EXPECT_EQ(peek(kT0 + 0x94), 0x40000404u);
    EXPECT_EQ(peek(kPcb), kT0);
    EXPECT_GE(g_sched_escape_seq, 2u);
    // The newest record belongs to a later change, so the switch from thread 0 to thread 1 is the
    // one before it.
    const PsxSchedEscapeRecord& first = g_sched_escape_ring[(g_sched_escape_seq - 2) % PSX_SCHED_RING_SIZE];
    EXPECT_EQ(first.from_tcb, kT0);
    EXPECT_EQ(first.to_tcb, kT1);
}

TEST_F(Sched, ChangeThreadToTheRunningThreadContinuesAfterTheSystemCall) {
    kernel_tables();
    poke(kT0 + 0x88, 0x80006000u);
    poke(kT0 + 0x08 + 4 * 8, kT0);
    psx_scheduler_run(&cpu);
    // No "t0-resume" entry: the thread goes on in the same host frame, and its ra is not used.
    EXPECT_EQ(g_log, (std::vector<std::string>{"t0", "t0-after-syscall"}));
    EXPECT_EQ(g_seen_s0, 0xAAAAu);
}

TEST_F(Sched, ChangeThreadToAnUnusableTcbResumesTheCurrentThreadFromItsTcb) {
    struct Case {
        uint32_t target, t1_status;
    };
    // In order: one past the end of the table, an address inside a TCB, and a proper TCB that is
    // not in use.
    const Case cases[] = {{kTable + 4 * 192, PSX_TCB_IN_USE}, {kTable + 96, PSX_TCB_IN_USE}, {kT1, PSX_TCB_FREE}};
    for (const Case& c : cases) {
        kernel_tables(c.t1_status);
        poke(kT0 + 0x88, 0x80006300u);
        poke(kT0 + 0x08 + 4 * 16, 0x7777u);
        poke(kT0 + 0x94, 0x40000404u);
        cpu.gpr[4] = 3;
        cpu.gpr[5] = c.target;
        cpu.gpr[31] = 0x80006100u;
        cpu.pc = 0x80006008u;
        // A result of 1 tells the caller to go on from cpu.pc instead of after the system call.
        EXPECT_EQ(psx_syscall(&cpu, 0), 1) << std::hex << c.target;
        // Neither ra nor the address after the call: the registers at the time of the call are
        // dropped and TCB 0's earlier contents are loaded, hence also s0 = 0x7777 below.
        EXPECT_EQ(cpu.pc, 0x80006300u);
        EXPECT_EQ(cpu.gpr[16], 0x7777u);
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x40000401u);
        EXPECT_EQ(peek(kPcb), kT0);
    }
}

TEST_F(Sched, EnvironmentChoosesTheMode) {
    struct Case {
        const char* value;  // null: unset
        int dflt, mode;
    };
    // A set value beats the default, as "0" with default 1 gives mode 0; text other than a number,
    // like "yes", turns the scheduler on.
    const Case cases[] = {{nullptr, 1, 1}, {nullptr, 0, 0}, {"", 0, 0}, {"0", 1, 0}, {"1", 0, 1}, {"yes", 0, 1}};
    for (const Case& c : cases) {
        // The mode is cached at the first query, so without this reset each case would see the
        // answer of the one before.
        psx_scheduler_reset_for_tests();
        if (c.value)
            setenv("PSX_HLE_SCHEDULER", c.value, 1);
        else
            unsetenv("PSX_HLE_SCHEDULER");
        psx_hle_scheduler_set_default(c.dflt);
        EXPECT_EQ(psx_hle_scheduler_enabled(), c.mode) << (c.value ? c.value : "(unset)") << " " << c.dflt;
        psx_hle_scheduler_set_default(!c.mode);  // a cached mode does not change
        EXPECT_EQ(psx_hle_scheduler_enabled(), c.mode);
    }
    unsetenv("PSX_HLE_SCHEDULER");
}

TEST_F(Sched, ResumeAtAnAddressDispatchesThereAndMarksTheTopLevelResume) {
    // The row holds a plain function pointer, so the lambda cannot capture and the flag must be
    // static. It is set again below because a static keeps its value if the test is repeated in
    // one process.
    static bool resumed;
    resumed = false;
    static const PsxDispatchRow rows[] = {{0x6000u, 0,
                                           [](CPUState*) {
                                               if (!resumed) {
                                                   resumed = true;
                                                   psx_scheduler_resume_at(0x80006300u);
                                               }
                                           }},
                                          {0x6300u, 0, resume_probe}};
    use_rows(rows, 2);
    cpu.pc = 0x80006000u;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_log, (std::vector<std::string>{"probe"}));
    // The mark outlives the run and stays until it is cleared explicitly.
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
    psx_scheduler_top_level_resume_clear();
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
}

TEST_F(Sched, UndispatchableResumesStop) {
    struct Case {
        const char* dir;
        int kind;  // 0 resume_at sentinel, 1 resume_at 0, 2 TCB resume 0, 3 TCB resume sentinel
        const char* reason;
    };
    const Case cases[] = {
        {"resume_sentinel", 0, "savestate restore: non-dispatchable resume PC 0x80000048\n"},
        {"resume_zero", 1, "savestate restore: non-dispatchable resume PC 0x00000000\n"},
        {"tcb_zero", 2, "scheduler: TCB 0x80007100 has non-dispatchable resume PC 0x00000000\n"},
        {"tcb_sentinel", 3,
         "fatal: exception sentinel 0x80000048 persisted in TCB 0x80007100 resume PC (restore_context_from_tcb)\n"},
    };
    for (const Case& c : cases) {
        kernel_tables();
        // Only kinds 2 and 3 depend on this word; kinds 0 and 1 pass their address to
        // psx_scheduler_resume_at directly.
        poke(kT0 + 0x88, c.kind == 3 ? 0x80000048u : 0);
        const std::string dir = fresh_dir(c.dir);
        // The block runs in a child process, so its chdir and exit do not affect the test program.
        // Codes 3 (no directory) and 0 (the run came back) both fail the expected 1.
        EXPECT_EXIT(
            {
                if (chdir(dir.c_str()) != 0) std::_Exit(3);
                if (c.kind == 0) psx_scheduler_resume_at(0x80000048u);
                if (c.kind == 1) psx_scheduler_resume_at(0);
                psx_scheduler_run(&cpu);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1), "");
        EXPECT_EQ(exec_test::read_file(dir + "/psx_crash.txt"), c.reason);
    }
}

// The sentinel is refused when it is saved, before a later restore could meet it.
TEST_F(Sched, SavingTheSentinelAsResumeStops) {
    kernel_tables();
    const std::string dir = fresh_dir("save_sentinel");
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            psx_save_context_to_tcb(&cpu, kT0, 0x80000048u);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(exec_test::read_file(dir + "/psx_crash.txt"),
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x80007100 resume PC (save_context_to_tcb)\n");
}

// --- host fibers ---

TEST_F(Sched, FiberModeRunsTheNewThreadOnItsOwnFiberAndComesBackAfterTheSystemCall) {
    // This has to be set before the mode is first queried, as the answer is then cached.
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    kernel_tables();
    poke(kT0 + 0x88, 0x80006000u);
    poke(kT0 + 0x08 + 4 * 8, kT1);
    psx_scheduler_run(&cpu);
    // Thread 0's host frame survived: it continues right after its system call.
    EXPECT_EQ(g_log, (std::vector<std::string>{"t0", "t1 s0=4369", "t0-after-syscall"}));
    EXPECT_EQ(g_seen_s0, 0xAAAAu);
    EXPECT_EQ(peek(kPcb), kT0);
    const PsxHostThread* c = psx_find_host_thread(kT0);
    const PsxHostThread* n = psx_find_host_thread(kT1);
    ASSERT_TRUE(c && n);
    // Thread 0 runs on the main fiber, so its record owns none; thread 1 got one of its own.
    EXPECT_EQ(c->owns_fiber, 0u);
    EXPECT_EQ(n->owns_fiber, 1u);
    EXPECT_EQ(n->finished, 1u);
    // Where control goes when thread 1 ends: the thread that changed to it.
    EXPECT_EQ(n->return_tcb, kT0);
    EXPECT_EQ(g_pc0_reason, 2u);

    // A second change to the finished thread starts it again on a fresh fiber.
    g_log.clear();
    // The first run is over, so thread 0 is started again by hand through psx_dispatch, with the
    // pc and the target in t0 set directly in cpu.
    cpu.pc = 0x80006000u;
    cpu.gpr[8] = kT1;
    poke(kT0 + 0x88, 0x80006000u);
    psx_dispatch(&cpu, 0x80006000u);
    // Thread 1 sees 4369 again, so the 0x5555 it left in s0 when it finished was not written to
    // its TCB.
    EXPECT_EQ(g_log, (std::vector<std::string>{"t0", "t1 s0=4369", "t0-after-syscall"}));
    EXPECT_EQ(psx_find_host_thread(kT1)->finished, 1u);
    EXPECT_EQ(g_seen_s0, 0xAAAAu);
    unsetenv("PSX_HLE_SCHEDULER");
}

TEST_F(Sched, FiberModeChangeToAFreeTcbRestoresTheSavedContext) {
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    kernel_tables(PSX_TCB_FREE);
    cpu.gpr[4] = 3;
    cpu.gpr[5] = kT1;
    cpu.gpr[16] = 0x4242u;
    cpu.gpr[31] = 0x80006100u;
    cpu.pc = 0x80006008u;
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    // Unlike the other mode, the caller's context is saved before the target is found unusable.
    // What is restored is therefore the caller's own state, with s0 still 0x4242, and not older
    // TCB contents.
    EXPECT_EQ(cpu.pc, 0x80006100u);  // the ra saved in step 7
    EXPECT_EQ(cpu.gpr[16], 0x4242u);
    EXPECT_EQ(peek(kPcb), kT0);
    unsetenv("PSX_HLE_SCHEDULER");
}

TEST_F(Sched, FiberStackSizeFromTheEnvironment) {
    struct Case {
        const char* value;
        size_t bytes;
    };
    // Values are in KB: 2048 gives 2097152 bytes. The floor is 256 KB, which "100" and the
    // non-numeric "abc" both end up at; unset means 1 MB.
    const Case cases[] = {{nullptr, 1048576}, {"", 1048576}, {"100", 262144}, {"2048", 2097152}, {"abc", 262144}};
    for (const Case& c : cases) {
        psx_scheduler_reset_for_tests();
        if (c.value)
            setenv("PSX_FIBER_STACK_KB", c.value, 1);
        else
            unsetenv("PSX_FIBER_STACK_KB");
        EXPECT_EQ(psx_thread_fiber_stack_bytes(), c.bytes) << (c.value ? c.value : "(unset)");
    }
    unsetenv("PSX_FIBER_STACK_KB");
}

TEST_F(Sched, ThirtyThirdFiberRecordStops) {
    const std::string dir = fresh_dir("fiber_full");
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            for (uint32_t i = 0; i < 32; ++i) psx_alloc_host_thread()->tcb = kTable + i * 192;
            psx_alloc_host_thread();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    // rfind with position 0 is a starts-with test, so the rest of the message may vary.
    EXPECT_EQ(exec_test::read_file(dir + "/psx_crash.txt").rfind("BIOS thread fiber table full", 0), 0u);
}

TEST_F(Sched, ThirtyThreeThreadsOnFibersStop) {
    // 34 TCBs in use, each resuming in the chain: thread 0 (the boot thread, on the main fiber)
    // hands over to 1, 1 to 2, and so on; the change to thread 32 needs a 33rd fiber record.
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    // The smallest stack allowed, which keeps the chain's many fibers at a quarter of the default
    // memory.
    setenv("PSX_FIBER_STACK_KB", "256", 1);
    // More than 33, so TCB 32 is a valid target and the stop comes from the full fiber table, not
    // from the TCB check.
    constexpr uint32_t kThreads = 34;
    poke(0x80000108u, kPcb);
    poke(kPcb, kT0);
    poke(0x80000110u, kTable);
    poke(0x80000114u, kThreads * 192);
    for (uint32_t i = 0; i < kThreads; ++i) {
        poke(kTable + i * 192, PSX_TCB_IN_USE);
        poke(kTable + i * 192 + 0x88, 0x80006400u);
    }
    const std::string dir = fresh_dir("fiber_chain_full");
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            psx_scheduler_run(&cpu);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(exec_test::read_file(dir + "/psx_crash.txt").rfind("BIOS thread fiber table full", 0), 0u);
    unsetenv("PSX_HLE_SCHEDULER");
    unsetenv("PSX_FIBER_STACK_KB");
}

}  // namespace
