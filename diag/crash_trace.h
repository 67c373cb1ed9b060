// Crash-trace and call records: the unknown-dispatch ring with its per-address counts (fed by the
// dispatcher, read by the crash report), the BIOS call ring with its per-call counts, the
// call-entry profile fragment of the crash report, and the trace hooks of the hot paths, which do
// nothing. The feeders' entry points are declared in diag/diag.h.
#pragma once

#include <cstdint>

#include "diag/diag.h"

extern "C" {

constexpr uint32_t CRASH_TRACE_UNKNOWN_RING = 65536;
constexpr uint32_t CRASH_TRACE_UNKNOWN_UNIQUE = 1024;
constexpr uint32_t CRASH_TRACE_BIOSCALL_RING = 65536;
constexpr uint32_t CRASH_TRACE_BIOSCALL_UNIQUE = 2048;

// One slot of the unknown-dispatch counts; phys 0 marks an empty slot.
struct PsxUnknownDispatchCount {
    uint32_t phys;
    uint64_t count;
};
// Slot i of the counts (i below CRASH_TRACE_UNKNOWN_UNIQUE), and the number of occupied slots.
PsxUnknownDispatchCount crash_trace_unknown_unique_get(uint32_t slot);
uint32_t crash_trace_unknown_unique_count(void);
// Empties the counts and counts again the records still in the ring, oldest first.
void crash_trace_unknown_unique_rebuild(void);

struct PsxBiosCallRecord {
    uint64_t seq;
    uint32_t table, index, func, a0, a1, a2, a3, ra;
    uint32_t current_func, frame;
    uint8_t in_exception;
};
// One slot of the BIOS call counts; count 0 marks an empty slot.
struct PsxBiosCallCount {
    uint32_t table, index;
    uint64_t count;
};
// Records one kernel call: the table it went through, the call number and its arguments.
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra);
uint64_t crash_trace_bioscall_seq_get(void);
// The record at index modulo the ring's size.
void crash_trace_bioscall_get(PsxBiosCallRecord* out, uint64_t index);
PsxBiosCallCount crash_trace_bioscall_unique_get(uint32_t slot);
uint64_t crash_trace_bioscall_unique_count(void);

// Stores the address in g_psx_last_fn_entry.
void debug_server_log_call_entry_fn(uint32_t address);
// Hooks that nothing calls; they do nothing.
void debug_server_log_call_entry_cpu(void);
void debug_server_cyc_observe(void);
void debug_server_trace_write_check(void);

// Tests: every ring and count empty.
void crash_trace_reset(void);

}  // extern "C"
