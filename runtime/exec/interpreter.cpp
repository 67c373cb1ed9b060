// R3000A interpreter.
#include "runtime/exec/interpreter.h"

#include <cstring>

#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dirty_ram_pump.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/interp_record.h"
#include "runtime/exec/mips_decode.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/recomp_runtime.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/traps.h"
#include "runtime/exec/ws_hooks.h"
#include "runtime/gte/gte.h"
#include "runtime/links/mod_links.h"

extern "C" {
// Set by unsupported() and tested by exec_run after each instruction it sends down the general
// path; nothing here clears it. The pc, word and reason beside it describe the latest refusal,
// because every call overwrites them.
uint8_t g_unsupported_seen;
uint32_t g_unsupported_pc, g_unsupported_insn;
const char* g_unsupported_reason;

// Each entry is a set of register roles: 1 for rs, 2 for rt, 4 for rd and 8 for register 31.
// decode() turns them into the load credits that the issue step clears. ADD has 7, so an ADD of r1
// and r2 into r3 gives mask 0x0E and frees r1, r2 and r3. The entries of LB to LWR are not used by
// decode(), which returns before the lookup for those opcodes.
const PsxCycDepResMask psx_cyc_dep_res_mask = {
    // Primary opcodes.
    {
        0, 1, 0, 8, 3, 3, 1, 1,                          // SPECIAL, REGIMM, J, JAL, BEQ, BNE, BLEZ, BGTZ
        3, 3, 3, 3, 3, 3, 3, 2,                          // ADDI .. XORI, LUI
        0, 0, 0, 0, 0, 0, 0, 0,                          // COP0 .. COP3
        0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0,  // LB LH LWL LW LBU LHU LWR
        3, 3, 3, 3, 0, 0, 3, 0,                          // SB SH SWL SW, SWR
        0, 0, 0, 0, 0, 0, 0, 0,                          // LWC0 .. LWC3
        0, 0, 0, 0, 0, 0, 0, 0,                          // SWC0 .. SWC3
    },
    // SPECIAL function codes.
    {
        6, 0, 6, 6, 7, 0, 7, 7,  // SLL SRL SRA, SLLV SRLV SRAV
        5, 5, 0, 0, 0, 0, 0, 0,  // JR JALR, SYSCALL BREAK
        4, 1, 4, 1, 0, 0, 0, 0,  // MFHI MTHI MFLO MTLO
        3, 3, 3, 3, 0, 0, 0, 0,  // MULT MULTU DIV DIVU
        7, 7, 7, 7, 7, 7, 7, 7,  // ADD .. NOR
        0, 0, 7, 7, 0, 0, 0, 0,  // SLT SLTU
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    },
};
}

using namespace interp;

