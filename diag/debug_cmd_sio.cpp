// Serial port and memory-card commands: the port's registers and counters, the two card images,
// the pacing model and the byte trace. The chain, pc and control-register traces are not
// recorded here: their commands check their keys and answer empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "runtime/devices/memcard_file.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/sio_diag.h"

namespace {

using ull = unsigned long long;

// 128 KiB, the length of one card image. The dump command measures offset and length against it.
constexpr uint32_t kCardBytes = 131072;

// The values come through peek and get accessors and go out in one send. The counters are cast to
// int because the format prints them with %d.
void handle_sio_state(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,\"mc_read_done\":%d,"
        "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\","
        "\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(),
        static_cast<int>(sio_get_mc_probe_count()), static_cast<int>(sio_get_mc_ack_count()),
        static_cast<int>(sio_get_mc_cmd_count()), static_cast<int>(sio_get_mc_read_count()),
        static_cast<int>(sio_get_mc_read_done()), sio_get_mc_last_caller(), static_cast<int>(sio_get_mc_abort_count()),
        static_cast<int>(sio_get_mc_abort_state()), sio_get_mc_abort_ctrl(), static_cast<int>(sio_get_mc_max_state()),
        static_cast<int>(sio_get_tx_writes()), static_cast<int>(sio_get_tx_gated()), sio_get_last_ctrl_on_tx());
}

// One card slot in the form the reply needs: present and dirty point to the literals "true" and
// "false", which go into the JSON without quotes, and path is already escaped. magic holds the
// displayable form of the two bytes kept raw in first.
struct CardView {
    const char* present;
    const char* dirty;
    char path[1024];
    char magic[2];
    uint8_t first[2];
};

// Maps a byte outside 32 to 126 to '?', so 0x4D gives 'M' and 0x00 gives '?'.
char printable(uint8_t c) { return c >= 32 && c <= 126 ? static_cast<char>(c) : '?'; }

// Fills every field of v for one slot. The locals and v->first are preset, so anything
// memcard_debug_info leaves unwritten reads as absent, not dirty and 00 00 instead of stale data.
void card_view(int slot, CardView* v) {
    const char* path = nullptr;
    int present = 0, dirty = 0;
    v->first[0] = v->first[1] = 0;
    memcard_debug_info(slot, &path, v->first, &present, &dirty);
    v->present = present ? "true" : "false";
    v->dirty = dirty ? "true" : "false";
    debug_json_escape(path, v->path, sizeof v->path);
    // The '?' substitution loses the real value, which is why the reply also prints first as
    // magic_hex.
    v->magic[0] = printable(v->first[0]);
    v->magic[1] = printable(v->first[1]);
}

void handle_mc_status(int32_t id, const char*) {
    // Static storage keeps more than 2 KB of path text off the stack. Both entries are refilled
    // before the send, so no earlier result shows, but the calls share the two entries and must
    // not overlap.
    static CardView c[2];
    card_view(0, &c[0]);
    card_view(1, &c[1]);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"slot0\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\","
        "\"magic_hex\":\"%02X%02X\"},\"slot1\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\","
        "\"magic_hex\":\"%02X%02X\"}}",
        id, c[0].present, c[0].dirty, c[0].path, c[0].magic[0], c[0].magic[1], c[0].first[0], c[0].first[1],
        c[1].present, c[1].dirty, c[1].path, c[1].magic[0], c[1].magic[1], c[1].first[0], c[1].first[1]);
}

