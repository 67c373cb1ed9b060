// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"

extern "C" {
void gpu_write_gp0(uint32_t) {}
void gpu_set_gp0_source(uint32_t) {}
void gpu_write_gp1(uint32_t) {}
uint32_t gpu_read_gpustat(void) { return 0; }
uint32_t gpu_read_gpuread(void) { return 0; }
// The real tick raises line 0 again and presents a frame; only the raise matters here.
void gpu_vblank_tick(void) { psx_irq_raise(PSX_IRQ_VBLANK, 0); }
void gpu_vblank_clear_deferred_present(void) {}
}
