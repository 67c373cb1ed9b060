/*
 * Gives the layers below the diagnostics a table that can be called before anything is installed,
 * along with three globals they share. Apart from the unknown-dispatch trio, which works on a real
 * ring kept here, the defaults discard their input or answer zero. An install fills slot by slot,
 * so a table with its own recorder must bring both readers too, or they go on reading this ring.
 */
#include "runtime/links/diag_links.h"

#include "runtime/links/links_table.h"

extern "C" {
uint64_t s_frame_count = 0;
CPUState* debug_cpu_ptr = nullptr;
int32_t g_ram_read_watch_active = 0;
}

namespace {

// Once the ring is full, the next record (seq 65536) lands on entry 0 and replaces the oldest.
constexpr uint32_t kUnknownRing = 65536;
PsxUnknownDispatchRecord s_unknown[kUnknownRing];
uint64_t s_unknown_seq;

void get_status(int32_t* running, int32_t* port, int32_t* listen_error) {
    if (running) *running = 0;
    if (port) *port = 0;
    if (listen_error) *listen_error = 0;
}
void trace_key(uint32_t) {}
void trace_pair(uint32_t, uint32_t) {}
void trace_triple(uint32_t, uint32_t, uint32_t) {}
void thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
void timeline(uint8_t, uint32_t, uint32_t) {}
void card_arm(uint32_t, uint32_t, uint32_t, uint32_t) {}
void card_summary(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
int not_armed(void) { return 0; }
void parity_record(int, uint32_t, uint32_t, uint32_t, uint32_t, PsxParityReadFn, CPUState*) {}
void unknown_record(uint32_t target, uint32_t physical, uint32_t ra, uint32_t a0, uint32_t a1) {
    // The number is stored before it advances, so records count from 0 and s_unknown_seq is both
    // the total so far and the next number to use.
    s_unknown[s_unknown_seq % kUnknownRing] =
        PsxUnknownDispatchRecord{s_unknown_seq, target, physical, ra, a0, a1, static_cast<uint32_t>(s_frame_count)};
    s_unknown_seq += 1;
}
uint64_t unknown_seq(void) { return s_unknown_seq; }
void unknown_get(PsxUnknownDispatchRecord* out, uint64_t index) {
    // The entry may since have been overwritten: after 65537 records, index 0 yields the one with
    // seq 65536, which comparing out->seq with index reveals.
    if (out) *out = s_unknown[index % kUnknownRing];
}
uint64_t no_seq(void) { return 0; }
uint32_t no_ring_entry(uint16_t) { return 0; }
int32_t no_profile(char*, uint32_t) { return 0; }
void no_dump(const char*) {}
void no_mark(int) {}

constexpr DiagLinks kAbsent = {
    .debug_server_get_status = get_status,
    .debug_server_trace_dispatch = trace_key,
    .debug_server_trace_ram_read_watch = trace_pair,
    .debug_server_trace_mmio_read = trace_triple,
    .debug_server_trace_mmio_write = trace_triple,
    .debug_server_log_sio_write = trace_triple,
    .debug_server_log_thread_event = thread_event,
    .debug_server_log_restore_event = trace_triple,
    .device_trace_note = trace_pair,
    .event_ring_record = trace_pair,
    .event_ring_record_aux = trace_triple,
    .gpu_timeline_note = timeline,
    .card_data_writes_arm = card_arm,
    .card_data_writes_check = trace_triple,
    .card_read_summary_record = card_summary,
    .parity_trace_is_armed = not_armed,
    .parity_trace_note_write = trace_triple,
    .parity_trace_record = parity_record,
    .psx_unknown_dispatch_record = unknown_record,
    .crash_trace_unknown_seq_get = unknown_seq,
    .crash_trace_unknown_get = unknown_get,
    .crash_trace_dispatch_seq_get = no_seq,
    .crash_trace_dispatch_ring_get = no_ring_entry,
    .ce_profile_json = no_profile,
    .freeze_heartbeat_fatal_dump = no_dump,
    .latency_ring_mark = no_mark,
};

}  // namespace

DiagLinks g_diag_links = kAbsent;

void diag_set_links(const DiagLinks* links) { g_diag_links = links_complete(links, kAbsent); }

// Reads the slot at each call, so a pointer to this function taken before an install still reaches
// the installed tracer.
void diag_links_trace_dispatch(uint32_t key) { g_diag_links.debug_server_trace_dispatch(key); }
