// Dispatch into compiled overlay code: a candidate runs only while the guest bytes it was
// compiled from hash to its manifest CRC; anything else goes to the interpreter.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/bus_hooks.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/safe_point.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/mod_links.h"
#include "runtime/overlay/overlay_internal.h"
#include "runtime/overlay/overlay_loader.h"

namespace {

// Decides for a guest address whether compiled overlay code may run, and runs it if so. An address
// is looked up first as an exact entry and then, in CPS mode, by the range containing it; if
// nothing fits, one library load may be tried and the lookup repeated. An accepted candidate
// passes the hook, device and shadow-diff checks before its function is called with bookkeeping
// around it. Refusals go back to the interpreter, and failed lookups are cached until a generation
// counter moves. Stores into running code blacklist the candidate, which keeps later dispatches
// away from it.
struct NativeRingRec {
    uint32_t addr, crc, frame;
    uint64_t seq;
    uint32_t done;
};
NativeRingRec s_nring[OVL_NRING];
// Next slot to write; the newest record is the one before it.
uint32_t s_nring_pos = 0;
// Incremented before use, so stored numbers start at 1 and 0 marks a slot never written.
uint64_t s_nring_seq = 0;

struct HotSlot {
    uint32_t entry;
    uint64_t count;
};
// Direct-mapped: entries that hash to the same slot evict each other, so the counts are
// approximate.
HotSlot s_hot[256];

int s_unit_defer = -1;  // -1: not read yet

// CPS probe: the dispatcher's decision for one chosen address.
struct CpsProbe {
    uint32_t pc;  // 29-bit, 0 off
    uint64_t count;
    uint32_t found;
    // ci is -2 until the address is first seen and -1 when the range lookup finds nothing. Outcome
    // is 0 for no candidate, 2 for a native run, 3 for a candidate refused over device_touch, 4
    // for a native run refused or abandoned, and 5 for one left to the interpreter by the shadow
    // diff; -1 means undecided.
    int32_t ci, nrange, matched, outcome, ncand_inrange;
} s_cps{0, 0, 0, -2, -1, -1, -1, 0};

void cps_probe_note(uint32_t segment, uint32_t physical, int c, bool first_pass) {
    if (s_cps.pc == 0 || physical != s_cps.pc) return;
    // A dispatch that loads a library goes round its loop again; counting the first pass only
    // keeps that as one.
    if (first_pass) s_cps.count += 1;
    int32_t inrange = 0;
    for (int o = 0; o < g_ovl->cand_n; ++o) {
        const OverlayCand& k = g_ovl->cand[o];
        if (k.state == OVL_BLACKLISTED || k.segment != segment) continue;
        for (int r = 0; r < k.nranges; ++r) {
            // The 64-bit sum keeps a range's end from wrapping around. The break below counts a
            // candidate once even if several of its ranges hold the address.
            if (k.start[r] <= physical && physical < static_cast<uint64_t>(k.start[r]) + k.len[r]) {
                inrange += 1;
                break;
            }
        }
    }
    s_cps.ncand_inrange = inrange;
    s_cps.ci = c;
    s_cps.found = c >= 0 ? g_ovl->cand[c].entry : 0;
    s_cps.nrange = c >= 0 ? g_ovl->cand[c].nranges : -1;
    // the range lookup only answers candidates that validated
    s_cps.matched = c >= 0 ? 1 : -1;
    s_cps.outcome = c >= 0 ? -1 : 0;
}

void cps_probe_outcome(uint32_t physical, int32_t outcome) {
    // Needs a candidate noted earlier by cps_probe_note; without one the outcome stays as that
    // function left it.
    if (s_cps.pc != 0 && physical == s_cps.pc && s_cps.ci >= 0 && g_psx_cps_mode) s_cps.outcome = outcome;
}

// Memory from 0x10000 up to the overlay floor that has not been written since it was marked clean.
// For such addresses dispatch accepts exact entries only, with no range lookup, library load or
// miss caching.
bool clean_game_text(uint32_t physical) {
    return physical >= 0x10000u && physical < g_overlay_region_floor && !dirty_ram_is_dirty(physical);
}

// True when this exact address, segment bits included, failed before and nothing relevant has
// changed since. A move in any of the three generations turns the slot into a miss, so newly
// loaded libraries or rewritten code are looked at again.
bool miss_hit(uint32_t address) {
    // Picks a slot from the word address: 0x80012344 >> 2 is 0x200048D1, and its low 14 bits give
    // 0x08D1. Addresses 0x10000 bytes apart share a slot and overwrite each other.
    const uint32_t s = (address >> 2) & (OVL_MISS_SLOTS - 1);
    const OverlayTables& t = *g_ovl;
    return t.miss_addr[s] == address && t.miss_code_gen[s] == g_dirty_ram_code_gen &&
           t.miss_watch_gen[s] == g_ovlv.watched_code_gen && t.miss_loader_gen[s] == g_ovlv.loader_gen &&
           t.miss_loader_gen[s] != 0;
}

void miss_store(uint32_t address) {
    const uint32_t s = (address >> 2) & (OVL_MISS_SLOTS - 1);
    OverlayTables& t = *g_ovl;
    t.miss_addr[s] = address;
    t.miss_code_gen[s] = g_dirty_ram_code_gen;
    t.miss_watch_gen[s] = g_ovlv.watched_code_gen;
    t.miss_loader_gen[s] = g_ovlv.loader_gen;
}

void clear_miss_cache(void) {
    OverlayTables& t = *g_ovl;
    std::memset(t.miss_addr, 0, sizeof t.miss_addr);
    // A loader generation of 0 can never hit, so clearing this array alone already empties the
    // cache.
    std::memset(t.miss_loader_gen, 0, sizeof t.miss_loader_gen);
}

// Returns the first candidate of the chain for a 29-bit entry, or -1. Key 0 marks a free slot and
// ends the probe, so entry 0 can't be found. As an example of a clash, 0x10000 and 0x20000 both
// hash to slot 0, and whichever is registered second sits in slot 1.
int idx_first(uint32_t e29) {
    const OverlayTables& t = *g_ovl;
    uint32_t slot = (e29 * 31153u) & 0xFFFFu;
    // Consecutive slots: registration puts a clashing entry in the very next one.
    for (uint32_t probes = 0; probes < OVL_IDX_SLOTS; ++probes, slot = (slot + 1) & 0xFFFFu) {
        if (t.idx_key[slot] == 0) return -1;
        if (t.idx_key[slot] == e29) return t.idx_first[slot];
    }
    return -1;
}

bool native_blocked(uint32_t e29) {
    for (int i = 0; i < g_ovlv.native_block_n; ++i)
        if (g_ovlv.native_block[i] == e29) return true;
    return false;
}

void hot_note(uint32_t entry) {
    HotSlot& h = s_hot[((entry >> 2) * 0xB1u) & 0xFFu];
    if (h.entry == entry) {
        h.count += 1;
    } else {
        // The newcomer takes the slot and the previous entry's count is lost.
        h.entry = entry;
        h.count = 1;
    }
}

// A plugin hook watches this code (its entry, or an instruction inside the function): the
// interpreter runs it and calls the hook, as it does where no library was compiled.
bool hooked(int c, uint32_t address) {
    // The address being dispatched is tested, which for a range match is not the candidate's
    // entry.
    if (g_psx_mod_function_entry_hooks && g_mod_links.psx_mod_function_entry_hooked(address & 0x1FFFFFFFu))
        return true;
    if (!g_psx_mod_instruction_hooks) return false;
    const OverlayCand& k = g_ovl->cand[c];
    for (int i = 0; i < k.nranges; ++i) {
        const uint32_t lo = k.start[i] & 0x1FFFFFFFu;
        if (g_mod_links.psx_mod_instruction_hooked(lo, lo + k.len[i])) return true;
    }
    return false;
}

// Steps 10 and 11: the native run of an accepted candidate.
int run_native(CPUState* ctx, int c, uint32_t address, bool by_range, uint32_t physical, bool replayed) {
    OverlayCand& k = g_ovl->cand[c];
    if (replayed) {
        // the shadow diff's own native replay reached one of its range entries
    } else if (!g_ovlv.native_exec) {
        g_ovlv.would_run_native += 1;
        return -1;
    }
    // A range match is refused if either the function's own entry or the address in the middle of
    // it is blocked.
    if (!replayed && (native_blocked(k.entry) || (by_range && native_blocked(physical)))) {
        g_ovlv.native_block_hits += 1;
        g_ovlv.would_run_native += 1;
        return -1;
    }
    NativeRingRec& ring = s_nring[s_nring_pos];
    s_nring_pos = (s_nring_pos + 1) & (OVL_NRING - 1);
    // Stored before the call with done at 0, so a call that never comes back still shows up in the
    // ring as not returned.
    ring = {by_range ? address : k.entry, k.crc, static_cast<uint32_t>(s_frame_count), ++s_nring_seq, 0};
    g_ovlv.native_calls_total += 1;
    // Kept in a local because native code can dispatch again; the outer function's entry is put
    // back when the inner one ends.
    const uint32_t saved_inprogress = g_ovlv.native_inprogress;
    g_ovlv.native_inprogress = k.entry;
    if (g_ovlv.perf_diag) hot_note(k.entry);
    // At 64 nested calls the function still runs but is not pushed, and pushed then keeps the pop
    // below from removing someone else's entry.
    const bool pushed = g_ovlv.active_depth < static_cast<int32_t>(OVL_ACTIVE_MAX);
    if (pushed) g_ovlv.active_stack[g_ovlv.active_depth++] = c;
    g_ovlv.disp_native += 1;
    // For a range match, pc carries the address at which the function is to be entered.
    if (by_range) ctx->pc = address;
    ovl_call_native_fn(c, ctx);
    if (g_ovli.post_pump && !overlay_loader_shadow_active()) {
        bool check = true;
        if (g_ovli.budget_cycles != 0) {
            const uint64_t now = psx_get_cycle_count();
            // With a budget of 1000 cycles and the last check at 5000, a return at 5600 is
            // suppressed and one at 6000 checks again. All ones means no check has been made yet,
            // so the first one goes through.
            if (g_ovli.last_check_cycle != ~0ull && now - g_ovli.last_check_cycle < g_ovli.budget_cycles) {
                g_ovli.suppressed += 1;
                check = false;
            } else {
                g_ovli.last_check_cycle = now;
            }
        }
        if (check) {
            if (ctx->pc != 0)
                psx_check_interrupts_at(ctx, ctx->pc);
            else
                psx_check_interrupts(ctx);
        }
    }
    if (pushed && g_ovlv.active_depth > 0) g_ovlv.active_depth -= 1;
    ring.done = 1;
    g_ovlv.native_inprogress = saved_inprogress;
    // The flag is cleared here so it can't spoil the next call. The native count made above is
    // taken back and the dispatch is booked as interpreted, which is why the result is 0 and not
    // -1: the wrapper adds to the interpreted count only for -1.
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        g_ovlv.disp_native -= 1;
        g_ovlv.disp_interp += 1;
        return 0;
    }
    return 1;
}

