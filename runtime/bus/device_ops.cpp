// The device table of the bus: the installed device modules, or no device.
#include "runtime/bus/device_ports.h"

#include "runtime/links/links_table.h"

namespace {

// These stubs put a callable target in each slot of kNoDevices, so callers go through the table
// without testing a slot for null. One stub serves several slots of the same signature.
uint32_t no_read(uint32_t) { return 0; }
uint32_t no_value(void) { return 0; }
uint32_t no_event(uint32_t) { return PSX_NO_EVENT; }
uint32_t no_internal_event(void) { return PSX_NO_EVENT; }
void no_write(uint32_t, uint32_t) {}
void no_masked_write(uint32_t, uint32_t, uint32_t) {}
void no_word(uint32_t) {}
void no_tick(int32_t) {}
void no_note(void) {}
int no_card(void) { return 0; }
int always(void) { return 1; }

// The two skip hints take the cautious answer: dma_quiescent gives 0 and sio_timing_active gives
// 1, so neither tells the device service that an advance may be passed by.
constexpr PsxDeviceOps kNoDevices = {
    .gpu_write_gp0 = no_word,
    .gpu_set_gp0_source = no_word,
    .gpu_write_gp1 = no_word,
    .gpu_read_gpustat = no_value,
    .gpu_read_gpuread = no_value,
    .gpu_vblank_tick = no_note,
    .cdrom_read = no_read,
    .cdrom_write = no_write,
    .cdrom_advance = no_word,
    .cdrom_cycles_to_irq = no_event,
    .spu_read = no_read,
    .spu_write = no_write,
    .spu_ctrl_read = no_value,
    .timers_read = no_read,
    .timers_write = no_write,
    .timers_advance = no_word,
    .timers_cycles_to_irq = no_event,
    .dma_read = no_read,
    .dma_write = no_write,
    .dma_write_masked = no_masked_write,
    .dma_advance = no_word,
    .dma_cycles_to_internal_event = no_internal_event,
    .dma_cycles_to_irq = no_event,
    .sio_read = no_read,
    .sio_write = no_write,
    .sio_tick = no_tick,
    .sio_advance = no_word,
    .sio_cycles_to_irq = no_event,
    .sio_card_protocol_active = no_card,
    .sio_get_seq = no_value,
    .sio_card_handoff_on_imask = no_write,
    .mdec_read = no_read,
    .mdec_write = no_write,
    .gpu_vblank_clear_deferred_present = no_note,
    .dma_quiescent = no_card,
    .sio_timing_active = always,
    .gpu_write_gp0_words = psx_device_gp0_words_by_word,
    .dma_cycles_to_deliverable_irq = no_event,
};

PsxDeviceOps s_installed = kNoDevices;
// Worked out where the table changes, so the device service asks it with one load.
int s_carry_sound = 1;

// Compares the ten entries whose distances or advances the device service carries. Replacing a
// register or GPU slot leaves the result true; replacing one of these ten makes it false.
bool carry_entries_installed(const PsxDeviceOps& o) {
    const PsxDeviceOps& i = s_installed;
    return o.timers_cycles_to_irq == i.timers_cycles_to_irq && o.timers_advance == i.timers_advance &&
           o.dma_cycles_to_internal_event == i.dma_cycles_to_internal_event && o.dma_advance == i.dma_advance &&
           o.dma_quiescent == i.dma_quiescent && o.sio_cycles_to_irq == i.sio_cycles_to_irq &&
           o.sio_advance == i.sio_advance && o.sio_timing_active == i.sio_timing_active &&
           o.cdrom_cycles_to_irq == i.cdrom_cycles_to_irq && o.cdrom_advance == i.cdrom_advance;
}

}  // namespace

extern "C" {
PsxDeviceOps g_psx_device_ops = kNoDevices;
void psx_device_ops_install(const PsxDeviceOps* ops) {
    s_installed = links_complete(ops, kNoDevices);
    g_psx_device_ops = s_installed;
    s_carry_sound = 1;
    // Distances worked out through the previous table say nothing about the new one, so every
    // device is marked to be asked again.
    psx_devices_touch(PSX_DEV_ALL);
}
void psx_device_ops_use(const PsxDeviceOps* ops) {
    g_psx_device_ops = links_complete(ops, kNoDevices);
    s_carry_sound = carry_entries_installed(g_psx_device_ops) ? 1 : 0;
    psx_devices_touch(PSX_DEV_ALL);
}
void psx_device_ops_reset(void) {
    g_psx_device_ops = s_installed;
    s_carry_sound = 1;
    psx_devices_touch(PSX_DEV_ALL);
}
void psx_device_gp0_words_by_word(const uint32_t* words, uint32_t address, uint32_t n, uint32_t* madr) {
    for (uint32_t k = 0; k < n; ++k, address += 4) {
        *madr = address;
        g_psx_device_ops.gpu_set_gp0_source(address);
        g_psx_device_ops.gpu_write_gp0(words[k]);
    }
}
int psx_device_ops_carry_sound(void) { return s_carry_sound; }
}
