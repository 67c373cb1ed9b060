// The device trace and the memory-card watches. All feeders and readers run on the emulation
// thread; every RAM store reaches card_data_writes_check, which returns after one flag test
// while the watch is not armed.
#include "diag/device_trace.h"

#include <cstring>

#include "runtime/bus/bus_view.h"
#include "runtime/bus/cycles.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/links/links_view.h"

namespace {
const LinksView& lv = links_view();
}  // namespace

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {

// seq is both the number of records ever written and the number the next one gets; its remainder
// by the ring length is the slot. The ring is static, so tracing allocates nothing.
struct DeviceTrace {
    uint32_t armed;
    uint64_t seq;
    DeviceTraceRecord ring[DEVICE_TRACE_RECORDS];
};

// The two logs fill differently: summary stops once full and keeps the earliest reads, while
// writes is a ring that overwrites its oldest record. The armed fields describe a single awaited
// byte.
struct CardWatches {
    CardReadSummaryEntry summary[CARD_READ_SUMMARY_ENTRIES];
    uint32_t summary_count;
    uint64_t summary_seq;
    uint32_t armed;
    uint8_t armed_byte, armed_idx, armed_slot;
    uint16_t armed_state;
    CardDataWriteRecord writes[CARD_DATA_WRITES_RECORDS];
    uint32_t writes_head;
    uint64_t writes_seq;
};

DeviceTrace s_dt;
CardWatches s_cw;

// The card-data write check's bit of the bus's g_psx_store_traces (the parity trace has bit 0),
// which sends every compiled store to the bus while the check is armed.
constexpr uint32_t kCardDataStoreTraceBit = 2u;

}  // namespace

extern "C" {

// Switching off keeps the records and the count, so a later arm continues the numbering.
void device_trace_arm(int on) { s_dt.armed = on ? 1 : 0; }
int device_trace_is_armed(void) { return s_dt.armed ? 1 : 0; }
uint64_t device_trace_total(void) { return s_dt.seq; }

// Leaves the armed flag alone: a running trace carries on from number 0.
void device_trace_reset(void) {
    std::memset(s_dt.ring, 0, sizeof s_dt.ring);
    s_dt.seq = 0;
}

const char* device_source_str(uint32_t source) {
    static const char* const kNames[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                         "timer2", "sio0",   "sio1",  "spu",  "pio"};
    return source < sizeof kNames / sizeof kNames[0] ? kNames[source] : "?";
}

void device_trace_note(uint32_t line, uint32_t detail) {
    if (!s_dt.armed) return;
    // Record 1048576 lands in slot 0 again and replaces record 0.
    DeviceTraceRecord& r = s_dt.ring[s_dt.seq % DEVICE_TRACE_RECORDS];
    r.seq = s_dt.seq;
    r.cycle = bus_cycle_now();
    r.frame = static_cast<uint32_t>(lv.frame_count);
    r.source = line;
    r.value = detail;
    s_dt.seq += 1;
}

uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t n) {
    if (!out || n == 0) return 0;
    uint64_t k = n;
    // Limiting k to the total keeps seq - k below from wrapping under zero; the next limit keeps
    // it to records the ring still holds.
    if (k > s_dt.seq) k = s_dt.seq;
    if (k > DEVICE_TRACE_RECORDS) k = DEVICE_TRACE_RECORDS;
    // With seq 1048580 and n 10, the copy starts at slot 1048570 and passes to slot 0 at i = 6,
    // which keeps the output oldest first across the wrap.
    for (uint64_t i = 0; i < k; ++i) out[i] = s_dt.ring[(s_dt.seq - k + i) % DEVICE_TRACE_RECORDS];
    return static_cast<uint32_t>(k);
}

void card_read_summary_record(uint32_t slot, uint32_t cmd, uint32_t sector, uint32_t checksum, uint32_t data_idx,
                              const uint8_t* data) {
    // Returns before the sequence number is taken, so reads beyond the last entry are not counted
    // and seq equals the entry's index.
    if (s_cw.summary_count >= CARD_READ_SUMMARY_ENTRIES) return;
    CardReadSummaryEntry& e = s_cw.summary[s_cw.summary_count];
    // Clears the fields not set below: dest stays 0, and so does head when data is null.
    e = CardReadSummaryEntry{};
    e.seq = s_cw.summary_seq++;
    e.cycle = bus_cycle_now();
    e.func = bv.debug_current_func_addr;
    e.store_pc = bv.debug_last_store_pc;
    e.slot = static_cast<uint8_t>(slot);
    e.cmd = static_cast<uint8_t>(cmd);
    e.sector = static_cast<uint16_t>(sector);
    e.checksum = static_cast<uint8_t>(checksum);
    e.data_idx = static_cast<uint8_t>(data_idx);
    // A non-null data must have at least 16 readable bytes, whatever the sector's progress.
    if (data) std::memcpy(e.head, data, sizeof e.head);
    s_cw.summary_count += 1;
}