// Returns 1 when the call was handled, 0 when the native function reported a bad entry, and -1
// when the interpreter must take the address.
int dispatch(CPUState* ctx, uint32_t address) {
    const uint32_t segment = address & 0xE0000000u;
    if (segment != 0u && segment != 0x80000000u && segment != 0xA0000000u) return -1;
    const uint32_t physical = address & 0x1FFFFFFFu;
    const bool text = clean_game_text(physical);
    if (!text && miss_hit(address)) return -1;
    // Permits one successful library load per dispatch. Without it, a load that never yields a
    // usable candidate would repeat the loop for ever.
    int allowance = 1;
    for (;;) {
        int found = -1;
        bool by_range = false;
        int first = idx_first(physical);
        while (first >= 0 && g_ovl->cand[first].segment != segment) first = g_ovl->cand[first].next;
        // Chains can mix segments, so the walk starts at the first candidate of this segment and
        // skips others on the way. The first one whose code still matches RAM wins.
        for (int c = first; c >= 0; c = g_ovl->cand[c].next) {
            const OverlayCand& k = g_ovl->cand[c];
            if (k.segment != segment || k.state == OVL_BLACKLISTED) continue;
            if (ovl_validate(c, 1)) {
                found = c;
                break;
            }
        }
        // Tests first and not found: an entry registered for this segment, even a stale one, rules
        // out the range lookup.
        if (first < 0 && !text) {
            int range_c = -1;
            if (g_psx_cps_mode) {
                range_c = ovl_find_by_range(segment, physical);
                cps_probe_note(segment, physical, range_c, allowance == 1);
            }
            if (range_c < 0 && allowance == 1 && ovl_try_load_region(segment, physical)) {
                allowance = 0;
                continue;
            }
            if (range_c >= 0) {
                found = range_c;
                by_range = true;
            }
        }
        if (found < 0) {
            // Also reached when exact entries exist but none of them validated, so a library built
            // for the code now in RAM can still be brought in.
            if (allowance == 1 && !text && ovl_try_load_region(segment, physical)) {
                allowance = 0;
                continue;
            }
            // Only a failed lookup is cached. The refusals further down are not, so removing a
            // hook or changing a setting takes effect at the next dispatch.
            if (!text) miss_store(address);
            return -1;
        }
        if ((g_psx_mod_function_entry_hooks | g_psx_mod_instruction_hooks) && hooked(found, address)) {
            g_ovlv.hooked_interp += 1;
            return -1;
        }
        if (g_ovl->cand[found].device_touch) {
            cps_probe_outcome(physical, 3);
            return -1;
        }
        // Comes before the shadow choice so that a replay already in progress runs its native code
        // and is not handed to the diff or the interpreter.
        if (by_range && ovl_shadow_replaying(found)) return run_native(ctx, found, address, true, physical, true);
        if (ovl_shadow_chooses(found, physical)) {
            // The diff is started only from an exact entry and outside an exception; other cases
            // are interpreted and counted.
            if (by_range || psx_get_in_exception()) {
                g_ovlv.diffgate_interp += 1;
                cps_probe_outcome(physical, 5);
                return -1;
            }
            ovl_shadow_diff(ctx, found, address);
            return 1;
        }
        const int r = run_native(ctx, found, address, by_range, physical, false);
        if (by_range) cps_probe_outcome(physical, r > 0 ? 2 : 4);
        return r;
    }
}

}  // namespace

