// Trace and probe commands: arm, reset and read out the memory-access ("parity") trace, the
// device event trace and the cross-segment call probe ("xprobe").
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/device_trace.h"
#include "diag/parity_trace.h"
#include "runtime/exec/boundary_diag.h"

namespace {

using ull = unsigned long long;

// Both dumps write into one block of this size; entries stop short of its end so that the
// closing part always fits.
constexpr size_t kDumpText = 12u * 1024 * 1024;
// Lies 2048 bytes below kDumpText (12582912). The length is tested before an entry is written, so
// the last entry may start right at the limit, and these 2048 bytes must hold that whole entry
// with its five PARITY_TRACE_WATCH arrays plus the closing text. Raising PARITY_TRACE_WATCH eats
// into this room.
constexpr size_t kParityTextLimit = 12580864;
// Only 256 bytes below the block size, because a device entry is one short flat object; a new
// field there has to fit this margin.
constexpr size_t kDeviceTextLimit = 12582656;

// The copy of `n` records and the text block of a dump; false (with the "oom" reply sent and
// nothing kept) when either cannot be had.
template <class Record>
bool open_dump(int32_t id, long n, Record** copy, DebugText* t) {
    *copy = static_cast<Record*>(std::malloc(sizeof(Record) * static_cast<size_t>(n)));
    // The text block is only tried once the copy exists. When either fails, freeing covers both
    // cases, since free does nothing with a null pointer. After false, callers must return without
    // using the copy.
    if (*copy && debug_text_open(t, kDumpText)) return true;
    std::free(*copy);
    debug_server_send_error(id, "oom");
    return false;
}

// Two kind-0 entries fold when what they watched is the same.
bool parity_same(const ParityRecord& a, const ParityRecord& b) {
    // Sequence number, frame, cycle, pc, ra, sp and the writer details are left out of the
    // comparison, so a folded run can hide differences in those. Entries of another kind are never
    // folded, even when equal.
    return a.kind == PARITY_DISPATCH && b.kind == PARITY_DISPATCH && a.epc == b.epc && a.state == b.state &&
           std::memcmp(a.watched, b.watched, sizeof a.watched) == 0;
}

// Copies the newest state of the trace into private memory first and formats from there. With
// "transitions" set, neighbouring equal entries become one entry whose "reps" tells how many it
// stands for.
void handle_parity_dump(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", PARITY_TRACE_RECORDS, PARITY_TRACE_RECORDS);
    const bool transitions = json_get_num_or(line, "transitions", 0) != 0;
    ParityRecord* rec = nullptr;
    DebugText t{};
    if (!open_dump(id, count, &rec, &t)) return;
    // n can be smaller than the count asked for; only the first n records of the copy may be read.
    const uint32_t n = parity_trace_get(rec, static_cast<uint32_t>(count));
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
                   static_cast<ull>(parity_trace_total()), parity_trace_is_armed(), parity_trace_is_frozen(), n);
    uint32_t emitted = 0, reps = 1;
    for (uint32_t i = 0; i < n; ++i) {
        const ParityRecord& r = rec[i];
        // Comparing with the next record means the last one of a run is printed, with its own seq
        // and cycle. Records A A A B give A with reps 3, taken from the third A, then B with reps
        // 1.
        if (transitions && i + 1 < n && parity_same(r, rec[i + 1])) {
            ++reps;
            continue;
        }
        // Once the text is full the remaining records are passed over, so "emitted" at the end can
        // be below "count" in the header, which was written before the loop. Folding lowers it
        // too.
        if (t.len <= kParityTextLimit) {
            debug_text_put(&t,
                           "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                           "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                           "\"target\":\"0x%08X\",\"w\":[",
                           emitted ? "," : "", static_cast<ull>(r.seq), r.frame, static_cast<ull>(r.cycle), reps,
                           parity_kind_str(r.kind), r.current_tcb, r.value, r.ra, r.sp, r.epc, r.state, r.extra);
            for (uint32_t w = 0; w < PARITY_TRACE_WATCH; ++w) debug_text_put(&t, "%s\"0x%08X\"", w ? "," : "", r.watched[w]);
            debug_text_put(&t, "],\"wwpc\":[");
            for (uint32_t w = 0; w < PARITY_TRACE_WATCH; ++w) debug_text_put(&t, "%s\"0x%08X\"", w ? "," : "", r.writer_pc[w]);
            debug_text_put(&t, "],\"wwcy\":[");
            for (uint32_t w = 0; w < PARITY_TRACE_WATCH; ++w)
                debug_text_put(&t, "%s%llu", w ? "," : "", static_cast<ull>(r.write_cycle[w]));
            debug_text_put(&t, "],\"wwf\":[");
            for (uint32_t w = 0; w < PARITY_TRACE_WATCH; ++w) debug_text_put(&t, "%s%u", w ? "," : "", r.write_frame[w]);
            debug_text_put(&t, "],\"wwt\":[");
            for (uint32_t w = 0; w < PARITY_TRACE_WATCH; ++w) debug_text_put(&t, "%s\"0x%08X\"", w ? "," : "", r.writer_tcb[w]);
            debug_text_put(&t, "]}");
            ++emitted;
        }
        // Reset for a skipped entry as well, so that a run's count never carries into the next
        // run.
        reps = 1;
    }
    debug_text_put(&t, "],\"emitted\":%u}\n", emitted);
    std::free(rec);
    debug_text_send(&t);
}

