// CD-ROM clock: the per-step advance, the distance to the next event, response and sector
// delays, the speed divisor and instant mode, warm routes and the boost after a state load.
#include <cstdio>
#include <cstdlib>

#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/exec/env_switch.h"

extern "C" {
// Divides the native sector period; 0 selects instant mode, where cd_accelerate uses
// g_instant_max_per_frame instead.
int32_t g_disc_speed_divisor = 1;
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;
}

namespace {

constexpr int32_t kBoostVblanks = 180;
constexpr int32_t kBoostCap = 4096;

CdWarmRoute s_warm_routes[CD_MAX_WARM_ROUTES];
int32_t s_warm_routes_count = 0;
uint8_t s_warm_route_configured = 0;
int32_t s_warm_route_enabled = 0;
// A route is first armed by a setloc to its arm_lba, becomes active at a setloc to its first LBA,
// and is dropped at the first setloc that leaves the list.
uint8_t s_warm_route_armed = 0;
int32_t s_warm_route_armed_lba = -1;
uint8_t s_warm_route_active = 0;
int32_t s_warm_route_active_index = -1;
int32_t s_warm_route_next = 0;
int32_t s_warm_route_last_lba = -1;
int32_t s_savestate_cd_boost_vblanks = 0;

int32_t clamp_rate(int32_t n) { return n < 2 ? 1 : (n > CD_INSTANT_RATE_MAX ? CD_INSTANT_RATE_MAX : n); }

// The floor keeps a fast setting from producing a delay near zero. 564480 / 4096 is 137 and
// becomes 500, so rates from 1128 sectors per frame upward all run alike.
int32_t floor500(int64_t v) { return v < CD_ACCEL_FLOOR ? CD_ACCEL_FLOOR : (int32_t)v; }

int32_t native_period() { return (g_cd.mode_reg & 0x80) ? CD_PERIOD_2X : CD_PERIOD_1X; }

int32_t rate_delay(int32_t rate) { return floor500(CD_FRAME_CYCLES / (rate < 1 ? 1 : rate)); }

// When these are false, cd_lid_step and present_cdrom_irq return at their first test.
inline bool lid_busy() { return g_cd.lid_irq_pending || g_cd.lid.open; }
inline bool irq_to_present() { return (g_cd.irq_flag & g_cd.irq_enable & 7) && !g_cd.intc_request_latched; }

// A read that the guest has not yet taken the previous sector of.
int consumer_behind() { return g_cd.pending_dataready || (g_cd.irq_flag && !cd_dma_active()); }

// Raises the data-ready that read_step had to hold back. The due time is used up even when the
// interrupt flag is still set; pending_dataready then stays up and needs a new due time.
void deliver_deferred_dataready() {
    uint64_t now = cd_now();
    if (!g_cd.pending_present_due || now < g_cd.pending_present_due) return;
    g_cd.pending_present_due = 0;
    if (!g_cd.pending_dataready || g_cd.irq_flag != 0) return;
    g_cd.pending_dataready = 0;
    // The response is the status saved when the sector arrived, and ring_read goes to that
    // sector's slot before the interrupt, so the guest's handler finds the matching data.
    cd_set_response(&g_cd.pending_dataready_stat, 1);
    g_cd.ring_read = g_cd.pending_dataready_slot;
    set_irq(1);
    cd_timing_note_int1_armed(s_cd_timing_pending_seq);
    cd_timing_armed(s_cd_timing_pending_seq, now);
    present_cdrom_irq();
    g_cd_counters.dataready_fires++;
}

void read_step(uint32_t n) {
    // On a warm route the read stands still until the guest has caught up, with no limit on the
    // wait. read_delay is not touched, so no sector is read ahead of the guest.
    if (cd_warm_route_active() && consumer_behind()) {
        cd_moved();  // a wait the distance does not count
        g_cd_warm_counters.consumer_waits++;
        g_cd_warm_counters.consumer_wait_cycles += n;
        return;
    }
    // A sped-up data read also waits for a guest that lags, but for about one native period per
    // sector at most, 225792 cycles at double speed. After that the countdown goes on whether the
    // guest is ready or not.
    if (!g_cd.xa_stream_active && !(g_cd.mode_reg & 0x68) && g_disc_speed_divisor != 1 && consumer_behind() &&
        g_cd.accel_block_accum < native_period()) {
        cd_moved();  // the sector's delay stands still meanwhile
        g_cd.accel_block_accum += (int32_t)n;
        g_cd_counters.accel_consumer_waits++;
        g_cd_counters.accel_consumer_wait_cycles += n;
        return;
    }
    if (n) g_cd.read_delay -= (int32_t)n;
    if (g_cd.read_delay > 0) return;
    cd_moved();

    uint64_t now = cd_now();
    uint64_t seq = cd_timing_open(g_cd.next_due ? g_cd.next_due : now, now,
                                  cd_msf_to_lba(g_cd.read_min, g_cd.read_sec, g_cd.read_sect));
    if (g_cd.irq_flag == 0 && cd_current_slot_unread())
        trace_cdrom('O', 0, cd_msf_to_lba(g_cd.read_min, g_cd.read_sec, g_cd.read_sect));
    int delivered = read_sector_at(g_cd.read_min, g_cd.read_sec, g_cd.read_sect);
    cd_advance_read_position();

    if (delivered) {
        if (g_cd.irq_flag == 0 && g_cd.xa_data_end_pending) {
            g_cd.xa_data_end_pending = 0;
            cd_set_response(&g_cd.stat_reg, 1);
            set_irq(4);
            cd_timing_flag(seq, CD_TIMING_ANNOUNCED);
            present_cdrom_irq();
        } else if (g_cd.irq_flag == 0) {
            // Response and ring_read are set before the interrupt is raised, because the guest may
            // read both as soon as it sees it.
            cd_set_response(&g_cd.stat_reg, 1);
            g_cd.ring_read = g_cd.ring_write;
            set_irq(1);
            cd_timing_flag(seq, CD_TIMING_ANNOUNCED);
            cd_timing_note_int1_armed(seq);
            cd_timing_armed(seq, now);
            present_cdrom_irq();
            g_cd_counters.dataready_fires++;
        } else if (cd_dma_active()) {
            // A transfer is running, so the new slot is put in front of it without a data-ready
            // interrupt of its own.
            g_cd.ring_read = g_cd.ring_write;
            cd_timing_flag(seq, CD_TIMING_ANNOUNCED | CD_TIMING_DMA_REFILL);
        } else {
            g_cd.ring_read = g_cd.ring_write;
            // Only one data-ready can wait. A newer sector takes the place of the older one, whose
            // interrupt is counted as lost.
            if (g_cd.pending_dataready) {
                g_cd_counters.int1_lost++;
                trace_cdrom('P', 0, g_cd.last_sector_lba);
                cd_timing_flag(s_cd_timing_pending_seq, CD_TIMING_LOST);
            }
            g_cd.pending_dataready = 1;
            g_cd.pending_dataready_stat = g_cd.stat_reg;
            g_cd.pending_dataready_slot = g_cd.ring_write;
            g_cd_counters.int1_pended++;
            cd_timing_flag(seq, CD_TIMING_ANNOUNCED | CD_TIMING_DEFERRED);
            s_cd_timing_pending_seq = seq;
        }
    }

    if (!g_cd.reading) return;  // an auto-pause end of file stopped the stream
    g_cd.accel_block_accum = 0;
    int32_t d = cd_sector_delay(0);
    // The overshoot is carried over: -300 plus 225792 leaves 225492. If one advance was longer
    // than a whole period the debt is dropped, so a single advance reads at most one sector.
    g_cd.read_delay += d;
    if (g_cd.read_delay <= 0) g_cd.read_delay = d;
    g_cd.next_due = now + (uint64_t)g_cd.read_delay;
}

void cdda_step(uint32_t n) {
    if (!g_cd.cdda_playing) return;
    g_cd.cdda_delay -= (int32_t)n;
    if (g_cd.cdda_delay <= 0) cd_moved();
    // A long advance catches up by at most 16 sectors; what is still owed after that is forgotten
    // and playback goes on one full period later.
    for (int i = 0; i < 16 && g_cd.cdda_playing && g_cd.cdda_delay <= 0; i++) cd_play_cdda_sector();
    if (g_cd.cdda_playing && g_cd.cdda_delay <= 0) g_cd.cdda_delay = CD_PERIOD_1X;
}

// Shortens waits that lie more than kBoostCap cycles ahead and leaves shorter ones alone. Reads
// feeding an XA stream are exempt, since their pace is that of the sound.
void apply_delay_caps(int log) {
    uint64_t now = cd_now();
    CdPending& p = g_cd.pending;
    if (p.active && p.due > now + kBoostCap) {
        if (log)
            fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", p.cmd, (int)(p.due - now),
                    kBoostCap);
        p.due = now + kBoostCap;
    }
    if (g_cd.reading && !g_cd.xa_stream_active && g_cd.read_delay > kBoostCap) {
        if (log) fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g_cd.read_delay, kBoostCap);
        g_cd.read_delay = kBoostCap;
        g_cd.next_due = now + kBoostCap;
    }
    if (g_cd.irq_present_due > now + kBoostCap) g_cd.irq_present_due = now + kBoostCap;
}

}  // namespace

