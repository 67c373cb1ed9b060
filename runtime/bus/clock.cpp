// Guest clock: the device deadline, the device service, freeze windows, uncharged
// spans, cycle replay and the reset points.
#include <cstdlib>
#include <cstring>

#include "runtime/bus/bus_rooms.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/snap_stream.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/host_share.h"

extern "C" {
uint64_t psx_cycle_count = 0;
// The guest cycle scale (runtime/bus/cycles.h): the clock applies it; the devices' scale sets it.
uint32_t g_psx_gcs_recip_q16 = 0x10000u;
uint32_t g_psx_gcs_frac = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int32_t g_psx_cyc_bb_defer = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
uint64_t psx_next_service_cycle = 0;
uint64_t g_psx_cycle_fast_limit = 0;
int32_t g_psx_guest_time_frozen = 0;
int32_t g_psx_render_pass_active = 0;
uint32_t psx_cycle_sample_period = 0;
PsxCycleSampleHook psx_cycle_sample_hook = nullptr;
int32_t g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;
uint64_t g_plp_adv_calls = 0;
uint64_t g_plp_adv_sum = 0;
uint32_t g_plp_adv_max_chunk = 0;
uint32_t g_psx_devices_moved = PSX_DEV_ALL;

// Starvation diagnostics are inert in this build.
void starvation_ring_record(void) {}
void starvation_watchdog_heartbeat(void) {}
void starvation_watchdog_check(void) {}
void starvation_ring_dump(void) {}
void starvation_ring_reset(void) {}
void starvation_ring_pc_sample(void) {}
uint64_t starvation_ring_total(void) { return 0; }
uint64_t starvation_ring_get(void) { return 0; }
}

