// The freeze watchdog. It takes no lock of the emulation side: the counters are read as they
// are (one writer, word-sized values) and a torn or stale view is tolerated. Only the watchdog
// thread writes files; the fatal path hands its values over and waits for the thread.
#include "diag/freeze_watchdog.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diag/diag.h"
#include "diag/freeze_dump.h"
#include "platform/file_replace.h"
#include "platform/host_clock.h"
#include "platform/stack_walk.h"
#include "platform/thread.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/interrupts.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio_diag.h"
#include "runtime/devices/timers.h"
#include "runtime/exec/exec_view.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/exec/crash_report.h"
#include "runtime/bus/cycles.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/traps.h"
#include "runtime/links/links_view.h"

namespace {
// Samples the machine about every 100 ms, compares each sample with one from FREEZE_WINDOW samples
// earlier, and asks for a dump when the pair looks like a stall. freeze_heartbeat_step is the
// core: it stores the sample in the ring, classifies it, lets the dump policy decide, and rewrites
// the status file. The policy groups stall samples into episodes, so a long stall does not produce
// a dump per sample. A fatal stop takes another path: the failing thread fills fatal_values,
// raises fatal_asked and waits until the watchdog thread sets fatal_served.
const LinksView& lv = links_view();
}  // namespace

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {
const ExecView& xv = exec_view();
}  // namespace

