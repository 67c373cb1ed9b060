// Stand-in for diagnostics and the debug command server: the server never runs, nothing is
// watched, traced or dumped, and the rings read back empty. The layers below see the defaults
// of runtime/links/diag_links.h, whose unknown-dispatch ring records because the crash report
// reads it. The CPU record is kept for the crash report too. Delete when diagnostics land.
#include "diag/diag.h"

extern "C" {

// --- Debug command server ---
void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
void debug_server_poll(void) {}
void debug_server_get_status(int32_t* running, int32_t* port, int32_t* listen_error) {
    if (running) *running = 0;
    if (port) *port = 0;
    if (listen_error) *listen_error = 0;
}
void debug_server_shutdown(void) {}
void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_sio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}

// --- Trace rings ---
void device_trace_arm(int) {}
void device_trace_note(uint32_t, uint32_t) {}
void event_ring_record(uint32_t, uint32_t) {}
void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
void gpu_timeline_note(uint8_t, uint32_t, uint32_t) {}
void card_data_writes_arm(uint32_t, uint32_t, uint32_t, uint32_t) {}
void card_data_writes_check(uint32_t, uint32_t, uint32_t) {}
void card_read_summary_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*) {}

// --- Parity trace ---
void parity_trace_config(uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t*, int) {}
void parity_trace_arm(int) {}
int parity_trace_is_armed(void) { return 0; }
void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
void parity_trace_record(int, uint32_t, uint32_t, uint32_t, uint32_t, PsxParityReadFn, CPUState*) {}

// --- Crash trace ---
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint16_t) { return 0; }
int32_t ce_profile_json(char*, uint32_t) { return 0; }

// --- Freeze watchdog ---
void freeze_heartbeat_start(const char*) {}
void freeze_heartbeat_set_paused(int) {}
void freeze_heartbeat_fatal_dump(const char*) {}
void psx_freeze_watchdog_values(int* exc, int* cool) {
    *exc = 0;
    *cool = 0;
}

}  // extern "C"