namespace {

constexpr const char* kReasonPrimary = "primary opcode";
constexpr const char* kReasonRegimm = "REGIMM rt";
constexpr const char* kReasonCop0 = "COP0 op";
constexpr const char* kReasonCop2 = "COP2 op";

constexpr uint32_t kSr = PSX_COP0_SR, kCause = PSX_COP0_CAUSE, kEpc = PSX_COP0_EPC, kBadVaddr = 8;

// While a delay slot runs, its branch's address with bit 0 set; kSlotRaised once the slot raised
// an exception; 0 outside a slot.
constexpr uint32_t kSlotRaised = 2;
uint32_t s_slot_branch = 0;

// Loads 4 for loads and jumps, 5 for stores. In a delay slot the exception is the branch's: EPC
// the branch, Cause.BD set, so that the return runs the branch again.
int address_error(CPUState* ctx, uint32_t pc, uint32_t address, uint32_t code) {
    uint32_t& cause = ctx->cop0[kCause];
    uint32_t& sr = ctx->cop0[kSr];
    // Only a value with bit 0 set is a running slot; kSlotRaised is 2 and therefore counts as
    // none.
    const uint32_t slot = s_slot_branch & 1u ? s_slot_branch : 0u;
    // Clears BD (bit 31) and the exception code (bits 2 to 6) and keeps the other bits, pending
    // interrupts among them. Code 4 lands as 0x10, code 5 as 0x14.
    cause = (cause & 0x7FFFFF83u) | (code << 2) | (slot ? 0x80000000u : 0u);
    // Pushes the three-level mode and interrupt-enable stack: the low four bits move up by two and
    // the current pair becomes 0, which is kernel mode with interrupts off. Low bits 0x03 become
    // 0x0C, and RFE in h_cop0 turns them back into 0x03.
    sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
    ctx->cop0[kEpc] = slot ? slot & ~1u : pc;
    // Tells exec_slot_record, further up the call stack, that pc now holds the vector. Without
    // this mark the branch would overwrite pc with its own target and the exception would be lost.
    if (slot) s_slot_branch = kSlotRaised;
    ctx->cop0[kBadVaddr] = address;
    ctx->pc = (sr & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

// Disarms the pending load and puts its value into the register. Register zero is cleared at the
// end, so it reads 0 whatever was pending.
inline void commit_slot(CPUState* ctx) {
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    if (s_ld_pend_rt != 0) ctx->gpr[s_ld_pend_rt & 31] = s_ld_pend_val;
    ctx->gpr[0] = 0;
}

// Builds a bit mask of registers from a role set. Two roles that name the same register fall on
// one bit, so the result may hold fewer bits than roles.
inline uint32_t role_mask(uint8_t roles, uint32_t rs, uint32_t rt, uint32_t rd) {
    uint32_t m = 0;
    if (roles & 1u) m |= 1u << rs;
    if (roles & 2u) m |= 1u << rt;
    if (roles & 4u) m |= 1u << rd;
    if (roles & 8u) m |= 1u << 31;
    return m;
}

// One issue cycle: a free cycle left by a pending load, else one charged cycle.
inline void timing_step(CPUState* ctx, const uint8_t* freed) {
    uint8_t* c = &ctx->ld_credit[ctx->ld_credit_sel];
    // The credit read here belongs to the register last selected as the load target. It must be
    // spent before the clearing below, which may set that same entry to 0.
    if (*c) {
        --*c;
    } else {
        // Under a shadow replay the charge goes to the replay's own clock, as compiled code's does.
        if (g_psx_gcs_recip_q16 == 0x10000u)
            psx_advance_cycles(1);
        else
            psx_cpu_charge(1);
    }
    // One test is enough: decode() never lists register zero and fills unused places with the
    // first register, so freed[0] is 0 only when there is nothing to clear. A repeated entry just
    // clears the same credit again.
    if (freed[0]) {
        ctx->ld_credit[freed[0]] = 0;
        ctx->ld_credit[freed[1]] = 0;
        ctx->ld_credit[freed[2]] = 0;
    }
    psx_cyc_commit(ctx, ctx->ld_pending_reg);
}

// A negative g_psx_icache_active, or a running replay, sends every fetch through the full routine;
// a positive one compares the tag inline and calls out only on a miss; zero skips the cache
// altogether.
inline void icache_step(CPUState* ctx, uint32_t pc) {
    const int32_t a = g_psx_icache_active;
    if (a < 0 || g_ls_replay_active) {
        psx_icache_fetch(ctx, pc);  // a replay's fetches reach the replayed tags
    } else if (a > 0) {
        // The 1024 entries are indexed by word within 4 KB and hold the full pc, so 0x80010014
        // looks at entry 5 and hits only if that entry is 0x80010014 itself.
        if (g_psx_icache_tv[(pc & 0xFFCu) >> 2] != pc) psx_icache_fetch_miss(ctx, pc);
    }
}

// Marks the word in one bitmap and its 4 KB page in another. Address 0x10084 sets bit 1 of word
// 0x201 in the first and bit 16 of word 0 in the second. Misaligned addresses and those beyond
// RAM's size are ignored.
inline void mark_executed(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if ((pc & 3u) || phys >= g_psx_ram_size) return;
    uint32_t& w = g_dirty_ram_exec_pc_bitmap[phys >> 7];
    const uint32_t b = 1u << ((phys >> 2) & 31);
    // A word already marked returns here without touching the page bitmap, so the two bitmaps have
    // to be cleared together: clearing the page bits alone would leave them unset for words that
    // run again.
    if (w & b) return;
    w |= b;
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

// Physical addresses below 64 KB, and the 512 KB of ROM from 0x1FC00000. Only loads that run from
// there keep the hardware's one-instruction delay; elsewhere the loaded value is visible at once.
inline bool load_delay_site(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys < 0x10000u || (phys >= 0x1FC00000u && phys < 0x1FC80000u);
}

// Software interrupt after a write to SR or CAUSE.
int after_cop0_write(CPUState* ctx, uint32_t pc, uint32_t* next) {
    const uint32_t sr = ctx->cop0[kSr];
    // Bits 8 and 9 are the two software interrupts. One must be pending in CAUSE and enabled in
    // the mask bits of SR, with the global enable (bit 0) set as well; otherwise the write has no
    // further effect.
    if ((ctx->cop0[kCause] & sr & 0x300u) == 0 || !(sr & 1u)) return 0;
    const uint32_t resume = pc + 4;
    ctx->pc = resume;
    g_dirty_safe_resume_pc = resume;
    dirty_ram_check_interrupts_keeping_slot(ctx, resume);
    g_dirty_safe_resume_pc = 0;
    // A pc that moved away from the resume address means control went elsewhere, so the answer is
    // 1 and the caller goes on from ctx->pc. If it is unchanged, the run simply continues at the
    // following instruction.
    if (ctx->pc != resume) return 1;
    *next = resume;
    return 0;
}

// Precise-geometry hook of a SPECIAL instruction, with the operands compiled code passes.
void special_hook(CPUState* ctx, uint32_t w, uint32_t a, uint32_t b) {
    const uint32_t fn = mips_fn(w), rd = mips_rd(w), sa = mips_sa(w);
    // The result is read back from the register file, so this must run after the handler has
    // written rd and special_done has cleared register zero. The operands cannot be read back in
    // the same way, since rd may be rs or rt; they arrive as a and b.
    const uint32_t r = ctx->gpr[rd];
    switch (fn) {
    case MIPS_SLL:
    case MIPS_SRL:
    case MIPS_SRA:
        psx_pgxp_alu(ctx, w, r, b, sa);
        return;
    case MIPS_SLLV:
    case MIPS_SRLV:
    case MIPS_SRAV:
        psx_pgxp_alu(ctx, w, r, b, a);
        return;
    case MIPS_MFHI:
    case MIPS_MFLO:
        psx_pgxp_alu(ctx, w, r, r, 0);
        return;
    case MIPS_MTHI:
        psx_pgxp_alu(ctx, w, ctx->hi, ctx->hi, 0);
        return;
    case MIPS_MTLO:
        psx_pgxp_alu(ctx, w, ctx->lo, ctx->lo, 0);
        return;
    case MIPS_MULT:
    case MIPS_MULTU:
    case MIPS_DIV:
    case MIPS_DIVU:
        psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, a, b);
        return;
    case MIPS_SLT:
    case MIPS_SLTU:
        // Comparison results are passed with zero operands, unlike the arithmetic and logical
        // operations below, which pass both of theirs.
        psx_pgxp_alu(ctx, w, r, 0, 0);
        return;
    default:
        if (fn >= MIPS_ADD && fn <= MIPS_NOR) psx_pgxp_alu(ctx, w, r, a, b);
        return;
    }
}

// pre: the old rt of a load, the COP0 value an MFC0/CFC0 read, else 0.
typedef int (*InterpHandler)(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t pre, uint32_t* next);

inline uint32_t rd_of(const InterpRecord& r) { return mips_rd(r.word); }

inline int exec_record(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t* next);

// SPECIAL results: register zero stays zero, then the precise-geometry hook.
inline int special_done(CPUState* ctx, const InterpRecord& r, uint32_t a, uint32_t b) {
    // The handlers write rd without testing for register zero, so it is put back to 0 here, before
    // the hook or any later instruction can read it.
    ctx->gpr[0] = 0;
    if (g_pgxp_active) special_hook(ctx, r.word, a, b);
    return 0;
}

// Both operands are copied before rd is written. In ADD r1, r1, r2 the hook would otherwise be
// given the sum in place of the old r1.
#define SPECIAL_OP(name, H)                                                         \
    int name(CPUState* ctx, uint32_t, const InterpRecord& r, uint32_t, uint32_t*) { \
        uint32_t* g = ctx->gpr;                                                     \
        const uint32_t a = g[r.rs], b = g[r.rt];                                    \
        g[rd_of(r)] = alu<H>(a, b, r);                                              \
        return special_done(ctx, r, a, b);                                          \
    }

SPECIAL_OP(h_sll, H_SLL)
SPECIAL_OP(h_srl, H_SRL)
SPECIAL_OP(h_sra, H_SRA)
SPECIAL_OP(h_sllv, H_SLLV)
SPECIAL_OP(h_srlv, H_SRLV)
SPECIAL_OP(h_srav, H_SRAV)
SPECIAL_OP(h_add, H_ADD)
SPECIAL_OP(h_sub, H_SUB)
SPECIAL_OP(h_and, H_AND)
SPECIAL_OP(h_or, H_OR)
SPECIAL_OP(h_xor, H_XOR)
SPECIAL_OP(h_nor, H_NOR)
SPECIAL_OP(h_slt, H_SLT)
SPECIAL_OP(h_sltu, H_SLTU)
#undef SPECIAL_OP

int h_special_none(CPUState* ctx, uint32_t, const InterpRecord& r, uint32_t, uint32_t*) {
    return special_done(ctx, r, ctx->gpr[r.rs], ctx->gpr[r.rt]);  // unassigned: no operation
}

int h_jr(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    // The target is read before the delay slot runs, because the slot may change rs. A misaligned
    // target raises the error at the jump itself, and the slot does not run.
    const uint32_t a = ctx->gpr[r.rs];
    if (a & 3u) return address_error(ctx, pc, a, 4);
    if (run_slot(ctx, pc + 4)) return 1;
    ctx->pc = a;
    return 1;
}

int h_jalr(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t* next) {
    const uint32_t a = ctx->gpr[r.rs], rd = rd_of(r);
    if (a & 3u) return address_error(ctx, pc, a, 4);
    // The link is written after the target has been read, since rd may be rs, and before the slot
    // runs, so the slot sees the return address. A misaligned target leaves rd untouched.
    if (rd != 0) ctx->gpr[rd] = pc + 8;
    if (run_slot(ctx, pc + 4)) return 1;
    return interp_call(ctx, pc, a, 1, rd, next);
}

int h_syscall(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    // pc is set to the SYSCALL's own address for the duration of the call. If it is 0 afterwards
    // the answer is 0 and the run falls through to the next instruction; any other value is where
    // control goes.
    ctx->pc = pc;
    psx_syscall(ctx, r.imm);
    return ctx->pc != 0 ? 1 : 0;
}

int h_break(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) { psx_break(ctx, r.imm, pc); }

int h_mfhi(CPUState* ctx, uint32_t, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t a = ctx->gpr[r.rs], b = ctx->gpr[r.rt];
    // The stall must come before hi is read: it charges the time still left on a multiply or
    // divide. The value itself is already there, because the multiply and divide handlers compute
    // hi and lo at once and leave only the latency outstanding.
    psx_muldiv_stall(ctx);
    ctx->gpr[rd_of(r)] = ctx->hi;
    return special_done(ctx, r, a, b);
}

int h_mflo(CPUState* ctx, uint32_t, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t a = ctx->gpr[r.rs], b = ctx->gpr[r.rt];
    psx_muldiv_stall(ctx);
    ctx->gpr[rd_of(r)] = ctx->lo;
    return special_done(ctx, r, a, b);
}

int h_mthi(CPUState* ctx, uint32_t, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t a = ctx->gpr[r.rs], b = ctx->gpr[r.rt];
    ctx->hi = a;
    return special_done(ctx, r, a, b);
}

int h_mtlo(CPUState* ctx, uint32_t, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t a = ctx->gpr[r.rs], b = ctx->gpr[r.rt];
    ctx->lo = a;
    return special_done(ctx, r, a, b);
}

int h_mult(CPUState* ctx, uint32_t, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t a = ctx->gpr[r.rs], b = ctx->gpr[r.rt];
    // The operands are sign-extended to 64 bits first, so the product cannot overflow: 0xFFFFFFFF
    // times 2 is -2, giving hi 0xFFFFFFFF and lo 0xFFFFFFFE. h_multu gives hi 1 and the same lo.
    const int64_t p = static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b);
    ctx->hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
    ctx->lo = static_cast<uint32_t>(p);
    // The latency depends on the value of rs alone, so swapping the operands can change the timing
    // but not the product.
    psx_muldiv_set(ctx, psx_mult_latency_s(a));
    return special_done(ctx, r, a, b);
}

int h_multu(CPUState* ctx, uint32_t, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t a = ctx->gpr[r.rs], b = ctx->gpr[r.rt];
    const uint64_t p = uint64_t{a} * b;
    ctx->hi = static_cast<uint32_t>(p >> 32);
    ctx->lo = static_cast<uint32_t>(p);
    psx_muldiv_set(ctx, psx_mult_latency_u(a));
    return special_done(ctx, r, a, b);
}

int h_div(CPUState* ctx, uint32_t, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t a = ctx->gpr[r.rs], b = ctx->gpr[r.rt];
    const int32_t n = static_cast<int32_t>(a), d = static_cast<int32_t>(b);
    // Dividing by zero raises nothing on this processor. The quotient is -1 for a dividend of zero
    // or more and 1 for a negative one, and the remainder is the dividend: -7 / 0 gives lo 1 and
    // hi -7.
    if (d == 0) {
        ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
        ctx->hi = a;
    } else if (a == 0x80000000u && d == -1) {
        // The quotient of 0x80000000 by -1 does not fit in 32 bits, and the plain C++ division
        // would be undefined and can trap the host. The dividend comes back as the quotient, with
        // remainder 0.
        ctx->lo = 0x80000000u;
        ctx->hi = 0;
    } else {
        ctx->lo = static_cast<uint32_t>(n / d);
        ctx->hi = static_cast<uint32_t>(n % d);
    }
    psx_muldiv_set(ctx, PSX_DIV_LATENCY);
    return special_done(ctx, r, a, b);
}

int h_divu(CPUState* ctx, uint32_t, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t a = ctx->gpr[r.rs], b = ctx->gpr[r.rt];
    if (b == 0) {
        ctx->lo = 0xFFFFFFFFu;
        ctx->hi = a;
    } else {
        ctx->lo = a / b;
        ctx->hi = a % b;
    }
    psx_muldiv_set(ctx, PSX_DIV_LATENCY);
    return special_done(ctx, r, a, b);
}

// Shared end of the conditional branches. The callers work out the condition before this runs the
// slot, so a slot that changes rs or rt does not affect the decision. The slot runs whether or not
// the branch is taken, and pc is written only afterwards, unless the slot raised an exception.
inline int branch(CPUState* ctx, uint32_t pc, const InterpRecord& r, bool taken) {
    if (g_ws_interp_hooks) taken = ws_interp_branch(ctx, pc, r.word, taken) != 0;
    // The offset counts from the delay slot and imm is already shifted. An offset field of 0xFFFF
    // decodes to 0xFFFFFFFC, so the target is the branch itself.
    const uint32_t target = pc + 4 + r.imm;
    if (run_slot(ctx, pc + 4)) return 1;
    ctx->pc = taken ? target : pc + 8;
    return 1;
}

int h_bltz(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    return branch(ctx, pc, r, static_cast<int32_t>(ctx->gpr[r.rs]) < 0);
}
int h_bgez(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    return branch(ctx, pc, r, static_cast<int32_t>(ctx->gpr[r.rs]) >= 0);
}
int h_bltzal(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    // The sign is taken before the link is written, because rs may be register 31. The link is
    // written whether or not the branch is taken.
    const bool neg = static_cast<int32_t>(ctx->gpr[r.rs]) < 0;
    ctx->gpr[31] = pc + 8;
    return branch(ctx, pc, r, neg);
}
int h_bgezal(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    const bool neg = static_cast<int32_t>(ctx->gpr[r.rs]) < 0;
    ctx->gpr[31] = pc + 8;
    return branch(ctx, pc, r, !neg);
}
int h_beq(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    return branch(ctx, pc, r, ctx->gpr[r.rs] == ctx->gpr[r.rt]);
}
int h_bne(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    return branch(ctx, pc, r, ctx->gpr[r.rs] != ctx->gpr[r.rt]);
}
int h_blez(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    return branch(ctx, pc, r, static_cast<int32_t>(ctx->gpr[r.rs]) <= 0);
}
int h_bgtz(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    return branch(ctx, pc, r, static_cast<int32_t>(ctx->gpr[r.rs]) > 0);
}

int h_j(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    if (run_slot(ctx, pc + 4)) return 1;
    // The top four bits come from the delay slot's address, not the jump's: a jump at 0x8FFFFFFC
    // goes into the 0x90000000 region.
    ctx->pc = ((pc + 4) & 0xF0000000u) | r.imm;
    return 1;
}

int h_jal(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t* next) {
    ctx->gpr[31] = pc + 8;
    if (run_slot(ctx, pc + 4)) return 1;
    return interp_call(ctx, pc, ((pc + 4) & 0xF0000000u) | r.imm, 0, 31, next);
}

// Immediate forms: rt = f(rs, immediate), then the precise-geometry hook with (a, b).
#define IMM_OP(name, H, hook_a, hook_b)                                             \
    int name(CPUState* ctx, uint32_t, const InterpRecord& r, uint32_t, uint32_t*) { \
        uint32_t* g = ctx->gpr;                                                     \
        const uint32_t a = g[r.rs];                                                 \
        (void)a;                                                                    \
        g[r.rt] = alu<H>(a, 0, r);                                                  \
        g[0] = 0;                                                                   \
        if (g_pgxp_active) psx_pgxp_alu(ctx, r.word, g[r.rt], hook_a, hook_b);      \
        return 0;                                                                   \
    }

// The last two arguments are the operands handed to the precise-geometry hook. The comparisons and
// LUI pass zeros.
IMM_OP(h_addi, H_ADDI, a, r.imm)
IMM_OP(h_slti, H_SLTI, 0, 0)
IMM_OP(h_sltiu, H_SLTIU, 0, 0)
IMM_OP(h_andi, H_ANDI, a, r.imm)
IMM_OP(h_ori, H_ORI, a, r.imm)
IMM_OP(h_xori, H_XORI, a, r.imm)
IMM_OP(h_lui, H_LUI, 0, 0)
#undef IMM_OP

int h_cop0(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t pre, uint32_t* next) {
    const uint32_t rt = r.rt, rd = rd_of(r);
    switch (r.rs) {
    case MIPS_MFC:
    case MIPS_CFC:
        // pre was read from COP0 by exec_record ahead of the issue step, so this gives the
        // register as it stood before this instruction's own cycle was charged.
        ctx->gpr[rt] = pre;
        ctx->gpr[0] = 0;
        if (g_pgxp_active) psx_pgxp_alu(ctx, r.word, pre, 0, 0);
        return 0;
    case MIPS_MTC:
    case MIPS_CTC:
        // Only the two software interrupt bits of CAUSE can be written; the other bits keep their
        // value. A write of 0xFFFFFFFF sets bits 8 and 9 and nothing else.
        if (rd == kCause)
            ctx->cop0[kCause] = (ctx->cop0[kCause] & ~0x300u) | (ctx->gpr[rt] & 0x300u);
        else
            ctx->cop0[rd] = ctx->gpr[rt];
        if (rd == kCause || rd == kSr) return after_cop0_write(ctx, pc, next);
        return 0;
    case MIPS_COP_CMD:
        if (mips_fn(r.word) == MIPS_RFE) {
            uint32_t& sr = ctx->cop0[kSr];
            // Pops the stack that address_error pushes: bits 2 to 5 move down by two. The oldest
            // pair, bits 4 and 5, stays as it was, so low bits 0x3C become 0x3F.
            sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
            psx_rfe_mark_escape();
            return 0;
        }
        return unsupported(pc, r.word, kReasonCop0);
    default:
        return unsupported(pc, r.word, kReasonCop0);
    }
}

int h_cop2(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t rs = r.rs, rt = r.rt, rd = rd_of(r);
    // Bit 4 of rs marks a GTE command, whose low 25 bits are passed on whole. The other values are
    // register moves, and each of those that reaches the end of the function has set v for the
    // hook.
    if (rs & MIPS_COP_CMD) {
        gte_execute(ctx, r.word & 0x1FFFFFFu);
        return 0;
    }
    uint32_t v;
    switch (rs) {
    case MIPS_MFC:
        psx_gte_read(ctx, rt);
        v = gte_read_data(ctx, rd);
        ctx->gpr[rt] = v;
        break;
    case MIPS_CFC:
        psx_gte_read(ctx, rt);
        v = gte_read_ctrl(ctx, rd);
        ctx->gpr[rt] = v;
        break;
    case MIPS_MTC:
        psx_gte_stall(ctx);
        v = ctx->gpr[rt];
        gte_write_data(ctx, rd, v);
        break;
    case MIPS_CTC:
        psx_gte_stall(ctx);
        v = ctx->gpr[rt];
        gte_write_ctrl(ctx, rd, v);
        break;
    default:
        return unsupported(pc, r.word, kReasonCop2);
    }
    ctx->gpr[0] = 0;
    if (g_pgxp_active) psx_pgxp_cop2(ctx, r.word, v, 0);
    return 0;
}

// The common end of the loads: widescreen load sites, register zero, the precise-geometry hook
// and the load delay of the kernel area and the ROM.
inline int load_done(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t addr, uint32_t old_rt) {
    // Expects the loaded value already in rt. For a load into register zero the bus access has
    // still taken place; only its value is dropped.
    uint32_t* g = ctx->gpr;
    const uint32_t rt = r.rt;
    const uint32_t op = mips_op(r.word);
    if (g_ws_interp_hooks && (op == MIPS_LH || op == MIPS_LW || op == MIPS_LHU))
        g[rt] = ws_interp_load(pc, r.word, g[rt]);
    g[0] = 0;
    if (g_pgxp_active) psx_pgxp_load(ctx, r.word, addr, g[rt]);
    // A load that leaves the register unchanged needs no delay, as the old and new values look the
    // same. Otherwise rt gets its old value back and the new one waits: with 5 in rt and 9 loaded,
    // the next instruction reads 5 and the one after it reads 9.
    if (rt != 0 && load_delay_site(pc) && g[rt] != old_rt) {
        // There is room for a single pending load, so one still waiting for another register is
        // written out before this one takes its place.
        if (s_ld_pend_armed && s_ld_pend_rt != rt && s_ld_pend_rt != 0) commit_slot(ctx);
        s_ld_pend_val = g[rt];
        g[rt] = old_rt;
        s_ld_pend_rt = rt;
        // Age 0 means that no instruction has run since the load. exec_record raises it to 1 at
        // the next instruction and commits at the one after that.
        s_ld_pend_age = 0;
        s_ld_pend_armed = 1;
    }
    return 0;
}

// The offset is sign-extended and the sum wraps at 32 bits: a base of 0x80010000 with offset field
// 0xFFFC gives 0x8000FFFC.
inline uint32_t ea(const CPUState* ctx, const InterpRecord& r) { return ctx->gpr[r.rs] + r.imm; }

int h_lb(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t old_rt, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    ctx->gpr[r.rt] = static_cast<uint32_t>(
        static_cast<int32_t>(static_cast<int8_t>(psx_cyc_load_byte(ctx, addr, r.rt, 1u << r.rs))));
    return load_done(ctx, pc, r, addr, old_rt);
}
int h_lbu(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t old_rt, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    ctx->gpr[r.rt] = psx_cyc_load_byte(ctx, addr, r.rt, 1u << r.rs) & 0xFFu;
    return load_done(ctx, pc, r, addr, old_rt);
}
int h_lh(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t old_rt, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    // The alignment test comes before the bus access and the register write, so a load that faults
    // leaves rt and the load timing untouched.
    if (addr & 1u) return address_error(ctx, pc, addr, 4);
    ctx->gpr[r.rt] = static_cast<uint32_t>(
        static_cast<int32_t>(static_cast<int16_t>(psx_cyc_load_half(ctx, addr, r.rt, 1u << r.rs))));
    return load_done(ctx, pc, r, addr, old_rt);
}
int h_lhu(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t old_rt, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    if (addr & 1u) return address_error(ctx, pc, addr, 4);
    ctx->gpr[r.rt] = psx_cyc_load_half(ctx, addr, r.rt, 1u << r.rs) & 0xFFFFu;
    return load_done(ctx, pc, r, addr, old_rt);
}
int h_lw(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t old_rt, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    if (addr & 3u) return address_error(ctx, pc, addr, 4);
    ctx->gpr[r.rt] = psx_cyc_load_word(ctx, addr, r.rt, 1u << r.rs);
    return load_done(ctx, pc, r, addr, old_rt);
}
int h_lwl(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t old_rt, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    const uint32_t m = psx_cyc_load_word(ctx, addr & ~3u, r.rt, 1u << r.rs);
    const uint32_t sh = (addr & 3u) * 8;
    const uint32_t keep = 0x00FFFFFFu >> sh;
    // Fills the high end of rt from the low end of the aligned word. With rt 0x11223344, memory
    // 0xAABBCCDD and an address ending in 1, sh is 8, keep is 0xFFFF and the result is 0xCCDD3344.
    // At offset 3 the whole word is replaced.
    ctx->gpr[r.rt] = (ctx->gpr[r.rt] & keep) | (m << (24 - sh));
    return load_done(ctx, pc, r, addr, old_rt);
}
int h_lwr(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t old_rt, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    const uint32_t m = psx_cyc_load_word(ctx, addr & ~3u, r.rt, 1u << r.rs);
    const uint32_t sh = (addr & 3u) * 8;
    const uint32_t keep = sh == 0 ? 0u : ~(0xFFFFFFFFu >> sh);
    // The counterpart of LWL fills the low end of rt from the high end of the word. With the same
    // values and an address ending in 1, keep is 0xFF000000 and the result is 0x11AABBCC. At
    // offset 0 the whole word is replaced.
    ctx->gpr[r.rt] = (ctx->gpr[r.rt] & keep) | (m >> sh);
    return load_done(ctx, pc, r, addr, old_rt);
}

// Stores of code outside the kernel window may take the direct RAM path (the bus drops some
// stores by the storing pc, all of them kernel-window code).
inline void cpu_store(PsxWriteFn record, PsxWriteFn bus, uint32_t pc, uint32_t addr, uint32_t v, uint32_t width) {
    // One unsigned comparison covers physical 0x10000 to 0x7FFFFF. A pc below 0x10000 wraps to a
    // huge value and fails it, as do the ROM and the scratchpad, and all of those store through
    // the context's own function.
    if (((pc & 0x1FFFFFFFu) - 0x10000u) < 0x7F0000u)
        psx_recomp_store(record, bus, addr, v, width);
    else
        record(addr, v);
}

inline int store_done(CPUState* ctx, const InterpRecord& r, uint32_t addr, uint32_t v) {
    if (g_pgxp_active) psx_pgxp_store(ctx, r.word, addr, v);
    return 0;
}

int h_sb(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    g_debug_last_store_pc = pc;
    cpu_store(ctx->write_byte, psx_write_byte, pc, addr, ctx->gpr[r.rt] & 0xFFu, 1);
    return store_done(ctx, r, addr, ctx->gpr[r.rt]);
}
int h_sh(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    if (addr & 1u) return address_error(ctx, pc, addr, 5);
    // Set after the alignment test, so a faulting store does not claim it, and before the write,
    // so whatever the write sets off can already see which instruction stored.
    g_debug_last_store_pc = pc;
    const uint32_t v = ctx->gpr[r.rt];
    cpu_store(ctx->write_half, psx_write_half, pc, addr,
              (g_ws_interp_hooks ? ws_interp_store_half(pc, v) : v) & 0xFFFFu, 2);
    // The hook receives the register's full value, even where a widescreen site has changed the
    // halfword that went to memory.
    return store_done(ctx, r, addr, ctx->gpr[r.rt]);
}
int h_sw(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    if (addr & 3u) return address_error(ctx, pc, addr, 5);
    g_debug_last_store_pc = pc;
    cpu_store(ctx->write_word, psx_write_word, pc, addr, ctx->gpr[r.rt], 4);
    return store_done(ctx, r, addr, ctx->gpr[r.rt]);
}
int h_swl(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    g_debug_last_store_pc = pc;
    const uint32_t al = addr & ~3u;
    const uint32_t m = ctx->read_word(al);
    const uint32_t sh = (addr & 3u) * 8;
    // Stores the high end of rt into the low end of the aligned word by reading, merging and
    // writing back. With rt 0x11223344, memory 0xAABBCCDD and an address ending in 1, keep is
    // 0xFFFF0000 and memory becomes 0xAABB1122.
    const uint32_t keep = sh == 24 ? 0u : (0xFFFFFF00u << sh);
    ctx->write_word(al, (m & keep) | (ctx->gpr[r.rt] >> (24 - sh)));
    return store_done(ctx, r, addr, ctx->gpr[r.rt]);
}
int h_swr(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    g_debug_last_store_pc = pc;
    const uint32_t al = addr & ~3u;
    const uint32_t m = ctx->read_word(al);
    const uint32_t sh = (addr & 3u) * 8;
    // Offset 0 is handled apart because a shift by 32 is undefined in C++. With an address ending
    // in 1 and the values used for SWL, keep is 0xFF and memory becomes 0x223344DD.
    const uint32_t keep = sh == 0 ? 0u : (0xFFFFFFFFu >> (32 - sh));
    ctx->write_word(al, (m & keep) | (ctx->gpr[r.rt] << sh));
    return store_done(ctx, r, addr, ctx->gpr[r.rt]);
}
int h_lwc2(CPUState* ctx, uint32_t, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    // The stall comes before the read, so the GTE's remaining busy time is charged first and the
    // load is timed from there. LWC2 writes no general register, so it ends without load_done and
    // its load delay.
    psx_gte_stall(ctx);
    const uint32_t v = psx_cyc_lwc2_read(ctx, addr);
    gte_write_data(ctx, r.rt, v);
    if (g_pgxp_active) psx_pgxp_cop2(ctx, r.word, v, addr);
    return 0;
}
int h_swc2(CPUState* ctx, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    const uint32_t addr = ea(ctx, r);
    psx_gte_stall(ctx);
    const uint32_t v = gte_read_data(ctx, r.rt);
    g_debug_last_store_pc = pc;
    ctx->write_word(addr, v);
    // Runs after the plain store, and is told which GTE register the word at this address came
    // from.
    gte_precision_store_word(addr, r.rt);
    if (g_pgxp_active) psx_pgxp_cop2(ctx, r.word, v, addr);
    return 0;
}

int h_bad_primary(CPUState*, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    return unsupported(pc, r.word, kReasonPrimary);
}
int h_bad_regimm(CPUState*, uint32_t pc, const InterpRecord& r, uint32_t, uint32_t*) {
    return unsupported(pc, r.word, kReasonRegimm);
}

// Indexed by the H_ values, so the order must match the enum exactly. A handler inserted in only
// one of the two shifts all those after it, and a missing last entry would be a null pointer with
// no compile error.
constexpr InterpHandler kHandlers[H_COUNT] = {
    h_sll,  h_srl,  h_sra,  h_sllv, h_srlv,         h_srav, h_jr,          h_jalr,   h_syscall, h_break,      h_mfhi,
    h_mthi, h_mflo, h_mtlo, h_mult, h_multu,        h_div,  h_divu,        h_add,    h_sub,     h_and,        h_or,
    h_xor,  h_nor,  h_slt,  h_sltu, h_special_none, h_bltz, h_bgez,        h_bltzal, h_bgezal,  h_bad_regimm, h_j,
    h_jal,  h_beq,  h_bne,  h_blez, h_bgtz,         h_addi, h_slti,        h_sltiu,  h_andi,    h_ori,        h_xori,
    h_lui,  h_cop0, h_cop2, h_lb,   h_lh,           h_lwl,  h_lw,          h_lbu,    h_lhu,     h_lwr,        h_sb,
    h_sh,   h_swl,  h_sw,   h_swr,  h_lwc2,         h_swc2, h_bad_primary,
};

struct HandlerTables {
    uint8_t primary[64], special[64];
};

// Fills both tables with their refusal or no-operation default, then overrides the known codes, so
// an unassigned primary opcode stops the run while an unassigned SPECIAL function does nothing.
// SPECIAL and REGIMM keep the default in primary, because decode() handles them before it looks
// there.
constexpr HandlerTables make_handler_tables() {
    HandlerTables t{};
    for (uint8_t& h : t.primary) h = H_BAD_PRIMARY;
    for (uint8_t& h : t.special) h = H_SPECIAL_NONE;
    // ADD and ADDU share one handler, and so do SUB and SUBU, as ADDI and ADDIU do in the primary
    // list. The results wrap at 32 bits.
    const uint8_t special[][2] = {
        {MIPS_SLL, H_SLL},         {MIPS_SRL, H_SRL},     {MIPS_SRA, H_SRA},   {MIPS_SLLV, H_SLLV},
        {MIPS_SRLV, H_SRLV},       {MIPS_SRAV, H_SRAV},   {MIPS_JR, H_JR},     {MIPS_JALR, H_JALR},
        {MIPS_SYSCALL, H_SYSCALL}, {MIPS_BREAK, H_BREAK}, {MIPS_MFHI, H_MFHI}, {MIPS_MTHI, H_MTHI},
        {MIPS_MFLO, H_MFLO},       {MIPS_MTLO, H_MTLO},   {MIPS_MULT, H_MULT}, {MIPS_MULTU, H_MULTU},
        {MIPS_DIV, H_DIV},         {MIPS_DIVU, H_DIVU},   {MIPS_ADD, H_ADD},   {MIPS_ADDU, H_ADD},
        {MIPS_SUB, H_SUB},         {MIPS_SUBU, H_SUB},    {MIPS_AND, H_AND},   {MIPS_OR, H_OR},
        {MIPS_XOR, H_XOR},         {MIPS_NOR, H_NOR},     {MIPS_SLT, H_SLT},   {MIPS_SLTU, H_SLTU},
    };
    for (const auto& e : special) t.special[e[0]] = e[1];
    const uint8_t primary[][2] = {
        {MIPS_J, H_J},       {MIPS_JAL, H_JAL},   {MIPS_BEQ, H_BEQ},    {MIPS_BNE, H_BNE},   {MIPS_BLEZ, H_BLEZ},
        {MIPS_BGTZ, H_BGTZ}, {MIPS_ADDI, H_ADDI}, {MIPS_ADDIU, H_ADDI}, {MIPS_SLTI, H_SLTI}, {MIPS_SLTIU, H_SLTIU},
        {MIPS_ANDI, H_ANDI}, {MIPS_ORI, H_ORI},   {MIPS_XORI, H_XORI},  {MIPS_LUI, H_LUI},   {MIPS_COP0, H_COP0},
        {MIPS_COP2, H_COP2}, {MIPS_LB, H_LB},     {MIPS_LH, H_LH},      {MIPS_LWL, H_LWL},   {MIPS_LW, H_LW},
        {MIPS_LBU, H_LBU},   {MIPS_LHU, H_LHU},   {MIPS_LWR, H_LWR},    {MIPS_SB, H_SB},     {MIPS_SH, H_SH},
        {MIPS_SWL, H_SWL},   {MIPS_SW, H_SW},     {MIPS_SWR, H_SWR},    {MIPS_LWC2, H_LWC2}, {MIPS_SWC2, H_SWC2},
    };
    for (const auto& e : primary) t.primary[e[0]] = e[1];
    return t;
}
constexpr HandlerTables kHandlerOf = make_handler_tables();

uint8_t regimm_handler(uint32_t rt) {
    switch (rt) {
    case MIPS_BLTZ:
        return H_BLTZ;
    case MIPS_BGEZ:
        return H_BGEZ;
    case MIPS_BLTZAL:
        return H_BLTZAL;
    case MIPS_BGEZAL:
        return H_BGEZAL;
    default:
        return H_BAD_REGIMM;
    }
}

// Record pages over RAM (4 KB of words each), made on first use and filled with the zero
// word's record.
constexpr uint32_t kRecordPages = 0x800000u >> 12;
// Null until code on that page is first looked up. Pages are indexed by the masked RAM offset, so
// all mirrors of an address share one record.
InterpRecord* s_record_pages[kRecordPages];
InterpRecord s_zero_record;
bool s_zero_record_made;

__attribute__((noinline)) InterpRecord* record_page_make(uint32_t page) {
    if (!s_zero_record_made) {
        decode(s_zero_record, 0);
        s_zero_record_made = true;
    }
    InterpRecord* p = new InterpRecord[1024];
    // The array starts out uninitialised, and a leftover word that happened to equal the one in
    // RAM would let a garbage handler index through. With the zero word's record everywhere, word
    // and decoded fields agree from the start.
    for (uint32_t i = 0; i < 1024; ++i) p[i] = s_zero_record;
    s_record_pages[page] = p;
    return p;
}

// A quiet stretch's own mark for the records it has fetched; none other has used it since its
// records were last cleared.
uint32_t s_stretch_mark;

// Resets every mark to 0, the value that means none, so that counting can start again at 1 without
// an old record seeming to belong to a new stretch.
__attribute__((noinline)) void stretch_marks_clear() {
    for (InterpRecord* p : s_record_pages)
        if (p)
            for (uint32_t i = 0; i < 1024; ++i) p[i].seen = 0;
    s_stretch_mark = 0;
}

inline InterpRecord* record_page(uint32_t page) {
    InterpRecord* p = s_record_pages[page];
    return __builtin_expect(p != nullptr, 1) ? p : record_page_make(page);
}

// The record slot of a RAM address (offset already masked), or null outside RAM.
inline InterpRecord* record_slot(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys >= 0x800000u) return nullptr;
    // The mask folds the mirrors of RAM onto one offset. Offset 0x12344 is then page 0x12, record
    // 209.
    const uint32_t off = phys & g_psx_ram_mask;
    return &record_page(off >> 12)[(off >> 2) & 1023u];
}

// The record of `w` at pc: the cached one while it holds w, else decoded again.
inline InterpRecord record_of(uint32_t pc, uint32_t w) {
    InterpRecord* slot = record_slot(pc);
    if (!slot) {
        InterpRecord r;
        decode(r, w);
        return r;
    }
    if (__builtin_expect(slot->word != w, 0)) decode(*slot, w);
    return *slot;
}

// The record of the instruction at pc, fetched from RAM (or the ROM or the scratchpad).
inline InterpRecord fetch_record(uint32_t pc, uint32_t* word) {
    InterpRecord* slot = record_slot(pc);
    if (!slot) {
        *word = fetch_word(pc);
        return record_of(pc, *word);
    }
    uint32_t w;
    // Reads RAM directly, with the low two bits of the address dropped. The comparison below is
    // what notices code changed since it was decoded.
    std::memcpy(&w, g_psx_ram + ((pc & 0x1FFFFFFFu & g_psx_ram_mask) & ~3u), 4);
    *word = w;
    if (__builtin_expect(slot->word != w, 0)) decode(*slot, w);
    return *slot;
}

// Runs one instruction through every step, in a fixed order. Answers 0 when the run goes on at
// *next and 1 when the handler has set pc or refused the instruction; calls pass on the answer of
// interp_call.
__attribute__((always_inline)) inline int exec_record(CPUState* ctx, uint32_t pc, const InterpRecord& r,
                                                      uint32_t* next) {
    uint32_t* g = ctx->gpr;
    const uint32_t w = r.word;

    // 1. The pending load-delay slot.
    if (s_ld_pend_armed) {
        // Age 1 means that the instruction after the load has already run with the old value, so
        // the loaded one becomes visible now, before this instruction reads its operands.
        if (s_ld_pend_age == 1) {
            commit_slot(ctx);
        } else if ((r.flags & kFlagMerge) && r.rt == s_ld_pend_rt) {
            commit_slot(ctx);  // the partial load merges with the loaded value
        } else {
            s_ld_pend_age = 1;
        }
    }

    // 2. Mod instruction hooks.
    if (g_psx_mod_instruction_hooks) g_mod_links.psx_mod_instruction(ctx, pc, w);

    // 4. Draw-distance clamp sites (ahead of step 3, which remembers the old rt).
    if (g_psx_draw_distance_clamp_live) ws_interp_draw_distance_clamp(ctx, pc, w);

    // 3. Loads keep the old rt for the load delay of the kernel area and the ROM.
    uint32_t pre = 0;
    // Read after the pending load has been dealt with, so it is the value this instruction is
    // entitled to see, and the one load_done puts back during the delay.
    if (r.flags & kFlagLoad) pre = g[r.rt];

    // 5. Executed-code bitmaps.
    mark_executed(pc);

    // 6. COP0 reads happen before the timing step.
    *next = pc + 4;
    if (r.flags & kFlagCop0Read) pre = ctx->cop0[mips_rd(w)];

    // 7. Instruction cache; 8. issue timing (loads are timed by their loaders).
    icache_step(ctx, pc);
    // Loads skip the issue step because their loaders charge the time; doing both would charge a
    // load twice.
    if (!(r.flags & kFlagLoad)) {
        timing_step(ctx, r.freed);
        if (r.flags & kFlagCop0Read) {
            // Must follow timing_step, which commits whatever register was pending before. MFC0
            // and CFC0 then leave their target pending with no credit, so they provide no free
            // cycles.
            ctx->ld_pending_reg = r.rt;
            ctx->ld_pending_credit = 0;
        }
    }

    // 9. Widescreen sites (culling tests, screen bounds, backdrop preload values).
    if (g_ws_interp_hooks && ws_interp_exec(ctx, pc, w)) return 0;

    // 10. Execute (11, the load delay, ends the loads).
    return kHandlers[r.handler](ctx, pc, r, pre, next);
}

// The record of the word at pc on the run's page (its index i, its word w), decoded again
// where a store has changed the word.
inline InterpRecord& page_record(InterpRecord* records, const uint8_t* words, uint32_t pc, uint32_t& i, uint32_t& w) {
    // The index wraps within the page, so callers must not pass a pc from another page: its low
    // bits would quietly select a word of this one.
    i = (pc >> 2) & 1023u;
    std::memcpy(&w, words + 4 * i, 4);
    InterpRecord& slot = records[i];
    if (__builtin_expect(slot.word != w, 0)) decode(slot, w);
    return slot;
}

}  // namespace

