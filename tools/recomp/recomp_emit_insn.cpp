// Translation of single instructions into C++ statements on the CPU record.
#include <cstdio>

#include "tools/recomp/recomp_emit.h"
#include "tools/recomp/recomp_mips.h"

namespace recomp {

namespace {

// Builds the text of C++ statements that carry out guest instructions on the `ctx` record,
// appending it to the buffer in FnEmit. emit_instruction is the main entry: it classifies the
// word, sends an ordinary instruction to emit_plain, and for a transfer emits the condition or
// target, then the delay slot through emit_plain, then emit_transfer_tail. The generated text
// keeps one order: head with instruction fetch, issue step, operand copies, checks that may leave,
// register writes, hooks. FnEmit carries state between calls: quiet mode collects steps instead of
// emitting them, fetch_next forces the next fetch, and used_exit records that a goto L_exit was
// written.
std::string u(uint32_t v) { return "0x" + hex8(v) + "u"; }
// Register 0 reads as the literal 0u, so the generated text never loads gpr[0]. Writers must test
// for register 0 themselves, because this text can't be assigned to.
std::string R(uint32_t r) { return r == 0 ? std::string("0u") : "ctx->gpr[" + std::to_string(r) + "]"; }
// Register 0 contributes no bit to an issue mask, so an instruction naming it doesn't depend on
// it: bit(0) is 0, bit(4) is 0x10.
uint32_t bit(uint32_t r) { return r == 0 ? 0u : (1u << r); }

// Holds a reference to the output string, so several Out objects over the same FnEmit, and direct
// appends to e.o, interleave in call order.
struct Out {
    std::string& o;
    void line(const std::string& s) { o += "  " + s + "\n"; }
};

// The address must lie inside a region of the image: region_of's result, which is negative for an
// address outside, is used here as the index.
const Region& region_at(const Program& p, uint32_t a) { return p.image->regions[p.region_of(a)]; }

// A runtime helper by name: its out-of-line form in a compact function.
std::string helper(const FnEmit& e, const char* name) { return e.compact ? std::string(name) + "_call" : name; }

// Emits an instruction fetch where a new 16-byte cache line may begin. In straight code at
// 0x80010008, 0x8001000C and 0x80010010, just the last emits one. Uncached code fetches at each
// instruction, and a block start fetches because control can arrive there from elsewhere.
void fetch(FnEmit& e, uint32_t a, bool block_start, bool slot) {
    if (e.quiet) return;  // the run checked its lines before entering
    // The slot's fetch has already been accounted for, so it is dropped together with a pending
    // forced fetch.
    if (slot && e.slot_fetched) {
        e.fetch_next = false;
        return;
    }
    const Region& r = region_at(e.p, a);
    if (r.uncached || block_start || (a & 15) == 0 || e.fetch_next) {
        Out{e.o}.line(std::string(e.compact ? "psx_icache_fetch_fn" : "psx_icache_fetch") + "(ctx, " + u(a) + ");");
        // The F_ label sits behind the fetch, so a jump to it enters the instruction without
        // fetching again. A delay slot gets none, since its text lies inside the transfer's
        // braces.
        if (!slot && e.after_fetch.count(a)) e.o += "F_" + hex8(a) + ":;\n";
    }
    e.fetch_next = false;
}

// Issues one instruction, with the registers it names as a bit mask. In quiet mode nothing is
// emitted: the count and the union of masks gather in FnEmit, for whoever emits the run to charge
// together.
void step(FnEmit& e, uint32_t mask) {
    if (e.quiet) {
        ++e.quiet_steps;
        e.quiet_mask |= mask & ~1u;
        return;
    }
    Out{e.o}.line(helper(e, "psx_recomp_step") + "(ctx, " + u(mask) + ");");
}

// The names in res, a and b are locals of the generated block, so this must be called between that
// block's opening and closing lines.
void hook_alu(FnEmit& e, uint32_t w, const std::string& res, const std::string& a, const std::string& b) {
    if (e.quiet) return;  // hooks are off for the whole run
    Out{e.o}.line("  if (g_pgxp_active) g_psx_code_links.pgxp_alu(ctx, " + u(w) + ", " + res + ", " + a + ", " + b +
                  ");");
}

// Kernel patch guard: before an instruction inside a patch range, compare the whole range.
void patch_guard(FnEmit& e, uint32_t a) {
    for (const auto& [lo, hi] : e.fl.patch_ranges) {
        if (a < lo || a >= hi) continue;
        std::string words;
        // One word per four bytes, with hi exclusive: a range from 0x100 to 0x110 gives four
        // words. Addresses that are neither code nor in a region are compared against 0.
        for (uint32_t x = lo; x < hi; x += 4) {
            if (!words.empty()) words += ", ";
            words += u(e.p.is_code(x) || e.p.region_of(x) >= 0 ? e.p.word(x) : 0);
        }
        Out o{e.o};
        o.line("{ static const uint32_t k_words[] = {" + words + "};");
        // On a mismatch the function leaves with pc at the instruction about to run, before that
        // instruction has had an effect. The flush comes before the safe point, so the batched
        // state is written back by then.
        o.line("  if (!psx_recomp_words_match(ctx, " + u(lo) + ", k_words, " + std::to_string((hi - lo) / 4) +
               ")) { psx_recomp_flush(); psx_safe_point_at(ctx, " + u(a) + "); ctx->pc = " + u(a) +
               "; goto L_exit; } }");
        e.used_exit = true;
    }
}

// What every emitted instruction starts with: its address and word as a comment, the patch
// guard of a BIOS build and the instruction fetch.
void insn_head(FnEmit& e, uint32_t a, uint32_t w, bool block_start, bool slot = false) {
    char cmt[64];
    std::snprintf(cmt, sizeof cmt, "// %08X: %08X", a, w);
    Out{e.o}.line(cmt);
    if (e.fl.bios) patch_guard(e, a);
    fetch(e, a, block_start, slot);
}

std::string label(uint32_t a) { return "L_" + hex8(a); }

// Continue at target t (a constant) after the flush: a block of this function or the exit.
void go(FnEmit& e, uint32_t t, const std::string& indent) {
    // A local goto needs both tests: a label belongs to a block start, and that block must lie in
    // this function's range. Otherwise the target goes into ctx->pc and control leaves through
    // L_exit. Both ways end in a goto, so text emitted after this isn't reached by falling
    // through.
    Out o{e.o};
    o.line(indent + helper(e, "psx_safe_point_at") + "(ctx, " + u(t) + ");");
    if (e.in_range(t) && e.p.blocks.count(t)) {
        o.line(indent + "goto " + label(t) + ";");
    } else {
        o.line(indent + "ctx->pc = " + u(t) + ";");
        o.line(indent + "goto L_exit;");
        e.used_exit = true;
    }
}

// Here t is C++ text for an address known at run time, such as "target", and is evaluated twice,
// so it must be free of side effects.
void exit_reg(FnEmit& e, const std::string& t, bool restore) {
    Out o{e.o};
    o.line("  " + helper(e, "psx_safe_point_at") + "(ctx, " + t + ");");
    o.line("  ctx->pc = " + t + ";");
    if (restore) o.line("  psx_restore_state_escape();");
    o.line("  goto L_exit;");
    e.used_exit = true;
}

// Overlay code calls through the dispatcher and goes on after the call when it comes back, so
// that a compiled function returns only where its guest function returns (the shadow diff's
// replay relies on that). A call unwound by an inner level leaves the record's pc as it is.
void overlay_call(FnEmit& e, const std::string& target, uint32_t next, const std::string& indent) {
    Out o{e.o};
    o.line(indent + helper(e, "psx_safe_point_at") + "(ctx, " + target + ");");
    o.line(indent + "if (psx_overlay_call(ctx, " + target + ", " + u(next) + ")) goto L_exit;");
    // The target's safe point was passed before the call; the continuation at next gets none here,
    // unlike in go.
    if (e.in_range(next) && e.p.blocks.count(next)) {
        o.line(indent + "goto " + label(next) + ";");
    } else {
        o.line(indent + "ctx->pc = " + u(next) + ";");
        o.line(indent + "goto L_exit;");
    }
    e.used_exit = true;
}

// Guest exception entry from game code: EPC is the instruction, or the branch for a delay slot.
std::string raise(const FnEmit& e, uint32_t a, uint32_t branch, uint32_t code) {
    return helper(e, "psx_recomp_exception") + "(ctx, " + u(branch ? branch : a) + ", " + std::to_string(code) + "u, " +
           (branch ? "1" : "0") + "); goto L_exit;";
}

// Expects the generated local ad. The mask is size - 1: for ad 0x80010002 a word access gives 2
// and leaves, while a halfword access gives 0 and goes on. Without the BIOS or exact_exceptions
// flag no check is emitted.
void align_check(FnEmit& e, uint32_t a, uint32_t size, bool store, uint32_t branch) {
    if (size == 1) return;
    if (e.fl.bios) {
        Out{e.o}.line("  if (ad & " + std::to_string(size - 1) + "u) { psx_unaligned_access(ctx, ad, " + u(a) +
                      "); goto L_exit; }");
    } else if (e.fl.exact_exceptions) {
        // The bad address goes into cop0[8] before the exception is raised, so the guest handler
        // can read it. Code 4 is an address error on a load, 5 on a store.
        Out{e.o}.line("  if (ad & " + std::to_string(size - 1) + "u) { ctx->cop0[8] = ad; " +
                      raise(e, a, branch, store ? 5 : 4) + " }");
    } else {
        return;
    }
    e.used_exit = true;
}

// Returns a braced body to follow an if. Callers place it before the register write, so on
// overflow the destination keeps its old value, as MIPS requires. Code 12 is arithmetic overflow.
std::string overflow_trap(FnEmit& e, uint32_t a, uint32_t branch) {
    e.used_exit = true;
    if (e.fl.bios) return "{ ctx->pc = " + u(a) + "; psx_arith_overflow(ctx); goto L_exit; }";
    return "{ " + raise(e, a, branch, 12) + " }";
}

// Everything but transfers.
void emit_plain(FnEmit& e, uint32_t a, bool block_start, uint32_t branch = 0) {
    const uint32_t w = e.p.word(a);
    const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w), sa = mips_sa(w);
    Out o{e.o};
    insn_head(e, a, w, block_start, branch != 0);
    const std::string W = u(w), A = u(a);
    if (op == MIPS_SPECIAL) {
        const uint32_t fn = mips_fn(w);
        switch (fn) {
        case MIPS_SLL:
        case MIPS_SRL:
        case MIPS_SRA: {
            // The all-zero word is the usual NOP. It still issues, with no registers in the mask.
            if (w == 0) {
                step(e, 0);
                return;
            }
            step(e, bit(rt) | bit(rd));
            // A result for register 0 is dropped after the step, so the instruction still costs
            // its issue but writes nothing.
            if (rd == 0) return;
            const char* expr = fn == MIPS_SLL ? "a << " : fn == MIPS_SRL ? "a >> " : "(uint32_t)((int32_t)a >> ";
            // The operand is copied before the write because source and destination may be the
            // same register. For a shift left by 2 of r4 into r4, holding 3, the hook still sees a
            // = 3 beside r = 12.
            o.line("{ const uint32_t a = " + R(rt) + "; const uint32_t r = " + expr + std::to_string(sa) +
                   (fn == MIPS_SRA ? ")" : "") + "; ctx->gpr[" + std::to_string(rd) + "] = r;");
            hook_alu(e, w, "r", "a", u(sa));
            o.line("}");
            return;
        }
        case MIPS_SLLV:
        case MIPS_SRLV:
        case MIPS_SRAV: {
            step(e, bit(rs) | bit(rt) | bit(rd));
            if (rd == 0) return;
            // MIPS takes the low five bits of the count, so 33 shifts by 1. The mask is also
            // needed in C++, where shifting a 32-bit value by 32 or more is undefined.
            const char* expr = fn == MIPS_SLLV   ? "a << (b & 31)"
                               : fn == MIPS_SRLV ? "a >> (b & 31)"
                                                 : "(uint32_t)((int32_t)a >> (b & 31))";
            o.line("{ const uint32_t a = " + R(rt) + ", b = " + R(rs) + "; const uint32_t r = " + expr + "; ctx->gpr[" +
                   std::to_string(rd) + "] = r;");
            hook_alu(e, w, "r", "a", "b");
            o.line("}");
            return;
        }
        case MIPS_MFHI:
        case MIPS_MFLO: {
            step(e, bit(rd));
            // Waits for a multiply or divide still running before HI or LO is read. It is emitted
            // even when the result goes to register 0, since the wait costs time regardless.
            o.line("psx_muldiv_stall(ctx);");
            if (rd == 0) return;
            const char* src = fn == MIPS_MFHI ? "ctx->hi" : "ctx->lo";
            o.line(std::string("{ const uint32_t v = ") + src + "; ctx->gpr[" + std::to_string(rd) + "] = v;");
            hook_alu(e, w, "v", "v", "0u");
            o.line("}");
            return;
        }
        case MIPS_MTHI:
        case MIPS_MTLO: {
            step(e, bit(rs));
            o.line(std::string("{ const uint32_t v = ") + R(rs) + "; " + (fn == MIPS_MTHI ? "ctx->hi" : "ctx->lo") +
                   " = v;");
            hook_alu(e, w, "v", "v", "0u");
            o.line("}");
            return;
        }
        case MIPS_MULT:
        case MIPS_MULTU:
        case MIPS_DIV:
        case MIPS_DIVU: {
            step(e, bit(rs) | bit(rt));
            // The names a and b are a contract with muldiv_result and muldiv_latency, whose text
            // refers to them. The hook comes after the result so that it gets the new HI and LO.
            o.line("{ const uint32_t a = " + R(rs) + ", b = " + R(rt) + ";");
            e.o += muldiv_result(fn, "  ");
            o.line("  psx_muldiv_set(ctx, " + muldiv_latency(fn) + ");");
            o.line("  if (g_pgxp_active) g_psx_code_links.pgxp_muldiv(ctx, " + W + ", ctx->hi, ctx->lo, a, b);");
            o.line("}");
            return;
        }
        case MIPS_SYSCALL:
            step(e, 0);
            // pc is stored first so that the handler finds the address of the syscall itself. A
            // nonzero result leaves the function with pc as the handler left it.
            o.line("ctx->pc = " + A + ";");
            o.line("if (psx_syscall(ctx, ctx->gpr[2])) goto L_exit;");
            e.used_exit = true;
            return;
        case MIPS_BREAK:
            step(e, 0);
            // The break code is the 20-bit field above the function code: word 0x0007000D gives
            // 0x1C00.
            o.line("psx_break(ctx, " + u((w >> 6) & 0xFFFFF) + ", " + A + ");");
            return;
        default: {
            step(e, bit(rs) | bit(rt) | bit(rd));
            const bool trap = (e.fl.bios || e.fl.exact_exceptions) && (fn == MIPS_ADD || fn == MIPS_SUB);
            // With traps on, ADD and SUB to register 0 must still be computed, since they can
            // overflow even though the result is dropped.
            if (rd == 0 && !trap) return;
            std::string expr;
            switch (fn) {
            case MIPS_ADD:
            case MIPS_ADDU:
                expr = "a + b";
                break;
            case MIPS_SUB:
            case MIPS_SUBU:
                expr = "a - b";
                break;
            case MIPS_AND:
                expr = "a & b";
                break;
            case MIPS_OR:
                expr = "a | b";
                break;
            case MIPS_XOR:
                expr = "a ^ b";
                break;
            case MIPS_NOR:
                expr = "~(a | b)";
                break;
            case MIPS_SLT:
                expr = "(uint32_t)((int32_t)a < (int32_t)b)";
                break;
            case MIPS_SLTU:
                expr = "(uint32_t)(a < b)";
                break;
            }
            o.line("{ const uint32_t a = " + R(rs) + ", b = " + R(rt) + "; const uint32_t r = " + expr + ";");
            if (trap) {
                // The sign bit of the expression is the overflow. Adding 1 to 0x7FFFFFFF gives r =
                // 0x80000000, whose sign differs from both operands. For subtraction the operands
                // must differ in sign and r must differ from a, as in 0x80000000 - 1 = 0x7FFFFFFF.
                const char* ov = fn == MIPS_ADD ? "((a ^ r) & (b ^ r)) >> 31" : "((a ^ b) & (a ^ r)) >> 31";
                o.line(std::string("  if (") + ov + ") " + overflow_trap(e, a, branch));
            }
            if (rd != 0) {
                o.line("  ctx->gpr[" + std::to_string(rd) + "] = r;");
                const bool set = fn == MIPS_SLT || fn == MIPS_SLTU;  // comparisons hand over no operands
                hook_alu(e, w, "r", set ? "0u" : "a", set ? "0u" : "b");
            }
            o.line("}");
            return;
        }
        }
    }
    switch (op) {
    case MIPS_ADDI:
    case MIPS_ADDIU:
    case MIPS_SLTI:
    case MIPS_SLTIU:
    case MIPS_ANDI:
    case MIPS_ORI:
    case MIPS_XORI:
    case MIPS_LUI: {
        step(e, bit(rs) | bit(rt));
        const bool trap = (e.fl.bios || e.fl.exact_exceptions) && op == MIPS_ADDI;
        if (rt == 0 && !trap) return;
        // Relies on opcode order: ANDI, ORI, XORI and LUI are the highest of this group. An
        // immediate of 0xFFFF becomes 0x0000FFFF for ANDI but 0xFFFFFFFF for ADDIU. SLTIU also
        // extends the sign, then compares unsigned.
        const bool zext = op >= MIPS_ANDI;
        const std::string imm = u(zext ? mips_imm(w) : mips_simm(w));
        std::string expr;
        switch (op) {
        case MIPS_ADDI:
        case MIPS_ADDIU:
            expr = "a + b";
            break;
        case MIPS_SLTI:
            expr = "(uint32_t)((int32_t)a < (int32_t)b)";
            break;
        case MIPS_SLTIU:
            expr = "(uint32_t)(a < b)";
            break;
        case MIPS_ANDI:
            expr = "a & b";
            break;
        case MIPS_ORI:
            expr = "a | b";
            break;
        case MIPS_XORI:
            expr = "a ^ b";
            break;
        case MIPS_LUI:
            expr = u(mips_imm(w) << 16);
            break;
        }
        // LUI has no source operand, so it skips the a and b locals; immediate 0x8001 gives
        // 0x80010000.
        if (op == MIPS_LUI) {
            o.line("{ const uint32_t r = " + expr + "; ctx->gpr[" + std::to_string(rt) + "] = r;");
            hook_alu(e, w, "r", "0u", "0u");
            o.line("}");
            return;
        }
        o.line("{ const uint32_t a = " + R(rs) + ", b = " + imm + "; const uint32_t r = " + expr + ";");
        if (trap) {
            // The same overflow test as for ADD, again ahead of the register write.
            o.line("  if (((a ^ r) & (b ^ r)) >> 31) " + overflow_trap(e, a, branch));
        }
        if (rt != 0) {
            o.line("  ctx->gpr[" + std::to_string(rt) + "] = r;");
            const bool set = op == MIPS_SLTI || op == MIPS_SLTIU;  // comparisons hand over no operands
            hook_alu(e, w, "r", set ? "0u" : "a", set ? "0u" : "b");
        }
        o.line("}");
        return;
    }
    case MIPS_COP0: {
        // COP0 moves name no register in the issue mask, as in the interpreter's role table.
        if (rs == 0x00) {  // MFC0
            step(e, 0);
            o.line("{ const uint32_t v = ctx->cop0[" + std::to_string(rd) + "];");
            if (rt) o.line("  ctx->gpr[" + std::to_string(rt) + "] = v;");
            // Replaces the note of an earlier pending load with rt and no credit, also when rt is
            // 0.
            o.line("  ctx->ld_pending_reg = " + std::to_string(rt) + "; ctx->ld_pending_credit = 0;");
            hook_alu(e, w, "v", "0u", "0u");
            o.line("}");
        } else if (rs == 0x04) {  // MTC0
            step(e, 0);
            o.line("ctx->cop0[" + std::to_string(rd) + "] = " + R(rt) + ";");
            // Registers 12 and 13 are the status and cause registers. A delay slot is left out
            // because the instruction after it is not the one at a + 4.
            if ((rd == 12 || rd == 13) && !e.fl.bios && e.fl.exact_exceptions && !branch) {
                // A software interrupt raised or unmasked here is taken before the next instruction.
                const std::string next = u(a + 4);
                // Bits 8 and 9 are the software interrupts, pending in cause and enabled in
                // status; bit 0 of status is the global enable. Status 0x101 with cause 0x100
                // passes the test, status 0x100 does not.
                o.line("if ((ctx->cop0[12] & ctx->cop0[13] & 0x300u) && (ctx->cop0[12] & 1u)) {");
                o.line("  " + helper(e, "psx_recomp_flush") + "(); " + helper(e, "psx_safe_point_at") + "(ctx, " +
                       next + ");");
                o.line("}");
                e.fetch_next = true;  // the handler may have replaced the cache line
            }
        } else {  // RFE
            step(e, 0);
            // Pops the stack of mode and interrupt bits: bits 2 to 5 move down to 0 to 3, while
            // bits 4 and 5 stay. A status of 0x14 becomes 0x15.
            o.line("{ const uint32_t sr = ctx->cop0[12]; ctx->cop0[12] = (sr & ~0xFu) | ((sr >> 2) & 0xFu); }");
            o.line("psx_rfe_mark_escape();");
        }
        return;
    }
    case MIPS_COP2: {
        step(e, 0);
        // Bit 25 of the word marks a GTE command rather than a register move; the low 25 bits are
        // the command, so 0x4A180001 passes 0x00180001.
        if (rs & 0x10) {
            o.line("gte_execute(ctx, " + u(w & 0x1FFFFFF) + ");");
            return;
        }
        // An rs of 2 or 6 moves a control register, 0 or 4 a data register. Both arms below open a
        // brace and declare v, which the shared hook and closing line rely on.
        const bool ctrl = rs == 0x02 || rs == 0x06;
        if (rs == 0x00 || rs == 0x02) {
            o.line("psx_gte_read(ctx, " + std::to_string(rt) + ");");
            o.line(std::string("{ const uint32_t v = ") + (ctrl ? "gte_read_ctrl" : "gte_read_data") + "(ctx, " +
                   std::to_string(rd) + ");");
            if (rt) o.line("  ctx->gpr[" + std::to_string(rt) + "] = v;");
        } else {
            o.line("psx_gte_stall(ctx);");
            o.line("{ const uint32_t v = " + R(rt) + "; " + (ctrl ? "gte_write_ctrl" : "gte_write_data") + "(ctx, " +
                   std::to_string(rd) + ", v);");
        }
        o.line("  if (g_pgxp_active) g_psx_code_links.pgxp_cop2(ctx, " + W + ", v, 0u);");
        o.line("}");
        return;
    }
    case MIPS_LB:
    case MIPS_LH:
    case MIPS_LWL:
    case MIPS_LW:
    case MIPS_LBU:
    case MIPS_LHU:
    case MIPS_LWR: {
        const uint32_t size = (op == MIPS_LB || op == MIPS_LBU) ? 1 : (op == MIPS_LH || op == MIPS_LHU) ? 2 : 4;
        // The offset is sign-extended and added modulo 2^32: base 0x80010000 with offset -4 gives
        // 0x8000FFFC.
        o.line("{ const uint32_t ad = " + R(rs) + " + " + u(mips_simm(w)) + ";");
        if (op != MIPS_LWL && op != MIPS_LWR) align_check(e, a, size, false, branch);
        // Loads make no step call. The mask of the base register goes to the read helper instead,
        // together with the destination.
        const std::string args = "(ctx, ad, " + std::to_string(rt) + ", " + u(bit(rs)) + ")";
        std::string val;
        switch (op) {
        case MIPS_LB:
            // The casts through int8_t and int32_t extend the sign: byte 0x80 becomes 0xFFFFFF80,
            // where LBU gives 0x80.
            val = "(uint32_t)(int32_t)(int8_t)psx_cyc_load_byte" + args;
            break;
        case MIPS_LBU:
            val = "psx_cyc_load_byte" + args;
            break;
        case MIPS_LH:
            val = "(uint32_t)(int32_t)(int16_t)psx_cyc_load_half" + args;
            break;
        case MIPS_LHU:
            val = "psx_cyc_load_half" + args;
            break;
        case MIPS_LW:
            val = "psx_cyc_load_word" + args;
            break;
        case MIPS_LWL:
            // LWL and LWR replace part of the register, so the old value of rt goes in as well.
            // They exist for unaligned addresses and therefore skip align_check.
            val = "psx_recomp_lwl(ctx, ad, " + R(rt) + ", " + std::to_string(rt) + ", " + u(bit(rs)) + ")";
            break;
        case MIPS_LWR:
            val = "psx_recomp_lwr(ctx, ad, " + R(rt) + ", " + std::to_string(rt) + ", " + u(bit(rs)) + ")";
            break;
        }
        o.line("  const uint32_t v = " + val + ";");
        // A load to register 0 still does the read, which can have effects on the bus and on
        // timing; the value alone is dropped.
        if (rt) o.line("  ctx->gpr[" + std::to_string(rt) + "] = v;");
        o.line("  if (g_pgxp_active) g_psx_code_links.pgxp_load(ctx, " + W + ", ad, v);");
        o.line("}");
        return;
    }
    case MIPS_SB:
    case MIPS_SH:
    case MIPS_SWL:
    case MIPS_SW:
    case MIPS_SWR: {
        step(e, bit(rs) | bit(rt));
        const uint32_t size = op == MIPS_SB ? 1 : op == MIPS_SH ? 2 : 4;
        o.line("{ const uint32_t ad = " + R(rs) + " + " + u(mips_simm(w)) + "; const uint32_t v = " + R(rt) + ";");
        if (op != MIPS_SWL && op != MIPS_SWR) align_check(e, a, size, true, branch);
        // Set before the write, so that code the write reaches can see which instruction stored.
        o.line("  g_debug_last_store_pc = " + A + ";");
        // Stores may go straight into RAM where the bus would only store and note them. The
        // stores it drops or records by their pc are a console BIOS's, which runs as a module,
        // or reach the kernel's RAM below 0x10000, which the quiet store leaves to the bus.
        const bool quiet = e.fl.bios || (a & 0x1FFFFFFFu) >= 0x10000u;
        // The test looks at the address of the storing instruction, with the segment bits masked
        // off. Without the BIOS flag, code at 0x8000FFFC maps to 0xFFFC and calls the ctx pointer
        // directly; code at 0x80010000 maps to 0x10000 and uses psx_recomp_store.
        const std::string store = "  " + helper(e, "psx_recomp_store");
        switch (op) {
        case MIPS_SB:
            o.line(quiet ? store + "(ctx->write_byte, psx_write_byte, ad, v & 0xFFu, 1u);"
                         : "  ctx->write_byte(ad, v & 0xFFu);");
            break;
        case MIPS_SH:
            o.line(quiet ? store + "(ctx->write_half, psx_write_half, ad, v & 0xFFFFu, 2u);"
                         : "  ctx->write_half(ad, v & 0xFFFFu);");
            break;
        case MIPS_SW:
            o.line(quiet ? store + "(ctx->write_word, psx_write_word, ad, v, 4u);" : "  ctx->write_word(ad, v);");
            break;
        case MIPS_SWL:
            o.line("  psx_recomp_swl(ctx, ad, v);");
            break;
        case MIPS_SWR:
            o.line("  psx_recomp_swr(ctx, ad, v);");
            break;
        }
        o.line("  if (g_pgxp_active) g_psx_code_links.pgxp_store(ctx, " + W + ", ad, v);");
        o.line("}");
        return;
    }
    case MIPS_LWC2: {  // LWC2: issue with mask 0, GTE stall, then the timed read
        step(e, 0);
        o.line("{ const uint32_t ad = " + R(rs) + " + " + u(mips_simm(w)) + ";");
        // The check precedes the stall and the register write, so a faulting load leaves the GTE
        // register unchanged.
        align_check(e, a, 4, false, branch);
        o.line("  psx_gte_stall(ctx);");
        o.line("  const uint32_t v = psx_cyc_lwc2_read(ctx, ad);");
        o.line("  gte_write_data(ctx, " + std::to_string(rt) + ", v);");
        o.line("  if (g_pgxp_active) g_psx_code_links.pgxp_cop2(ctx, " + W + ", v, ad);");
        o.line("}");
        return;
    }
    case MIPS_SWC2: {  // SWC2
        step(e, 0);
        o.line("{ const uint32_t ad = " + R(rs) + " + " + u(mips_simm(w)) + ";");
        align_check(e, a, 4, true, branch);
        o.line("  psx_gte_stall(ctx);");
        o.line("  g_debug_last_store_pc = " + A + ";");
        // Read after the stall, because a GTE command still running may yet change the register.
        o.line("  const uint32_t v = gte_read_data(ctx, " + std::to_string(rt) + ");");
        o.line("  ctx->write_word(ad, v);");
        o.line("  gte_precision_store_word(ad, " + std::to_string(rt) + ");");
        o.line("  if (g_pgxp_active) g_psx_code_links.pgxp_cop2(ctx, " + W + ", v, ad);");
        o.line("}");
        return;
    }
    // Such a word gets its head and this comment, but no step and no effect on the registers.
    default:
        o.line("// not translated");
        return;
    }
}

}  // namespace

