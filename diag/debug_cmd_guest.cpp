// Guest thread, restore, saved-register and probe traces. Only the thread context ring is
// recorded (the scheduler fills it as it saves and restores thread control blocks); the other
// traces are not, so their commands check their keys and answer empty, and their clears succeed.
#include <cstdint>
#include <cstdlib>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "runtime/exec/exec_view.h"
#include "runtime/exec/scheduler.h"

namespace {
// Answers debug commands about guest thread switches, restores, saved registers and probes. The
// thread_ctx_ring handler formats records from the scheduler's ring, reached through the execution
// view. The other dump, find and stats handlers send well-formed replies with zero totals, so
// clients can parse them as usual. Longer replies go through debug_text_open, debug_text_put and
// debug_text_send in that order, and a failed open answers with an error instead.
const ExecView& xv = exec_view();
}  // namespace

namespace {

using ull = unsigned long long;

// Only reported by sreg_trace_stats; no buffer in this file is sized from it.
constexpr uint32_t kSregCapacity = 262144;

// Keys that these traces would filter on; read so that their values are checked as they come.
void read_unused_text(const char* line, const char* const* keys, size_t n) {
    // Scratch space that each key overwrites; the values are dropped.
    char text[64];
    for (size_t i = 0; i < n; ++i) (void)json_get_str(line, keys[i], text, sizeof text);
}

void handle_thread_ctx_ring(int32_t id, const char* line) {
    long count = json_get_num_or(line, "count", 64);
    // A negative count becomes 0 before the cast to unsigned below, where it would otherwise turn
    // into a huge number. A count of 0 gives an empty list with the totals still filled in.
    if (count < 0) count = 0;
    if (count > PSX_SCHED_RING_SIZE) count = PSX_SCHED_RING_SIZE;
    // Read once, so that the bounds, the totals and the loop all work from the same number.
    const uint64_t total = xv.thread_ctx_ring_seq;
    // No more entries than were ever recorded, which keeps `total - n` from wrapping below zero.
    const uint64_t n = static_cast<uint64_t>(count) < total ? static_cast<uint64_t>(count) : total;
    DebugText t;
    // One entry takes at most about 170 bytes, so 240 for each leaves slack, and 256 covers the
    // header and the closing part.
    if (!debug_text_open(&t, static_cast<size_t>(n) * 240 + 256)) return debug_server_send_error(id, "oom");
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                   static_cast<ull>(total), static_cast<ull>(total < PSX_SCHED_RING_SIZE ? total : uint64_t{PSX_SCHED_RING_SIZE}));
    // Sequence numbers run from the oldest wanted record to the newest: with total 10 and count 4
    // they are 6, 7, 8 and 9.
    for (uint64_t s = total - n; s < total; ++s) {
        // A record's slot is its sequence number modulo the ring size. Since `n` never exceeds
        // that size, no slot is visited twice.
        const PsxThreadCtxRecord& r = xv.thread_ctx_ring[s % PSX_SCHED_RING_SIZE];
        debug_text_put(&t,
                       "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
                       "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                       s + n == total ? "" : ",", r.seq, r.frame, r.kind ? "restore" : "save", r.tcb, r.resume, r.sp, r.ra,
                       r.sr, r.epc);
    }
    debug_text_put(&t, "]}\n");
    debug_text_send(&t);
}

void handle_restore_trace(int32_t id, const char* line) {
    (void)json_get_num_or(line, "count", 0);
    DebugText t;
    if (!debug_text_open(&t, 256)) return debug_server_send_error(id, "oom");
    // The reply has no variable part but the id, so 256 bytes are plenty.
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[]}", id, 0ull, 0ull);
    debug_text_send(&t);
}

