// Quit, dispatch statistics and the function-trace commands. Nothing feeds the function entry
// and exit rings or a card-manager trace in this program, so their reports are empty; the
// filter they would apply is kept and reported.
#include <cstdlib>
#include <cstring>

#include "diag/crash_trace.h"
#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/debug_switches.h"
#include "diag/diag.h"
#include "diag/frontend_links.h"
#include "runtime/bus/json_out.h"
#include "runtime/exec/crash_report.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/exec_view.h"
#include "runtime/exec/segment_miss.h"

namespace {
const ExecView& xv = exec_view();
}  // namespace

namespace {

using ull = unsigned long long;

// The two rings together take 28 MiB: 262144 records of 72 bytes make 18 MiB and of 40 bytes 10
// MiB. No memory is taken until a dump command asks for the rings.
constexpr uint32_t kFnRingRecords = 262144;
constexpr size_t kFnEntryBytes = 72, kFnExitBytes = 40;

// The function-trace store: made on first use, the filter seeded from the start switch.
struct FnTrace {
    // Static storage starts both flags false. seeded guards the one copy of the start filter,
    // tried guards the one attempt at allocation; neither is reset later.
    bool seeded, tried;
    int active;
    uint32_t lo, hi;
    // After fn_rings has run, both are set or both are null, so testing one is enough. Once made,
    // they stay allocated until the process ends.
    void *entry, *exit;
};
FnTrace s_fn;

FnTrace* fn_state() {
    if (!s_fn.seeded) {
        const DebugFnFilter* f = debug_fn_filter();
        s_fn.active = f->active;
        s_fn.lo = f->lo;
        s_fn.hi = f->hi;
        // Without this mark the next call would copy the start filter again and undo what
        // fn_filter or fn_disable had set.
        s_fn.seeded = true;
    }
    return &s_fn;
}

// The rings, made once; false only when making them failed.
bool fn_rings() {
    FnTrace* f = fn_state();
    if (!f->tried) {
        // Set before the allocation, so a failure is remembered: later dumps get false at once and
        // do not try for the memory again.
        f->tried = true;
        f->entry = std::calloc(kFnRingRecords, kFnEntryBytes);
        f->exit = std::calloc(kFnRingRecords, kFnExitBytes);
        // One failed ring gives up both. free accepts null, so the half that was not made needs no
        // test of its own.
        if (!f->entry || !f->exit) {
            std::free(f->entry);
            std::free(f->exit);
            f->entry = f->exit = nullptr;
        }
    }
    return f->entry != nullptr;
}

void handle_quit(int32_t id, const char*) {
    send_ok(id);
    psx_crash_trace_set_exit_origin("tcp_quit");
    // Hands the reply to the waiting connection before the I/O thread stops.
    debug_server_shutdown();
    diag_frontend_links()->quit_exit("tcp_quit");
}

void handle_dispatch_stats(int32_t id, const char*) {
    // The casts matter: variadic arguments are not converted to the format's type, so a 64-bit
    // count must be passed as exactly unsigned long long for %llu.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
                          "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                          id, static_cast<ull>(xv.dispatch_static_hits), static_cast<ull>(crash_trace_unknown_seq_get()),
                          static_cast<int>(crash_trace_unknown_unique_count()), static_cast<ull>(psx_segment_miss_total()),
                          psx_segment_miss_unique());
}

// Two reports share one buffer and one closing: without a positive tail the reply is the summary
// with a count in each row, with one it lists the latest events, oldest first.
void handle_segment_misses(int32_t id, const char* line) {
    constexpr uint32_t kCap = 512u * 1024;
    char* buf = static_cast<char*>(std::malloc(kCap));
    if (!buf) {
        debug_server_send_error(id, "oom");
        return;
    }
    JsonOut o = json_out(buf, kCap);
    const uint64_t total = psx_segment_miss_total();
    o.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, static_cast<ull>(total), psx_segment_miss_unique());
    const long tail = json_get_num_or(line, "tail", 0);
    if (tail <= 0) {
        constexpr uint32_t kMax = 200;
        uint32_t pcs[kMax], homes[kMax], kinds[kMax];
        uint64_t counts[kMax];
        const uint32_t n = psx_segment_miss_summary(pcs, homes, counts, kinds, kMax);
        o.add("\"summary\":[");
        // Stops when 112 bytes or fewer of the 524288 are left, which keeps room for the closing
        // brackets. The event list below does the same with 160 bytes.
        for (uint32_t i = 0; i < n && o.len < 524176; ++i)
            o.add("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "", pcs[i], homes[i],
                  static_cast<ull>(counts[i]), psx_segment_miss_kind_name(kinds[i]));
    } else {
        uint64_t n = static_cast<uint64_t>(tail);
        // With total 10, tail 50 gives n 10, and tail 3 gives the indexes 7, 8 and 9. The clamp
        // also keeps total - n from going below zero.
        if (n > total) n = total;
        if (n > 4096) n = 4096;
        o.add("\"tail\":%d,\"entries\":[", static_cast<int>(n));
        for (uint64_t k = 0; k < n && o.len < 524128; ++k) {
            const PsxSegmentMissEvent e = psx_segment_miss_get(static_cast<uint32_t>(total - n + k));
            o.add("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,"
                  "\"kind\":\"%s\"}",
                  k ? "," : "", static_cast<ull>(e.seq), e.pc, e.home, e.ra, e.sp, e.frame,
                  psx_segment_miss_kind_name(e.kind));
        }
    }
    o.add("]}\n");
    debug_server_send_text(buf, o.len);
    std::free(buf);
}

