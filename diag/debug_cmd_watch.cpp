// Memory watches and write traces: the eight watch slots, the write-trace range table, and the
// write, boot, all-writes, transition and call-focus trace stores. No path of the machine writes
// those stores yet; until one does they hold nothing, so the dumps list nothing, the statistics
// show zero counts beside the stores' capacities, and the resets have nothing to clear.
#include <cstdio>
#include <cstring>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/debug_switches.h"

namespace {

// The refusal text in handle_watch spells this count out as 8, so the two must change together.
constexpr int kWatchSlots = 8;
// Bounds every write to the range table and also sizes the listing reply in handle_wtrace_ranges.
constexpr int kRangeSlots = 64;
// Keeps the low 29 bits, so 0x80079EB0 and 0xA0079EB0 both become 0x00079EB0.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

// Records each store holds once it is made.
constexpr int kWtraceRecords = 262144;
// Like the other capacities, this is only quoted in a statistics reply; nothing here allocates
// that many records.
constexpr int kWtraceBootRecords = 262144;
constexpr int kWtraceAllRecords = 4194304;
constexpr int kWtraceTransRecords = 1048576;
constexpr int kCallFocusRecords = 1048576;

// A slot is free when `active` is 0. Its address and byte then linger from the previous watch and
// mean nothing.
struct WatchSlot {
    uint32_t address;  // as requested, not masked
    // The byte read when the watch was set.
    uint8_t last_byte;
    uint32_t active;
};

struct Range {
    uint32_t lo, hi;  // physical
};

// Only the first `range_count` entries of `ranges` are live, and they have no gaps. A range's slot
// number is simply its index, so it can change when an earlier range is deleted.
struct WatchState {
    WatchSlot slots[kWatchSlots];
    Range ranges[kRangeSlots];
    // Must match the number of ranges in the initializer below, since nothing derives it.
    int range_count;
};

// The ranges a fresh server watches, [lo, hi) physical.
WatchState s_watch = {
    {},
    {{0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
     {0x7514, 0x7518},     {0x7528, 0x7530},   {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
     {0x75C0, 0x75C8},     {0x74B8, 0x74C0},   {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
     {0x97420, 0x97430},   {0xB4E2C, 0xB4E40}, {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
     {0x13AF50, 0x13AF60}, {0x7260, 0x7270}},
    22,
};

// The boot and transition rings count one range of their own beside the switch's pairs. The
// switch's refusal texts are the parser's own, with nothing to escape.
int boot_range_count() { return 1 + debug_wtrace_boot_ranges()->count; }

// Takes the lowest free slot. Existing watches are not searched for the address, so asking twice
// for the same one fills two slots, and handle_unwatch then frees one per request.
void handle_watch(int32_t id, const char* line) {
    uint32_t addr = 0;
    if (!json_get_addr(line, "addr", &addr)) return debug_server_send_error(id, "missing addr");
    for (int i = 0; i < kWatchSlots; ++i) {
        WatchSlot& w = s_watch.slots[i];
        if (w.active) continue;
        w.address = addr;
        // The starting value is read before the slot is marked active, using the address exactly
        // as requested.
        w.last_byte = static_cast<uint8_t>(debug_peek_or_read_byte(addr));
        w.active = 1;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
        return;
    }
    debug_server_send_error(id, "all watchpoint slots full (max 8)");
}

// Matches the address as it was given to handle_watch, without masking: a watch set on 0x80079EB0
// is not found by 0x00079EB0.
void handle_unwatch(int32_t id, const char* line) {
    uint32_t addr = 0;
    if (!json_get_addr(line, "addr", &addr)) return debug_server_send_error(id, "missing addr");
    for (WatchSlot& w : s_watch.slots) {
        if (!w.active || w.address != addr) continue;
        // Clearing the flag is enough, because handle_watch overwrites the other fields when it
        // takes the slot again.
        w.active = 0;
        return send_ok(id);
    }
    debug_server_send_error(id, "watchpoint not found");
}

// Both bounds of a range request; false with the error sent.
bool range_args(int32_t id, const char* line, uint32_t* lo, uint32_t* hi) {
    // Stops at the first missing bound, so a request lacking both gets one error reply. After
    // false the caller must return without replying again.
    if (!json_get_addr(line, "lo", lo)) {
        debug_server_send_error(id, "missing lo");
        return false;
    }
    if (!json_get_addr(line, "hi", hi)) {
        debug_server_send_error(id, "missing hi");
        return false;
    }
    *lo &= kPhys;
    *hi &= kPhys;
    return true;
}

// Appends at the end of the table. From the 22 starting ranges, the first addition gets slot 22
// and 42 fit in all.
void handle_wtrace_add(int32_t id, const char* line) {
    // Must come before the increment below: with 64 ranges stored, the next index would lie past
    // the array.
    if (s_watch.range_count >= kRangeSlots) return debug_server_send_error(id, "max ranges reached");
    uint32_t lo = 0, hi = 0;
    if (!range_args(id, line, &lo, &hi)) return;
    const int slot = s_watch.range_count++;
    s_watch.ranges[slot] = Range{lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

// Deletes by index. Each later range moves down one slot, so slot numbers a client noted earlier
// may need rereading through handle_wtrace_ranges.
void handle_wtrace_del(int32_t id, const char* line) {
    long slot = -1;
    // Only live slots are accepted. With 22 ranges, 0 to 21 pass and 22 is refused.
    if (!json_get_num(line, "slot", &slot) || slot < 0 || slot >= s_watch.range_count)
        return debug_server_send_error(id, "invalid slot");
    // Source and destination overlap, hence memmove. With 22 ranges, deleting slot 20 moves one
    // range (22 - 1 - 20), and deleting slot 21 moves none.
    std::memmove(&s_watch.ranges[slot], &s_watch.ranges[slot + 1],
                 sizeof(Range) * static_cast<size_t>(s_watch.range_count - 1 - slot));
    // Lowered only after the move, whose size is worked out from the old count.
    s_watch.range_count -= 1;
    send_ok(id);
}

// The old entries stay in memory, but nothing reads beyond the count, and later additions start
// again at slot 0.
void handle_wtrace_disarm_all(int32_t id, const char*) {
    s_watch.range_count = 0;
    send_ok(id);
}

// The resets: a store that was never made holds nothing to clear.
void handle_store_reset(int32_t id, const char*) { send_ok(id); }

void handle_wtrace_ranges(int32_t id, const char*) {
    // Room for the whole table, so a full one still reads as JSON.
    DebugText t;
    // Gives 128 + 64 * 64 = 4224 bytes. A range takes at most 48 characters with its comma, so 64
    // of them need 3072. A longer entry format must stay within 64 characters or raise this
    // figure.
    if (!debug_text_open(&t, 128 + 64u * kRangeSlots)) return debug_server_send_error(id, "oom");
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_watch.range_count);
    for (int i = 0; i < s_watch.range_count; ++i)
        debug_text_put(&t, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s_watch.ranges[i].lo,
                       s_watch.ranges[i].hi);
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

// Replaces the whole table with one range, unlike handle_wtrace_add, which keeps the others.
void handle_wtrace_range(int32_t id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!range_args(id, line, &lo, &hi)) return;
    s_watch.ranges[0] = Range{lo, hi};
    // Equal bounds are an empty range and leave the table empty. They are compared after masking,
    // so lo 0x80001000 with hi 0x00001000 also empties it.
    s_watch.range_count = lo != hi ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Both program counter bounds are optional and are echoed unmasked, starting from the full 32-bit
// span.
void handle_wtrace_dump(int32_t id, const char* line) {
    uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu;
    json_get_addr(line, "pc_lo", &pc_lo);
    json_get_addr(line, "pc_hi", &pc_hi);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"entries\":[],"
        "\"emitted\":0}",
        id, pc_lo, pc_hi);
}

// Here `ranges` is the live size of the editable table. The boot and transition statistics count
// their ranges through boot_range_count instead.
void handle_wtrace_stats(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%d,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%d}", id,
        kWtraceRecords, s_watch.range_count);
}

void handle_wtrace_boot_dump(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_wtrace_boot_summary(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}", id);
}

// With two pairs from the switch, `ranges` is 3 and `env_ranges` is 2.
void handle_wtrace_boot_stats(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":%d,\"newest_seq\":0,\"ranges\":%d,\"full\":false,"
        "\"env_ranges\":%d,\"env_error\":\"%s\"}",
        id, kWtraceBootRecords, boot_range_count(), debug_wtrace_boot_ranges()->count,
        debug_wtrace_boot_ranges()->error);
}

void handle_wtrace_all_dump(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_wtrace_all_stats(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%d,\"oldest_seq\":0,\"newest_seq\":0}", id,
                          kWtraceAllRecords);
}

void handle_wtrace_trans_dump(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_wtrace_trans_stats(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%d,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%d,"
        "\"env_ranges\":%d,\"env_error\":\"%s\"}",
        id, kWtraceTransRecords, boot_range_count(), debug_wtrace_boot_ranges()->count,
        debug_wtrace_boot_ranges()->error);
}

void handle_call_focus_dump(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
        "\"emitted\":0}",
        id);
}

void handle_call_focus_stats(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%d,\"oldest_seq\":0,\"newest_seq\":0}", id,
                          kCallFocusRecords);
}

// Several names share a handler: wtrace_arm equals wtrace_add, and wtrace_disarm equals
// wtrace_del. wtrace_clear is a store reset and leaves the range table alone; wtrace_disarm_all is
// what empties it.
const DebugCommand kCommands[] = {
    {"watch", handle_watch},
    {"unwatch", handle_unwatch},
    {"wtrace_arm", handle_wtrace_add},
    {"wtrace_disarm", handle_wtrace_del},
    {"wtrace_disarm_all", handle_wtrace_disarm_all},
    {"wtrace_reset", handle_store_reset},
    {"wtrace_ranges", handle_wtrace_ranges},
    {"wtrace_dump", handle_wtrace_dump},
    {"wtrace_stats", handle_wtrace_stats},
    {"wtrace_boot_dump", handle_wtrace_boot_dump},
    {"wtrace_boot_summary", handle_wtrace_boot_summary},
    {"wtrace_boot_stats", handle_wtrace_boot_stats},
    {"wtrace_boot_reset", handle_store_reset},
    {"wtrace_all_dump", handle_wtrace_all_dump},
    {"wtrace_all_stats", handle_wtrace_all_stats},
    {"wtrace_all_reset", handle_store_reset},
    {"wtrace_trans_dump", handle_wtrace_trans_dump},
    {"wtrace_trans_stats", handle_wtrace_trans_stats},
    {"wtrace_trans_reset", handle_store_reset},
    {"call_focus_dump", handle_call_focus_dump},
    {"call_focus_stats", handle_call_focus_stats},
    {"call_focus_reset", handle_store_reset},
    {"wtrace_range", handle_wtrace_range},
    {"wtrace_add", handle_wtrace_add},
    {"wtrace_del", handle_wtrace_del},
    {"wtrace_clear", handle_store_reset},
};

}  // namespace

// The count comes from the array, so a new entry above needs no other change here.
const DebugCommandFamily kDebugWatchCommands = {"memory watches and write traces", kCommands,
                                                sizeof kCommands / sizeof kCommands[0]};