// Hands out the live array, not a copy; a later record or reset changes what the caller sees.
uint32_t card_read_summary_get(const CardReadSummaryEntry** entries) {
    if (entries) *entries = s_cw.summary;
    return s_cw.summary_count;
}

void card_read_summary_reset(void) {
    std::memset(s_cw.summary, 0, sizeof s_cw.summary);
    s_cw.summary_count = 0;
    s_cw.summary_seq = 0;
}

void card_read_summary_set_dest(uint32_t address) {
    if (s_cw.summary_count) s_cw.summary[s_cw.summary_count - 1].dest = address;
}

// Holds one expectation at a time: arming again before a store has matched replaces the earlier
// byte and its context.
void card_data_writes_arm(uint32_t byte, uint32_t mc_state, uint32_t data_idx, uint32_t slot) {
    s_cw.armed_byte = static_cast<uint8_t>(byte);
    s_cw.armed_state = static_cast<uint16_t>(mc_state);
    s_cw.armed_idx = static_cast<uint8_t>(data_idx);
    s_cw.armed_slot = static_cast<uint8_t>(slot);
    s_cw.armed = 1;
    // Without this bit, compiled stores could bypass the bus and the check would not see them.
    bus_set_store_trace_bits(kCardDataStoreTraceBit, 1);
}

void card_data_writes_check(uint32_t ram_off, uint32_t value, uint32_t width) {
    // Compares just the low byte of the stored value, whatever the width or address: a word store
    // of 0x12345681 matches an armed 0x81. The first match is the one recorded.
    if (!s_cw.armed || (value & 0xFF) != s_cw.armed_byte) return;
    CardDataWriteRecord& r = s_cw.writes[s_cw.writes_head];
    r.seq = s_cw.writes_seq++;
    r.cycle = bus_cycle_now();
    r.address = ram_off;
    r.store_pc = bv.debug_last_store_pc;
    r.func = bv.debug_current_func_addr;
    r.value = value;
    r.card_state = s_cw.armed_state;
    r.data_idx = s_cw.armed_idx;
    r.width = static_cast<uint8_t>(width);
    r.slot = s_cw.armed_slot;
    // Moves in step with writes_seq, so record s sits in slot s % 4096.
    s_cw.writes_head = (s_cw.writes_head + 1) % CARD_DATA_WRITES_RECORDS;
    s_cw.armed = 0;  // one record per card byte read
    // Disarming also clears the bus bit, so compiled stores no longer pay for the check until the
    // next arm.
    bus_set_store_trace_bits(kCardDataStoreTraceBit, 0);
}

uint32_t card_data_writes_get(const CardDataWriteRecord** ring, uint64_t* seq, uint32_t* head) {
    if (ring) *ring = s_cw.writes;
    if (seq) *seq = s_cw.writes_seq;
    if (head) *head = s_cw.writes_head;
    // Until the ring has filled, the oldest record is in slot 0; after that it is at head. With
    // 5000 written, head is 904, and that slot holds record 904, the oldest of the 4096 kept.
    return s_cw.writes_seq < CARD_DATA_WRITES_RECORDS ? static_cast<uint32_t>(s_cw.writes_seq)
                                                      : static_cast<uint32_t>(CARD_DATA_WRITES_RECORDS);
}

// Unlike device_trace_reset, this also disarms: an awaited byte is forgotten, and recording
// resumes with the next card_data_writes_arm. The flag and the bus bit must be cleared together.
void card_data_writes_reset(void) {
    std::memset(s_cw.writes, 0, sizeof s_cw.writes);
    s_cw.writes_head = 0;
    s_cw.writes_seq = 0;
    s_cw.armed = 0;
    bus_set_store_trace_bits(kCardDataStoreTraceBit, 0);
}

}  // extern "C"