// True for instructions whose translation is a step, register writes and a hook, which are the
// parts quiet mode can batch or drop. Memory access, stalls, coprocessor moves and exits rule a
// word out. This list must agree with emit_plain: MFHI and MFLO are absent because they emit a
// stall.
bool quiet_capable(const Flavour& fl, uint32_t w) {
    const bool traps = fl.bios || fl.exact_exceptions;
    if (mips_op(w) == MIPS_SPECIAL) {
        switch (mips_fn(w)) {
        case MIPS_SLL:
        case MIPS_SRL:
        case MIPS_SRA:
        case MIPS_SLLV:
        case MIPS_SRLV:
        case MIPS_SRAV:
        case MIPS_MTHI:
        case MIPS_MTLO:
        case MIPS_ADDU:
        case MIPS_SUBU:
        case MIPS_AND:
        case MIPS_OR:
        case MIPS_XOR:
        case MIPS_NOR:
        case MIPS_SLT:
        case MIPS_SLTU:
            return true;
        case MIPS_ADD:
        case MIPS_SUB:
            // With traps on, an overflow could leave in the middle of a run, so ADD and SUB
            // qualify just when no check is emitted.
            return !traps;
        default:
            return false;
        }
    }
    switch (mips_op(w)) {
    case MIPS_ADDIU:
    case MIPS_SLTI:
    case MIPS_SLTIU:
    case MIPS_ANDI:
    case MIPS_ORI:
    case MIPS_XORI:
    case MIPS_LUI:
        return true;
    case MIPS_ADDI:
        return !traps;
    default:
        return false;
    }
}

