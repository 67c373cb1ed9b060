// Dirty-RAM dispatch and interpreted runs.
#include "runtime/exec/dirty_ram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/bios_image.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/async_rfe.h"
#include "runtime/exec/boundary_diag.h"
#include "runtime/exec/crash_report.h"
#include "runtime/exec/dirty_ram_pump.h"
#include "runtime/exec/dispatch_game.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/interpreter.h"
#include "runtime/exec/ls_shadow.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/segment_miss.h"
#include "runtime/exec/traps.h"
#include "runtime/links/mod_links.h"

extern "C" {
// Decides how a target address runs: compiled game code, an overlay or mod hook, or the
// interpreter, which takes RAM code that has no usable compiled form. A dispatch saves the nesting
// state, tries those routes in order, and interprets until the flow reaches a stop address, leaves
// interpretable RAM or is redirected. ctx->pc carries the result: it names where execution
// continues, and 0 means no address. Interrupt checks go through the pump functions, which share
// one instruction-count reference so that long stretches without a check are noticed. A pending
// load lives in a single global slot, so it has to be committed before other code reads the
// registers. A span run repeats dispatches with compiled routes switched off until an exact end
// address is reached.
int32_t g_dirty_interp_active;
uint32_t g_cosim_dirty_pump_site;
int32_t g_insn_log_frozen;
uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_hits;
uint32_t g_insn_gate_lo, g_insn_gate_hi;
uint32_t g_insn_freeze_on_target;
uint32_t g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_freeze_snap_gpr[32];
uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame,
    g_s3_smear_valid;
uint32_t g_ra_load_watch;
uint32_t g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
    g_ra_load_snap_srcaddr, g_ra_load_snap_gpr[32];

// A single pending load: register, value, age and armed flag. Only the armed flag says whether the
// other three mean anything.
uint32_t s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, s_ld_pend_armed;

uint64_t g_dirty_ram_insns_run, g_dirty_ram_blocks_run, g_dirty_window_dispatches, g_dirty_ram_aborts,
    g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs, g_dirty_pump_max_gap_insns, g_dirty_pump_count,
    g_dirty_ram_unsupported_midblock, g_async_rfe_fire_count, g_sentinel_reach_dirty, g_pczero_count;
uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
    g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc,
    g_dirty_ram_last_unsupported_insn;
const char* g_dirty_ram_last_unsupported_reason;
PsxInterpUnsupported g_interp_unsupported;
// Describes the first handled dispatch that ended with pc 0. Later ones only raise g_pczero_count,
// so the first case stays readable.
uint32_t g_pczero_latched, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_dirty_safe;
uint32_t g_async_rfe_resume_pc, g_sentinel_reach_async, g_pczero_async_rfe;
uint64_t g_async_rfe_set_count;
// The pc at which the last interpreted run stopped. A dispatch to exactly this address is a
// continuation and is not counted as a cold entry.
uint32_t g_dirty_interp_chain_target;
DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];

}

namespace {

constexpr uint32_t kSentinel = PSX_EXCEPTION_RETURN_SENTINEL;
// Instructions allowed since the pump reference before a guard exit or the end of a dispatch pumps
// by itself.
constexpr uint32_t kPumpGap = 4096;

// The value g_dirty_ram_insns_run had at the last pump reference. The gap is the unsigned
// difference, so this must not stand above the counter.
uint64_t s_last_dirty_irq_pump_insns;
uint32_t s_interp_entry_poll;
// Physical bounds of the active span, low end included and high end excluded. Equal values mean
// that no span is active.
uint32_t s_span_lo, s_span_hi;
DirtyRamSpanFailure s_span_failure;
uint32_t s_rec_limit;
bool s_rec_guard;
int s_entry_poll_enabled = -1;

// Drops the three segment bits, so 0x80046264 and 0xA0046264 both become 0x00046264.
inline uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }
// Also folds RAM mirrors. With a mask of 0x1FFFFF, for example, 0x80210000 becomes 0x10000.
inline uint32_t ram_mask_of(uint32_t a) { return phys_of(a) & g_psx_ram_mask; }
inline bool same_low29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// The switch is read from the environment once and then kept; -1 marks it as not read yet.
bool entry_poll_enabled() {
    if (s_entry_poll_enabled < 0) {
        s_entry_poll_enabled = env_switch_read("PSX_DIRTY_ENTRY_POLL", true) ? 1 : 0;
    }
    return s_entry_poll_enabled == 1;
}

bool in_span(uint32_t a) {
    const uint32_t p = phys_of(a);
    return s_span_hi > s_span_lo && p >= s_span_lo && p < s_span_hi;
}

// Commits an armed slot. An unarmed slot keeps its last register and value, which must not be
// written again.
void commit(CPUState* ctx) {
    if (!s_ld_pend_armed) return;
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    // A load into register 0 is dropped, since that register reads as zero.
    if (s_ld_pend_rt != 0) ctx->gpr[s_ld_pend_rt & 31] = s_ld_pend_val;
    ctx->gpr[0] = 0;
}

