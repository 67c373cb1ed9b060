#include "tools/recomp/recomp_analysis.h"

#include <algorithm>
#include <deque>

#include "tools/recomp/recomp_mips.h"

namespace recomp {

int Program::region_of(uint32_t a) const {
    for (size_t i = 0; i < image->regions.size(); ++i)
        if (image->regions[i].contains(a) && (a & 3) == 0) return static_cast<int>(i);
    return -1;
}

bool Program::is_code(uint32_t a) const {
    const int r = region_of(a);
    if (r < 0) return false;
    return code[r][(a - image->regions[r].run_base) / 4] != 0;
}

uint32_t Program::word(uint32_t a) const { return image->regions[region_of(a)].word(a); }

const Function* Program::function_at(uint32_t a) const {
    auto it = std::upper_bound(functions.begin(), functions.end(), a,
                               [](uint32_t v, const Function& f) { return v < f.start; });
    if (it == functions.begin()) return nullptr;
    --it;
    return (a >= it->start && a < it->end) ? &*it : nullptr;
}

namespace {

// The register an instruction writes (0 when none or r0).
uint32_t written_reg(uint32_t w) {
    const uint32_t op = mips_op(w);
    switch (op) {
    case MIPS_SPECIAL:
        switch (mips_fn(w)) {
        case MIPS_JR:
        case MIPS_SYSCALL:
        case MIPS_BREAK:
        case MIPS_MTHI:
        case MIPS_MTLO:
        case MIPS_MULT:
        case MIPS_MULTU:
        case MIPS_DIV:
        case MIPS_DIVU:
            return 0;
        default:
            return mips_rd(w);
        }
    case MIPS_REGIMM:
        return regimm_links(w) ? 31 : 0;
    case MIPS_JAL:
        return 31;
    case MIPS_COP0:
    case MIPS_COP2:
        return (mips_rs(w) == MIPS_MFC || mips_rs(w) == MIPS_CFC) ? mips_rt(w) : 0;
    default:
        if ((op >= MIPS_ADDI && op <= MIPS_LUI) || (op >= MIPS_LB && op <= MIPS_LWR)) return mips_rt(w);
        return 0;
    }
}

// The constant the nearest writes before `at` leave in reg: a LUI, or a LUI followed by an
// ADDIU or ORI of the register to itself, with nothing else writing it in between.
bool constant_before(const Region& R, uint32_t at, uint32_t reg, uint32_t* out) {
    uint32_t low = 0;
    bool have_low = false, ori = false;
    for (uint32_t k = 1; k <= 512 && at >= R.run_base + 4 * k; ++k) {
        const uint32_t w = R.word(at - 4 * k);
        if (written_reg(w) != reg) continue;
        const uint32_t op = mips_op(w);
        if (op == MIPS_LUI) {
            *out = ori ? (mips_imm(w) << 16 | low) : (mips_imm(w) << 16) + low;
            return true;
        }
        if (have_low || (op != MIPS_ADDIU && op != MIPS_ORI) || mips_rs(w) != reg) return false;
        have_low = true;
        ori = op == MIPS_ORI;
        low = ori ? mips_imm(w) : mips_simm(w);
    }
    return false;
}

struct Walker {
    const Image& img;
    Program& p;
    std::deque<uint32_t> work;
    std::set<uint32_t> calls;  // JAL targets
    std::set<uint32_t> seen;   // words decoded by a sequential walk (delay slots are not)

    bool valid_at(uint32_t a) const {
        const int r = p.region_of(a);
        if (r < 0) return false;
        const Region& reg = img.regions[r];
        if (a + 4 > reg.end()) return false;
        uint32_t t;
        return classify(reg.word(a), a, &t) != Flow::Invalid;
    }

    // A transfer is translated only with a plain instruction in its delay slot.
    bool transfer_ok(uint32_t a) const {
        if (!valid_at(a + 4) || p.region_of(a + 4) != p.region_of(a)) return false;
        uint32_t t;
        const Flow f = classify(p.word(a + 4), a + 4, &t);
        return !is_transfer(f) && f != Flow::Syscall && f != Flow::Break;
    }

    void mark(uint32_t a) {
        const int r = p.region_of(a);
        p.code[r][(a - img.regions[r].run_base) / 4] = 1;
    }

    void target(uint32_t t, uint32_t from) {
        if (p.region_of(t) != p.region_of(from) || !valid_at(t)) return;
        p.blocks.insert(t);
        work.push_back(t);
    }

