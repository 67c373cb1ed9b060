// The operations the bus and the device service call on each device. A device module
// implements exactly these signatures.
#pragma once

#include <cstdint>

#include "runtime/devices/dma.h"

extern "C" {

// Every distance is in guest cycles; 0xFFFFFFFF means no event, 0 means due.
inline constexpr uint32_t PSX_NO_EVENT = 0xFFFFFFFFu;

// GPU
void gpu_write_gp0(uint32_t word);
void gpu_set_gp0_source(uint32_t address);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);
void gpu_vblank_tick(void);
void gpu_vblank_clear_deferred_present(void);

// CD-ROM (byte registers at 0x1F801800-0x1F801803)
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);

// SPU
uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
uint32_t spu_ctrl_read(void);

// Root counters
void timers_init(void);
uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
void timers_advance(uint32_t cycles);
uint32_t timers_cycles_to_irq(uint32_t irq_mask);

// DMA
void dma_init(void);
uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_irq(uint32_t irq_mask);

// Serial port SIO0/SIO1
void sio_init(void);
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
void sio_tick(int32_t cycles);
void sio_advance(uint32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t irq_mask);
int sio_card_protocol_active(void);
uint32_t sio_get_seq(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);

// MDEC
void mdec_init(void);
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

// The bus reaches the devices through this table: the devices stand above the bus. The machine's
// bring-up installs the device modules above (machine_install_rooms); a test stands in for a
// device by writing its slots. Before any install no device answers: reads give 0, no event is
// due, writes go nowhere.
struct PsxDeviceOps {
    void (*gpu_write_gp0)(uint32_t);
    void (*gpu_set_gp0_source)(uint32_t);
    void (*gpu_write_gp1)(uint32_t);
    uint32_t (*gpu_read_gpustat)(void);
    uint32_t (*gpu_read_gpuread)(void);
    void (*gpu_vblank_tick)(void);
    uint32_t (*cdrom_read)(uint32_t);
    void (*cdrom_write)(uint32_t, uint32_t);
    void (*cdrom_advance)(uint32_t);
    uint32_t (*cdrom_cycles_to_irq)(uint32_t);
    uint32_t (*spu_read)(uint32_t);
    void (*spu_write)(uint32_t, uint32_t);
    uint32_t (*spu_ctrl_read)(void);
    uint32_t (*timers_read)(uint32_t);
    void (*timers_write)(uint32_t, uint32_t);
    void (*timers_advance)(uint32_t);
    uint32_t (*timers_cycles_to_irq)(uint32_t);
    uint32_t (*dma_read)(uint32_t);
    void (*dma_write)(uint32_t, uint32_t);
    void (*dma_write_masked)(uint32_t, uint32_t, uint32_t);
    void (*dma_advance)(uint32_t);
    uint32_t (*dma_cycles_to_internal_event)(void);
    uint32_t (*dma_cycles_to_irq)(uint32_t);
    uint32_t (*sio_read)(uint32_t);
    void (*sio_write)(uint32_t, uint32_t);
    void (*sio_tick)(int32_t);
    void (*sio_advance)(uint32_t);
    uint32_t (*sio_cycles_to_irq)(uint32_t);
    int (*sio_card_protocol_active)(void);
    uint32_t (*sio_get_seq)(void);
    void (*sio_card_handoff_on_imask)(uint32_t, uint32_t);
    uint32_t (*mdec_read)(uint32_t);
    void (*mdec_write)(uint32_t, uint32_t);
    void (*gpu_vblank_clear_deferred_present)(void);
};
extern PsxDeviceOps g_psx_device_ops;
// Makes a copy of *ops (empty slots answering as no device) the table, and the one reset returns to.
void psx_device_ops_install(const PsxDeviceOps* ops);
// Back to the installed table, after a test stood in for a device.
void psx_device_ops_reset(void);

}  // extern "C"