namespace {

constexpr const char* kStatusPath = "psx_freeze_heartbeat.json";
constexpr size_t kStatusBytes = 65536;
constexpr uint32_t kSamplePeriodMs = 100;
constexpr uint32_t kFatalWaitMs = 3000;
constexpr size_t kFatalReasonChars = 383;

// The machine's counters. Reads plain globals only (no call that could take a lock or follow a
// pointer the emulation thread may be retiring), so it also serves the fatal path's handlers.
void machine_sample(FreezeSample* s) {
    const PsxSafePointState& sp = xv.psx_safe_point;
    const PsxSafePointStats& st = xv.psx_safe_point_stats;
    s->frame = lv.frame_count;
    // The batch holds cycles not yet added to the main count, so the sum is the current time; the
    // cooldown below is measured against it.
    s->cyc = bv.psx_cycle_count + bv.psx_cyc_batch;
    s->exc_re = st.reentry_blocks;
    s->dirty_insns = xv.dirty_ram_insns_run;
    s->cur_fn = bv.debug_current_func_addr;
    s->store_pc = bv.debug_last_store_pc;
    s->i_stat = bv.i_stat;
    s->i_mask = bv.i_mask;
    s->total_checks = st.checks;
    s->dispatch_count = sp.dispatch_count;
    s->in_exc = sp.in_exception;
    // Cycles left, or 0 once the deadline has passed: a deadline of 1000 at cycle 400 leaves 600.
    // The comparison keeps the unsigned subtraction from wrapping.
    s->cooldown_left = sp.cooldown_until != 0 && sp.cooldown_until > s->cyc ? sp.cooldown_until - s->cyc : 0;
    s->exc_entries = st.exception_entries;
    int pending = 0, active = 0;
    int32_t countdown = 0;
    sio_get_freeze_diag(&pending, &countdown, &s->sio_stat, &s->sio_ctrl, &active);
    s->sio_irq_pending = pending;
    s->sio_irq_countdown = countdown;
    s->sio_card_active = active;
    s->mc_max = static_cast<uint8_t>(sio_get_mc_max_state());
    s->tx_writes = sio_get_tx_writes();
    uint32_t t1 = 0;
    timers_get_debug(1, &t1, nullptr, nullptr, &s->t1_irq_fired);
    s->t1_count = static_cast<uint16_t>(t1);
    s->tcp_ms = debug_server_get_tcp_stall_ms();
    uint64_t fill = 0, draw = 0, copy = 0;
    gpu_get_gp0_stats(nullptr, &fill, &draw, nullptr, &copy);
    // Only the sum is kept, since freeze_classify just asks whether any drawing happened between
    // two samples.
    s->gpu_work = fill + draw + copy;
}

int64_t machine_wall_seconds(void) { return static_cast<int64_t>(std::time(nullptr)); }
int machine_movie_active(uint32_t frames) { return mdec_recently_active(frames) ? 1 : 0; }
const char* machine_fatal_reason(void) { return xv.psx_fatal_reason; }

constexpr FreezeHeartbeatLinks kMachineLinks = {
    .sample = machine_sample,
    .wall_seconds = machine_wall_seconds,
    .movie_active = machine_movie_active,
    .fatal_reason = machine_fatal_reason,
};

struct FreezeWatch {
    char backend[32];
    std::atomic<int> started;
    // 0 until the thread has run its first line. The fatal path reads that as nobody being there
    // to serve it.
    std::atomic<uint64_t> thread_id;  // the watchdog thread's
    FreezeSample ring[FREEZE_RING];
    // head is the slot the next sample goes into; count is how many of the slots before it are
    // valid, up to FREEZE_RING.
    uint32_t head, count;
    std::atomic<int32_t> paused;
    std::atomic<uint32_t> last_kind;
    FreezeDumpPolicy policy;
    FreezeHeartbeatLinks links;
    // The fatal hand-over: the values a handler copied, and whether the dump was written.
    std::atomic<int> fatal_claimed, fatal_asked, fatal_served;
    FreezeSample fatal_values;
    PsxSemaphore wake;
};

FreezeWatch s_fw = {"psx-runtime", {0}, {0}, {}, 0, 0, {0}, {0}, {}, kMachineLinks, {0}, {0}, {0}, {}, {}};
char s_status[kStatusBytes];

bool class_hard(uint32_t kind) { return kind == WEDGE_HARD_FREEZE; }

// With episode at 0, the next stall sample counts as a new stall and can ask for a dump again.
void end_episode(FreezeDumpPolicy* p) { p->calm = p->active_kind = p->episode = 0; }

// Appends to the status text; a piece that does not fit is left out whole.
struct Text {
    char* buf;
    size_t cap, len;
    bool full;
    template <typename... A>
    void add(const char* fmt, A... args) {
        // Once a piece has been dropped, later ones are dropped too, even if they would fit;
        // otherwise the text would have a hole in the middle.
        if (full) return;
        const int n = std::snprintf(buf + len, cap - len, fmt, args...);
        // A result equal to the space left is already too long, because the terminator needs a
        // byte. vsnprintf-style output may have left a partial piece, so the text is ended again
        // at its old length.
        if (n < 0 || (size_t)n >= cap - len) {
            buf[len] = '\0';
            full = true;
            return;
        }
        len += (size_t)n;
    }
};

// The fatal reason as a JSON string: control characters become spaces, quotes and backslashes
// are escaped, and the text is cut to kFatalReasonChars.
void add_fatal(Text* t, const char* reason) {
    if (!reason) {
        t->add("  \"fatal\":null\n");
        return;
    }
    // Every kept character may need a backslash, so the worst case is 383 * 2 + 1 = 767 bytes.
    char esc[kFatalReasonChars * 2 + 1];
    size_t o = 0;
    for (size_t i = 0; reason[i] && i < kFatalReasonChars; ++i) {
        const unsigned char c = static_cast<unsigned char>(reason[i]);
        if (c == '"' || c == '\\') esc[o++] = '\\';
        esc[o++] = c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
    }
    esc[o] = '\0';
    t->add("  \"fatal\":\"%s\"\n", esc);
}

size_t format_status(const FreezeSample& s) {
    Text t{s_status, sizeof s_status, 0, false};
    uint32_t t1_count = 0, t1_target = 0, t1_mode = 0;
    uint64_t t1_fired = 0;
    // Timer 1 is read live here, as are the dirty-RAM, bail and vblank figures, so they can be
    // slightly newer than the values taken from the sample.
    timers_get_debug(1, &t1_count, &t1_target, &t1_mode, &t1_fired);
    uint32_t site = 0, wild = 0, site_sp = 0, guest_sp = 0, unique = 0;
    uint64_t top = 0;
    psx_bail_ledger_top(&site, &wild, &site_sp, &guest_sp, &top, &unique);
    const PsxSafePointStats& st = xv.psx_safe_point_stats;
    const FreezeDumpPolicy& p = s_fw.policy;
    using ull = unsigned long long;
    t.add("{\n");
    t.add("  \"backend\":\"%s\",\n", s_fw.backend);
    t.add("  \"wall_clock_epoch\":%lld,\n", (long long)s.wall);
    t.add("  \"frame_count\":%llu,\n", (ull)s.frame);
    t.add("  \"psx_cycle_count\":%llu,\n", (ull)s.cyc);
    t.add("  \"current_func\":\"0x%08X\",\n", s.cur_fn);
    t.add("  \"last_store_pc\":\"0x%08X\",\n", s.store_pc);
    t.add("  \"total_checks\":%llu,\n", (ull)s.total_checks);
    t.add("  \"dispatch_count\":%u,\n", s.dispatch_count);
    t.add("  \"in_exception\":%d,\n", (int)s.in_exc);
    // The remaining cycles are 64-bit but printed as an int, so larger values stop at 0x7FFFFFFF
    // instead of turning negative.
    t.add("  \"post_exception_cooldown\":%d,\n", s.cooldown_left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)s.cooldown_left);
    t.add("  \"exception_entries\":%llu,\n", (ull)s.exc_entries);
    t.add("  \"exception_reentry_blocks\":%llu,\n", (ull)s.exc_re);
    t.add("  \"sio_irq_pending\":%d,\n", s.sio_irq_pending);
    t.add("  \"sio_irq_countdown\":%d,\n", s.sio_irq_countdown);
    t.add("  \"sio_stat\":\"0x%04X\",\n", (unsigned)s.sio_stat);
    t.add("  \"sio_ctrl\":\"0x%04X\",\n", (unsigned)s.sio_ctrl);
    t.add("  \"sio_card_active\":%d,\n", s.sio_card_active);
    t.add("  \"i_stat\":\"0x%08X\",\n", s.i_stat);
    t.add("  \"i_mask\":\"0x%08X\",\n", s.i_mask);
    t.add("  \"mc_max_state\":%d,\n", (int)s.mc_max);
    t.add("  \"tx_writes\":%d,\n", (int)s.tx_writes);
    t.add("  \"dirty_ram_blocks\":%llu,\n", (ull)xv.dirty_ram_blocks_run);
    t.add("  \"dirty_ram_insns\":%llu,\n", (ull)xv.dirty_ram_insns_run);
    t.add("  \"dirty_pump_max_gap_insns\":%llu,\n", (ull)xv.dirty_pump_max_gap_insns);
    t.add("  \"dirty_pump_count\":%llu,\n", (ull)xv.dirty_pump_count);
    t.add("  \"t1_count\":%u,\n", t1_count);
    t.add("  \"t1_target\":%u,\n", t1_target);
    t.add("  \"t1_mode\":\"0x%04X\",\n", t1_mode & 0xFFFF);
    t.add("  \"t1_clock_src\":%u,\n", (t1_mode >> 8) & 3u);
    t.add("  \"t1_irq_on_target\":%u,\n", (t1_mode >> 4) & 1u);
    t.add("  \"t1_irq_fired\":%llu,\n", (ull)t1_fired);
    t.add("  \"bail_top_site_ra\":\"0x%08X\",\n", site);
    t.add("  \"bail_top_wild_pc\":\"0x%08X\",\n", wild);
    t.add("  \"bail_top_site_sp\":\"0x%08X\",\n", site_sp);
    t.add("  \"bail_top_guest_sp\":\"0x%08X\",\n", guest_sp);
    t.add("  \"bail_top_count\":%llu,\n", (ull)top);
    t.add("  \"bail_unique_keys\":%u,\n", unique);
    t.add("  \"bail_first_site_ra\":\"0x%08X\",\n", xv.bail_first_site_ra);
    t.add("  \"bail_first_wild_pc\":\"0x%08X\",\n", xv.bail_first_wild_pc);
    t.add("  \"bail_first_frame\":%u,\n", xv.bail_first_frame);
    t.add("  \"bail_first_in_exc\":%u,\n", xv.bail_first_in_exc);
    t.add("  \"ra_tw_latched\":%u,\n", xv.ra_tw_latched);
    t.add("  \"ra_tw_site\":%u,\n", xv.ra_tw_site);
    t.add("  \"ra_tw_pc\":\"0x%08X\",\n", xv.ra_tw_pc);
    t.add("  \"ra_tw_prev_ra\":\"0x%08X\",\n", xv.ra_tw_prev_ra);
    t.add("  \"ra_tw_frame\":%u,\n", xv.ra_tw_frame);
    t.add("  \"ra_tw_in_exc\":%u,\n", xv.ra_tw_in_exc);
    t.add("  \"ra_tw_sp\":\"0x%08X\",\n", xv.ra_tw_sp);
    t.add("  \"vblank_raise_count\":%llu,\n", (ull)bv.vblank_raise_count);
    t.add("  \"vblank_deliver_count\":%llu,\n", (ull)st.vblank_deliveries);
    t.add("  \"vblank_ack_count\":%llu,\n", (ull)bv.vblank_ack_count);
    t.add("  \"irq_deliver_count\":%llu,\n", (ull)st.deliveries);
    t.add("  \"tcp_send_stall_ms\":%llu,\n", (ull)debug_server_get_tcp_stall_ms());
    t.add("  \"tcp_clients_dropped\":%u,\n", debug_server_get_tcp_drops());
    t.add("  \"bail_first\":%llu,\n", (ull)xv.psx_bail_first);
    t.add("  \"bail_resolved\":%llu,\n", (ull)xv.psx_bail_resolved);
    t.add("  \"bail_flattened\":%llu,\n", (ull)xv.psx_bail_flattened);
    t.add("  \"bail_anomaly\":%llu,\n", (ull)st.bail_anomaly);
    t.add("  \"automatic_freeze_dumps\":%u,\n", p.dumps_written);
    t.add("  \"failed_freeze_dumps\":%u,\n", p.dumps_failed);
    t.add("  \"suppressed_freeze_events\":%u,\n", p.suppressed);
    t.add("  \"automatic_freeze_dump_limit\":%u,\n", (unsigned)FREEZE_AUTOMATIC_LIMIT);
    add_fatal(&t, s_fw.links.fatal_reason());
    t.add("}\n");
    // The object is complete at this point and ends in a line break, a brace and a line break.
    // Those three bytes are cut off below so that more members can follow.
    if (t.full || t.len < 3) return 0;
    // The ring and the CPU block go in place of the closing line break and brace.
    t.len -= 3;
    t.buf[t.len] = '\0';
    t.add(",\n  \"ring\":[\n");
    static FreezeSample ring[FREEZE_RING];
    const uint32_t n = freeze_heartbeat_ring(ring, FREEZE_RING);
    char line[512];
    uint32_t written = 0;
    // Records come oldest first, so when room runs out it is the newest ones that are left out.
    for (uint32_t i = 0; i < n; ++i) {
        freeze_format_ring_record(line, sizeof line, &ring[i]);
        const size_t before = t.len;
        // The separator goes before a record, so a record that no longer fits ends a valid list.
        t.add("%s    %s", written ? ",\n" : "", line);
        if (t.full) {
            // The separator and the record are one piece, so going back to the old length removes
            // both. Clearing the flag lets the closing bracket and the CPU block still be added.
            t.len = before;
            t.buf[t.len] = '\0';
            t.full = false;
            break;
        }
        ++written;
    }
    t.add(written ? "\n  ],\n" : "  ],\n");
    static char cpu[8192];
    hb_format_cpu_scratchpad(cpu, sizeof cpu);
    t.add("%s\n}\n", cpu);
    // Without room for the tail the text would be broken JSON, so 0 is answered and write_status
    // leaves the existing file as it is.
    return t.full ? 0 : t.len;
}

