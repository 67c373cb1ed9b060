// Frame history queries and RAM snapshot regions: a client asks for a window of recorded frames
// after the fact instead of stopping the machine, and chooses the four guest windows every new
// record copies. Nothing records frames in a normal run yet, so the history is usually empty.
#include <cstdint>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/frame_history.h"

namespace {

using ull = unsigned long long;

// Limits how many frames one window may cover. The value is also written out in the error text of
// read_window and underlies the fixed reply sizes of both window commands, so all of them must
// change together. The handlers in this file look up recorded frames by number through
// frame_history_get or frame_history_slot, which fill a local record, and format that as JSON. The
// snapshot commands choose guest addresses, and read_frame_ram later reads bytes back from the
// copies held in a record.
constexpr long kMaxRange = 200;

// The count is one past the newest frame number. Up to FRAME_HISTORY_FRAMES frames the oldest is
// 0; with five more than that it is 5. Testing first avoids an unsigned wrap.
uint64_t oldest_frame(uint64_t count) { return count >= FRAME_HISTORY_FRAMES ? count - FRAME_HISTORY_FRAMES : 0; }

void handle_history(int32_t id, const char*) {
    const uint64_t count = frame_history_count();
    // For an empty history the newest frame is given as 0 instead of letting count - 1 wrap. One
    // recorded frame also gives oldest 0 and newest 0, so a client must tell the two cases apart
    // by the count.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          static_cast<ull>(count), static_cast<ull>(oldest_frame(count)),
                          static_cast<ull>(count ? count - 1 : 0));
}

void handle_get_frame(int32_t id, const char* line) {
    long frame = -1;
    if (!json_get_num(line, "frame", &frame) || frame < 0) {
        debug_server_send_error(id, "missing frame");
        return;
    }
    FrameHistoryRecord r;
    // Uses the slot lookup and not frame_history_get, then compares the frame number itself, so
    // that an unfilled slot and a slot holding another frame get different error texts.
    if (!frame_history_slot(static_cast<uint64_t>(frame), &r)) {
        debug_server_send_error(id, "frame not in buffer");
        return;
    }
    if (r.frame != static_cast<uint32_t>(frame)) {
        debug_server_send_error(id, "frame record mismatch");
        return;
    }
    DebugText t;
    if (!debug_text_open(&t, 8192)) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    char last_func[sizeof r.last_func * 6 + 1];
    // The name goes inside a quoted JSON string, where a raw quote or backslash would break the
    // reply.
    debug_json_escape(r.last_func, last_func, sizeof last_func);
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
                   "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                   "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
                   "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                   "\"last_func\":\"%s\",\"gpr\":[",
                   id, r.frame, r.verify, static_cast<int>(r.diff_count), r.sr, r.cause, r.epc, r.i_stat, r.i_mask,
                   r.disp_x, r.disp_y, r.disp_w, r.disp_h, r.disp_off, r.pad, r.sio_stat, r.sio_ctrl, r.dispatch_count,
                   static_cast<ull>(r.total_dispatches), last_func);
    for (int i = 0; i < 32; ++i) debug_text_put(&t, "%s\"0x%08X\"", i ? "," : "", r.gpr[i]);
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