namespace {

constexpr uint64_t kMaxDeadlineAhead = 16384;
constexpr uint64_t kWatchdogPeriod = 65536;
constexpr uint64_t kPcSamplePeriod = 1048576;

uint64_t s_devices_synced_cycle = 0;
uint64_t s_freeze_start = 0;
uint64_t s_freeze_limit = 0;
PsxFreezeOverrunFn s_freeze_overrun = nullptr;
uint8_t s_uncharged_active = 0;
uint8_t s_uncharged_thawed = 0;
uint8_t s_cycle_replay_active = 0;
uint64_t s_cycle_replay_live = 0;
uint64_t s_next_cycle_sample = 0;
uint64_t s_next_watchdog = 0;
uint64_t s_next_pc_sample = 0;

inline uint32_t umin(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The distances of the counters, the drive, DMA and the serial port as last worked out, carried
// while they cannot have moved other than by the cycles counted: a device is asked again only
// when it was touched (psx_devices_touch: a register access, a counter that reached its target or
// wrapped, work the drive did in an advance), or did work in an advance. The counters' and the
// drive's next events are kept as cycles (they come nearer by each cycle counted until the device
// touches itself); an idle DMA controller's and serial port's distances are kept as they were
// (their advances change nothing). The vertical blank is always asked.
struct KeptDistances {
    uint64_t at;            // the clock at which the entries hold
    uint32_t valid;         // PSX_DEV_ bits of the entries that hold
    uint64_t timers_event;  // cycle of the counters' next interrupt; UINT64_MAX: none
    uint64_t cdrom_event;   // cycle of the drive's next event; UINT64_MAX: none
    uint32_t dma, sio;
};
constexpr uint32_t kCarried = PSX_DEV_TIMERS | PSX_DEV_CDROM | PSX_DEV_DMA | PSX_DEV_SIO;
KeptDistances s_kept = {0, 0, UINT64_MAX, UINT64_MAX, 0, 0};
// The drive caps a far distance at this, which does not come nearer with the clock.
constexpr uint32_t kDriveFar = 0x7FFFFFFFu;

// Whether the installed carry entries speak for the devices, asked at most once through *sound
// (-1: not yet asked): a test's stand-in changes the table only between services. Null: asked now.
bool carry_sound(int8_t* sound) {
    if (!sound) return psx_device_ops_carry_sound() != 0;
    if (*sound < 0) *sound = psx_device_ops_carry_sound() ? 1 : 0;
    return *sound != 0;
}

inline uint64_t at_distance(uint64_t now, uint32_t d) { return d == PSX_NO_EVENT ? UINT64_MAX : now + d; }

// Asks again the counters, DMA and the serial port where `stale` says so.
inline void refresh_kept(const PsxDeviceOps& o, uint32_t stale, uint64_t now) {
    if (stale & PSX_DEV_TIMERS) s_kept.timers_event = at_distance(now, o.timers_cycles_to_irq(0xFFFFFFFFu));
    if (stale & PSX_DEV_DMA) s_kept.dma = o.dma_cycles_to_internal_event();
    if (stale & PSX_DEV_SIO) s_kept.sio = o.sio_cycles_to_irq(0xFFFFFFFFu);
}

// The nearest of the carried devices' events, each entry brought up to date where it may have moved.
uint32_t kept_min_distance(int8_t* sound) {
    const PsxDeviceOps& o = g_psx_device_ops;
    const uint64_t now = psx_get_cycle_count();
    uint32_t valid = 0;
    if (s_kept.at == now) {
        valid = s_kept.valid & ~g_psx_devices_moved;
        if (valid && !carry_sound(sound)) valid = 0;
    }
    g_psx_devices_moved = 0;
    refresh_kept(o, ~valid, now);
    s_kept.at = now;
    s_kept.valid = kCarried;
    uint32_t cd;
    if ((valid & PSX_DEV_CDROM) && s_kept.cdrom_event > now) {
        cd = s_kept.cdrom_event == UINT64_MAX ? PSX_NO_EVENT : (uint32_t)(s_kept.cdrom_event - now);
    } else {
        cd = o.cdrom_cycles_to_irq(0xFFFFFFFFu);
        s_kept.cdrom_event = at_distance(now, cd);
        if (cd >= kDriveFar && cd != PSX_NO_EVENT) s_kept.valid &= ~(uint32_t)PSX_DEV_CDROM;
    }
    uint32_t d = s_kept.timers_event == UINT64_MAX ? PSX_NO_EVENT : (uint32_t)(s_kept.timers_event - now);
    d = umin(d, cd);
    d = umin(d, s_kept.dma);
    return umin(d, s_kept.sio);
}

// What the last full search found of the SPU sample boundary, for the searches after it while
// nothing it depends on has moved (the pump, the SPU's control register and a restore touch the
// drive or every device).
struct CalmSearch {
    uint64_t at;      // the clock of the search the entries count from
    uint64_t sample;  // the sample boundary's cycle; UINT64_MAX: none
    bool valid;
};
CalmSearch s_calm = {0, UINT64_MAX, false};

// A search over every device, noting what the next searches may carry.
uint32_t full_search(uint32_t vblank, int8_t* sound) {
    const uint32_t d = umin(vblank, kept_min_distance(sound));
    const uint32_t spu = psx_spu_sample_event_cycles_to_next();
    const uint64_t now = psx_get_cycle_count();
    s_calm.valid = true;
    s_calm.at = now;
    s_calm.sample = at_distance(now, spu);
    return umin(d, spu);
}

// Devices whose touch a calm search takes by asking them alone: the others (the drive, with its
// capped distances; every device at once) go to the full search.
constexpr uint32_t kAskedAlone = PSX_DEV_TIMERS | PSX_DEV_DMA | PSX_DEV_SIO;

// The search's answer without the full search, when what moved since the last one is only
// counters, DMA or the serial port: those are asked again, the drive's kept cycle and the sample
// boundary carried. The same answer as the full search, which would ask the same devices again
// (the drive only when its cycle is reached) and find the same sample boundary.
uint32_t calm_search(uint32_t vblank, int8_t* sound) {
    const uint64_t now = psx_get_cycle_count();
    const uint32_t stale = g_psx_devices_moved | (kCarried & ~s_kept.valid);
    if (!s_calm.valid || s_calm.at > now || s_kept.at != now || (stale & ~kAskedAlone) || !carry_sound(sound))
        return full_search(vblank, sound);
    uint64_t fixed = s_calm.sample < s_kept.cdrom_event ? s_calm.sample : s_kept.cdrom_event;
    if (fixed <= now) return full_search(vblank, sound);
    if (stale) {
        refresh_kept(g_psx_device_ops, stale, now);
        g_psx_devices_moved = 0;
        s_kept.valid = kCarried;
    }
    if (s_kept.timers_event < fixed) fixed = s_kept.timers_event;
    if (fixed <= now) return full_search(vblank, sound);
    s_calm.at = now;
    const uint64_t ahead = fixed - now;
    const uint32_t d = ahead > PSX_NO_EVENT ? PSX_NO_EVENT : (uint32_t)ahead;
    return umin(d, umin(vblank, umin(s_kept.dma, s_kept.sio)));
}

// Nearest event over every device, as an unsigned distance (0xFFFFFFFF: none).
uint32_t devices_min_distance(int8_t* sound) { return calm_search(interrupts_cycles_to_vblank(), sound); }

// devices_min_distance for the steps of one service: a held vertical blank is not due until its
// hold can end, so that the other devices are stepped to their own events rather than cycle by
// cycle, with the same results.
uint32_t service_step_distance(int8_t* sound) { return calm_search(interrupts_cycles_to_vblank_release(), sound); }

// The span the last deadline's search found free of every device's event: from the clock it was
// made at up to, not including, `until`.
struct QuietSpan {
    uint64_t from, until;
};
QuietSpan s_quiet = {0, 0};

// Whether a service from `from` to `target` is one advance with no search: the last deadline was
// worked out at `from`, nothing moved since, the advances kept every carried entry and the table
// is the installed one, so a step search there would carry the same answer, which the deadline
// only lowered, and the held vertical blank's later release only raises.
inline bool quiet_to(uint64_t from, uint64_t target) {
    return target < s_quiet.until && s_quiet.from == from && s_kept.at == from && !g_psx_devices_moved &&
           s_kept.valid == kCarried && psx_device_ops_carry_sound();
}

// One advance of every device by k cycles; an idle DMA controller and serial port, whose advances
// change nothing, are passed by.
void devices_advance(uint32_t k) {
    const PsxDeviceOps& o = g_psx_device_ops;
    // What an advance leaves as it was, decided before it runs.
    uint32_t keep = s_kept.valid;
    const bool dma_live = !o.dma_quiescent();
    const bool sio_live = o.sio_timing_active() != 0;
    if (dma_live) keep &= ~(uint32_t)PSX_DEV_DMA;
    if (sio_live) keep &= ~(uint32_t)PSX_DEV_SIO;
    psx_cycle_count += k;
    if (sio_live) o.sio_advance(k);
    const uint8_t back = host_share_enter(HOST_PART_CDROM);
    o.cdrom_advance(k);
    host_share_leave(back);
    if (dma_live) o.dma_advance(k);
    o.timers_advance(k);
    s_kept.valid = keep;
    s_kept.at = psx_get_cycle_count();
    interrupts_advance_cycles(k);
    psx_spu_sample_event_service();
}

void frozen_deadline_step() {
    psx_next_service_cycle = psx_cycle_count + kMaxDeadlineAhead;
    g_psx_cycle_fast_limit = 0;
    if (s_freeze_limit && psx_cycle_count - s_freeze_start > s_freeze_limit) {
        if (s_uncharged_active) {
            g_psx_guest_time_frozen = 0;
            s_freeze_limit = 0;
            s_uncharged_thawed = 1;
            psx_next_service_cycle = 0;  // the next charge services the whole span
        } else if (PsxFreezeOverrunFn fn = s_freeze_overrun) {
            s_freeze_overrun = nullptr;
            fn(s_freeze_limit);
        }
    }
}

void save_freeze_state(PsxCycleFreezeState* st) {
    st->cycle_count = psx_cycle_count;
    st->next_service_cycle = psx_next_service_cycle;
    st->fast_limit = g_psx_cycle_fast_limit;
    st->batch = g_psx_cyc_batch;
    st->batch_limit = g_psx_cyc_batch_limit;
    st->local_acc = g_psx_cyc_local_acc;
    st->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    st->in_device_service = (uint32_t)psx_in_device_service;
    st->bb_defer = (uint32_t)g_psx_cyc_bb_defer;
    g_bus_rooms.cycle_scale_snapshot(&st->gcs_frac, &st->gcs_gate_open, &st->gcs_ram_open);
}

void open_window(PsxCycleFreezeState* st, uint64_t limit) {
    save_freeze_state(st);
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
    s_freeze_start = psx_cycle_count;
    s_freeze_limit = limit;
    g_psx_guest_time_frozen = 1;
    psx_next_service_cycle = psx_cycle_count + kMaxDeadlineAhead;
    g_psx_cycle_fast_limit = 0;
}

void restore_batch_state(const PsxCycleFreezeState* st) {
    g_psx_cyc_batch = st->batch;
    g_psx_cyc_batch_limit = st->batch_limit;
    g_psx_cyc_local_acc = st->local_acc;
    if (st->local_acc) *st->local_acc = st->local_acc_value;
    psx_in_device_service = (int32_t)st->in_device_service;
    g_psx_cyc_bb_defer = (int32_t)st->bb_defer;
}

}  // namespace

namespace {

void recompute_deadline(int8_t* sound = nullptr) {
    uint64_t d = devices_min_distance(sound);
    if (d == 0) d = 1;
    if (d > kMaxDeadlineAhead) d = kMaxDeadlineAhead;
    if (psx_cycle_sample_period && s_next_cycle_sample > psx_cycle_count && s_next_cycle_sample - psx_cycle_count < d)
        d = s_next_cycle_sample - psx_cycle_count;
    psx_next_service_cycle = psx_cycle_count + d;
    s_quiet = QuietSpan{psx_cycle_count, psx_next_service_cycle};
}

void service_to_now() {
    if (g_psx_guest_time_frozen) {
        frozen_deadline_step();
        return;
    }
    if (psx_in_device_service) return;
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    int8_t sound = -1;
    const uint64_t target = psx_cycle_count;
    if (s_devices_synced_cycle < target) {
        psx_cycle_count = s_devices_synced_cycle;
        interrupts_service_scheduled_events();
        if (quiet_to(psx_cycle_count, target)) {
            const uint64_t raised = g_vblank_raise_count;
            devices_advance((uint32_t)(target - psx_cycle_count));
            if (g_vblank_raise_count != raised) interrupts_service_scheduled_events();
        }
        while (psx_cycle_count < target) {
            const uint64_t raised = g_vblank_raise_count;
            uint32_t d = service_step_distance(&sound);
            if (d == 0) d = 1;
            uint64_t left = target - psx_cycle_count;
            uint32_t step = left < d ? (uint32_t)left : d;
            if (step == 0) step = 1;
            if (step == d && step >= 2) {
                // The event's own cycle is a separate advance, so it lands exactly.
                devices_advance(step - 1);
                devices_advance(1);
            } else {
                devices_advance(step);
            }
            // An advance ends with the same call; asked again with nothing run since, it changes
            // nothing unless a frame's host work ran in it.
            if (g_vblank_raise_count != raised) interrupts_service_scheduled_events();
        }
        psx_cycle_count = target;
        s_devices_synced_cycle = target;
    }
    if (psx_cycle_sample_period && psx_cycle_sample_hook) {
        uint64_t period = psx_cycle_sample_period;
        // The first sample after start counts the periods since cycle 0.
        if (s_next_cycle_sample == 0) s_next_cycle_sample = period;
        if (s_next_cycle_sample > target + period) {
            s_next_cycle_sample = target + period;
        } else if (target >= s_next_cycle_sample) {
            uint64_t k = (target - s_next_cycle_sample) / period + 1;
            s_next_cycle_sample += k * period;
            psx_cycle_sample_hook(target, k > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)k);
        }
    }
    recompute_deadline(&sound);
    psx_in_device_service = 0;
    if (target >= s_next_watchdog) {
        s_next_watchdog = target + kWatchdogPeriod;
        psx_cycles_watchdog_fire();
    }
    if (target >= s_next_pc_sample) {
        s_next_pc_sample = target + kPcSamplePeriod;
        psx_cycles_pc_sample_fire();
    }
}

}  // namespace

