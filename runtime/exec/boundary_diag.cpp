// Interpreter boundary diagnostics.
#include "runtime/exec/boundary_diag.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/fiber.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/json_out.h"
#include "runtime/exec/crash_report.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/safe_point.h"
#include "runtime/links/diag_links.h"

extern "C" {
// Each record counts one frame at a time; xing_site_count files a finished frame in the history.
XingSiteRecord g_site_interp, g_site_dd954, g_site_dd264;
int32_t g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup, g_xprobe_env_done;
// Each ring below has a sequence number counting the entries ever appended. The newest entry sits
// at (seq - 1) modulo the ring size; those older than seq minus the size are overwritten.
XprobeSummary g_xsum[XPROBE_SUMMARY_RING];
uint64_t g_xsum_seq;
XprobeDetail g_xdet[XPROBE_DETAIL_RING];
uint64_t g_xdet_seq;
uint32_t g_callret_lo, g_callret_hi;
uint64_t g_callret_seq;
CallretRecord g_callret_ring[CALLRET_RING];
DirtyRamBlockLogEntry g_dirty_ram_block_log;
uint64_t g_dirty_ram_block_log_seq;
DirtyRamFlowLogEntry g_dirty_ram_flow_log;
uint64_t g_dirty_ram_flow_log_seq;
DirtyRamInsnLogEntry g_dirty_ram_insn_log[DIRTY_RAM_INSN_LOG_SIZE];
uint64_t g_dirty_ram_insn_log_seq;
}

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr const char* kTripReason =
    "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold \xE2\x80\x94 "
    "see xprobe rings)";

uint32_t s_xprobe_watch[XPROBE_WATCH_MAX];
uint32_t s_xprobe_watch_n;
bool s_xprobe_watch_env_done;
// Latches a trip until dirty_ram_xprobe_arm or a test reset clears it.
bool s_xprobe_tripped;

// The frame being counted. Its depth maximum is the probe's own: the live nesting count belongs
// to the call protocol and is never written here.
uint32_t s_xf_frame = kNone, s_xf_crossings, s_xf_a954, s_xf_stk_max_kb;
int32_t s_xf_depth_max;
uint64_t s_xf_cyc_start;
// Frame and cycle of the first crossing seen with a nonzero nesting count; set once and kept until
// a test reset.
uint32_t s_xf_first_depth_frame = kNone;
uint64_t s_xf_first_depth_cycle;

// Per call: counter values at the call, for the changes recorded at its end.
struct CallretStart {
    uint64_t static_hits, blocks_run, checks;
};
// Shares its slot numbers with g_callret_ring. The raw counter values stay here because the
// records hold only differences.
CallretStart s_callret_start[CALLRET_RING];

const char* const kOpNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }

bool separator(char c) { return c == '\t' || c == ' ' || c == ',' || c == ';'; }

// Reads numbers with strtoul in base 0, so hexadecimal with 0x and decimal both work and a leading
// 0 means octal. The text "0x8001A954, 0x80046264" gives 0x0001A954 and 0x00046264. Parsing ends
// when the list is full or at the first piece that is not a number; addresses read before it stay.
void parse_watch(const char* text) {
    s_xprobe_watch_n = 0;
    if (!text) return;
    const char* p = text;
    while (s_xprobe_watch_n < XPROBE_WATCH_MAX) {
        while (separator(*p)) ++p;
        if (*p == 0) break;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        // strtoul leaves end at p when it finds no digits; without this stop the loop would not
        // advance.
        if (end == p) break;
        s_xprobe_watch[s_xprobe_watch_n++] = static_cast<uint32_t>(v) & 0x1FFFFFFFu;
        p = end;
    }
}

// Unset and empty variables return false and leave the value as it was. Text without digits still
// counts as set and gives 0.
bool env_int(const char* name, int32_t* out) {
    const char* v = env_get(name);
    if (!v || !v[0]) return false;
    *out = static_cast<int32_t>(std::strtol(v, nullptr, 10));
    return true;
}

uint64_t freeze_checks() {
    uint64_t total = 0, cooldown = 0, entries = 0, blocks = 0;
    uint32_t dispatch = 0, in_exc = 0;
    psx_get_freeze_diag(&total, &dispatch, &in_exc, &cooldown, &entries, &blocks);
    return total;
}

