// A read-only view of the idle-skip counters for the diagnostics above, so that they name none
// of the devices' globals. Each field refers to the live global.
#pragma once

#include "runtime/exec/idle_skip.h"

struct DevicesView {
  const decltype(::g_idle_skip_count)& idle_skip_count;
  const decltype(::g_idle_skip_cycles)& idle_skip_cycles;
  const decltype(::g_idle_skip_enabled)& idle_skip_enabled;
  const decltype(::g_idle_skip_last_pc)& idle_skip_last_pc;
  const decltype(::g_idle_skip_last_quantum)& idle_skip_last_quantum;
};

// The view; it never changes, so callers may keep the reference.
const DevicesView& devices_view(void);

// The debug server turns idle skipping on and off: -1 unresolved, 0 off, 1 on.
void devices_set_idle_skip_enabled(int32_t enabled);