    // Sequential decoding from a; branches add work.
    void walk(uint32_t a) {
        while (valid_at(a) && seen.insert(a).second) {
            uint32_t t = 0;
            const uint32_t w = p.word(a);
            const Flow f = classify(w, a, &t);
            if (is_transfer(f) && !transfer_ok(a)) return;
            mark(a);
            switch (f) {
            case Flow::None:
                a += 4;
                continue;
            case Flow::Syscall:
                p.blocks.insert(a + 4);  // the service may return to the next instruction
                a += 4;
                continue;
            case Flow::Break:
            case Flow::Invalid:
                return;
            default:
                break;
            }
            mark(a + 4);
            switch (f) {
            case Flow::Branch: {
                const bool link = mips_op(w) == 0x01 && regimm_links(w);
                if (link && valid_at(t)) calls.insert(t);
                target(t, a);
                // B (BEQ of a register with itself, BGEZ of zero) never falls through.
                const bool always = (mips_op(w) == 0x04 && mips_rs(w) == mips_rt(w)) ||
                                    (mips_op(w) == 0x01 && mips_rs(w) == 0 && (mips_rt(w) & 1));
                if (always && !link) return;
                p.blocks.insert(a + 8);
                a += 8;
                continue;
            }
            case Flow::Jump:
                target(t, a);
                return;
            case Flow::Call:
                if (valid_at(t)) calls.insert(t);
                target(t, a);
                p.blocks.insert(a + 8);
                a += 8;
                continue;
            case Flow::CallReg:
                p.blocks.insert(a + 8);
                a += 8;
                continue;
            case Flow::JumpReg:
                if (mips_rs(w) != 31) jump_table(a, mips_rs(w));
                return;
            default:
                return;
            }
        }
    }

    // The n words at table, when every one names valid code in the jump's region.
    bool table_targets(uint32_t jr, uint32_t table, uint32_t n, std::vector<uint32_t>& out) const {
        out.clear();
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t ta = table + 4 * i;
            const int r = p.region_of(ta);
            if (r < 0) return false;
            const uint32_t t = img.regions[r].word(ta);
            if (p.region_of(t) != p.region_of(jr) || !valid_at(t)) return false;
            out.push_back(t);
        }
        return true;
    }

    // The usual table jump: sltiu c, i, N ... lw r, lo(b) / lui+addiu base ... jr r.
    void jump_table(uint32_t jr, uint32_t reg) {
        const Region& R = img.regions[p.region_of(jr)];
        uint32_t lw_at = 0, base = 0, off = 0;
        uint32_t n = 0;
        for (uint32_t k = 1; k <= 24 && jr >= R.run_base + 4 * k; ++k) {
            const uint32_t a = jr - 4 * k;
            const uint32_t w = R.word(a);
            if (!lw_at && mips_op(w) == 0x23 && mips_rt(w) == reg) {
                lw_at = a;
                base = mips_rs(w);
                off = mips_simm(w);
                continue;
            }
            if (mips_op(w) == 0x0B && n == 0) {  // sltiu
                n = mips_imm(w);
                if (lw_at) break;
            }
        }
        if (!lw_at || n == 0 || n > 4096) return;
        // Find the constant part of the base: an addu of the scaled index and a lui(+addiu) pair.
        uint32_t konst = 0;
        bool have = false;
        std::set<uint32_t> regs{base};
        for (uint32_t a = lw_at; a >= R.run_base + 4 && lw_at - a < 4 * 24;) {
            a -= 4;
            const uint32_t w = R.word(a);
            if (mips_op(w) == 0 && mips_fn(w) == 0x21 && regs.count(mips_rd(w))) {
                regs.insert(mips_rs(w));
                regs.insert(mips_rt(w));
            } else if (mips_op(w) == 0x09 && regs.count(mips_rt(w)) && mips_rs(w) == mips_rt(w)) {
                konst += mips_simm(w);
            } else if (mips_op(w) == 0x0F && regs.count(mips_rt(w))) {
                konst += mips_imm(w) << 16;
                have = true;
                break;
            }
        }
        std::vector<uint32_t> targets;
        bool found = have && table_targets(jr, konst + off, n, targets);
        // A table address set up long before (hoisted out of a loop): the nearest constant
        // written to one of the address's registers.
        for (auto it = regs.begin(); !found && it != regs.end(); ++it) {
            uint32_t k = 0;
            found = *it != 0 && constant_before(R, lw_at, *it, &k) && table_targets(jr, k + off, n, targets);
        }
        if (!found) return;
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        p.jump_tables[jr] = targets;
        for (uint32_t t : targets) target(t, jr);
    }

