// Fast copies of blocks. A block's issue and load timing depend on the load-delay fields only
// through the credit each issue consumes; entered with no load in flight and the selected
// credit spent, every charge and every field the step-by-step code leaves is known here. The
// copy keeps the guest registers in locals, charges its cycles as constants and writes the
// fields once wherever it leaves: at its transfer, at the next block, or before an instruction
// it does not take (a load or store off the RAM fast path, a misaligned access, a device
// service that falls due, an instruction-cache miss where the miss would change the load-delay
// state it works out), where it hands over to the general copy in the state that copy would
// have reached.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "tools/recomp/recomp_emit.h"
#include "tools/recomp/recomp_mips.h"

namespace recomp {

namespace {

std::string u(uint32_t v) { return "0x" + hex8(v) + "u"; }
std::string u64(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%016llXull", static_cast<unsigned long long>(v));
    return b;
}
uint32_t bit(uint32_t r) { return r == 0 ? 0u : (1u << r); }

enum { kEntry = -1, kEntryPending = -2, kNone = 32 };  // kNone: the spare credit, no register
constexpr uint32_t kChainWords = 2;                     // the words of PsxChain::tested

// The load-delay fields the step-by-step code would leave, worked out from an entry with no
// load in flight and a spent selected credit; kEntry marks a value still as it was on entry.
struct Model {
    int credit[33];
    bool touched[33] = {};
    int sel = kEntry;  // its credit is 0 until the first load selects a known one
    int last = kEntry;
    int pending = kNone;
    int pcred = kEntry;
    uint32_t batch = 0;    // cycles batched since entry or the last fold
    uint32_t assumed = 0;  // registers whose credit the entry test requires to be 0
    uint32_t written = 0;  // guest registers held in locals and changed
    uint32_t stores = 0;   // stores made straight into RAM
    uint32_t last_store = 0;
    bool sel_early = false;  // the selected credit written before a line's fetch, not where the copy ends
    // In a pass of a loop's copies: the safe-point checks it skipped, counted where it leaves,
    // and the cycles folded into the clock since it began (the rest is `batch`).
    uint32_t skipped = 0;
    uint32_t folded = 0;
    bool in_pass = false;  // a pass form's: where it leaves, the passes taken with no check are counted

    Model() {
        for (int& c : credit) c = kEntry;
    }
    void issue() {
        if (sel == kEntry) {
            ++batch;
            return;
        }
        int& c = credit[sel];
        if (c == kEntry) {
            assumed |= 1u << sel;
            c = 0;
        }
        if (c > 0) {
            --c;
            touched[sel] = true;
        } else {
            ++batch;
        }
    }
    void clear(uint32_t mask) {
        for (uint32_t r = 1; r < 32; ++r)
            if (mask & (1u << r)) {
                credit[r] = 0;
                touched[r] = true;
            }
    }
    void commit(int w) {
        credit[w] = w == kNone && pcred == kEntry ? kEntryPending : (pcred & 0xFF);
        touched[w] = true;
        last = w;
        if (w & 31) sel |= w & 31;  // a real load committed, so a load of this block set sel
        pending = kNone;
    }
    void step(uint32_t mask) {
        issue();
        clear(mask);
        commit(pending);
    }
    // The issue of a RAM load; returns the access charge that follows it.
    uint32_t load(uint32_t rt, uint32_t mask) {
        issue();
        clear(mask);
        commit(static_cast<int>(rt) == pending ? 0 : pending);
        if (sel != kEntry) {
            credit[sel] = 0;
            touched[sel] = true;
        }
        sel = 0;
        pcred = 5;
        pending = static_cast<int>(rt);
        return 5u + (last == kNone ? 2u : 0u);
    }
};

// Whether two models of one point leave the same load-delay fields, the cycles batched aside:
// each credit the same value where either writes it (one written, the other known equal to the
// entry's), or both as on entry.
bool models_agree(const Model& p, const Model& q) {
    if (p.sel != q.sel || p.last != q.last || p.pending != q.pending || p.pcred != q.pcred ||
        p.sel_early != q.sel_early)
        return false;
    for (int r = 0; r <= kNone; ++r) {
        if (p.touched[r] == q.touched[r]) {
            if (p.touched[r] && p.credit[r] != q.credit[r]) return false;
            continue;
        }
        const Model& w = p.touched[r] ? p : q;
        const Model& k = p.touched[r] ? q : p;
        if (k.credit[r] == kEntry || k.credit[r] == kEntryPending || k.credit[r] != w.credit[r]) return false;
    }
    return true;
}

// The guest registers under `mask` written back from their locals.
std::string write_back(uint32_t mask, const std::string& ind) {
    std::string o;
    for (uint32_t r = 1; r < 32; ++r)
        if (mask & (1u << r)) o += ind + "ctx->gpr[" + std::to_string(r) + "] = r" + std::to_string(r) + ";\n";
    return o;
}

// The statements that leave the load-delay fields as the general copy would have them at this
// point.
std::string settle_delay(const Model& m, const std::string& ind, const FieldSet* only = nullptr, bool want = true) {
    std::string o;
    auto line = [&](const std::string& s) { o += ind + s + "\n"; };
    auto pick = [&](int f) { return !only || (*only)[f] == want; };
    for (uint32_t g = 0; g < 4; ++g) {
        uint64_t keep = 0, set = 0;
        bool any = false;
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t r = 8 * g + i;
            if (m.touched[r] && pick(r)) {
                any = true;
                set |= static_cast<uint64_t>(m.credit[r] & 0xFF) << (8 * i);
            } else {
                keep |= uint64_t{0xFF} << (8 * i);
            }
        }
        if (!any) continue;
        char buf[160];
        const std::string at = "ctx->ld_credit + " + std::to_string(8 * g);
        if (keep == 0)
            std::snprintf(buf, sizeof buf, "{ const uint64_t w = 0x%016llXull; std::memcpy(%s, &w, 8); }",
                          static_cast<unsigned long long>(set), at.c_str());
        else
            std::snprintf(buf, sizeof buf,
                          "{ uint64_t w; std::memcpy(&w, %s, 8); w = (w & 0x%016llXull) | 0x%016llXull; "
                          "std::memcpy(%s, &w, 8); }",
                          at.c_str(), static_cast<unsigned long long>(keep), static_cast<unsigned long long>(set),
                          at.c_str());
        line(buf);
    }
    if (m.touched[kNone] && pick(kNone)) {
        // Before the pending credit is overwritten: an empty commit copies its entry value.
        line(m.credit[kNone] == kEntryPending ? "ctx->ld_credit[32] = (uint8_t)ctx->ld_pending_credit;"
                                                    : "ctx->ld_credit[32] = " + std::to_string(m.credit[32]) + ";");
    }
    if (m.sel != kEntry && pick(kFieldSel)) line("ctx->ld_credit_sel = " + std::to_string(m.sel) + ";");
    if (m.last != kEntry && pick(kFieldLast)) line("ctx->ld_last_reg = " + std::to_string(m.last) + ";");
    if (m.pending != kNone && pick(kFieldPending)) line("ctx->ld_pending_reg = " + std::to_string(m.pending) + ";");
    if (m.pcred != kEntry && pick(kFieldCredit)) line("ctx->ld_pending_credit = " + std::to_string(m.pcred) + "u;");
    return o;
}

// What the statements above write, field by field: a value, or kUnwritten, or kFromEntry for
// a value copied from the fields as the copy found them.
FieldWrites writes_of(const Model& m) {
    FieldWrites w;
    w.fill(kUnwritten);
    for (int r = 0; r < 32; ++r)
        if (m.touched[r]) w[r] = m.credit[r] & 0xFF;
    if (m.touched[kNone]) w[kNone] = m.credit[kNone] == kEntryPending ? kFromEntry : m.credit[kNone];
    if (m.sel != kEntry) w[kFieldSel] = m.sel;
    else if (m.sel_early) w[kFieldSel] = kFromEntry;  // not a value a chain may settle once
    if (m.last != kEntry) w[kFieldLast] = m.last;
    if (m.pending != kNone) w[kFieldPending] = m.pending;
    if (m.pcred != kEntry) w[kFieldCredit] = m.pcred;
    return w;
}

// Where a pass form leaves: the statement counting the back edges its run took with no check,
// known once the loop's last pass form is written.
constexpr const char* kPassSettle = "@PASS_SETTLE@";

// The same for the clock and the store bookkeeping; without `batch`, the batched cycles are
// the caller's to charge.
std::string settle_counts(const Model& m, const std::string& ind, bool batch = true) {
    std::string o;
    auto line = [&](const std::string& s) { o += ind + s + "\n"; };
    if (batch && m.batch) line("g_psx_cyc_batch += " + std::to_string(m.batch) + "u;");
    if (m.stores) {
        line("g_guest_store_count += " + std::to_string(m.stores) + "u;");
        line("g_debug_last_store_pc = " + u(m.last_store) + ";");
    }
    if (m.skipped) line("psx_recomp_count_skipped(chain, " + std::to_string(m.skipped) + "u);");
    if (m.in_pass) line(kPassSettle);
    return o;
}

// Both, the registers aside.
std::string settle_fields(const Model& m, const std::string& ind, bool batch = true) {
    return settle_delay(m, ind) + settle_counts(m, ind, batch);
}

// All of it, the registers that may have arrived changed (`dirty`) included.
std::string settle(const Model& m, uint32_t dirty, const std::string& ind, bool batch = true) {
    return write_back(m.written | dirty, ind) + settle_fields(m, ind, batch);
}

enum class Kind { Alu, Load, Store, MulDiv, Cop2, Transfer, Other };

bool is_load(uint32_t op) {
    return op == MIPS_LB || op == MIPS_LBU || op == MIPS_LH || op == MIPS_LHU || op == MIPS_LW || op == MIPS_LWL ||
           op == MIPS_LWR;
}
bool is_store(uint32_t op) { return op == MIPS_SB || op == MIPS_SH || op == MIPS_SW; }

Kind kind_of(const FnEmit& e, uint32_t a) {
    const uint32_t w = e.p.word(a);
    uint32_t t;
    const Flow f = classify(w, a, &t);
    if (is_transfer(f)) return Kind::Transfer;
    if (f != Flow::None) return Kind::Other;
    if (quiet_capable(e.fl, w)) return Kind::Alu;
    if (mips_op(w) == MIPS_SPECIAL) switch (mips_fn(w)) {
        case MIPS_MULT:
        case MIPS_MULTU:
        case MIPS_DIV:
        case MIPS_DIVU:
        case MIPS_MFHI:
        case MIPS_MFLO:
            return Kind::MulDiv;
        default:
            break;
        }
    // A write to a GTE register; a read leaves a load in flight whose credit is the stall.
    if (mips_op(w) == MIPS_COP2 && (mips_rs(w) == 0x04 || mips_rs(w) == 0x06)) return Kind::Cop2;
    if (is_load(mips_op(w))) return Kind::Load;
    // Kernel code's stores always go through the bus by their address.
    if (is_store(mips_op(w)) && (a & 0x1FFFFFFFu) >= 0x10000u) return Kind::Store;
    return Kind::Other;
}

struct FastEmit {
    FnEmit& e;
    Model m;
    std::string o;
    std::set<uint32_t>& handoffs;
    bool loads = false, bytes = false;
    uint32_t stores = 0;  // widths stored, bit 0 for bytes
    uint32_t used = 0;  // guest registers the copy names, held in locals
    uint32_t dirty = 0;  // registers that may arrive changed in locals
    bool grouped = false;  // linked with other copies by edges, the function's store page kept
    bool delay_off = false;  // the copy for load-delay timing off: a load issues and charges nothing
    bool known = false;      // the form of a loop's copy whose lines are known cached: no line tests
    bool stalls = false;     // a multiply, divide or GTE write, whose wait only run time knows