void write_status(const FreezeSample& s) {
    const size_t len = format_status(s);
    if (len > 0) psx_file_replace(kStatusPath, s_status, len, nullptr, 0);
}

int heartbeat_thread(void*) {
    s_fw.thread_id.store(psx_thread_self_id());
    for (;;) {
        // Serving a fatal request already runs a step, so the normal one is skipped in that round.
        // The semaphore ends the wait early when a failing thread posts it.
        if (!freeze_heartbeat_serve_fatal()) freeze_heartbeat_step();
        psx_semaphore_wait_ms(&s_fw.wake, kSamplePeriodMs);
    }
}

}  // namespace

extern "C" {

const char* freeze_wedge_kind_name(uint32_t kind) {
    switch (kind) {
        case WEDGE_NONE: return "none";
        case WEDGE_HARD_FREEZE: return "hard_freeze";
        case WEDGE_REENTRY_STORM: return "reentry_storm";
        case WEDGE_SLOW_FRAMES: return "slow_frames";
        case WEDGE_FATAL: return "fatal";
        case WEDGE_SPIN_FREEZE: return "spin_freeze";
        default: return "unknown";
    }
}

void freeze_heartbeat_set_links(const FreezeHeartbeatLinks* links) {
    // Missing callbacks are filled in from the machine's own, so the step can call all four
    // without testing them. A null table restores the defaults.
    FreezeHeartbeatLinks l = links ? *links : kMachineLinks;
    if (!l.sample) l.sample = kMachineLinks.sample;
    if (!l.wall_seconds) l.wall_seconds = kMachineLinks.wall_seconds;
    if (!l.movie_active) l.movie_active = kMachineLinks.movie_active;
    if (!l.fatal_reason) l.fatal_reason = kMachineLinks.fatal_reason;
    s_fw.links = l;
}

bool freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, bool fatal_seen) {
    // Once a fatal reason exists, stall dumps stop and the policy state stays frozen, calm count
    // included.
    if (!p || fatal_seen) return false;
    if (kind == WEDGE_NONE) {
        // An episode ends only after FREEZE_CALM_SAMPLES calm samples in a row, since a stall
        // sample sets the count back to 0. A brief recovery therefore does not start a second
        // episode.
        if (p->episode && ++p->calm >= FREEZE_CALM_SAMPLES) end_episode(p);
        return false;
    }
    if (kind != WEDGE_HARD_FREEZE && kind != WEDGE_REENTRY_STORM && kind != WEDGE_SLOW_FRAMES &&
        kind != WEDGE_SPIN_FREEZE)
        return false;
    p->calm = 0;
    if (p->episode) {
        // Within an episode only the change to a hard freeze matters. If slow frames become a
        // storm, nothing happens; if they become a hard freeze, a second dump may be asked for,
        // once.
        if (kind != WEDGE_HARD_FREEZE || p->active_kind == WEDGE_HARD_FREEZE) return false;
        // A stall that turned into a hard freeze.
        p->active_kind = WEDGE_HARD_FREEZE;
        if (p->disabled_hard) {
            p->suppressed += 1;
            return false;
        }
        p->pending_kind = WEDGE_HARD_FREEZE;
        return true;
    }
    p->episode = 1;
    p->active_kind = kind;
    // A class that is switched off counts one suppressed event when the episode starts, not one
    // per sample.
    if (class_hard(kind) ? p->disabled_hard : p->disabled_other) {
        p->suppressed += 1;
        return false;
    }
    // Answering true obliges the caller to report back through freeze_dump_policy_record_result,
    // which uses this kind to charge the right class.
    p->pending_kind = kind;
    return true;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, bool ok) {
    // Without a pending request there is nothing to record, so a repeated report cannot count
    // twice.
    if (!p || p->pending_kind == 0) return;
    const bool hard = class_hard(p->pending_kind);
    if (ok) {
        (hard ? p->disabled_hard : p->disabled_other) = 1;
        // One success switches its class off, so until a reset there is at most one written dump
        // for hard freezes and one for all other stalls.
        p->dumps_written += 1;
    } else {
        p->dumps_failed += 1;
        uint32_t& fails = hard ? p->fails_hard : p->fails_other;
        // Failures add up per class and are not cleared by a new episode, so a disk that refuses
        // writes is given up on after FREEZE_FAIL_LIMIT attempts.
        if (++fails >= FREEZE_FAIL_LIMIT) (hard ? p->disabled_hard : p->disabled_other) = 1;
        end_episode(p);  // the next stall sample tries again
    }
    p->pending_kind = 0;
}

