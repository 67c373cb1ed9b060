// A read-only view of the idle skip's switch and counters for the diagnostics, the frontend and
// the shell above the execution core, so that they name none of its globals. Each field refers
// to the live global.
#pragma once

#include "runtime/exec/idle_skip.h"

struct IdleSkipView {
  const decltype(::g_idle_skip_count)& idle_skip_count;
  const decltype(::g_idle_skip_cycles)& idle_skip_cycles;
  const decltype(::g_idle_skip_enabled)& idle_skip_enabled;
  const decltype(::g_idle_skip_last_pc)& idle_skip_last_pc;
  const decltype(::g_idle_skip_last_quantum)& idle_skip_last_quantum;
};

// The view; it never changes, so callers may keep the reference.
const IdleSkipView& idle_skip_view(void);

// The debug server, the shell and the self-check turn idle skipping on and off: -1 unresolved,
// 0 off, 1 on.
void idle_skip_set_enabled(int32_t enabled);