    std::string V(uint32_t r) {
        if (r == 0) return "0u";
        used |= 1u << r;
        std::string s = "r";  // appended, not prefixed: GCC 12 misreads the prefix form
        return s += std::to_string(r);
    }

    void line(const std::string& s) { o += "    " + s + "\n"; }
    void leave_to(const Model& at, uint32_t a) {
        o += settle(at, dirty, "      ");
        line("  goto G_" + hex8(a) + ";");
        handoffs.insert(a);
    }
    // The fetch of a line the entry test did not find cached: a miss is charged where the
    // general copy charges it, and the copy goes on where the miss leaves the load-delay state
    // as this copy works it out (the credit it clears spent, credit 0 spent where it selects
    // that); else the general copy takes the instruction. `kMissTerms` stands for the entry
    // test's terms, known once the whole copy is written.
    static constexpr const char* kMissTerms = "@MISS_TERMS@";
    bool miss_agrees() const {
        auto spent = [&](int r) { return m.credit[r] != kEntry && (m.credit[r] & 0xFF) == 0; };
        bool go_on = m.credit[0] == kEntry || spent(0);
        // A committed load's register selected, its credit spent: the miss selects credit 0,
        // which charges the same.
        if (m.sel != kEntry && m.sel != 0) go_on = go_on && m.pending == kNone && spent(m.sel);
        return go_on;
    }
    std::string miss_test(uint32_t a) const {
        // The copy for load-delay timing off runs mostly with the cache model off too, where no
        // tag matches: the switch is asked first there, so that the line costs one test.
        char miss[160];
        std::snprintf(miss, sizeof miss,
                      delay_off ? "if (__builtin_expect(g_psx_icache_active != 0 && g_psx_icache_tv[%u] != 0x%08Xu, 0)) {"
                                : "if (__builtin_expect(g_psx_icache_tv[%u] != 0x%08Xu, 0) && g_psx_icache_active != 0) {",
                      (a & 0xFFCu) >> 2, a);
        return miss;
    }
    // Inside the miss test: the miss taken, and the general copy just after its fetch where the
    // copy may not go on. `credit0_test`: credit 0 is the entry's, which the miss must find spent.
    // `fail`: the statements taking over there instead of the general copy's just after its
    // fetch (a delay slot's line, which the general copy fetches inside its transfer).
    void miss_call(uint32_t a, bool credit0_test, const std::string& fail = "") {
        // The load in flight is left out unless the general copy takes over: where the copy
        // ends, it writes none once the load has arrived, nor copies a pending credit it changed.
        FieldSet in_flight{};
        in_flight[kFieldPending] = in_flight[kFieldCredit] = true;
        o += write_back(m.written | dirty, "      ") + settle_delay(m, "      ", &in_flight, false) +
             settle_counts(m, "      ", false);
        line("  if (!psx_recomp_fast_miss(ctx, " + u(a) + ", " + std::to_string(m.batch) + "u, " + kMissTerms +
             (credit0_test ? " | PSX_MISS_CREDIT0" : "") + ")) {");
        o += settle_delay(m, "      ", &in_flight, true);
        if (fail.empty()) {
            line("    goto F_" + hex8(a) + ";");
            e.after_fetch.insert(a);
        } else {
            o += fail;
        }
        line("  }");
        if (m.stores) line("  g_guest_store_count -= " + std::to_string(m.stores) + "u;");
        // The service may have run: what a chain knows is known no longer.
        if (grouped)
            line("  chain.path = 0; chain.deadline = 0; chain.tested[0] = 0; chain.tested[1] = 0; "
                 "chain.lines = 0; store_page.tag = PsxStorePage::kNone;");
    }
    void fetch_line(uint32_t a, const std::string& fail = "") {
        if (known) {
            // The line hits: all the test's hit path does is this selection.
            if (miss_agrees() && m.sel != kEntry && m.sel != 0) {
                line("ctx->ld_credit_sel = " + std::to_string(m.sel) + ";");
                m.sel = kEntry;
                m.sel_early = true;
            }
            return;
        }
        if (!miss_agrees()) {
            line(miss_test(a));
            leave_to(m, a);
            line("}");
            return;
        }
        const bool credit0_test = m.credit[0] == kEntry;
        // The selection is written before the line and no longer where the copy ends.
        if (m.sel != kEntry && m.sel != 0) {
            line("ctx->ld_credit_sel = " + std::to_string(m.sel) + ";");
            m.sel = kEntry;
            m.sel_early = true;
        }
        line(miss_test(a));
        miss_call(a, credit0_test, fail);
        line("}");
    }
    // The load-delay state a miss leaves: the selected credit cleared and credit 0 selected
    // (credit 0 as the entry's, which the miss call tests where the copy does not know it).
    Model missed() const {
        Model mm = m;
        if (mm.credit[0] == kEntry) mm.credit[0] = 0;
        if (mm.sel != kEntry) {
            mm.credit[mm.sel] = 0;
            mm.touched[mm.sel] = true;
        }
        mm.sel = 0;
        return mm;
    }
    // A copy of this one's state with another model, writing its own text.
    FastEmit branch(const Model& with, std::set<uint32_t>& h) const {
        FastEmit y{e, with, {}, h};
        y.loads = loads;
        y.bytes = bytes;
        y.stores = stores;
        y.used = used;
        y.dirty = dirty;
        y.grouped = grouped;
        y.delay_off = delay_off;
        y.known = known;
        return y;
    }
    void set(uint32_t r, const std::string& expr) {
        if (r == 0) return;
        line(V(r) + " = " + expr + ";");
        m.written |= 1u << r;
    }

