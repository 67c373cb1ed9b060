// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: text guard, dirty pages, kernel blessing and overlay watch.
#include "runtime/bus/bus_hooks.h"

extern "C" {
void dirty_ram_mark_kernel_write(uint32_t) {}
void text_guard_note_write(uint32_t, uint32_t, uint32_t) {}
void overlay_watch_note_write(uint32_t, uint32_t) {}
void memory_bookkeeping_reset(void) {}
void psx_kernel_bless_note_range(uint32_t, uint32_t) {}
}