namespace interp {

// Only records the refusal. pc is not written, so a caller that gets 1 has to look at
// g_unsupported_seen before it takes ctx->pc for a branch target.
int unsupported(uint32_t pc, uint32_t word, const char* reason) {
    ++g_dirty_ram_aborts;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = word;
    g_unsupported_reason = reason;
    return 1;
}

void decode(InterpRecord& r, uint32_t w) {
    const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w);
    r.word = w;
    // A word decoded again loses its stretch mark, so a quiet stretch cannot take changed code for
    // something it has already checked.
    r.seen = 0;
    r.rs = static_cast<uint8_t>(rs);
    r.rt = static_cast<uint8_t>(rt);
    r.flags = 0;
    // The sign-extended form serves ADDI, SLTI, SLTIU, the loads and the stores. The cases below
    // replace it where the handler needs another form.
    r.imm = mips_simm(w);
    r.handler = op == MIPS_SPECIAL  ? kHandlerOf.special[mips_fn(w)]
                : op == MIPS_REGIMM ? regimm_handler(rt)
                                    : kHandlerOf.primary[op];
    switch (r.handler) {
    case H_SLL:
    case H_SRL:
    case H_SRA:
        r.imm = mips_sa(w);
        break;
    case H_SYSCALL:
    case H_BREAK:
        r.imm = mips_code(w);
        break;
    case H_ANDI:
    case H_ORI:
    case H_XORI:
        r.imm = mips_imm(w);
        break;
    case H_LUI:
        r.imm = mips_imm(w) << 16;
        break;
    case H_J:
    case H_JAL:
        r.imm = (w & 0x03FFFFFFu) << 2;
        break;
    case H_BLTZ:
    case H_BGEZ:
    case H_BLTZAL:
    case H_BGEZAL:
    case H_BEQ:
    case H_BNE:
    case H_BLEZ:
    case H_BGTZ:
        r.imm = mips_simm(w) << 2;
        break;
    default:
        break;
    }
    // These range tests depend on the order of the H_ enum. H_SPECIAL_NONE sits just after H_SLTU
    // so that it stays out of the simple operations; a new handler must not land inside a range it
    // does not belong to.
    if ((r.handler >= H_SLL && r.handler <= H_SRAV) || (r.handler >= H_ADD && r.handler <= H_SLTU) ||
        (r.handler >= H_ADDI && r.handler <= H_LUI))
        r.flags |= kFlagSimple;
    // Register forms end at H_SLTU and write rd; the immediate forms after it write rt. A 0 here
    // can also be a simple operation whose target is register zero.
    r.dest = !(r.flags & kFlagSimple) ? 0 : static_cast<uint8_t>(r.handler <= H_SLTU ? mips_rd(w) : rt);
    if ((r.handler >= H_BEQ && r.handler <= H_BGTZ) || r.handler == H_BLTZ || r.handler == H_BGEZ || r.handler == H_J ||
        r.handler == H_JR)
        r.flags |= kFlagQuietBranch;
    // The range covers the loads, SB and SH. SWL lies between SH and SW in the enum, so SW is
    // named separately to keep SWL out.
    if ((r.handler >= H_LB && r.handler <= H_SH) || r.handler == H_SW) r.flags |= kFlagQuietMem;
    if (op == MIPS_SPECIAL && (mips_fn(w) == MIPS_JR || mips_fn(w) == MIPS_JALR)) r.flags |= kFlagTransfer;
    if (op >= MIPS_REGIMM && op <= MIPS_BGTZ) r.flags |= kFlagTransfer;
    if (op >= MIPS_LB && op <= MIPS_LWR) {
        r.flags |= kFlagLoad;
        if (op == MIPS_LWL || op == MIPS_LWR) r.flags |= kFlagMerge;
        // Loads never reach timing_step, so they list no registers. The fields are still set,
        // because the record may hold those of an earlier word.
        r.freed[0] = r.freed[1] = r.freed[2] = 0;
        r.freed_mask = 0;
        return;
    }
    if (op == MIPS_COP0 && (rs == MIPS_MFC || rs == MIPS_CFC)) r.flags |= kFlagCop0Read;
    const uint8_t roles =
        op == MIPS_SPECIAL ? psx_cyc_dep_res_mask.special_roles[mips_fn(w)] : psx_cyc_dep_res_mask.op_roles[op];
    uint32_t mask = role_mask(roles, rs, rt, mips_rd(w));
    // The role table knows only the primary opcode, so the link register of the two linking REGIMM
    // branches is added by hand.
    if (op == MIPS_REGIMM && (rt & 0x10u)) mask |= 1u << 31;  // BLTZAL, BGEZAL
    mask &= ~1u;                                              // register zero keeps its credit
    uint32_t n = 0;
    // Takes the registers lowest first, clearing the lowest set bit each time. No opcode has more
    // than three roles, so three places are enough.
    while (mask && n < 3) {
        r.freed[n++] = static_cast<uint8_t>(__builtin_ctz(mask));
        mask &= mask - 1;
    }
    // Repeats the first register in the unused places so that timing_step can clear three entries
    // without counting. BNE r4, r0 leaves only r4 once register zero is dropped, giving 4, 4, 4
    // and a freed_mask of 0x10.
    for (uint32_t i = n; i < 3; ++i) r.freed[i] = n ? r.freed[0] : 0;
    r.freed_mask = n ? (1u << r.freed[0]) | (1u << r.freed[1]) | (1u << r.freed[2]) : 0;
}

