// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
#include "runtime/bus/device_ports.h"

extern "C" {
void mdec_init(void) {}
uint32_t mdec_read(uint32_t) { return 0; }
void mdec_write(uint32_t, uint32_t) {}
}
