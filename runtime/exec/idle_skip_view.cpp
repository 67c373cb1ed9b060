#include "runtime/exec/idle_skip_view.h"

namespace {

constinit const IdleSkipView kView = {
    .idle_skip_count = g_idle_skip_count,
    .idle_skip_cycles = g_idle_skip_cycles,
    .idle_skip_enabled = g_idle_skip_enabled,
    .idle_skip_last_pc = g_idle_skip_last_pc,
    .idle_skip_last_quantum = g_idle_skip_last_quantum,
};

}  // namespace

const IdleSkipView& idle_skip_view(void) { return kView; }

void idle_skip_set_enabled(int32_t enabled) { g_idle_skip_enabled = enabled; }
