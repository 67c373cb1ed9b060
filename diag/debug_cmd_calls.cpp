// Control-flow traces: the dispatcher's function-entry trace with its armed targets, the
// unknown-dispatch ring, the BIOS call record, the guest's TTY output, the active BIOS image and
// the ring of high-level-emulated BIOS calls.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diag/crash_trace.h"
#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/exec_view.h"
#include "runtime/exec/fntrace.h"

namespace {
// Answers debug-server commands about which guest code ran and what it called. A handler reads its
// options from the request line, samples the trace rings or BIOS state through accessors or the
// two views below, and replies with JSON that carries the request id. Listings are built in a
// DebugText, which must open before anything is written and goes out through debug_text_send; a
// failed open is answered with an error instead. Ring totals run on past the ring's size, so the
// dumps clamp a request to what is still held before they index. Arming, clearing and the
// unknown-dispatch summary change trace state.
const BusView& bv = bus_view();
// A reference rather than a copy, so fntrace_dump sees the entry ring and its sequence number as
// they stand when the command runs.
const ExecView& xv = exec_view();
}  // namespace

namespace {

using ull = unsigned long long;

// Reply size of unknown_dispatch_log and bioscall_dump. Their loop limits are written as plain
// numbers, this size (2097152) less 256, 128 or 512, so they have to move with it.
constexpr size_t kTwoMiB = 2u << 20;

// A missing or unparsable key gives the fallback, whatever the failed parse may have left in v.
uint32_t addr_arg(const char* line, const char* key, uint32_t fallback) {
    uint32_t v = fallback;
    return json_get_addr(line, key, &v) ? v : fallback;
}

// A sequence key: decimal, 0x hexadecimal or octal; 1 when present.
int seq_arg(const char* line, const char* key, uint64_t* out) {
    char text[32];
    // An absent key leaves *out untouched, so the caller's initial value stands.
    if (!json_get_str(line, key, text, sizeof text)) return 0;
    *out = std::strtoull(text, nullptr, 0);
    return 1;
}

// Target 0 is taken as a request to disarm everything, so address 0 itself cannot be armed. A
// missing target is an error and does not disarm.
void handle_fntrace_arm(int32_t id, const char* line) {
    uint32_t target = 0;
    if (!json_get_addr(line, "target", &target)) return debug_server_send_error(id, "missing target");
    if (target == 0) {
        fntrace_arm_clear();
        return send_ok(id);
    }
    fntrace_arm(target);
    // The count is read back after arming, so the reply shows the state that resulted and not
    // merely the request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_arm_count());
}

void handle_fntrace_arm_clear(int32_t id, const char*) {
    fntrace_arm_clear();
    send_ok(id);
}

void handle_fntrace_armed(int32_t id, const char*) {
    DebugText t;
    if (!debug_text_open(&t, 2048)) return debug_server_send_error(id, "oom");
    const uint32_t n = fntrace_arm_count();
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    // The separator goes in front of each target but the first, which keeps the JSON array valid
    // for zero or one entries too.
    for (uint32_t i = 0; i < n; ++i) debug_text_put(&t, "%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

void handle_fntrace_clear(int32_t id, const char*) {
    fntrace_clear();
    send_ok(id);
}

// Has two modes. With seq_lo or seq_hi it walks that sequence range upwards; with neither it walks
// back from the newest record. The target filter is applied during the walk, and count limits the
// records emitted, not those visited, so a rare target is still found deep in the ring.
void handle_fntrace_dump(int32_t id, const char* line) {
    const uint32_t target_lo = addr_arg(line, "target_lo", 0);
    const uint32_t target_hi = addr_arg(line, "target_hi", 0xFFFFFFFFu);
    uint64_t seq_lo = 0, seq_hi = 0;
    // The single | is deliberate: || would skip parsing seq_hi whenever seq_lo is present, and the
    // upper bound would stay 0.
    const bool ranged = seq_arg(line, "seq_lo", &seq_lo) | seq_arg(line, "seq_hi", &seq_hi);
    const long count = json_get_count(line, "count", 256, PSX_FNTRACE_RING_SIZE);
    const uint64_t total = xv.fntrace_seq;
    // Number of records still in the ring: all of them until it fills, then the ring's size. The
    // oldest one held has sequence total - available.
    const uint64_t available = total < PSX_FNTRACE_RING_SIZE ? total : uint64_t{PSX_FNTRACE_RING_SIZE};
    uint64_t lo = 0, hi = 0;
    if (ranged) {
        // The upper bound is exclusive, and 0 or an absent key means up to the end, because 0 - 1
        // wraps to the largest value. With total 100, seq_hi 0 and seq_hi 101 both give 100, while
        // seq_hi 40 stays 40.
        hi = seq_hi - 1 >= total ? total : seq_hi;
        // Raises the start to the oldest record held; below that the slots already carry newer
        // records and would be listed under wrong sequence numbers.
        lo = seq_lo > total - available ? seq_lo : total - available;
        // Makes an inverted or fully overwritten range empty; otherwise hi - lo below would wrap
        // to a huge visit count.
        if (lo > hi) lo = hi;
    }
    DebugText t;
    if (!debug_text_open(&t, 4u << 20)) return debug_server_send_error(id, "oom");
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                   "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                   id, static_cast<ull>(total), static_cast<ull>(available), static_cast<ull>(lo), static_cast<ull>(hi),
                   target_lo, target_hi, fntrace_arm_count());
    long emitted = 0;
    const uint64_t visits = ranged ? hi - lo : available;
    // 4194048 is the 4 MiB buffer less 256 bytes, room for one more record and the closing text.
    for (uint64_t k = 0; k < visits && emitted < count && t.len <= 4194048; ++k) {
        // Ranged walks run oldest to newest, the others newest to oldest: with total 100, k = 0
        // gives sequence 99.
        const uint64_t s = ranged ? lo + k : total - 1 - k;
        const PsxFntraceRecord& r = xv.fntrace_ring[s % PSX_FNTRACE_RING_SIZE];
        // target_lo is inclusive and target_hi exclusive, so a single function is selected with
        // target_hi one above its address.
        if (r.target < target_lo || r.target >= target_hi) continue;
        debug_text_put(&t,
                       "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                       "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                       emitted ? "," : "", static_cast<ull>(s), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp,
                       r.frame);
        ++emitted;
    }
    debug_text_put(&t, "],\"emitted\":%d}\n", static_cast<int>(emitted));
    debug_text_send(&t);
}

// With a positive tail it lists the last records, oldest first, and leaves the counts alone.
// Without one it lists up to 200 addresses by falling count and then has the count table rebuilt,
// so asking for the summary twice can give different numbers.
void handle_unknown_dispatch_log(int32_t id, const char* line) {
    const long tail = json_get_num_or(line, "tail", 0);
    const uint64_t total = crash_trace_unknown_seq_get();
    DebugText t;
    if (!debug_text_open(&t, kTwoMiB)) return debug_server_send_error(id, "oom");
    if (tail > 0) {
        uint64_t n = static_cast<uint64_t>(tail);
        // The tail is cut both to what was ever recorded and to what the ring can hold; the first
        // cut also keeps total - n from wrapping.
        if (n > total) n = total;
        if (n > CRASH_TRACE_UNKNOWN_RING) n = CRASH_TRACE_UNKNOWN_RING;
        debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
                       static_cast<ull>(total), static_cast<int>(crash_trace_unknown_unique_count()), static_cast<int>(n));
        for (uint64_t k = 0; k < n && t.len <= 2096896; ++k) {
            PsxUnknownDispatchRecord r{};
            crash_trace_unknown_get(&r, total - n + k);
            debug_text_put(&t,
                           "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                           "\"a1\":\"0x%08X\",\"frame\":%u}",
                           k ? "," : "", static_cast<ull>(r.seq), r.target, r.physical, r.ra, r.a0, r.a1, r.frame);
        }
        debug_text_put(&t, "]}\n");
        return debug_text_send(&t);
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id, static_cast<ull>(total),
                   static_cast<int>(crash_trace_unknown_unique_count()));
    // The picks take the largest count first (the first slot on ties) from a copy: the table
    // is counted again from the ring right after, so the counts cover what the ring still holds.
    static PsxUnknownDispatchCount counts[CRASH_TRACE_UNKNOWN_UNIQUE];
    for (uint32_t i = 0; i < CRASH_TRACE_UNKNOWN_UNIQUE; ++i) counts[i] = crash_trace_unknown_unique_get(i);
    for (int pick = 0; pick < 200 && t.len <= 2097024; ++pick) {
        // The table size, one past the last slot, stands for "nothing found yet"; if it survives
        // the scan, no counted slot is left and the listing ends.
        uint32_t best = CRASH_TRACE_UNKNOWN_UNIQUE;
        for (uint32_t i = 0; i < CRASH_TRACE_UNKNOWN_UNIQUE; ++i)
            if (counts[i].count && (best == CRASH_TRACE_UNKNOWN_UNIQUE || counts[i].count > counts[best].count)) best = i;
        if (best == CRASH_TRACE_UNKNOWN_UNIQUE) break;
        debug_text_put(&t, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", pick ? "," : "", counts[best].phys,
                       static_cast<ull>(counts[best].count));
        // Zeroing the copy takes this slot out of later picks. Counts 5, 9, 9 are therefore listed
        // as the second slot, the third, then the first.
        counts[best].count = 0;
    }
    debug_text_put(&t, "]}\n");
    // Runs after the header and the picks, so the reply describes the table as it was before the
    // recount.
    crash_trace_unknown_unique_rebuild();
    debug_text_send(&t);
}

// Without a positive tail it lists the per-call counts, otherwise the last calls, oldest first.
// The optional index and table filters work in both modes; a negative index means no index filter,
// while table filters by its mere presence, so table 0 can be asked for.
void handle_bioscall_dump(int32_t id, const char* line) {
    const long tail = json_get_num_or(line, "tail", 0);
    const long index = json_get_num_or(line, "index", -1);
    char text[32];
    const bool by_table = json_get_str(line, "table", text, sizeof text) != nullptr;
    const uint32_t table = by_table ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 0;
    const uint64_t total = crash_trace_bioscall_seq_get();
    DebugText t;
    if (!debug_text_open(&t, kTwoMiB)) return debug_server_send_error(id, "oom");
    int listed = 0;
    if (tail <= 0) {
        debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, static_cast<ull>(total),
                       static_cast<int>(crash_trace_bioscall_unique_count()));
        for (uint32_t i = 0; i < CRASH_TRACE_BIOSCALL_UNIQUE && t.len <= 2096896; ++i) {
            const PsxBiosCallCount c = crash_trace_bioscall_unique_get(i);
            // Empty slots have count 0 and must be skipped, or they would show up as calls to
            // index 0 of table 0.
            if (!c.count || (index >= 0 && c.index != index) || (by_table && c.table != table)) continue;
            debug_text_put(&t, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", listed++ ? "," : "", c.table,
                           c.index, static_cast<ull>(c.count));
        }
        debug_text_put(&t, "]}\n");
        return debug_text_send(&t);
    }
    uint64_t n = static_cast<uint64_t>(tail);
    if (n > total) n = total;
    if (n > CRASH_TRACE_BIOSCALL_RING) n = CRASH_TRACE_BIOSCALL_RING;
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, static_cast<ull>(total),
                   static_cast<int>(n));
    for (uint64_t k = 0; k < n && t.len <= 2096640; ++k) {
        PsxBiosCallRecord r{};
        crash_trace_bioscall_get(&r, total - n + k);
        // Filters apply inside the tail window: tail 100 with an index looks at the last 100 calls
        // and lists those that match, not the last 100 matches.
        if ((index >= 0 && r.index != index) || (by_table && r.table != table)) continue;
        debug_text_put(&t,
                       "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                       "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
                       "\"in_exc\":%u,\"frame\":%u}",
                       listed++ ? "," : "", static_cast<ull>(r.seq), r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3,
                       r.ra, r.current_func, r.in_exception, r.frame);
    }
    debug_text_put(&t, "]}\n");
    debug_text_send(&t);
}