void handle_restore_trace_window(int32_t id, const char* line) {
    const long byte_seq = json_get_num_or(line, "byte_seq", -1);
    (void)json_get_num_or(line, "before", 0);
    (void)json_get_num_or(line, "after", 0);
    // The default of -1 stands for an absent key, so a negative number sent by the client gets the
    // same error. Sequence 0 is accepted and echoed back.
    if (byte_seq < 0) return debug_server_send_error(id, "missing byte_seq");
    DebugText t;
    if (!debug_text_open(&t, 256)) return debug_server_send_error(id, "oom");
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[],\"emitted\":%d}",
                   id, 0ull, 0ull, static_cast<int>(byte_seq), 0);
    debug_text_send(&t);
}

void handle_thread_trace(int32_t id, const char* line) {
    // These keys are read as text, while count and newest are read as numbers.
    static const char* const kKeys[] = {"seq_lo", "frame_lo", "frame_hi", "kind", "current_tcb", "target_tcb", "tcb"};
    (void)json_get_num_or(line, "count", 0);
    (void)json_get_num_or(line, "newest", 0);
    read_unused_text(line, kKeys, sizeof kKeys / sizeof kKeys[0]);
    DebugText t;
    if (!debug_text_open(&t, 256)) return debug_server_send_error(id, "oom");
    // With nothing recorded, oldest_seq is 0 too, so a client should look at available before
    // using it.
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[],\"emitted\":%d,\"oldest_seq\":%llu}",
                   id, 0ull, 0ull, 0, 0ull);
    debug_text_send(&t);
}

void handle_sreg_trace_dump(int32_t id, const char* line) {
    static const char* const kKeys[] = {"seq_lo", "frame_lo", "frame_hi", "tcb", "func_lo", "func_hi"};
    const long count = json_get_count(line, "count", 256, 4096);
    (void)json_get_num_or(line, "newest", 0);
    read_unused_text(line, kKeys, sizeof kKeys / sizeof kKeys[0]);
    DebugText t;
    // The size follows the requested count although the list is empty: a count of 256 asks for
    // 262400 bytes.
    if (!debug_text_open(&t, static_cast<size_t>(count) * 1024 + 256)) return debug_server_send_error(id, "oom");
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[],\"emitted\":%d}",
                   id, 0ull, 0ull, 0ull, 0);
    debug_text_send(&t);
}

// Looks at nothing in the request: with no records, no search can succeed, so the answer is a
// constant apart from the id.
void handle_sreg_trace_find(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void handle_sreg_trace_stats(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id, 0ull, 0ull,
                          kSregCapacity);
}

void handle_probe_trace(int32_t id, const char* line) {
    (void)json_get_num_or(line, "count", 0);
    // Leaves the entries array open; the next send closes it, so the two must stay together and in
    // this order for the JSON to be complete.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
    debug_server_send_fmt("]}\n");
}

// Shared by the four clear commands in the table. There is no state to reset, so it just confirms;
// the thread context ring is not touched.
void handle_trace_clear(int32_t id, const char*) { send_ok(id); }

// The four clear names point to one handler. If one of these traces gains storage, its clear
// command needs a handler of its own.
const DebugCommand kCommands[] = {
    {"restore_trace", handle_restore_trace},
    {"restore_trace_window", handle_restore_trace_window},
    {"restore_trace_clear", handle_trace_clear},
    {"thread_trace", handle_thread_trace},
    {"thread_trace_clear", handle_trace_clear},
    {"thread_ctx_ring", handle_thread_ctx_ring},
    {"sreg_trace_dump", handle_sreg_trace_dump},
    {"sreg_trace_find", handle_sreg_trace_find},
    {"sreg_trace_stats", handle_sreg_trace_stats},
    {"sreg_trace_clear", handle_trace_clear},
    {"probe_trace", handle_probe_trace},
    {"probe_clear", handle_trace_clear},
};

}  // namespace

// Carries the table and its computed length, so new rows are counted without further edits.
const DebugCommandFamily kDebugGuestCommands = {"guest threads, restores, saved registers and probes", kCommands,
                                                sizeof kCommands / sizeof kCommands[0]};