// Reads part of one card image into a temporary buffer and answers it as hex. Without keys it
// returns the first 256 bytes of slot 0. The len in the reply is the number of bytes actually
// read, which can be smaller than the number asked for.
void handle_card_buffer_dump(int32_t id, const char* line) {
    const long slot = json_get_num_or(line, "slot", 0);
    const long offset = json_get_num_or(line, "offset", 0);
    long len = json_get_num_or(line, "len", 256);
    if (slot != 0 && slot != 1) return debug_server_send_error(id, "bad slot");
    // The unsigned cast lets one comparison refuse negative offsets too: -1 becomes 4294967295. An
    // offset of exactly 131072 passes and leaves an empty range, which ends in the read error
    // below.
    if (static_cast<uint32_t>(offset) > kCardBytes) return debug_server_send_error(id, "bad offset");
    if (len <= 0) return debug_server_send_error(id, "bad len");
    // The length is cut twice, first to a whole card and then to what remains after the offset.
    // Offset 131000 with len 256 leaves 131072 - 131000 = 72 bytes.
    if (len > static_cast<long>(kCardBytes)) len = kCardBytes;
    if (len > static_cast<long>(kCardBytes - static_cast<uint32_t>(offset))) len = kCardBytes - static_cast<uint32_t>(offset);
    // malloc(0) may return null, so at least one byte is requested; a null result then means only
    // that memory ran out.
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(len > 0 ? static_cast<size_t>(len) : 1));
    if (!bytes) return debug_server_send_error(id, "alloc failed");
    const uint32_t got = len > 0 ? memcard_debug_read_buffer(static_cast<int>(slot), static_cast<uint32_t>(offset),
                                                             static_cast<uint32_t>(len), bytes)
                                 : 0;
    // Covers a failed read and the empty range at the card's end alike. From here on, each early
    // return has to free bytes first.
    if (got == 0) {
        std::free(bytes);
        return debug_server_send_error(id, "slot empty or read failed");
    }
    DebugText t;
    // Two digits per byte plus 256 for the JSON around them: 256 bytes read ask for 768. The loop
    // below writes without checking, so this size must cover it.
    if (!debug_text_open(&t, static_cast<size_t>(got) * 2 + 256)) {
        std::free(bytes);
        return debug_server_send_error(id, "alloc failed");
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id,
                   static_cast<int>(slot), static_cast<int>(offset), static_cast<int>(got));
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < got; ++i) {
        // Digits go straight into the buffer, high half first, so 0xAB becomes "ab". len has to
        // advance with each one because the closing text is added after them.
        t.buf[t.len++] = kHex[bytes[i] >> 4];
        t.buf[t.len++] = kHex[bytes[i] & 15];
    }
    // The direct writes leave no terminator behind, so one is set at the new end. len does not
    // move past it, and it stays out of the reply's text.
    t.buf[t.len] = '\0';
    debug_text_put(&t, "\"}");
    std::free(bytes);
    debug_text_send(&t);
}

// The reply goes out in pieces: the head, one object per group, then the closing braces. The sends
// must keep this order to form one JSON object.
void handle_sio_arm_audit(int32_t id, const char*) {
    SioArmAuditOut a{};
    sio_get_card_arm_audit(&a);
    // The order must match the first index of a.v: 0 is card, 1 is pad, 2 is none. The owner codes
    // in handle_pace_state are numbered differently.
    static const char* const kGroups[3] = {"card", "pad", "none"};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          static_cast<int>(sio_get_card_arm_countdown_after()));
    for (int g = 0; g < 3; ++g) {
        if (g) debug_server_send_fmt(",");
        const uint32_t* v = a.v[g];
        // Columns 0 to 3 are counts and 4 to 6 are register values. %04X sets only a minimum
        // width, so the masks are what hold those to four digits.
        debug_server_send_fmt("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                              "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              kGroups[g], v[0], v[1], v[2], v[3], v[4] & 0xFFFFu, v[5] & 0xFFFFu, v[6] & 0xFFFFu);
    }
    debug_server_send_fmt("}}\n");
}

// The first eight values are printed as they come, and v[8] is turned into a word. v[9] is fetched
// with the rest but not reported.
void handle_sio_burst_stats(int32_t id, const char*) {
    uint64_t v[10] = {};
    sio_get_burst_stats(v);
    // Codes 1, 2 and 3 follow the order of the break counters in v[3], v[4] and v[5]. Any other
    // code, including the initial 0, reads "n/a".
    const char* reason = v[8] == 1 ? "idle" : v[8] == 2 ? "mode_clear" : v[8] == 3 ? "capped" : "n/a";
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
        "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
        "\"last_break_reason\":\"%s\"}\n",
        id, static_cast<ull>(v[0]), static_cast<ull>(v[1]), static_cast<ull>(v[2]), static_cast<ull>(v[3]),
        static_cast<ull>(v[4]), static_cast<ull>(v[5]), static_cast<ull>(v[6]), static_cast<ull>(v[7]), reason);
}