void ovl_call_native_fn(int c, CPUState* ctx) {
    const OverlayCand& k = g_ovl->cand[c];
    OverlayFlushFn prev = g_bus_hooks.flush_before_store;
    // Lets the outer library flush before the hook is replaced, because stores made by the inner
    // function will no longer call that flush.
    if (prev) prev();
    OverlayFlushFn mine =
        k.owner >= 0 && k.owner < static_cast<int32_t>(OVL_MAX_OWNERS) ? g_ovl->dll_flush[k.owner] : nullptr;
    g_bus_hooks.flush_before_store = mine;
    const int32_t phase = g_exec_phase;
    g_exec_phase = 2;
    k.fn(ctx);
    // Flushes once more after the function returns, covering whatever followed its last store,
    // before the outer hook is restored.
    if (mine) mine();
    g_exec_phase = phase;
    g_bus_hooks.flush_before_store = prev;
}

// Returns 1 if the candidate's ranges still hold the code it was compiled from. The generation sum
// avoids rehashing memory that has not changed, for valid and stale candidates alike. Callers must
// skip blacklisted candidates, since a matching hash here would make one valid again. entry_path
// affects only the revalidation counter.
int ovl_validate(int c, int entry_path) {
    OverlayCand& k = g_ovl->cand[c];
    const uint32_t sum = ovl_ranges_gen_sum(k.start, k.len, k.nranges);
    if (k.state == OVL_VALID && sum == k.gen_sum) {
        g_ovlv.gen_fastpath += 1;
        return 1;
    }
    if (k.state == OVL_STALE && sum == k.gen_sum) return 0;
    int ok = 0;
    const uint32_t crc = ovl_ranges_crc(k.start, k.len, k.nranges, &ok);
    g_ovlv.rehashes += 1;
    // Stored whether or not the hash matches, so a stale candidate is refused without hashing
    // until its ranges change again.
    k.gen_sum = sum;
    g_ovlv.last_crc = crc;
    if (ok && crc == k.crc && ranges_delay_slots_hashed(k.start, k.len, k.nranges)) {
        // valid_count moves only on a change of state; a valid candidate that hashes correctly
        // again is not counted twice.
        if (k.state != OVL_VALID) {
            k.state = OVL_VALID;
            g_ovlv.valid_count += 1;
            if (entry_path) g_ovlv.revalidations += 1;
        }
        return 1;
    }
    g_ovlv.rehash_miss += 1;
    if (k.state == OVL_VALID) {
        g_ovlv.invalidations += 1;
        if (g_ovlv.valid_count > 0) g_ovlv.valid_count -= 1;
    }
    k.state = OVL_STALE;
    g_ovlv.stale_blocked += 1;
    return 0;
}

