// The parity trace: guest function dispatches and thread yields recorded together with up to
// six watched guest words and who wrote each of them last; it freezes itself when a trigger
// address is reached. Off unless armed. The feeders' entry points are declared in diag/diag.h.
#pragma once

#include <cstdint>

#include "diag/diag.h"

extern "C" {

constexpr uint32_t PARITY_TRACE_RECORDS = 131072;
constexpr uint32_t PARITY_TRACE_WATCH = 6;

enum ParityKind : uint32_t {
    PARITY_DISPATCH = 0,
    PARITY_CHANGETHREAD = 1,
    PARITY_RFE = 2,
    PARITY_YIELD = 3,
    PARITY_SAVE = 4,
    PARITY_RESTORE = 5,
    PARITY_TRIGGER = 6,
};

struct ParityRecord {
    uint64_t seq;
    uint32_t frame, kind;
    uint64_t cycle;
    uint32_t current_tcb, value, ra, sp, epc, state, extra;
    uint32_t watched[PARITY_TRACE_WATCH];
    uint32_t writer_pc[PARITY_TRACE_WATCH];
    uint64_t write_cycle[PARITY_TRACE_WATCH];
    uint32_t write_frame[PARITY_TRACE_WATCH];
    uint32_t writer_tcb[PARITY_TRACE_WATCH];
};

int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
// Clears the records, the frozen flag and the last writes; the configuration and arming stay.
void parity_trace_reset(void);
const char* parity_kind_str(uint32_t kind);
// The last min(n, total, PARITY_TRACE_RECORDS) records, oldest first; answers their number.
uint32_t parity_trace_get(ParityRecord* out, uint32_t n);
// The read ring's writer (nothing calls it) and readers.
void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc);
uint64_t parity_trace_reads_total(void);
uint32_t parity_trace_reads_get(ParityRecord* out, uint32_t n);

}  // extern "C"
