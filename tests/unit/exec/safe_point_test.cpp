// The safe point and guest exception entry: when an interrupt is delivered, what the handler
// is entered with, how it is left, and what the interrupted code gets back.
#include "runtime/bus/interrupts.h"
#include "tests/unit/exec/exec_fixture.h"

namespace {

using exec_test::Exec;

constexpr uint32_t kResume = 0x80010040u;

struct Seen {
    int calls;
    uint32_t cause, sr, epc, k0, pc_in;
} g_seen;

int g_depth_seen;

// The guest handler: notes its entry state, clobbers registers, acknowledges nothing, and
// returns from the exception (RFE, then the jump to EPC).
void handler(CPUState* c) {
    g_seen.calls += 1;
    g_seen.cause = c->cop0[PSX_COP0_CAUSE];
    g_seen.sr = c->cop0[PSX_COP0_SR];
    g_seen.epc = c->cop0[PSX_COP0_EPC];
    g_seen.k0 = c->gpr[26];
    g_seen.pc_in = c->pc;
    g_depth_seen = psx_get_in_exception();
    c->gpr[2] = 0xDEADBEEFu;
    uint32_t& sr = c->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[PSX_COP0_EPC];
}

class SafePoint : public Exec {
protected:
    void SetUp() override {
        Exec::SetUp();
        static const PsxDispatchRow rows[] = {{0x80u, 0, handler}, {0x1000u, 0, handler}};
        use_rows(rows, 2);
        // lui k0,0x8000; addiu k0,k0,0x1000; jr k0; nop
        poke(0x80000080u, 0x3C1A8000u);
        poke(0x80000084u, 0x275A1000u);
        poke(0x80000088u, 0x03400008u);
        poke(0x8000008Cu, 0);
        g_seen = Seen{};
    }
    void raise_line(uint32_t line) {
        i_mask |= 1u << line;
        psx_irq_raise(line, 0);
    }
};

TEST_F(SafePoint, PendingEnabledInterruptEntersTheHandler) {
    raise_line(0);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    cpu.gpr[2] = 0x1111u;
    psx_check_interrupts_at(&cpu, kResume);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ((g_seen.cause >> 2) & 0x1Fu, 0u);   // interrupt
    EXPECT_NE(g_seen.cause & PSX_CAUSE_IP2, 0u);  // line pending in CAUSE
    EXPECT_EQ(g_seen.sr, 0x404u);
    EXPECT_EQ(g_seen.epc, kResume);
    EXPECT_EQ(g_seen.k0, 0x80001000u);  // the vector pair sets its register
    EXPECT_EQ(g_depth_seen, 1);
    // Back in the interrupted code: registers as they were, mode stack popped, handler left.
    EXPECT_EQ(cpu.gpr[2], 0x1111u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(SafePoint, MaskedOrDisabledInterruptsAreNotDelivered) {
    struct Case {
        uint32_t sr;
        uint32_t mask;
    };
    const Case cases[] = {
        {0x00400001u, 1},  // BEV set, IM2 clear
        {0x00000400u, 1},  // IEc clear
        {0x00000401u, 0},  // line masked in I_MASK
    };
    for (const Case& c : cases) {
        i_mask = c.mask;
        psx_irq_raise(0, 0);
        cpu.cop0[PSX_COP0_SR] = c.sr;
        psx_check_interrupts_at(&cpu, kResume);
        EXPECT_EQ(g_seen.calls, 0) << std::hex << c.sr;
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR], c.sr);
    }
}

TEST_F(SafePoint, InvalidResumePcReturnsThroughTheSentinelWithoutTouchingRam) {
    poke(0x80000048u, 0x12345678u);
    raise_line(0);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    cpu.gpr[2] = 0x2222u;
    psx_check_interrupts_at(&cpu, 0x80200004u);  // beyond 2 MB of RAM
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.epc, 0x80000048u);
    EXPECT_EQ(peek(0x80000048u), 0x12345678u);
    EXPECT_EQ(cpu.gpr[2], 0x2222u);  // registers restored for a sentinel return
    EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(SafePoint, VectorThatIsNotTheKernelStubRunsAsItStands) {
    poke(0x80000080u, 0x08000400u);  // j 0x80001000: not LUI/ADDIU/JR
    raise_line(0);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    cpu.gpr[26] = 0x5555u;
    psx_check_interrupts_at(&cpu, kResume);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.k0, 0x5555u);  // entered at 0x80000080 itself, no register written
}

TEST_F(SafePoint, VectorPairToRegisterZeroSetsNoRegister) {
    poke(0x80000080u, 0x3C008000u);  // lui zero,0x8000
    poke(0x80000084u, 0x24001000u);  // addiu zero,zero,0x1000
    poke(0x80000088u, 0x00000008u);  // jr zero
    raise_line(0);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    psx_check_interrupts_at(&cpu, kResume);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(cpu.gpr[0], 0u);
}