uint32_t freeze_classify(const FreezeSample* o, const FreezeSample* n, int (*movie_active)(uint32_t)) {
    // Equal or falling frame counts both land here, which also guarantees that f is at least 1 for
    // the division below.
    if (o->frame >= n->frame) return WEDGE_HARD_FREEZE;
    const uint64_t f = n->frame - o->frame;
    const uint64_t e = n->exc_re > o->exc_re ? n->exc_re - o->exc_re : 0;
    // This is an average per frame in whole numbers: 40000 blocks over 2 frames give 20000 and
    // pass, 40002 give 20001 and count as a storm. It comes before the frame test, so a storm that
    // also slows the frames is reported as a storm.
    if (e / f > 20000) return WEDGE_REENTRY_STORM;
    if (f < 10) return WEDGE_SLOW_FRAMES;
    // Frames still advance here, but the function, the last store, the interpreter and the drawing
    // counters have all stood still. Movie playback can look the same, so recent decoder activity
    // rules the stall out; a null callback means no such check.
    if (o->cur_fn == n->cur_fn && o->store_pc == n->store_pc && o->dirty_insns == n->dirty_insns &&
        o->gpu_work == n->gpu_work && !(movie_active && movie_active(static_cast<uint32_t>(f + 1))))
        return WEDGE_SPIN_FREEZE;
    return WEDGE_NONE;
}

