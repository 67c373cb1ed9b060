// The native/interpreter shadow diff: a chosen call runs in the interpreter on the live machine
// while its loads and stores are recorded, then the compiled function runs on a private copy of
// the CPU record with its loads served from the recording and its stores only compared. The
// live machine only ever sees the interpreter's result; a candidate that disagrees never runs
// natively again.
#include <cstdio>
#include <cstring>

#include "runtime/bus/bios_image.h"
#include "runtime/bus/bus_hooks.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/mmio.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/ls_shadow.h"
#include "runtime/exec/safe_point.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/overlay/overlay_internal.h"
#include "runtime/overlay/overlay_loader.h"

namespace {

constexpr uint32_t kMaxRecords = 512;
// Keeps one function that diverges again and again from filling the whole table.
constexpr uint32_t kMaxPerEntry = 16;
// After this many agreeing runs in a row a candidate is no longer chosen, unless a single address
// is being watched.
constexpr uint32_t kPassesTrusted = 32;
// Bounds the dispatch loop of a replay, so native code that never gets back to its caller cannot
// hang the machine.
constexpr uint32_t kReplayRounds = 8192;

// One divergence as it is reported. The kind numbers are those of compare, plus 16 for a replay
// that failed and 18 for a thread switch; the trace fields come from the load and store replay.
struct ShadowRecord {
    uint64_t seq;
    uint32_t addr;
    int32_t kind, index;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};
ShadowRecord s_sdiv[kMaxRecords];
uint32_t s_sdiv_n = 0;

// Set through both halves of a diff. It stops a nested call from starting a second diff, and
// ci_may_check sees it and delivers no interrupts.
uint8_t s_in_shadow = 0;
// The candidate index during the native half and -1 at other times. This is how escape_cleanup
// tells which half was left.
int32_t s_shadow_cand = -1;
uint64_t s_shadow_epoch = 0;
uint8_t s_shadow_scheduler_bail = 0;
bool s_replay_open = false;  // the cycle replay and GTE guard of a native replay are open

// Kept in statics and not in locals of ovl_shadow_diff, because a jump out of the call discards
// that frame and escape_cleanup still has to restore them.
uint8_t s_saved_supp, s_saved_native_exec;
int s_saved_mmio_watch;
int32_t s_saved_exec_phase, s_saved_call_bail;
uint32_t s_saved_debug_func, s_saved_irq_calls;
uint64_t s_saved_irq_supp;

uint64_t s_shadow_calls, s_shadow_divs, s_shadow_skipped_dev;
uint32_t s_shadow_escapes, s_shadow_escapes_native;

// Only the first divergence has its registers kept; later ones do not replace it.
uint8_t s_detail_captured = 0;
uint32_t s_detail_addr;
uint32_t s_detail_nat_gpr[32], s_detail_int_gpr[32];
uint32_t s_detail_nat_hi, s_detail_nat_lo, s_detail_int_hi, s_detail_int_lo;

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

struct Divergence {
    int32_t kind = 0, index = -1;
    uint32_t native = 0, interp = 0;
};

// Both "returned to the caller" forms count as one: 0, or the return address itself.
uint32_t resume_word(uint32_t pc, uint32_t ra) { return pc == ra ? 0 : pc; }

bool words_differ(int32_t kind, const uint32_t* n, const uint32_t* i, int count, Divergence* d) {
    // Stops at the first unequal word and writes *d only then, so a caller can go on using its
    // untouched record.
    for (int r = 0; r < count; ++r) {
        if (n[r] == i[r]) continue;
        *d = {kind, r, n[r], i[r]};
        return true;
    }
    return false;
}

// The first field of the CPU record that differs, in the order of the divergence kinds.
Divergence compare(const CPUState& n, const CPUState& i, uint32_t ra, uint64_t cyc_n, uint64_t cyc_i) {
    Divergence d;
    // Kind 0 means agreement; otherwise only the first difference is reported, even if more
    // follow. The elapsed cycles come last, so kind 15 says that all the fields tested before
    // agreed and only the time is off.
    if (resume_word(n.pc, ra) != resume_word(i.pc, ra)) return {1, -1, n.pc, i.pc};
    if (words_differ(2, n.gpr, i.gpr, 32, &d)) return d;
    if (n.hi != i.hi) return {3, -1, n.hi, i.hi};
    if (n.lo != i.lo) return {4, -1, n.lo, i.lo};
    if (words_differ(5, n.cop0, i.cop0, 32, &d)) return d;
    if (words_differ(6, n.gte_data, i.gte_data, 32, &d)) return d;
    if (words_differ(7, n.gte_ctrl, i.gte_ctrl, 32, &d)) return d;
    // The ready cycles are compared at full width, but only their low 32 bits go into the report.
    if (n.muldiv_ready_cycle != i.muldiv_ready_cycle)
        return {8, -1, static_cast<uint32_t>(n.muldiv_ready_cycle), static_cast<uint32_t>(i.muldiv_ready_cycle)};
    if (n.gte_ready_cycle != i.gte_ready_cycle)
        return {9, -1, static_cast<uint32_t>(n.gte_ready_cycle), static_cast<uint32_t>(i.gte_ready_cycle)};
    for (int r = 0; r < 33; ++r)
        if (n.ld_credit[r] != i.ld_credit[r]) return {10, r, n.ld_credit[r], i.ld_credit[r]};
    if (n.ld_credit_sel != i.ld_credit_sel) return {11, -1, n.ld_credit_sel, i.ld_credit_sel};
    if (n.ld_last_reg != i.ld_last_reg) return {12, -1, n.ld_last_reg, i.ld_last_reg};
    if (n.ld_pending_reg != i.ld_pending_reg) return {13, -1, n.ld_pending_reg, i.ld_pending_reg};
    if (n.ld_pending_credit != i.ld_pending_credit) return {14, -1, n.ld_pending_credit, i.ld_pending_credit};
    if (cyc_n != cyc_i) return {15, -1, static_cast<uint32_t>(cyc_n), static_cast<uint32_t>(cyc_i)};
    return d;
}

struct ReplayReport {
    uint32_t trace_ops = 0, replay_ops = 0, kind = 0, pc = 0, addr = 0, expected = 0, actual = 0;
};

void add_record(const OverlayCand& k, const Divergence& d, uint64_t cyc_n, uint64_t cyc_i, const ReplayReport& rr) {
    // A full table keeps the oldest records and drops new ones. The divergence counter is raised
    // by the caller, so it can exceed the number of records.
    if (s_sdiv_n >= kMaxRecords) return;
    uint32_t same = 0;
    for (uint32_t r = 0; r < s_sdiv_n; ++r) same += s_sdiv[r].addr == k.entry ? 1u : 0u;
    if (same >= kMaxPerEntry) return;
    ShadowRecord& s = s_sdiv[s_sdiv_n++];
    s = ShadowRecord{};
    s.seq = s_shadow_calls;
    s.addr = k.entry;
    s.kind = d.kind;
    // Only the kinds that compare arrays have an element number.
    s.index = d.kind == 2 || d.kind == 5 || d.kind == 6 || d.kind == 7 || d.kind == 10 ? d.index : -1;
    s.cycle_native = cyc_n;
    s.cycle_interp = cyc_i;
    s.trace_ops = rr.trace_ops;
    s.replay_ops = rr.replay_ops;
    s.trace_kind = static_cast<int32_t>(rr.kind);
    s.trace_pc = rr.pc;
    s.trace_addr = rr.addr;
    s.trace_expected = rr.expected;
    s.trace_actual = rr.actual;
    // Kinds 2 to 14 carry both values. For example kind 2 with index 4 means that a0 differs, and
    // reg_native and reg_interp hold its two values. Kind 15 is read from the cycle fields
    // instead.
    const bool carries = d.kind >= 2 && d.kind <= 14;
    s.reg = carries ? d.index : -1;
    s.reg_native = carries ? d.native : 0;
    s.reg_interp = carries ? d.interp : 0;
    // These are flags, not values: they say that hi or lo was the field that differed.
    s.hi = d.kind == 3 ? 1 : 0;
    s.lo = d.kind == 4 ? 1 : 0;
    s.ram_off = -1;
}

void keep_detail(const OverlayCand& k, const CPUState& n, const CPUState& i) {
    if (s_detail_captured) return;
    s_detail_captured = 1;
    s_detail_addr = k.entry;
    std::memcpy(s_detail_nat_gpr, n.gpr, sizeof s_detail_nat_gpr);
    std::memcpy(s_detail_int_gpr, i.gpr, sizeof s_detail_int_gpr);
    s_detail_nat_hi = n.hi;
    s_detail_nat_lo = n.lo;
    s_detail_int_hi = i.hi;
    s_detail_int_lo = i.lo;
}

// Puts back globals that the called code can change. Without the two interrupt counters, the
// checks held back during a diff would shift the rate limit and inflate the suppressed total.
void restore_after_call(void) {
    g_debug_current_func_addr = s_saved_debug_func;
    g_psx_call_bail = s_saved_call_bail;
    g_ovli.callcount = s_saved_irq_calls;
    g_ovli.suppressed = s_saved_irq_supp;
}

// The normal way out. A call left by a jump goes through escape_cleanup instead, which has more to
// undo.
void leave(void) {
    g_ovli.suppress = s_saved_supp;
    g_ovlv.native_exec = s_saved_native_exec;
    s_in_shadow = 0;
}

// The native side: the compiled function on `scratch`, then whatever it hands back, until it
// returns to `ra`. Loads come from the recording; guest time is the replay's own. Its calls go
// where they would go in a native run (other compiled functions run natively), so the replay
// times the call as the native run does.
void run_native_replay(int c, CPUState* scratch, uint32_t ra) {
    const int gte = gte_replay_side_effects_begin();
    s_replay_open = true;
    // From here ovl_shadow_replaying answers yes for this candidate, and an escape counts as one
    // from the native half.
    s_shadow_cand = c;
    // The diff switched native execution off for the interpreter's run. The saved setting returns
    // for the replay and goes off again after it.
    g_ovlv.native_exec = s_saved_native_exec;
    const int32_t phase = g_exec_phase;
    ovl_call_native_fn(c, scratch);
    for (uint32_t rounds = 0; scratch->pc != 0 && scratch->pc != ra && !g_psx_call_bail && rounds < kReplayRounds;
         ++rounds) {
        const uint32_t at = scratch->pc;
        // Cleared before the dispatch, so a pc that is still 0 afterwards means the code returned.
        // Any other value is the next place to go on from.
        scratch->pc = 0;
        g_exec_phase = 3;
        psx_dispatch_call(scratch, at, ra);
    }
    s_shadow_cand = -1;
    g_ovlv.native_exec = 0;
    g_exec_phase = phase;
    // Closed only if the guard was really opened.
    if (gte) gte_replay_side_effects_end();
    s_replay_open = false;
}

void escape_cleanup(void) {
    // Read before s_shadow_cand is reset below, as the later steps still need to know which half
    // was running.
    const bool replaying = s_shadow_cand >= 0;
    if (replaying) {
        OverlayCand& k = g_ovl->cand[s_shadow_cand];
        // A native half that was jumped out of proved nothing, so the candidate is marked just as
        // a divergence marks it.
        k.diff_passes = 0;
        k.device_touch = 1;
    }
    // The replay's GTE guard and its clock are closed here because the jump skipped the code that
    // closes them.
    if (s_replay_open) {
        gte_replay_side_effects_end();
        psx_cycle_replay_end();
        s_replay_open = false;
    }
    psx_icache_shadow_abort();
    ls_shadow_abort();
    s_shadow_escapes += 1;
    if (replaying) {
        s_shadow_escapes_native += 1;
        gte_precision_speculative_end();
    }
    mmio_set_shadow_watch(s_saved_mmio_watch);
    g_ovlv.native_exec = s_saved_native_exec;
    g_ovli.suppress = s_saved_supp;
    g_exec_phase = s_saved_exec_phase;
    restore_after_call();
    // Cleared last, so the machine counts as in shadow until everything is restored.
    s_in_shadow = 0;
    s_shadow_cand = -1;
}

bool ranges_hold(const OverlayCand& k, uint32_t physical) {
    // The end is exclusive: start 0x10000 with length 0x100 holds 0x100FF but not 0x10100. The sum
    // is made in 64 bits, so a range at the top of the address space does not wrap.
    for (int r = 0; r < k.nranges; ++r)
        if (k.start[r] <= physical && physical < static_cast<uint64_t>(k.start[r]) + k.len[r]) return true;
    return false;
}

bool ranges_overlap(const OverlayCand& a, const OverlayCand& b) {
    // Ranges that only touch do not overlap, since both comparisons are strict.
    for (int i = 0; i < a.nranges; ++i)
        for (int j = 0; j < b.nranges; ++j)
            if (a.start[i] < static_cast<uint64_t>(b.start[j]) + b.len[j] &&
                b.start[j] < static_cast<uint64_t>(a.start[i]) + a.len[i])
                return true;
    return false;
}

}  // namespace

