// The device table of the bus, filled with the device modules.
#include "runtime/bus/device_ports.h"

namespace {
constexpr PsxDeviceOps kDefaultOps = {
    .gpu_write_gp0 = gpu_write_gp0,
    .gpu_set_gp0_source = gpu_set_gp0_source,
    .gpu_write_gp1 = gpu_write_gp1,
    .gpu_read_gpustat = gpu_read_gpustat,
    .gpu_read_gpuread = gpu_read_gpuread,
    .gpu_vblank_tick = gpu_vblank_tick,
    .cdrom_read = cdrom_read,
    .cdrom_write = cdrom_write,
    .cdrom_advance = cdrom_advance,
    .cdrom_cycles_to_irq = cdrom_cycles_to_irq,
    .spu_read = spu_read,
    .spu_write = spu_write,
    .spu_ctrl_read = spu_ctrl_read,
    .timers_read = timers_read,
    .timers_write = timers_write,
    .timers_advance = timers_advance,
    .timers_cycles_to_irq = timers_cycles_to_irq,
    .dma_read = dma_read,
    .dma_write = dma_write,
    .dma_write_masked = dma_write_masked,
    .dma_advance = dma_advance,
    .dma_cycles_to_internal_event = dma_cycles_to_internal_event,
    .dma_cycles_to_irq = dma_cycles_to_irq,
    .sio_read = sio_read,
    .sio_write = sio_write,
    .sio_tick = sio_tick,
    .sio_advance = sio_advance,
    .sio_cycles_to_irq = sio_cycles_to_irq,
    .sio_card_protocol_active = sio_card_protocol_active,
    .sio_get_seq = sio_get_seq,
    .sio_card_handoff_on_imask = sio_card_handoff_on_imask,
    .mdec_read = mdec_read,
    .mdec_write = mdec_write,
};
}  // namespace

extern "C" {
PsxDeviceOps g_psx_device_ops = kDefaultOps;
void psx_device_ops_reset(void) { g_psx_device_ops = kDefaultOps; }
}
