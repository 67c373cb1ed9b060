// CD-ROM diagnostics: rings, histories, bursts, timing records, statistics and state queries.
#include "runtime/cdrom/cdrom_diag.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/json_out.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/exec/env_switch.h"

// Records what the drive does as it runs and hands those records to debug readers. The controller
// calls the recording functions, which take their values from g_cd, the guest clock and the frame
// counter and store them at a running number modulo a fixed array size, so new records replace the
// oldest. Timing records are filled in stages: cd_timing_open returns a sequence number, later
// calls add flags and cycles through it, and cdrom_timing_stats_json sums up those still held. The
// burst ring also feeds cdrom_load_in_progress, so a change to it shows beyond the debug output.
CdCounters g_cd_counters;
CdWarmCounters g_cd_warm_counters;
// ~0 stands for "no record": timing_at returns null for it, so flagging or arming through it does
// nothing.
uint64_t s_cd_timing_pending_seq = ~0ull;
// Holds the sequence of the record opened last; cd_timing_open sets it.
uint64_t s_cd_timing_current_seq = ~0ull;

// Fills ten values in the order cdrom_warm_route_stats_json prints them. cd_burst_note_sector
// depends on two positions, 3 (active) and 8 (rate), so a reordering must be carried into both
// functions.
void cd_warm_route_stats(int32_t out[10]);

namespace {

CdromTraceEntry s_trace[CDROM_TRACE_SLOTS];
// Number of the next record, which is also how many were written since the last clear. The newest
// entry therefore sits at (s_trace_seq - 1) modulo the ring size. The command and sector counters
// work the same way.
uint64_t s_trace_seq = 0;
CdromCommandRecord s_commands[CDROM_HISTORY_SLOTS];
uint64_t s_command_seq = 0;
CdromSectorRecord s_sectors[CDROM_HISTORY_SLOTS];
uint64_t s_sector_seq = 0;
CdromBurst s_bursts[CDROM_BURST_SLOTS];
// Counts the bursts opened so far, not the slots in use. With 130 opened, the newest is in slot
// 129 % 128 = 1. cd_diag_reset_rings leaves it alone.
uint32_t s_burst_count = 0;
CdromTimingRecord s_timing[CDROM_TIMING_SLOTS];
uint64_t s_timing_total = 0;
// Timing record of the INT1 armed last. cd_timing_note_present is given no sequence, so it finds
// its record through this one.
uint64_t s_cd_timing_irq_seq = ~0ull;
// First sequence and start cycle of the statistics window. cdrom_timing_reset moves these instead
// of clearing records, so sequences already handed out stay usable.
uint64_t s_timing_reset_seq = 0;
uint64_t s_timing_reset_cycle = 0;
uint64_t s_stream_starts = 0;
// Indexed by CdProbe; the names array in cdrom_timing_stats_json has to keep the order of that
// enum.
uint64_t s_probe_count[5], s_probe_cycles[5];

int32_t pending_left() {
    if (!g_cd.pending.active) return 0;
    uint64_t now = cd_now();
    // Tested before the subtraction, because both values are unsigned and an overdue command would
    // otherwise wrap to a huge number.
    if (g_cd.pending.due <= now) return 0;
    uint64_t d = g_cd.pending.due - now;
    // Distances that do not fit a signed 32-bit value are held at the largest one rather than
    // turning negative.
    return d > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)d;
}

// The steady clock does not jump when the host's time is set, but it has no calendar meaning: use
// only the difference between two ticks.
uint64_t host_ms() {
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

CdromTimingRecord* timing_at(uint64_t seq) {
    // Rejects numbers not yet issued and those whose slot has been reused. With 5000 records
    // opened and 4096 slots, sequence 904 is still held (5000 - 904 = 4096), while 903 is gone.
    if (seq == ~0ull || seq >= s_timing_total || s_timing_total - seq > CDROM_TIMING_SLOTS) return nullptr;
    CdromTimingRecord* r = &s_timing[seq % CDROM_TIMING_SLOTS];
    // The stored number must match as well, so that a slot is not taken for a record it does not
    // hold.
    return r->seq == seq ? r : nullptr;
}

int bisect_on() {
    // -1 means not read yet. The switch is looked up on the first call and kept, so changing the
    // environment afterwards has no effect.
    static int cached = -1;
    if (cached < 0) {
        cached = env_switch_read("PSX_RB_CD_BISECT", false) ? 1 : 0;
    }
    return cached;
}

}  // namespace