void handle_parity_ctl(int32_t id, const char* line) {
    // Reset comes before the switch, so a request holding both ends in the arm state it asked for,
    // whatever the reset did.
    if (json_get_num_or(line, "reset", 0) != 0) parity_trace_reset();
    const int arm = json_get_switch(line, "arm");
    // A negative switch value leaves arming alone; a request without "arm" therefore just reports,
    // and the reply is read after any change.
    if (arm >= 0) parity_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), static_cast<ull>(parity_trace_total()));
}

// A cycle bound: decimal, or hexadecimal after "0x".
uint64_t cycle_arg(const char* line, const char* key, uint64_t fallback) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return fallback;
    // Base 0 lets the prefix decide: "0x10" and "16" both give 16, while a leading zero means
    // octal, so "010" gives 8. Text that does not start with a number gives 0, not the fallback.
    return std::strtoull(text, nullptr, 0);
}

// The cycle and source filters work on the records already copied. A narrow window does not reach
// further back for more matches; a larger "count" does that.
void handle_devtrace_dump(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 65536, DEVICE_TRACE_RECORDS);
    const uint64_t cyc_lo = cycle_arg(line, "cyc_lo", 0);
    const uint64_t cyc_hi = cycle_arg(line, "cyc_hi", ~0ull);
    const long src = json_get_num_or(line, "src", -1);
    DeviceTraceRecord* rec = nullptr;
    DebugText t{};
    if (!open_dump(id, count, &rec, &t)) return;
    const uint32_t n = device_trace_get(rec, static_cast<uint32_t>(count));
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
                   static_cast<ull>(device_trace_total()), device_trace_is_armed(), n);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < n && t.len <= kDeviceTextLimit; ++i) {
        const DeviceTraceRecord& r = rec[i];
        // The window includes cyc_lo and excludes cyc_hi: with 100 and 200, cycles 100 and 199 are
        // kept and 200 is dropped. Adjacent windows thus never repeat an event. A negative src
        // accepts every source.
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi || (src >= 0 && r.source != static_cast<uint32_t>(src))) continue;
        debug_text_put(&t, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                       emitted ? "," : "", static_cast<ull>(r.seq), static_cast<ull>(r.cycle), r.frame, r.source,
                       device_source_str(r.source), r.value);
        ++emitted;
    }
    debug_text_put(&t, "],\"emitted\":%u}\n", emitted);
    std::free(rec);
    debug_text_send(&t);
}

void handle_devtrace_ctl(int32_t id, const char* line) {
    if (json_get_num_or(line, "reset", 0) != 0) device_trace_reset();
    const int arm = json_get_switch(line, "arm");
    if (arm >= 0) device_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, device_trace_is_armed(),
                          static_cast<ull>(device_trace_total()));
}

void handle_xprobe(int32_t id, const char*) {
    // Static because of its size, so the handler must not run twice at once. The probe's text goes
    // into the reply unescaped and has to be a complete JSON value.
    static char buf[56000];
    buf[0] = '\0';
    dirty_ram_xprobe_json(buf, sizeof buf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, buf);
}

// An omitted key is passed on as 0 rather than keeping an earlier setting, so a client must send
// all the values it wants in one request.
void handle_xprobe_arm(int32_t id, const char* line) {
    const int frame_trip = static_cast<int>(json_get_num_or(line, "frame_trip", 0));
    const int stk_kb = static_cast<int>(json_get_num_or(line, "stk_kb", 0));
    const int warmup = static_cast<int>(json_get_num_or(line, "warmup", 0));
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip, stk_kb,
                          warmup);
}

void handle_xprobe_watch(int32_t id, const char* line) {
    char targets[512];
    // Without "targets" the list stays as it is and the command only reports it.
    if (json_get_str(line, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    const int count = dirty_ram_xprobe_watch_count();
    char list[768];
    size_t len = 0;
    list[0] = '\0';
    // An entry takes at most 13 characters, so starting below 744 stays inside the 768 bytes. The
    // first entry takes 12 and later ones 13, which stops the list after 58 entries at 753
    // characters; "count" still gives the full number.
    for (int i = 0; i < count && len < 744; ++i) {
        uint32_t a = 0;
        // The comma depends on the text length and not on the index, so a skipped first slot
        // leaves no stray comma.
        if (!dirty_ram_xprobe_watch_get(i, &a)) continue;
        len += static_cast<size_t>(std::snprintf(list + len, sizeof list - len, "%s\"0x%08X\"", len ? "," : "", a));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, list,
                          count == 0 ? ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless "
                                       "of what the game calls; pass targets=0x... to watch\""
                                     : "");
}

// A handler becomes reachable through its row here; the text is the command name a client sends.
const DebugCommand kCommands[] = {
    {"parity_dump", handle_parity_dump},     {"parity_ctl", handle_parity_ctl}, {"devtrace_dump", handle_devtrace_dump},
    {"devtrace_ctl", handle_devtrace_ctl},   {"xprobe", handle_xprobe},         {"xprobe_arm", handle_xprobe_arm},
    {"xprobe_watch", handle_xprobe_watch},
};

}  // namespace

// A const object at namespace scope is local to its file unless an extern declaration comes before
// it, so debug_commands.h has to declare this one. The row count follows the table by itself.
const DebugCommandFamily kDebugTraceCommands = {"traces and probes", kCommands, sizeof kCommands / sizeof kCommands[0]};
