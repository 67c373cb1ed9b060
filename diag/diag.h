// Services of the diagnostics and the debug command server that the layers above them call:
// trace rings, the crash trace, the freeze watchdog, the GPU timeline and the server itself.
// The layers below reach them through runtime/links/diag_links.h, which diag_install_links
// fills.
// Until diagnostics land, diag/placeholders/ answers for them: the server never runs, nothing is
// watched or traced, and only the unknown-dispatch ring (read by the crash report) records.
#pragma once

#include <cstdint>

#include "runtime/exec/cpu_state.h"
#include "runtime/links/diag_links.h"  // the shared globals, the ring records

extern "C" {

// Fills the diagnostics' links table (runtime/links/diag_links.h) and adds their safe-point
// work; the start-up calls it once.
void diag_install_links(void);

// --- Debug command server ---
void debug_server_set_cpu(CPUState* cpu);
void debug_server_poll(void);
void debug_server_get_status(int32_t* running, int32_t* port, int32_t* listen_error);
void debug_server_shutdown(void);
void debug_server_trace_dispatch(uint32_t key);
void debug_server_trace_ram_read_watch(uint32_t ram_off, uint32_t value);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint32_t width);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint32_t width);
void debug_server_log_sio_write(uint32_t address, uint32_t value, uint32_t size);
void debug_server_log_thread_event(uint32_t code, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb, uint32_t pc);
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t code);

// --- Trace rings ---
void device_trace_arm(int on);
void device_trace_note(uint32_t line, uint32_t detail);
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t value);
void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b);
void card_data_writes_arm(uint32_t byte, uint32_t mc_state, uint32_t data_idx, uint32_t slot);
void card_data_writes_check(uint32_t ram_off, uint32_t value, uint32_t width);
void card_read_summary_record(uint32_t slot, uint32_t cmd, uint32_t sector, uint32_t checksum, uint32_t data_idx,
                              const uint8_t* data);

// --- Parity trace ---
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t saved_pc_offset, uint32_t state_offset,
                         const uint32_t* watch, int count);
void parity_trace_arm(int on);
int parity_trace_is_armed(void);
void parity_trace_note_write(uint32_t ram_off, uint32_t width, uint32_t pc);
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, PsxParityReadFn read,
                         CPUState* ctx);

// --- Crash trace: the unknown-dispatch ring and the dispatch ring ---
void psx_unknown_dispatch_record(uint32_t target, uint32_t physical, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t crash_trace_unknown_seq_get(void);
void crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint64_t index);
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint16_t index);
int32_t ce_profile_json(char* buf, uint32_t cap);

// --- Freeze watchdog ---
void freeze_heartbeat_start(const char* name);
// Stall classification pauses while the host is paused on purpose.
void freeze_heartbeat_set_paused(int paused);
void freeze_heartbeat_fatal_dump(const char* reason);
// The exception and cool-down values of the watchdog.
void psx_freeze_watchdog_values(int* exc, int* cool);

}  // extern "C"