// Clears the slots a ring has written (slot k holds record k modulo its size): the rings are
// megabytes, and clearing what was never written would fault all of them in at every reset.
template <class T, size_t N>
void clear_written(T (&ring)[N], uint64_t& seq) {
    // After 100 records in an 8192-slot ring, 100 slots are cleared; after 10000, all 8192. seq
    // has to be read here before it goes back to zero, since it tells how far the ring was filled.
    memset(ring, 0, sizeof(T) * (seq < N ? seq : N));
    seq = 0;
}

// Restarts these three rings at sequence 0, so a reader that remembers a position must expect the
// count to drop. Bursts, timing records and counters are kept.
void cd_diag_reset_rings() {
    clear_written(s_trace, s_trace_seq);
    clear_written(s_commands, s_command_seq);
    clear_written(s_sectors, s_sector_seq);
}

int32_t g_cd_trace_armed = 0;

// Does not look at g_cd_trace_armed itself; the inline trace_cdrom does, which keeps an unarmed
// trace down to one test. The slot is not cleared first, so a field added to CdromTraceEntry must
// be assigned here or it keeps the value of the record it replaces.
void trace_cdrom_record(char kind, int32_t a, int32_t b, uint8_t width) {
    CdromTraceEntry& e = s_trace[s_trace_seq % CDROM_TRACE_SLOTS];
    // The slot the guest is reading from, so slot_pos and slot_count show how far the data
    // register or DMA has got.
    const CdSlot& slot = g_cd.ring[g_cd.ring_read];
    e.seq = s_trace_seq++;
    e.a = a;
    e.b = b;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.frame = cd_frame();
    e.istat = i_stat;
    e.kind = (uint8_t)kind;
    e.width = width;
    e.index_reg = g_cd.index_reg;
    e.stat_reg = g_cd.stat_reg;
    e.irq_enable = g_cd.irq_enable;
    e.irq_flag = g_cd.irq_flag;
    e.param_count = (uint8_t)g_cd.param_count;
    e.response_read = (uint8_t)g_cd.response_read;
    e.response_count = (uint8_t)g_cd.response_count;
    e.slot_unread = (uint8_t)cd_slot_unread(&slot);
    e.request_reg = g_cd.request_reg;
    e.mode_reg = g_cd.mode_reg;
    e.pending_cmd = g_cd.pending.cmd;
    e.pending_active = (uint8_t)g_cd.pending.active;
    e.reading = (uint8_t)g_cd.reading;
    e.read_cmd = g_cd.read_cmd;
    e.slot_pos = slot.pos;
    e.slot_count = slot.count;
    e.pending_left = pending_left();
    e.read_delay = g_cd.read_delay;
}