// Files the counted frame in the summary ring. Its cycle span runs from the frame's first watched
// crossing to now; a clock reading below the start gives 0 instead of a huge unsigned difference.
void append_summary(uint64_t now) {
    XprobeSummary& s = g_xsum[g_xsum_seq % XPROBE_SUMMARY_RING];
    s = XprobeSummary{s_xf_frame,     s_xf_crossings,  s_xf_a954,
                      s_xf_depth_max, s_xf_stk_max_kb, now >= s_xf_cyc_start ? now - s_xf_cyc_start : 0};
    g_xsum_seq += 1;
}

void detail_json(JsonOut* o, const XprobeDetail& d, const char* sep, bool full) {
    // The full form names only ops 0 to 5 and prints RES as "?"; the short form knows all seven.
    const char* op = d.op < (full ? 6 : 7) ? kOpNames[d.op] : "?";
    o->add(
        "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
        "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
        sep, d.frame, static_cast<unsigned long long>(d.cycle), op, d.site, d.src, d.tgt, d.data, d.sp, d.ra, d.depth,
        d.stk_kb);
    if (full) o->add(",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.i_stat, d.i_mask);
    o->add("}");
}

// Index of the oldest entry still in a ring: 600 entries in a ring of 512 give 88, and 10 entries
// give 0.
uint64_t oldest(uint64_t seq, uint64_t size) { return seq > size ? seq - size : 0; }

}  // namespace

extern "C" {

// Counts in the current frame until an event arrives in another one, and only then files the old
// frame. Three events in frame 10 and one in frame 12 leave a history row of 3 for frame 10 and a
// running count of 1; frame 11 gets no row.
void xing_site_count(XingSiteRecord* site) {
    const uint32_t frame = frame_now();
    if (site->cur_frame == frame) {
        site->cur_count += 1;
        return;
    }
    if (site->cur_frame != kNone) {
        site->history[site->history_count % XING_SITE_HISTORY] =
            XingSiteHistory{site->cur_frame, site->cur_count, psx_get_cycle_count()};
        site->history_count += 1;
        if (site->cur_count > site->max_per_frame) site->max_per_frame = site->cur_count;
    }
    site->cur_frame = frame;
    site->cur_count = 1;
}

int32_t site_json(char* buf, uint32_t cap, const char* name, const XingSiteRecord* site) {
    JsonOut o = json_out(buf, cap);
    o.add("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name, site->max_per_frame,
          site->cur_frame, site->cur_count);
    const uint64_t n = site->history_count;
    // A row takes at most 59 characters and the closing text 4, so 96 bytes of room are enough for
    // both.
    for (uint64_t i = oldest(n, XING_SITE_HISTORY); i < n && o.room() >= 96; ++i) {
        const XingSiteHistory& h = site->history[i % XING_SITE_HISTORY];
        o.add("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i == oldest(n, XING_SITE_HISTORY) ? "" : ",", h.frame, h.count,
              static_cast<unsigned long long>(h.cycle));
    }
    o.add("]},\n");
    return static_cast<int32_t>(o.len);
}

// The output ends with a comma and a newline, so the caller must write a further member after it.
int32_t dirty_ram_re954_json(char* buf, uint32_t cap) {
    JsonOut o = json_out(buf, cap);
    const struct {
        const char* name;
        const XingSiteRecord* site;
    } sites[] = {{"reentry_interp_8001A954", &g_site_interp},
                 {"dispatch_8001A954", &g_site_dd954},
                 {"dispatch_80046264", &g_site_dd264}};
    for (const auto& s : sites)
        o.len += static_cast<uint32_t>(site_json(buf ? buf + o.len : nullptr, o.room(), s.name, s.site));
    return static_cast<int32_t>(o.len);
}

int g_xprobe_watch(uint32_t address) {
    if (!s_xprobe_watch_env_done) {
        s_xprobe_watch_env_done = true;
        parse_watch(env_get("PSX_XPROBE_WATCH"));
    }
    // 0x8001A954 and 0xA001A954 both become 0x0001A954, so one watch entry covers both views of
    // the address.
    const uint32_t p = address & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < s_xprobe_watch_n; ++i)
        if (s_xprobe_watch[i] == p) return 1;
    return 0;
}