// ---- delays ----

int32_t cd_accelerate(int64_t cycles) {
    // Instant mode ignores the cycles passed in: at 32 sectors per frame every delay is 564480 /
    // 32 = 17640.
    if (g_disc_speed_divisor == 0) return floor500(CD_FRAME_CYCLES / g_instant_max_per_frame);
    int32_t d = g_disc_speed_divisor < 1 ? 1 : g_disc_speed_divisor;
    return floor500(cycles / d);
}

int32_t cd_sector_delay(int first) {
    int64_t native = first ? 2LL * native_period() : native_period();
    // XA playback, and reads with the XA or filter bit set, keep the native pace whatever the
    // divisor or warm route says. The order of these tests is the priority.
    if (g_cd.xa_stream_active || (g_cd.mode_reg & 0x48)) return (int32_t)native;
    if (s_warm_route_active) return rate_delay(cd_warm_route_rate());
    return cd_accelerate(native);
}

int32_t cd_motor_delay() { return g_cd.xa_stream_active ? 30000 : cd_accelerate(30000); }

// With a divisor of 8 a far seek takes 225792 cycles, while a near one would take 256 and is
// raised to the floor of 500.
int32_t cd_seek_delay() { return cd_accelerate(g_cd.setloc_seek_far ? 1806336 : 2048); }