// Everything a transfer does after its delay slot: the flush, then the safe point and the
// continuation; `taken` (branches) and `target` (register jumps) are in scope.
void emit_transfer_tail(FnEmit& e, uint32_t a, const std::string& flush) {
    const uint32_t w = e.p.word(a);
    uint32_t t = 0;
    const Flow f = classify(w, a, &t);
    Out o{e.o};
    const uint32_t rs = mips_rs(w);
    // Skips the transfer and its delay slot: for a branch at 0x80010000 both the fall-through and
    // the link address are 0x80010008.
    const uint32_t next = a + 8;
    // An empty flush emits nothing. Otherwise it must come first, ahead of the safe points that
    // follow.
    if (!flush.empty()) o.line(flush);
    switch (f) {
    case Flow::Branch: {
        const bool link = mips_op(w) == MIPS_REGIMM && regimm_links(w);
        o.line("if (taken) {");
        if (link && e.fl.overlay) {
            overlay_call(e, u(t), next, "  ");
        } else if (link) {
            // Outside overlays a linking branch leaves through L_exit even if its target is a
            // block of this function. The guest return address is already in gpr[31].
            o.line("  " + helper(e, "psx_safe_point_at") + "(ctx, " + u(t) + ");");
            o.line("  ctx->pc = " + u(t) + ";");
            o.line("  goto L_exit;");
            e.used_exit = true;
        } else {
            go(e, t, "  ");
        }
        o.line("}");
        // The not-taken path. It needs no else, since each form of the taken arm ends in a goto.
        go(e, next, "");
        break;
    }
    case Flow::Jump:
        go(e, t, "");
        break;
    case Flow::Call:
        if (e.fl.overlay) {
            overlay_call(e, u(t), next, "");
            break;
        }
        o.line(helper(e, "psx_safe_point_at") + "(ctx, " + u(t) + ");");
        o.line("ctx->pc = " + u(t) + ";");
        o.line("goto L_exit;");
        e.used_exit = true;
        break;
    case Flow::JumpReg:
    case Flow::CallReg: {
        const bool call = f == Flow::CallReg;
        // A jump through register 31 is treated as a return and gets no table lookup.
        if (!call && rs != 31) {
            auto jt = e.p.jump_tables.find(a);
            if (jt != e.p.jump_tables.end()) {
                std::string cases;
                for (uint32_t x : jt->second) {
                    // Entries without a label in this function are left out of the switch. Such a
                    // target falls through default to exit_reg below, as does an address the table
                    // doesn't list.
                    if (!e.in_range(x) || !e.p.blocks.count(x)) continue;
                    cases += "  case " + u(x) + ": " + helper(e, "psx_safe_point_at") + "(ctx, " + u(x) + "); goto " +
                             label(x) + ";\n";
                }
                if (!cases.empty()) {
                    o.line("switch (target) {");
                    e.o += cases;
                    o.line("  default: break;");
                    o.line("}");
                }
            }
        }
        if (call && e.fl.overlay) {
            overlay_call(e, "target", next, "");
            break;
        }
        // Applies to returns through register 31, and is decided by the function's first entry, so
        // entries must not be empty.
        const bool restore = !call && rs == 31 && e.fl.restore_functions.count(e.f.entries.front());
        exit_reg(e, "target", restore);
        break;
    }
    default:
        break;
    }
}