// Sends the last bytes of guest output as hex, since raw bytes could hold quotes or control
// characters that would break the JSON string. The bytes "Hi" become 4869.
void handle_guest_tty_dump(int32_t id, const char* line) {
    long tail = json_get_num_or(line, "tail", 4096);
    if (tail < 1) tail = 0;
    if (tail > 65536) tail = 65536;
    static char bytes[65536];
    uint64_t total = 0;
    // With a tail of 0 the snapshot is still called, with no buffer, just to obtain the total.
    const uint32_t n = tail ? psx_guest_tty_snapshot(bytes, static_cast<uint32_t>(tail), &total)
                            : (psx_guest_tty_snapshot(nullptr, 0, &total), 0u);
    DebugText t;
    // Two digits per byte plus 256 for the surrounding text. The loop below writes into the buffer
    // directly, without debug_text_put, so this size is what keeps it in bounds.
    if (!debug_text_open(&t, static_cast<size_t>(n) * 2 + 256)) return debug_server_send_error(id, "oom");
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id, static_cast<ull>(total),
                   static_cast<ull>(n));
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n; ++i) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise give a
        // negative index into kHex.
        const uint8_t b = static_cast<uint8_t>(bytes[i]);
        t.buf[t.len++] = kHex[b >> 4];
        t.buf[t.len++] = kHex[b & 15];
    }
    // The direct writes leave no terminator behind, so one is put at the new end before text is
    // appended again.
    t.buf[t.len] = '\0';
    debug_text_put(&t, "\"}\n");
    debug_text_send(&t);
}

