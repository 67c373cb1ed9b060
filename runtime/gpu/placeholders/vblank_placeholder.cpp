// Stand-in for the vertical-blank tick until the display read-out lands: it only raises
// the interrupt. Delete this file when the real tick lands.
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"

extern "C" {
void gpu_vblank_tick(void) { psx_irq_raise(PSX_IRQ_VBLANK, 0); }
void gpu_vblank_clear_deferred_present(void) {}
}
