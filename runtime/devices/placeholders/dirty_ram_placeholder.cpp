// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: the execution core (dirty-RAM dispatch and interpreted runs).
#include "runtime/bus/bus_hooks.h"

extern "C" {
uint32_t g_dirty_safe_resume_pc = 0;
void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}
}