// One bit stands for each 4-byte word, 32 words to a map entry. For 0x10084 the entry is 0x10084
// >> 7 = 0x201 and the bit is (0x10084 >> 2) & 31 = 1.
void set_word_bit(uint32_t* map, uint32_t phys) { map[phys >> 7] |= 1u << ((phys >> 2) & 31); }

// Finds or claims the table entry by open addressing with linear probing. A phys of 0 marks a free
// slot, so address 0 itself cannot have an entry. The index mask works as a modulo only while the
// table size is a power of two. After 128 occupied slots with other keys the result is null, and
// callers have to go on without statistics.
DirtyRamPcEntry* pc_entry(uint32_t target) {
    const uint32_t key = phys_of(target);
    if (key == 0) return nullptr;
    const uint32_t home = (target * 227761u) & (DIRTY_RAM_PC_TABLE_SIZE - 1);
    for (uint32_t i = 0; i < 128; ++i) {
        DirtyRamPcEntry& e = g_dirty_ram_pc_table[(home + i) & (DIRTY_RAM_PC_TABLE_SIZE - 1)];
        if (e.phys == key) return &e;
        if (e.phys == 0) {
            e.phys = key;
            return &e;
        }
    }
    return nullptr;
}

// Records a run that stopped on an unsupported instruction after others had already executed. The
// counter is raised first, so the copied record carries the number of this event, and insns counts
// the instructions completed before the failing one.
void note_unsupported(CPUState* ctx, uint32_t entry, uint32_t entry_ra, uint32_t entry_sp, uint32_t insns) {
    g_dirty_ram_unsupported_midblock += 1;
    g_dirty_ram_last_unsupported_entry = entry;
    g_dirty_ram_last_unsupported_entry_ra = entry_ra;
    g_dirty_ram_last_unsupported_entry_sp = entry_sp;
    g_dirty_ram_last_unsupported_insns = insns;
    g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
    g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
    g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
    g_interp_unsupported = PsxInterpUnsupported{g_dirty_ram_unsupported_midblock,
                                                g_unsupported_pc,
                                                g_unsupported_insn,
                                                g_unsupported_reason,
                                                entry,
                                                entry_ra,
                                                entry_sp,
                                                insns};
    (void)ctx;
}