// "start" and "end" of a frame window; false after the error reply.
bool read_window(int32_t id, const char* line, long* start, long* end) {
    // Negative numbers are refused with the same error as absent keys. Both ends are therefore at
    // least 0, and the subtraction below cannot overflow.
    if (!json_get_num(line, "start", start) || !json_get_num(line, "end", end) || *start < 0 || *end < 0) {
        debug_server_send_error(id, "missing start/end");
        return false;
    }
    // The window includes both ends, hence >=: 0 to 199 is 200 frames and passes, while 0 to 200
    // is refused. A start above the end gives a negative difference, passes, and yields an empty
    // list.
    if (*end - *start >= kMaxRange) {
        debug_server_send_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

// The frames from start to end inclusive; none when start is above end. Counted from start, so
// a window ending at the largest number never steps past it.
long window_size(long start, long end) { return end < start ? 0 : end - start + 1; }

void handle_frame_range(int32_t id, const char* line) {
    long start = 0, end = 0;
    if (!read_window(id, line, &start, &end)) return;
    DebugText t;
    // Equals 200 frames of 256 bytes plus 256 for the text around them, so it depends on
    // kMaxRange.
    if (!debug_text_open(&t, 51456)) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"frames\":[", id);
    for (long i = 0; i < window_size(start, end); ++i) {
        const long f = start + i;
        FrameHistoryRecord r;
        // Every frame in the window writes exactly one item, recorded or not, so the index alone
        // decides the comma.
        const char* sep = i ? "," : "";
        if (frame_history_get(static_cast<uint64_t>(f), &r))
            debug_text_put(&t,
                           "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                           sep, r.frame, r.verify, r.sr, r.i_stat, r.pad);
        else
            debug_text_put(&t, "%s{\"frame\":%ld,\"available\":false}", sep, f);
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

void handle_frame_timeseries(int32_t id, const char* line) {
    long start = 0, end = 0;
    if (!read_window(id, line, &start, &end)) return;
    DebugText t;
    // Equals 200 items of 320 bytes plus 256; items here are longer than in frame_range because
    // they carry more fields.
    if (!debug_text_open(&t, 64256)) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"ts\":[", id);
    for (long i = 0; i < window_size(start, end); ++i) {
        const long f = start + i;
        FrameHistoryRecord r;
        const char* sep = i ? "," : "";
        if (frame_history_get(static_cast<uint64_t>(f), &r))
            debug_text_put(
                &t,
                "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                "\"dc\":%u}",
                sep, r.frame, r.verify, r.sr, r.i_stat, r.i_mask, r.pad, r.dispatch_count);
        else
            debug_text_put(&t, "%snull", sep);
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

void handle_first_failure(int32_t id, const char*) {
    const uint64_t count = frame_history_count();
    // Runs from the oldest frame still held to the newest, so the first match is the earliest
    // failure remaining; one that has left the history cannot be found.
    for (uint64_t f = oldest_frame(count); f < count; ++f) {
        FrameHistoryRecord r;
        // Just the value 0 counts as a failure, and frames that cannot be fetched are passed over.
        if (frame_history_get(f, &r) && r.verify == 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r.frame,
                                  static_cast<int>(r.diff_count));
            return;
        }
    }
    // Finding no failure is a successful answer, marked by frame -1, and is also what an empty
    // history gives.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_read_frame_ram(int32_t id, const char* line) {
    long frame = -1;
    if (!json_get_num(line, "frame", &frame) || frame < 0) {
        debug_server_send_error(id, "missing frame");
        return;
    }
    // Tested ahead of the lookup so that a history that does not exist is told apart from a frame
    // that is not in it.
    if (!frame_history_exists()) {
        debug_server_send_error(id, "ring buffer not allocated");
        return;
    }
    uint32_t addr = 0;
    if (!json_get_addr(line, "addr", &addr)) {
        debug_server_send_error(id, "missing addr");
        return;
    }
    long len = json_get_num_or(line, "len", 1);
    // Forces the length into 1 to FRAME_SNAPSHOT_BYTES, which bounds both the read from the record
    // and the hex buffer below. A client should check the len in the reply, since it may differ
    // from the one requested.
    len = len < 1 ? 1 : len > static_cast<long>(FRAME_SNAPSHOT_BYTES) ? FRAME_SNAPSHOT_BYTES : len;
    FrameHistoryRecord r;
    if (!frame_history_get(static_cast<uint64_t>(frame), &r)) {
        debug_server_send_error(id, "frame not in buffer");
        return;
    }
    // In 64 bits: a window near the top of the address space must not wrap into range.
    const uint64_t lo = addr, hi = lo + static_cast<uint64_t>(len);
    int slot = -1;
    for (uint32_t i = 0; i < FRAME_SNAPSHOTS && slot < 0; ++i) {
        // The address comes from the record and not from the current slot settings, so frames
        // recorded before a set_snapshot are still read by the addresses they were copied from.
        const uint64_t b = r.snap_addr[i];
        // Address 0 marks an unused region. The whole request must lie in one region, because two
        // regions are never joined, and ending exactly at the region's end is allowed. The first
        // match wins.
        if (b != 0 && b <= lo && hi <= b + FRAME_SNAPSHOT_BYTES) slot = static_cast<int>(i);
    }
    if (slot < 0) {
        debug_server_send_error(id, "address not in any snapshot region for this frame");
        return;
    }
    char hex[FRAME_SNAPSHOT_BYTES * 2 + 1];
    static const char kHex[] = "0123456789abcdef";
    // The range test above guarantees that the offset is not negative and that offset plus len
    // stays within the region. With a region at 0x80010000, addr 0x80010010 starts at byte 16.
    const uint8_t* bytes = r.snap[slot] + (addr - r.snap_addr[slot]);
    for (long i = 0; i < len; ++i) {
        // High digit first, so the byte 0x3F becomes "3f".
        hex[2 * i] = kHex[bytes[i] >> 4];
        hex[2 * i + 1] = kHex[bytes[i] & 15];
    }
    // At the largest length this is the last element of `hex`, the one byte added to its size.
    hex[2 * len] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%ld,\"addr\":\"0x%08X\",\"len\":%ld,\"hex\":\"%s\"}", id,
                          frame, addr, len, hex);
}

void handle_set_snapshot(int32_t id, const char* line) {
    long slot = -1;
    // The test runs before the cast to unsigned below. The error text spells out the range 0-3, so
    // it must follow any change of FRAME_SNAPSHOTS.
    if (!json_get_num(line, "slot", &slot) || slot < 0 || slot >= static_cast<long>(FRAME_SNAPSHOTS)) {
        debug_server_send_error(id, "invalid slot (0-3)");
        return;
    }
    uint32_t addr = 0;
    if (!json_get_addr(line, "addr", &addr)) {
        debug_server_send_error(id, "missing addr");
        return;
    }
    // Address 0 turns the slot off, matching the test in read_frame_ram that ignores regions at 0.
    frame_snapshot_set(static_cast<uint32_t>(slot), addr, addr != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%ld,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_get_snapshots(int32_t id, const char*) {
    uint32_t addr[FRAME_SNAPSHOTS], active[FRAME_SNAPSHOTS];
    for (uint32_t i = 0; i < FRAME_SNAPSHOTS; ++i) frame_snapshot_get(i, &addr[i], &active[i]);
    // The four slots are written out by hand, so the format and its arguments must be extended if
    // FRAME_SNAPSHOTS grows. Any nonzero active value is sent as 1.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":1,\"addr\":"
        "\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":3,\"addr\":\"0x%08X\","
        "\"active\":%d}]}",
        id, addr[0], active[0] ? 1 : 0, addr[1], active[1] ? 1 : 0, addr[2], active[2] ? 1 : 0, addr[3],
        active[3] ? 1 : 0);
}

// Window commands appear in two shapes: frame_range names each frame, while frame_timeseries
// relies on position and uses shorter keys.
const DebugCommand kCommands[] = {
    {"history", handle_history},
    {"get_frame", handle_get_frame},
    {"frame_range", handle_frame_range},
    {"frame_timeseries", handle_frame_timeseries},
    {"first_failure", handle_first_failure},
    {"read_frame_ram", handle_read_frame_ram},
    {"set_snapshot", handle_set_snapshot},
    {"get_snapshots", handle_get_snapshots},
};

}  // namespace

// The length is derived from the array, so a row added above is picked up here.
const DebugCommandFamily kDebugHistoryCommands = {"frame history and snapshot regions", kCommands,
                                                  sizeof kCommands / sizeof kCommands[0]};