int32_t cd_pause_delay() {
    int32_t b;
    if (g_cd.reading) {
        b = cd_msf_to_lba(g_cd.read_min, g_cd.read_sec, g_cd.read_sect);
    } else if (g_cd.stat_reg & 0xA0) {
        b = g_cd.last_sector_lba;
    } else {
        return 5000;
    }
    if (b < 0) b = 0;
    // The pause takes longer the further out the head is: LBA 4500 gives 42596 + 1124584 = 1167180
    // cycles at double speed and twice that at single. The product passes 32 bits from LBA 50416
    // on, hence the 64-bit arithmetic.
    int64_t d = (int64_t)b * 42596 / 4500 + 1124584;
    if (!(g_cd.mode_reg & 0x80)) d *= 2;
    return (int32_t)d;
}

// ---- warm routes ----

int cd_warm_route_active() { return s_warm_route_active; }

int32_t cd_warm_route_rate() {
    if (s_warm_route_active_index < 0 || s_warm_route_active_index >= s_warm_routes_count) return 32;
    return s_warm_routes[s_warm_route_active_index].rate;
}

void cd_warm_route_drop() {
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
}

// Follows the guest's seek targets. With a route armed by 100 and listing 200, 300, a setloc to
// 100 arms it, 200 activates it with next = 1, 300 moves next to 2, and any other target but 300
// or an arming LBA then drops it.
void cd_warm_route_on_setloc(int32_t p) {
    if (!s_warm_route_configured || !s_warm_route_enabled) return;
    // Arming addresses are tested before the active route, so returning to one starts over without
    // counting a mismatch.
    for (int i = 0; i < s_warm_routes_count; i++) {
        if (s_warm_routes[i].arm_lba == p) {
            s_warm_route_armed = 1;
            s_warm_route_armed_lba = p;
            s_warm_route_active = 0;
            s_warm_route_active_index = -1;
            s_warm_route_next = 0;
            s_warm_route_last_lba = p;
            return;
        }
    }
    if (s_warm_route_active) {
        const CdWarmRoute& r = s_warm_routes[s_warm_route_active_index];
        // Repeating the last target is no mismatch and does not move the route on.
        if (p == s_warm_route_last_lba) return;
        if (s_warm_route_next < r.count && p == r.lbas[s_warm_route_next]) {
            s_warm_route_last_lba = p;
            s_warm_route_next++;
            return;
        }
        cd_warm_route_drop();
        g_cd_warm_counters.mismatches++;
        return;
    }
    if (s_warm_route_armed) {
        // Routes may share an arm_lba; the first target after it decides which of them becomes
        // active.
        for (int i = 0; i < s_warm_routes_count; i++) {
            if (s_warm_routes[i].arm_lba == s_warm_route_armed_lba && s_warm_routes[i].lbas[0] == p) {
                s_warm_route_active = 1;
                s_warm_route_active_index = i;
                s_warm_route_next = 1;
                s_warm_route_last_lba = p;
                s_warm_route_armed = 0;
                g_cd_warm_counters.matches++;
                return;
            }
        }
        s_warm_route_armed = 0;
        s_warm_route_armed_lba = -1;
        g_cd_warm_counters.mismatches++;
    }
}