    // Register arithmetic; the mask and operation as the general copy has them.
    void alu(uint32_t w) {
        const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w), sa = mips_sa(w);
        if (op == MIPS_SPECIAL) {
            const uint32_t fn = mips_fn(w);
            switch (fn) {
            case MIPS_SLL:
            case MIPS_SRL:
            case MIPS_SRA:
                if (w == 0) {
                    m.step(0);
                    return;
                }
                m.step(bit(rt) | bit(rd));
                set(rd, fn == MIPS_SLL   ? V(rt) + " << " + std::to_string(sa)
                        : fn == MIPS_SRL ? V(rt) + " >> " + std::to_string(sa)
                                         : "(uint32_t)((int32_t)" + V(rt) + " >> " + std::to_string(sa) + ")");
                return;
            case MIPS_SLLV:
            case MIPS_SRLV:
            case MIPS_SRAV: {
                m.step(bit(rs) | bit(rt) | bit(rd));
                const std::string s = "(" + V(rs) + " & 31)";
                set(rd, fn == MIPS_SLLV   ? V(rt) + " << " + s
                        : fn == MIPS_SRLV ? V(rt) + " >> " + s
                                          : "(uint32_t)((int32_t)" + V(rt) + " >> " + s + ")");
                return;
            }
            case MIPS_MTHI:
            case MIPS_MTLO:
                m.step(bit(rs));
                line(std::string(fn == MIPS_MTHI ? "ctx->hi" : "ctx->lo") + " = " + V(rs) + ";");
                return;
            default: {
                m.step(bit(rs) | bit(rt) | bit(rd));
                const std::string a = V(rs), b = V(rt);
                std::string x;
                switch (fn) {
                case MIPS_ADD:
                case MIPS_ADDU:
                    x = a + " + " + b;
                    break;
                case MIPS_SUB:
                case MIPS_SUBU:
                    x = a + " - " + b;
                    break;
                case MIPS_AND:
                    x = a + " & " + b;
                    break;
                case MIPS_OR:
                    x = a + " | " + b;
                    break;
                case MIPS_XOR:
                    x = a + " ^ " + b;
                    break;
                case MIPS_NOR:
                    x = "~(" + a + " | " + b + ")";
                    break;
                case MIPS_SLT:
                    x = "(uint32_t)((int32_t)" + a + " < (int32_t)" + b + ")";
                    break;
                default:
                    x = "(uint32_t)(" + a + " < " + b + ")";
                    break;
                }
                set(rd, x);
                return;
            }
            }
        }
        m.step(bit(rs) | bit(rt));
        const std::string a = V(rs), s = u(mips_simm(w)), z = u(mips_imm(w));
        switch (op) {
        case MIPS_ADDI:
        case MIPS_ADDIU:
            set(rt, a + " + " + s);
            break;
        case MIPS_SLTI:
            set(rt, "(uint32_t)((int32_t)" + a + " < (int32_t)" + s + ")");
            break;
        case MIPS_SLTIU:
            set(rt, "(uint32_t)(" + a + " < " + s + ")");
            break;
        case MIPS_ANDI:
            set(rt, a + " & " + z);
            break;
        case MIPS_ORI:
            set(rt, a + " | " + z);
            break;
        case MIPS_XORI:
            set(rt, a + " ^ " + z);
            break;
        default:
            set(rt, u(mips_imm(w) << 16));
            break;
        }
    }

    // A multiply or divide, or a read of its result. The general copy's flush before it is the
    // batch folded into the clock, and the interlock's stall a charge after that; `slow` takes
    // the instruction where either would service a device, or where the stall would spend a
    // load credit this copy does not know to be spent.
    void muldiv(uint32_t a, const std::function<void(const Model&)>& slow) {
        const uint32_t w = e.p.word(a);
        const uint32_t fn = mips_fn(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
        const bool read = fn == MIPS_MFHI || fn == MIPS_MFLO;
        stalls = true;
        const Model before = m;
        m.step(read ? bit(rd) : bit(rs) | bit(rt));
        line("{ const uint32_t fb = g_psx_cyc_batch + " + std::to_string(m.batch) +
             "u; const uint64_t ft = psx_cycle_count + fb;");
        if (read) {
            // The stall spends the selected load credit: taken here where it spends all of one
            // the translator knows, or where there is none to spend.
            const int credit = m.sel == kEntry                ? 0
                               : m.touched[m.sel]             ? m.credit[m.sel]
                               : (m.assumed & (1u << m.sel)) ? 0
                                                              : -1;
            line("  const uint64_t ready = ctx->muldiv_ready_cycle, fs = ready > ft + 1 ? ready - ft : 0;");
            line(std::string("  if (__builtin_expect(psx_next_service_cycle == 0 || ft + fs >= psx_next_service_cycle") +
                 (credit < 0 ? " || fs != 0" : credit > 0 ? " || fs < " + std::to_string(credit) + "u" : "") +
                 ", 0)) {");
            slow(before);
            line("  }");
            if (credit > 0) {
                m.credit[m.sel] = 0;
                m.touched[m.sel] = true;
            }
            line("  psx_cycle_count = ft + fs; g_psx_cyc_batch = 0; if (fb) g_psx_cyc_batch_limit = 0;");
            line("  if (ready == ft + 1) ctx->muldiv_ready_cycle = ready - 1;");
            if (rd) {
                line("  " + V(rd) + " = " + (fn == MIPS_MFHI ? "ctx->hi;" : "ctx->lo;"));
                m.written |= 1u << rd;
            }
        } else {
            line("  if (__builtin_expect(psx_next_service_cycle == 0 || ft >= psx_next_service_cycle, 0)) {");
            slow(before);
            line("  }");
            line("  psx_cycle_count = ft; g_psx_cyc_batch = 0; if (fb) g_psx_cyc_batch_limit = 0;");
            line("  const uint32_t a = " + V(rs) + ", b = " + V(rt) + ";");
            o += muldiv_result(fn, "    ");
            line("  ctx->muldiv_ready_cycle = ft + " + muldiv_latency(fn) + ";");
        }
        line("}");
        m.batch = 0;
    }

    // A write to a GTE register. The general copy's stall folds the batch into the clock and
    // waits for the GTE with a charge after that, spending no load credit; `slow` takes the
    // instruction where either would service a device.
    void cop2(uint32_t a, const std::function<void(const Model&)>& slow) {
        const uint32_t w = e.p.word(a);
        const uint32_t rt = mips_rt(w), rd = mips_rd(w);
        stalls = true;
        const Model before = m;
        m.step(0);
        line("{ const uint32_t fb = g_psx_cyc_batch + " + std::to_string(m.batch) +
             "u; const uint64_t ft = psx_cycle_count + fb;");
        line("  const uint64_t ready = ctx->gte_ready_cycle, fs = ready > ft ? ready - ft : 0;");
        line("  if (__builtin_expect(psx_next_service_cycle == 0 || ft + fs >= psx_next_service_cycle, 0)) {");
        slow(before);
        line("  }");
        line("  psx_cycle_count = ft + fs; g_psx_cyc_batch = 0; if (fb) g_psx_cyc_batch_limit = 0;");
        line(std::string("  ") + (mips_rs(w) == 0x06 ? "gte_write_ctrl" : "gte_write_data") + "(ctx, " +
             std::to_string(rd) + ", " + V(rt) + ");");
        line("}");
        m.batch = 0;
    }

    // A load or store; `slow` receives the statements that take the instruction the general
    // way instead (a handover, or the general delay slot).
    void memory(uint32_t a, const std::function<void(const Model&)>& slow) {
        const uint32_t w = e.p.word(a);
        const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w);
        const uint32_t size = (op == MIPS_LB || op == MIPS_LBU || op == MIPS_SB)   ? 1
                              : (op == MIPS_LH || op == MIPS_LHU || op == MIPS_SH) ? 2
                                                                                   : 4;
        // A partial word is the aligned word's timed load merged into rt, never misaligned.
        const bool partial = op == MIPS_LWL || op == MIPS_LWR;
        const std::string align =
            e.fl.exact_exceptions && size > 1 && !partial ? " || (ad & " + std::to_string(size - 1) + "u)" : "";
        const Model before = m;
        if (partial)
            line("{ const uint32_t ua = " + V(rs) + " + " + u(mips_simm(w)) + ", ad = ua & ~3u;");
        else
            line("{ const uint32_t ad = " + V(rs) + " + " + u(mips_simm(w)) + ";");
        if (is_store(op)) {
            stores |= size == 4 ? 4u : size;
            // The remembered page's test takes the alignment's bits too.
            if (grouped)
                line("  uint8_t* const host = psx_store_quiet_ram_known<" + std::to_string(align.empty() ? 1u : size) +
                     ">(ad, store_page);");
            else
                line("  uint8_t* const host = psx_store_quiet_ram(ad);");
            line("  if (__builtin_expect(host == nullptr" + (grouped ? std::string() : align) + ", 0)) {");
            slow(before);
            line("  }");
            line("  { const uint32_t v = " + V(rt) + "; std::memcpy(host, &v, " + std::to_string(size) + "); }");
            line("}");
            m.step(bit(rs) | bit(rt));
            ++m.stores;
            m.last_store = a;
            return;
        }
        loads = true;
        // Outside KSEG2, a RAM address has no physical bit from 23 up: one mask test with the
        // alignment's bits, one compare.
        const uint32_t off_ram = 0x1F800000u | (e.fl.exact_exceptions && size > 1 && !partial ? size - 1 : 0u);
        line("  if (__builtin_expect((ad & " + u(off_ram) + ") != 0 || ad >= 0xC0000000u, 0)) {");
        slow(before);
        line("  }");
        if (!delay_off) {
            const uint32_t charge = m.load(rt, bit(rs));
            if (size == 1) {
                // As the out-of-line byte timing does: the batch and the access folded into the clock.
                bytes = true;
                line("  const uint32_t fb = g_psx_cyc_batch + " + std::to_string(m.batch) +
                     "u; const uint64_t ft = psx_cycle_count + fb + " + std::to_string(charge) + "u;");
                line("  if (__builtin_expect(psx_next_service_cycle == 0 || ft >= psx_next_service_cycle, 0)) {");
                slow(before);
                line("  }");
                line("  psx_cycle_count = ft; g_psx_cyc_batch = 0; if (fb) g_psx_cyc_batch_limit = 0;");
                m.folded += m.batch + charge;
                m.batch = 0;
            } else {
                m.batch += charge;
            }
        }
        // RAM is at most 8 MB, so its mask keeps no bit of the segment.
        const std::string at = "ram + (ad & ram_mask)";
        std::string v;
        switch (op) {
        case MIPS_LB:
            v = "(uint32_t)(int32_t)(int8_t)ram[ad & ram_mask]";
            break;
        case MIPS_LBU:
            v = "(uint32_t)ram[ad & ram_mask]";
            break;
        case MIPS_LH:
            v = "(uint32_t)(int32_t)(int16_t)h";
            break;
        case MIPS_LHU:
            v = "(uint32_t)h";
            break;
        case MIPS_LWL:
            v = "(x << (24 - 8 * (ua & 3u))) | (" + V(rt) + " & (0x00FFFFFFu >> 8 * (ua & 3u)))";
            break;
        case MIPS_LWR:
            v = "(x >> 8 * (ua & 3u)) | (" + V(rt) + " & ~(0xFFFFFFFFu >> 8 * (ua & 3u)))";
            break;
        default:
            v = "x";
            break;
        }
        if (size == 2) line("  uint16_t h; std::memcpy(&h, " + at + ", 2);");
        if (size == 4) line("  uint32_t x; std::memcpy(&x, " + at + ", 4);");
        if (rt) {
            line("  " + V(rt) + " = " + v + ";");
            m.written |= 1u << rt;
        }
        line("}");
    }
};

