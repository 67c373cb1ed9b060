// CD-ROM diagnostics: trace ring, command and sector histories, read bursts, per-sector timing
// records with statistics, counters and a one-call state copy. Observes only.
// Readers copy entries without locks and check each entry's sequence field.
#pragma once

#include <cstdint>

extern "C" {

constexpr uint32_t CDROM_TRACE_SLOTS = 65536;
constexpr uint32_t CDROM_HISTORY_SLOTS = 8192;
constexpr uint32_t CDROM_BURST_SLOTS = 128;
constexpr uint32_t CDROM_TIMING_SLOTS = 4096;

struct CdromTraceEntry {
    uint64_t seq;
    int32_t a, b;
    uint32_t func, store_pc, frame, istat;
    uint8_t kind, width;
    uint8_t index_reg, stat_reg, irq_enable, irq_flag, param_count, response_read, response_count;
    uint8_t slot_unread, request_reg, mode_reg, pending_cmd, pending_active, reading, read_cmd;
    int32_t slot_pos, slot_count, pending_left, read_delay;
};

struct CdromCommandRecord {
    uint64_t seq, cycle;
    int32_t frame, func, store_pc, istat;
    uint8_t kind, cmd, param_count;
    uint8_t params[16];
    uint8_t stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t seek_min, seek_sec, seek_sect, read_min, read_sec, read_sect;
    uint8_t read_cmd, reading, pending_cmd, pending_active, queued_cmd, queued_busy;
    uint8_t response_count;
    uint8_t response[16];
};

struct CdromSectorRecord {
    uint64_t seq;
    int32_t block, bytes;
    uint32_t frame;
    uint8_t mode_reg, have_raw, raw_mode;
    uint8_t sub[4];
    uint8_t delivered, xa_decoded, kept_xa;
    uint16_t captured;
    uint8_t data[128];
};

struct CdromBurst {
    uint32_t first_frame, last_frame;
    uint64_t first_tick_ms, last_tick_ms;
    int32_t sectors, rate, divisor;
};

struct CdromTimingRecord {
    uint64_t seq, scheduled, service, armed, exposed;
    int32_t frame, block;
    uint8_t flags;
};

enum : uint8_t {
    CD_TIMING_ANNOUNCED = 0x01,
    CD_TIMING_DMA_REFILL = 0x02,
    CD_TIMING_DEFERRED = 0x04,
    CD_TIMING_LOST = 0x08,
    CD_TIMING_ARMED = 0x10,
    CD_TIMING_EXPOSED = 0x20,
};

struct cdrom_debug_state {
    uint64_t trace_seq;
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t seek_min, seek_sec, seek_sect, pending_cmd, queued_cmd, queued_busy, queued_param_count;
    int32_t disc_present, param_count, response_read, response_count, slot_pos, slot_unread, slot_count;
    int32_t reading, read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, cd_muted;
    int32_t read_delay, present_left, pending_active, pending_left, pending_second_stage, speed_divisor, istat,
        last_sector_lba, last_sector_size, last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
    uint64_t reserved[2];
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t pending_dataready;
};

struct CdromLastSectorInfo {
    int32_t slot_unread, slot_pos, slot_count;
    int32_t lba, size, frame;
    uint8_t mode, have_raw;
};

uint64_t cdrom_debug_get_trace(const CdromTraceEntry** base);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** base);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** base);
void cdrom_debug_clear_trace(void);
// 1: the register trace records from now on; 0: it stops (what it holds stays).
void cdrom_debug_arm_trace(int on);
void cdrom_debug_clear_command_history(void);
void cdrom_debug_clear_sector_history(void);
void cdrom_debug_snapshot(cdrom_debug_state* out);
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, uint8_t* dst, CdromLastSectorInfo* info);
int32_t cdrom_get_bursts(CdromBurst* out, int32_t max);
uint32_t cdrom_get_burst_total(void);
void cdrom_timing_reset(void);
uint64_t cdrom_timing_total(void);
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
void cdrom_timing_stats_json(char* buf, int32_t size);
void cdrom_warm_route_stats_json(char* buf, uint32_t size);

// Interrupt overwrites: a new interrupt code raised over one the guest had not acknowledged.
// Nothing records them yet, so they read zero.
struct CdromOverwrite {
    uint8_t prev_int, new_int;
    uint32_t frame;
};
extern uint32_t g_cd_overwrite_count;
extern CdromOverwrite g_cd_overwrite_first, g_cd_overwrite_last;

}  // extern "C"

// Recording, for the controller's own files.
struct CdWarmCounters {
    uint64_t matches, mismatches, sectors, consumer_waits, consumer_wait_cycles;
};
struct CdCounters {
    uint64_t dataready_fires, int1_pended, int1_lost, ring_starved, ring_dropped;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
};
extern CdCounters g_cd_counters;
extern CdWarmCounters g_cd_warm_counters;

enum CdProbe { CD_PROBE_READ_START, CD_PROBE_PAUSE, CD_PROBE_SEEK, CD_PROBE_MOTOR, CD_PROBE_STOP };

void cd_diag_reset_rings();
// The register trace records only while armed: it is read through the debug server, which arms
// it when it starts (cdrom_debug_arm_trace).
extern int32_t g_cd_trace_armed;
void trace_cdrom_record(char kind, int32_t a, int32_t b, uint8_t width);
inline void trace_cdrom(char kind, int32_t a, int32_t b, uint8_t width = 0) {
    if (g_cd_trace_armed) trace_cdrom_record(kind, a, b, width);
}
void record_command_history(char kind, uint8_t cmd, const uint8_t* params, int count);
void cd_sector_history(int32_t block, int32_t bytes, const uint8_t* data, uint8_t have_raw, uint8_t raw_mode,
                       const uint8_t sub[4], uint8_t delivered, uint8_t xa_decoded, uint8_t kept_xa);
void cd_burst_note_sector();
uint64_t cd_timing_open(uint64_t scheduled, uint64_t service, int32_t block);  // returns its sequence
void cd_timing_flag(uint64_t seq, uint8_t flags);
void cd_timing_armed(uint64_t seq, uint64_t cycle);
void cd_timing_note_int1_armed(uint64_t seq);  // the INT1 of this record is the last armed one
void cd_timing_note_present(uint64_t cycle);   // line 2 raised for an INT1
void cd_timing_stream_start();
void cd_probe(CdProbe probe, int64_t delay);
extern uint64_t s_cd_timing_pending_seq;
extern uint64_t s_cd_timing_current_seq;
void cd_read_start_log(int32_t first_delay);