// The interpreted run of step 9. Returns with ctx->pc naming where execution continues.
void interpret(CPUState* ctx, uint32_t target, uint32_t stop_at, bool kernel_entry, bool spanned,
               DirtyRamPcEntry* entry, bool* unsupported_first) {
    // Taken before the run because the interpreted code changes both registers, and the
    // unsupported record needs their values at entry.
    const uint32_t entry_ra = ctx->gpr[31], entry_sp = ctx->gpr[29];
    dirty_ram_log_block(ctx, target);
    const bool began_in_text = !spanned && psx_game_address_in_text_inline(target);
    // A run that began in game text watches for compiled entries. Kernel and span runs use mode 0,
    // since they leave at a taken branch anyway, and the rest may follow branches inside exec_run.
    const int run_mode =
        began_in_text ? kRunWatchEntries : (kernel_entry || spanned ? 0 : static_cast<int>(kRunFollowBranches));
    uint32_t pc = target;
    uint32_t dirty_page = ~0u;  // page known dirty while the flow stays on it
    uint64_t n = 0;
    for (;;) {
        // Bounds one run so that an endless guest loop still returns to the caller. It is a yield,
        // not an error: pc is left at the next instruction to execute, and a later dispatch
        // resumes there.
        if (n >= DIRTY_RAM_INSN_GUARD) {
            g_dirty_ram_last_unsupported_pc = pc;
            g_dirty_ram_last_unsupported_insn = fetch_word(pc);
            g_dirty_ram_last_unsupported_reason = "instruction guard";
            g_dirty_ram_guard_yields += 1;
            ctx->pc = pc;
            if (entry) entry->instructions += DIRTY_RAM_INSN_GUARD;
            // The entry has just been credited, so clearing it keeps the leaving code below from
            // adding n a second time.
            entry = nullptr;
            if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns >= kPumpGap) {
                commit(ctx);
                dirty_ram_pump(ctx, pc, DIRTY_PUMP_GUARD);
                // A pc of 0 after the pump is taken as no redirection and the resume address is
                // put back. Another nonzero value stands and becomes the next target.
                if (ctx->pc == 0) ctx->pc = pc;
            }
            break;
        }
        uint32_t w;
        uint32_t next = pc + 4;
        int r;
        const uint32_t pc_page = phys_of(pc) >> 12;
        // Physical 0x10000 to 0x7FFFFF may run in batches. Below that, the kernel patch test
        // further down has to see each sequential step, so instructions go one at a time.
        if (pc_page >= 0x10u && pc_page < 0x800u) {
            // Instructions whose follow-up below would only continue on this page run there.
            InterpRunEnd end;
            exec_run(ctx, pc, stop_at, static_cast<uint32_t>(DIRTY_RAM_INSN_GUARD - n), static_cast<uint32_t>(n),
                     run_mode, &dirty_page, &end);
            // Adds the batch without its last instruction. That one is described by w, next and r,
            // passes through the checks below and is counted by ++n.
            n += end.before;
            pc = end.pc;
            w = end.word;
            next = end.next;
            r = end.result;
        } else {
            r = exec_at(ctx, pc, &w, &next);
        }
        if (g_unsupported_seen) {
            // Nothing has executed yet, so the run returns without touching the run statistics or
            // the chain target, and the caller can still report the target as not handled.
            if (n == 0) {
                *unsupported_first = true;
                return;
            }
            note_unsupported(ctx, target, entry_ra, entry_sp, static_cast<uint32_t>(n));
            // Earlier instructions have already changed the state, so the dispatch cannot be
            // handed back as untouched. It ends as handled, with pc 0.
            ctx->pc = 0;
            break;
        }
        ++n;
        ++g_dirty_ram_insns_run;

        // The test ignores the source register, so 0x40826000 matches with register 2 as source.
        // It also ignores bit 11, so a write to CAUSE (register 13) gets through as well as one to
        // SR (register 12).
        if (r == 0 && (w & 0xFFE0F000u) == 0x40806000u) {  // MTC0 to SR: a software interrupt now
            const uint32_t sr = ctx->cop0[PSX_COP0_SR];
            // One of the two software interrupt bits must be both pending and unmasked, with
            // interrupts enabled. SR 0x101 with CAUSE 0x100 passes, while SR 0x100 does not
            // because bit 0 is clear.
            if ((sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) && (sr & 1u)) {
                // The check runs with pc and the safe resume address both at the following
                // instruction, so that the interrupted code does not repeat the MTC0. The previous
                // resume address is put back because runs can nest.
                const uint32_t saved = g_dirty_safe_resume_pc;
                ctx->pc = next;
                g_dirty_safe_resume_pc = next;
                commit(ctx);
                psx_check_interrupts(ctx);
                g_dirty_safe_resume_pc = saved;
                // Here a pc of 0 also ends the run, unlike at the pumps, where 0 means carry on.
                if (!same_low29(ctx->pc, next)) break;
            }
        }

        if (r == 0) {
            // Sequential flow.
            if (began_in_text && psx_game_text_native_ok_inline(next)) {
                // Compiled code reads the registers directly, so a pending load has to land first.
                // If the entry is refused, the run simply continues interpreted at next.
                commit(ctx);
                if (interp_enter_compiled(ctx, next)) {
                    g_dirty_ram_native_handoffs += 1;
                    break;
                }
            }
            // A stop_at of 0 means no stop address. The comparison is exact, segment bits
            // included.
            if (stop_at != 0 && next == stop_at) {
                ctx->pc = stop_at;
                // Skips the pump when interrupts were already checked at this cycle, so one point
                // in time is not checked twice.
                if (!psx_interrupts_checked_at_current_cycle(stop_at)) {
                    commit(ctx);
                    dirty_ram_pump(ctx, stop_at, DIRTY_PUMP_STOP);
                    if (ctx->pc == 0) ctx->pc = stop_at;
                }
                break;
            }
            if (!s_ld_pend_armed && phys_of(next) < 0x10000u && psx_kernel_patch_range_ends_at(next) &&
                psx_kernel_bless_dispatchable(next)) {
                // The end of a patched kernel range can go back to the dispatcher. This waits
                // until no load is pending; with one armed, interpretation goes on past this
                // address.
                ctx->pc = next;
                g_dirty_ram_native_handoffs += 1;
                break;
            }
            const uint32_t page = phys_of(next) >> 12;
            // Staying on a page already known to be dirty needs no further lookup. Both the
            // current and the next address must be on it, so crossing a page boundary asks again.
            if (page == dirty_page && page == (phys_of(pc) >> 12)) {
                pc = next;
                continue;
            }
            if (dirty_ram_is_dirty(next)) {
                dirty_page = page;
                pc = next;
                continue;
            }
            if (psx_game_address_in_text_inline(next) && !psx_game_text_native_ok_inline(next)) {
                // Game text that may not run compiled is interpreted even though it is not marked
                // dirty. The page is therefore not remembered, and the next step tests again.
                dirty_page = ~0u;
                pc = next;
                continue;
            }
            // Neither dirty nor unusable text: the dispatcher has to choose how to run next, so
            // the run ends after a last interrupt check there.
            ctx->pc = next;
            commit(ctx);
            dirty_ram_pump_boundary(ctx, next, DIRTY_PUMP_BOUNDARY);
            break;
        }

        // The instruction set pc itself.
        if (g_psx_call_bail) break;
        // The pending load is committed before the escape check, which may change pc. For that
        // reason h is read only afterwards.
        if (g_rfe_escape_pending) {
            commit(ctx);
            psx_rfe_escape_check(ctx);
        }
        const uint32_t h = ctx->pc;
        dirty_ram_log_flow(ctx, pc, h);
        if (h != 0) {
            dirty_ram_note_pump_reference();
            if (!psx_interrupts_checked_at_current_cycle(h)) {
                dirty_ram_pump(ctx, h, DIRTY_PUMP_BRANCH);
                if (g_psx_call_bail) break;
                // The check left no address, so the flow goes on at the branch target. The counter
                // records how often this happens.
                if (ctx->pc == 0) {
                    ctx->pc = h;
                    g_async_rfe_fire_count += 1;
                }
                // The interrupt check sent the flow somewhere else. The run ends with that address
                // in pc, and the branch target is not executed here.
                if (!same_low29(ctx->pc, h)) break;
                // The addresses may differ in their segment bits, so the exact branch target is
                // restored.
                ctx->pc = h;
            }
        }
        // Kernel and span runs hand each taken branch back to their caller. That lets
        // dirty_ram_run_span see the calls that leave its range.
        if (kernel_entry || spanned || h == 0 || h == stop_at) break;
        const uint32_t hm = ram_mask_of(h);
        // Only dirty RAM above the first 64 KiB is followed. A jump to 0x80003000 gives hm 0x3000
        // and leaves, so the dispatcher decides.
        if (hm <= 0xFFFFu || phys_of(h) >= 0x800000u || !dirty_ram_is_dirty(h)) break;
        if (g_core_overlay_links.is_candidate(h)) {
            commit(ctx);
            if (g_core_overlay_links.dispatch(ctx, h)) {
                g_dirty_ram_native_handoffs += 1;
                break;
            }
            // A refused attempt may have changed pc, so it is set back before the next route is
            // tried.
            ctx->pc = h;
        }
        if (began_in_text) {
            commit(ctx);
            if (interp_enter_compiled(ctx, h)) {
                g_dirty_ram_native_handoffs += 1;
                break;
            }
            ctx->pc = h;
        }
        if (g_psx_mod_function_entry_hooks) {
            commit(ctx);
            if (g_mod_links.psx_mod_function_entry(ctx, h)) break;
            ctx->pc = h;
        }
        // n counts instructions, so this fires when a followed branch completes at exactly 4096,
        // 8192 and so on.
        if ((n & 4095u) == 0) {
            psx_safe_point_maintenance();
        }
        // The jump may have left the page, so what was known about it no longer holds.
        dirty_page = ~0u;
        pc = h;
    }

    // Leaving.
    g_dirty_ram_blocks_run += 1;
    if (entry) entry->instructions += n;
    g_dirty_interp_chain_target = ctx->pc;
    // No load may stay pending past the run, since whatever executes next could read the old
    // register value.
    commit(ctx);
}