void record_command_history(char kind, uint8_t cmd, const uint8_t* params, int count) {
    CdromCommandRecord& r = s_commands[s_command_seq % CDROM_HISTORY_SLOTS];
    // Clears what the previous record left, so parameter and response bytes past their counts read
    // as zero.
    memset(&r, 0, sizeof r);
    r.seq = s_command_seq++;
    r.cycle = cd_now();
    r.frame = (int32_t)cd_frame();
    r.func = (int32_t)g_debug_current_func_addr;
    r.store_pc = (int32_t)g_debug_last_store_pc;
    r.istat = (int32_t)i_stat;
    r.kind = (uint8_t)kind;
    r.cmd = cmd;
    // Limits the count to the 16-byte array before it is used as the copy length. params must hold
    // at least that many bytes.
    r.param_count = (uint8_t)(count > 16 ? 16 : count);
    memcpy(r.params, params, r.param_count);
    r.stat_reg = g_cd.stat_reg;
    r.request_reg = g_cd.request_reg;
    r.irq_enable = g_cd.irq_enable;
    r.irq_flag = g_cd.irq_flag;
    r.mode_reg = g_cd.mode_reg;
    r.seek_min = g_cd.seek_min, r.seek_sec = g_cd.seek_sec, r.seek_sect = g_cd.seek_sect;
    r.read_min = (uint8_t)g_cd.read_min, r.read_sec = (uint8_t)g_cd.read_sec, r.read_sect = (uint8_t)g_cd.read_sect;
    r.read_cmd = g_cd.read_cmd;
    r.reading = g_cd.reading ? 1 : 0;
    r.pending_cmd = g_cd.pending.cmd;
    r.pending_active = g_cd.pending.active ? 1 : 0;
    r.queued_cmd = g_cd.queued.cmd;
    r.queued_busy = g_cd.queued.busy ? 1 : 0;
    r.response_count = (uint8_t)(g_cd.response_count > 16 ? 16 : g_cd.response_count);
    // Copies from the start of the FIFO, not from response_read, so bytes the guest has already
    // taken are included.
    memcpy(r.response, g_cd.response_fifo, r.response_count);
}

void cd_sector_history(int32_t block, int32_t bytes, const uint8_t* data, uint8_t have_raw, uint8_t raw_mode,
                       const uint8_t sub[4], uint8_t delivered, uint8_t xa_decoded, uint8_t kept_xa) {
    CdromSectorRecord& r = s_sectors[s_sector_seq % CDROM_HISTORY_SLOTS];
    r.seq = s_sector_seq++;
    r.block = block;
    r.bytes = bytes;
    r.frame = cd_frame();
    r.mode_reg = g_cd.mode_reg;
    r.have_raw = have_raw;
    r.raw_mode = raw_mode;
    memcpy(r.sub, sub, 4);
    r.delivered = delivered;
    r.xa_decoded = xa_decoded;
    r.kept_xa = kept_xa;
    r.captured = 128;
    // Copies 128 bytes whatever `bytes` says, so the caller must pass a buffer of at least that
    // size.
    memcpy(r.data, data, 128);
}

void cd_burst_note_sector() {
    uint32_t frame = cd_frame();
    uint64_t tick = host_ms();
    CdromBurst* b = s_burst_count ? &s_bursts[(s_burst_count - 1) % CDROM_BURST_SLOTS] : nullptr;
    // A sector joins the running burst if it comes no more than 30 frames after the last one. With
    // last_frame 100, a sector at frame 130 extends the burst and one at 131 opens a new one.
    if (!b || b->last_frame + 30 < frame) {
        b = &s_bursts[s_burst_count % CDROM_BURST_SLOTS];
        s_burst_count++;
        b->first_frame = frame;
        b->first_tick_ms = tick;
        b->sectors = 1;
    } else {
        b->sectors++;
    }
    b->last_frame = frame;
    b->last_tick_ms = tick;
    int32_t stats[10];
    cd_warm_route_stats(stats);
    // While a warm route is active, its rate is recorded and the divisor is stored as 0; otherwise
    // both come from the general speed settings. They are rewritten for each sector, so a burst
    // shows the settings of its last one.
    b->rate = stats[3] ? stats[8] : g_instant_max_per_frame;
    b->divisor = stats[3] ? 0 : g_disc_speed_divisor;
}

uint64_t cd_timing_open(uint64_t scheduled, uint64_t service, int32_t block) {
    // The total keeps growing across cdrom_timing_reset; timing_at relies on it to tell which
    // slots have been reused.
    uint64_t seq = s_timing_total++;
    CdromTimingRecord& r = s_timing[seq % CDROM_TIMING_SLOTS];
    memset(&r, 0, sizeof r);
    r.seq = seq;
    r.scheduled = scheduled;
    r.service = service;
    r.frame = (int32_t)cd_frame();
    r.block = block;
    s_cd_timing_current_seq = seq;
    return seq;
}