void dirty_ram_xprobe_watch_set(const char* text) {
    parse_watch(text);
    s_xprobe_watch_env_done = true;
}

int dirty_ram_xprobe_watch_get(int index, uint32_t* out) {
    if (index < 0 || static_cast<uint32_t>(index) >= s_xprobe_watch_n) return 0;
    if (out) *out = s_xprobe_watch[index];
    return 1;
}

int dirty_ram_xprobe_watch_count(void) { return static_cast<int>(s_xprobe_watch_n); }

// A threshold of 0 or less switches that test off. Frames numbered below warmup do not trip, and
// arming again clears an earlier trip.
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup) {
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stk_kb;
    g_xprobe_warmup = warmup;
    s_xprobe_tripped = false;
}

// Updates the frame's counters, stores a detail record and only then tests the thresholds, so the
// report of a trip contains the crossing that caused it. The first watched crossing of a new frame
// also files the summary of the previous one.
void dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t source, uint32_t site) {
    if (!g_xprobe_watch(target)) return;
    const uint32_t frame = frame_now();
    const uint64_t now = psx_get_cycle_count();
    if (s_xf_frame != frame) {
        if (s_xf_frame != kNone) append_summary(now);
        s_xf_frame = frame;
        s_xf_crossings = 1;
        s_xf_a954 = 0;
        s_xf_depth_max = 0;
        s_xf_stk_max_kb = 0;
        s_xf_cyc_start = now;
    } else {
        s_xf_crossings += 1;
    }
    if ((target & 0x1FFFFFFFu) == 0x0001A954u) s_xf_a954 += 1;
    if (g_mixed_depth > s_xf_depth_max) s_xf_depth_max = g_mixed_depth;
    if (g_mixed_depth != 0 && s_xf_first_depth_frame == kNone) {
        s_xf_first_depth_frame = frame;
        s_xf_first_depth_cycle = now;
    }
    const uint32_t stk = static_cast<uint32_t>(psx_host_stack_in_use() / 1024u);
    if (stk > s_xf_stk_max_kb) s_xf_stk_max_kb = stk;

    XprobeDetail& d = g_xdet[g_xdet_seq % XPROBE_DETAIL_RING];
    const int32_t depth = g_mixed_depth < 0 ? 0 : g_mixed_depth;
    // The register kept as data depends on the site: v0 for a nonzero site, a0 for site 0. Depth
    // is clamped to 0..65535 to fit its 16 bits. Without a CPU state the registers are recorded as
    // 0.
    d = XprobeDetail{frame,
                     now,
                     source,
                     target,
                     ctx ? ctx->gpr[site ? 2 : 4] : 0u,
                     ctx ? ctx->gpr[29] : 0u,
                     ctx ? ctx->gpr[31] : 0u,
                     stk,
                     i_stat,
                     i_mask,
                     static_cast<uint16_t>(depth > 0xFFFF ? 0xFFFF : depth),
                     XPROBE_OP_RES,
                     static_cast<uint8_t>(site + 20)};
    g_xdet_seq += 1;

    if (!g_xprobe_env_done) {
        g_xprobe_env_done = 1;
        env_int("PSX_XPROBE_FRAME_TRIP", &g_xprobe_frame_trip);
        env_int("PSX_XPROBE_STK_KB", &g_xprobe_stk_kb);
        env_int("PSX_XPROBE_WARMUP", &g_xprobe_warmup);
    }
    // Widening the frame to signed 64 bits keeps a negative warmup below every frame instead of
    // turning it into a large unsigned number.
    if (s_xprobe_tripped || static_cast<int64_t>(frame) < g_xprobe_warmup) return;
    // The limit itself is still allowed: with a frame trip of 100, the 101st crossing halts.
    const bool crossings = g_xprobe_frame_trip > 0 && s_xf_crossings > static_cast<uint32_t>(g_xprobe_frame_trip);
    const bool stack = g_xprobe_stk_kb > 0 && stk > static_cast<uint32_t>(g_xprobe_stk_kb);
    if (crossings || stack) {
        // Set before the halt because the halt's own report prints it.
        s_xprobe_tripped = true;
        psx_fatal_halt(kTripReason);
    }
}