void freeze_heartbeat_step(void) {
    FreezeSample s{};
    s_fw.links.sample(&s);
    s.wall = s_fw.links.wall_seconds();
    s_fw.ring[s_fw.head] = s;
    const uint32_t newest = s_fw.head;
    s_fw.head = (s_fw.head + 1) % FREEZE_RING;
    const uint32_t m = s_fw.count;
    uint32_t kind = WEDGE_NONE;
    // Read once, so a pause that arrives in the middle of a step takes effect as a whole in the
    // next one.
    const bool paused = s_fw.paused.load() != 0;
    if (paused) {
        // Dropping the history keeps a comparison from spanning the pause. After it, FREEZE_WINDOW
        // fresh samples must be collected before anything is classified again. The policy is left
        // alone, so an open episode survives the pause.
        s_fw.count = 0;
        s_fw.last_kind.store(WEDGE_NONE);
    } else {
        if (m < FREEZE_RING) s_fw.count = m + 1;
        // m is the count before this sample, so the test holds only when a sample from
        // FREEZE_WINDOW steps ago exists.
        if (m >= FREEZE_WINDOW) {
            // Adding FREEZE_RING first keeps the index from going below zero: in a ring of 8 with
            // a window of 5, newest slot 2 compares with slot 5. The window must be shorter than
            // the ring, or the slot would be the newest one itself.
            const FreezeSample& o = s_fw.ring[(newest + FREEZE_RING - FREEZE_WINDOW) % FREEZE_RING];
            kind = freeze_classify(&o, &s, s_fw.links.movie_active);
        }
        if (freeze_dump_policy_observe(&s_fw.policy, kind, s_fw.links.fatal_reason() != nullptr)) {
            // The kind must be stored before the dump, because freeze_dump_write reads it back to
            // fill the header and to choose the stack walks.
            s_fw.last_kind.store(kind);
            freeze_dump_policy_record_result(&s_fw.policy, freeze_dump_write(&s));
        }
    }
    write_status(s);
}