// The test on c keeps an index of -1 from matching the idle value of s_shadow_cand.
int ovl_shadow_replaying(int c) { return s_in_shadow && c >= 0 && s_shadow_cand == c; }

int ovl_shadow_chooses(int c, uint32_t physical) {
    // Calls into the first 64 KB are never diffed, and neither are calls made inside a running
    // diff.
    if (!g_ovlv.diff_mode || s_in_shadow || physical < 0x10000u) return 0;
    const OverlayCand& k = g_ovl->cand[c];
    // Without a watched address every candidate is diffed until it has its 32 passes. With one,
    // matching candidates are diffed on each call, however many passes they have.
    if (g_ovlv.diff_addr == 0) return k.diff_passes < kPassesTrusted ? 1 : 0;
    // Drops the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340, the form in
    // which entries are compared.
    const uint32_t a = g_ovlv.diff_addr & 0x1FFFFFFFu;
    if (a == k.entry || ranges_hold(k, a)) return 1;
    // Also picks a candidate that shares code with the one starting at the watched address, so
    // that code is checked when it is reached through the other one.
    for (int o = 0; o < g_ovl->cand_n; ++o)
        if (o != c && g_ovl->cand[o].entry == a && ranges_overlap(k, g_ovl->cand[o])) return 1;
    return 0;
}

