// pc probes, the MMIO write and read traces with the read trace's ranges, the GP1 trace and the
// capture freeze frame. Nothing feeds the probes' counters or the three traces yet (the MMIO
// trace hooks are empty), so the probe table shows the armed pcs with zero counts and the trace
// dumps list nothing; the freeze frame is kept and reported for the capture tools.
#include <cstdio>
#include <cstring>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/probes.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/links_view.h"

namespace {
// Bound once at start-up; reads through it see the view's current values, such as the frame count
// used by handle_capture_freeze.
const LinksView& lv = links_view();
}  // namespace

namespace {

using ull = unsigned long long;

constexpr int kReadRangeSlots = 8;
// Reported as the capacity by handle_rtrace_stats; no buffer of this size is allocated here.
constexpr int kReadTraceRecords = 262144;
// Clears the top three address bits, so that the mirrors of one register compare equal: 0x9F801070
// and 0xBF801070 both become 0x1F801070.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

// The first read_range_count slots are in use, filled from slot 0 without gaps, and the count
// stays at or below kReadRangeSlots.
struct ProbeState {
    struct {
        uint32_t lo, hi;
    } read_ranges[kReadRangeSlots];
    int read_range_count;
    uint32_t freeze_frame;  // 0: none
};

// A fresh server reads the CD-ROM and interrupt registers.
ProbeState s_probe_cmds = {{{0x1F801800, 0x1F801804}, {0x1F801070, 0x1F801078}}, 2, 0};

// Builds a new probe set from a preset, a list of pcs or both, and arms it if the table ends up
// with an entry. The order matters: clear, sample limit, preset, list, check, arm.
void handle_pc_probe_arm(int32_t id, const char* line) {
    const long n = json_get_num_or(line, "n", 32);
    long quillon = 0;
    if (!json_get_num(line, "quillon", &quillon)) quillon = 0;
    pc_probe_clear();
    // Set after the clear, so that the clear cannot undo it. The value is held to 1..64: 0 becomes
    // 1, 100 becomes 64, and a missing "n" gives 32.
    pc_probe_set_sample_max(n < 1 ? 1 : n > 64 ? 64 : static_cast<uint32_t>(n));
    // 0 or a missing key selects no preset. Values without a case of their own, 1 among them, take
    // the general preset.
    switch (quillon) {
        case 0: break;
        case 2: pc_probe_arm_quillon_ot_defaults(); break;
        case 3: pc_probe_arm_quillon_wood_defaults(); break;
        case 4: pc_probe_arm_quillon_depth_defaults(); break;
        case 5: pc_probe_arm_quillon_wood_dl_defaults(); break;
        default: pc_probe_arm_quillon_defaults(); break;
    }
    char pcs[512];
    // Runs after the preset, so one request can combine the two.
    if (json_get_str(line, "pcs", pcs, sizeof pcs)) pc_probe_parse_list(pcs);
    const PcProbeTable* t = pc_probe_table();
    // Tests the table and not the request keys, so a list that yields no pc is refused too. By
    // then the earlier set has already been cleared, and nothing is armed by this request.
    if (t->n <= 0) return debug_server_send_error(id, "pc_probe_arm needs pcs=... and/or quillon=1..5");
    pc_probe_set_armed(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"quillon\":%ld}", id, t->n,
                          t->sample_max, quillon);
}

// The reply is one JSON object sent in pieces: the head, one piece per slot, then the tail. They
// must go out in this order with no other output between them. "samples_n" is 0 to agree with the
// empty "samples" list.
void handle_pc_probe_dump(int32_t id, const char*) {
    const PcProbeTable* t = pc_probe_table();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":0,\"slots\":[",
                          id, t->armed ? 1 : 0, t->n, t->sample_max);
    for (int i = 0; i < t->n; ++i) {
        const PcProbe& p = t->probes[i];
        debug_server_send_fmt(
            "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%llu,\"t0_nonzero\":%llu,\"last_t0\":\"0x%08X\","
            "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
            "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
            i ? "," : "", p.pc, static_cast<ull>(p.count), static_cast<ull>(p.t0_zero), static_cast<ull>(p.t0_nonzero),
            p.last_t0, p.fp, p.v0, p.mode, p.depth, p.ot_base, p.ot_index, p.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    debug_server_send_line("]}");
}

// Carries the sample limit across the clear, so that clearing does not cost the user the value
// chosen when arming.
void handle_pc_probe_clear(int32_t id, const char*) {
    const uint32_t keep = pc_probe_table()->sample_max;
    pc_probe_clear();
    pc_probe_set_sample_max(keep);
    send_ok(id);
}

// The three traces have no writer yet: empty whatever the query keys ask.
void handle_empty_trace_dump(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

// Serves both clear commands. With no records there is nothing to reset, and the armed read ranges
// stay as they are.
void handle_trace_clear(int32_t id, const char*) { send_ok(id); }

// Sets the freeze frame when "frame" is zero or more, then reports. A missing or negative value
// leaves the setting alone, which makes the command a plain query; frame 0 removes the freeze.
void handle_capture_freeze(int32_t id, const char* line) {
    long frame = -1;
    if (json_get_num(line, "frame", &frame) && frame >= 0) s_probe_cmds.freeze_frame = static_cast<uint32_t>(frame);
    const uint32_t cur = static_cast<uint32_t>(lv.frame_count);
    const uint32_t freeze = s_probe_cmds.freeze_frame;
    // The unsigned subtraction covers both cases in one test. Freeze 0 wraps to 0xFFFFFFFF, which
    // is below no frame count, so frozen is 0. Freeze 100 gives 99, which is below the current
    // frame from frame 100 on.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id, freeze, cur,
                          freeze - 1u < cur ? 1 : 0);
}

// Adds a range after those in use; with the two initial ranges, six more fit. Both addresses are
// read before a slot is taken, so a refused request leaves the count unchanged.
void handle_rtrace_arm(int32_t id, const char* line) {
    if (s_probe_cmds.read_range_count >= kReadRangeSlots) return debug_server_send_error(id, "max ranges reached");
    uint32_t lo = 0, hi = 0;
    if (!json_get_addr(line, "lo", &lo)) return debug_server_send_error(id, "missing lo");
    if (!json_get_addr(line, "hi", &hi)) return debug_server_send_error(id, "missing hi");
    const int slot = s_probe_cmds.read_range_count++;
    // Stored in physical form, so a range given as 0xBF801800 is kept and echoed as 0x1F801800.
    s_probe_cmds.read_ranges[slot] = {lo & kPhys, hi & kPhys};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          lo & kPhys, hi & kPhys);
}

// Sends one JSON object in pieces, with the comma ahead of each range but the first. Slot numbers
// match those returned by handle_rtrace_arm.
void handle_rtrace_ranges(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_probe_cmds.read_range_count);
    for (int i = 0; i < s_probe_cmds.read_range_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_probe_cmds.read_ranges[i].lo,
                              s_probe_cmds.read_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

// The sequence numbers and total are fixed at zero; the range count is the one live value.
void handle_rtrace_stats(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%d,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%d}", id,
        kReadTraceRecords, s_probe_cmds.read_range_count);
}

// Several names share a handler: the three dumps get the same empty reply and the two clears the
// same acknowledgement.
const DebugCommand kCommands[] = {
    {"pc_probe_arm", handle_pc_probe_arm},     {"pc_probe_dump", handle_pc_probe_dump},
    {"pc_probe_clear", handle_pc_probe_clear}, {"mmio_dump", handle_empty_trace_dump},
    {"mmio_clear", handle_trace_clear},        {"capture_freeze", handle_capture_freeze},
    {"rtrace_dump", handle_empty_trace_dump},  {"rtrace_clear", handle_trace_clear},
    {"rtrace_arm", handle_rtrace_arm},         {"rtrace_ranges", handle_rtrace_ranges},
    {"rtrace_stats", handle_rtrace_stats},     {"gp1_dump", handle_empty_trace_dump},
};

}  // namespace

// The entry count follows the table's size, so rows can be added without touching this line.
const DebugCommandFamily kDebugProbeCommands = {"pc probes, MMIO and GP1 traces, capture freeze", kCommands,
                                                sizeof kCommands / sizeof kCommands[0]};