int freeze_heartbeat_watch_self(void) { return psx_stack_walk_watch_self(); }

int freeze_heartbeat_serve_fatal(void) {
    // The acquire load pairs with the release store in freeze_heartbeat_fatal_dump, so once the
    // flag is seen, fatal_values is complete. After serving, this answers 0 and normal steps go
    // on.
    if (!s_fw.fatal_asked.load(std::memory_order_acquire) || s_fw.fatal_served.load()) return 0;
    s_fw.last_kind.store(WEDGE_FATAL);
    freeze_dump_write(&s_fw.fatal_values);
    // The status file shows the fatal reason before the asker, which ends the process, goes on;
    // the next file write is a whole period away.
    freeze_heartbeat_step();
    // Set last, and even if the dump failed, so the waiting thread does not have to sit out its
    // full time limit.
    s_fw.fatal_served.store(1, std::memory_order_release);
    return 1;
}

void freeze_heartbeat_start(const char* name) {
    // The exchange lets only the first caller through; a later call changes neither the name nor
    // the watched thread.
    if (s_fw.started.exchange(1)) return;
    if (name && name[0]) std::snprintf(s_fw.backend, sizeof s_fw.backend, "%s", name);
    // The calling thread becomes the watched one, so the start has to be called from the thread
    // whose stack the dumps should show.
    freeze_heartbeat_watch_self();  // without it the watchdog runs and dumps have no native stacks
    psx_semaphore_init(&s_fw.wake, 0);
    PsxThread* t = psx_thread_start("psx-watchdog", heartbeat_thread, nullptr, PSX_THREAD_PRIORITY_NORMAL);
    if (!t) {
        // Lets a later call try again after the thread could not be created.
        s_fw.started.store(0);
        return;
    }
    psx_thread_detach(t);
}