// A copy's chain entry, and that of its form without line tests.
std::string chain_label(uint32_t key) { return (key & 1u ? "CD_" : "C_") + hex8(key & ~1u); }
// The forms of a copy in a loop of a timing model (0: load delay on); a copy without loads, in
// a loop of each, has forms of each.
std::string form_label(const char* kind, uint32_t key, int model) {
    return kind + chain_label(key) + (model == 1 && !(key & 1u) ? "_D" : "");
}
std::string known_label(uint32_t key, int model) { return form_label("K", key, model); }
std::string pass_label(uint32_t key, int model) { return form_label("S", key, model); }

// A bit of PsxChain::tested: the word that holds it and its mask.
struct ChainBit {
    std::string word, mask;
};
// The form of a loop's copy without line tests, written after the copy itself: it makes the
// same tests and writes once a chain as the copy, with the copy's bits of PsxChain::tested.
struct PassForm;
struct KnownPass {
    std::vector<std::optional<ChainBit>> bits;
    size_t next = 0;
    std::string text;
    const PassForm* loop = nullptr;  // on the loop's last copy: its pass form, for the back edge
};
// A copy's pass form (FastInfo::Loop::pass), entered from the previous copy's pass form with the
// state that one reached, in the translator: the load-delay fields, the counts and the cycles
// not written yet, and the checks skipped. The first copy's is entered from the back edge with
// everything written. It hands the next one its state in `out`.
struct PassForm {
    Model m;
    uint32_t ahead = 0;  // the cycles from the pass's start to the last check it skipped so far
    bool went_on = false;
    Model out;
    uint32_t out_ahead = 0;
    std::string text;
    std::string run_word, run_mask;  // on the last copy: the bit of a run of passes' writes
    // On the last copy, where its back edge gives a run of passes a budget of back edges with no
    // check: what each of them would charge and count, for psx_recomp_pass_settle.
    bool budget = false;
    uint32_t back_cycles = 0, checks = 0, stores = 0;
};