uint32_t stretch_mark() {
    // At the highest value the next increment would give 0, which means no mark, and later values
    // would collide with old ones. All records are cleared first and the next mark is 1.
    if (__builtin_expect(s_stretch_mark == ~0u, 0)) stretch_marks_clear();
    return ++s_stretch_mark;
}

// The delay slot of J, JAL and the branches (and, through exec_delay_slot, of JR and JALR).
bool run_slot(CPUState* ctx, uint32_t address) {
    uint32_t w;
    const InterpRecord r = fetch_record(address, &w);
    ++g_dirty_ram_insns_run;
    if (r.flags & kFlagTransfer) {
        unsupported(address, w, kReasonDelaySlot);
        return false;
    }
    return exec_slot_record(ctx, address, r);
}

bool exec_slot_record(CPUState* ctx, uint32_t address, const InterpRecord& r) {
    const uint32_t outer = s_slot_branch;  // a slot's store may run guest code of its own
    // Instructions are word-aligned, so bit 0 is free to mark a running slot. For a slot at
    // 0x80010004 the value is 0x80010001, from which address_error takes EPC 0x80010000.
    s_slot_branch = (address - 4u) | 1u;
    uint32_t ignored;
    exec_record(ctx, address, r, &ignored);
    const bool raised = s_slot_branch == kSlotRaised;
    // Restored on both outcomes, so a slot that ran inside another slot's store leaves the outer
    // one's state as it was.
    s_slot_branch = outer;
    return raised;
}

