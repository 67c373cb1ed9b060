// The controller's one state record and the operations its source files share.
// Not for callers outside runtime/cdrom.
#pragma once

#include <cstdint>

#include "runtime/bus/device_ports.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/iso_access.h"

constexpr int CD_RING_SLOTS = 8;
constexpr int CD_SLOT_BYTES = 2340;
// Most sectors instant mode delivers per frame.
constexpr int32_t CD_INSTANT_RATE_MAX = 4096;
constexpr int CD_RAW_BYTES = 2352;
constexpr uint32_t CD_IRQ_PRESENT_DELAY = 5000;
constexpr uint32_t CD_DATAREADY_DELAY = 500;
constexpr int32_t CD_PERIOD_1X = 451584;
constexpr int32_t CD_PERIOD_2X = 225792;
constexpr int32_t CD_FRAME_CYCLES = 564480;
constexpr int32_t CD_ACCEL_FLOOR = 500;
constexpr uint64_t CD_LID_CYCLES = 67737600;
constexpr int CD_MAX_WARM_ROUTES = 16;
constexpr int CD_WARM_ROUTE_MAX_LBAS = 64;

struct CdSlot {
    uint8_t data[CD_SLOT_BYTES];
    int32_t count;  // 0: empty
    int32_t pos;
};

struct CdPending {
    uint8_t cmd;
    int32_t active;
    int32_t second_stage;
    uint64_t due;
};

struct CdQueued {
    uint8_t cmd;
    uint8_t params[16];
    int32_t count;
    int32_t busy;
};

struct CdLid {
    uint64_t close_due;  // 0: none
    uint8_t open;
    uint8_t report_latch;
};

struct CdWarmRoute {
    int32_t arm_lba;
    int32_t lbas[CD_WARM_ROUTE_MAX_LBAS];
    int32_t count;
    int32_t rate;
};

struct CdromState {
    // Registers.
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t filter_file, filter_channel, cd_muted;
    uint8_t cd_pending_vol[4], cd_decode_vol[4];  // LL, LR, RL, RR

    // Queues.
    uint8_t param_fifo[16];
    int32_t param_count;
    uint8_t response_fifo[16];
    int32_t response_count, response_read;

    // Positions.
    uint8_t seek_min, seek_sec, seek_sect;
    int32_t setloc_lba;  // -1: none
    uint8_t setloc_pending;
    int32_t setloc_seek_far;
    int32_t read_min, read_sec, read_sect;
    uint8_t read_cmd;
    int32_t reading;

    // Interrupt delivery.
    uint64_t irq_present_due;
    int32_t intc_request_latched;
    uint32_t irq_generation, intc_latched_generation;

    CdPending pending;
    CdQueued queued;

    IsoDisc* iso;
    CdLid lid;
    uint8_t lid_irq_pending;

    // Data-read schedule.
    int32_t read_delay;
    uint64_t next_due;  // diagnostic copy of the schedule, 0 when no read runs
    int32_t accel_block_accum;
    uint8_t pending_dataready, pending_dataready_stat;
    int32_t pending_dataready_slot;
    uint64_t pending_present_due;

    // Sector ring and the last sector.
    CdSlot ring[CD_RING_SLOTS];
    int32_t ring_write, ring_read;
    uint8_t last_sector_buffer[CD_SLOT_BYTES];
    int32_t last_sector_size, last_sector_lba, last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
    uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;

    // XA decoder.
    int32_t xa_hist_l[2], xa_hist_r[2];  // newest, older
    uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
    int32_t xa_stream_active;
    int32_t xa_data_end_pending;

    // CD audio.
    int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
    uint64_t cdda_sectors_played;
};

extern CdromState g_cd;
extern CdromLinks g_cd_links;

extern "C" {
void savestate_set_disc_scope(int disc);  // savestate file names per disc (0: none)
extern int32_t g_disc_speed_divisor;
extern int32_t g_game_divisor;
extern int32_t g_instant_max_per_frame;
}

// The device service carries the drive's next event between its searches: whatever may move it
// other than by the cycles counted (a register write, work an advance does, a reset or restore)
// says so here, and the service asks again.
inline void cd_moved() { psx_devices_note_moved(PSX_DEV_CDROM); }

// Machine services through the links.
uint64_t cd_now();
uint32_t cd_frame();
int cd_dma_active();
void cd_audio_push(const int16_t* frames, int count);
void cd_audio_reset();

// Registers and commands (cdrom.cpp).
void set_irq(uint8_t n);
void present_cdrom_irq();
void process_pending();
void present_lid_open_irq_if_ready();
void run_queued_command_if_idle();
void cd_set_response(const uint8_t* bytes, int n);
int cd_disc_present();

// Timing (cdrom_timing.cpp).
int32_t cd_sector_delay(int first);
void cd_timing_reset_state();  // speed-up state cleared by cdrom_init
void cd_warm_route_on_setloc(int32_t lba);
void cd_warm_route_drop();
int cd_warm_route_active();
int32_t cd_warm_route_rate();
int32_t cd_pause_delay();
int32_t cd_motor_delay();
int32_t cd_seek_delay();
int32_t cd_accelerate(int64_t cycles);
void cd_lid_step();
// Cycles for which the interrupt flags stay as they are with no guest access; 0 when unsure.
uint32_t cd_quiet_cycles();

// Streaming (cdrom_stream.cpp).
void start_read_stream(uint8_t cmd);
int read_sector_at(int minute, int second, int sector);
void deliver_cdda_data_end();
void cd_play_cdda_sector();
void cd_stop_read();
void cd_stop_cdda();
void cd_xa_reset();
void cd_ring_clear();
int cd_slot_unread(const CdSlot* s);
int cd_current_slot_unread();
void cd_note_starved();
void cd_advance_read_position();
int32_t cd_msf_to_lba(int m, int s, int f);
uint8_t cd_bcd(int v);
