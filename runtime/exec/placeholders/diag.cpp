// PLACEHOLDER for the diagnostics and debug server: the server never runs and the trace hooks
// record nothing, except the unknown-dispatch ring, which the crash report reads.
#include "runtime/exec/neighbours.h"

namespace {
// The ring keeps the newest 65536 records; record 65536 lands in slot 0 again.
constexpr uint32_t kUnknownRing = 65536;
PsxUnknownDispatchRecord s_unknown[kUnknownRing];
// Counts records ever made, not slots in use, so it keeps growing after the ring has wrapped.
uint64_t s_unknown_seq;
}  // namespace

extern "C" {
void debug_server_poll(void) {}
// Each output is optional; a null pointer is skipped.
void debug_server_get_status(int32_t* running, int32_t* port, int32_t* listen_error) {
    if (running) *running = 0;
    if (port) *port = 0;
    if (listen_error) *listen_error = 0;
}
void debug_server_trace_dispatch(uint32_t) {}
void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
void psx_unknown_dispatch_record(uint32_t target, uint32_t physical, uint32_t ra, uint32_t a0, uint32_t a1) {
    s_unknown[s_unknown_seq % kUnknownRing] =
        PsxUnknownDispatchRecord{s_unknown_seq, target, physical, ra, a0, a1, static_cast<uint32_t>(s_frame_count)};
    // Advanced after the slot is filled: the first record carries 0, and the newest one is at the
    // count minus 1.
    s_unknown_seq += 1;
}
uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }
// The index wraps like the writer's. After 65540 records, index 3 returns record 65539, so compare
// the record's own sequence number to notice an overwritten one.
void crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint64_t index) {
    if (out) *out = s_unknown[index % kUnknownRing];
}
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint16_t) { return 0; }
int32_t ce_profile_json(char*, uint32_t) { return 0; }
void freeze_heartbeat_fatal_dump(const char*) {}
int parity_trace_is_armed(void) { return 0; }
void parity_trace_record(int, uint32_t, uint32_t, uint32_t, uint32_t, PsxParityReadFn, CPUState*) {}
}
