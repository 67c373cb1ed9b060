// Stand-in for diagnostics: nothing recorded. Delete when diagnostics land.
#include "main/placeholders/diag_placeholder.h"

#include "runtime/bus/bus_hooks.h"

void psx_freeze_watchdog_values(int* exc, int* cool) {
    *exc = 0;
    *cool = 0;
}
void freeze_heartbeat_set_paused(int) {}

void freeze_heartbeat_start(const char*) {}
// The crash report reads the CPU record through this pointer even without the server.
void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
void debug_server_shutdown(void) {}
void parity_trace_config(uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t*, int) {}
void parity_trace_arm(int) {}
void device_trace_arm(int) {}
