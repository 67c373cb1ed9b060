// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
#include "runtime/bus/device_ports.h"
#include "runtime/exec/cycles.h"

extern "C" {
int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
void dma_init(void) {}
uint32_t dma_read(uint32_t) { return 0; }
void dma_write(uint32_t, uint32_t) {}
void dma_write_masked(uint32_t, uint32_t, uint32_t) {}
void dma_advance(uint32_t) {}
uint32_t dma_cycles_to_internal_event(void) { return PSX_NO_EVENT; }
uint32_t dma_cycles_to_irq(uint32_t) { return PSX_NO_EVENT; }
int dma_cdrom_transfer_active(void) { return 0; }
}
