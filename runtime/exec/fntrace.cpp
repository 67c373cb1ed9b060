/*
 * Runs once for each dispatched guest address: passes it to the linked modules, appends it to
 * fixed-size rings and watches for the game's start. fntrace_record is the entry point. It always
 * writes the short dispatch tail, and calls the out-of-line helpers only when sp changes region or
 * an entry trace is wanted. Every ring pairs an array with a 64-bit count of records, and the
 * count modulo the size picks the slot. The game entry must be set with fntrace_set_game_range
 * before a dispatch can mark the start.
 */
#include "runtime/exec/fntrace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/traps.h"
#include "runtime/links/content_links.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/mod_links.h"
#include "runtime/links/savestate_links.h"

extern "C" {
PsxDispTailRecord g_disp_tail[PSX_DISP_TAIL_SIZE];
uint64_t g_disp_tail_seq;
PsxSpdomRecord g_spdom_ring[PSX_SPDOM_RING_SIZE];
uint64_t g_spdom_seq;
PsxFntraceRecord g_fntrace_ring[PSX_FNTRACE_RING_SIZE];
uint64_t g_fntrace_seq;
}

namespace {

// Zero means no sp has been seen yet.
uint32_t s_spdom_prev_sp;
uint32_t s_arm_targets[PSX_FNTRACE_ARM_MAX];
uint32_t s_arm_count;
uint8_t s_arm_record_all;
// -1 until the environment switch is read, then 0 or 1. The -1 also makes the combined test in
// fntrace_record nonzero, which is how the first unfrozen dispatch gets the switch read.
int32_t s_trace_all = -1;
// Entry address without its segment bits; zero turns start detection off.
uint32_t s_game_entry_phys;
uint32_t s_game_started;
uint64_t s_seen_flattened;

bool trace_all_enabled() {
    if (s_trace_all < 0) {
        s_trace_all = env_switch_read("PSX_FNTRACE_ALL", false) ? 1 : 0;
    }
    return s_trace_all == 1;
}

// Follows the pointer at guest address 0x108. The mask drops the segment bits, so 0x8000E000 is
// read at 0x0000E000; a null pointer gives 0 without a second read.
uint32_t current_tcb() {
    const uint32_t pcb = psx_read_word(0x108);
    return pcb ? psx_read_word(pcb & 0x1FFFFFFFu) : 0;
}

uint32_t frame32() { return static_cast<uint32_t>(s_frame_count); }

// Compares whole addresses, segment bits included: arming 0x80010000 does not match a dispatch to
// 0x00010000.
bool is_armed(uint32_t target) {
    for (uint32_t i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == target) return true;
    return false;
}

// A change of sp by a whole 64 KB region or more, as the stack-region log keeps it.
[[gnu::noinline]] void note_stack_region(uint32_t target, uint32_t ra, uint32_t sp, uint64_t cycle) {
    if (s_spdom_prev_sp != 0) {
        g_spdom_ring[g_spdom_seq % PSX_SPDOM_RING_SIZE] =
            PsxSpdomRecord{g_spdom_seq, cycle, s_spdom_prev_sp, sp, target, ra, current_tcb(), frame32()};
        g_spdom_seq += 1;
    }
    // Updated only on a region change, so prev_sp in a record is the sp first seen in the old
    // region, not the last one before the move.
    s_spdom_prev_sp = sp;
}

// The function-entry trace's record of a dispatch, when something asks for it.
[[gnu::noinline]] void note_entry(CPUState* ctx, uint32_t target, uint32_t ra, uint32_t sp) {
    // The switch is asked first, so it is read even when a target is armed.
    if (!trace_all_enabled() && !s_arm_record_all && !is_armed(target)) return;
    g_fntrace_ring[g_fntrace_seq % PSX_FNTRACE_RING_SIZE] =
        PsxFntraceRecord{frame32(), target, ra, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->gpr[19], sp};
    g_fntrace_seq += 1;
}

bool is_separator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';'; }

}  // namespace

