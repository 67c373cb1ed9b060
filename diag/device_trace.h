// The device trace (every interrupt raise with its line and a value, while armed) and the two
// memory-card watches, which are always on: a summary of the first 32 sector reads, and the
// guest store that writes a byte just read from the card during a data transfer. The feeders'
// entry points are declared in diag/diag.h.
#pragma once

#include <cstdint>

#include "diag/diag.h"

extern "C" {

constexpr uint32_t DEVICE_TRACE_RECORDS = 1048576;
constexpr uint32_t CARD_READ_SUMMARY_ENTRIES = 32;
constexpr uint32_t CARD_DATA_WRITES_RECORDS = 4096;

struct DeviceTraceRecord {
    uint64_t seq, cycle;
    uint32_t frame, source, value;
};

int device_trace_is_armed(void);
uint64_t device_trace_total(void);
// Count back to 0 and every record cleared.
void device_trace_reset(void);
// The interrupt line's name; "?" beyond line 10.
const char* device_source_str(uint32_t source);
// The last min(n, total, DEVICE_TRACE_RECORDS) records, oldest first; answers their number.
uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t n);

struct CardReadSummaryEntry {
    uint64_t seq, cycle;
    uint32_t func, store_pc;
    uint16_t sector;
    uint8_t slot, cmd, checksum, data_idx;
    uint32_t dest;
    uint8_t head[16];
};
// The entry array (CARD_READ_SUMMARY_ENTRIES long) and the entries used.
uint32_t card_read_summary_get(const CardReadSummaryEntry** entries);
void card_read_summary_reset(void);
// Sets the destination of the newest entry (nothing calls it).
void card_read_summary_set_dest(uint32_t address);

struct CardDataWriteRecord {
    uint64_t seq, cycle;
    uint32_t address, store_pc, func, value;
    uint16_t card_state;
    uint8_t data_idx, width, slot;
};
// The ring (CARD_DATA_WRITES_RECORDS long), its running count and next slot; answers the records
// held, min(count, CARD_DATA_WRITES_RECORDS).
uint32_t card_data_writes_get(const CardDataWriteRecord** ring, uint64_t* seq, uint32_t* head);
void card_data_writes_reset(void);

}  // extern "C"
