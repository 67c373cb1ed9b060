#include "tools/recomp/recomp_emit.h"

#include <cstdio>
#include <set>

#include "tools/recomp/recomp_mips.h"

namespace recomp {

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

std::string fn_linkage(const Flavour& fl) { return fl.module ? "static void " : "extern \"C\" void "; }

namespace {
std::string u(uint32_t v) { return "0x" + hex8(v) + "u"; }

const Region& region_at(const Program& p, uint32_t a) { return p.image->regions[p.region_of(a)]; }

// Instructions in the block at b: up to the next block start, a transfer's delay slot included.
uint32_t block_length(const Program& p, const Function& f, uint32_t b) {
    uint32_t n = 0;
    for (uint32_t a = b; a < f.end; a += 4) {
        if (a != b && p.blocks.count(a)) break;
        uint32_t t;
        const Flow fl = classify(p.word(a), a, &t);
        ++n;
        if (is_transfer(fl)) return n + 1;
    }
    return n;
}

// A run of quiet-capable instructions from a block start: up to the first other instruction,
// the next block, or through a transfer whose delay slot is quiet-capable too.
struct QuietRun {
    uint32_t end = 0;             // first address after the run
    bool transfer = false;        // the run ends with a transfer and its delay slot
    std::vector<uint32_t> lines;  // addresses whose fetch the general copy makes
};

// The kernel patch guard compares its range before each instruction in it, which a quiet run
// would skip.
bool in_patch_range(const Flavour& fl, uint32_t a) {
    for (const auto& [lo, hi] : fl.patch_ranges)
        if (a >= lo && a < hi) return true;
    return false;
}

QuietRun quiet_run(const Program& p, const Function& f, const Flavour& fl, uint32_t b, bool block_start) {
    QuietRun r;
    uint32_t a = b;
    for (; a < f.end; a += 4) {
        if (a != b && p.blocks.count(a)) break;
        const uint32_t w = p.word(a);
        uint32_t t;
        const Flow flow = classify(w, a, &t);
        const bool transfer = is_transfer(flow) && flow != Flow::Syscall && flow != Flow::Break;
        if (transfer) {
            if (a + 4 >= f.end || !quiet_capable(fl, p.word(a + 4)) || is_transfer(classify(p.word(a + 4), a + 4, &t)) ||
                in_patch_range(fl, a) || in_patch_range(fl, a + 4))
                break;
            if ((a == b && block_start) || (a & 15) == 0) r.lines.push_back(a);
            if (((a + 4) & 15) == 0) r.lines.push_back(a + 4);
            r.transfer = true;
            a += 8;
            break;
        }
        if (flow != Flow::None || !quiet_capable(fl, w) || in_patch_range(fl, a)) break;
        if ((a == b && block_start) || (a & 15) == 0) r.lines.push_back(a);
    }
    r.end = a;
    return r;
}

// Byte masks of the load credits a run clears, eight registers to a word.
std::string credit_words(uint32_t mask) {
    std::string out;
    for (uint32_t k = 0; k < 4; ++k) {
        uint64_t m = 0;
        for (uint32_t i = 0; i < 8; ++i)
            if (mask & (1u << (8 * k + i))) m |= uint64_t{0xFF} << (8 * i);
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%016llXull", static_cast<unsigned long long>(m));
        out += std::string(k ? ", " : "") + buf;
    }
    return out;
}
}  // namespace

namespace {

// Straight runs of register arithmetic get a second, quiet copy: when no load is in flight,
// no credit is left to spend, charges batch, every line the run fetches is cached and no hook
// is on, the run's issue cycles are charged at once and the instructions run bare. Otherwise
// the general copy below runs them with the exact per-instruction bookkeeping. Runs start at
// block starts and after instructions that leave the quiet state (loads, stores,
// calls into the runtime), where the test is made again.
void emit_quiet_copy(FnEmit& e, uint32_t b, bool block_start, std::set<uint32_t>& rejoin) {
    const Program& p = e.p;
    const Region& reg = region_at(p, b);
    if (reg.uncached) return;
    const QuietRun r = quiet_run(p, e.f, e.fl, b, block_start);
    const uint32_t words = (r.end - b) / 4;
    if (words < 3) return;  // the entry test costs about what it saves
    if (!r.transfer && !(e.in_range(r.end) && r.end > b)) return;
    std::string text;
    FnEmit q{p, e.f, e.fl, text};
    q.quiet = true;
    for (uint32_t a = b; a < r.end;) {
        const uint32_t used = emit_instruction(q, a, a == b && block_start);
        if (r.transfer && a + 8 == r.end) break;  // the transfer brought its delay slot
        a += 4 * used;
    }
    e.used_exit |= q.used_exit;
    std::string lines;
    for (uint32_t a : r.lines) lines += " && psx_recomp_line_hit(" + u(a) + ")";
    const std::string n = std::to_string(q.quiet_steps) + "u";
    std::string& o = e.o;
    o += "  if (psx_recomp_quiet(ctx, " + n + ") && psx_recomp_credits_clear(ctx, " + credit_words(q.quiet_mask) +
         ") && (g_psx_icache_active == 0 || (g_psx_icache_active == 1" + lines + "))) {\n";
    o += "  psx_recomp_quiet_enter(ctx, " + n + ");\n";
    o += text;
    if (!r.transfer) {
        if (p.blocks.count(r.end)) {
            o += "  goto L_" + hex8(r.end) + ";\n";
        } else {
            o += "  goto R_" + hex8(r.end) + ";\n";
            rejoin.insert(r.end);
        }
    }
    o += "  }\n";
}

// The plain C form: the exported entries, a shared body kept inside the library, no batching
// depth (the library batches its own cycles and the runtime flushes them).
std::string emit_overlay_function(const Program& p, const Function& f, const Flavour& fl, const std::string& resume,
                                  const std::string& body, bool used_exit) {
    const Region& reg = region_at(p, f.start);
    const std::string exit = used_exit ? "L_exit:\n  return;\n" : "";
    std::string out;
    if (f.entries.size() == 1) {
        out += "OVL_EXPORT void " + fl.func_prefix + hex8(reg.key(f.start)) + "(CPUState* ctx) {\n";
        out += resume + body + exit + "}\n\n";
        return out;
    }
    const std::string body_name = "ovl_body_" + hex8(reg.key(f.start));
    out += "static void " + body_name + "(CPUState* ctx, uint32_t entry) {\n";
    out += resume;
    out += "  switch (entry) {\n";
    for (uint32_t en : f.entries) out += "    case " + u(en) + ": goto L_" + hex8(en) + ";\n";
    out += "    default: return;\n  }\n";
    out += body + exit + "}\n\n";
    for (uint32_t en : f.entries)
        out += "OVL_EXPORT void " + fl.func_prefix + hex8(reg.key(en)) + "(CPUState* ctx) { " + body_name + "(ctx, " +
               u(en) + "); }\n\n";
    return out;
}

}  // namespace

std::string function_name(const Program& p, const Flavour& fl, uint32_t entry) {
    return fl.func_prefix + hex8(region_at(p, entry).key(entry));
}

bool compact_form(const Function& f, const Flavour& fl) {
    return !fl.bios && !fl.overlay && (f.end - f.start) / 4 >= fl.compact_from;
}

std::string emit_function(const Program& p, const Function& f, const Flavour& fl) {
    const bool shared = f.entries.size() > 1;
    const Region& reg = region_at(p, f.start);
    std::string body;
    FnEmit e{p, f, fl, body};
    e.compact = compact_form(f, fl);
    // Blocks of this function, in address order.
    std::vector<uint32_t> blocks;
    for (auto it = p.blocks.lower_bound(f.start); it != p.blocks.end() && *it < f.end; ++it) blocks.push_back(*it);

    std::set<uint32_t> rejoin;    // where a quiet copy hands back to the general one mid-block
    std::set<uint32_t> handoffs;  // where a fast copy hands over to the general one
    FastMap fast;
    std::string locals;  // the guest registers the fast copies hold, declared before any label
    if (!fl.bios && !fl.overlay && !e.compact) {
        for (uint32_t b : blocks) {
            std::string scratch;
            FnEmit s{p, f, fl, scratch};
            s.fast = &fast;
            s.survey = true;
            std::set<uint32_t> unused;
            emit_fast_copy(s, b, unused);
        }
        const uint32_t held = fast_link(fast);
        for (uint32_t r = 1; r < 32; ++r)
            if (held & (1u << r)) locals += "  uint32_t r" + std::to_string(r) + " = 0;\n";
        // What a chain of linked copies keeps: its safe-point state and the last RAM page it
        // found it may store to directly.
        for (const auto& [b, fi] : fast)
            if (fi.entered || !fi.edges.empty()) {
                locals += "  PsxChain chain;\n  PsxStorePage store_page;\n";
                locals += "  (void)chain;\n  (void)store_page;\n";
                break;
            }
        e.fast = &fast;
        e.kept_spent = credits_kept_spent(fast);
        find_line_loops(fast);
    }
    std::string fills;  // the descriptors of the function's store loops taken as fills
    for (uint32_t a = f.start; a < f.end;) {
        const bool bs = p.blocks.count(a) != 0;
        if (bs) {
            body += "L_" + hex8(a) + ":\n";
            if (!fl.bios && !fl.overlay) {
                body += "  if (g_psx_precise_slice && g_psx_code_links.slice_block(ctx, " + u(a) + ", " +
                        std::to_string(block_length(p, f, a)) + "u, " + (a == fl.force_slice_block ? "1" : "0") +
                        ")) goto L_exit;\n";
                e.used_exit = true;
                body += emit_fill_form(p, f, fl, a, fills);
                if (!e.compact && !emit_fast_copy(e, a, handoffs)) emit_quiet_copy(e, a, true, rejoin);
            } else if (fl.bios && !fl.module) {
                body += emit_fill_form(p, f, fl, a, fills);
                emit_quiet_copy(e, a, true, rejoin);  // a module charges every step at once
            }
        }
        if (rejoin.count(a)) body += "R_" + hex8(a) + ":\n";
        if (handoffs.count(a)) body += "G_" + hex8(a) + ":\n";
        if (!bs && !fl.overlay && !fl.module && !e.compact && a > f.start && !quiet_capable(fl, p.word(a - 4)) &&
            quiet_capable(fl, p.word(a)))
            emit_quiet_copy(e, a, e.fetch_next, rejoin);  // a fetch owed after MTC0 is checked like a line start
        a += 4 * emit_instruction(e, a, bs);
    }
    // The end of the range.
    if (f.falls_off) {
        if (!fl.bios && !fl.overlay && f.next_entry) {
            const std::string callee = function_name(p, fl, f.next_entry);
            body += "  if (psx_game_text_native_ok(" + u(f.next_entry) + ")) " + callee + "(ctx);\n";
            body += "  else ctx->pc = " + u(f.next_entry) + ";\n";
            body += "  goto L_exit;\n";
        } else {
            const uint32_t next = fl.overlay && f.next_entry ? f.next_entry : f.end;
            body += "  psx_cyc_batch_flush();\n";
            body += "  psx_safe_point_at(ctx, " + u(next) + ");\n";
            body += "  ctx->pc = " + u(next) + ";\n";
            body += "  goto L_exit;\n";
        }
        e.used_exit = true;
    }

    std::string resume;
    resume += "  if (ctx->pc != 0) {\n    const uint32_t key = ctx->pc;\n    ctx->pc = 0;\n    switch (key) {\n";
    for (uint32_t b : blocks) resume += "      case " + u(reg.resume(b)) + ": goto L_" + hex8(b) + ";\n";
    if (fl.overlay) {
        // A range entry that names no block cannot be served here: the runtime interprets it.
        resume += "      default:\n        if (key != " + u(f.start) + " && key >= " + u(f.start) + " && key < " +
                  u(f.end) + ") { psx_native_bad_entry(ctx, 0, key); return; }\n        break;\n    }\n  }\n";
    } else {
        resume += "      default: break;\n    }\n  }\n";
    }

    std::string out = fills;
    if (fl.overlay) return emit_overlay_function(p, f, fl, resume, body, e.used_exit);
    if (!shared) {
        const uint32_t key = reg.key(f.start);
        out += fn_linkage(fl) + function_name(p, fl, f.start) + "(CPUState* ctx) {\n";
        out += "  ++g_psx_cyc_bb_defer;\n";
        if (fl.bios) out += "  g_psx_last_fn_entry = " + u(key) + ";\n";
        out += locals;
        out += resume;
        if (!fl.bios) out += "  g_psx_last_fn_entry = " + u(key) + ";\n";
        out += body;
        if (e.used_exit) out += "L_exit:\n";
        out += "  if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();\n}\n\n";
        return out;
    }
    const std::string body_name = "psx_alias_body_" + hex8(reg.key(f.start));
    out += fn_linkage(fl) + body_name + "(CPUState* ctx, uint32_t entry) {\n";
    out += "  switch (entry) {\n";
    for (uint32_t en : f.entries) out += "    case " + u(en) + ":\n";
    out += "      break;\n    default:\n      ctx->pc = 0;\n      return;\n  }\n";
    out += locals;
    out += resume;
    out += "  switch (entry) {\n";
    for (uint32_t en : f.entries) out += "    case " + u(en) + ": goto L_" + hex8(en) + ";\n";
    out += "    default: return;\n  }\n";
    out += body;
    if (e.used_exit) out += "L_exit:\n";
    out += "  return;\n}\n\n";
    for (uint32_t en : f.entries) {
        out += fn_linkage(fl) + function_name(p, fl, en) + "(CPUState* ctx) {\n";
        out += "  g_psx_last_fn_entry = " + u(reg.key(en)) + ";\n";
        out += "  " + body_name + "(ctx, " + u(en) + ");\n}\n\n";
    }
    return out;
}

std::string emit_declarations(const Program& p, const Flavour& fl) {
    const std::string head = fl.module ? "static void " : "void ";
    std::string out = fl.module ? "/* Host functions of the recompiled guest code. */\n"
                                : "// Host functions of the recompiled guest code.\n#pragma once\n\n#include "
                                  "\"runtime/bus/cpu_state.h\"\n\nextern \"C\" {\n";
    for (const Function& f : p.functions) {
        if (f.entries.size() > 1)
            out += head + "psx_alias_body_" + hex8(region_at(p, f.start).key(f.start)) +
                   "(CPUState* ctx, uint32_t entry);\n";
        for (uint32_t en : f.entries) out += head + function_name(p, fl, en) + "(CPUState* ctx);\n";
    }
    if (!fl.module) out += "}\n";
    return out;
}

std::string emit_unit_preamble(const std::string& decls_header) {
    return "// Generated by morvex-recomp. Do not edit.\n#include \"runtime/exec/recomp_runtime.h\"\n#include \"" +
           decls_header + "\"\n\n";
}

}  // namespace recomp