void cd_timing_flag(uint64_t seq, uint8_t flags) {
    // Flags are added, not replaced. If the record has been overwritten in the meantime, the call
    // has no effect.
    if (CdromTimingRecord* r = timing_at(seq)) r->flags |= flags;
}

void cd_timing_armed(uint64_t seq, uint64_t cycle) {
    if (CdromTimingRecord* r = timing_at(seq)) {
        // Arming the same record again replaces the cycle, unlike the exposure below, which keeps
        // its first value.
        r->armed = cycle;
        r->flags |= CD_TIMING_ARMED;
    }
}

void cd_timing_note_int1_armed(uint64_t seq) { s_cd_timing_irq_seq = seq; }

void cd_timing_note_present(uint64_t cycle) {
    CdromTimingRecord* r = timing_at(s_cd_timing_irq_seq);
    // The first presentation counts. If the line is raised again for the same INT1, the flag is
    // already set and the measured delay stays as it was.
    if (r && !(r->flags & CD_TIMING_EXPOSED)) {
        r->exposed = cycle;
        r->flags |= CD_TIMING_EXPOSED;
    }
}

void cd_timing_stream_start() { s_stream_starts++; }

void cd_probe(CdProbe probe, int64_t delay) {
    s_probe_count[probe]++;
    // A negative delay still counts as an event but adds no cycles; cast directly to unsigned, it
    // would wreck the sum.
    s_probe_cycles[probe] += (uint64_t)(delay < 0 ? 0 : delay);
}

void cd_read_start_log(int32_t first_delay) {
    if (!bisect_on()) return;
    uint64_t now = cd_now();
    // Cycles until the interrupt is presented, with 0 for both no deadline and one already passed.
    int32_t present = g_cd.irq_present_due > now ? (int32_t)(g_cd.irq_present_due - now) : 0;
    fprintf(
        stderr,
        "morvex: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d seek=%02d:%02d:%02d "
        "irq_f=%02x present_d=%d\n",
        (unsigned long long)now, interrupts_get_cycles_since_vblank(), first_delay, g_cd.mode_reg, g_disc_speed_divisor,
        g_cd.read_cmd, cd_msf_to_lba(g_cd.read_min, g_cd.read_sec, g_cd.read_sect), g_cd.read_min, g_cd.read_sec,
        g_cd.read_sect, g_cd.irq_flag, present);
}

extern "C" {

uint64_t cdrom_debug_get_trace(const CdromTraceEntry** base) {
    // The pointer leads to the live ring, not a copy. The return value is the number of records
    // written since the last clear, so valid entries run back from that number minus one, at most
    // one ring's length.
    if (base) *base = s_trace;
    return s_trace_seq;
}

uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** base) {
    if (base) *base = s_commands;
    return s_command_seq;
}

uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** base) {
    if (base) *base = s_sectors;
    return s_sector_seq;
}

void cdrom_debug_clear_trace(void) {
    clear_written(s_trace, s_trace_seq);
}

void cdrom_debug_arm_trace(int on) { g_cd_trace_armed = on ? 1 : 0; }

void cdrom_debug_clear_command_history(void) {
    clear_written(s_commands, s_command_seq);
}

void cdrom_debug_clear_sector_history(void) {
    clear_written(s_sectors, s_sector_seq);
}