    // Whether a, named by a pointer somewhere in the image, could be a function entry: valid
    // instructions from a up to a return (JR RA and its delay slot), none of them already known
    // code, and no known block inside its first block (a branch from elsewhere into it would
    // make a the middle of someone else's code).
    bool plausible_entry(uint32_t a) const {
        constexpr uint32_t kMaxWords = 8192;
        const int r = p.region_of(a);
        if (r < 0 || p.is_code(a) || p.word(a) == 0) return false;
        bool first_block = true;
        for (uint32_t x = a, n = 0; n < kMaxWords; x += 4, ++n) {
            if (p.region_of(x) != r || !valid_at(x) || p.is_code(x)) return false;
            if (x != a && first_block && p.blocks.count(x)) return false;
            uint32_t t;
            const uint32_t w = p.word(x);
            const Flow f = classify(w, x, &t);
            if (f == Flow::Break) return false;
            if (!is_transfer(f)) continue;
            if (!transfer_ok(x) || p.is_code(x + 4)) return false;
            if (first_block && p.blocks.count(x + 4)) return false;
            first_block = false;
            if (f == Flow::JumpReg && mips_rs(w) == 31) return true;
            x += 4;  // the delay slot
            ++n;
        }
        return false;
    }

    void run() {
        while (!work.empty()) {
            const uint32_t a = work.front();
            work.pop_front();
            walk(a);
        }
    }
};

// Addresses the image names as data: aligned words anywhere in the image that point into it,
// and addresses that known code builds with a LUI and an ADDIU/ORI of the same register.
std::set<uint32_t> pointer_candidates(const Program& p) {
    std::set<uint32_t> out;
    auto keep = [&](uint32_t v) {
        if ((v & 3u) == 0 && p.region_of(v) >= 0 && !p.is_code(v)) out.insert(v);
    };
    for (const Region& r : p.image->regions)
        for (uint32_t a = r.run_base; a + 4 <= r.end(); a += 4) {
            const uint32_t w = r.word(a);
            keep(w);
            if (!p.is_code(a) || mips_op(w) != MIPS_LUI) continue;
            const uint32_t reg = mips_rt(w);
            for (uint32_t b = a + 4, k = 0; k < 8 && b + 4 <= r.end() && p.is_code(b); b += 4, ++k) {
                const uint32_t x = r.word(b);
                const uint32_t op = mips_op(x);
                if ((op == MIPS_ADDIU || op == MIPS_ORI) && mips_rs(x) == reg)
                    keep(op == MIPS_ORI ? (mips_imm(w) << 16 | mips_imm(x)) : (mips_imm(w) << 16) + mips_simm(x));
                uint32_t t;
                if (is_transfer(classify(x, b, &t))) break;
                if (mips_op(x) != MIPS_SPECIAL ? mips_rt(x) == reg : mips_rd(x) == reg) break;  // reg written
            }
        }
    return out;
}

// Ranges of contiguous code from each entry up to the next entry.
void build_functions(Program& p) {
    p.functions.clear();
    std::vector<uint32_t> starts(p.entries.begin(), p.entries.end());
    for (size_t i = 0; i < starts.size(); ++i) {
        Function f;
        f.start = starts[i];
        f.region = p.region_of(f.start);
        const uint32_t limit = (i + 1 < starts.size() && p.region_of(starts[i + 1]) == f.region)
                                   ? starts[i + 1]
                                   : p.image->regions[f.region].end();
        uint32_t e = f.start;
        while (e < limit && p.is_code(e)) e += 4;
        f.end = e;
        f.entries.push_back(f.start);
        p.functions.push_back(f);
    }
}

// The last instruction (or branch pair) of a function: does the code run on past its end?
bool runs_off_end(const Program& p, const Function& f) {
    const uint32_t last = f.end - 4;
    uint32_t t;
    if (last >= f.start + 4) {
        const Flow before = classify(p.word(last - 4), last - 4, &t);
        if (is_transfer(before)) {
            // a branch pair ends the range: only the not-taken path of a conditional branch and the
            // return of a call continue at `end`, and those leave through the common exit.
            return false;
        }
    }
    const Flow f_last = classify(p.word(last), last, &t);
    return f_last == Flow::None || f_last == Flow::Syscall;
}

}  // namespace

