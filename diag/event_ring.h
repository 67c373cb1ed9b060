// The event ring: interrupt delivery and gating, interrupt status changes, DMA, root-counter,
// serial-port and CD-ROM activity and the device event queue, each stamped with the guest cycle,
// the current function, the last store pc, the overlay in progress, the interrupt registers and
// the kind of code running. Always on; the feeders' entry points are declared in diag/diag.h.
#pragma once

#include <cstdint>

#include "diag/diag.h"

extern "C" {

constexpr uint32_t EVENT_RING_RECORDS = 65536;

enum EventRingKind : uint16_t {
    EVENT_IRQ_DELIVER = 1,
    EVENT_IRQ_GATE = 2,
    EVENT_ISTAT_RAISE = 3,
    EVENT_ISTAT_CHANGE = 4,
    EVENT_DMA_KICK = 5,
    EVENT_DMA_DONE = 6,
    EVENT_MODE = 7,
    EVENT_DMA_SCHED = 8,
    EVENT_ENQ = 9,
    EVENT_DEQ = 10,
};
enum EventRingMode : uint8_t { EVENT_MODE_STATIC = 1, EVENT_MODE_NATIVE_OVERLAY = 2, EVENT_MODE_INTERP = 3 };

struct EventRingRecord {
    uint64_t seq, cycle;
    uint32_t pc, func, ovl, istat, imask, aux;
    uint16_t kind;
    uint8_t mode, detail;
};

// Every record zeroed and the count back to 0.
void event_ring_clear(void);
uint64_t event_ring_total(void);
// The record of `seq` when it is still held, else 0.
int event_ring_get(uint64_t seq, EventRingRecord* out);
// Writes the held records as one JSON array, one record per line ending in LF; null means
// "event_ring.json". The number of records written, or -1 when the file cannot be written.
int event_ring_dump_file(const char* path);
// {"total":..,"events":[..]} with the last n records (n <= 0: 256), as many as fit; returns the
// characters written (as snprintf, the text may have been cut at the buffer's end).
int event_ring_dump_json(char* buf, int size, int n);
const char* event_ring_kind_name(uint32_t kind);
const char* event_ring_mode_name(uint32_t mode);

}  // extern "C"
