// CD-ROM controller commands: a snapshot of its registers and read state, the bytes of the last
// sector read, and the sector, command and register-access rings with their clears.
#include <cstdlib>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "runtime/cdrom/cdrom_diag.h"

namespace {

using ull = unsigned long long;

// Copies the controller into one zeroed snapshot and prints the whole reply from that copy, so no
// value here is fetched separately. The request text is ignored.
void handle_cdrom_state(int32_t id, const char*) {
    cdrom_debug_state s{};
    cdrom_debug_snapshot(&s);
    // Data counts as available only while the read position is below the slot's size. Position
    // 2047 of 2048 gives 1, 2048 of 2048 gives 0, and an empty slot gives 0 even if the position
    // were negative.
    const int32_t available = s.slot_pos < s.slot_count && s.slot_count > 0 ? 1 : 0;
    // Arguments match the format by position alone, so a new field must be added at the same place
    // in both lists. The casts give the variadic call the widths that %llu and %u expect. Note
    // that read_hold_cycles and read_hold_events are taken from reserved[0] and reserved[1].
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%u,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%u,\"response_read\":%u,"
        "\"response_count\":%u,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%u,"
        "\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,"
        "\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,"
        "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
        "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\","
        "\"active\":%d,\"delay\":%d,\"phase\":%d},\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%"
        "02X\","
        "\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
        id, (ull)s.trace_seq, (uint32_t)s.disc_present, s.index_reg, s.stat_reg, s.request_reg, s.irq_enable,
        s.irq_flag, s.mode_reg, (uint32_t)s.param_count, (uint32_t)s.response_read, (uint32_t)s.response_count,
        available, s.slot_pos, s.slot_count, (uint32_t)s.reading, (uint32_t)s.read_min, (uint32_t)s.read_sec,
        (uint32_t)s.read_sect, s.read_cmd, s.read_delay, (ull)s.reserved[0], (ull)s.reserved[1], (ull)s.int1_pended,
        (ull)s.int1_lost, s.pending_dataready, (ull)s.accel_consumer_waits, (ull)s.accel_consumer_wait_cycles,
        (ull)s.ring_starved, (ull)s.ring_dropped, s.filter_file, s.filter_channel, s.cd_muted, s.seek_min, s.seek_sec,
        s.seek_sect, s.pending_cmd, s.pending_active, s.pending_left, s.pending_second_stage, s.last_sector_lba,
        s.last_sector_size, (uint32_t)s.last_sector_frame, s.last_sector_mode, s.last_sector_have_raw,
        (uint32_t)s.istat);
}

// Appends bytes as lowercase hex straight into the text buffer, bypassing debug_text_put. It stops
// early when space runs out, always after a whole byte, and reports nothing about the cut. The
// caller must pass a buffer whose len is below cap, because the subtraction has to stay positive
// and the terminator needs a place.
void put_hex(DebugText* t, const uint8_t* bytes, size_t n, size_t keep_free) {
    static const char kDigits[] = "0123456789abcdef";
    // The strict comparison leaves more than keep_free bytes after the two digits are written.
    // With cap 100 and keep_free 4, the last pair may start at len 93 and ends at 95, leaving 5
    // bytes for the terminator and the caller's closing text.
    for (size_t i = 0; i < n && t->cap - t->len > keep_free + 2; ++i) {
        // The high half goes first, so 0xA5 becomes "a5".
        t->buf[t->len++] = kDigits[bytes[i] >> 4];
        t->buf[t->len++] = kDigits[bytes[i] & 15];
    }
    // The terminator is not counted in len, so text appended at len replaces it.
    t->buf[t->len] = '\0';
}

// Copies part of the last sector into a local array, then builds a reply sized to what was really
// copied. The position and size under "current" and the details under "last" come from the same
// call as the bytes.
void handle_cdrom_sector_dump(int32_t id, const char* line) {
    long offset = json_get_num_or(line, "offset", 0);
    // A negative offset has to be raised to 0 before the cast below, where -1 would turn into
    // 4294967295.
    if (offset < 0) offset = 0;
    // The limit of 2340 must stay equal to the size of bytes, since len is the only bound handed
    // to the copy.
    const long len = json_get_count(line, "len", 128, 2340);
    uint8_t bytes[2340];
    CdromLastSectorInfo info{};
    const uint32_t n = cdrom_debug_copy_last_sector((uint32_t)offset, (uint32_t)len, bytes, &info);
    DebugText t{};
    // Two digits per byte, plus 512 for the text around them: a full 2340-byte copy asks for 5192
    // bytes. When the buffer cannot be opened there is nothing left to send here.
    if (!debug_text_open_or_fail(id, &t, (size_t)n * 2 + 512, "oom")) return;
    const int32_t available = info.slot_pos < info.slot_count && info.slot_count > 0 ? 1 : 0;
    // The reply echoes the offset after clamping, and its len is the number of bytes copied, which
    // may differ from the number requested.
    debug_text_put(
        &t,
        "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
        "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%ld,\"len\":%u,\"hex\":\"",
        id, available, info.slot_pos, info.slot_count, info.lba, info.size, (uint32_t)info.frame, info.mode,
        info.have_raw, offset, n);
    put_hex(&t, bytes, n, 0);
    debug_text_put(&t, "\"}");
    debug_text_send(&t);
}

