// A read-only view of the machine's floor records (the host frame counter, the CPU record, the
// read watch) for the diagnostics above, so that they name none of its globals. Each field
// refers to the live global.
#pragma once

#include "runtime/links/diag_links.h"

struct LinksView {
  const decltype(::debug_cpu_ptr)& debug_cpu_ptr;
  const decltype(::g_ram_read_watch_active)& ram_read_watch_active;
  const decltype(::s_frame_count)& frame_count;
};

// The view; it never changes, so callers may keep the reference.
const LinksView& links_view(void);

// Diagnostics count the host frames and arm the read watch.
void links_set_frame_count(uint64_t frames);
void links_set_read_watch_active(int32_t on);
void links_set_debug_cpu(CPUState* cpu);
