// Stand-in for diagnostics (freeze watchdog): what the host frame calls, and the start-up's
// diagnostics (watchdog start, traces, debug server): nothing is watched, traced or served.
// Delete when diagnostics land.
#pragma once

#include <cstdint>

#include "runtime/exec/cpu_state.h"

// Freeze watchdog: exception and cool-down values, and stall classification pause.
void psx_freeze_watchdog_values(int* exc, int* cool);

void freeze_heartbeat_set_paused(int paused);

void freeze_heartbeat_start(const char* name);
void debug_server_set_cpu(CPUState* cpu);
void debug_server_shutdown(void);
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t saved_pc_offset, uint32_t state_offset,
                         const uint32_t* watch, int count);
void parity_trace_arm(int on);
void device_trace_arm(int on);
