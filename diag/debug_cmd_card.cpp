// Memory-card traffic in detail: the card transactions, the read summary and data-write ring of
// the card watches, the serial interrupt ring and the card hand-off events. The card byte trace
// is not recorded here; its dump answers an empty list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/device_trace.h"
#include "runtime/devices/sio_diag.h"

namespace {

using ull = unsigned long long;

// Answers debug-server commands about memory-card and serial-port activity, listing diagnostic
// rings kept by the device code. A ring handler typically fetches base pointer, write position and
// count, cuts the request to what is held and walks forward from n slots behind the write
// position, so entries come out oldest first. Slot and source filters apply inside that window and
// can shorten the list. Some replies are built in a DebugText; others are streamed in several
// sends, where an error has to be reported before the header goes out.
void handle_card_trace_dump(int32_t id, const char* line) {
    long count = json_get_num_or(line, "count", 200);
    // The count is only echoed back, capped here; the entry list is empty whatever is asked.
    if (count > 65536) count = 65536;
    char text[32];
    // Only the presence of either address key matters, for the filtered flag; the values are not
    // parsed.
    const bool filtered =
        json_get_str(line, "addr_lo", text, sizeof text) != nullptr || json_get_str(line, "addr_hi", text, sizeof text);
    DebugText t;
    if (!debug_text_open(&t, 2u << 20)) return debug_server_send_error(id, "oom");
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id, 0ull,
                   static_cast<int>(count), filtered ? 1 : 0);
    debug_text_send(&t);
}