void analyse(const Image& image, const AnalysisOptions& opt, Program& p) {
    p.image = &image;
    p.code.clear();
    for (const Region& r : image.regions) p.code.emplace_back(r.bytes.size() / 4, 0);
    Walker w{image, p, {}, {}, {}};
    std::set<uint32_t> seeds;
    seeds.insert(image.entry);
    if (opt.use_symbols)
        for (const auto& [a, name] : image.symbols) seeds.insert(a);
    for (uint32_t a : opt.extra_entries) seeds.insert(a);
    for (uint32_t s : seeds) {
        if (!w.valid_at(s)) continue;
        p.blocks.insert(s);
        w.work.push_back(s);
    }
    w.run();
    if (opt.pointer_entries) {
        // Code reached only through pointers in data (callback tables, tables inside structs):
        // each plausible entry becomes a function. A wrong guess costs a function never entered.
        for (uint32_t c : pointer_candidates(p)) {
            if (!w.plausible_entry(c)) continue;
            seeds.insert(c);
            p.blocks.insert(c);
            w.work.push_back(c);
            w.run();
        }
    }
    // Calls found while walking are entries too; so are the seeds that turned out to be code.
    for (uint32_t s : seeds)
        if (p.is_code(s)) p.entries.insert(s);
    for (uint32_t c : w.calls)
        if (p.is_code(c)) p.entries.insert(c);

    // Code that no entry's range covers (reached only by a branch across a gap) becomes a
    // function of its own, starting at its first block.
    for (;;) {
        build_functions(p);
        bool added = false;
        uint32_t covered_until = 0;
        for (uint32_t b : p.blocks) {
            if (b < covered_until || !p.is_code(b) || p.function_at(b) || p.entries.count(b)) continue;
            p.entries.insert(b);
            added = true;
            // The new function reaches as far as its contiguous code: later blocks there belong to it.
            covered_until = b;
            while (p.is_code(covered_until) && (covered_until == b || !p.entries.count(covered_until)))
                covered_until += 4;
        }
        if (!added) break;
    }

    if (opt.merge_shared) {
        // Functions joined by a local branch (not a call) into the middle of a neighbour become one
        // range with several entries.
        std::vector<int> parent(p.functions.size());
        for (size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
        auto index_of = [&](uint32_t a) -> int {
            const Function* f = p.function_at(a);
            return f ? static_cast<int>(f - p.functions.data()) : -1;
        };
        for (size_t i = 0; i < p.functions.size(); ++i) {
            const Function& f = p.functions[i];
            for (uint32_t a = f.start; a < f.end; a += 4) {
                uint32_t t = 0;
                const uint32_t wd = p.word(a);
                const Flow fl = classify(wd, a, &t);
                std::vector<uint32_t> ts;
                if (fl == Flow::Branch && !(mips_op(wd) == 0x01 && regimm_links(wd))) ts.push_back(t);
                if (fl == Flow::Jump && !p.entries.count(t)) ts.push_back(t);
                if (fl == Flow::JumpReg) {
                    auto jt = p.jump_tables.find(a);
                    if (jt != p.jump_tables.end()) ts = jt->second;
                }
                for (uint32_t tt : ts) {
                    const int j = index_of(tt);
                    if (j < 0 || j == static_cast<int>(i)) continue;
                    if (tt == p.functions[j].start && fl != Flow::Branch && fl != Flow::JumpReg) continue;
                    const int lo = std::min<int>(static_cast<int>(i), j), hi = std::max<int>(static_cast<int>(i), j);
                    bool contiguous = true;
                    for (int k = lo; k < hi; ++k)
                        if (p.functions[k].end != p.functions[k + 1].start) contiguous = false;
                    if (!contiguous) continue;
                    for (int k = lo + 1; k <= hi; ++k) parent[k] = parent[lo];
                }
            }
        }
        // Resolve chains and merge runs with a common parent.
        for (size_t i = 0; i < parent.size(); ++i) {
            int r = parent[i];
            while (parent[r] != r) r = parent[r];
            parent[i] = r;
        }
        std::vector<Function> merged;
        for (size_t i = 0; i < p.functions.size(); ++i) {
            if (parent[i] != static_cast<int>(i) && !merged.empty() &&
                merged.back().entries.front() == p.functions[parent[i]].start) {
                merged.back().end = p.functions[i].end;
                merged.back().entries.push_back(p.functions[i].start);
            } else {
                merged.push_back(p.functions[i]);
            }
        }
        p.functions = std::move(merged);
    }

    for (size_t i = 0; i < p.functions.size(); ++i) {
        Function& f = p.functions[i];
        f.falls_off = f.end > f.start && runs_off_end(p, f);
        if (f.falls_off && i + 1 < p.functions.size() && p.functions[i + 1].start == f.end) f.next_entry = f.end;
    }
    for (const Function& f : p.functions)
        for (uint32_t e : f.entries) p.blocks.insert(e);
}

}  // namespace recomp
