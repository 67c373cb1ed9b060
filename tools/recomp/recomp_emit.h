// C++ output: recompiled functions in continuation form, grouped into units, and the tables
// that map guest addresses to them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/recomp/recomp_analysis.h"

namespace recomp {

struct Flavour {
    bool bios = false;  // BIOS unit rules (traps, alignment, no slices, no direct calls)
    // Plain C for an overlay library, loaded outside the executable: the runtime is reached only
    // through the CPU record and the service table the library is handed (morvex_overlay.h), so
    // there are no slices, quiet copies or direct calls into game code.
    bool overlay = false;
    // A BIOS module: plain C in one file, every host function private to it.
    bool module = false;
    // Game code: misaligned accesses and ADD/ADDI/SUB overflow enter the guest's exception
    // handler as on the hardware, and an MTC0 to SR that unmasks a pending software interrupt
    // takes it at once. Off: such accesses pass on unchanged and the arithmetic wraps.
    bool exact_exceptions = true;
    std::string func_prefix = "func_";                        // name of a function = prefix + key
    uint32_t force_slice_block = 0;                           // the one game block whose slice is forced (0 = none)
    std::vector<std::pair<uint32_t, uint32_t>> patch_ranges;  // run addresses [start, end)
    std::set<uint32_t> restore_functions;                     // entries whose return through ra ends a context restore
    std::set<uint32_t> trap_entries;                          // entries that are not translated (run addresses)
    // Game functions of at least this many instructions take the compact form (FnEmit::compact).
    uint32_t compact_from = 1024;
};

// One function's C++ text.
std::string emit_function(const Program& p, const Function& f, const Flavour& fl);
// Whether f is written in the compact form (FnEmit::compact).
bool compact_form(const Function& f, const Flavour& fl);
// Declarations of every host function of the program.
std::string emit_declarations(const Program& p, const Flavour& fl);
// Common head of every unit: includes and the unit's own helper copies.
std::string emit_unit_preamble(const std::string& decls_header);

std::string hex8(uint32_t v);
// How a host function is introduced: C linkage in units, private in a module.
std::string fn_linkage(const Flavour& fl);
std::string function_name(const Program& p, const Flavour& fl, uint32_t entry);

// What one block's fast copy shows the others of its function, gathered by a first pass (the
// survey) so that a copy can go on into the next one without leaving: the guest registers it
// holds in locals, the entry terms it tests and the blocks it may go on to.
// A copy is known by its key: the block's address, with bit 0 set for the copy for load-delay
// timing off. A block without loads has one copy, which serves both timing models and goes on
// into the copies of either.
inline uint32_t fast_key(uint32_t block, bool delay_off) { return block | (delay_off ? 1u : 0u); }
struct FastEdge {
    uint32_t to = 0;  // the survey notes a block; fast_link makes it the key of the copy
    uint32_t zero = 0, nonzero = 0;  // registers whose load credit is known at the exit
    int sel = -1;                    // the selected credit, when only run time can tell it is spent
    bool falls = false;              // into the next block, without a transfer
};
// The load-delay fields a fast copy writes where it ends: the 33 credits, then the selected
// credit, the last register, the pending register and the pending credit.
enum { kFieldSel = 33, kFieldLast, kFieldPending, kFieldCredit, kFields };
enum { kUnwritten = -100, kFromEntry = -101 };
using FieldWrites = std::array<int, kFields>;
using FieldSet = std::array<bool, kFields>;

struct FastInfo {
    uint32_t used = 0, written = 0;
    uint32_t dirty = 0;  // registers that may arrive changed in locals, unwritten to the record
    // Registers in locals on arrival: those the copy names and, in a loop of copies, every one
    // the loop names, so that its edges carry none over.
    uint32_t held = 0;
    uint32_t assumed = 0, stores = 0, cycles = 0;
    bool loads = false, bytes = false, entered = false;
    bool fallen_into = false;  // entered by a copy that runs on into it (its batch then not empty)
    // The store and byte-load terms of every copy linked with this one by edges, tested at each
    // entry so that no edge between them tests them again.
    bool group_stores = false, group_bytes = false;
    // The line of a delay slot that starts one, tested on entry where a miss there would change
    // the load-delay state the copy works out.
    std::vector<uint32_t> lines;
    std::vector<FastEdge> edges;
    // A loop of copies, each going on to the next: once a chain has run each of them through
    // its line tests, all their lines are cached until a miss evicts one (a miss ends what a
    // chain knows), so the copy has a second form without line tests that goes on to the next
    // one's. A loop whose cycles are known where it is written (no multiply, divide or GTE
    // wait) gets a third form of each copy, a pass: the loop's edges but its back edge go on
    // with no safe point, the load-delay fields and counts carried over in the translator, and
    // the back edge checks that the next pass's skipped checks would be quiet, or takes one of
    // the run's budget of back edges with no check. One loop per timing model (FastInfo::loop,
    // 0 for load delay on): a copy without loads may be in a loop of each, with a form of each.
    struct Loop {
        int bit = -1;        // its bit of PsxChain::lines (-1: in no loop)
        uint64_t mask = 0;   // the loop's bits
        uint32_t next = 0;   // the next copy
        uint32_t first = 0;  // the back edge's target
        bool pass = false;
        // A copy of the loop has loads, so the loop runs with its timing model alone, and its
        // forms leave out the edges into the other model's copies (whose terms would fail).
        bool one_model = false;
    };
    Loop loop[2];
    bool stalls = false;      // a multiply, divide or GTE write in the copy
    FieldWrites writes = unwritten();
    // The fields every copy linked with this one that writes them at its end writes with one
    // value: once this copy has written them, a chain finds them so until it ends.
    FieldSet settled{};
    static FieldWrites unwritten() {
        FieldWrites w;
        w.fill(kUnwritten);
        return w;
    }
};
using FastMap = std::map<uint32_t, FastInfo>;

// Instruction translation (recomp_emit_insn.cpp).
struct FnEmit {
    const Program& p;
    const Function& f;
    const Flavour& fl;
    std::string& o;
    bool used_exit = false;
    bool fetch_next = false;  // the next instruction fetches although it starts no line
    // Where a fast copy hands over just after a fetch it made (labels F_ + address).
    std::set<uint32_t> after_fetch;
    // The delay slot's line was fetched already (a fast copy's miss there, handing over).
    bool slot_fetched = false;
    // Compact form of a very long function: the general copy alone, its runtime helpers called
    // out of line. With fast and quiet copies and thousands of inlined helpers such a function
    // costs the host compiler minutes; this form does the same, only slower.
    bool compact = false;
    // Quiet copy of a run: issue steps, fetches and hooks are settled once before the run.
    bool quiet = false;
    uint32_t quiet_steps = 0;  // issue steps emitted so far in the quiet copy
    uint32_t quiet_mask = 0;   // registers whose load credits the run's steps would clear
    FastMap* fast = nullptr;   // the function's fast copies
    bool survey = false;       // fill `fast` in; the text is thrown away
    // Bits of PsxChain::tested handed out: from the low end to tests and writes that chains of
    // either timing model make, from the high end to those that only one model's chains make
    // (a chain runs with one model, so the two models may use the same bits).
    uint32_t chain_edges = 0;
    uint32_t chain_edges_model[2] = {0, 0};
    uint32_t kept_spent = 0;  // credits_kept_spent of `fast`, after the survey
    bool in_range(uint32_t a) const { return a >= f.start && a < f.end; }
};
// Translates the instruction at a (a transfer together with its delay slot); returns the
// number of words consumed.
uint32_t emit_instruction(FnEmit& e, uint32_t a, bool block_start);
// The general form of the delay slot of the transfer at a, and what the transfer does after
// its slot (the flush and the continuation; `taken` or `target` in scope). A caller that has
// settled the batch its own way passes its flush statement, or none.
void emit_delay_slot(FnEmit& e, uint32_t a);
void emit_transfer_tail(FnEmit& e, uint32_t a, const std::string& flush = "psx_recomp_flush();");
// The statements leaving in ctx->hi and ctx->lo what MULT, MULTU, DIV or DIVU (`fn`) makes of
// `a` and `b`, and the busy time it starts (an expression in `a`).
std::string muldiv_result(uint32_t fn, const std::string& ind);
std::string muldiv_latency(uint32_t fn);
// The safe point and the continuation at the constant t: a block of this function or the exit.
void emit_go(FnEmit& e, uint32_t t, const std::string& indent);
// The fast copy of the block at b (recomp_emit_fast.cpp), emitted after its slice test; adds
// to `handoffs` the addresses at which it hands over to the general copy (labels G_ + address).
// False when the block gets none.
bool emit_fast_copy(FnEmit& e, uint32_t b, std::set<uint32_t>& handoffs);
// After the survey: which edges are taken, which copies are entered by one, and what may
// arrive changed in locals; returns the registers any copy holds, for the function's locals.
uint32_t fast_link(FastMap& fast);
// The credits (a bit each) that every fast copy leaves 0 or as it found them where it ends.
uint32_t credits_kept_spent(const FastMap& fast);
// After fast_link: the loops of copies that get a form without line tests (FastInfo::loop).
void find_line_loops(FastMap& fast);
// The fill form at the head of a store loop whose passes may be taken at once
// (recomp_emit_fill.cpp): the statements for the head, or nothing when the block heads no such
// loop. Its descriptor goes into `decls`, written before the function, with the header's include
// first.
std::string emit_fill_form(const Program& p, const Function& f, const Flavour& fl, uint32_t head, std::string& decls);
// Whether the instruction w can run in a quiet copy: no memory access, no call into the
// runtime, no trap, no load-delay or multiply/divide interplay.
bool quiet_capable(const Flavour& fl, uint32_t w);

}  // namespace recomp