// Runs the compiled function of `row` (psx_game_row (target)) when its code may run, as
// dirty_ram_run_compiled would after psx_game_text_native_ok: that ask is answered once.
bool run_game_row(CPUState* ctx, uint32_t target, const PsxGameDispatchRow* row) {
    // False means the code may not run compiled, and the caller falls through to the general
    // stages.
    if (!psx_game_row_native_ok(row)) return false;
    // With the window set, the longer route is taken because it brackets the call with the ls_func
    // hooks.
    if (ls_func_window_set()) return dirty_ram_run_compiled(ctx, target) != 0;
    g_mixed_depth += 1;
    const int32_t phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_game_row(ctx, target, row);
    g_exec_phase = phase;
    g_mixed_depth -= 1;
    return true;
}

// Steps 5 to 9 of a dispatch. 0: not handled; 1: handled. `row`: the target's game row when
// the caller looked it up and ran its compiled code where it may run (null: not asked).
int dispatch_inner(CPUState* ctx, uint32_t target, uint32_t stop_at, const PsxGameDispatchRow* row) {
    const uint32_t p = phys_of(target);
    // Kept so that a refusal on the very first instruction can give the dispatcher the pc it came
    // with.
    const uint32_t pc_in = ctx->pc;
    OverlayRegsSnap fp_snap;
    bool fp_pending = false;
    // The exception return marker is not code. Reaching it outside an exception is counted as a
    // trap as well. Inside one, pc is cleared before control jumps back to the exception's entry.
    if (target == kSentinel) {
        g_sentinel_reach_dirty += 1;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        if (!psx_get_in_exception()) g_sentinel_reach_traps += 1;
        ctx->pc = 0;
        if (psx_get_in_exception()) psx_exception_longjmp();
        return 1;
    }

    // No instruction can be fetched there: the dispatcher reports the target.
    if (target & 3u) return 0;

    // A target inside the active span skips the compiled, overlay and mod routes, so its
    // instructions are interpreted even where a compiled version exists.
    const bool spanned = in_span(target);
    bool in_text = spanned;
    if (!spanned) {
        // With its row, the target's compiled code was asked for before.
        if (!row && psx_game_text_native_ok(target) && dirty_ram_run_compiled(ctx, target)) return 1;
        if (psx_game_address_in_text(target)) {
            in_text = true;
            // Reached when the text address was not run compiled. The miss is noted, and in_text
            // later lets it be interpreted without a dirty mark.
            psx_segment_miss_note(target, psx_game_is_function_entry, ctx->gpr[31], ctx->gpr[29],
                                  static_cast<uint32_t>(s_frame_count));
        }
        if (g_core_overlay_links.fp_enabled() && (p < 0x10000u || p >= g_overlay_region_floor || dirty_ram_is_dirty(p)) &&
            g_core_overlay_links.is_candidate(target)) {
            // The registers are captured before the overlay runs, so the log can pair them with
            // the state afterwards. If the overlay declines, the same snapshot serves the
            // interpreted run.
            g_core_overlay_links.regs_snap(&fp_snap, ctx);
            // The command keeps the address physical; a call may come through any segment.
            if (g_insn_freeze_addr != 0 && g_insn_freeze_addr == p) {
                g_insn_freeze_hits += 1;
                if (g_insn_freeze_hits >= g_insn_freeze_nth) g_insn_log_frozen = 1;
            }
            if (g_core_overlay_links.dispatch(ctx, target)) {
                g_core_overlay_links.fp_log(target, &fp_snap, ctx, 1);
                return 1;
            }
            fp_pending = true;  // logged as interpreted when the run ends
        } else if (g_core_overlay_links.dispatch(ctx, target)) {
            return 1;
        }
    }

    // Interpretability.
    const bool dirty = dirty_ram_is_dirty(p) != 0;
    // Mirrors are folded only below 8 MiB. Higher addresses stay as they are, so the RAM size test
    // refuses them.
    const uint32_t pm = p < 0x800000u ? (p & g_psx_ram_mask) : p;
    if (!dirty && !in_text) {
        if (pm >= g_psx_ram_size) return 0;
        // Clean memory is accepted only between 0x10000 and the start of the text image, or from
        // the overlay floor upwards. Kernel memory and the rest below the floor go back to the
        // dispatcher.
        if (pm < g_overlay_region_floor && (pm < 0x10000u || pm >= g_text_image_lo)) return 0;
        const uint32_t w = fetch_word(pm);
        if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu || !dirty_ram_word_looks_decodable(w)) return 0;
        // Marks just the entry word.
        dirty_ram_mark_executable_range(pm, 4);
    }
    if (pm >= g_psx_ram_size) return 0;  // the interpreter runs RAM code only

    // Entry bookkeeping.
    bool kernel_entry = true;
    DirtyRamPcEntry* entry = nullptr;
    // Cleared here because interpret reads this flag after each step, and an old failure would
    // look like one on the first instruction.
    g_unsupported_seen = 0;
    if (!spanned) {
        if (p < 0x10000u || p >= g_overlay_region_floor || dirty) g_dirty_window_dispatches += 1;
        // The lowest 64 KiB counts as kernel. A span keeps the initial true, which gives the same
        // leave-at-each-branch behaviour.
        kernel_entry = pm <= 0xFFFFu;
        if (g_psx_mod_function_entry_hooks && g_mod_links.psx_mod_function_entry(ctx, target)) return 1;
        entry = pc_entry(target);
        if (entry) entry->dispatches += 1;
        set_word_bit(g_dirty_ram_dispatch_pc_bitmap, pm);
        const uint32_t seg = target >> 29;
        // The top three address bits choose the map: 0x00010000 gives plane 0, 0x80010000 plane 1
        // and 0xA0010000 plane 2. Other segments are not recorded by plane.
        const int plane = seg == 0 ? 0 : (seg == 4 ? 1 : (seg == 5 ? 2 : -1));
        if (plane >= 0) set_word_bit(g_dirty_ram_dispatch_seg_bitmap[plane], pm);
        // Arriving from elsewhere than the last run's stop is a cold entry. The overlay fields are
        // cleared and the return address is kept to show who came in.
        if (target != g_dirty_interp_chain_target && entry) {
            entry->cold_entries += 1;
            entry->overlay_crc = 0;
            entry->overlay_flag = 0;
            entry->cold_ra = ctx->gpr[31];
        }
    }
    // The chain target serves one interpreted entry only, so a later return to the same address
    // counts as cold.
    g_dirty_interp_chain_target = 0;

    // Entry interrupt poll.
    if (entry_poll_enabled()) {
        const uint32_t sr = ctx->cop0[PSX_COP0_SR];
        // Polls at once when an enabled interrupt is waiting and SR lets it through: bit 0 for
        // interrupts on, bit 10 for the hardware line. Otherwise only every 64th such entry polls,
        // which keeps short runs cheap.
        bool poll = (i_stat & i_mask) != 0 && !psx_get_in_exception() && (sr & 1u) && (sr & 0x400u);
        if (!poll) {
            s_interp_entry_poll += 1;
            poll = (s_interp_entry_poll % 64u) == 0;
        }
        if (poll) {
            ctx->pc = target;
            dirty_ram_note_pump_reference();
            psx_check_interrupts_at(ctx, target);
            if (ctx->pc == 0) {
                ctx->pc = target;
            } else if (!same_low29(ctx->pc, target)) {
                // The poll moved the flow before any instruction ran. The dispatch still counts as
                // handled, and the new pc becomes the chain target.
                g_dirty_ram_blocks_run += 1;
                g_dirty_interp_chain_target = ctx->pc;
                commit(ctx);
                if (fp_pending) g_core_overlay_links.fp_log(target, &fp_snap, ctx, 0);
                return 1;
            }
        }
    }

    bool unsupported_first = false;
    interpret(ctx, target, stop_at, kernel_entry, spanned, entry, &unsupported_first);
    if (unsupported_first) {
        ctx->pc = pc_in;  // not handled: the dispatcher's own chain decides
        return 0;
    }
    if (fp_pending) g_core_overlay_links.fp_log(target, &fp_snap, ctx, 0);
    return 1;
}

