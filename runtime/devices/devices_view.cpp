/*
 * Binds constant references to the live idle-skip globals once and hands them out as a view, while
 * the setter writes the enable flag directly.
 */
#include "runtime/devices/devices_view.h"

namespace {

constinit const DevicesView kView = {
    .idle_skip_count = g_idle_skip_count,
    .idle_skip_cycles = g_idle_skip_cycles,
    .idle_skip_enabled = g_idle_skip_enabled,
    .idle_skip_last_pc = g_idle_skip_last_pc,
    .idle_skip_last_quantum = g_idle_skip_last_quantum,
};

}  // namespace

const DevicesView& devices_view(void) { return kView; }

void devices_set_idle_skip_enabled(int32_t enabled) { g_idle_skip_enabled = enabled; }