extern "C" {

void fntrace_record(CPUState* ctx, uint32_t target) {
    g_mod_links.mod_runtime_on_dispatch(target);
    const uint32_t ra = ctx->gpr[31];
    const uint32_t sp = ctx->gpr[29];
    const uint64_t cycle = psx_get_cycle_count();
    g_disp_tail[g_disp_tail_seq % PSX_DISP_TAIL_SIZE] = PsxDispTailRecord{cycle, target, ra, sp};
    g_disp_tail_seq += 1;
    // The XOR finds any difference in the upper 16 bits. A step from 0x801FFFF0 to 0x80200010
    // counts, though it is only 32 bytes; a move within one region does not.
    if (__builtin_expect((sp ^ s_spdom_prev_sp) >= 0x10000u, 0)) note_stack_region(target, ra, sp, cycle);
    g_content_links.text_xlate_on_dispatch(ctx, target);
    // The parity trace holds a bit of the store-trace mask while armed: one test while it is off.
    if (g_psx_store_traces != 0 && g_diag_links.parity_trace_is_armed())
        g_diag_links.parity_trace_record(0, target, ra, sp, target, traps_parity_rw, ctx);
    // Several bails between two dispatches give one record. Testing for inequality also catches a
    // count that went down.
    if (g_psx_bail_flattened != s_seen_flattened) {
        s_seen_flattened = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, target, ra);
    }
    if (!s_game_started && s_game_entry_phys != 0) fntrace_maybe_mark_game_started(ctx, target);

    // Read before the next line may set the flag, so the dispatch that freezes the log is still
    // recorded itself.
    const int32_t frozen = g_insn_log_frozen;
    // True for physical addresses 0 to 0x3F in any segment: 0x8000003C freezes, 0x80000040 does
    // not.
    if ((target & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;
    // One test while nothing is armed and the trace-all switch has been read as off.
    if (frozen == 0 && (s_trace_all | s_arm_record_all | static_cast<int32_t>(s_arm_count)) != 0)
        note_entry(ctx, target, ra, sp);
}

void fntrace_set_game_range(uint32_t entry, uint32_t) {
    s_game_entry_phys = entry & 0x1FFFFFFFu;
    s_game_started = 0;
}

int fntrace_is_game_started(void) { return s_game_started; }

// Sets the mark alone, without the start actions of fntrace_mark_game_started.
int32_t fntrace_restore_game_started(int32_t flag) {
    s_game_started = flag != 0 ? 1 : 0;
    return static_cast<int32_t>(s_game_started);
}

void fntrace_mark_game_started(CPUState* ctx) {
    if (s_game_started) return;
    // Set before the actions, so a nested call returns at once and they run once per start. The
    // capture comes last and thus follows the clearing of the boot scratch.
    s_game_started = 1;
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    g_savestate_links.boot_state_trigger_capture(ctx);
}

void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t target) {
    if (s_game_started || s_game_entry_phys == 0) return;
    // An entry stored as 0x00010000 matches 0x80010000 and 0xA0010000 alike. Otherwise, any target
    // in registered game text that may run natively counts as the start.
    if ((target & 0x1FFFFFFFu) == s_game_entry_phys ||
        (dirty_ram_text_image_registered() && psx_game_address_in_text(target) && psx_game_text_native_ok(target)))
        fntrace_mark_game_started(ctx);
}

void fntrace_arm(uint32_t address) {
    if (address == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
    } else if (address == 0) {
        // Zero can thus never be an armed target, which lets fntrace_arm_get answer 0 for an index
        // out of range. Duplicates and targets beyond 32 are dropped silently.
        fntrace_arm_clear();
    } else if (!is_armed(address) && s_arm_count < PSX_FNTRACE_ARM_MAX) {
        s_arm_targets[s_arm_count++] = address;
    }
}

void fntrace_arm_clear(void) {
    s_arm_count = 0;
    s_arm_record_all = 0;
}

uint32_t fntrace_arm_count(void) { return s_arm_count; }
uint32_t fntrace_arm_get(uint32_t index) { return index < s_arm_count ? s_arm_targets[index] : 0; }
void fntrace_clear(void) { g_fntrace_seq = 0; }

void fntrace_arm_from_env(const char* variable) {
    const char* v = variable ? env_get(variable) : nullptr;
    if (!v) return;
    const char* s = v;
    while (*s) {
        while (*s && is_separator(*s)) ++s;
        if (!*s) break;
        // The tests stop at the first mismatch, so a short last word is never read past its
        // terminator.
        if (std::tolower(static_cast<unsigned char>(s[0])) == 'a' &&
            std::tolower(static_cast<unsigned char>(s[1])) == 'l' &&
            std::tolower(static_cast<unsigned char>(s[2])) == 'l' && (s[3] == '\0' || is_separator(s[3]))) {
            fntrace_arm(0xFFFFFFFFu);
            s += 3;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(s[0]))) {
            char* end = nullptr;
            // Base 0 takes 0x as hexadecimal and a leading 0 as octal: "0x80010000,010" arms
            // 0x80010000 and 8. A token of 0 clears everything armed before it.
            const unsigned long n = std::strtoul(s, &end, 0);
            fntrace_arm(static_cast<uint32_t>(n));
            s = end;
        }
        while (*s && !is_separator(*s)) ++s;
    }
}

uint32_t parity_host_frame(void) { return frame32(); }
uint64_t parity_host_cycle(void) { return psx_get_cycle_count(); }
uint32_t traps_parity_rw(CPUState* ctx, uint32_t address) { return ctx->read_word(address); }

void fntrace_reset_for_tests(void) {
    g_disp_tail_seq = 0;
    g_spdom_seq = 0;
    g_fntrace_seq = 0;
    s_spdom_prev_sp = 0;
    fntrace_arm_clear();
    s_game_entry_phys = 0;
    s_game_started = 0;
    // Takes the present count as seen, so an old bail is not recorded on the next dispatch. The
    // cached trace-all switch is kept.
    s_seen_flattened = g_psx_bail_flattened;
}

}  // extern "C"