// pc is written only when the slot raised nothing; otherwise it already holds the exception
// vector. Only the null path, through run_slot, adds to the instruction count here.
void slot_general(CPUState* ctx, uint32_t address, const InterpRecord* r, uint32_t next) {
    if (!(r ? exec_slot_record(ctx, address, *r) : run_slot(ctx, address))) ctx->pc = next;
}

}  // namespace interp

extern "C" {

void exec_delay_slot(CPUState* ctx, uint32_t address) { run_slot(ctx, address); }

// Runs the word handed in, even if RAM now holds another. The cached record then follows w and is
// decoded again at the next fetch that finds a different word.
int exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next) {
    const InterpRecord r = record_of(pc, w);
    return exec_record(ctx, pc, r, next);
}

int exec_at(CPUState* ctx, uint32_t pc, uint32_t* word, uint32_t* next) {
    const InterpRecord r = fetch_record(pc, word);
    return exec_record(ctx, pc, r, next);
}

// Runs instructions on one page until something needs the caller, alternating between the quiet
// path and exec_record. InterpRunEnd then describes the last instruction: its pc and word, the
// address after it, how many ran before it, and its result.
void exec_run(CPUState* ctx, uint32_t pc, uint32_t stop_at, uint32_t budget, uint32_t count, int mode,
              uint32_t* dirty_page, InterpRunEnd* end) {
    const uint32_t page = (pc & 0x1FFFFFFFu) >> 12;
    const uint32_t off = (pc & 0x1FFFFFFFu & g_psx_ram_mask) & ~0xFFFu;
    PageRun run{.ctx = ctx,
                .records = record_page(off >> 12),  // pages are never freed
                .words = g_psx_ram + off,
                .executed = (page << 12) < g_psx_ram_size ? &g_dirty_ram_exec_pc_bitmap[page << 5] : nullptr,
                .page = page,
                .stop_at = stop_at,
                .budget = budget,
                .count = count,
                .watch_entries = (mode & kRunWatchEntries) != 0,
                .follow = (mode & kRunFollowBranches) != 0,
                .dirty_page = *dirty_page};
    // Instructions finished ahead of the current one, so the total including it is before + 1.
    // With a budget of 1 the run ends after its first general-path instruction.
    uint32_t before = 0;
    bool try_quiet = true;
    for (;;) {
        uint32_t i, w;
        InterpRecord& slot = page_record(run.records, run.words, pc, i, w);
        if (try_quiet && (slot.flags & (kFlagSimple | kFlagQuietBranch | kFlagQuietMem))) {
            const StretchEnd e = quiet_stretch(run, pc, before, end);
            if (e == kStretchDone) {
                *dirty_page = run.dirty_page;
                return;
            }
            // When the quiet path declines, pc must take the general path once. Trying again at
            // once would find the same instruction and loop without advancing.
            try_quiet = e == kStretchResume;  // else pc is the general path's
            continue;
        }
        try_quiet = true;
        // A copy, because a store, or guest code run on its behalf, may cause this slot to be
        // decoded again while the handler is still reading it.
        const InterpRecord r = slot;
        uint32_t next = pc + 4;
        const int result = exec_record(ctx, pc, r, &next);
        // A branch is followed only when the caller asked for it and budget remains. The refusal
        // test matters because unsupported() also answers 1, but without putting a target in
        // ctx->pc.
        if (result == 1 && run.follow && !g_unsupported_seen && before + 1 < budget) {
            const uint32_t h = ctx->pc;
            // The target must lie on the same page, since records and words cover only that one. A
            // total that reaches a multiple of 4096 is not followed either, so even a tight loop
            // returns to the caller at regular intervals.
            if (((h & 0x1FFFFFFFu) >> 12) == page && h != stop_at && ((count + before + 1) & 4095u) != 0 &&
                dirty_ram_follow_on_page(ctx, h)) {
                ++before;
                run.dirty_page = ~0u;  // the caller looks again after a branch
                pc = h;
                continue;
            }
        }
        // The masked word matches MTC0 to register 12 or 13, SR or CAUSE, since bit 11 is left out
        // of the mask; the run ends after either. It also ends when the next address leaves the
        // page: after 0x80010FFC comes 0x80011000, whose records are in another array.
        if (result != 0 || g_unsupported_seen || (w & 0xFFE0F000u) == 0x40806000u || next == stop_at ||
            ((next & 0x1FFFFFFFu) >> 12) != page || before + 1 >= budget ||
            (run.watch_entries && psx_game_row(next) != nullptr) ||
            (run.dirty_page != page && !dirty_ram_is_dirty_quick(next))) {
            *dirty_page = run.dirty_page;
            *end = InterpRunEnd{pc, w, next, before, result};
            return;
        }
        // The page has just passed the dirty test or was already known to be dirty, so
        // straight-line code skips the test from here on. A followed branch sets ~0, which matches
        // no page and makes the test run again.
        run.dirty_page = page;
        ++before;
        ++g_dirty_ram_insns_run;
        pc = next;
    }
}

// These entry points do no work. interp_break_add answers -1, and the others that return a value
// answer 0.
void interp_init(void) {}
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, uint32_t) { return 0; }
int interp_hit_breakpoint(void) { return 0; }
int interp_break_remove(uint32_t) { return 0; }
int interp_trace_count(void) { return 0; }
int interp_trace_get(uint32_t, uint32_t*) { return 0; }
int interp_break_add(uint32_t) { return -1; }

}  // extern "C"
