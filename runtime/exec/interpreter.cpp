// R3000A interpreter.
#include "runtime/exec/interpreter.h"

#include "runtime/bus/memory.h"
#include "runtime/exec/cycles.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/mips_decode.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/traps.h"
#include "runtime/exec/ws_hooks.h"
#include "runtime/gte/gte.h"

extern "C" {
uint8_t g_unsupported_seen;
uint32_t g_unsupported_pc, g_unsupported_insn;
const char* g_unsupported_reason;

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

namespace {

constexpr const char* kReasonPrimary = "primary opcode";
constexpr const char* kReasonRegimm = "REGIMM rt";
constexpr const char* kReasonCop0 = "COP0 op";
constexpr const char* kReasonCop2 = "COP2 op";
constexpr const char* kReasonDelaySlot = "control-transfer in delay slot";

constexpr uint32_t kSr = PSX_COP0_SR, kCause = PSX_COP0_CAUSE, kEpc = PSX_COP0_EPC, kBadVaddr = 8;

int unsupported(uint32_t pc, uint32_t word, const char* reason) {
    ++g_dirty_ram_aborts;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = word;
    g_unsupported_reason = reason;
    return 1;
}

// Loads 4 for loads and jumps, 5 for stores.
int address_error(CPUState* ctx, uint32_t pc, uint32_t address, uint32_t code) {
    uint32_t& cause = ctx->cop0[kCause];
    uint32_t& sr = ctx->cop0[kSr];
    cause = (cause & 0x7FFFFF83u) | (code << 2);
    sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
    ctx->cop0[kEpc] = pc;
    ctx->cop0[kBadVaddr] = address;
    ctx->pc = (sr & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

inline void commit_slot(CPUState* ctx) {
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    if (s_ld_pend_rt != 0) ctx->gpr[s_ld_pend_rt & 31] = s_ld_pend_val;
    ctx->gpr[0] = 0;
}

inline bool is_control_transfer(uint32_t w) {
    const uint32_t op = mips_op(w);
    if (op >= MIPS_REGIMM && op <= MIPS_BGTZ) return true;
    return op == MIPS_SPECIAL && (mips_fn(w) == MIPS_JR || mips_fn(w) == MIPS_JALR);
}

// The delay slot of J, JAL and the branches (and, through exec_delay_slot, of JR and JALR).
inline void run_slot(CPUState* ctx, uint32_t address) {
    const uint32_t w = fetch_word(address);
    ++g_dirty_ram_insns_run;
    if (is_control_transfer(w)) {
        unsupported(address, w, kReasonDelaySlot);
        return;
    }
    uint32_t ignored;
    exec_one_fetched(ctx, address, w, &ignored);
}

inline uint32_t role_mask(uint8_t roles, uint32_t rs, uint32_t rt, uint32_t rd) {
    uint32_t m = 0;
    if (roles & 1u) m |= 1u << rs;
    if (roles & 2u) m |= 1u << rt;
    if (roles & 4u) m |= 1u << rd;
    if (roles & 8u) m |= 1u << 31;
    return m;
}

// One issue cycle: a free cycle left by a pending load, else one charged cycle.
inline void timing_step(CPUState* ctx, uint32_t mask) {
    uint8_t* c = &ctx->ld_credit[ctx->ld_credit_sel];
    if (*c) {
        --*c;
    } else if (!g_ls_replay_active) {
        if (g_psx_gcs_recip_q16 == 0x10000u)
            psx_advance_cycles(1);
        else
            psx_cpu_charge(1);
    }
    psx_cyc_clear_credits(ctx, mask);
    psx_cyc_commit(ctx, ctx->ld_pending_reg);
}

inline void icache_step(CPUState* ctx, uint32_t pc) {
    if (g_ls_replay_active) return;
    const int32_t a = g_psx_icache_active;
    if (a < 0) {
        psx_icache_fetch(ctx, pc);
    } else if (a > 0) {
        if (g_psx_icache_tv[(pc & 0xFFCu) >> 2] != pc) psx_icache_fetch_miss(ctx, pc);
    }
}

inline void mark_executed(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if ((pc & 3u) || phys >= g_psx_ram_size) return;
    uint32_t& w = g_dirty_ram_exec_pc_bitmap[phys >> 7];
    const uint32_t b = 1u << ((phys >> 2) & 31);
    if (w & b) return;
    w |= b;
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

inline bool load_delay_site(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys < 0x10000u || (phys >= 0x1FC00000u && phys < 0x1FC80000u);
}

// Software interrupt after a write to SR or CAUSE.
int after_cop0_write(CPUState* ctx, uint32_t pc, uint32_t* next) {
    const uint32_t sr = ctx->cop0[kSr];
    if ((ctx->cop0[kCause] & sr & 0x300u) == 0 || !(sr & 1u)) return 0;
    const uint32_t resume = pc + 4;
    ctx->pc = resume;
    g_dirty_safe_resume_pc = resume;
    dirty_ram_check_interrupts_keeping_slot(ctx, resume);
    g_dirty_safe_resume_pc = 0;
    if (ctx->pc != resume) return 1;
    *next = resume;
    return 0;
}

// Precise-geometry hook of a SPECIAL instruction, with the operands compiled code passes.
void special_hook(CPUState* ctx, uint32_t w, uint32_t a, uint32_t b) {
    const uint32_t fn = mips_fn(w), rd = mips_rd(w), sa = mips_sa(w);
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
        psx_pgxp_alu(ctx, w, r, 0, 0);
        return;
    default:
        if (fn >= MIPS_ADD && fn <= MIPS_NOR) psx_pgxp_alu(ctx, w, r, a, b);
        return;
    }
}

int exec_special(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next) {
    uint32_t* g = ctx->gpr;
    const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w), sa = mips_sa(w);
    const uint32_t a = g[rs], b = g[rt];
    switch (mips_fn(w)) {
    case MIPS_SLL:
        g[rd] = b << sa;
        break;
    case MIPS_SRL:
        g[rd] = b >> sa;
        break;
    case MIPS_SRA:
        g[rd] = static_cast<uint32_t>(static_cast<int32_t>(b) >> sa);
        break;
    case MIPS_SLLV:
        g[rd] = b << (a & 31u);
        break;
    case MIPS_SRLV:
        g[rd] = b >> (a & 31u);
        break;
    case MIPS_SRAV:
        g[rd] = static_cast<uint32_t>(static_cast<int32_t>(b) >> (a & 31u));
        break;
    case MIPS_JR:  // JR
        if (a & 3u) return address_error(ctx, pc, a, 4);
        exec_delay_slot(ctx, pc + 4);
        ctx->pc = a;
        return 1;
    case MIPS_JALR: {  // JALR
        if (a & 3u) return address_error(ctx, pc, a, 4);
        if (rd != 0) g[rd] = pc + 8;
        exec_delay_slot(ctx, pc + 4);
        return interp_call(ctx, pc, a, 1, rd, next);
    }
    case MIPS_SYSCALL:  // SYSCALL
        ctx->pc = pc;
        psx_syscall(ctx, mips_code(w));
        if (ctx->pc != 0) return 1;
        return 0;
    case MIPS_BREAK:
        psx_break(ctx, mips_code(w), pc);
    case MIPS_MFHI:
        psx_muldiv_stall(ctx);
        g[rd] = ctx->hi;
        break;
    case MIPS_MTHI:
        ctx->hi = a;
        break;
    case MIPS_MFLO:
        psx_muldiv_stall(ctx);
        g[rd] = ctx->lo;
        break;
    case MIPS_MTLO:
        ctx->lo = a;
        break;
    case MIPS_MULT: {
        const int64_t p = static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b);
        ctx->hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
        ctx->lo = static_cast<uint32_t>(p);
        psx_muldiv_set(ctx, psx_mult_latency_s(a));
        break;
    }
    case MIPS_MULTU: {
        const uint64_t p = uint64_t{a} * b;
        ctx->hi = static_cast<uint32_t>(p >> 32);
        ctx->lo = static_cast<uint32_t>(p);
        psx_muldiv_set(ctx, psx_mult_latency_u(a));
        break;
    }
    case MIPS_DIV: {
        const int32_t n = static_cast<int32_t>(a), d = static_cast<int32_t>(b);
        if (d == 0) {
            ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
            ctx->hi = a;
        } else if (a == 0x80000000u && d == -1) {
            ctx->lo = 0x80000000u;
            ctx->hi = 0;
        } else {
            ctx->lo = static_cast<uint32_t>(n / d);
            ctx->hi = static_cast<uint32_t>(n % d);
        }
        psx_muldiv_set(ctx, PSX_DIV_LATENCY);
        break;
    }
    case MIPS_DIVU:
        if (b == 0) {
            ctx->lo = 0xFFFFFFFFu;
            ctx->hi = a;
        } else {
            ctx->lo = a / b;
            ctx->hi = a % b;
        }
        psx_muldiv_set(ctx, PSX_DIV_LATENCY);
        break;
    case MIPS_ADD:
    case MIPS_ADDU:
        g[rd] = a + b;
        break;
    case MIPS_SUB:
    case MIPS_SUBU:
        g[rd] = a - b;
        break;
    case MIPS_AND:
        g[rd] = a & b;
        break;
    case MIPS_OR:
        g[rd] = a | b;
        break;
    case MIPS_XOR:
        g[rd] = a ^ b;
        break;
    case MIPS_NOR:
        g[rd] = ~(a | b);
        break;
    case MIPS_SLT:
        g[rd] = static_cast<int32_t>(a) < static_cast<int32_t>(b) ? 1u : 0u;
        break;
    case MIPS_SLTU:
        g[rd] = a < b ? 1u : 0u;
        break;
    default:
        break;  // unassigned: no operation
    }
    g[0] = 0;
    if (g_pgxp_active) special_hook(ctx, w, a, b);
    return 0;
}

int branch(CPUState* ctx, uint32_t pc, uint32_t w, bool taken) {
    if (g_ws_interp_hooks) taken = ws_interp_branch(ctx, pc, w, taken) != 0;
    run_slot(ctx, pc + 4);
    ctx->pc = taken ? mips_branch_target(w, pc) : pc + 8;
    return 1;
}

int exec_cop0(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t cop0_read, uint32_t* next) {
    const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
    switch (rs) {
    case MIPS_MFC:
    case MIPS_CFC:
        ctx->gpr[rt] = cop0_read;
        ctx->gpr[0] = 0;
        if (g_pgxp_active) psx_pgxp_alu(ctx, w, cop0_read, 0, 0);
        return 0;
    case MIPS_MTC:
    case MIPS_CTC:
        if (rd == kCause)
            ctx->cop0[kCause] = (ctx->cop0[kCause] & ~0x300u) | (ctx->gpr[rt] & 0x300u);
        else
            ctx->cop0[rd] = ctx->gpr[rt];
        if (rd == kCause || rd == kSr) return after_cop0_write(ctx, pc, next);
        return 0;
    case MIPS_COP_CMD:
        if (mips_fn(w) == MIPS_RFE) {
            uint32_t& sr = ctx->cop0[kSr];
            sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
            psx_rfe_mark_escape();
            return 0;
        }
        return unsupported(pc, w, kReasonCop0);
    default:
        return unsupported(pc, w, kReasonCop0);
    }
}

int exec_cop2(CPUState* ctx, uint32_t pc, uint32_t w) {
    const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
    if (rs & MIPS_COP_CMD) {
        gte_execute(ctx, w & 0x1FFFFFFu);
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
        return unsupported(pc, w, kReasonCop2);
    }
    ctx->gpr[0] = 0;
    if (g_pgxp_active) psx_pgxp_cop2(ctx, w, v, 0);
    return 0;
}

}  // namespace

extern "C" {

void exec_delay_slot(CPUState* ctx, uint32_t address) { run_slot(ctx, address); }

int exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next) {
    const uint32_t op = mips_op(w);
    uint32_t* g = ctx->gpr;
    const uint32_t rs = mips_rs(w), rt = mips_rt(w);

    // 1. The pending load-delay slot.
    if (s_ld_pend_armed) {
        if (s_ld_pend_age == 1) {
            commit_slot(ctx);
        } else if ((op == MIPS_LWL || op == MIPS_LWR) && rt == s_ld_pend_rt) {
            commit_slot(ctx);  // the partial load merges with the loaded value
        } else {
            s_ld_pend_age = 1;
        }
    }

    // 2. Mod instruction hooks.
    if (g_psx_mod_instruction_hooks) psx_mod_instruction(ctx, pc, w);

    // 4. Draw-distance clamp sites (ahead of step 3, which remembers the old rt).
    if (g_psx_draw_distance_clamp_live) ws_interp_draw_distance_clamp(ctx, pc, w);

    // 3. Loads in the kernel area and the BIOS ROM keep the hardware's load delay.
    const bool is_load = op >= MIPS_LB && op <= MIPS_LWR;
    const bool delayed = is_load && rt != 0 && load_delay_site(pc);
    const uint32_t old_rt = g[rt];

    // 5. Executed-code bitmaps.
    mark_executed(pc);

    // 6. COP0 reads happen before the timing step.
    *next = pc + 4;
    uint32_t cop0_read = 0;
    if (op == MIPS_COP0 && (rs == MIPS_MFC || rs == MIPS_CFC)) cop0_read = ctx->cop0[mips_rd(w)];

    // 7. Instruction cache; 8. issue timing (loads are timed by their loaders).
    icache_step(ctx, pc);
    if (!is_load) {
        const uint32_t rd = mips_rd(w);
        const uint8_t roles =
            op == MIPS_SPECIAL ? psx_cyc_dep_res_mask.special_roles[mips_fn(w)] : psx_cyc_dep_res_mask.op_roles[op];
        uint32_t mask = role_mask(roles, rs, rt, rd);
        if (op == MIPS_REGIMM && (rt & 0x10u)) mask |= 1u << 31;  // BLTZAL, BGEZAL
        timing_step(ctx, mask);
        if (op == MIPS_COP0 && (rs == MIPS_MFC || rs == MIPS_CFC)) {
            ctx->ld_pending_reg = static_cast<uint8_t>(rt);
            ctx->ld_pending_credit = 0;
        }
    }

    // 9. Widescreen sites (culling tests, screen bounds, backdrop preload values).
    if (g_ws_interp_hooks && ws_interp_exec(ctx, pc, w)) return 0;

    // 10. Execute.
    const uint32_t a = g[rs];
    const uint32_t imm = w & 0xFFFFu;
    const uint32_t addr = a + mips_simm(w);
    const uint32_t lmask = 1u << rs;
    switch (op) {
    case MIPS_SPECIAL:
        return exec_special(ctx, pc, w, next);
    case MIPS_REGIMM: {
        const bool neg = static_cast<int32_t>(a) < 0;
        switch (rt) {
        case MIPS_BLTZ:
            return branch(ctx, pc, w, neg);
        case MIPS_BGEZ:
            return branch(ctx, pc, w, !neg);
        case MIPS_BLTZAL:
            g[31] = pc + 8;
            return branch(ctx, pc, w, neg);
        case MIPS_BGEZAL:
            g[31] = pc + 8;
            return branch(ctx, pc, w, !neg);
        default:
            return unsupported(pc, w, kReasonRegimm);
        }
    }
    case MIPS_J:
        run_slot(ctx, pc + 4);
        ctx->pc = mips_jump_target(w, pc);
        return 1;
    case MIPS_JAL: {
        g[31] = pc + 8;
        run_slot(ctx, pc + 4);
        const uint32_t target = mips_jump_target(w, pc);
        return interp_call(ctx, pc, target, 0, 31, next);
    }
    case MIPS_BEQ:
        return branch(ctx, pc, w, a == g[rt]);
    case MIPS_BNE:
        return branch(ctx, pc, w, a != g[rt]);
    case MIPS_BLEZ:
        return branch(ctx, pc, w, static_cast<int32_t>(a) <= 0);
    case MIPS_BGTZ:
        return branch(ctx, pc, w, static_cast<int32_t>(a) > 0);
    case MIPS_ADDI:
    case MIPS_ADDIU:
        g[rt] = a + mips_simm(w);
        g[0] = 0;
        if (g_pgxp_active) psx_pgxp_alu(ctx, w, g[rt], a, mips_simm(w));
        return 0;
    case MIPS_SLTI:
    case MIPS_SLTIU:
        g[rt] = op == MIPS_SLTI ? (static_cast<int32_t>(a) < static_cast<int32_t>(mips_simm(w)) ? 1u : 0u)
                                : (a < mips_simm(w) ? 1u : 0u);
        g[0] = 0;
        if (g_pgxp_active) psx_pgxp_alu(ctx, w, g[rt], 0, 0);
        return 0;
    case MIPS_ANDI:
    case MIPS_ORI:
    case MIPS_XORI:
        g[rt] = op == MIPS_ANDI ? a & imm : op == MIPS_ORI ? a | imm : a ^ imm;
        g[0] = 0;
        if (g_pgxp_active) psx_pgxp_alu(ctx, w, g[rt], a, imm);
        return 0;
    case MIPS_LUI:
        g[rt] = imm << 16;
        g[0] = 0;
        if (g_pgxp_active) psx_pgxp_alu(ctx, w, g[rt], 0, 0);
        return 0;
    case MIPS_COP0:
        return exec_cop0(ctx, pc, w, cop0_read, next);
    case MIPS_COP2:
        return exec_cop2(ctx, pc, w);
    case MIPS_LB:
        g[rt] =
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(psx_cyc_load_byte(ctx, addr, rt, lmask))));
        break;
    case MIPS_LBU:
        g[rt] = psx_cyc_load_byte(ctx, addr, rt, lmask) & 0xFFu;
        break;
    case MIPS_LH:
        if (addr & 1u) return address_error(ctx, pc, addr, 4);
        g[rt] =
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(psx_cyc_load_half(ctx, addr, rt, lmask))));
        break;
    case MIPS_LHU:
        if (addr & 1u) return address_error(ctx, pc, addr, 4);
        g[rt] = psx_cyc_load_half(ctx, addr, rt, lmask) & 0xFFFFu;
        break;
    case MIPS_LW:
        if (addr & 3u) return address_error(ctx, pc, addr, 4);
        g[rt] = psx_cyc_load_word(ctx, addr, rt, lmask);
        break;
    case MIPS_LWL: {
        const uint32_t m = psx_cyc_load_word(ctx, addr & ~3u, rt, lmask);
        const uint32_t sh = (addr & 3u) * 8;
        const uint32_t keep = 0x00FFFFFFu >> sh;
        g[rt] = (g[rt] & keep) | (m << (24 - sh));
        break;
    }
    case MIPS_LWR: {
        const uint32_t m = psx_cyc_load_word(ctx, addr & ~3u, rt, lmask);
        const uint32_t sh = (addr & 3u) * 8;
        const uint32_t keep = sh == 0 ? 0u : ~(0xFFFFFFFFu >> sh);
        g[rt] = (g[rt] & keep) | (m >> sh);
        break;
    }
    case MIPS_SB:
        g_debug_last_store_pc = pc;
        ctx->write_byte(addr, g[rt] & 0xFFu);
        if (g_pgxp_active) psx_pgxp_store(ctx, w, addr, g[rt]);
        return 0;
    case MIPS_SH:
        if (addr & 1u) return address_error(ctx, pc, addr, 5);
        g_debug_last_store_pc = pc;
        ctx->write_half(addr, (g_ws_interp_hooks ? ws_interp_store_half(pc, g[rt]) : g[rt]) & 0xFFFFu);
        if (g_pgxp_active) psx_pgxp_store(ctx, w, addr, g[rt]);
        return 0;
    case MIPS_SW:
        if (addr & 3u) return address_error(ctx, pc, addr, 5);
        g_debug_last_store_pc = pc;
        ctx->write_word(addr, g[rt]);
        if (g_pgxp_active) psx_pgxp_store(ctx, w, addr, g[rt]);
        return 0;
    case MIPS_SWL: {
        g_debug_last_store_pc = pc;
        const uint32_t al = addr & ~3u;
        const uint32_t m = ctx->read_word(al);
        const uint32_t sh = (addr & 3u) * 8;
        const uint32_t keep = sh == 24 ? 0u : (0xFFFFFF00u << sh);
        ctx->write_word(al, (m & keep) | (g[rt] >> (24 - sh)));
        if (g_pgxp_active) psx_pgxp_store(ctx, w, addr, g[rt]);
        return 0;
    }
    case MIPS_SWR: {
        g_debug_last_store_pc = pc;
        const uint32_t al = addr & ~3u;
        const uint32_t m = ctx->read_word(al);
        const uint32_t sh = (addr & 3u) * 8;
        const uint32_t keep = sh == 0 ? 0u : (0xFFFFFFFFu >> (32 - sh));
        ctx->write_word(al, (m & keep) | (g[rt] << sh));
        if (g_pgxp_active) psx_pgxp_store(ctx, w, addr, g[rt]);
        return 0;
    }
    case MIPS_LWC2: {
        psx_gte_stall(ctx);
        const uint32_t v = psx_cyc_lwc2_read(ctx, addr);
        gte_write_data(ctx, rt, v);
        if (g_pgxp_active) psx_pgxp_cop2(ctx, w, v, addr);
        return 0;
    }
    case MIPS_SWC2: {
        psx_gte_stall(ctx);
        const uint32_t v = gte_read_data(ctx, rt);
        g_debug_last_store_pc = pc;
        ctx->write_word(addr, v);
        gte_precision_store_word(addr, rt);
        if (g_pgxp_active) psx_pgxp_cop2(ctx, w, v, addr);
        return 0;
    }
    default:
        return unsupported(pc, w, kReasonPrimary);
    }
    if (g_ws_interp_hooks && (op == 0x21 || op == 0x23 || op == 0x25)) g[rt] = ws_interp_load(pc, w, g[rt]);
    g[0] = 0;
    if (g_pgxp_active) psx_pgxp_load(ctx, w, addr, g[rt]);

    // 11. Load delay of the kernel area and the ROM.
    if (delayed && g[rt] != old_rt) {
        if (s_ld_pend_armed && s_ld_pend_rt != rt && s_ld_pend_rt != 0) commit_slot(ctx);
        s_ld_pend_val = g[rt];
        g[rt] = old_rt;
        s_ld_pend_rt = rt;
        s_ld_pend_age = 0;
        s_ld_pend_armed = 1;
    }
    return 0;
}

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