// One copy of block b; `delay_off` makes the copy for load-delay timing off; with `known`, its
// form without line tests (into known->text); with `pass`, its pass form (into pass->text); both
// of the copy's loop of timing model `model`.
bool emit_copy(FnEmit& e, uint32_t b, std::set<uint32_t>& handoffs, bool delay_off, bool* has_loads,
               KnownPass* known = nullptr, PassForm* pass = nullptr, int model = 0) {
    const Program& p = e.p;
    if (e.fl.bios || e.fl.overlay || p.image->regions[p.region_of(b)].uncached) return false;
    // What the copy covers: up to the next block, a transfer with its slot, or an instruction it
    // hands over.
    uint32_t end = b, transfer = 0, handoff = 0, next_block = 0;
    for (uint32_t a = b;; a += 4) {
        if (a != b && p.blocks.count(a) && e.in_range(a)) {
            next_block = a;
            break;
        }
        if (a >= e.f.end) {
            if (a - 4 <= b) return false;
            handoff = a - 4;  // the range's tail is the general copy's
            end = a - 4;
            break;
        }
        const Kind k = kind_of(e, a);
        if (k == Kind::Transfer) {
            const Kind s = a + 4 < e.f.end ? kind_of(e, a + 4) : Kind::Other;
            const uint32_t w = p.word(a);
            uint32_t t;
            const Flow f = classify(w, a, &t);
            if (s != Kind::Transfer && s != Kind::Other && f != Flow::Syscall && f != Flow::Break) {
                transfer = a;
                end = a + 8;
            } else {
                handoff = a;
                end = a;
            }
            break;
        }
        if (k == Kind::Other) {
            handoff = a;
            end = a;
            break;
        }
        end = a + 4;
    }
    if (next_block) end = next_block;
    if ((end - b) / 4 < 2) return false;

    std::set<uint32_t> local_handoffs;
    FastEmit x{e, pass ? pass->m : Model{}, {}, local_handoffs};
    x.m.in_pass = pass != nullptr;
    x.delay_off = delay_off;
    x.known = known != nullptr || pass != nullptr;
    const uint32_t key = fast_key(b, delay_off);
    const FastInfo* self = nullptr;
    if (e.fast && !e.survey) {
        auto it = e.fast->find(key);
        if (it != e.fast->end()) self = &it->second;
    }
    if (self) {
        x.dirty = self->dirty;
        x.grouped = self->entered || !self->edges.empty();
    }
    // The loop of the form without line tests or the pass form.
    const FastInfo::Loop* lp = self && (known || pass) ? &self->loop[model] : nullptr;
    // In a loop of one timing model, an edge into a copy of the other model: its terms would fail.
    auto other_model = [&](const FastEdge& g) {
        return lp && lp->one_model && e.fast->at(g.to).loads && (g.to & 1u) != static_cast<uint32_t>(model);
    };
    // The lines the copy fetches: each is tested at its fetch, where a miss is taken, but a
    // delay slot's where the miss would change the load-delay state the copy works out, which
    // the entry test finds cached (no line of a block this short evicts it).
    if (end - b >= 4096) return false;
    std::vector<uint32_t> lines;
    std::set<uint32_t> fetched;
    bool slot_line = false;
    for (uint32_t a = b; a < end; a += 4)
        if (a == b || (a & 15) == 0) {
            if (transfer && a == transfer + 4)
                slot_line = true;
            else
                fetched.insert(a);
        }
    std::vector<FastEdge> edges;  // found by the survey
    // Where this copy may go on into a fast copy of block t: the edge is noted in the survey,
    // and taken in the text when the link kept it.
    auto kept_edges = [&](uint32_t t) {
        std::vector<const FastEdge*> kept;
        if (self)
            for (const FastEdge& g : self->edges)
                if ((g.to & ~1u) == t) kept.push_back(&g);
        return kept;
    };
    // A bit of PsxChain::tested, or none when none is left; for a copy of one timing model, of
    // that model's share (a copy serving both, shared).
    using Bit = ChainBit;
    auto take_bit = [&]() -> std::optional<Bit> {
        const uint32_t bits = 64 * kChainWords;
        uint32_t bit;
        if (!self->loads) {
            if (e.chain_edges + std::max(e.chain_edges_model[0], e.chain_edges_model[1]) >= bits) return std::nullopt;
            bit = e.chain_edges++;
        } else {
            uint32_t& n = e.chain_edges_model[delay_off];
            if (e.chain_edges + n >= bits) return std::nullopt;
            bit = bits - 1 - n++;
        }
        char mask[32];
        std::snprintf(mask, sizeof mask, "0x%016llXull", static_cast<unsigned long long>(1ull << (bit % 64)));
        return Bit{"chain.tested[" + std::to_string(bit / 64) + "]", mask};
    };
    KnownPass handed;  // the bits this copy took, for its form without line tests
    auto chain_bit = [&]() -> std::optional<Bit> {
        if (known) return known->next < known->bits.size() ? known->bits[known->next++] : std::nullopt;
        if (pass) return take_bit();
        handed.bits.push_back(take_bit());
        return handed.bits.back();
    };
    // The load-delay fields where the copy ends; in a chain, the settled ones once a chain.
    FieldWrites settle_writes = FastInfo::unwritten();
    auto chain_settle = [&](const Model& m, const std::string& ind) {
        if (e.survey || !self || !x.grouped) return settle_delay(m, ind);
        const std::string once = settle_delay(m, ind + "  ", &self->settled, true);
        if (once.empty()) return settle_delay(m, ind);
        const std::optional<Bit> bit = chain_bit();
        if (!bit) return settle_delay(m, ind);
        // The rest first: it may copy the pending credit the settled fields overwrite.
        return settle_delay(m, ind, &self->settled, false) + ind + "if ((" + bit->word + " & " + bit->mask +
               ") == 0) {\n" + once + ind + "  " + bit->word + " |= " + bit->mask + ";\n" + ind + "}\n";
    };
    auto may_chain = [&](uint32_t t) -> std::vector<const FastEdge*> {
        if (!e.fast || !e.in_range(t) || !p.blocks.count(t) || x.m.pending != kNone) return {};
        if (e.survey) {
            FastEdge g;
            g.to = t;
            // The load-delay terms of the next copy's test: no load is in flight here, and the
            // selected credit is spent unless a load of this copy selected one still unknown.
            if (x.m.sel != kEntry) {
                const int r = x.m.sel;
                if (x.m.touched[r] ? x.m.credit[r] != 0 : !(x.m.assumed & (1u << r))) {
                    if (x.m.touched[r]) return {};
                    g.sel = r;
                }
            }
            for (uint32_t r = 0; r < 32; ++r) {
                if (x.m.touched[r] ? x.m.credit[r] == 0 : (x.m.assumed & (1u << r)) != 0)
                    g.zero |= 1u << r;
                else if (x.m.touched[r] && x.m.credit[r] > 0)
                    g.nonzero |= 1u << r;
            }
            edges.push_back(g);
            return {};
        }
        // fast_link kept only the edges whose next copy's test could pass.
        return kept_edges(t);
    };
    // The terms of t's entry test that this copy's own entry has not settled, the load-delay
    // ones aside.
    auto switch_terms = [&](const FastEdge& g, const FastInfo& to) {
        std::string terms;
        if ((g.to & 1u) && !delay_off)
            terms += " && g_psx_load_delay == 0 && (g_ram_read_watch_active | g_dma_exec_depth) == 0";
        else if (to.loads && !self->loads)
            terms += " && g_psx_load_delay == 1";
        if (to.stores & ~self->stores)
            terms += " && psx_recomp_fast_writers_ok(ctx, " + std::to_string(to.stores & ~self->stores) + "u)";
        // Linked copies test the same group terms at their entries, so these hold already.
        if (to.group_bytes && !self->group_bytes) terms += " && psx_recomp_fast_bytes_ok()";
        if (to.group_stores && !self->group_stores) terms += " && !psx_store_observed()";
        std::string hits;
        for (uint32_t a : to.lines)
            if (std::find(self->lines.begin(), self->lines.end(), a) == self->lines.end())
                hits += " && psx_recomp_line_hit(" + u(a) + ")";
        if (!hits.empty()) terms += " && (g_psx_icache_active == 0 || (g_psx_icache_active == 1" + hits + "))";
        return terms;
    };
    // And with them: the load-delay terms change as a chain runs, the rest only where outside
    // code runs, which ends the chain, so an edge tests those once a chain (its bit of
    // `tested`).
    // A credit that no copy of the function leaves nonzero where it ends stays 0 through a
    // chain once an edge found it 0: only copies' ends write the fields in a chain, so its
    // test goes with the terms tested once.
    // In a pass form the loop's edges skip the terms tested once: a pass is entered only after
    // the chain has gone on over every edge of the loop, each with its terms tested.
    auto chain_terms = [&](const FastEdge& g, const FastInfo& to) {
        std::string terms, once;
        uint32_t check = to.assumed & ~g.zero;
        if (g.sel >= 0) check |= 1u << g.sel;
        for (uint32_t r = 0; r < 32; ++r)
            if (check & (1u << r))
                ((e.kept_spent & (1u << r)) ? once : terms) += " && ctx->ld_credit[" + std::to_string(r) + "] == 0";
        if (pass && g.to == lp->next) return terms;
        once += switch_terms(g, to);
        if (once.empty()) return terms;
        if (e.survey) return terms + once;
        const std::optional<Bit> bit = chain_bit();
        if (!bit) return terms + once;
        return terms + " && ((" + bit->word + " & " + bit->mask + ") != 0 || (true" + once + " && (" + bit->word +
               " |= " + bit->mask + ", true)))";
    };
    // The statements that carry the registers over: what t does not hold written back, what it
    // holds and this copy does not loaded.
    auto carry_regs = [&](const FastInfo& to, const std::string& ind) {
        std::string c = write_back((x.dirty | x.m.written) & ~to.held, ind);
        for (uint32_t r = 1; r < 32; ++r)
            if (to.held & ~(x.used | self->held) & (1u << r))
                c += ind + "r" + std::to_string(r) + " = ctx->gpr[" + std::to_string(r) + "];\n";
        return c;
    };
    auto carry = [&](const FastEdge& g, const FastInfo& to, const std::string& ind) {
        std::string c = carry_regs(to, ind);
        // In a loop of copies: past its line tests, this copy's lines are cached; the next copy
        // of the loop takes its form without them once every copy's are.
        if (lp) {
            if (g.to == lp->next) return c + ind + "goto " + known_label(g.to, model) + ";\n";
        } else {
            for (int k = 0; k < 2; ++k) {
                const FastInfo::Loop& l = self->loop[k];
                if (l.bit < 0 || g.to != l.next) continue;
                const std::string all = u64(l.mask);
                c += ind + "chain.lines |= " + u64(1ull << l.bit) + ";\n";
                c += ind + "if ((chain.lines & " + all + ") == " + all + ") goto " + known_label(g.to, k) + ";\n";
            }
        }
        return c + ind + "goto " + chain_label(g.to) + ";\n";
    };
    // The two copies' own labels kept apart, and those of the forms without line tests.
    const std::string label =
        std::string(known ? "K" : pass ? "S" : "") + (delay_off || ((known || pass) && model == 1) ? "D_" : "_");
    // A pass form goes on over a loop edge but the back edge with nothing written and no safe
    // point: the next pass form starts from this one's state. Only the credits the next copy
    // needs spent that this pass has not written are read (the fields as the pass found them).
    // `check`: the edge is a transfer, whose safe point is skipped (the back edge made sure it
    // would be quiet).
    auto pass_edge = [&](const FastEdge& g, const std::string& ind, bool check) {
        if (!pass || g.to != lp->next || g.to == lp->first) return;
        const FastInfo& to = e.fast->at(g.to);
        uint32_t need = to.assumed & ~g.zero;
        if (g.sel >= 0) need |= 1u << g.sel;
        std::string terms;
        for (uint32_t r = 0; r < 32; ++r) {
            if (!(need & (1u << r)) || (e.kept_spent & (1u << r))) continue;
            if (x.m.touched[r]) {
                if (x.m.credit[r] & 0xFF) return;
            } else {
                terms += " && ctx->ld_credit[" + std::to_string(r) + "] == 0";
            }
        }
        Model out = x.m;
        out.written = 0;
        out.assumed = 0;
        if (check) ++out.skipped;
        pass->went_on = true;
        pass->out = out;
        pass->out_ahead = check ? std::max(pass->ahead, x.m.folded + x.m.batch) : pass->ahead;
        x.o += ind + "if (true" + terms + ") {\n" + carry_regs(to, ind + "  ") + ind + "  goto " +
               pass_label(g.to, model) + ";\n" + ind + "}\n";
    };
    const uint32_t body_end = transfer ? transfer : end;
    // One instruction of the body, in y's model.
    auto one = [&](FastEmit& y, uint32_t a) {
        const Kind k = kind_of(e, a);
        const auto slow = [&y, a](const Model& at) { y.leave_to(at, a); };
        if (k == Kind::Alu)
            y.alu(p.word(a));
        else if (k == Kind::MulDiv)
            y.muldiv(a, slow);
        else if (k == Kind::Cop2)
            y.cop2(a, slow);
        else
            y.memory(a, slow);
    };
    auto comment = [&](FastEmit& y, uint32_t a) {
        char cmt[48];
        std::snprintf(cmt, sizeof cmt, "// %08X: %08X", a, p.word(a));
        y.line(cmt);
    };
    // A line reached where a miss would change the load-delay state the copy works out (a load's
    // credit outstanding): the miss path runs the next instructions in the model the miss leaves,
    // until the two models agree but for the cycles batched, and joins the hit path there with
    // the difference charged. Returns the join, or 0 where the models do not agree before the
    // next line or the transfer.
    auto fork = [&](uint32_t a) -> uint32_t {
        const Model missed = x.missed();
        std::set<uint32_t> scratch;
        FastEmit hit = x.branch(x.m, scratch), miss = x.branch(missed, scratch);
        uint32_t join = 0;
        for (uint32_t c = a; c < body_end && !join; c += 4) {
            if (c != a && fetched.count(c)) break;
            one(hit, c);
            one(miss, c);
            if (models_agree(hit.m, miss.m)) join = c + 4;
        }
        if (!join) return 0;
        const int64_t more = static_cast<int64_t>(miss.m.batch) - static_cast<int64_t>(hit.m.batch);
        const bool credit0_test = x.m.credit[0] == kEntry;
        FastEmit y = x.branch(missed, x.handoffs);
        for (uint32_t c = a; c < join; c += 4) {
            if (c != a) comment(y, c);
            one(y, c);
        }
        const std::string to = "J" + std::string(delay_off ? "D_" : "_") + hex8(a);
        x.line(x.miss_test(a));
        x.miss_call(a, credit0_test);
        x.o += y.o;
        if (more > 0) x.line("  psx_cycle_count += " + std::to_string(more) + "u;");
        if (more < 0) x.line("  psx_cycle_count -= " + std::to_string(-more) + "u;");
        x.line("  goto " + to + ";");
        x.line("}");
        for (uint32_t c = a; c < join; c += 4) {
            if (c != a) comment(x, c);
            one(x, c);
        }
        x.o += "    " + to + ":;\n";
        x.m.assumed |= y.m.assumed;
        x.used |= y.used;
        return join;
    };
    for (uint32_t a = b; a < body_end;) {
        comment(x, a);
        if (fetched.count(a)) {
            if (!x.known && !x.miss_agrees())
                if (const uint32_t join = fork(a)) {
                    a = join;
                    continue;
                }
            x.fetch_line(a);
        }
        one(x, a);
        a += 4;
    }
    if (transfer) {
        const uint32_t a = transfer, w = p.word(a);
        uint32_t t = 0;
        const Flow f = classify(w, a, &t);
        const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
        const uint32_t next = a + 8;
        char cmt[48];
        std::snprintf(cmt, sizeof cmt, "// %08X: %08X", a, w);
        x.line(cmt);
        if (fetched.count(a)) x.fetch_line(a);
        x.line("{");
        const bool link = op == MIPS_REGIMM && regimm_links(w);
        switch (f) {
        case Flow::Branch: {
            std::string cond;
            uint32_t mask = bit(rs);
            switch (op) {
            case MIPS_REGIMM:
                cond = (rt & 1) ? "(int32_t)" + x.V(rs) + " >= 0" : "(int32_t)" + x.V(rs) + " < 0";
                if (link) mask |= 1u << 31;
                break;
            case MIPS_BEQ:
                cond = x.V(rs) + " == " + x.V(rt);
                mask |= bit(rt);
                break;
            case MIPS_BNE:
                cond = x.V(rs) + " != " + x.V(rt);
                mask |= bit(rt);
                break;
            case MIPS_BLEZ:
                cond = "(int32_t)" + x.V(rs) + " <= 0";
                break;
            default:
                cond = "(int32_t)" + x.V(rs) + " > 0";
                break;
            }
            x.m.step(mask);
            x.line("const bool taken = " + cond + ";");
            if (link) x.set(31, u(next));
            break;
        }
        case Flow::Jump:
            x.m.step(0);
            break;
        case Flow::Call:
            x.m.step(1u << 31);
            x.set(31, u(next));
            break;
        default: {
            const bool call = f == Flow::CallReg;
            x.line("const uint32_t target = " + x.V(rs) + ";");
            if (e.fl.exact_exceptions) {
                x.line("if (__builtin_expect(target & 3u, 0)) {");
                x.leave_to(x.m, a);
                x.line("}");
            }
            x.m.step(bit(rs) | (call ? bit(rd) : 0));
            if (call && rd) x.set(rd, u(next));
            break;
        }
        }
        // The delay slot, with the general form of it where its access leaves the fast path.
        const uint32_t s = a + 4;
        char scmt[48];
        std::snprintf(scmt, sizeof scmt, "// %08X: %08X", s, p.word(s));
        x.line(scmt);
        if (slot_line && x.miss_agrees()) {
            // Where the copy may not go on after the miss: the general slot without its fetch, and
            // the transfer's tail.
            std::string text;
            FnEmit g{p, e.f, e.fl, text};
            g.slot_fetched = true;
            emit_delay_slot(g, a);
            emit_transfer_tail(g, a);
            e.used_exit |= g.used_exit;
            x.fetch_line(s, text);
        } else if (slot_line) {
            lines.push_back(s);
        }
        bool slot_slow = false;
        const auto general_slot = [&](const Model& at) {
            x.o += settle(at, x.dirty, "      ");
            std::string text;
            FnEmit g{p, e.f, e.fl, text};
            emit_delay_slot(g, a);
            e.used_exit |= g.used_exit;
            x.o += text;
            x.line("  goto T" + label + hex8(a) + ";");
            slot_slow = true;
        };
        const Kind sk = kind_of(e, s);
        if (sk == Kind::Alu)
            x.alu(p.word(s));
        else if (sk == Kind::MulDiv)
            x.muldiv(s, general_slot);
        else if (sk == Kind::Cop2)
            x.cop2(s, general_slot);
        else
            x.memory(s, general_slot);
        // The block's own cycles go with the flush in one charge; the general slot's path
        // has batched its own and takes the plain flush.
        // A pass of a self-loop without loads (or whose loads leave the fields alone, with load
        // delay off) leaves the load-delay fields as the pass before it did, and nothing in it
        // reads them: they are written where the loop is left.
        const bool link_branch = f == Flow::Branch && !link;
        const bool defer = !e.survey && !pass && !slot_slow && (!x.loads || delay_off) && t == b &&
                           (link_branch || f == Flow::Jump) && !may_chain(b).empty();
        settle_writes = writes_of(x.m);
        std::string settle_text;
        // The last copy's pass form writes the same values every pass, and nothing between two
        // of its ends writes them but the selection a line's fetch writes: once a run of passes,
        // the bit cleared where a run begins. A credit copied from the pending one is the
        // pass's entry value, and goes on being written every time where the pass writes the
        // pending credit too (from the second pass on, that copies what the first wrote).
        // Its back edge then gives the run a budget of back edges to take with no check
        // (psx_recomp_pass_budget): each of them goes into the next pass having written only what
        // every pass writes, and what it would have charged and counted is counted where the
        // run is left (every exit of a pass form settles it, as it settles the skipped checks).
        FieldSet every{};
        const bool last = pass && lp->next == lp->first;
        if (last && !e.survey) {
            if (const std::optional<Bit> bit = take_bit()) {
                every[kFieldSel] = true;
                every[kNone] = x.m.touched[kNone] && x.m.credit[kNone] == kEntryPending && x.m.pcred != kEntry;
                std::string once = settle_delay(x.m, "      ", &every, false);
                if (x.m.stores) once += "      g_debug_last_store_pc = " + u(x.m.last_store) + ";\n";
                settle_text = settle_delay(x.m, "    ", &every, true);
                if (!once.empty())
                    settle_text += "    if ((" + bit->word + " & " + bit->mask + ") == 0) {\n" + once + "      " +
                                   bit->word + " |= " + bit->mask + ";\n    }\n";
                if (x.m.stores) settle_text += "    g_guest_store_count += " + std::to_string(x.m.stores) + "u;\n";
                if (x.m.skipped)
                    settle_text += "    psx_recomp_count_skipped(chain, " + std::to_string(x.m.skipped) + "u);\n";
                settle_text += std::string("    ") + kPassSettle + "\n";
                pass->run_word = bit->word;
                pass->run_mask = bit->mask;
                pass->budget = !slot_slow && (link_branch || f == Flow::Jump) && x.m.batch + x.m.folded > 0;
                pass->back_cycles = x.m.batch;
                pass->checks = x.m.skipped + 1u;
                pass->stores = x.m.stores;
            }
        }
        if (!pass || pass->run_word.empty() || !last)
            settle_text = (defer ? "" : chain_settle(x.m, "    ")) + settle_counts(x.m, "    ", false);
        // A pass form writes them on each side of the branch, after the side's edge to the next
        // pass form, which carries them over instead.
        const bool split = pass && !slot_slow && (link_branch || f == Flow::Jump);
        if (!split) x.o += settle_text;
        const PassForm* loop_form = pass ? pass : known ? known->loop : nullptr;
        auto fields = [&](const std::string& ind) { return defer ? settle_delay(x.m, ind) : std::string(); };
        const std::string fold =
            x.m.batch ? "psx_recomp_fast_flush(" + std::to_string(x.m.batch) + "u);" : "psx_recomp_flush();";
        const std::string regs = write_back(x.m.written | x.dirty, "    ");
        // A transfer to a block of this function that has a fast copy goes straight on into it
        // when the charge services no device and the safe point takes its quiet path: nothing
        // outside has run since this copy's entry test, so only the terms of the next copy's
        // test that this one did not make are left.
        // A copy without loads tries the next block's copy for each timing model in turn; the
        // one whose terms fail does nothing.
        auto on = [&](uint32_t to, const std::string& ind) {
            const std::vector<const FastEdge*> next = may_chain(to);
            if (split) {
                for (const FastEdge* g : next) pass_edge(*g, ind, true);
                // The back edge within a run's budget: what every pass writes, and on.
                if (last && pass->budget)
                    for (const FastEdge* g : next)
                        if (!other_model(*g) && g->to == lp->first)
                            x.o += ind + "if (chain.pass_budget != 0) {\n" + settle_delay(x.m, ind + "  ", &every, true) +
                                   ind + "  --chain.pass_budget;\n" + carry_regs(e.fast->at(g->to), ind + "  ") + ind +
                                   "  goto " + pass_label(g->to, model) + ";\n" + ind + "}\n";
                x.o += settle_text;
            }
            if (next.empty()) return;
            if (to != b) x.o += fields(ind);
            // Entered only by transfers that went on, this copy finds the batch empty.
            const std::string form = self->fallen_into ? "psx_recomp_go_on(ctx, " : "psx_recomp_go_on<true>(ctx, ";
            const std::string empty = self->fallen_into ? "false" : "true";
            for (const FastEdge* g : next) {
                const FastInfo& next_copy = e.fast->at(g->to);
                if (other_model(*g)) {
                    if (known) (void)chain_terms(*g, next_copy);  // its bit, as the copy takes it
                    continue;
                }
                // The loop's back edge from a form without line tests: where the next pass's
                // skipped checks would be quiet, on into the first copy's pass form.
                if (loop_form && g->to == lp->next && g->to == lp->first) {
                    x.o += ind + "{ const int again = psx_recomp_go_on_pass<" + empty + ", " +
                           std::to_string(loop_form->m.skipped) + "u>(ctx, " + std::to_string(x.m.batch) + "u, " +
                           std::to_string(loop_form->ahead) + "u, true" + chain_terms(*g, next_copy) + ", chain);\n";
                    std::string begin;
                    if (known && !loop_form->run_word.empty())
                        begin = ind + "    " + loop_form->run_word + " &= ~" + loop_form->run_mask + ";\n";
                    if (known && loop_form->budget) begin += ind + "    chain.pass_budget = chain.pass_base = 0;\n";
                    // From a pass, the run's budget.
                    if (pass && pass->budget)
                        begin += ind + "    psx_recomp_pass_budget<" + std::to_string(loop_form->m.skipped) +
                                 "u>(chain, " + std::to_string(x.m.batch + x.m.folded) + "u);\n";
                    x.o += ind + "  if (again == 3) {\n" + begin + carry_regs(next_copy, ind + "    ") + ind +
                           "    goto " + pass_label(g->to, model) + ";\n" + ind + "  }\n";
                } else {
                    x.o += ind + "{ const int again = " + form + std::to_string(x.m.batch) + "u, true" +
                           chain_terms(*g, next_copy) + ", chain);\n";
                }
                x.o += ind + "  if (again == 1) {\n" + carry(*g, next_copy, ind + "    ") + ind + "  }\n";
                x.o += ind + "  if (again == 2) {\n" + fields(ind + "    ") +
                       write_back(x.m.written | x.dirty, ind + "    ") + ind + "    psx_check_interrupts_at(ctx, " +
                       u(to) + ");\n" + ind + "    goto L_" + hex8(to) + ";\n" + ind + "  }\n" + ind + "}\n";
            }
        };
        FnEmit tail{p, e.f, e.fl, x.o};
        if (slot_slow) {
            x.o += regs;
            x.line(fold);
            x.line("goto U" + label + hex8(a) + ";");
            x.o += "    T" + label + hex8(a) + ":;\n";
            x.line("psx_recomp_flush();");
            x.o += "    U" + label + hex8(a) + ":;\n";
            emit_transfer_tail(tail, a, "");
        } else if (link_branch) {
            x.line("if (taken) {");
            on(t, "      ");
            x.o += fields("      ") + write_back(x.m.written | x.dirty, "      ");
            x.line("  " + fold);
            emit_go(tail, t, "    ");
            x.line("}");
            on(next, "    ");
            x.o += fields("    ") + regs;
            x.line(fold);
            emit_go(tail, next, "    ");
        } else if (f == Flow::Jump) {
            on(t, "    ");
            x.o += fields("    ") + regs;
            x.line(fold);
            emit_go(tail, t, "    ");
        } else {
            x.o += regs;
            emit_transfer_tail(tail, a, fold);
        }
        e.used_exit |= tail.used_exit;
        x.line("}");
    } else if (next_block) {
        if (pass)
            for (const FastEdge* g : may_chain(next_block)) pass_edge(*g, "    ", false);
        settle_writes = writes_of(x.m);
        x.o += chain_settle(x.m, "    ") + settle_counts(x.m, "    ");
        const size_t surveyed = edges.size();
        for (const FastEdge* g : may_chain(next_block)) {
            const FastInfo& next_copy = e.fast->at(g->to);
            if (other_model(*g)) {
                if (known) (void)chain_terms(*g, next_copy);  // its bit, as the copy takes it
                continue;
            }
            x.line("if (psx_recomp_batch_room(" + std::to_string(next_copy.cycles) + "u)" + chain_terms(*g, next_copy) +
                   ") {");
            x.o += carry(*g, next_copy, "      ");
            x.line("}");
        }
        if (edges.size() > surveyed) edges.back().falls = true;
        x.o += write_back(x.m.written | x.dirty, "    ");
        x.line("goto L_" + hex8(next_block) + ";");
    } else {
        x.leave_to(x.m, handoff);
    }

    if (known || pass) {
        (known ? known->text : pass->text) = std::move(x.o);
        handoffs.insert(local_handoffs.begin(), local_handoffs.end());
        return true;
    }
    // On the loop's last copy, the pass forms of all its copies, in order, each starting from
    // the state the one before left (the first from a back edge). Only where every copy's goes
    // on into the next, and where they hand over only where the forms of the copies with line
    // tests do, whose handover labels are written. A copy without loads may end a loop of each
    // timing model.
    std::vector<std::pair<uint32_t, PassForm>> forms[2];
    for (int mo = 0; mo < 2 && !e.survey && self; ++mo) {
        const FastInfo::Loop& l = self->loop[mo];
        if (l.bit < 0 || !l.pass || l.next != l.first) continue;
        std::vector<std::pair<uint32_t, PassForm>>& fs = forms[mo];
        std::set<uint32_t> scratch;
        bool complete = true;
        uint32_t k = l.first;
        for (size_t i = 0; complete && i < 8; ++i) {
            PassForm form;
            if (!fs.empty()) {
                const PassForm& before = fs.back().second;
                if (!before.went_on) {
                    complete = false;
                    break;
                }
                form.m = before.out;
                form.ahead = before.out_ahead;
            }
            bool unused = false;
            if (!emit_copy(e, k & ~1u, scratch, (k & 1u) != 0, &unused, nullptr, &form, mo)) complete = false;
            fs.emplace_back(k, std::move(form));
            if (k == key) break;
            k = e.fast->at(k).loop[mo].next;
        }
        complete = complete && fs.back().first == key;
        for (uint32_t a : scratch) complete = complete && (a >= b || handoffs.count(a) != 0);
        if (!complete) {
            fs.clear();
            continue;
        }
        handoffs.insert(scratch.begin(), scratch.end());
        // Where a pass form leaves, the back edges its run took with no check are counted.
        const PassForm& back = fs.back().second;
        const std::string settle = back.budget ? "psx_recomp_pass_settle(chain, " + std::to_string(back.back_cycles) +
                                                     "u, " + std::to_string(back.checks) + "u, " +
                                                     std::to_string(back.stores) + "u);"
                                               : "";
        for (auto& [unused_key, form] : fs) {
            std::string& t = form.text;
            for (size_t at = t.find(kPassSettle); at != std::string::npos; at = t.find(kPassSettle, at)) {
                if (!settle.empty()) {
                    t.replace(at, std::strlen(kPassSettle), settle);
                    continue;
                }
                const size_t from = t.rfind('\n', at) + 1, to = t.find('\n', at);
                t.erase(from, to + 1 - from);
                at = from;
            }
        }
    }
    // The forms without line tests, one for each loop the copy is in, taking the copy's bits.
    KnownPass known_forms[2];
    for (int mo = 0; mo < 2 && !e.survey && self; ++mo) {
        if (self->loop[mo].bit < 0) continue;
        known_forms[mo].bits = handed.bits;
        known_forms[mo].loop = forms[mo].empty() ? nullptr : &forms[mo].back().second;
        bool unused = false;
        emit_copy(e, b, handoffs, delay_off, &unused, &known_forms[mo], nullptr, mo);
    }

    const uint32_t cycles = 8 * ((end - b) / 4);
    std::string test = "psx_recomp_fast_ok(ctx, " + std::to_string(cycles) + "u)";
    for (uint32_t r = 0; r < 32; ++r)
        if (x.m.assumed & (1u << r)) test += " && ctx->ld_credit[" + std::to_string(r) + "] == 0";
    // The timing model's term first: with the other model on, it is the one compare made.
    if (delay_off)
        test = "g_psx_load_delay == 0 && (g_ram_read_watch_active | g_dma_exec_depth) == 0 && " + test;
    else if (x.loads)
        test = "g_psx_load_delay == 1 && " + test;
    if (self ? self->group_bytes : x.bytes) test += " && psx_recomp_fast_bytes_ok()";
    if (x.stores) test += " && psx_recomp_fast_writers_ok(ctx, " + std::to_string(x.stores) + "u)";
    if (self ? self->group_stores : x.stores) test += " && !psx_store_observed()";
    std::string hits;
    for (uint32_t a : lines) hits += " && psx_recomp_line_hit(" + u(a) + ")";
    if (!hits.empty()) test += " && (g_psx_icache_active == 0 || (g_psx_icache_active == 1" + hits + "))";
    // What a miss tests again (psx_recomp_fast_miss) is what this test found.
    std::string again = "(" + std::to_string(x.stores) + "u << 8)";
    if (delay_off)
        again += " | PSX_MISS_DELAY_OFF";
    else if (x.loads)
        again += " | PSX_MISS_DELAY_ON";
    if (self ? self->group_bytes : x.bytes) again += " | PSX_MISS_BYTES";
    if (self ? self->group_stores : x.stores) again += " | PSX_MISS_OBSERVED";
    for (size_t at = x.o.find(FastEmit::kMissTerms); at != std::string::npos; at = x.o.find(FastEmit::kMissTerms, at))
        x.o.replace(at, std::strlen(FastEmit::kMissTerms), again);

    if (e.survey) {
        FastInfo& fi = (*e.fast)[key];
        fi.used = x.used;
        fi.writes = settle_writes;
        fi.written = x.m.written;
        fi.assumed = x.m.assumed;
        fi.stores = x.stores;
        fi.cycles = cycles;
        fi.loads = x.loads;
        fi.bytes = x.bytes;
        fi.lines = lines;
        fi.edges = edges;
        fi.stalls = x.stalls;
    }
    // The registers are the function's locals (fast_link), so that a copy that goes on into
    // another keeps them; the chain entry C_ comes after the loads.
    std::string& o = e.o;
    o += "  if (__builtin_expect(" + test + ", 1)) {\n";
    // Outside code may have run: the chain's safe-point path and store page are not known.
    if (x.grouped) {
        o += "    chain.path = 0;\n    chain.deadline = 0;\n";
        for (uint32_t w = 0; w < kChainWords; ++w) o += "    chain.tested[" + std::to_string(w) + "] = 0;\n";
        o += "    chain.lines = 0;\n";
        o += "    store_page.tag = PsxStorePage::kNone;\n";
    }
    for (uint32_t r = 1; r < 32; ++r)
        if ((x.used | (self ? self->held : 0)) & (1u << r))
            o += "    r" + std::to_string(r) + " = ctx->gpr[" + std::to_string(r) + "];\n";
    if (self && self->entered) o += "  " + chain_label(key) + ":;\n";
    o += "    {\n";
    if (x.loads) o += "    uint8_t* const ram = g_psx_ram; const uint32_t ram_mask = g_psx_ram_mask;\n";
    o += x.o;
    o += "    }\n";
    for (int mo = 0; mo < 2; ++mo) {
        if (known_forms[mo].text.empty()) continue;
        o += "  " + known_label(key, mo) + ":;\n";
        o += "    {\n";
        if (x.loads) o += "    uint8_t* const ram = g_psx_ram; const uint32_t ram_mask = g_psx_ram_mask;\n";
        o += known_forms[mo].text;
        o += "    }\n";
    }
    for (int mo = 0; mo < 2; ++mo)
        for (const auto& [k, form] : forms[mo]) {
            o += "  " + pass_label(k, mo) + ":;\n";
            o += "    {\n";
            if (e.fast->at(k).loads)
                o += "    uint8_t* const ram = g_psx_ram; const uint32_t ram_mask = g_psx_ram_mask;\n";
            o += form.text;
            o += "    }\n";
        }
    o += "  }\n";
    handoffs.insert(local_handoffs.begin(), local_handoffs.end());
    *has_loads = x.loads;
    return true;
}

}  // namespace