// Runs after each handled dispatch, compiled ones included. It latches the first pc of 0, tracks
// the longest gap between pumps and makes up for an overdue one.
void end_of_dispatch(CPUState* ctx, uint32_t target) {
    if (ctx->pc == 0) {
        g_pczero_count += 1;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = target;
            g_pczero_ra = ctx->gpr[31];
            g_pczero_in_exc = static_cast<uint32_t>(psx_get_in_exception());
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
            g_pczero_async_rfe = g_async_rfe_resume_pc;
        }
    }
    const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    const uint32_t pc = ctx->pc;
    // With the reference at 10000 and the counter at 14096 the gap is 4096, so it pumps. A pc of 0
    // offers no address to resume at and is skipped.
    if (gap >= kPumpGap && pc != 0) {
        g_dirty_pump_count += 1;
        commit(ctx);
        dirty_ram_pump(ctx, pc, DIRTY_PUMP_END);
        if (ctx->pc == 0) ctx->pc = pc;
    }
}

}  // namespace

extern "C" {

void dirty_ram_exec_bitmaps_clear(void) {
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

// Reads an instruction word without side effects, from RAM, the BIOS image or the scratchpad. The
// address is rounded down to a word, so 0xBFC00102 reads BIOS offset 0x100. Anything outside those
// regions gives 0, which callers cannot tell from a stored zero.
uint32_t fetch_word(uint32_t address) {
    const uint32_t p = phys_of(address) & ~3u;
    uint32_t w;
    if (p < 0x800000u) {
        std::memcpy(&w, g_psx_ram + (p & g_psx_ram_mask), 4);
        return w;
    }
    if (p >= 0x1FC00000u && p < 0x1FC80000u) {
        std::memcpy(&w, psx_bios_rom + (p & 0x7FFFFu), 4);
        return w;
    }
    if (p >= 0x1F800000u && p < 0x1F800400u) {
        std::memcpy(&w, psx_scratchpad + (p & 0x3FFu), 4);
        return w;
    }
    return 0;
}

// Reads the limit once; 0 means not read yet. Without a setting it is 256. A set value below 32 is
// raised, so "12" gives 32, and so does text that is not a number.
uint32_t dirty_ram_recursion_limit(void) {
    if (s_rec_limit == 0) {
        const char* v = env_get("PSX_RECURSION_LIMIT");
        long n = (v && v[0]) ? std::strtol(v, nullptr, 10) : 256;
        if (v && v[0] && n < 32) n = 32;
        s_rec_limit = static_cast<uint32_t>(n);
    }
    return s_rec_limit;
}

namespace {

inline int dispatch_outer(CPUState* ctx, uint32_t target, uint32_t stop_at, const PsxGameDispatchRow* row) {
    if (!s_rec_guard && g_psx_dispatch_depth > static_cast<int32_t>(dirty_ram_recursion_limit())) {
        // Set before halting, so a dispatch made on the way out does not trip the guard again.
        s_rec_guard = true;
        psx_fatal_halt(
            "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + dirty_block cycle "
            "for the recursing PC)");
    }
    fntrace_maybe_mark_game_started(ctx, target);
    if (target == 0x80046264u) {
        g_xing_count_80046264 += 1;
        xing_site_count(&g_site_dd264);
    }
    if (target == 0x8001A954u) {
        g_xing_count_8001a954 += 1;
        xing_site_count(&g_site_dd954);
    }

    // Dispatches nest through calls and interrupt handlers, so these three are saved here and
    // restored for the outer one.
    const int32_t saved_active = g_dirty_interp_active;
    const int32_t saved_phase = g_exec_phase;
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    // The commonest target, compiled game code that may run, before the general stages are set up.
    const int handled = (row && target != kSentinel && !in_span(target) && run_game_row(ctx, target, row))
                            ? 1
                            : dispatch_inner(ctx, target, stop_at, row);
    // An unhandled target is still the dispatcher's to run, so no end-of-dispatch pump may move
    // its pc.
    if (handled) end_of_dispatch(ctx, target);
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    g_cosim_dirty_pump_site = saved_site;
    return handled;
}

}  // namespace

int dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t stop_at) {
    return dispatch_outer(ctx, target, stop_at, nullptr);
}

int dirty_ram_dispatch_game(CPUState* ctx, uint32_t target, uint32_t stop_at, const PsxGameDispatchRow* row) {
    return dispatch_outer(ctx, target, stop_at, row);
}

// Returns nonzero when a compiled function ran. Phase and depth are restored either way, and the
// exit hook is told the result, so a refused call still closes its enter hook.
int dirty_ram_run_compiled(CPUState* ctx, uint32_t target) {
    g_mixed_depth += 1;
    const int32_t phase = g_exec_phase;
    g_exec_phase = 3;
    const bool verify = ls_func_window_set() != 0;
    if (verify) ls_func_enter(target, ctx);
    const int ran = psx_dispatch_game_compiled(ctx, target);
    if (verify) ls_func_exit(target, ctx, ran);
    g_exec_phase = phase;
    g_mixed_depth -= 1;
    return ran;
}

// Checks interrupts with resume as the address to come back to. The reference moves even when
// nothing is pending, since a quiet point counts as checked. The caller must then inspect ctx->pc:
// 0 or the resume address means carry on, anything else is a redirection.
void dirty_ram_pump(CPUState* ctx, uint32_t resume, uint32_t site) {
    dirty_ram_note_pump_reference();
    if (psx_safe_point_quiet(ctx)) return;  // nothing to take: decided as the full check would
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    const uint32_t saved_resume = g_dirty_safe_resume_pc;
    g_cosim_dirty_pump_site = site;
    g_dirty_safe_resume_pc = resume;
    dirty_ram_check_interrupts_keeping_slot(ctx, resume);
    g_dirty_safe_resume_pc = saved_resume;
    g_cosim_dirty_pump_site = saved_site;
}

// Returns 1 when the flow must not continue at address, because of a bail or a redirection. On 0,
// pc is exactly address.
int dirty_ram_pump_boundary(CPUState* ctx, uint32_t address, uint32_t site) {
    dirty_ram_note_pump_reference();
    if (!psx_interrupts_checked_at_current_cycle(address)) {
        dirty_ram_pump(ctx, address, site);
        if (g_psx_call_bail) return 1;
        if (ctx->pc == 0) {
            ctx->pc = address;
            g_async_rfe_fire_count += 1;
        }
        if (!same_low29(ctx->pc, address)) return 1;
    }
    ctx->pc = address;
    return 0;
}

// The handler may itself be interpreted and would commit the interrupted code's load as its own.
// The slot is therefore set aside and emptied during the check. It comes back only if the flow
// resumes at the same place; after a redirection the load is dropped.
void dirty_ram_check_interrupts_keeping_slot(CPUState* ctx, uint32_t resume) {
    if (!s_ld_pend_armed) {
        psx_check_interrupts(ctx);
        return;
    }
    DirtyRamLoadDelaySlot slot;
    dirty_ram_ld_delay_save(&slot);
    dirty_ram_ld_delay_discard();
    psx_check_interrupts(ctx);
    if (ctx->pc == 0 || same_low29(ctx->pc, resume)) dirty_ram_ld_delay_restore(&slot);
}

void dirty_ram_note_pump_reference(void) { s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run; }

void dirty_ram_set_pump_reference(uint64_t insns) { s_last_dirty_irq_pump_insns = insns; }

// A quick test for whether a taken branch to h may continue without the full follow-up in
// interpret. Any condition that needs that follow-up gives 0. A result of 1 has already counted
// the instruction and moved the pump reference.
int dirty_ram_follow_on_page(CPUState* ctx, uint32_t h) {
    if (g_psx_call_bail || g_rfe_escape_pending || g_psx_mod_function_entry_hooks || !dirty_ram_is_dirty_quick(h) ||
        g_core_overlay_links.is_candidate(h))
        return 0;
    // A quiet safe point that declines has only settled the batch, which the full one does first.
    if (!psx_interrupts_checked_at_current_cycle(h) && !psx_safe_point_quiet(ctx)) return 0;
    ++g_dirty_ram_insns_run;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    return 1;
}

// Interprets from start until pc equals end exactly, passing calls that leave the range to the
// normal dispatcher. On failure it stores the reason, the pc where it stood and the instructions
// used.
bool dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t max_instructions) {
    const uint64_t insns0 = g_dirty_ram_insns_run;
    auto fail = [&](uint32_t reason, uint32_t pc, uint32_t detail) {
        s_span_failure = DirtyRamSpanFailure{reason,
                                             pc,
                                             start,
                                             end,
                                             ctx ? ctx->gpr[31] : 0u,
                                             detail,
                                             reason == DIRTY_SPAN_INVALID ? 0 : g_dirty_ram_insns_run - insns0};
        return false;
    };
    // Spans do not nest. Both ends must be word aligned and in one segment, with start below end:
    // 0x80010000 to 0xA0010010 is refused because the segments are 4 and 5.
    if (!ctx || s_span_hi > s_span_lo || (start >> 29) != (end >> 29) || (start & 3u) || (end & 3u) ||
        phys_of(start) >= phys_of(end))
        return fail(DIRTY_SPAN_INVALID, start, 0);
    s_span_lo = phys_of(start);
    s_span_hi = phys_of(end);
    ctx->pc = start;
    bool ok = true;
    uint32_t reason = 0, detail = 0;
    while (ctx->pc != end) {
        const uint32_t pc = ctx->pc;
        if (pc == 0) {
            reason = DIRTY_SPAN_PC_ZERO;
            break;
        }
        if (g_psx_call_bail) {
            reason = DIRTY_SPAN_BAIL;
            break;
        }
        if (!in_span(pc)) {
            const uint32_t ra = ctx->gpr[31];
            // Leaving the span is accepted only as a call made from inside it. A return address of
            // 0x80010028 means the call sits at 0x80010020, ahead of its delay slot, and that word
            // must be JAL or JALR. This also rejects a plain jump out with an unrelated return
            // address.
            const uint32_t call = ra - 8;
            const uint32_t cw = fetch_word(call);
            const bool is_call = (cw >> 26) == 3 || ((cw >> 26) == 0 && (cw & 0x3Fu) == 9);
            if (!in_span(call) || !(ra == end || in_span(ra)) || !is_call) {
                reason = DIRTY_SPAN_LEFT;
                break;
            }
            ctx->pc = 0;
            psx_dispatch_call(ctx, pc, ra);
            if (g_psx_call_bail) {
                reason = DIRTY_SPAN_BAIL;
                break;
            }
            // Both 0 and the return address count as a normal return. Any other pc means the
            // callee went elsewhere.
            if (ctx->pc != 0 && ctx->pc != ra) {
                reason = DIRTY_SPAN_WRONG_RETURN;
                detail = ctx->pc;
                break;
            }
            ctx->pc = ra;
            continue;
        }
        // Tested between dispatches, so the last run may go past the budget before it is noticed.
        if (g_dirty_ram_insns_run - insns0 > max_instructions) {
            reason = DIRTY_SPAN_BUDGET;
            break;
        }
        if (!dirty_ram_dispatch(ctx, pc, end)) {
            reason = DIRTY_SPAN_REFUSED;
            break;
        }
    }
    const uint32_t stood = ctx->pc;
    // Cleared on each way out of the loop. A span left set would make later spans fail as invalid
    // and keep its range from running compiled.
    s_span_lo = s_span_hi = 0;
    commit(ctx);
    if (reason != 0) ok = fail(reason, stood, detail);
    return ok;
}

