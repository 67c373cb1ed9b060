// Services of the diagnostics that the layers above them call: the shared globals that stamp
// every diagnostic record, the trace rings the devices, the GPU and the presenter feed, the crash
// trace, the freeze watchdog, and the debug command server's entry points. The layers below
// reach them through runtime/links/diag_links.h, which diag_install_links fills. Each module's
// full interface (readers, switches, tests) is in its own header; diag/README.md maps them.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/links/diag_links.h"  // the frame counter, the CPU record, the read watch, the ring records

extern "C" {

// Fills the diagnostics' links table (runtime/links/diag_links.h); the start-up calls it once.
void diag_install_links(void);

// --- Shared globals ---
// The frame counter, the registered CPU record and the RAM read watch flag live on the
// machine's floor (runtime/links/diag_links.h); the machine sets the counter to 0 at every
// BIOS load.
// The guest address of the last compiled block; nothing writes it, so it reads 0.
extern uint32_t g_psx_last_block;
// Register 31 and register 29 of the registered CPU record; 0 while none is registered.
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);
// Milliseconds the debug server spent sending replies, and the clients it dropped (never any).
uint64_t debug_server_get_tcp_stall_ms(void);
uint32_t debug_server_get_tcp_drops(void);

// --- Debug command server ---
// Registers the CPU record and installs the guest cycle profile (guest_cycle_profile_period
// tells its sampling period).
void debug_server_set_cpu(CPUState* cpu);
// Starts the server on `port` (0 or less: 4370); only --debug-port asks for it. The rest of the
// server's interface is diag/debug_server.h.
void debug_server_init(int32_t port);
// Serves the request a client posted, if any, on the calling (emulation) thread; returns at
// once when the server was never started, nothing is posted or a command is running.
void debug_server_poll(void);
// listening: 1 while the listening socket is open; port; the errno of a failed socket or bind.
void debug_server_get_status(int32_t* running, int32_t* port, int32_t* listen_error);
// Stops the server; a command running still sends what it has. Safe when never started.
void debug_server_shutdown(void);
// Hooks on the hottest paths; they do nothing.
void debug_server_trace_dispatch(uint32_t key);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint32_t width);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint32_t width);
void debug_server_log_sio_write(uint32_t address, uint32_t value, uint32_t size);
void debug_server_log_thread_event(uint32_t code, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb, uint32_t pc);
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t code);
// The read path's hook, called for RAM word reads while g_ram_read_watch_active is set.
void debug_server_trace_ram_read_watch(uint32_t ram_off, uint32_t value);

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
// Watches the calling thread from a thread of its own; once per process.
void freeze_heartbeat_start(const char* name);
// Stall classification pauses while the host is paused on purpose.
void freeze_heartbeat_set_paused(int paused);
// Asks for the one "fatal" freeze dump; safe inside a signal handler.
void freeze_heartbeat_fatal_dump(const char* reason);
// The in-exception flag and the cycles left in the post-exception cool-down, as the watchdog
// samples them.
void psx_freeze_watchdog_values(int* exc, int* cool);

}  // extern "C"