// The game divisor, the instant rate and a running savestate boost are not cleared here and
// outlast a reset.
void cd_timing_reset_state() {
    g_disc_speed_divisor = 1;
    s_warm_routes_count = 0;
    s_warm_route_configured = 0;
    s_warm_route_enabled = 0;
    cd_warm_route_drop();
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
    g_cd_warm_counters = CdWarmCounters{};
}

// The lid cannot close while its open interrupt is still waiting, so the guest gets to see the
// opening first.
void cd_lid_step() {
    present_lid_open_irq_if_ready();
    if (g_cd.lid_irq_pending || !g_cd.lid.open || !g_cd.lid.close_due || cd_now() < g_cd.lid.close_due) return;
    g_cd.lid.open = 0;
    g_cd.lid.close_due = 0;
    // The reading and playing bits go, and the lid-open bit 0x10 stays set after the lid has
    // closed.
    g_cd.stat_reg = (uint8_t)((g_cd.stat_reg & 0x0E) | 0x10 | (g_cd.iso ? 0x02 : 0));
    trace_cdrom('w', 0, g_cd.iso ? 1 : 0);
}

// Warm-route figures for the diagnostics.
void cd_warm_route_stats(int32_t out[10]) {
    out[0] = s_warm_route_configured;
    out[1] = s_warm_route_enabled;
    out[2] = s_warm_route_armed;
    out[3] = s_warm_route_active;
    out[4] = s_warm_routes_count;
    out[5] = s_warm_route_active ? s_warm_route_active_index : -1;
    // With no active route the figures in out[6] to out[8] are those of the first registered one.
    int idx = s_warm_route_active ? s_warm_route_active_index : 0;
    if (s_warm_routes_count == 0) {
        out[6] = -1;
        out[7] = 0;
        out[8] = 0;
    } else {
        out[6] = s_warm_routes[idx].arm_lba;
        out[7] = s_warm_routes[idx].count;
        out[8] = s_warm_routes[idx].rate;
    }
    out[9] = s_warm_route_next;
}