void dirty_ram_span_get(uint32_t* out_start, uint32_t* out_end) {
    if (out_start) *out_start = s_span_lo;
    if (out_end) *out_end = s_span_hi;
}

// Takes physical bounds, in the form dirty_ram_span_get returns them. Nothing is masked or checked
// here.
void dirty_ram_span_set(uint32_t start, uint32_t end) {
    s_span_lo = start;
    s_span_hi = end;
}

// The record stays until the next failure or a reset, so it says nothing about a span that
// succeeded.
void dirty_ram_span_last_failure(DirtyRamSpanFailure* out) {
    if (out) *out = s_span_failure;
}

void dirty_ram_ld_delay_save(DirtyRamLoadDelaySlot* out) {
    if (out) *out = DirtyRamLoadDelaySlot{s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, s_ld_pend_armed};
}

void dirty_ram_ld_delay_restore(const DirtyRamLoadDelaySlot* in) {
    if (!in) return;
    s_ld_pend_rt = in->rt;
    s_ld_pend_val = in->value;
    s_ld_pend_age = in->age;
    s_ld_pend_armed = in->armed;
}

// Drops the pending load without writing its register, whereas the flush below writes it.
void dirty_ram_ld_delay_discard(void) { s_ld_pend_rt = s_ld_pend_val = s_ld_pend_age = s_ld_pend_armed = 0; }

