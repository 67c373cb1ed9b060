// The operations the bus and the device service call on each device. A device module
// implements exactly these signatures.
#pragma once

#include <cstdint>

extern "C" {

// Every distance is in guest cycles; 0xFFFFFFFF means no event, 0 means due.
inline constexpr uint32_t PSX_NO_EVENT = 0xFFFFFFFFu;

// Devices whose next event may have moved other than by the cycles counted since the device
// service last worked it out (a register access, a restore, the frame's host work, work the drive
// did in an advance, a counter that reached its target or wrapped): the service asks them again
// instead of carrying their distance.
enum {
    PSX_DEV_TIMERS = 1u,
    PSX_DEV_CDROM = 2u,
    PSX_DEV_DMA = 4u,
    PSX_DEV_SIO = 8u,
    PSX_DEV_ALL = 15u,
};
extern uint32_t g_psx_devices_moved;
inline void psx_devices_touch(uint32_t devices) { g_psx_devices_moved |= devices; }
// The same for a device module, which calls it only when it did work: the flags stay the bus's.
void psx_devices_note_moved(uint32_t devices);

// GPU
void gpu_write_gp0(uint32_t word);
void gpu_set_gp0_source(uint32_t address);
// n words at guest address `address` onwards, read from `words` as each is sent, each sent as
// gpu_set_gp0_source then gpu_write_gp0 would; *madr holds the word's address while it is sent.
void gpu_write_gp0_words(const uint32_t* words, uint32_t address, uint32_t n, uint32_t* madr);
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

// Serial port SIO0/SIO1
void sio_init(void);
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
void sio_tick(int32_t cycles);
void sio_advance(uint32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t irq_mask);
// 0 when no byte or acknowledge is in flight: an advance changes nothing, and the distance to the
// next interrupt moves only when the port is accessed.
int sio_timing_active(void);
int sio_card_protocol_active(void);
uint32_t sio_get_seq(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);

// MDEC
void mdec_init(void);
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

// The bus reaches the devices through this table: the devices stand above the bus. The machine's
// bring-up installs the device modules above (machine_install_rooms); a test stands in for a
// device with psx_device_ops_use, or by writing a slot the device service does not carry (the
// registers, the GPU's ports). Before any install no device answers: reads give 0, no event is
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
    // What lets the device service carry a distance between services and pass an advance by.
    int (*dma_quiescent)(void);      // 1 when an advance changes nothing and there is no event
    int (*sio_timing_active)(void);  // 0 when an advance changes nothing
    // Empty: psx_device_gp0_words_by_word. Whoever stands in for the two GP0 slots above puts
    // that here too, so that runs of words reach the stand-ins.
    void (*gpu_write_gp0_words)(const uint32_t*, uint32_t, uint32_t, uint32_t*);
    // The distance to the next DMA interrupt the CPU could take (the idle skip's horizon).
    uint32_t (*dma_cycles_to_deliverable_irq)(uint32_t);
};
// Shared: the bus's table of device calls, called per access by the core and the devices.
extern PsxDeviceOps g_psx_device_ops;
// Each word of a run through the gpu_set_gp0_source and gpu_write_gp0 slots of the table.
void psx_device_gp0_words_by_word(const uint32_t* words, uint32_t address, uint32_t n, uint32_t* madr);
// Makes a copy of *ops (empty slots answering as no device) the table, and the one reset returns to.
void psx_device_ops_install(const PsxDeviceOps* ops);
// Makes a copy of *ops the table until the next reset, leaving the installed one as it was: how a
// test stands in for a device whose advance or distance the device service carries.
void psx_device_ops_use(const PsxDeviceOps* ops);
// Back to the installed table, after a test stood in for a device.
void psx_device_ops_reset(void);
// Whether the counters', the drive's, DMA's and the serial port's entries are the installed ones,
// whose moves the device service hears of (a test's stand-in's are not), as the last install,
// use or reset left them.
int psx_device_ops_carry_sound(void);

}  // extern "C"