void cdrom_debug_snapshot(cdrom_debug_state* out) {
    if (!out) return;
    // Fields not assigned below, such as the reserved words, reach the caller as zero.
    memset(out, 0, sizeof *out);
    const uint64_t now = cd_now();
    const CdSlot& slot = g_cd.ring[g_cd.ring_read];
    out->trace_seq = s_trace_seq;
    out->index_reg = g_cd.index_reg, out->stat_reg = g_cd.stat_reg, out->request_reg = g_cd.request_reg;
    out->irq_enable = g_cd.irq_enable, out->irq_flag = g_cd.irq_flag, out->mode_reg = g_cd.mode_reg;
    out->seek_min = g_cd.seek_min, out->seek_sec = g_cd.seek_sec, out->seek_sect = g_cd.seek_sect;
    out->pending_cmd = g_cd.pending.cmd, out->queued_cmd = g_cd.queued.cmd;
    out->queued_busy = (uint8_t)g_cd.queued.busy, out->queued_param_count = (uint8_t)g_cd.queued.count;
    out->disc_present = cd_disc_present();
    out->param_count = g_cd.param_count, out->response_read = g_cd.response_read;
    out->response_count = g_cd.response_count;
    out->slot_pos = slot.pos, out->slot_unread = cd_slot_unread(&slot), out->slot_count = slot.count;
    out->reading = g_cd.reading, out->read_min = g_cd.read_min, out->read_sec = g_cd.read_sec;
    out->read_sect = g_cd.read_sect;
    out->read_cmd = g_cd.read_cmd, out->filter_file = g_cd.filter_file, out->filter_channel = g_cd.filter_channel;
    out->cd_muted = g_cd.cd_muted;
    out->read_delay = g_cd.read_delay;
    out->present_left = g_cd.irq_present_due > now ? (int32_t)(g_cd.irq_present_due - now) : 0;
    out->pending_active = g_cd.pending.active;
    out->pending_left = pending_left();
    out->pending_second_stage = g_cd.pending.second_stage;
    out->speed_divisor = g_disc_speed_divisor;
    out->istat = (int32_t)i_stat;
    out->last_sector_lba = g_cd.last_sector_lba, out->last_sector_size = g_cd.last_sector_size;
    out->last_sector_frame = g_cd.last_sector_frame;
    out->last_sector_mode = g_cd.last_sector_mode, out->last_sector_have_raw = g_cd.last_sector_have_raw;
    out->int1_pended = g_cd_counters.int1_pended, out->int1_lost = g_cd_counters.int1_lost;
    out->ring_starved = g_cd_counters.ring_starved, out->ring_dropped = g_cd_counters.ring_dropped;
    out->accel_consumer_waits = g_cd_counters.accel_consumer_waits;
    out->accel_consumer_wait_cycles = g_cd_counters.accel_consumer_wait_cycles;
    out->pending_dataready = g_cd.pending_dataready;
}

uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, uint8_t* dst, CdromLastSectorInfo* info) {
    const CdSlot& slot = g_cd.ring[g_cd.ring_read];
    // The description is filled in even when no bytes can be copied, so a caller can pass a null
    // dst to ask for the size first.
    if (info) {
        info->slot_unread = cd_slot_unread(&slot);
        info->slot_pos = slot.pos;
        info->slot_count = slot.count;
        info->lba = g_cd.last_sector_lba;
        info->size = g_cd.last_sector_size;
        info->frame = g_cd.last_sector_frame;
        info->mode = g_cd.last_sector_mode;
        info->have_raw = g_cd.last_sector_have_raw;
    }
    uint32_t size = g_cd.last_sector_size > 0 ? (uint32_t)g_cd.last_sector_size : 0;
    // offset is checked before size - offset is formed below, which would otherwise wrap.
    if (!dst || size == 0 || offset >= size) return 0;
    // Copies what is left or what was asked for, whichever is less: with size 2048, offset 2000
    // and length 100, it copies 48 bytes.
    uint32_t n = size - offset < length ? size - offset : length;
    memcpy(dst, g_cd.last_sector_buffer + offset, n);
    return n;
}

int32_t cdrom_get_bursts(CdromBurst* out, int32_t max) {
    if (!out || max <= 0) return 0;
    uint32_t avail = s_burst_count < CDROM_BURST_SLOTS ? s_burst_count : CDROM_BURST_SLOTS;
    uint32_t n = (uint32_t)max < avail ? (uint32_t)max : avail;
    // Newest first: out[0] is the burst that is running or ended last. n is capped at the bursts
    // still held, so the index does not reach below burst 0.
    for (uint32_t i = 0; i < n; i++) out[i] = s_bursts[(s_burst_count - 1 - i) % CDROM_BURST_SLOTS];
    return (int32_t)n;
}