void dirty_ram_ld_delay_flush(CPUState* ctx) {
    if (ctx) commit(ctx);
}

// Starts the gap afresh. If the counter stood below the old reference, the unsigned difference
// would wrap to a huge gap and force a pump.
void dirty_ram_irq_ambient_resync_after_restore(void) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    s_interp_entry_poll = 0;
}

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
int32_t psx_exec_phase(void) { return g_exec_phase; }

void dirty_ram_reset_for_tests(void) {
    g_exec_phase = 0;
    g_dirty_interp_active = 0;
    g_cosim_dirty_pump_site = 0;
    g_dirty_safe_resume_pc = 0;
    dirty_ram_ld_delay_discard();
    g_dirty_ram_insns_run = g_dirty_ram_blocks_run = g_dirty_window_dispatches = g_dirty_ram_aborts = 0;
    g_dirty_ram_guard_yields = g_dirty_ram_native_handoffs = g_dirty_pump_max_gap_insns = g_dirty_pump_count = 0;
    g_dirty_ram_unsupported_midblock = g_async_rfe_fire_count = g_sentinel_reach_dirty = g_pczero_count = 0;
    g_dirty_ram_last_unsupported_insns = 0;
    g_dirty_ram_last_unsupported_reason = nullptr;
    g_pczero_latched = g_pczero_async_rfe = g_sentinel_reach_async = 0;
    g_async_rfe_set_count = 0;
    g_dirty_interp_chain_target = 0;
    std::memset(g_dirty_ram_pc_table, 0, sizeof g_dirty_ram_pc_table);
    dirty_ram_exec_bitmaps_clear();
    s_last_dirty_irq_pump_insns = 0;
    s_interp_entry_poll = 0;
    s_span_lo = s_span_hi = 0;
    s_span_failure = DirtyRamSpanFailure{};
    // Zero here and -1 for the entry poll make both settings be read from the environment again.
    s_rec_limit = 0;
    s_rec_guard = false;
    s_entry_poll_enabled = -1;
    g_unsupported_seen = 0;
}

}  // extern "C"