TEST_F(SafePoint, HandlerThatLeavesTheLinePendingHoldsDeliveryBack) {
    raise_line(0);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    psx_check_interrupts_at(&cpu, kResume);
    ASSERT_EQ(g_seen.calls, 1);
    const uint64_t until = psx_post_exception_cooldown_until();
    EXPECT_EQ(until, psx_get_cycle_count() + 8192);
    psx_check_interrupts_at(&cpu, kResume);
    EXPECT_EQ(g_seen.calls, 1);
    psx_advance_cycles(8192);
    psx_check_interrupts_at(&cpu, kResume);
    EXPECT_EQ(g_seen.calls, 2);
}

void acknowledging_handler(CPUState* c) {
    g_seen.calls += 1;
    i_stat &= ~(1u << 7);
    psx_irq_refresh_cause_ip2();
    uint32_t& sr = c->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[PSX_COP0_EPC];
}

TEST_F(SafePoint, HandlerThatAcknowledgedTheSerialLineAllowsTheNextAtOnce) {
    static const PsxDispatchRow rows[] = {{0x1000u, 0, acknowledging_handler}};
    use_rows(rows, 1);
    raise_line(7);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    psx_check_interrupts_at(&cpu, kResume);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(psx_post_exception_cooldown_until(), 0u);
    raise_line(7);
    psx_check_interrupts_at(&cpu, kResume);
    EXPECT_EQ(g_seen.calls, 2);
}

// Nesting: the handler re-enables interrupts and reaches a safe point with a line pending.
int g_nested_calls;
void nesting_handler(CPUState* c) {
    g_nested_calls += 1;
    const int depth = g_nested_calls;
    i_stat = 0;  // acknowledge what brought us here
    psx_irq_refresh_cause_ip2();
    c->cop0[PSX_COP0_SR] |= 0x401u;
    if (depth <= 2) {
        i_mask |= 1u;
        psx_irq_raise(0, 0);
        psx_check_interrupts_at(c, 0x80002000u + 4u * static_cast<uint32_t>(depth));
    }
    uint32_t& sr = c->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[PSX_COP0_EPC];
}

TEST_F(SafePoint, HandlersNestOnceAndTheThirdEntryIsRefused) {
    static const PsxDispatchRow rows[] = {{0x1000u, 0, nesting_handler}};
    use_rows(rows, 1);
    g_nested_calls = 0;
    raise_line(0);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    psx_check_interrupts_at(&cpu, kResume);
    EXPECT_EQ(g_nested_calls, 2);  // outer handler and one nested handler
    EXPECT_GE(g_psx_safe_point_stats.nestgate_depth, 1u);
    EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(SafePoint, SoftwareInterruptIsDeliveredWithoutAController) {
    cpu.cop0[PSX_COP0_CAUSE] = 0x100u;
    cpu.cop0[PSX_COP0_SR] = 0x101u;
    psx_check_interrupts_at(&cpu, kResume);
    EXPECT_EQ(g_seen.calls, 1);
}

void syscall_handler(CPUState* c) {
    g_seen.calls += 1;
    g_seen.cause = c->cop0[PSX_COP0_CAUSE];
    g_seen.sr = c->cop0[PSX_COP0_SR];
    g_seen.epc = c->cop0[PSX_COP0_EPC];
    c->pc = 0;
}

TEST_F(SafePoint, SyscallInsideRunningCodeEntersTheHandlerWithCodeEight) {
    static const PsxDispatchRow rows[] = {{0x80u, 0, syscall_handler}};
    use_rows(rows, 1);
    cpu.gpr[4] = 0;
    cpu.cop0[PSX_COP0_SR] = 0x1u;
    cpu.pc = 0x80010080u;
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ((g_seen.cause >> 2) & 0x1Fu, 8u);
    EXPECT_EQ(g_seen.epc, 0x80010080u);
    EXPECT_EQ(g_seen.sr, 0x4u);
}

}  // namespace