uint32_t cdrom_get_burst_total(void) { return s_burst_count; }

uint32_t g_cd_overwrite_count;
CdromOverwrite g_cd_overwrite_first, g_cd_overwrite_last;

// Starts a new statistics window without touching the records. A record opened before the call
// stays readable by its sequence but is no longer counted.
void cdrom_timing_reset(void) {
    s_timing_reset_seq = s_timing_total;
    s_timing_reset_cycle = cd_now();
    s_stream_starts = 0;
    memset(s_probe_count, 0, sizeof s_probe_count);
    memset(s_probe_cycles, 0, sizeof s_probe_cycles);
}

uint64_t cdrom_timing_total(void) { return s_timing_total; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
    const CdromTimingRecord* r = timing_at(seq);
    if (!r || !out) return 0;
    *out = *r;
    return 1;
}

void cdrom_timing_stats_json(char* buf, int32_t size) {
    // Negative sizes must stop here, because size is cast to unsigned below and would become a
    // very large buffer length.
    if (!buf || size < 1) return;
    uint64_t records = s_timing_total - s_timing_reset_seq;
    // Records of this window that the ring has already replaced. If 10000 were opened since the
    // reset, 5904 are dropped and the loop covers the latest 4096.
    uint64_t dropped = records > CDROM_TIMING_SLOTS ? records - CDROM_TIMING_SLOTS : 0;
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {0, 0, 0, 0, 0};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    uint64_t pended = 0, lost = 0, refills = 0, first_sched = ~0ull, last_service = 0;
    for (uint64_t s = s_timing_reset_seq + dropped; s < s_timing_total; s++) {
        const CdromTimingRecord* r = timing_at(s);
        // Sectors that were not announced to the guest count in `records` but take no part in the
        // figures below.
        if (!r || !(r->flags & CD_TIMING_ANNOUNCED)) continue;
        data++;
        if (r->service == r->scheduled) {
            exact++;
            bins[0]++;
        } else if (r->service < r->scheduled) {
            early++;
        } else {
            uint64_t d = r->service - r->scheduled;
            late++;
            late_sum += d;
            if (d > late_max) late_max = d;
            // Bin 0 holds exact hits; the others hold 1 to 64, 65 to 1024, 1025 to 5000 and more
            // than 5000 cycles late. A sector 300 cycles late goes to bin 2. Early sectors go in
            // no bin, so the bins add up to exact plus late.
            bins[d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4]++;
        }
        if (r->flags & CD_TIMING_ARMED) {
            uint64_t d = r->armed - r->service;
            armed++;
            arm_sum += d;
            if (d > arm_max) arm_max = d;
        }
        if (r->flags & CD_TIMING_EXPOSED) {
            uint64_t d = r->exposed - r->service;
            exposed++;
            exp_sum += d;
            if (d > exp_max) exp_max = d;
            // Counts interrupts that reached the controller later than one single-speed sector
            // period after the sector was served.
            if (d > (uint64_t)CD_PERIOD_1X) exp_over++;
        }
        if (r->flags & CD_TIMING_DEFERRED) pended++;
        if (r->flags & CD_TIMING_LOST) lost++;
        if (r->flags & CD_TIMING_DMA_REFILL) refills++;
        if (r->scheduled < first_sched) first_sched = r->scheduled;
        if (r->service > last_service) last_service = r->service;
    }
    // From the earliest schedule to the latest service among the counted sectors; 0 when there are
    // none, as first_sched then still holds its ~0 start value.
    uint64_t span = data && last_service > first_sched ? last_service - first_sched : 0;
    uint64_t upper = 0;
    for (uint64_t c : s_probe_cycles) upper += c;
    // The pieces below are object members without the enclosing braces. Each ends in a comma
    // except the last, so a new member belongs before the final one.
    JsonOut j = json_out(buf, (uint32_t)size);
    j.add("\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,",
          (unsigned long long)s_stream_starts, (unsigned long long)records, (unsigned long long)dropped,
          (unsigned long long)data);
    j.add("\"schedule_exact\":%llu,\"schedule_early\":%llu,\"schedule_late\":%llu,", (unsigned long long)exact,
          (unsigned long long)early, (unsigned long long)late);
    // Averages divide by the number of late sectors, not by all of them, and the test avoids a
    // division by zero when none was late.
    j.add("\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,", (unsigned long long)(late ? late_sum / late : 0),
          (unsigned long long)late_max);
    j.add("\"late_bins\":[%llu,%llu,%llu,%llu,%llu],", (unsigned long long)bins[0], (unsigned long long)bins[1],
          (unsigned long long)bins[2], (unsigned long long)bins[3], (unsigned long long)bins[4]);
    j.add("\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,", (unsigned long long)armed,
          (unsigned long long)(armed ? arm_sum / armed : 0), (unsigned long long)arm_max);
    j.add(
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,",
        (unsigned long long)exposed, (unsigned long long)(exposed ? exp_sum / exposed : 0), (unsigned long long)exp_max,
        (unsigned long long)exp_over);
    j.add("\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,\"data_span_cycles\":%llu,\"window_cycles\":%llu,",
          (unsigned long long)pended, (unsigned long long)lost, (unsigned long long)refills, (unsigned long long)span,
          (unsigned long long)(cd_now() - s_timing_reset_cycle));
    const char* names[5] = {"read_start", "pause", "seek", "motor", "stop"};
    for (int i = 0; i < 5; i++)
        j.add("\"%s_count\":%llu,\"%s_cycles\":%llu,", names[i], (unsigned long long)s_probe_count[i], names[i],
              (unsigned long long)s_probe_cycles[i]);
    j.add("\"latency_upper_cycles\":%llu", (unsigned long long)upper);
}

