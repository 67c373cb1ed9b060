// The fill form of a store loop (runtime/exec/recomp_fill.h): the loop is recognised by its
// shape, whatever its addresses, and its head tests whether the next passes may run as one fill.
#include <algorithm>
#include <vector>

#include "tools/recomp/recomp_emit.h"
#include "tools/recomp/recomp_mips.h"

namespace recomp {

namespace {

std::string u(uint32_t v) { return "0x" + hex8(v) + "u"; }
// Register 0 gets an empty mask, so reads and writes of the hardwired zero never count against the
// checks made with these masks.
uint32_t bit(uint32_t r) { return r == 0 ? 0u : (1u << r); }

// PsxFillGoesOn, by the ends of the names.
enum GoesOn { kNe, kLt, kLe, kGt, kGe };
// Indexed by GoesOn, so the two lists must keep the same order.
const char* const kGoesOn[] = {"NE", "LT", "LE", "GT", "GE"};

// One pass from the head in the order it runs, following the one conditional branch the way
// `take` says: the instructions, and each transfer's delay slot (its index) with where it goes.
struct Pass {
    // Addresses in execution order, not address order: a delay slot follows its branch, then comes
    // wherever the transfer leads.
    std::vector<uint32_t> pcs;
    std::vector<std::pair<size_t, uint32_t>> transfers;
    size_t branch = 0;  // index of the conditional branch
    bool taken = false;
};

// Simulates one trip round the loop and succeeds only if it comes back to `head` after exactly one
// conditional branch. On false, `out` may be partly filled and must be discarded.
bool walk(const Program& p, const Function& f, const Flavour& fl, uint32_t head, bool take, Pass& out) {
    const auto usable = [&](uint32_t a) {
        // The head has to be the lowest address of the loop, so a pass that reaches back before it
        // is refused.
        if (a < head || a >= f.end || !p.is_code(a) || p.image->regions[p.region_of(a)].uncached) return false;
        for (const auto& [lo, hi] : fl.patch_ranges)
            if (a >= lo && a < hi) return false;
        return true;
    };
    bool branch = false;
    uint32_t pc = head;
    // The cap also ends walks that circle without ever meeting the head; they fall out to the
    // final false.
    while (out.pcs.size() < 32) {
        if (!usable(pc)) return false;
        const uint32_t w = p.word(pc);
        uint32_t t = 0;
        const Flow flow = classify(w, pc, &t);
        if (flow == Flow::None) {
            out.pcs.push_back(pc);
            pc += 4;
            continue;
        }
        if (flow != Flow::Branch && flow != Flow::Jump) return false;
        uint32_t unused = 0;
        // The delay slot runs whichever way the branch goes, so it must be usable too and must not
        // be a transfer itself.
        if (!usable(pc + 4) || classify(p.word(pc + 4), pc + 4, &unused) != Flow::None) return false;
        const uint32_t op = mips_op(w);
        uint32_t next = t;
        // `beq r0, r0` is always taken, so it counts as a plain jump and does not use up the one
        // conditional branch.
        if (flow == Flow::Branch && !(op == MIPS_BEQ && mips_rs(w) == 0 && mips_rt(w) == 0)) {
            if ((op != MIPS_BEQ && op != MIPS_BNE) || branch) return false;
            branch = true;
            out.branch = out.pcs.size();
            out.taken = take;
            // Falling through resumes after the delay slot, hence 8 and not 4. It is still
            // recorded as a transfer below.
            if (!take) next = pc + 8;
        }
        out.pcs.push_back(pc);
        out.pcs.push_back(pc + 4);
        if (next < f.start || next >= f.end || !p.blocks.count(next)) return false;
        // Both instructions are already pushed, so the last index is the delay slot.
        out.transfers.push_back({out.pcs.size() - 1, next});
        pc = next;
        if (pc == head) return branch;
    }
    return false;
}

// The loop's descriptor (its C++ initialiser) and what the head sets after a fill.
struct Fill {
    std::string init;
    std::string sets;
};

// Walks the loop, sorts its instructions into one store, one step, at most one compare and any
// constants, then proves that many passes can be replaced by a fill. `out` is written only once
// every test has passed.
bool recognise(const Program& p, const Function& f, const Flavour& fl, uint32_t head, Fill& out) {
    Pass pass;
    {
        Pass a, b;
        const bool ta = walk(p, f, fl, head, true, a), tb = walk(p, f, fl, head, false, b);
        // Exactly one direction may lead back to the head. If neither does there is no loop of
        // this shape, and if both do the branch does not decide the exit.
        if (ta == tb) return false;
        pass = ta ? a : b;
    }
    // Indexes into pass.pcs, with -1 meaning not found yet.
    int store = -1, step = -1, compare = -1;
    uint32_t written = 0, read = 0, touched = 0;
    // Each register the pass writes, it writes once.
    const auto write = [&](uint32_t r) {
        const bool again = (written & bit(r)) != 0;
        written |= bit(r);
        return !again;
    };
    std::vector<std::pair<uint32_t, uint32_t>> constants;
    for (size_t i = 0; i < pass.pcs.size(); ++i) {
        const uint32_t a = pass.pcs[i], w = p.word(a);
        const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
        uint32_t t = 0;
        const Flow flow = classify(w, a, &t);
        // A nop touches no register, but it stays in pass.pcs and so still counts towards the
        // cycles.
        if (w == 0) continue;
        if (flow != Flow::None) {
            read |= bit(rs) | bit(rt);
            touched |= bit(rs) | bit(rt);
            continue;
        }
        if (op == MIPS_SB || op == MIPS_SH || op == MIPS_SW) {
            if (store >= 0) return false;
            store = static_cast<int>(i);
            read |= bit(rs) | bit(rt);
            touched |= bit(rs) | bit(rt);
        } else if (op == MIPS_ADDIU && rt == rs && rt != 0 && mips_simm(w) != 0) {
            if (step >= 0) return false;
            step = static_cast<int>(i);
            read |= bit(rs);
            if (!write(rt)) return false;
            touched |= bit(rt);
        } else if ((op == MIPS_SPECIAL && (mips_fn(w) == MIPS_SLT || mips_fn(w) == MIPS_SLTU) && rd != 0) ||
                   ((op == MIPS_SLTI || op == MIPS_SLTIU) && rt != 0)) {
            if (compare >= 0) return false;
            compare = static_cast<int>(i);
            const uint32_t dst = op == MIPS_SPECIAL ? rd : rt;
            read |= bit(rs) | (op == MIPS_SPECIAL ? bit(rt) : 0u);
            if (!write(dst)) return false;
            touched |= bit(rs) | bit(rt) | (op == MIPS_SPECIAL ? bit(rd) : 0u);
        } else if ((op == MIPS_LUI || ((op == MIPS_ORI || op == MIPS_ADDIU) && rs == 0)) && rt != 0) {
            if (!write(rt)) return false;
            touched |= bit(rt);
            constants.push_back({rt, op == MIPS_LUI ? mips_imm(w) << 16 : op == MIPS_ORI ? mips_imm(w) : mips_simm(w)});
        } else {
            // Any other instruction, a load or a second kind of arithmetic for instance, refuses
            // the whole loop.
            return false;
        }
    }
    if (store < 0 || step < 0) return false;
    // Game code below 0x10000 stores through the bus.
    if (!fl.bios && (pass.pcs[store] & 0x1FFFFFFFu) < 0x10000u) return false;
    const uint32_t sw = p.word(pass.pcs[store]), stw = p.word(pass.pcs[step]), bw = p.word(pass.pcs[pass.branch]);
    const uint32_t base = mips_rt(stw), value = mips_rt(sw);
    const int32_t stride = static_cast<int32_t>(mips_simm(stw));
    const uint32_t width = mips_op(sw) == MIPS_SB ? 1 : mips_op(sw) == MIPS_SH ? 2 : 4;
    // The store must go through the stepped register, its value must stay the same from pass to
    // pass, and the stride must be a whole number of units: a word store stepping by -8 passes,
    // one stepping by 2 does not.
    if (mips_rs(sw) != base || (written & bit(value)) || stride % static_cast<int32_t>(width) != 0) return false;
    // The constants are written and never read; the step writes the base alone.
    for (const auto& [r, v] : constants)
        if (read & bit(r)) return false;

    // The compare that decides whether the loop goes on.
    const bool nonzero_on = (mips_op(bw) == MIPS_BNE) == pass.taken;  // goes on while its operands differ
    const uint32_t brs = mips_rs(bw), brt = mips_rt(bw);
    uint32_t goes_on = kNe, bound_reg = 0, bound = 0, compare_at = 0, sets_reg = 0, sets_value = 0;
    bool is_signed = false;
    if (brs == base || brt == base) {
        // The branch compares the induction register with the bound itself.
        if (compare >= 0 || !nonzero_on || brs == brt) return false;
        bound_reg = brs == base ? brt : brs;
        compare_at = static_cast<uint32_t>(pass.branch);
        goes_on = kNe;
    } else {
        // A compare in the branch's delay slot has index branch + 1 and is refused, since the
        // branch would see the previous pass's result.
        if (compare < 0 || static_cast<size_t>(compare) > pass.branch) return false;
        const uint32_t cw = p.word(pass.pcs[compare]);
        const uint32_t cop = mips_op(cw);
        const uint32_t rc = cop == MIPS_SPECIAL ? mips_rd(cw) : mips_rt(cw);
        // The branch must test the compare's result against register 0, in either operand order.
        if (!((brs == rc && brt == 0) || (brt == rc && brs == 0)) || rc == base) return false;
        // rc is read by the branch alone.
        if (mips_rs(cw) == rc || (cop == MIPS_SPECIAL && mips_rt(cw) == rc) || mips_rs(sw) == rc || mips_rt(sw) == rc)
            return false;
        is_signed = (cop == MIPS_SPECIAL && mips_fn(cw) == MIPS_SLT) || cop == MIPS_SLTI;
        bool below;  // rc = base < bound, else rc = bound < base
        if (cop == MIPS_SPECIAL) {
            if (mips_rs(cw) == base && mips_rt(cw) != base) {
                below = true;
                bound_reg = mips_rt(cw);
            } else if (mips_rt(cw) == base && mips_rs(cw) != base) {
                below = false;
                bound_reg = mips_rs(cw);
            } else {
                return false;
            }
        } else {
            if (mips_rs(cw) != base) return false;
            below = true;
            bound = mips_simm(cw);
        }
        // For `slt r2, r4, r5` with base r4, `bne r2, r0, head` gives LT and `beq r2, r0, head`
        // gives GE.
        goes_on = below ? (nonzero_on ? kLt : kGe) : (nonzero_on ? kGt : kLe);
        // The step must move the base towards the bound: LT and LE need a positive stride, GT and
        // GE a negative one.
        if ((goes_on == kLt || goes_on == kLe) != (stride > 0)) return false;
        compare_at = static_cast<uint32_t>(compare);
        sets_reg = rc;
        // What the compare leaves in its register after any pass that goes on.
        sets_value = nonzero_on ? 1u : 0u;
    }
    // A bound that the loop itself changes cannot be tested once for many passes. With an
    // immediate bound, bound_reg is 0 and this passes.
    if (written & bit(bound_reg)) return false;
    if (bound_reg == 0 && compare < 0) bound = 0;

    // The safe points: one after each transfer, at where it goes, all apart, the last the head.
    const size_t m = pass.transfers.size();
    // Four is also the length of the check lists emitted below, and `list` would silently drop any
    // further entries.
    if (m == 0 || m > 4) return false;
    for (size_t i = 0; i < m; ++i)
        for (size_t j = i + 1; j < m; ++j)
            if (pass.transfers[i].second == pass.transfers[j].second) return false;
    // Addresses in the pass that start a 16-byte line or a block. The head is among them, as walk
    // accepts it only as a block start.
    std::vector<uint32_t> lines;
    for (uint32_t a : pass.pcs)
        if ((a & 15u) == 0 || p.blocks.count(a)) lines.push_back(a);
    if (lines.size() > 8) return false;
    // Transfers completed before the store runs; a store sitting in a transfer's own delay slot
    // does not count that transfer.
    uint32_t store_after = 0;
    for (const auto& [slot, to] : pass.transfers)
        if (slot < static_cast<size_t>(store)) ++store_after;

    // Writes exactly `n` entries, padding a short vector with 0u.
    const auto list = [](const std::vector<uint32_t>& v, size_t n) {
        std::string s = "{";
        for (size_t i = 0; i < n; ++i) s += (i ? ", " : "") + (i < v.size() ? "0x" + hex8(v[i]) + "u" : std::string("0u"));
        return s + "}";
    };
    std::vector<uint32_t> check_pc, check_at;
    for (const auto& [slot, to] : pass.transfers) {
        check_pc.push_back(to);
        // Instructions run by the time the transfer lands: with the delay slot at index 2, three
        // have run.
        check_at.push_back(static_cast<uint32_t>(slot + 1));
    }
    // Designated initialisers must follow the order in which PsxFillLoop declares its fields. The
    // two stepped_at flags tell whether the base has already moved when the store or the compare
    // runs. In `sw; bne; addiu`, with the step in the delay slot, both are 0.
    out.init = "{.head = " + u(head) + ", .store_pc = " + u(pass.pcs[store]) +
               ", .cycles = " + std::to_string(pass.pcs.size()) + "u, .stride = " + std::to_string(stride) +
               ", .offset = " + std::to_string(static_cast<int32_t>(mips_simm(sw))) + ", .bound = " + u(bound) +
               ", .touched = " + u(touched) + ", .width = " + std::to_string(width) +
               ", .base = " + std::to_string(base) + ", .value = " + std::to_string(value) +
               ", .bound_reg = " + std::to_string(bound_reg) + ", .goes_on = PSX_FILL_" + kGoesOn[goes_on] +
               ", .signed_compare = " + (is_signed ? "1" : "0") +
               ", .stepped_at_store = " + (step < store ? "1" : "0") +
               ", .stepped_at_compare = " + (static_cast<uint32_t>(step) < compare_at ? "1" : "0") +
               ", .checks = " + std::to_string(m) + ", .store_after = " + std::to_string(store_after) +
               ", .lines = " + std::to_string(lines.size()) + ", .pad = 0, .check_pc = " + list(check_pc, 4) +
               ", .check_at = " + list(check_at, 4) + ", .line_pc = " + list(lines, 8) + "}";
    // These statements leave the registers as k real passes would. A negative stride is written as
    // its unsigned equivalent, -4 as 0xFFFFFFFCu, and relies on wraparound.
    out.sets = "    ctx->gpr[" + std::to_string(base) + "] += k * " + u(static_cast<uint32_t>(stride)) + ";\n";
    // Zero means the branch tested the base directly, so there is no compare result to set.
    if (sets_reg) out.sets += "    ctx->gpr[" + std::to_string(sets_reg) + "] = " + u(sets_value) + ";\n";
    for (const auto& [r, v] : constants) out.sets += "    ctx->gpr[" + std::to_string(r) + "] = " + u(v) + ";\n";
    return true;
}

}  // namespace

// Returns the test to place at the loop's head and appends its descriptor to `decls`, or returns
// an empty string and leaves `decls` alone when the loop does not qualify.
std::string emit_fill_form(const Program& p, const Function& f, const Flavour& fl, uint32_t head, std::string& decls) {
    if (fl.overlay || fl.module) return "";
    Fill fill;
    if (!recognise(p, f, fl, head, fill)) return "";
    const std::string name = "psx_fill_" + hex8(head);
    // The include goes in only ahead of the first descriptor, so calls for one output should share
    // the same `decls`.
    if (decls.empty()) decls = "#include \"runtime/exec/recomp_fill.h\"\n";
    // Named after the head address, so emitting the same head twice into one output would define
    // the name twice.
    decls += "static constexpr PsxFillLoop " + name + " = " + fill.init + ";\n";
    // When k is 0 the emitted block is skipped, and control falls to whatever code follows it with
    // the registers not set here.
    return "  if (const uint32_t k = psx_recomp_fill(ctx, &" + name + ")) {\n" + fill.sets + "  }\n";
}

}  // namespace recomp