// The values are addressed by position in p.v, so the argument list must follow the order of that
// array. v[0] selects the model name and v[7] the bus owner; timing_active comes from a separate
// call.
void handle_pace_state(int32_t id, const char*) {
    SioPaceState p{};
    sio_get_pace_state(&p);
    const int64_t* v = p.v;
    const char* owner = v[7] == 0 ? "none" : v[7] == 1 ? "card" : v[7] == 2 ? "pad" : "unknown";
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
        "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,\"ack_remaining\":%llu,"
        "\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
        "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
        "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}\n",
        id, v[0] ? "cycle_paced" : "access_legacy", static_cast<ull>(v[1]), static_cast<int>(sio_get_timing_active()),
        static_cast<ull>(v[2]), static_cast<ull>(v[3]), static_cast<ull>(v[4]), static_cast<ull>(v[5]),
        static_cast<ull>(v[6]), owner, static_cast<ull>(v[8]), static_cast<ull>(v[9]), static_cast<ull>(v[10]),
        static_cast<ull>(v[11]), static_cast<ull>(v[12]), static_cast<ull>(v[13]), static_cast<ull>(v[14]),
        static_cast<ull>(v[15]));
}

// Keeps the shape of a trace reply with nothing in it, so a client can parse it like any other.
// The count is read and dropped.
void handle_chain_trace(int32_t id, const char* line) {
    (void)json_get_num_or(line, "count", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[]}", id, 0ull, 0);
}

// Sends one record as a bare JSON object, with no comma or newline. Both trace handlers use it and
// place the separators themselves.
void send_trace_record(const SioTraceRecord& r) {
    debug_server_send_fmt(
        "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,\"dev_post\":%d,"
        "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\","
        "\"slot0\":%d,\"slot1\":%d}",
        r.seq, r.sent, r.reply, r.mc_state_before, r.mc_state_after, r.device_before, r.device_after, r.ctrl, r.func,
        r.aborted, r.countdown, r.in_exception, r.watched_byte, r.sr, r.parked_state0, r.parked_state1);
}

// Sends the newest records, oldest of them first. total counts records beyond the ring's capacity
// as well, so it can exceed what is still held.
void handle_sio_trace(int32_t id, const char* line) {
    // The limit matters for the index below: with count above kSioTraceCap the ring would be
    // walked more than once.
    const long count = json_get_count(line, "count", 64, kSioTraceCap);
    const SioTraceRecord* ring = nullptr;
    uint32_t next = 0;
    const uint32_t total = sio_get_trace(&ring, &next);
    const uint32_t n = static_cast<uint32_t>(count) < total ? static_cast<uint32_t>(count) : total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, static_cast<int>(n));
    for (uint32_t i = 0; i < n && ring; ++i) {
        if (i) debug_server_send_fmt(",");
        // next is the slot after the newest record, so the run starts n slots before it. Adding
        // kSioTraceCap keeps the sum from falling below zero: with next 3 and n 5, the run starts
        // two slots before the ring's end and finishes in slot 2.
        send_trace_record(ring[(next - n + kSioTraceCap + i) % kSioTraceCap]);
    }
    debug_server_send_fmt("]}\n");
}