void freeze_heartbeat_set_paused(int paused) { s_fw.paused.store(paused ? 1 : 0); }

// Runs inside signal handlers: it only copies values, posts a semaphore and sleeps.
void freeze_heartbeat_fatal_dump(const char*) {
    if (!s_fw.started.load() || s_fw.thread_id.load() == 0) return;
    // The watchdog thread would wait here for itself until the time ran out, so a failure on it
    // gets no dump.
    if (psx_thread_self_id() == s_fw.thread_id.load()) return;
    // Only the first failing thread hands over values. A second one returns without waiting, and
    // freeze_heartbeat_reset does not reopen the claim.
    if (s_fw.fatal_claimed.exchange(1)) return;
    s_fw.links.sample(&s_fw.fatal_values);
    s_fw.fatal_values.wall = s_fw.links.wall_seconds();
    // The release store must follow both writes to fatal_values, and the post must follow the
    // flag; woken too early, the thread would find nothing to serve.
    s_fw.fatal_asked.store(1, std::memory_order_release);
    psx_semaphore_post(&s_fw.wake);
    // Up to 3000 sleeps of 1 ms each, so a watchdog that is stuck delays the end of the process by
    // about three seconds and no more than the sleeps themselves run over.
    for (uint32_t waited = 0; waited < kFatalWaitMs && !s_fw.fatal_served.load(std::memory_order_acquire); ++waited)
        psx_host_sleep_micros(1000);
}

void psx_freeze_watchdog_values(int* exc, int* cool) {
    FreezeSample s{};
    // Samples the machine directly, so callbacks set through freeze_heartbeat_set_links do not
    // affect these values.
    machine_sample(&s);
    if (exc) *exc = s.in_exc;
    if (cool) *cool = s.cooldown_left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(s.cooldown_left);
}

const char* freeze_heartbeat_backend(void) { return s_fw.backend; }
uint32_t freeze_heartbeat_last_kind(void) { return s_fw.last_kind.load(); }
const FreezeDumpPolicy* freeze_heartbeat_policy(void) { return &s_fw.policy; }

uint32_t freeze_heartbeat_ring(FreezeSample* out, uint32_t max) {
    const uint32_t n = s_fw.count < max ? s_fw.count : max;
    // Copies the newest n records, oldest first: in a ring of 8 with head 2 and n 3, the slots are
    // 7, 0 and 1.
    for (uint32_t i = 0; i < n; ++i) out[i] = s_fw.ring[(s_fw.head + FREEZE_RING - n + i) % FREEZE_RING];
    return n;
}

int freeze_format_ring_record(char* buf, size_t cap, const FreezeSample* r) {
    // As with snprintf, a result of cap or more means that the record was cut.
    return std::snprintf(buf, cap,
                         "{\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":"
                         "\"0x%08X\",\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":"
                         "\"0x%04X\",\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu,"
                         "\"gpu_work\":%llu}",
                         (long long)r->wall, (unsigned long long)r->frame, (unsigned long long)r->cyc,
                         (unsigned long long)r->exc_re, (unsigned long long)r->dirty_insns, r->cur_fn, r->store_pc,
                         r->i_stat, (unsigned)r->sio_stat, (unsigned)r->sio_ctrl, (unsigned)r->in_exc,
                         (unsigned)r->mc_max, (unsigned)r->t1_count, (unsigned long long)r->t1_irq_fired,
                         (unsigned long long)r->tcp_ms, (unsigned long long)r->gpu_work);
}

void freeze_heartbeat_reset(void) {
    // The started flag, the thread id and the fatal hand-over are left as they are, so this does
    // not stop a running watchdog. Nothing here is locked against its steps.
    s_fw.head = s_fw.count = 0;
    std::memset(s_fw.ring, 0, sizeof s_fw.ring);
    s_fw.paused.store(0);
    s_fw.last_kind.store(0);
    s_fw.policy = FreezeDumpPolicy{};
    s_fw.links = kMachineLinks;
    std::snprintf(s_fw.backend, sizeof s_fw.backend, "psx-runtime");
    psx_stack_walk_forget();
}

}  // extern "C"