namespace {

struct InnerCall {
    int result, in_exception_after;
    uint32_t pc_after, v0_after, sr_after;
} g_inner;

// One handler for both entries, told apart by the exception code: the interrupt handler makes a
// system call at 0x80003000 and returns from the interrupt afterwards; the system call answers
// 99 in v0 and returns after the SYSCALL.
void handler_calling_the_kernel(CPUState* c) {
    uint32_t& sr = c->cop0[PSX_COP0_SR];
    if (((c->cop0[PSX_COP0_CAUSE] >> 2) & 0x1Fu) == 8u) {
        c->gpr[2] = 99u;
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        psx_rfe_mark_escape();
        c->pc = c->cop0[PSX_COP0_EPC] + 4u;
        return;
    }
    g_seen.calls += 1;
    const uint32_t epc = c->cop0[PSX_COP0_EPC];
    c->gpr[4] = 20u;
    c->pc = 0x80003000u;
    g_inner.result = psx_syscall(c, 0);
    g_inner.pc_after = c->pc;
    g_inner.v0_after = c->gpr[2];
    g_inner.sr_after = sr;
    g_inner.in_exception_after = psx_get_in_exception();
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = epc;
}

TEST_F(SafePoint, SystemCallInsideAnInterruptHandlerReturnsToThatHandler) {
    static const PsxDispatchRow rows[] = {{0x1000u, 0, handler_calling_the_kernel}};
    use_rows(rows, 1);
    g_inner = InnerCall{};
    raise_line(0);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    cpu.gpr[2] = 0x1111u;
    psx_check_interrupts_at(&cpu, kResume);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_inner.result, 1);
    EXPECT_EQ(g_inner.pc_after, 0x80003004u);
    EXPECT_EQ(g_inner.v0_after, 99u);
    // 0x404 in the handler, pushed to 0x410 by the SYSCALL, popped by its RFE: bits 4-5 stay.
    EXPECT_EQ(g_inner.sr_after, 0x414u);
    EXPECT_EQ(g_inner.in_exception_after, 1);  // still inside the interrupt handler
    // The interrupt's own return then ends it as usual.
    EXPECT_EQ(cpu.gpr[2], 0x1111u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x415u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(SafePoint, SnapshotSafetyByPumpSite) {
    struct Case {
        uint32_t site, dirty_pc, pc;
        uint32_t host_calls;
        int safe;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1},  // no interpreted pump: always safe
        {0, 0, 0, 1, 0},  // a host call that may snapshot is running
        {1, 0x80012340u, 0x80012340u, 0, 1},
        {4, 0x80012340u, 0xA0012340u, 0, 1},  // compared in the low 29 bits
        {5, 0x80012340u, 0x80012340u, 0, 0},  // site 5 is not safe
        {6, 0x80012340u, 0x80012340u, 0, 1},
        {7, 0x80012340u, 0x80012340u, 0, 0},
        {2, 0x80012340u, 0x80012344u, 0, 0},  // resume pc differs
        {2, 0x80012340u, 0x80012342u, 0, 0},  // unaligned
        {2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        g_cosim_dirty_pump_site = c.site;
        g_dirty_safe_resume_pc = c.dirty_pc;
        psx_snapshot_host_call_restore(c.host_calls);
        EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(c.pc), c.safe) << c.site << " " << std::hex << c.pc;
    }
    g_cosim_dirty_pump_site = 0;
    g_dirty_safe_resume_pc = 0;
    psx_snapshot_host_call_reset();
}

TEST_F(SafePoint, DispatchEntryCheckSkipsWhenThisPcWasJustChecked) {
    raise_line(0);
    psx_irq_arm_compiled_resume_pc(0x80010000u);
    EXPECT_EQ(psx_last_irq_check_pc(), 0x80010000u);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    psx_check_interrupts_dispatch_entry(&cpu, 0x80010010u);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(psx_last_irq_check_pc(), 0x80010010u);
    EXPECT_EQ(psx_interrupts_checked_at_current_cycle(0xA0010010u), 1);
    EXPECT_EQ(psx_interrupts_checked_at_current_cycle(0x80010014u), 0);
    uint64_t before = 0, after = 0;
    psx_interrupt_check_path_diag(&before, nullptr, nullptr, nullptr, nullptr, nullptr);
    psx_check_interrupts_dispatch_entry(&cpu, 0x80010010u);  // same pc, same cycle: skipped
    psx_interrupt_check_path_diag(&after, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(after, before);
    psx_check_interrupts_dispatch_entry(&cpu, 0x80010014u);
    psx_interrupt_check_path_diag(&after, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(after, before + 1);
}

// The inline safe point of compiled code settles the common case itself and leaves the rest to
// the full check: the handler is entered exactly when the hardware takes the interrupt (IEc set
// and a pending cause bit unmasked in SR, the controller's line as IP2, software ones as IP0/1).
TEST_F(SafePoint, InlineSafePointEntersTheHandlerExactlyWhenAnInterruptIsTaken) {
    struct Case {
        const char* what;
        uint32_t sr, cause, line_mask;  // line_mask: I_MASK with line 0 raised, 0 for none
        int entered;
    };
    const Case cases[] = {
        {"nothing pending", 0x401u, 0, 0, 0},
        {"a line pending and enabled", 0x401u, 0, 1, 1},
        {"a line pending, IEc clear", 0x400u, 0, 1, 0},
        {"a line pending, IM2 clear", 0x001u, 0, 1, 0},
        {"a line pending but masked in I_MASK", 0x401u, 0, 0x2u, 0},
        {"a software interrupt raised and unmasked", 0x101u, 0x100u, 0, 1},
        {"a software interrupt raised, IM0 clear", 0x201u, 0x100u, 0, 0},
        {"a software interrupt raised, IEc clear", 0x100u, 0x100u, 0, 0},
    };
    for (const Case& c : cases) {
        psx_safe_point_reset();
        g_seen = Seen{};
        i_stat = 0;
        i_mask = c.line_mask;
        if (c.line_mask) psx_irq_raise(0, 0);
        cpu.cop0[PSX_COP0_CAUSE] = c.cause;
        cpu.cop0[PSX_COP0_SR] = c.sr;
        psx_safe_point_at(&cpu, kResume);
        EXPECT_EQ(g_seen.calls, c.entered) << c.what;
        if (c.entered) {
            EXPECT_EQ(g_seen.epc, kResume) << c.what;
        }
        EXPECT_EQ(psx_get_in_exception(), 0) << c.what;
    }
    i_stat = 0;
    i_mask = 0;
}

// With idle skipping on, a quiet safe point still reaches the busy-wait detector.
TEST_F(SafePoint, InlineSafePointLeavesIdleSkippingToTheFullCheck) {
    static std::vector<uint32_t> noted;
    noted.clear();
    const SafePointLinks watch = {
        .idle_skip_enabled = [] { return 1; },
        .idle_note_check = [](CPUState*, uint32_t pc) { noted.push_back(pc); },
    };
    psx_safe_point_set_links(&watch);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    psx_safe_point_at(&cpu, kResume);
    psx_safe_point_set_links(nullptr);
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0], kResume);
    EXPECT_EQ(g_seen.calls, 0);
}

// Inside a handler that cannot be interrupted the detector watches the handler's own loops;
// with interrupts enabled there the full check runs, as outside.
TEST_F(SafePoint, InsideAHandlerTheDetectorIsAskedThroughTheHandlersSlotOnlyWhileInterruptsAreOff) {
    static std::vector<uint32_t> outside, inside;
    const SafePointLinks watch = {
        .idle_skip_enabled = [] { return 1; },
        .idle_note_check = [](CPUState*, uint32_t pc) { outside.push_back(pc); },
        .idle_note_handler_check = [](CPUState*, uint32_t pc) { inside.push_back(pc); },
    };
    struct Case {
        const char* what;
        uint32_t sr;
        size_t outside, inside;
    };
    const Case cases[] = {
        {"interrupts off", 0x400u, 0, 1},
        {"interrupts on", 0x401u, 1, 0},
    };
    for (const Case& c : cases) {
        outside.clear();
        inside.clear();
        psx_safe_point_set_links(&watch);
        g_psx_safe_point.in_exception = 1;
        g_psx_safe_point.nest_depth = 1;
        cpu.cop0[PSX_COP0_SR] = c.sr;
        psx_check_interrupts_at(&cpu, kResume);
        g_psx_safe_point.in_exception = 0;
        g_psx_safe_point.nest_depth = 0;
        psx_safe_point_set_links(nullptr);
        EXPECT_EQ(outside.size(), c.outside) << c.what;
        ASSERT_EQ(inside.size(), c.inside) << c.what;
        if (c.inside) {
            EXPECT_EQ(inside[0], kResume) << c.what;
        }
        EXPECT_EQ(g_seen.calls, 0) << c.what;
    }
}

}  // namespace