void ovl_shadow_diff(CPUState* cpu, int c, uint32_t address) {
    OverlayCand& k = g_ovl->cand[c];
    // Read before the call, since the code about to run may overwrite the register. Both halves
    // must return to this same address.
    const uint32_t ra = cpu->gpr[31];
    s_in_shadow = 1;
    // Marks how deep the jump targets were when the diff began; the escape fix-up compares against
    // it.
    s_shadow_epoch = psx_exception_setjmp_epoch();
    s_saved_supp = g_ovli.suppress;
    s_saved_native_exec = g_ovlv.native_exec;
    s_saved_mmio_watch = mmio_shadow_watch();
    s_saved_exec_phase = g_exec_phase;
    s_saved_call_bail = g_psx_call_bail;
    s_saved_debug_func = g_debug_current_func_addr;
    s_saved_irq_calls = g_ovli.callcount;
    s_saved_irq_supp = g_ovli.suppressed;
    // The interpreter's half runs without interrupts and without native code, so its recording is
    // purely interpreted.
    g_ovli.suppress = 1;
    g_ovlv.native_exec = 0;
    s_shadow_scheduler_bail = 0;

    // A full copy taken before anything runs. The replay must start from the same registers or
    // every comparison would be meaningless.
    const CPUState start = *cpu;
    const uint64_t start_cycle = psx_get_cycle_count();

    // The interpreter on the live machine, recorded.
    const int ic = psx_icache_shadow_record_begin();
    // Recording may fail to start, but the dispatch below runs regardless: it is the guest's real
    // call, and its effects stay.
    const int ls = ic ? ls_shadow_record_begin() : 0;
    const uint64_t mmio_before = mmio_shadow_hits();
    mmio_set_shadow_watch(1);
    dirty_ram_dispatch(cpu, address, ra);
    mmio_set_shadow_watch(s_saved_mmio_watch);
    uint32_t ops = 0, saw_exception = 0;
    const int recorded = ls ? ls_shadow_record_end(&ops, &saw_exception) : 0;
    // A device access or an exception cannot be repeated from a recording, so either one rules out
    // the comparison.
    const bool device = mmio_shadow_hits() != mmio_before || saw_exception;
    s_shadow_calls += 1;
    const CPUState interp = *cpu;
    const uint64_t interp_cycles = psx_get_cycle_count() - start_cycle;

    // A skipped call is neither a pass nor a divergence, and the candidate's pass count stays as
    // it was. The guest already has its result, so leaving here loses nothing.
    if (!ic || !ls || !recorded || device) {
        s_shadow_skipped_dev += 1;
        if (ls && !recorded) ls_shadow_abort();
        psx_icache_shadow_abort();
        leave();
        return;
    }

    // The compiled function on a scratch record from the same start.
    CPUState scratch = start;
    bool ran = false;
    uint64_t native_cycles = 0;
    // Each replay starts only if the one before it did, and they are closed in reverse order. If
    // one cannot start, the native code does not run and the call ends up as kind 16.
    const int lr = ls_shadow_replay_begin();
    const int ir = lr ? psx_icache_shadow_replay_begin() : 0;
    const int cr = ir ? psx_cycle_replay_begin(start_cycle) : 0;
    if (cr) {
        run_native_replay(c, &scratch, ra);
        // Both times are taken relative to start_cycle, so compare sees the length of each run.
        native_cycles = psx_cycle_replay_end() - start_cycle;
        ran = true;
    }
    if (ir) psx_icache_shadow_replay_end();
    ReplayReport rr;
    rr.trace_ops = ops;
    const int replay_ok =
        lr ? ls_shadow_replay_end(&rr.replay_ops, &rr.kind, &rr.pc, &rr.addr, &rr.expected, &rr.actual) : 0;
    psx_icache_shadow_abort();
    restore_after_call();

    // The registers are compared only if the native code ran and the replay of its loads and
    // stores was accepted. Otherwise kind 16 stands alone, without values.
    Divergence d =
        ran && replay_ok ? compare(scratch, interp, ra, native_cycles, interp_cycles) : Divergence{16, -1, 0, 0};
    // A requested thread switch counts as a divergence even if all else agreed, because the replay
    // was cut short.
    if (d.kind == 0 && s_shadow_scheduler_bail) d = {18, -1, 0, 0};
    if (d.kind == 0) {
        // Stops at the limit, so the count cannot overflow however often a watched call passes.
        if (k.diff_passes < kPassesTrusted) k.diff_passes += 1;
    } else {
        // One disagreement wipes out all earlier passes.
        k.diff_passes = 0;
        k.device_touch = 1;
        s_shadow_divs += 1;
        if (s_shadow_scheduler_bail && k.state != OVL_BLACKLISTED) {
            // The count of valid candidates drops only if this one was valid, and never below
            // zero.
            if (k.state == OVL_VALID && g_ovlv.valid_count > 0) g_ovlv.valid_count -= 1;
            k.state = OVL_BLACKLISTED;
            ovl_log("blacklist shadow scheduler divergence 0x%08X", k.entry);
        }
        keep_detail(k, scratch, interp);
        add_record(k, d, native_cycles, interp_cycles, rr);
    }
    leave();
}