// Reports the active image's identity and addresses beside a checksum taken from the loaded BIOS.
// Only the word sums decide match; the sha256 and crc32 fields are passed on as recorded in the
// image description.
void handle_bios_info(int32_t id, const char*) {
    const struct psx_bios_image& b = bv.psx_bios_image;
    const uint32_t loaded = memory_get_bios_checksum();
    DebugText t;
    if (!debug_text_open(&t, 1024)) return debug_server_send_error(id, "oom");
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                   "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                   "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                   "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                   id, b.image_id ? b.image_id : "", b.sha256 ? b.sha256 : "", b.crc32, b.size,
                   static_cast<int>(b.bundled), b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off, b.shell_entry_phys,
                   b.deliver_event_ret, b.image_wordsum, loaded, b.image_wordsum == loaded ? 1 : 0);
    debug_text_send(&t);
}

// Without a positive tail it reports only the backend, the boot flags and the total, and ignores
// the filters. Otherwise it lists calls oldest first. A client can poll by sending the total of
// one reply as since in the next: total is one past the last record, so nothing repeats.
void handle_hle_dump(int32_t id, const char* line) {
    const long tail = json_get_num_or(line, "tail", 0);
    const long fn = json_get_num_or(line, "fn", -1);
    const long route = json_get_num_or(line, "route", -1);
    long since = -1;
    const bool has_since = json_get_num(line, "since", &since) != 0;
    const uint64_t total = psx_hle_ring_seq();
    if (tail <= 0) {
        DebugText t;
        if (!debug_text_open(&t, 256)) return debug_server_send_error(id, "oom");
        debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%llu}\n",
                       id, psx_bios_hle_backend_name(), static_cast<int>(psx_bios_hle_boot_skip_enabled()),
                       static_cast<int>(psx_bios_hle_boot_turbo_active()), static_cast<ull>(total));
        return debug_text_send(&t);
    }
    uint64_t n = static_cast<uint64_t>(tail);
    if (n > PSX_HLE_RING_SIZE) n = PSX_HLE_RING_SIZE;
    if (n > total) n = total;
    uint64_t start = total - n;
    // A given since replaces the start worked out from tail, though tail must still be positive to
    // get here. With total 1000 and tail 50 the listing starts at 950; adding since 980 makes it
    // start at 980.
    if (has_since && since >= 0) {
        start = static_cast<uint64_t>(since);
        // Moves a start that has already been overwritten up to the oldest record held. A start at
        // or past total needs no care, as the loop then does not run.
        if (start + PSX_HLE_RING_SIZE < total) start = total - PSX_HLE_RING_SIZE;
    }
    DebugText t;
    if (!debug_text_open(&t, 8u << 20)) return debug_server_send_error(id, "oom");
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, static_cast<ull>(total),
                   static_cast<ull>(start));
    int listed = 0, truncated = 0;
    for (uint64_t s = start; s < total; ++s) {
        // Stops 512 bytes short of the 8 MiB buffer and flags it, so the client can ask again with
        // since one past the last sequence listed.
        if (t.len > 8388096) {
            truncated = 1;
            break;
        }
        const PsxHleCallRecord* r = psx_hle_ring_entry(s);
        // Entries the ring cannot supply are skipped along with those filtered out. The route
        // option is compared with the record's outcome field.
        if (!r || (fn >= 0 && r->function != fn) || (route >= 0 && r->outcome != route)) continue;
        debug_text_put(&t,
                       "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
                       "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
                       "\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                       listed++ ? "," : "", static_cast<ull>(r->seq), static_cast<ull>(r->cycle_first),
                       static_cast<ull>(r->cycle_last), r->vector, r->function, r->a0, r->a1, r->a2, r->a3, r->ra,
                       r->result, r->repeat, r->tcb, r->in_exception, r->outcome);
    }
    debug_text_put(&t, "],\"truncated\":%d}\n", truncated);
    debug_text_send(&t);
}

// Command names as they arrive in a request. The handlers share one signature, so those without
// options leave the request line unnamed.
const DebugCommand kCommands[] = {
    {"fntrace_arm", handle_fntrace_arm},
    {"fntrace_arm_clear", handle_fntrace_arm_clear},
    {"fntrace_armed", handle_fntrace_armed},
    {"fntrace_clear", handle_fntrace_clear},
    {"fntrace_dump", handle_fntrace_dump},
    {"unknown_dispatch_log", handle_unknown_dispatch_log},
    {"bioscall_dump", handle_bioscall_dump},
    {"guest_tty_dump", handle_guest_tty_dump},
    {"bios_info", handle_bios_info},
    {"hle_dump", handle_hle_dump},
};

}  // namespace

// The count is derived from the array, so a new command needs only its row above.
const DebugCommandFamily kDebugCallsCommands = {"function entries, dispatch, BIOS calls, TTY and HLE", kCommands,
                                                sizeof kCommands / sizeof kCommands[0]};