void handle_dispatch_check(int32_t id, const char* line) {
    char text[32];
    // Base 0 lets the text choose its radix: "0x80010000" is hexadecimal, "80010000" decimal and
    // "010" octal 8. A missing key gives address 0.
    const uint32_t addr =
        json_get_str(line, "addr", text, sizeof text) ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}\n", id, addr,
                          addr == 0 ? "true" : "false", 0ull);
}

void handle_dispatch_tail(int32_t id, const char* line) {
    (void)json_get_num_or(line, "count", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", id, 0ull, 0);
    debug_server_send_fmt("]}\n");
}

void handle_card_mgr_trace(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[]}", id, 0ull, 0ull);
}

void handle_card_mgr_clear(int32_t id, const char*) { send_ok(id); }

// The keys are independent: sending only lo moves the lower bound and keeps hi. The filter becomes
// active even when neither key is given.
void handle_fn_filter(int32_t id, const char* line) {
    FnTrace* f = fn_state();
    uint32_t v = 0;
    if (json_get_addr(line, "lo", &v)) f->lo = v;
    if (json_get_addr(line, "hi", &v)) f->hi = v;
    f->active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id, f->lo, f->hi,
                          f->active);
}

void handle_fn_disable(int32_t id, const char*) {
    // The bounds stay, so a later fn_filter without keys takes up the same range again.
    fn_state()->active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void handle_fn_clear(int32_t id, const char*) {
    FnTrace* f = fn_state();
    // The rings exist only after a dump asked for them; clearing does not make them. The filter is
    // left as it is.
    if (f->entry) std::memset(f->entry, 0, kFnRingRecords * kFnEntryBytes);
    if (f->exit) std::memset(f->exit, 0, kFnRingRecords * kFnExitBytes);
    send_ok(id);
}

void handle_fn_stats(int32_t id, const char*) {
    const FnTrace* f = fn_state();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
        "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,\"exit_capacity\":%llu,"
        "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
        "\"direct_filtered\":%llu}\n",
        id, 0ull, 0ull, 0, 0ull, 0ull, 0ull, static_cast<ull>(kFnRingRecords), static_cast<ull>(kFnRingRecords), f->lo,
        f->hi, f->active, 0ull, 0ull, 0ull);
}

// The dumps' reply block: the record room the rings would fill, for `count` entries.
bool fn_dump_open(int32_t id, uint32_t count, uint32_t per_entry, DebugText* t) {
    // On false an error reply has already gone out, so the caller must return without sending
    // another.
    if (!fn_rings()) {
        debug_server_send_error(id, "not initialized");
        return false;
    }
    // The cast widens count before the multiplication. For fn_entry_tail with 256 entries the
    // block is 256 * 512 + 256 = 131328 bytes.
    if (!debug_text_open(t, static_cast<size_t>(count) * per_entry + 256)) {
        debug_server_send_error(id, "oom");
        return false;
    }
    return true;
}

void fn_dump(int32_t id, const char* line, uint32_t per_entry) {
    FnDumpArgs a{};
    fn_dump_parse(line, &a);
    DebugText t{};
    if (!fn_dump_open(id, a.count, per_entry, &t)) return;
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                       "\"entries\":[],\"emitted\":%d}",
                   id, 0ull, 0ull, static_cast<ull>(a.seq_lo), 0ull, 0);
    debug_text_send(&t);
}

void handle_fn_entry_dump(int32_t id, const char* line) { fn_dump(id, line, 640); }

void handle_fn_exit_dump(int32_t id, const char* line) { fn_dump(id, line, 512); }

void handle_fn_entry_tail(int32_t id, const char* line) {
    const long count = json_get_num_or(line, "count", 64);
    // Clamped while still signed: -5 becomes 1 and 1000 becomes 256. Casting first would turn -5
    // into a huge count.
    const uint32_t n = static_cast<uint32_t>(count < 1 ? 1 : count > 256 ? 256 : count);
    DebugText t{};
    if (!fn_dump_open(id, n, 512, &t)) return;
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[],\"emitted\":%d}", id, 0ull, 0);
    debug_text_send(&t);
}

const DebugCommand kCommands[] = {
    {"quit", handle_quit},
    {"dispatch_stats", handle_dispatch_stats},
    {"segment_misses", handle_segment_misses},
    {"dispatch_check", handle_dispatch_check},
    {"dispatch_tail", handle_dispatch_tail},
    {"card_mgr_trace", handle_card_mgr_trace},
    {"card_mgr_clear", handle_card_mgr_clear},
    {"fn_filter", handle_fn_filter},
    {"fn_disable", handle_fn_disable},
    {"fn_clear", handle_fn_clear},
    {"fn_stats", handle_fn_stats},
    {"fn_entry_dump", handle_fn_entry_dump},
    {"fn_entry_tail", handle_fn_entry_tail},
    {"fn_exit_dump", handle_fn_exit_dump},
};

}  // namespace

// The count comes from the array's size, so a new row in kCommands is picked up with no other
// change here.
const DebugCommandFamily kDebugDispatchCommands = {"quit, dispatch statistics and function traces", kCommands,
                                                    sizeof kCommands / sizeof kCommands[0]};