bool emit_fast_copy(FnEmit& e, uint32_t b, std::set<uint32_t>& handoffs) {
    bool loads = false;
    if (!emit_copy(e, b, handoffs, false, &loads)) return false;
    // A copy without loads serves both timing models already.
    if (loads) emit_copy(e, b, handoffs, true, &loads);
    return true;
}

void find_line_loops(FastMap& fast) {
    auto block = [](uint32_t k) { return k & ~1u; };
    uint32_t bits = 0;
    for (int mo = 0; mo < 2; ++mo) {
        // The copies a chain of the model runs: for load delay on, those for it and those without
        // loads; for load delay off, those for it and those without loads.
        auto model = [&](uint32_t k) { return mo ? ((k & 1u) || !fast.at(k).loads) : !(k & 1u); };
        // A copy without loads in a loop of copies all without loads (which serves both models)
        // is in no other.
        auto free = [&](uint32_t k) {
            const FastInfo& fi = fast.at(k);
            return fi.loop[mo].bit < 0 && (mo == 0 || fi.loads || fi.loop[0].bit < 0 || fi.loop[0].one_model);
        };
        for (auto& [x, xi] : fast) {
            if (!model(x) || !free(x)) continue;
            for (const FastEdge& back : xi.edges) {
                if (block(back.to) > block(x) || !model(back.to) || !free(back.to)) continue;
                // From the back edge's target up to x, each copy going on to exactly one further on.
                std::vector<uint32_t> loop{back.to};
                while (loop.back() != x && loop.size() < 8) {
                    std::set<uint32_t> on;
                    for (const FastEdge& g : fast.at(loop.back()).edges)
                        if (block(g.to) > block(loop.back()) && block(g.to) <= block(x) && model(g.to)) on.insert(g.to);
                    if (on.size() != 1 || !free(*on.begin())) break;
                    loop.push_back(*on.begin());
                }
                if (loop.back() != x || bits + loop.size() > 64) continue;
                bool one_model = false, pass = true;
                for (uint32_t k : loop) {
                    one_model = one_model || fast.at(k).loads;
                    pass = pass && !fast.at(k).stalls;
                }
                // Copies without loads alone make the loop load delay on's has already.
                if (mo == 1 && !one_model) continue;
                uint64_t mask = 0;
                for (size_t i = 0; i < loop.size(); ++i) mask |= 1ull << (bits + i);
                for (size_t i = 0; i < loop.size(); ++i) {
                    FastInfo::Loop& l = fast.at(loop[i]).loop[mo];
                    l.bit = static_cast<int>(bits + i);
                    l.mask = mask;
                    l.next = loop[(i + 1) % loop.size()];
                    l.first = loop[0];
                    l.pass = pass;
                    l.one_model = one_model;
                }
                bits += static_cast<uint32_t>(loop.size());
                break;
            }
        }
    }
}