int32_t dirty_ram_xprobe_json(char* buf, uint32_t cap) {
    // The frame still being counted gets a row with its values so far. Its counters go on, so a
    // later report or frame change adds another row for it.
    if (s_xf_frame != kNone) append_summary(psx_get_cycle_count());
    JsonOut o = json_out(buf, cap);
    o.add(
        "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
        "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
        s_xprobe_tripped ? 1 : 0, s_xf_frame, g_mixed_depth, s_xf_first_depth_frame,
        static_cast<unsigned long long>(s_xf_first_depth_cycle), g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup);
    o.add("    \"watched\": [");
    const char* sep = "";
    for (uint64_t i = oldest(g_xdet_seq, XPROBE_DETAIL_RING); i < g_xdet_seq && o.room() >= 240; ++i) {
        const XprobeDetail& d = g_xdet[i % XPROBE_DETAIL_RING];
        // RES records pass untested, since dirty_ram_xprobe_call_note makes them for watched
        // targets only; other ops need a target that is watched now.
        if (d.op != XPROBE_OP_RES && !g_xprobe_watch(d.tgt)) continue;
        detail_json(&o, d, sep, false);
        sep = ",";
    }
    o.add("],\n    \"summary\": [");
    for (uint64_t i = oldest(g_xsum_seq, XPROBE_SUMMARY_RING); i < g_xsum_seq && o.room() >= 160; ++i) {
        const XprobeSummary& s = g_xsum[i % XPROBE_SUMMARY_RING];
        o.add("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
              i == oldest(g_xsum_seq, XPROBE_SUMMARY_RING) ? "" : ",", s.frame, s.crossings, s.a954, s.depth_max,
              s.stk_kb, static_cast<unsigned long long>(s.cycles));
    }
    o.add("],\n    \"detail\": [");
    const uint64_t first = oldest(g_xdet_seq, XPROBE_DETAIL_RING);
    // The detail list begins 24 records before the first one of the current frame: if that is
    // record 100, at 76. When no record of that frame is left, the newest 24 are taken.
    uint64_t start = g_xdet_seq > 24 ? g_xdet_seq - 24 : 0;
    for (uint64_t i = first; i < g_xdet_seq; ++i) {
        if (g_xdet[i % XPROBE_DETAIL_RING].frame == s_xf_frame) {
            start = i > 24 ? i - 24 : 0;
            break;
        }
    }
    // After 20000 records the oldest one left is 3616; a frame starting at 3620 would ask for
    // 3596, which is already overwritten.
    if (start < first) start = first;
    for (uint64_t i = start; i < g_xdet_seq && o.room() >= 240; ++i)
        detail_json(&o, g_xdet[i % XPROBE_DETAIL_RING], i == start ? "" : ",", true);
    o.add("]\n  }");
    return static_cast<int32_t>(o.len);
}

// Both bounds start at 0, which makes the range empty and leaves the ring idle.
int callret_armed(void) { return g_callret_hi > g_callret_lo ? 1 : 0; }

// Opens a record before a call runs; the returned slot goes to callret_end afterwards. A slot is
// reused after 64 further recorded calls.
int callret_begin(CPUState* ctx, uint32_t site, uint32_t target) {
    if (!callret_armed() || site < g_callret_lo || site >= g_callret_hi) return -1;
    const int slot = static_cast<int>(g_callret_seq % CALLRET_RING);
    CallretRecord& r = g_callret_ring[slot];
    r = CallretRecord{};
    r.cycle = psx_get_cycle_count();
    r.frame = frame_now();
    r.site = site;
    r.target = target;
    r.sp = ctx->gpr[29];
    r.ra = ctx->gpr[31];
    r.s0 = ctx->gpr[16];
    r.s3 = ctx->gpr[19];
    s_callret_start[slot] = CallretStart{g_dispatch_static_hits, g_dirty_ram_blocks_run, freeze_checks()};
    g_callret_seq += 1;
    return slot;
}