extern "C" {

int overlay_loader_set_diff_mode(int flag) { return g_ovlv.diff_mode = flag ? 1 : 0; }
int psx_overlay_shadow_diff_active(void) { return s_in_shadow; }
int overlay_loader_shadow_active(void) { return s_in_shadow; }

int overlay_loader_shadow_native_thread_switch_bail(void) {
    // Outside the native half this answers 0 and changes nothing.
    if (!s_in_shadow || s_shadow_cand < 0) return 0;
    s_shadow_scheduler_bail = 1;
    // Ends the dispatch loop in run_native_replay. restore_after_call later puts the old bail
    // value back, so the request does not reach the live machine.
    g_psx_call_bail = 1;
    return 1;
}

void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
    OverlayFlushFn f = g_bus_hooks.flush_before_store;
    // Unhooked before it is called, so the flush runs at most once and stores it makes cannot call
    // it again.
    g_bus_hooks.flush_before_store = nullptr;
    if (f) f();
    // Cleans up only when the jump goes to a point set no later than the start of the diff. With a
    // diff begun at epoch 5, a jump to 5 ends it, while a jump to 6 lands inside it and it goes
    // on.
    if (s_in_shadow && epoch <= s_shadow_epoch) escape_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
    OverlayFlushFn f = g_bus_hooks.flush_before_store;
    g_bus_hooks.flush_before_store = nullptr;
    if (f) f();
    // There is no epoch to compare here: any running diff is abandoned.
    if (s_in_shadow) escape_cleanup();
}

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* address) {
    if (calls) *calls = s_shadow_calls;
    if (divergences) *divergences = s_shadow_divs;
    // The address belongs to the first divergence and is 0 until there is one.
    if (address) *address = s_detail_captured ? s_detail_addr : 0;
}