// At both ends of an advance, so that what the steps between them start or raise is taken in it.
static inline void lid_and_irq_steps() {
    if (lid_busy()) {
        cd_moved();
        cd_lid_step();
    }
    if (irq_to_present()) {
        present_cdrom_irq();
        if (g_cd.intc_request_latched) cd_moved();
    }
}

extern "C" {

// The order matters: a held-back data-ready goes out before read_step can bring another sector,
// and the closing step presents interrupts raised by the work in between.
void cdrom_advance(uint32_t n) {
    // Nearly every advance finds each of these steps with nothing to do: their first tests are
    // made here, without the calls. A step that does work says the drive moved.
    lid_and_irq_steps();
    if (g_cd.pending.active) {
        process_pending();
        if (!g_cd.pending.active) cd_moved();
    }
    if (g_cd.queued.busy) {
        run_queued_command_if_idle();
        if (!g_cd.queued.busy) cd_moved();
    }
    if (g_cd.pending_present_due) {
        deliver_deferred_dataready();
        if (!g_cd.pending_present_due) cd_moved();
    }
    if (g_cd.reading) read_step(n);
    cdda_step(n);
    if (g_cd.cdda_data_end_pending) {
        cd_moved();
        deliver_cdda_data_end();
    }
    // Covers an end of file whose sector went to the decoder or was withheld, or that met an
    // unacknowledged interrupt. set_irq is enough, since the step after it presents the interrupt.
    if (g_cd.xa_data_end_pending && g_cd.irq_flag == 0) {
        cd_moved();
        g_cd.xa_data_end_pending = 0;
        cd_set_response(&g_cd.stat_reg, 1);
        set_irq(4);
    }
    lid_and_irq_steps();
}

// Bit 2 of the mask is the CD-ROM line; without it, or with nothing scheduled, the answer is
// 0xFFFFFFFF. Otherwise it is the smallest distance to an event, and 0 means service is due now.
uint32_t cdrom_cycles_to_irq(uint32_t mask) {
    if (!(mask & 4)) return 0xFFFFFFFFu;
    // The clock is read only when a deadline is asked about: the scheduler asks very often.
    uint64_t now = 0;
    bool have_now = false;
    auto clock = [&]() {
        if (!have_now) {
            now = cd_now();
            have_now = true;
        }
        return now;
    };
    uint32_t r = 0xFFFFFFFFu;
    auto until = [&](uint64_t due) -> uint32_t {
        // The call to clock() also fills now for the subtraction below. A due time of 0 returns
        // before that and counts as already due.
        if (due == 0 || due <= clock()) return 0;
        uint64_t d = due - now;
        return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)d;
    };
    // Once raised, a flag needs no further service until the guest acknowledges it.
    if ((g_cd.irq_flag & g_cd.irq_enable & 7) && !g_cd.intc_request_latched) r = until(g_cd.irq_present_due);
    if (g_cd.pending.active) {
        if (clock() < g_cd.pending.due) {
            uint32_t d = until(g_cd.pending.due);
            // The command's time has come, but it counts only with the interrupt flag clear;
            // otherwise the guest's acknowledgement, not the clock, has to come first.
            if (d < r) r = d;
        } else if (g_cd.irq_flag == 0) {
            r = 0;
        }
    }
    if (g_cd.pending_present_due) {
        uint32_t d = until(g_cd.pending_present_due);
        if (d < r) r = d;
    }
    // A warm route waiting for the guest has a frozen read_delay, so it gives no distance.
    if (g_cd.reading && !(s_warm_route_active && consumer_behind())) {
        if (g_cd.read_delay > 0 && (uint32_t)g_cd.read_delay < r) r = (uint32_t)g_cd.read_delay;
    }
    return r;
}

// 33868 cycles are about one millisecond of the 33.8688 MHz CPU clock.
void cdrom_tick(void) { cdrom_advance(33868); }