// Does nothing for the -1 of an unrecorded call, so callers need not test the slot.
void callret_end(int slot, CPUState* ctx, uint32_t outcome) {
    if (slot < 0 || slot >= static_cast<int>(CALLRET_RING)) return;
    CallretRecord& r = g_callret_ring[slot];
    const CallretStart& s = s_callret_start[slot];
    r.outcome = outcome;
    r.pc_after = ctx->pc;
    r.ra_after = ctx->gpr[31];
    r.sp_after = ctx->gpr[29];
    r.s0_after = ctx->gpr[16];
    r.s3_after = ctx->gpr[19];
    r.v0_after = ctx->gpr[2];
    r.bail = static_cast<uint32_t>(g_psx_call_bail);
    r.rfe_pending = static_cast<uint32_t>(g_rfe_escape_pending);
    r.escape_reason = static_cast<uint32_t>(g_exc_escape_reason);
    r.in_exception = static_cast<uint32_t>(psx_get_in_exception());
    r.static_hits = static_cast<uint32_t>(g_dispatch_static_hits - s.static_hits);
    r.blocks_run = static_cast<uint32_t>(g_dirty_ram_blocks_run - s.blocks_run);
    r.checks = static_cast<uint32_t>(freeze_checks() - s.checks);
    r.func_after = g_debug_current_func_addr;
}

void dirty_ram_log_block(const CPUState* ctx, uint32_t target) {
    const uint32_t* r = ctx->gpr;
    // The initialiser is positional: registers 31, 4 to 7, 8 to 10 and 29 must follow the field
    // order ra, a0 to a3, t0 to t2, sp.
    g_dirty_ram_block_log = DirtyRamBlockLogEntry{
        g_dirty_ram_block_log_seq, target, r[31], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[29], frame_now()};
    g_dirty_ram_block_log_seq += 1;
}

void dirty_ram_log_flow(const CPUState* ctx, uint32_t pc, uint32_t target) {
    const uint32_t* r = ctx->gpr;
    g_dirty_ram_flow_log = DirtyRamFlowLogEntry{
        g_dirty_ram_flow_log_seq, pc, target, r[31], r[4], r[5], r[6], r[7], r[29], frame_now()};
    g_dirty_ram_flow_log_seq += 1;
}

void dirty_ram_log_marker(uint32_t a, uint32_t b, uint32_t marker) {
    // A frozen log keeps its sequence number as well as its entries, so the entries from before
    // the freeze stay readable.
    if (g_insn_log_frozen) return;
    const uint64_t seq = g_dirty_ram_insn_log_seq++;
    g_dirty_ram_insn_log[seq % DIRTY_RAM_INSN_LOG_SIZE] =
        DirtyRamInsnLogEntry{seq, a, b, frame_now(), static_cast<uint8_t>(marker)};
}

void boundary_diag_reset_for_tests(void) {
    for (XingSiteRecord* s : {&g_site_interp, &g_site_dd954, &g_site_dd264}) {
        *s = XingSiteRecord{};
        // With no frame open, the next event starts a count without filing an empty row.
        s->cur_frame = kNone;
    }
    g_xprobe_frame_trip = g_xprobe_stk_kb = g_xprobe_warmup = g_xprobe_env_done = 0;
    std::memset(g_xsum, 0, sizeof g_xsum);
    std::memset(g_xdet, 0, sizeof g_xdet);
    g_xsum_seq = g_xdet_seq = 0;
    s_xprobe_watch_n = 0;
    s_xprobe_watch_env_done = false;
    s_xprobe_tripped = false;
    s_xf_frame = kNone;
    s_xf_crossings = s_xf_a954 = s_xf_stk_max_kb = 0;
    s_xf_depth_max = 0;
    s_xf_cyc_start = 0;
    s_xf_first_depth_frame = kNone;
    s_xf_first_depth_cycle = 0;
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    std::memset(g_callret_ring, 0, sizeof g_callret_ring);
    g_dirty_ram_block_log = DirtyRamBlockLogEntry{};
    g_dirty_ram_flow_log = DirtyRamFlowLogEntry{};
    g_dirty_ram_block_log_seq = g_dirty_ram_flow_log_seq = g_dirty_ram_insn_log_seq = 0;
}

}  // extern "C"