// Returns text that reads the locals a and b and sets HI and LO. A function code other than the
// first three is treated as DIVU, so callers must pass one of the four.
std::string muldiv_result(uint32_t fn, const std::string& ind) {
    std::string o;
    auto line = [&](const std::string& s) { o += "  " + ind + s + "\n"; };
    if (fn == MIPS_MULT) {
        // Both operands are widened with their sign: 0xFFFFFFFF times 2 gives HI 0xFFFFFFFF and LO
        // 0xFFFFFFFE. MULTU widens without sign and gives HI 1 for the same operands.
        line("const uint64_t m = (uint64_t)((int64_t)(int32_t)a * (int64_t)(int32_t)b);");
        line("ctx->hi = (uint32_t)(m >> 32); ctx->lo = (uint32_t)m;");
    } else if (fn == MIPS_MULTU) {
        line("const uint64_t m = (uint64_t)a * b;");
        line("ctx->hi = (uint32_t)(m >> 32); ctx->lo = (uint32_t)m;");
    } else if (fn == MIPS_DIV) {
        // Division by zero doesn't trap on MIPS and is undefined in C++, so the hardware's results
        // are written out: the quotient is -1 for a nonnegative dividend and 1 for a negative one,
        // and the remainder is the dividend.
        line("if (b == 0) { ctx->lo = (int32_t)a >= 0 ? 0xFFFFFFFFu : 1u; ctx->hi = a; }");
        // The one signed quotient that doesn't fit in 32 bits, also undefined in C++, needs its
        // own case. Other quotients truncate toward zero: -7 / 2 gives LO -3 and HI -1.
        line("else if (a == 0x80000000u && b == 0xFFFFFFFFu) { ctx->lo = 0x80000000u; ctx->hi = 0; }");
        line("else { ctx->lo = (uint32_t)((int32_t)a / (int32_t)b); ctx->hi = (uint32_t)((int32_t)a % (int32_t)b); }");
    } else {
        line("if (b == 0) { ctx->lo = 0xFFFFFFFFu; ctx->hi = a; }");
        line("else { ctx->lo = a / b; ctx->hi = a % b; }");
    }
    return o;
}