// Lists closed transactions oldest first, then the one in progress, if there is one. The open
// transaction comes on top of count, so a request for 16 can return 17 entries.
void handle_card_txn_dump(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 16, kSioTxnCap);
    const long slot = json_get_num_or(line, "slot", -1);
    const SioCardTxnRecord* ring = nullptr;
    uint32_t next = 0;
    int open = 0;
    const uint32_t closed = sio_get_card_txns(&ring, &next, &open);
    // The live record is fetched only while a transaction is open; a null here also makes the
    // header say open false.
    const SioCardTxnRecord* live = open ? sio_get_card_txn_live() : nullptr;
    const uint32_t n = static_cast<uint32_t>(count) < closed ? static_cast<uint32_t>(count) : closed;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[", id,
        closed, live ? "true" : "false", static_cast<int>(slot), static_cast<int>(n));
    int emitted = 0;
    for (uint32_t i = 0; i < n && ring; ++i) {
        // next is the slot the next record will go to, so the newest n start n slots before it.
        // Adding the ring size keeps the unsigned sum from wrapping below zero: with a size of 8,
        // next 2 and n 3, the slots are 7, 0, 1.
        const SioCardTxnRecord& r = ring[(next - n + i + kSioTxnCap) % kSioTxnCap];
        if (slot >= 0 && r.slot != slot) continue;
        // Commas follow the number emitted, not i, because a filtered record must not leave a
        // stray separator.
        if (emitted) debug_server_send_fmt(",");
        emit_card_txn_json(&r, false);
        ++emitted;
    }
    // The open transaction obeys the same slot filter; the true passed on tells the formatter that
    // it is the live one.
    if (live && (slot < 0 || live->slot == slot)) {
        if (emitted) debug_server_send_fmt(",");
        emit_card_txn_json(live, true);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// Lists the summary from its first entry, without ring arithmetic, and reports the capacity so
// that a client can tell when the table is full.
void handle_card_read_summary(int32_t id, const char*) {
    const CardReadSummaryEntry* e = nullptr;
    const uint32_t count = card_read_summary_get(&e);
    DebugText t;
    if (!debug_text_open(&t, 16384)) return debug_server_send_error(id, "oom");
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, count,
                   static_cast<int>(CARD_READ_SUMMARY_ENTRIES));
    // Stops while more than 512 bytes of the 16384 are still free, enough for one further entry
    // and the closing brackets.
    for (uint32_t i = 0; i < count && e && t.len <= 15871; ++i) {
        // Sixteen bytes at two digits each plus the terminator. Each snprintf ends its pair with a
        // zero that the next pair overwrites, so the last one closes the string at offset 32.
        char peek[33];
        for (int b = 0; b < 16; ++b) std::snprintf(peek + b * 2, 3, "%02X", e[i].head[b]);
        debug_text_put(&t,
                       "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                       "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
                       "\"data_peek\":\"%s\"}",
                       i ? "," : "", static_cast<ull>(e[i].seq), static_cast<ull>(e[i].cycle), e[i].slot, e[i].cmd,
                       e[i].sector, e[i].checksum, e[i].data_idx, e[i].func, e[i].store_pc, e[i].dest, peek);
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

void handle_card_read_summary_reset(int32_t id, const char*) {
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Shows the newest writes in the order they happened. total_seq is the running sequence and avail
// the number of records held, so a gap between them tells how many are no longer available.
void handle_card_data_writes(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 256, CARD_DATA_WRITES_RECORDS);
    const CardDataWriteRecord* ring = nullptr;
    uint64_t seq = 0;
    uint32_t head = 0;
    const uint32_t held = card_data_writes_get(&ring, &seq, &head);
    const uint32_t n = static_cast<uint32_t>(count) < held ? static_cast<uint32_t>(count) : held;
    DebugText t;
    if (!debug_text_open(&t, 65536)) return debug_server_send_error(id, "oom");
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
                   static_cast<ull>(seq), held, static_cast<int>(n));
    for (uint32_t i = 0; i < n && ring && t.len <= 65023; ++i) {
        // Same walk as in the transaction dump, with head as the next slot to be written.
        const CardDataWriteRecord& r = ring[(head - n + i + CARD_DATA_WRITES_RECORDS) % CARD_DATA_WRITES_RECORDS];
        debug_text_put(&t,
                       "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
                       "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                       i ? "," : "", static_cast<ull>(r.seq), static_cast<ull>(r.cycle), r.address, r.value, r.width,
                       r.card_state, r.data_idx, r.slot, r.store_pc, r.func);
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

void handle_card_data_writes_reset(int32_t id, const char*) {
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Names the source for the reply only; the src option of the two interrupt commands takes the
// number, so src 1 selects the entries shown as "card".
const char* irq_source_name(uint8_t source) { return source == 1 ? "card" : source == 2 ? "pad" : "unknown"; }

// Shared by both interrupt listings so that their records look the same. It sends no separator;
// the caller puts the comma first.
void send_irq_record(const SioIrqRecord& r) {
    debug_server_send_fmt(
        "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
        "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,\"i_stat_before\":\"0x%08X\","
        "\"i_stat_after\":\"0x%08X\"}",
        r.seq, irq_source_name(r.source), r.slot, r.delay, r.byte_seq, r.mc_state, r.active_device, r.ctrl, r.func,
        r.watched_byte, r.i_stat_before, r.i_stat_after);
}

// Takes the newest records first and filters them by source afterwards, so shown is the size of
// the window looked at and emitted the number listed. A negative src turns the filter off.
void handle_sio_irq_dump(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 64, kSioIrqCap);
    const long src = json_get_num_or(line, "src", -1);
    const SioIrqRecord* ring = nullptr;
    uint32_t next = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &next);
    const uint32_t n = static_cast<uint32_t>(count) < total ? static_cast<uint32_t>(count) : total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, total,
                          static_cast<int>(n), static_cast<int>(src));
    int emitted = 0;
    for (uint32_t i = 0; i < n && ring; ++i) {
        const SioIrqRecord& r = ring[(next - n + i + kSioIrqCap) % kSioIrqCap];
        if (src >= 0 && r.source != src) continue;
        if (emitted) debug_server_send_fmt(",");
        send_irq_record(r);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// Lists the interrupts around one serial byte, found by byte sequence number instead of by age. By
// default it covers 8 bytes before to 16 after.
void handle_sio_irq_window(int32_t id, const char* line) {
    const long byte_seq = json_get_num_or(line, "byte_seq", -1);
    long before = json_get_num_or(line, "before", 8);
    long after = json_get_num_or(line, "after", 16);
    const long src = json_get_num_or(line, "src", -1);
    // Has to come before the first send: once the header is out, the reply can no longer become an
    // error.
    if (byte_seq < 0) return debug_server_send_error(id, "missing byte_seq");
    // Negative margins count as 0, which narrows the window to the byte asked for.
    if (before < 1) before = 0;
    if (after < 1) after = 0;
    const SioIrqRecord* ring = nullptr;
    uint32_t next = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &next);
    const uint32_t available = total < kSioIrqCap ? total : kSioIrqCap;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[", id, total,
        available, static_cast<int>(byte_seq), static_cast<int>(src));
    // Both bounds are inclusive, and the lower one stops at 0 instead of wrapping. With the
    // default margins byte 100 gives 92 to 116, and byte 5 gives 0 to 21.
    const uint64_t lo = before >= byte_seq ? 0 : static_cast<uint64_t>(byte_seq - before);
    const uint64_t hi = static_cast<uint64_t>(byte_seq) + static_cast<uint64_t>(after);
    int emitted = 0;
    for (uint32_t k = 0; k < available && ring; ++k) {
        // Relies on record number m lying in slot m modulo the ring size, so next is not needed.
        // With a size of 8 and a total of 11, the walk starts at slot 3, the oldest held, and ends
        // at slot 2.
        const SioIrqRecord& r = ring[(total - available + k) % kSioIrqCap];
        // Skips rather than stops, so the result does not depend on byte numbers rising through
        // the ring.
        if (r.byte_seq < lo || r.byte_seq > hi) continue;
        if (src >= 0 && r.source != src) continue;
        if (emitted) debug_server_send_fmt(",");
        send_irq_record(r);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

const char* handoff_kind_name(uint8_t kind) {
    static const char* const kNames[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    // The bound must follow the table's last index; a kind beyond it reads as "?", just like kind
    // 0.
    return kind <= 5 ? kNames[kind] : "?";
}

// Lists the newest hand-off events, oldest first. The ring size comes from a call instead of a
// constant, so it is checked at run time before it is used as a divisor. The total in the reply is
// the number held.
void handle_card_handoff(int32_t id, const char* line) {
    const long count = json_get_num_or(line, "count", 64);
    uint32_t next = 0, held = 0;
    const SioHandoffRecord* ring = sio_get_card_handoff(&next, &held);
    const uint32_t cap = sio_card_handoff_cap();
    long n = count;
    if (n > static_cast<long>(held)) n = held;
    if (n > static_cast<long>(cap)) n = cap;
    // A negative count, a missing ring or a size of 0 all end in an empty list; the loop then
    // never reaches the modulo by cap.
    if (n < 0 || !ring || cap == 0) n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                          sio_card_handoff_armed(), static_cast<int>(held), static_cast<int>(n));
    for (long i = 0; i < n; ++i) {
        // cap is added before n is taken away, and n is at most cap, so the unsigned sum cannot
        // wrap. With cap 8, next 1 and n 2, the slots are 7 and 0.
        const SioHandoffRecord& r = ring[(cap + next - static_cast<uint32_t>(n) + static_cast<uint32_t>(i)) % cap];
        if (i) debug_server_send_fmt(",");
        debug_server_send_fmt(
            "{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
            "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
            handoff_kind_name(r.kind), r.byte, r.imask, r.store_pc, r.func, r.ctrl, r.stat, r.mc_state,
            static_cast<ull>(r.cycle));
    }
    debug_server_send_fmt("]}\n");
}

// Request names and their handlers; card_trace_dump stays listed so that clients asking for it get
// a well-formed empty reply.
const DebugCommand kCommands[] = {
    {"card_trace_dump", handle_card_trace_dump},
    {"card_txn_dump", handle_card_txn_dump},
    {"card_read_summary", handle_card_read_summary},
    {"card_read_summary_reset", handle_card_read_summary_reset},
    {"card_data_writes", handle_card_data_writes},
    {"card_data_writes_reset", handle_card_data_writes_reset},
    {"sio_irq_dump", handle_sio_irq_dump},
    {"sio_irq_window", handle_sio_irq_window},
    {"card_handoff", handle_card_handoff},
};

}  // namespace

// Bundles the table with its description, the length being computed from the array so it follows
// added or removed rows.
const DebugCommandFamily kDebugCardCommands = {"memory-card transactions and serial interrupts", kCommands,
                                               sizeof kCommands / sizeof kCommands[0]};