void ovl_loader_gen_bump(void) {
    g_ovlv.loader_gen += 1;
    // On wrap-around the old slots must go, as their small generation numbers would come up again,
    // and 0 is skipped because it marks an empty slot.
    if (g_ovlv.loader_gen == 0) {
        clear_miss_cache();
        g_ovlv.loader_gen = 1;
    }
}

void ovl_dispatch_reset(void) {
    clear_miss_cache();
    std::memset(s_nring, 0, sizeof s_nring);
    std::memset(s_hot, 0, sizeof s_hot);
    s_nring_pos = 0;
    s_nring_seq = 0;
}

extern "C" {

// Returns 1 when the call was handled and 0 when the interpreter must run it; the finer results of
// dispatch end here.
int overlay_loader_dispatch(CPUState* ctx, uint32_t address) {
    if (!g_ovlv.active) return 0;
    const int r = dispatch(ctx, address);
    const bool kseg0 = (address & 0xE0000000u) == 0x80000000u;
    // A result of 0 was already counted by run_native, so only -1 adds to the interpreted count.
    if (r <= 0) g_ovlv.disp_interp += r < 0 ? 1 : 0;
    if (!kseg0) {
        if (r > 0)
            g_ovlv.segment_native += 1;
        else
            g_ovlv.segment_alias_interp += 1;
    }
    return r > 0 ? 1 : 0;
}

// Filters out addresses no library claims before anything else is done, so the depth counter and
// the register log are touched only for known entries. A 0 means the caller has to run the address
// another way.
int overlay_loader_call_native(CPUState* ctx, uint32_t address) {
    if (!g_ovlv.active || !g_ovlv.native_exec) return 0;
    const uint32_t seg = address & 0xE0000000u;
    if (seg != 0u && seg != 0x80000000u && seg != 0xA0000000u) return 0;
    const uint32_t e29 = address & 0x1FFFFFFFu;
    bool known = false;
    for (int c = idx_first(e29); c >= 0 && !known; c = g_ovl->cand[c].next) known = g_ovl->cand[c].segment == seg;
    if (!known) {
        // Same hash as the entry index, but these buckets are chained instead of probed, and the
        // comparison uses the full address with its segment.
        const uint32_t h = (e29 * 31153u) & 0xFFFFu;
        for (int li = g_ovl->lazy_entry_head[h]; li >= 0 && !known; li = g_ovl->lazy[li].next_entry)
            known = g_ovl->lazy[li].rec.entry == address;
    }
    if (!known) return 0;
    if (s_unit_defer < 0) {
        const char* v = env_get("PSX_OVERLAY_UNIT_DEFER");
        // On unless the variable starts with 0, n or N; an unset variable leaves it on.
        s_unit_defer = (v && (*v == '0' || *v == 'n' || *v == 'N')) ? 0 : 1;
    }
    OverlayRegsSnap in;
    const bool fp = overlay_fp_enabled() != 0;
    if (fp) overlay_regs_snap(&in, ctx);
    if (s_unit_defer) g_call_unit_depth += 1;
    const int r = overlay_loader_dispatch(ctx, address);
    if (s_unit_defer) g_call_unit_depth -= 1;
    // Only calls handled by dispatch are logged; the snapshot taken before the call supplies the
    // input side.
    if (r && fp) overlay_fp_log(address, &in, ctx, 1);
    return r;
}

int overlay_loader_is_candidate(uint32_t address) {
    if (!g_ovlv.active || (address & 3u)) return 0;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p >= 0x800000u) return 0;
    // One bit per word of the low 8 MB. For 0x12344 the word is 0x246 and the bit is 17. The
    // segment is ignored and nothing is validated, so a 1 says only that the entry was marked.
    return (g_ovl->exact_bitmap[p >> 7] >> ((p >> 2) & 31u)) & 1u;
}