extern "C" {

// Called from outside the service after a device changed its own state: nothing is carried.
void psx_devices_recompute_deadline(void) {
    psx_devices_touch(PSX_DEV_ALL);
    recompute_deadline();
}

void psx_devices_note_moved(uint32_t devices) { psx_devices_touch(devices); }

void psx_devices_service_to_now(void) {
    const uint8_t back = host_share_enter(HOST_PART_DEVICES);
    service_to_now();
    host_share_leave(back);
}

uint64_t psx_devices_synced_cycle(void) { return s_devices_synced_cycle; }

void psx_devices_mmio_sync(void) {
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        frozen_deadline_step();
    } else if (s_devices_synced_cycle == psx_cycle_count) {
        if (!psx_in_device_service) recompute_deadline();
    } else {
        psx_devices_service_to_now();
    }
}

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        if (s_cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle) frozen_deadline_step();
        return;
    }
    if (g_event_step_conservative) {
        interrupts_service_scheduled_events();
        for (uint32_t done = 0; done < n;) {
            uint32_t step = 1;
            if (!g_event_step_conservative) {
                // Stepping was switched off meanwhile: finish in spans up to the next frame event.
                uint32_t left = n - done;
                uint32_t to_vblank = interrupts_cycles_to_vblank();
                step = to_vblank == 0 ? 1 : (to_vblank < left ? to_vblank : left);
            }
            devices_advance(step);
            interrupts_service_scheduled_events();
            done += step;
        }
        s_devices_synced_cycle = psx_cycle_count;
        psx_next_service_cycle = 0;
        return;
    }
    psx_cycle_count += n;
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