// Sends the records around one sequence number, by default 8 before and 16 after, so up to 25.
// Negative widths count as 0; a missing or negative seq is an error.
void handle_sio_trace_window(int32_t id, const char* line) {
    const long seq = json_get_num_or(line, "seq", -1);
    long before = json_get_num_or(line, "before", 8);
    long after = json_get_num_or(line, "after", 16);
    if (seq < 0) return debug_server_send_error(id, "missing seq");
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    const SioTraceRecord* ring = nullptr;
    uint32_t next = 0;
    const uint32_t total = sio_get_trace(&ring, &next);
    // Once the ring has filled, each new record replaces the oldest. With ten records more than
    // the capacity, the oldest one left is number 10.
    const uint64_t oldest = total >= kSioTraceCap ? total - kSioTraceCap : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                          static_cast<uint32_t>(oldest), static_cast<int>(seq));
    int emitted = 0;
    if (total > 0 && ring) {
        // Stops at 0 instead of wrapping below it: seq 5 with before 8 starts from 0.
        const uint64_t from = before > seq ? 0 : static_cast<uint64_t>(seq - before);
        const uint64_t first = from > oldest ? from : oldest;
        uint64_t last = static_cast<uint64_t>(seq) + static_cast<uint64_t>(after);
        // The test for total > 0 above keeps total - 1 from wrapping. A seq past the end gives an
        // empty loop: with total 100, seq 200 and before 8, first is 192 and last is 99.
        if (last >= total) last = total - 1;
        for (uint64_t s = first; s <= last; ++s) {
            const SioTraceRecord& r = ring[s % kSioTraceCap];
            // A slot is used only if it holds the expected number, so the output can have gaps.
            // That is why the comma depends on emitted and not on s.
            if (r.seq != static_cast<uint32_t>(s)) continue;
            if (emitted) debug_server_send_fmt(",");
            send_trace_record(r);
            ++emitted;
        }
    }
    // The count follows the entries because the head has already been sent and skipped records are
    // known only after the loop.
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// The text buffer is scratch space for the two address keys, whose values do not affect the reply.
void handle_sio_pc_trace(int32_t id, const char* line) {
    char text[32];
    (void)json_get_num_or(line, "count", 0);
    (void)json_get_str(line, "addr_lo", text, sizeof text);
    (void)json_get_str(line, "addr_hi", text, sizeof text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
    debug_server_send_fmt("]}\n");
}

// The windows of the traces that are not recorded: a byte sequence is required.
void send_empty_byte_window(int32_t id, const char* line) {
    const long byte_seq = json_get_num_or(line, "byte_seq", -1);
    // The default of -1 makes a missing key and a negative number the same error.
    if (byte_seq < 0) return debug_server_send_error(id, "missing byte_seq");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                          0ull, 0ull, static_cast<int>(byte_seq));
    debug_server_send_fmt("],\"emitted\":%d}\n", 0);
}

// Shares its body with handle_sio_ctrl_reg_window, so both insist on byte_seq, while the matching
// trace commands accept a line without keys.
void handle_sio_pc_window(int32_t id, const char* line) { send_empty_byte_window(id, line); }

void handle_sio_ctrl_reg_trace(int32_t id, const char* line) {
    (void)json_get_num_or(line, "count", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
    debug_server_send_fmt("]}\n");
}

void handle_sio_ctrl_reg_window(int32_t id, const char* line) { send_empty_byte_window(id, line); }

// With no recorded entries to drop, the command just acknowledges.
void handle_sio_ctrl_reg_clear(int32_t id, const char*) { send_ok(id); }

// Pairs each command name with its handler. The handlers are local to this file, so one without a
// row here cannot be reached by name.
const DebugCommand kCommands[] = {
    {"sio_state", handle_sio_state},
    {"mc_status", handle_mc_status},
    {"card_buffer_dump", handle_card_buffer_dump},
    {"sio_arm_audit", handle_sio_arm_audit},
    {"sio_burst_stats", handle_sio_burst_stats},
    {"pace_state", handle_pace_state},
    {"chain_trace", handle_chain_trace},
    {"sio_trace", handle_sio_trace},
    {"sio_trace_window", handle_sio_trace_window},
    {"sio_pc_trace", handle_sio_pc_trace},
    {"sio_pc_window", handle_sio_pc_window},
    {"sio_ctrl_reg_trace", handle_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", handle_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", handle_sio_ctrl_reg_clear},
};

}  // namespace

// The count is computed from the table, so a new row needs no change here. The pointer stays valid
// because kCommands lives as long as the program.
const DebugCommandFamily kDebugSioCommands = {"serial port and memory cards", kCommands,
                                              sizeof kCommands / sizeof kCommands[0]};
