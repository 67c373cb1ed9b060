// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
#include "runtime/bus/device_ports.h"

extern "C" {
void sio_init(void) {}
uint32_t sio_read(uint32_t) { return 0; }
void sio_write(uint32_t, uint32_t) {}
void sio_tick(int32_t) {}
void sio_advance(uint32_t) {}
uint32_t sio_cycles_to_irq(uint32_t) { return PSX_NO_EVENT; }
int sio_card_protocol_active(void) { return 0; }
uint32_t sio_get_seq(void) { return 0; }
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
}
