/*
 * Stamps the host counter when a frame body ends; the environment switch is read once, at the
 * first scope's end, then remembered.
 */
#include "main/frontend/runtime_perf_scope.h"

#include "main/frontend/present_cadence.h"
#include "main/frontend/present_reports.h"
#include "runtime/exec/env_switch.h"

RuntimePerfFrameScope::~RuntimePerfFrameScope() {
    if (!g_runtime_perf.checked) {
        g_runtime_perf.enabled = env_switch_read("PSX_RUNTIME_PERF_DIAG", false) ? 1 : 0;
        g_runtime_perf.checked = 1;
    }
    if (g_runtime_perf.enabled) g_runtime_perf.frame_end_stamp = present_counter();
}