// A new divisor applies from the next delay computed; a countdown already running is not rescaled.
void cdrom_set_speed(int32_t divisor) { g_disc_speed_divisor = divisor; }
void cdrom_set_game_speed(int32_t divisor) { g_game_divisor = divisor; }
void cdrom_notify_game_started(void) { g_disc_speed_divisor = g_game_divisor; }
void cdrom_set_instant_rate(int32_t n) { g_instant_max_per_frame = clamp_rate(n); }
int32_t cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

// Bad arguments or a full table are ignored without a report. The addresses are copied, so the
// caller's array need not outlive the call. Registering also enables warm routes and drops any
// armed or active one.
void cdrom_register_warm_route(int32_t arm_lba, const int32_t* lbas, uint32_t count, int32_t rate) {
    if (s_warm_routes_count >= CD_MAX_WARM_ROUTES || count < 1 || count > CD_WARM_ROUTE_MAX_LBAS || arm_lba < 0 ||
        !lbas)
        return;
    CdWarmRoute& r = s_warm_routes[s_warm_routes_count++];
    r.arm_lba = arm_lba;
    for (uint32_t i = 0; i < count; i++) r.lbas[i] = lbas[i];
    r.count = (int32_t)count;
    r.rate = clamp_rate(rate);
    cd_moved();
    s_warm_route_configured = 1;
    s_warm_route_enabled = 1;
    cd_warm_route_drop();
}

void cdrom_warm_route_set_enabled(int enabled) {
    cd_moved();
    s_warm_route_enabled = enabled ? 1 : 0;
    if (!enabled) cd_warm_route_drop();
}

// Caps the waits restored with the state at once, then leaves the count for
// cdrom_savestate_boost_vblank.
void cdrom_accelerate_after_savestate(void) {
    cd_moved();
    s_savestate_cd_boost_vblanks = kBoostVblanks;
    int log = env_switch_is_one("PSX_POST_LOAD_PROBE") ? 1 : 0;
    if (log) fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks, kBoostCap);
    apply_delay_caps(log);
}

void cdrom_savestate_boost_vblank(void) {
    if (s_savestate_cd_boost_vblanks <= 0) return;
    cd_moved();
    // The cap is applied again at each vblank because commands and sectors started since the last
    // one were given their usual delays.
    apply_delay_caps(0);
    s_savestate_cd_boost_vblanks--;
}

int cdrom_savestate_cd_wait_active(void) {
    if (s_savestate_cd_boost_vblanks <= 0) return 0;
    if (g_cd.pending.active && cd_now() < g_cd.pending.due) return 1;
    return g_cd.reading && !g_cd.xa_stream_active;
}

int32_t cdrom_savestate_boost_vblanks_remaining(void) { return s_savestate_cd_boost_vblanks; }

// next_due is an absolute time from before the restore, so it is rebuilt from the remaining
// read_delay. The lid is put back to closed with no interrupt waiting.
void cdrom_resync_deadlines_after_restore(void) {
    cd_moved();
    if (!g_cd.reading)
        g_cd.next_due = 0;
    else if (g_cd.read_delay > 0)
        g_cd.next_due = cd_now() + (uint64_t)g_cd.read_delay;
    g_cd.lid = CdLid{};
    g_cd.lid_irq_pending = 0;
}

}  // extern "C"

uint32_t cd_quiet_cycles() {
    // Work an advance would do whenever it next runs, rather than at an event of its own.
    if (g_cd.cdda_playing || g_cd.cdda_data_end_pending || g_cd.xa_data_end_pending || g_cd.queued.busy ||
        g_cd.lid_irq_pending || g_cd.lid.open || s_warm_route_active)
        return 0;
    if (g_cd.pending.active && cd_now() >= g_cd.pending.due) return 0;
    // cdrom_cycles_to_irq leaves out a read delay of 0 or less, so an overdue sector has to be
    // caught here.
    if (g_cd.reading && g_cd.read_delay <= 0) return 0;
    return cdrom_cycles_to_irq(0xFFFFFFFFu);
}