// Blacklists each running candidate whose code the write overlaps. The function already running is
// not stopped; the new state keeps dispatch from choosing it again. The return value is the
// nesting depth, whether or not anything overlapped.
uint32_t overlay_loader_active_write_check(uint32_t address, uint32_t size) {
    const uint64_t lo = address & 0x1FFFFFFFu;
    const uint64_t hi = lo + size;
    for (int i = 0; i < g_ovlv.active_depth; ++i) {
        OverlayCand& k = g_ovl->cand[g_ovlv.active_stack[i]];
        for (int r = 0; r < k.nranges; ++r) {
            const uint64_t s = k.start[r] & g_psx_ram_mask;
            // Both sides are reduced with the RAM mask so that a write through a mirror is
            // compared with the same bytes as the range.
            const uint64_t w = lo < 0x800000u ? (lo & g_psx_ram_mask) : lo;
            // Half-open overlap test: for a range at 0x10000 of length 0x100, a 4-byte write at
            // 0x100FC overlaps and one at 0x10100 does not.
            if (!(w < s + k.len[r] && s < w + (hi - lo))) continue;
            // A candidate can be on the stack several times; this test counts it once and keeps
            // the details of the first write.
            if (k.state != OVL_BLACKLISTED) {
                g_ovlv.selfmod += 1;
                if (k.state == OVL_VALID && g_ovlv.valid_count > 0) g_ovlv.valid_count -= 1;
                k.state = OVL_BLACKLISTED;
                g_ovlv.last_write_pc = g_debug_last_store_pc;
                g_ovlv.last_write_addr = address;
                g_ovlv.last_write_size = size;
                ovl_log("blacklist self-mod entry 0x%08X (write 0x%08X)", k.entry, address);
            }
            break;
        }
    }
    return static_cast<uint32_t>(g_ovlv.active_depth);
}

