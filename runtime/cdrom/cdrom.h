// CD-ROM controller: the four registers at 0x1F801800-0x1F801803, the command set, sector
// reads into an eight-slot ring for the data register and DMA channel 3, XA-ADPCM and CD audio
// into the SPU's CD ring, speed-ups, the snapshot block, the disc roster and the lid.
// One controller per process; everything runs on the emulation thread.
#pragma once

#include <cstdint>

extern "C" {

// Services the controller takes from the machine. By default: the guest clock
// (psx_cycle_count), the interrupt controller, the host frame counter and the SPU's CD ring; the
// DMA channel 3 busy query (the controller stands above the drive) comes with the machine's
// bring-up, and answers "no transfer" before. Tests install their own; a null entry is neutral.
struct CdromLinks {
    uint64_t (*cycle_count)();
    void (*irq_raise)(uint32_t line, uint32_t detail);
    int (*dma_active)();
    uint32_t (*frame_stamp)();
    void (*cd_audio_push)(const int16_t* frames, int count);
    void (*cd_audio_reset)();
};
void cdrom_set_links(const CdromLinks* links);  // null restores the machine's services
// The machine's services: a copy of *links whose empty slots keep the defaults above, installed
// now and restored by cdrom_set_links(null).
void cdrom_install_machine_links(const CdromLinks* links);

// Lifecycle and guest access. init puts the disc at `path` in (null keeps the disc there is;
// a path that cannot be opened leaves the drive empty) and resets the drive; reset returns
// the drive to its power-on state with the disc left in; shutdown takes the disc out and
// resets, and may be called more than once.
void cdrom_init(const char* path);
void cdrom_reset(void);
void cdrom_shutdown(void);
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
int cdrom_has_disc(void);

// Clock.
void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
void cdrom_tick(void);

// Speed-ups.
void cdrom_set_speed(int32_t divisor);
void cdrom_set_game_speed(int32_t divisor);
void cdrom_notify_game_started(void);
void cdrom_set_instant_rate(int32_t n);
int32_t cdrom_get_instant_rate(void);
void cdrom_register_warm_route(int32_t arm_lba, const int32_t* lbas, uint32_t count, int32_t rate);
void cdrom_warm_route_set_enabled(int enabled);
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int32_t cdrom_savestate_boost_vblanks_remaining(void);
void cdrom_resync_deadlines_after_restore(void);

// DMA channel 3.
uint32_t cdrom_dma_read(void);
int cdrom_dma_ready(void);
// The data request is on (request register bit 7). Only the CPU sets it, so while it is off
// channel 3 writes nothing until the CPU runs again.
int cdrom_dma_requested(void);
uint32_t cdrom_dma_sector_word_count(void);

// Snapshot (section 11), disc roster and lid.
uint32_t cdrom_snapshot_bytes(void);
void cdrom_snapshot_write(uint8_t* buffer);
int cdrom_snapshot_read(const uint8_t* buffer, uint32_t size);
void cdrom_disc_roster_set(const char* const* paths, uint32_t count, int32_t selected);
int32_t cdrom_disc_roster_count(void);
const char* cdrom_disc_roster_path(int32_t n);
int32_t cdrom_disc_selected(void);
int cdrom_disc_select(int32_t n);
void debug_force_cd_reinsert(void);
uint32_t cdrom_mounted_sector_count(void);
uint32_t cdrom_mounted_track_count(void);

// State queries.
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
int cdrom_data_read_active(void);
int cdrom_load_in_progress(void);
int cdrom_get_setloc_lba(void);
int cdrom_get_delivered_lba(void);
uint64_t cdrom_get_dataready_fires(void);

}  // extern "C"
