/*
 * Binds constant references to the three globals at compile time, so the view shows each setter's
 * write at once and works even during static initialization.
 */
#include "runtime/links/links_view.h"

namespace {

constinit const LinksView kView = {
    .debug_cpu_ptr = debug_cpu_ptr,
    .ram_read_watch_active = g_ram_read_watch_active,
    .frame_count = s_frame_count,
};

}  // namespace

const LinksView& links_view(void) { return kView; }

void links_set_frame_count(uint64_t frames) { s_frame_count = frames; }

void links_set_read_watch_active(int32_t on) { g_ram_read_watch_active = on; }

void links_set_debug_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