namespace {

int g_restored_runs;
void restoring_handler(CPUState* c) {
    g_seen.calls += 1;
    c->pc = 0x80002000u;  // the saved context the kernel goes back to
    psx_restore_state_escape();
    ADD_FAILURE() << "a context restore inside a handler does not return";
}
void restored_context(CPUState* c) {
    g_restored_runs += 1;
    EXPECT_EQ(psx_get_in_exception(), 1);
    uint32_t& sr = c->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[PSX_COP0_EPC];
}

TEST_F(SafePoint, ContextRestoreInsideTheHandlerDispatchesFromTheRestoredPc) {
    static const PsxDispatchRow rows[] = {{0x1000u, 0, restoring_handler}, {0x2000u, 0, restored_context}};
    use_rows(rows, 2);
    g_restored_runs = 0;
    raise_line(0);
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    const uint64_t ring = g_irqctx_seq;
    psx_check_interrupts_at(&cpu, kResume);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_restored_runs, 1);
    EXPECT_EQ(g_irqctx_ring[ring % PSX_IRQCTX_RING_SIZE].restore_escapes, 1u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(SafePoint, ContextRestoreOutsideAHandlerDoesNothing) {
    psx_restore_state_escape();  // returns: no handler is running
    SUCCEED();
}

}  // namespace
