// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
#include "runtime/bus/device_ports.h"

extern "C" {
void timers_init(void) {}
uint32_t timers_read(uint32_t) { return 0; }
void timers_write(uint32_t, uint32_t) {}
void timers_advance(uint32_t) {}
uint32_t timers_cycles_to_irq(uint32_t) { return PSX_NO_EVENT; }
}