// Turns every cached miss into a lookup again, since miss_hit compares this generation.
void overlay_loader_note_code_write(void) { g_ovlv.watched_code_gen += 1; }

void overlay_loader_clear_lazy_miss(void) {
    ovl_loader_gen_bump();
    g_ovlv.nchecked = 0;
}

void overlay_loader_resync_validation_after_restore(void) {
    // Flipping the top bit makes the stored sum differ from the one it was saved with (0x12
    // becomes 0x80000012), so ovl_validate hashes RAM instead of relying on a result from before
    // the restore.
    for (int c = 0; c < g_ovl->cand_n; ++c) g_ovl->cand[c].gen_sum ^= 0x80000000u;
}

// Returns the number of blocked entries, unchanged for a duplicate, or -1 when the list is full.
// Segment bits are dropped, so one entry blocks the address in every segment.
int overlay_loader_native_block_add(uint32_t address) {
    const uint32_t e = address & 0x1FFFFFFFu;
    if (native_blocked(e)) return g_ovlv.native_block_n;
    if (g_ovlv.native_block_n >= static_cast<int32_t>(OVL_BLOCK_MAX)) return -1;
    g_ovlv.native_block[g_ovlv.native_block_n++] = e;
    return g_ovlv.native_block_n;
}

void overlay_loader_native_block_clear(void) {
    g_ovlv.native_block_n = 0;
    g_ovlv.native_block_hits = 0;
}

// Returns the full count even if fewer were copied; a null array just asks for the size.
int overlay_loader_native_block_list(uint32_t* out, int capacity) {
    for (int i = 0; out && i < capacity && i < g_ovlv.native_block_n; ++i) out[i] = g_ovlv.native_block[i];
    return g_ovlv.native_block_n;
}

uint64_t overlay_loader_native_block_hits(void) { return g_ovlv.native_block_hits; }
uint64_t overlay_loader_hooked_interp(void) { return g_ovlv.hooked_interp; }
int overlay_loader_set_native_exec(int flag) { return g_ovlv.native_exec = flag ? 1 : 0; }
int overlay_loader_get_native_exec(void) { return g_ovlv.native_exec; }
uint32_t overlay_loader_native_inprogress(void) { return g_ovlv.native_inprogress; }
uint32_t overlay_loader_get_inprogress(void) { return g_ovlv.native_inprogress; }

