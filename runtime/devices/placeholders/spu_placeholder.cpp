// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
#include "runtime/bus/device_ports.h"

extern "C" {
uint32_t spu_read(uint32_t) { return 0; }
void spu_write(uint32_t, uint32_t) {}
uint32_t spu_ctrl_read(void) { return 0; }
}