uint32_t credits_kept_spent(const FastMap& fast) {
    uint32_t kept = ~0u;
    for (const auto& [key, fi] : fast)
        for (uint32_t r = 0; r < 32; ++r)
            if (fi.writes[r] != kUnwritten && fi.writes[r] != 0) kept &= ~(1u << r);
    return kept;
}

uint32_t fast_link(FastMap& fast) {
    uint32_t all = 0;
    for (auto& [k, fi] : fast) {
        all |= fi.used;
        // The survey noted blocks: a copy goes on into the block's copy for its own timing model
        // (the one copy of a block without loads serves both), one without loads into either.
        // An edge is kept only where the next copy's entry test could pass.
        std::vector<FastEdge> kept;
        for (const FastEdge& g : fi.edges) {
            uint32_t to[2] = {g.to, fast_key(g.to, true)};
            if (k & 1u) to[0] = fast.count(to[1]) ? to[1] : to[0];
            const int n = (k & 1u) || fi.loads ? 1 : 2;
            for (int i = 0; i < n; ++i) {
                auto it = fast.find(to[i]);
                if (it == fast.end() || (it->second.assumed & g.nonzero)) continue;
                kept.push_back(g);
                kept.back().to = to[i];
            }
        }
        fi.edges = kept;
    }
    for (auto& [b, fi] : fast)
        for (const FastEdge& g : fi.edges) {
            fast[g.to].entered = true;
            fast[g.to].fallen_into |= g.falls;
        }
    // A chain stays with one timing model: the copies for load delay on and those without loads,
    // or the copies for load delay off and those without loads. Each model's copies are linked
    // into groups by their edges either way; a copy without loads is in a group of each model.
    std::map<uint32_t, FieldSet> settled;
    for (auto& [b, fi] : fast) {
        fi.group_stores = fi.group_bytes = false;
        fi.held = fi.used;
        settled[b].fill(true);
    }
    for (int off = 0; off < 2; ++off) {
        auto member = [&](uint32_t k) { return off ? ((k & 1u) != 0 || !fast[k].loads) : (k & 1u) == 0; };
        auto edges_of = [&](uint32_t k) {
            std::vector<uint32_t> to;
            for (const FastEdge& g : fast[k].edges)
                if (member(g.to)) to.push_back(g.to);
            return to;
        };
        // Groups, each with the union of its store and byte-load terms.
        std::map<uint32_t, uint32_t> root;
        std::function<uint32_t(uint32_t)> find = [&](uint32_t a) {
            auto it = root.find(a);
            if (it == root.end() || it->second == a) return a;
            return it->second = find(it->second);
        };
        for (auto& [b, fi] : fast)
            if (member(b))
                for (uint32_t t : edges_of(b)) {
                    const uint32_t x = find(b), y = find(t);
                    if (x != y) root[x] = y;
                }
        std::map<uint32_t, std::pair<bool, bool>> terms;
        for (auto& [b, fi] : fast)
            if (member(b)) {
                auto& h = terms[find(b)];
                h.first |= fi.stores != 0;
                h.second |= fi.bytes;
            }
        for (auto& [b, fi] : fast)
            if (member(b)) {
                fi.group_stores |= terms[find(b)].first;
                fi.group_bytes |= terms[find(b)].second;
            }
        // The fields every copy of a group writes alike (unsettled where one copies a value from
        // its entry, or two write different values).
        std::map<uint32_t, FieldWrites> alike;
        std::map<uint32_t, FieldSet> differ;
        for (auto& [b, fi] : fast) {
            if (!member(b)) continue;
            const uint32_t g = find(b);
            auto it = alike.try_emplace(g, FastInfo::unwritten()).first;
            FieldSet& d = differ[g];
            for (int f = 0; f < kFields; ++f) {
                const int w = fi.writes[f];
                if (w == kUnwritten) continue;
                if (w == kFromEntry || (it->second[f] != kUnwritten && it->second[f] != w)) d[f] = true;
                it->second[f] = w;
            }
        }
        for (auto& [b, fi] : fast)
            if (member(b))
                for (int f = 0; f < kFields; ++f) settled[b][f] = settled[b][f] && !differ[find(b)][f];
    }
    for (auto& [b, fi] : fast)
        for (int f = 0; f < kFields; ++f) fi.settled[f] = fi.writes[f] != kUnwritten && settled[b][f];
    // A loop of copies holds every register it names in each of them; over the edges of both
    // models, so that the copies of a loop of either hold the same registers.
    std::map<uint32_t, std::set<uint32_t>> reach;
    for (auto& [b, fi] : fast) {
        std::set<uint32_t>& seen = reach[b];
        std::vector<uint32_t> todo{b};
        while (!todo.empty()) {
            const uint32_t a = todo.back();
            todo.pop_back();
            for (const FastEdge& g : fast[a].edges)
                if (seen.insert(g.to).second) todo.push_back(g.to);
        }
    }
    for (auto& [b, fi] : fast)
        for (uint32_t t : reach[b])
            if (reach[t].count(b)) fi.held |= fast[t].used;
    // What may arrive changed: what a predecessor had changed and the next copy holds; the rest
    // is written back on the edge.
    for (bool again = true; again;) {
        again = false;
        for (auto& [b, fi] : fast)
            for (const FastEdge& g : fi.edges) {
                FastInfo& to = fast[g.to];
                const uint32_t d = to.dirty | ((fi.dirty | fi.written) & to.held);
                if (d != to.dirty) {
                    to.dirty = d;
                    again = true;
                }
            }
    }
    return all;
}

}  // namespace recomp
