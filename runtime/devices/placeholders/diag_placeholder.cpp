// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: diagnostics and the debug command server (and the host frame counter).
#include "runtime/bus/bus_hooks.h"

extern "C" {
int32_t g_ram_read_watch_active = 0;
CPUState* debug_cpu_ptr = nullptr;
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
void card_data_writes_check(uint32_t, uint32_t, uint32_t) {}
void device_trace_note(uint32_t, uint32_t) {}
void event_ring_record(uint32_t, uint32_t) {}
void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_sio_write(uint32_t, uint32_t, uint32_t) {}
void card_data_writes_arm(uint32_t, uint32_t, uint32_t, uint32_t) {}
void card_read_summary_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
}