void cdrom_warm_route_stats_json(char* buf, uint32_t size) {
    if (!buf || size == 0) return;
    int32_t v[10];
    cd_warm_route_stats(v);
    JsonOut j = json_out(buf, size);
    j.add(
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"rate\":%d,\"next_entry\":%d,",
        v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
    j.add("\"matches\":%llu,\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
          (unsigned long long)g_cd_warm_counters.matches, (unsigned long long)g_cd_warm_counters.mismatches,
          (unsigned long long)g_cd_warm_counters.sectors, (unsigned long long)g_cd_warm_counters.consumer_waits,
          (unsigned long long)g_cd_warm_counters.consumer_wait_cycles);
}

uint64_t cdrom_get_dataready_fires(void) { return g_cd_counters.dataready_fires; }
int cdrom_xa_stream_active(void) { return g_cd.xa_stream_active; }

// Besides a running XA stream, this accepts a read in progress with any of mode bits 3, 5 or 6
// set, so it can answer yes before the first audio sector has arrived.
int cdrom_fmv_stream_pending(void) { return g_cd.xa_stream_active || (g_cd.reading && (g_cd.mode_reg & 0x68)); }

int cdrom_data_read_active(void) { return g_cd.reading && !g_cd.xa_stream_active; }

int cdrom_load_in_progress(void) {
    // An XA stream also keeps the drive reading, so it is ruled out first; otherwise playing music
    // would be reported as loading.
    if (g_cd.xa_stream_active) return 0;
    if (g_cd.reading) return 1;
    if (!s_burst_count) return 0;
    const CdromBurst& b = s_bursts[(s_burst_count - 1) % CDROM_BURST_SLOTS];
    // Uses the same 30 frames that separate bursts, so the answer stays 1 across the short gaps
    // between the reads of one load.
    return cd_frame() - b.last_frame <= 30 ? 1 : 0;
}

int cdrom_get_setloc_lba(void) { return g_cd.setloc_lba; }
int cdrom_get_delivered_lba(void) { return g_cd.last_sector_lba; }

}  // extern "C"
