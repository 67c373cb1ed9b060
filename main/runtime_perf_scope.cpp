/*
 * Stamps the end of a frame body when the scope is destroyed; the environment switch is read once,
 * at the first destruction, and remembered.
 */
#include "main/runtime_perf_scope.h"

#include "main/placeholders/runtime_perf.h"
#include "platform/sdl_compat.h"
#include "runtime/exec/env_switch.h"

RuntimePerfFrameScope::~RuntimePerfFrameScope() {
    if (!g_runtime_perf.checked) {
        g_runtime_perf.enabled = env_switch_read("PSX_RUNTIME_PERF_DIAG", false) ? 1 : 0;
        g_runtime_perf.checked = 1;
    }
    if (g_runtime_perf.enabled) g_runtime_perf.frame_end_stamp = psx_sdl_performance_counter();
}
