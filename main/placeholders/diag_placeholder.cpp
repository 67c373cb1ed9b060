// Stand-in for diagnostics and the native code cache's per-frame work: nothing recorded,
// nothing to poll. Delete when diagnostics and the native code cache land.
#include "main/placeholders/diag_placeholder.h"

#include "runtime/bus/bus_hooks.h"

void psx_freeze_watchdog_values(int* exc, int* cool) {
    *exc = 0;
    *cool = 0;
}
void overlay_autocapture_tick(void) {}
void freeze_heartbeat_set_paused(int) {}

void freeze_heartbeat_start(const char*) {}
// The crash report reads the CPU record through this pointer even without the server.
void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
void debug_server_shutdown(void) {}
void parity_trace_config(uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t*, int) {}
void parity_trace_arm(int) {}
void device_trace_arm(int) {}

void overlay_autocapture_shutdown(void) {}
void overlay_capture_wait_pending(void) {}
void overlay_capture_write_json(void) {}
