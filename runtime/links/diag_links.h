// What the layers below the diagnostics ask of them: the debug server's hooks, the trace rings,
// the crash trace, the freeze watchdog's fatal dump and the presenter's latency marks. The
// defaults answer as if there were no diagnostics: nothing is traced, the server never runs and
// the rings read back empty, except the unknown-dispatch ring, which records because the crash
// report reads it. diag_install_links (diag/) fills the table at start-up.
#pragma once

#include <cstdint>

// The CPU record is the bus's, a layer up (runtime/bus/cpu_state.h); these slots only pass it on.
struct CPUState;

extern "C" {

// The host frame counter: 0 at start-up, counted by the presenter once per host frame; everyone
// else reads it (or its low 32 bits) as a frame stamp. It lives on the machine's floor, so
// programs that run the machine without presenting (psx-run, tests, benchmarks) read 0.
extern uint64_t s_frame_count;  // shared: the host frame stamp every layer stamps its records with, read per event
// The CPU record registered at start-up (null until then); the crash report reads it.
extern CPUState* debug_cpu_ptr;  // shared: the CPU record the bus, the core and the GPU read on their trace paths
// Set while the debug server watches RAM word reads (tested on the read path).
extern int32_t g_ram_read_watch_active;  // shared: the read watch the bus, the core and the DMA test per load

struct PsxUnknownDispatchRecord {
    uint64_t seq;
    uint32_t target, physical, ra, a0, a1, frame;
};
typedef uint32_t (*PsxParityReadFn)(CPUState* ctx, uint32_t address);

}  // extern "C"

struct DiagLinks {
    // Debug command server.
    void (*debug_server_get_status)(int32_t* running, int32_t* port, int32_t* listen_error);
    void (*debug_server_trace_dispatch)(uint32_t key);
    void (*debug_server_trace_ram_read_watch)(uint32_t ram_off, uint32_t value);
    void (*debug_server_trace_mmio_read)(uint32_t address, uint32_t value, uint32_t width);
    void (*debug_server_trace_mmio_write)(uint32_t address, uint32_t value, uint32_t width);
    void (*debug_server_log_sio_write)(uint32_t address, uint32_t value, uint32_t size);
    void (*debug_server_log_thread_event)(uint32_t code, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb,
                                          uint32_t pc);
    void (*debug_server_log_restore_event)(uint32_t kind, uint32_t pc, uint32_t code);
    // Trace rings.
    void (*device_trace_note)(uint32_t line, uint32_t detail);
    void (*event_ring_record)(uint32_t kind, uint32_t detail);
    void (*event_ring_record_aux)(uint32_t kind, uint32_t detail, uint32_t value);
    void (*gpu_timeline_note)(uint8_t kind, uint32_t a, uint32_t b);
    void (*card_data_writes_arm)(uint32_t byte, uint32_t mc_state, uint32_t data_idx, uint32_t slot);
    void (*card_data_writes_check)(uint32_t ram_off, uint32_t value, uint32_t width);
    void (*card_read_summary_record)(uint32_t slot, uint32_t cmd, uint32_t sector, uint32_t checksum, uint32_t data_idx,
                                     const uint8_t* data);
    // Parity trace.
    int (*parity_trace_is_armed)(void);
    void (*parity_trace_note_write)(uint32_t ram_off, uint32_t width, uint32_t pc);
    void (*parity_trace_record)(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, PsxParityReadFn read,
                                CPUState* ctx);
    // Crash trace: the unknown-dispatch ring and the dispatch ring.
    void (*psx_unknown_dispatch_record)(uint32_t target, uint32_t physical, uint32_t ra, uint32_t a0, uint32_t a1);
    uint64_t (*crash_trace_unknown_seq_get)(void);
    void (*crash_trace_unknown_get)(PsxUnknownDispatchRecord* out, uint64_t index);
    uint64_t (*crash_trace_dispatch_seq_get)(void);
    uint32_t (*crash_trace_dispatch_ring_get)(uint16_t index);
    int32_t (*ce_profile_json)(char* buf, uint32_t cap);
    // Freeze watchdog.
    void (*freeze_heartbeat_fatal_dump)(const char* reason);
    // Frame latency ring: mark 1 (paced), 2 (swap begin) or 3 (swap end) of the current frame.
    void (*latency_ring_mark)(int stage);
};

// Shared: a table of the layer above, filled once by its owner and called through on hot paths.
extern DiagLinks g_diag_links;
// Installs a copy of *links whose empty slots take the defaults; null restores every default.
void diag_set_links(const DiagLinks* links);

// The dispatch trace through the table, for the plain function pointers handed to compiled code.
extern "C" void diag_links_trace_dispatch(uint32_t key);