int overlay_loader_dump_shadow(char* buf, uint32_t size) {
    JsonOut w = json_out(buf, size);
    // The counters come first, then the records, oldest first. escapes_native is a part of
    // escapes, not an addition to it.
    w.add(
        "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
        "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
        g_ovlv.diff_mode, static_cast<unsigned long long>(s_shadow_calls),
        static_cast<unsigned long long>(s_shadow_divs), static_cast<unsigned long long>(s_shadow_skipped_dev),
        static_cast<unsigned long long>(g_ovlv.diffgate_interp), s_in_shadow, g_ovlv.native_exec, s_shadow_escapes,
        s_shadow_escapes_native);
    for (uint32_t i = 0; i < s_sdiv_n && w.room() >= 200; ++i) {
        const ShadowRecord& r = s_sdiv[i];
        w.add(
            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
            "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
            "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,"
            "\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
            "\"trace_actual\":\"0x%08X\"}",
            i ? "," : "", static_cast<unsigned long long>(r.seq), r.addr, r.kind, r.index, r.reg, r.reg_native,
            r.reg_interp, r.hi, r.lo, static_cast<long long>(r.ram_off), r.ram_native, r.ram_interp,
            static_cast<unsigned long long>(r.cycle_native), static_cast<unsigned long long>(r.cycle_interp),
            r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr, r.trace_expected, r.trace_actual);
    }
    w.add("]}");
    return static_cast<int>(w.len);
}

int overlay_loader_dump_shadow_detail(char* buf, uint32_t size) {
    JsonOut w = json_out(buf, size);
    w.add("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_detail_captured, s_detail_captured ? s_detail_addr : 0);
    int listed = 0;
    for (int r = 0; r < 32 && s_detail_captured; ++r) {
        // Only registers that differ are listed. The comma therefore depends on how many were
        // written and not on r: if 4 and 9 differ, only 9 gets one. Before the first divergence
        // the list is empty and hi and lo read 0.
        if (s_detail_nat_gpr[r] == s_detail_int_gpr[r]) continue;
        w.add("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", listed++ ? "," : "", r,
              kRegNames[r], s_detail_nat_gpr[r], s_detail_int_gpr[r]);
    }
    w.add(
        "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
        s_detail_nat_hi, s_detail_int_hi, s_detail_nat_lo, s_detail_int_lo);
    return static_cast<int>(w.len);
}

}  // extern "C"