int psx_cycle_freeze_begin(PsxCycleFreezeState* state, uint64_t limit, PsxFreezeOverrunFn overrun) {
    if (!state || g_psx_guest_time_frozen) return 0;
    open_window(state, limit);
    s_freeze_overrun = overrun;
    s_uncharged_active = 0;
    g_psx_render_pass_active = 1;
    return 1;
}

void psx_cycle_freeze_end(PsxCycleFreezeState* state) {
    psx_devices_touch(PSX_DEV_ALL);  // a pass may give the devices back their state
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
    if (!state) return;
    psx_cycle_count = state->cycle_count;
    psx_next_service_cycle = state->next_service_cycle;
    g_psx_cycle_fast_limit = state->fast_limit;
    restore_batch_state(state);
    g_bus_rooms.cycle_scale_restore(state->gcs_frac, state->gcs_gate_open, state->gcs_ram_open);
}

int psx_cycle_uncharged_begin(PsxCycleFreezeState* state, uint64_t limit) {
    if (!state || g_psx_guest_time_frozen) return 0;
    open_window(state, limit);
    s_freeze_overrun = nullptr;
    s_uncharged_active = 1;
    s_uncharged_thawed = 0;
    return 1;
}

uint64_t psx_cycle_uncharged_counted(void) {
    if (!s_uncharged_active) return 0;
    return psx_cycle_count - s_freeze_start + g_psx_cyc_batch;
}