// The multiply latency depends on the operand a, so that text must be used where a is in scope;
// division takes a constant.
std::string muldiv_latency(uint32_t fn) {
    return fn == MIPS_MULT    ? "psx_mult_latency_s(a)"
           : fn == MIPS_MULTU ? "psx_mult_latency_u(a)"
                              : "PSX_DIV_LATENCY";
}

// Takes the address of the transfer, not of the slot, which lies four bytes on.
void emit_delay_slot(FnEmit& e, uint32_t a) { emit_plain(e, a + 4, false, a); }

void emit_go(FnEmit& e, uint32_t t, const std::string& indent) { go(e, t, indent); }

// Returns how many instructions the caller may advance past: 1 for an ordinary one, 2 for a
// transfer with its slot, but 1 if the slot must also be emitted as a block start.
uint32_t emit_instruction(FnEmit& e, uint32_t a, bool block_start) {
    const uint32_t w = e.p.word(a);
    uint32_t t = 0;
    const Flow f = classify(w, a, &t);
    if (!is_transfer(f)) {
        emit_plain(e, a, block_start);
        if (f == Flow::Break) {
            Out{e.o}.line("goto L_exit;");
            e.used_exit = true;
        }
        return 1;
    }
    Out o{e.o};
    insn_head(e, a, w, block_start);
    const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
    const uint32_t next = a + 8;
    // The braces keep taken and target local. Without them, a goto to a later label would jump
    // past their initialization, which C++ rejects.
    o.line("{");
    switch (f) {
    case Flow::Branch: {
        std::string cond;
        bool link = false;
        uint32_t mask = bit(rs);
        switch (op) {
        case MIPS_REGIMM:
            link = regimm_links(w);
            // Bit 0 of rt picks the condition: 1 for greater than or equal to zero, 0 for less
            // than zero. With rs 0 the first form is constantly true.
            cond = (rt & 1) ? "(int32_t)" + R(rs) + " >= 0" : "(int32_t)" + R(rs) + " < 0";
            if (link) mask |= 1u << 31;
            break;
        case MIPS_BEQ:
            cond = R(rs) + " == " + R(rt);
            mask |= bit(rt);
            break;
        case MIPS_BNE:
            cond = R(rs) + " != " + R(rt);
            mask |= bit(rt);
            break;
        case MIPS_BLEZ:
            cond = "(int32_t)" + R(rs) + " <= 0";
            break;
        case MIPS_BGTZ:
            cond = "(int32_t)" + R(rs) + " > 0";
            break;
        }
        step(e, mask);
        // Evaluated before the link and the delay slot, either of which may change a register
        // being compared. The branch must decide on the old values.
        o.line("const bool taken = " + cond + ";");
        // The link is written whether or not the branch is taken, and before the slot, which
        // therefore sees the new value.
        if (link) o.line("ctx->gpr[31] = " + u(next) + ";");
        emit_plain(e, a + 4, false, a);
        break;
    }
    case Flow::Jump:
        step(e, 0);
        emit_plain(e, a + 4, false, a);
        break;
    case Flow::Call:
        step(e, 1u << 31);
        o.line("ctx->gpr[31] = " + u(next) + ";");
        emit_plain(e, a + 4, false, a);
        break;
    case Flow::JumpReg:
    case Flow::CallReg: {
        const bool call = f == Flow::CallReg;
        step(e, bit(rs) | (call ? bit(rd) : 0));
        // Copied before the link and the slot can overwrite rs; a call whose rd equals rs still
        // goes to the old address.
        o.line("const uint32_t target = " + R(rs) + ";");
        if (!e.fl.bios && e.fl.exact_exceptions) {
            // A misaligned target faults at the jump itself, before its link and delay slot.
            // The quiet copy charged the delay slot's issue up front; the fault comes before it.
            const std::string undo = e.quiet ? "g_psx_cyc_batch -= 1u; " : "";
            // The 0 for branch reports the jump itself: target 0x80010002 raises code 4 with the
            // exception address at a and the delay flag clear.
            o.line("if (target & 3u) { " + undo + "ctx->cop0[8] = target; " + raise(e, a, 0, 4) + " }");
            e.used_exit = true;
        }
        if (call && rd) o.line("ctx->gpr[" + std::to_string(rd) + "] = " + u(next) + ";");
        emit_plain(e, a + 4, false, a);
        break;
    }
    default:
        break;
    }
    emit_transfer_tail(e, a, helper(e, "psx_recomp_flush") + "();");
    o.line("}");
    // The delay slot belongs to this transfer unless it also starts a block of its own.
    return e.p.blocks.count(a + 4) && e.in_range(a + 4) ? 1 : 2;
}

}  // namespace recomp