// Lists sector records newest first, up to count of them. The filter is applied before a record is
// counted, so the walk goes on through older records until enough match, the ring's oldest record
// is passed or the buffer is nearly full.
void handle_cdrom_sector_history(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 64, CDROM_HISTORY_SLOTS);
    uint32_t lba = 0;
    // An lba with its top bit set is negative as a signed number and switches the filter off, just
    // as a missing one does.
    const bool filter = json_get_addr(line, "lba", &lba) && (int32_t)lba >= 0;
    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    // Budgets 760 bytes for a record and 256 for the text around the list. The default count of 64
    // gives 48,896 bytes.
    const size_t cap = (size_t)count * 760 + 256;
    DebugText t{};
    uint64_t oldest = 0;
    if (!debug_ring_reply_open(id, &t, cap, total, CDROM_HISTORY_SLOTS, &oldest)) return;
    int emitted = 0;
    // The sequence number is lowered at the top of the body, so the walk covers total - 1 down to
    // oldest and cannot wrap below 0. With total 5 and oldest 0 it visits 4, 3, 2, 1, 0. A record
    // is begun only while more than 760 bytes remain.
    for (uint64_t seq = total; seq > oldest && emitted < count && t.len < cap - 760;) {
        --seq;
        const CdromSectorRecord& r = ring[seq % CDROM_HISTORY_SLOTS];
        // A slot is used only if it holds the sequence number being looked for; otherwise the
        // record found there belongs to another position and is passed over.
        if (r.seq != seq || (filter && r.block != (int32_t)lba)) continue;
        debug_text_put(&t,
                       "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                       "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                       "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                       "\"bytes_len\":%u,\"hex\":\"",
                       emitted ? "," : "", (ull)r.seq, r.block, r.bytes, r.frame, r.mode_reg, r.have_raw, r.raw_mode,
                       r.sub[0], r.sub[1], r.sub[2], r.sub[3], r.delivered, r.xa_decoded, r.kept_xa, r.captured);
        // The copy length is held to the size of the data array whatever captured says. Keeping 4
        // bytes free leaves room for the two characters that close the record.
        put_hex(&t, r.data, r.captured < sizeof r.data ? r.captured : sizeof r.data, 4);
        debug_text_put(&t, "\"}");
        ++emitted;
    }
    debug_text_put(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

// A frame bound below 0 is not applied.
bool frame_in(long frame, long lo, long hi) { return (lo < 0 || frame >= lo) && (hi < 0 || frame <= hi); }

// Walks the command ring newest first in the same way as the sector history, but filters by frame.
// Here too count limits the matches listed, not the records examined.
void handle_cdrom_command_history(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 128, CDROM_HISTORY_SLOTS);
    // The default of -1 leaves that side open, so a request may give one bound, both or neither.
    const long frame_lo = json_get_num_or(line, "frame_lo", -1);
    const long frame_hi = json_get_num_or(line, "frame_hi", -1);
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const size_t cap = (size_t)count * 800 + 256;
    DebugText t{};
    uint64_t oldest = 0;
    if (!debug_ring_reply_open(id, &t, cap, total, CDROM_HISTORY_SLOTS, &oldest)) return;
    int emitted = 0;
    for (uint64_t seq = total; seq > oldest && emitted < count && t.len < cap - 800;) {
        --seq;
        const CdromCommandRecord& r = ring[seq % CDROM_HISTORY_SLOTS];
        // The frame is cut to 32 bits before the test, which makes the bounds apply to the same
        // number the reply prints.
        if (r.seq != seq || !frame_in((uint32_t)r.frame, frame_lo, frame_hi)) continue;
        debug_text_put(
            &t,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
            "\"params\":[",
            emitted ? "," : "", (ull)r.seq, (ull)r.cycle, (uint32_t)r.frame,
            r.kind == 'C'   ? "exec"
            : r.kind == 'Q' ? "queued"
                            : "unknown",
            r.cmd, r.param_count);
        // At most 16 parameters are listed, so the index stays within 0 to 15, while param_count
        // in the reply shows the recorded number.
        const uint32_t params = r.param_count < 16 ? r.param_count : 16;
        for (uint32_t i = 0; i < params && t.len < cap - 96; ++i)
            debug_text_put(&t, "%s\"0x%02X\"", i ? "," : "", r.params[i]);
        debug_text_put(
            &t,
            "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
            "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%"
            "u,"
            "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
            r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.seek_min, r.seek_sec, r.seek_sect,
            r.read_min, r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd, r.pending_active, r.queued_cmd,
            r.queued_busy, (uint32_t)r.func, (uint32_t)r.store_pc, (uint32_t)r.istat);
        // The response bytes have the same limit of 16.
        const uint32_t resp = r.response_count < 16 ? r.response_count : 16;
        for (uint32_t i = 0; i < resp && t.len < cap - 16; ++i)
            debug_text_put(&t, "%s\"0x%02X\"", i ? "," : "", r.response[i]);
        debug_text_put(&t, "]}");
        ++emitted;
    }
    debug_text_put(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

// Letter case matters: 'D' is a DMA entry but 'd' is a CD audio sector, and 'S' is a sector but
// 's' a skipped one. The results are string literals, so they stay valid and go into the JSON
// without escaping.
const char* trace_kind_name(uint8_t kind) {
    switch (kind) {
    case 'A':
        return "xa_audio";
    case 'C':
        return "cmd";
    case 'D':
        return "dma";
    case 'F':
        return "fire_irq";
    case 'I':
        return "set_irq";
    case 'N':
        return "init";
    case 'O':
        return "overwrite";
    case 'P':
        return "int1_lost";
    case 'R':
        return "read";
    case 'S':
        return "sector";
    case 'W':
        return "write";
    case 'X':
        return "xa_unsupported";
    case 'a':
        return "xa_skip";
    case 'd':
        return "cdda_sector";
    case 'f':
        return "irq_masked";
    case 's':
        return "sector_skip";
    default:
        return "unknown";
    }
}

// Unlike the two histories, this lists oldest first and picks its window before filtering. It
// takes the latest count entries and then drops those outside the frame bounds, so a narrow frame
// range can return few entries or none although older ones would match.
void handle_cdrom_trace_dump(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 256, CDROM_TRACE_SLOTS);
    const long frame_lo = json_get_num_or(line, "frame_lo", -1);
    const long frame_hi = json_get_num_or(line, "frame_hi", -1);
    const CdromTraceEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    const size_t cap = (size_t)count * 640 + 256;
    DebugText t{};
    uint64_t oldest = 0;
    if (!debug_ring_reply_open(id, &t, cap, total, CDROM_TRACE_SLOTS, &oldest)) return;
    // The first test keeps the unsigned subtraction from wrapping when fewer than count entries
    // exist. With count 256 and oldest 0, a total of 1000 starts at 744 and a total of 100 starts
    // at 0. The second test keeps the start from falling before the oldest entry.
    const uint64_t from =
        total > (uint64_t)count && total - (uint64_t)count > oldest ? total - (uint64_t)count : oldest;
    int emitted = 0;
    // The limit equals cap - 640, so an entry is begun only while more than 640 bytes remain. If
    // the size per entry changes, this line and cap must change together.
    for (uint64_t seq = from; seq < total && t.len < (size_t)count * 640 - 384; ++seq) {
        const CdromTraceEntry& r = ring[seq % CDROM_TRACE_SLOTS];
        if (r.seq != seq || !frame_in(r.frame, frame_lo, frame_hi)) continue;
        debug_text_put(
            &t,
            "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%"
            "02X\","
            "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,"
            "\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\","
            "\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
            emitted ? "," : "", (ull)r.seq, trace_kind_name(r.kind), (uint32_t)r.a, (uint32_t)r.b, r.width, r.func,
            r.store_pc, r.frame, r.istat, r.index_reg, r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg,
            r.param_count, r.response_read, r.response_count, r.slot_unread, r.slot_pos, r.slot_count, r.pending_cmd,
            r.pending_active, r.pending_left, r.reading, r.read_cmd, r.read_delay);
        ++emitted;
    }
    debug_text_put(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

// The clear is done before the ok is sent, so a client can wait for the ok and then start a fresh
// capture. The two clears below follow the same order.
void handle_cdrom_sector_history_clear(int32_t id, const char*) {
    cdrom_debug_clear_sector_history();
    send_ok(id);
}

void handle_cdrom_command_history_clear(int32_t id, const char*) {
    cdrom_debug_clear_command_history();
    send_ok(id);
}

void handle_cdrom_trace_clear(int32_t id, const char*) {
    cdrom_debug_clear_trace();
    send_ok(id);
}

// Each row ties a request name to its handler, and the handlers must share the signature taking
// the id and the request text. A new command needs only its row.
const DebugCommand kCommands[] = {
    {"cdrom_state", handle_cdrom_state},
    {"cdrom_sector_dump", handle_cdrom_sector_dump},
    {"cdrom_sector_history", handle_cdrom_sector_history},
    {"cdrom_sector_history_clear", handle_cdrom_sector_history_clear},
    {"cdrom_command_history", handle_cdrom_command_history},
    {"cdrom_command_history_clear", handle_cdrom_command_history_clear},
    {"cdrom_trace_dump", handle_cdrom_trace_dump},
    {"cdrom_trace_clear", handle_cdrom_trace_clear},
};

}  // namespace

// The row count is worked out from the array's size, which holds only while kCommands is an array
// and not a pointer. The table has static storage, so the pointer kept here stays valid.
const DebugCommandFamily kDebugCdromCommands = {"CD-ROM controller", kCommands, sizeof kCommands / sizeof kCommands[0]};