int psx_cycle_uncharged_end(PsxCycleFreezeState* state) {
    psx_devices_touch(PSX_DEV_ALL);
    bool thawed = s_uncharged_thawed != 0;
    g_psx_guest_time_frozen = 0;
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    s_freeze_limit = 0;
    if (!state) return 0;
    if (!thawed) {
        psx_cycle_count = state->cycle_count;
        psx_next_service_cycle = state->next_service_cycle;
        g_psx_cycle_fast_limit = state->fast_limit;
    }
    restore_batch_state(state);
    return thawed ? 0 : 1;
}

int psx_cycle_replay_begin(uint64_t cycle) {
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = cycle;
    s_cycle_replay_active = 1;
    return 1;
}

uint64_t psx_cycle_replay_end(void) {
    uint64_t now = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return now;
}

void psx_cycles_reset_for_boot(void) {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    g_psx_cycle_fast_limit = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    s_next_cycle_sample = 0;
    psx_devices_touch(PSX_DEV_ALL);
}

void psx_cycles_resync_after_restore(CPUState* ctx) {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    psx_devices_touch(PSX_DEV_ALL);
    g_bus_rooms.idle_skip_reset_after_restore(psx_cycle_count);
    if (ctx && !g_boot_state_cpu_timing_restored) psx_cpu_timing_reset(ctx);
    g_boot_state_cpu_timing_restored = 0;
    g_bus_rooms.ld_delay_discard();
    g_bus_rooms.irq_ambient_resync_after_restore();
}

void psx_event_step_conservative_env_init(void) {
    g_event_step_conservative = env_switch_is_one("PSX_EVENT_STEP_CONSERVATIVE") ? 1 : 0;
}

void psx_cycles_watchdog_fire(void) { starvation_watchdog_check(); }
void psx_cycles_pc_sample_fire(void) { starvation_ring_pc_sample(); }

uint32_t psx_cycles_snapshot_bytes(void) { return 8; }
void psx_cycles_snapshot_write(uint8_t* dst) {
    psx_cyc_batch_flush();
    SnapStream s = snap_stream(dst, psx_cycles_snapshot_bytes());
    snap_u64(&s, psx_cycle_count);
}
int psx_cycles_snapshot_read(const uint8_t* src, uint32_t len) {
    if (!src || len != psx_cycles_snapshot_bytes()) return 0;
    SnapReader r = snap_reader(src, len);
    const uint64_t count = snap_get_u64(&r);
    if (!r.ok) return 0;
    psx_devices_touch(PSX_DEV_ALL);
    psx_cycle_count = count;
    g_psx_gcs_frac = 0;
    return 1;
}

}  // extern "C"