void overlay_loader_native_nesting(int32_t* depth, uint32_t* entry) {
    if (depth) *depth = g_ovlv.active_depth;
    if (entry) *entry = g_ovlv.native_inprogress;
}

// Counterpart of overlay_loader_native_nesting. It sets the depth without touching the stack's
// contents, so the entries below that depth must still be the right ones. A depth outside 0 to 64
// is ignored, but the entry is stored regardless.
void overlay_loader_set_native_nesting(int32_t depth, uint32_t entry) {
    if (depth >= 0 && depth <= static_cast<int32_t>(OVL_ACTIVE_MAX)) g_ovlv.active_depth = depth;
    g_ovlv.native_inprogress = entry;
}

uint32_t psx_overlay_resident_crc_at(uint32_t, uint32_t* crc) {
    if (crc) *crc = 0;
    return g_ovlv.last_crc;
}

// Looks at the innermost running candidate only, and requires the same segment as well as a
// containing range.
int overlay_loader_active_covers(uint32_t address) {
    if (g_ovlv.active_depth <= 0) return 0;
    const OverlayCand& k = g_ovl->cand[g_ovlv.active_stack[g_ovlv.active_depth - 1]];
    if ((address & 0xE0000000u) != k.segment) return 0;
    const uint32_t p = address & 0x1FFFFFFFu;
    for (int r = 0; r < k.nranges; ++r)
        if (k.start[r] <= p && p < static_cast<uint64_t>(k.start[r]) + k.len[r]) return 1;
    return 0;
}

// Selects the address to watch and discards earlier results; address 0 switches the probe off.
void overlay_loader_cps_probe_set(uint32_t address) {
    s_cps = CpsProbe{address & 0x1FFFFFFFu, 0, 0, -2, -1, -1, -1, 0};
}

void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* count, uint32_t* found, int32_t* ci, int32_t* nrange,
                                  int32_t* matched, int32_t* outcome, int32_t* ncand_inrange) {
    if (pc) *pc = s_cps.pc;
    if (count) *count = s_cps.count;
    if (found) *found = s_cps.found;
    if (ci) *ci = s_cps.ci;
    if (nrange) *nrange = s_cps.nrange;
    if (matched) *matched = s_cps.matched;
    if (outcome) *outcome = s_cps.outcome;
    if (ncand_inrange) *ncand_inrange = s_cps.ncand_inrange;
}

// Returns the busiest entry since the last call and zeroes all counts, so each call covers its own
// interval. On a tie the lower slot wins, and with no counts the entry and count are both 0.
// Counts gather only while perf_diag is set.
uint64_t overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count) {
    uint32_t best_e = 0;
    uint64_t best = 0;
    for (HotSlot& h : s_hot) {
        if (h.count > best) {
            best = h.count;
            best_e = h.entry;
        }
        h.count = 0;
    }
    if (entry) *entry = best_e;
    if (count) *count = best;
    return best;
}

int overlay_loader_dump_native_ring(char* buf, uint32_t size) {
    if (!buf || size == 0) return 0;
    JsonOut w = json_out(buf, size);
    w.add("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
          static_cast<int>(g_ovlv.native_exec), static_cast<unsigned long long>(g_ovlv.native_calls_total),
          static_cast<unsigned long long>(g_ovlv.would_run_native), g_ovlv.native_inprogress);
    // Walks backwards from the newest record; from slot 0 the mask wraps to 16383.
    uint32_t pos = (s_nring_pos - 1) & (OVL_NRING - 1);
    for (uint32_t i = 0; i < OVL_NRING; ++i, pos = (pos - 1) & (OVL_NRING - 1)) {
        const NativeRingRec& r = s_nring[pos];
        // Sequence 0 means the ring has not filled this far, so everything older is empty too.
        if (r.seq == 0 || w.room() < 140) break;
        w.add("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", i ? "," : "",
              r.addr, r.crc, r.frame, static_cast<unsigned long long>(r.seq), static_cast<int>(r.done));
    }
    w.add("]}");
    return static_cast<int>(w.len);
}

}  // extern "C"
