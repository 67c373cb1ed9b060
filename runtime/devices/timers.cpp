// Root counters, advanced by spans: each span is split only at target and wrap events.
#include "runtime/devices/timers.h"

#include <cstring>

#include "runtime/bus/bus_view.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/snap_stream.h"
#include "runtime/links/diag_links.h"

extern "C" {
RootCounterState timers[3];
uint32_t timer_frac[3];
uint64_t g_timer_irq_fired[3];
const uint32_t timer_irq[3] = {4, 5, 6};
}

namespace {

// A counter reached its target or wrapped, or was written or restored: until the next such
// change the cycles to its next interrupt only shrink by the cycles counted.
inline void note_moved() { psx_devices_note_moved(PSX_DEV_TIMERS); }

constexpr uint32_t kBase = 0x1F801100u;
constexpr uint32_t kEnd = 0x1F801130u;

constexpr uint32_t kResetOnTarget = 1u << 3;
constexpr uint32_t kIrqOnTarget = 1u << 4;
constexpr uint32_t kIrqOnWrap = 1u << 5;
constexpr uint32_t kRepeat = 1u << 6;
constexpr uint32_t kToggle = 1u << 7;
constexpr uint32_t kLineHigh = 1u << 10;
constexpr uint32_t kPalLineCycles = 2157;
constexpr uint32_t kReachedTarget = 1u << 11;
constexpr uint32_t kReachedWrap = 1u << 12;

uint32_t hblank_divisor() { return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1u; }

// Cycles per tick of counter i's current source; 1 when it counts cycles.
inline uint32_t cycles_per_tick(uint32_t i) {
    const uint32_t mode = timers[i].mode;
    if (i == 0 && (mode & 0x100u)) return 5;
    if (i == 1 && (mode & 0x100u)) return hblank_divisor();
    if (i == 2 && (mode & 0x200u)) return 8;
    return 1;
}

uint32_t target_distance(const RootCounterState& t) {
    uint32_t d = (uint32_t)(uint16_t)(t.target - t.count);
    return d ? d : 0x10000u;
}

uint32_t wrap_distance(const RootCounterState& t) { return 0x10000u - t.count; }

void deliver(uint32_t i) {
    RootCounterState& t = timers[i];
    ++g_timer_irq_fired[i];
    if (!(t.mode & kToggle)) {
        t.mode &= ~kLineHigh;
        psx_irq_raise(timer_irq[i], i);
        t.mode |= kLineHigh;
    } else {
        t.irq_toggle ^= 1u;
        if (t.irq_toggle) {
            t.mode &= ~kLineHigh;
            psx_irq_raise(timer_irq[i], i);
        } else {
            t.mode |= kLineHigh;
        }
    }
    if (!(t.mode & kRepeat)) t.mode &= ~(kIrqOnTarget | kIrqOnWrap | kRepeat);
}

// Counts `ticks` on counter i, stopping at every target and wrap event.
void count_ticks(uint32_t i, uint64_t ticks) {
    RootCounterState& t = timers[i];
    while (ticks) {
        // A free-running reset-on-target counter with no interrupt only needs the residue.
        if ((t.mode & (kResetOnTarget | kIrqOnTarget | kIrqOnWrap)) == kResetOnTarget && t.target != 0 &&
            t.count == 0) {
            if (ticks >= t.target) t.mode |= kReachedTarget;
            note_moved();
            t.count = (uint16_t)(ticks % t.target);
            return;
        }
        const uint32_t td = target_distance(t);
        const uint32_t wd = wrap_distance(t);
        uint64_t step = ticks;
        if (td < step) step = td;
        if (wd < step) step = wd;
        const uint32_t old = t.count;
        t.count = (uint16_t)(old + step);
        if (step == td || old + step == 0x10000u) note_moved();
        if (step == td) {
            t.mode |= kReachedTarget;
            if (t.mode & kIrqOnTarget) {
                deliver(i);
                g_diag_links.event_ring_record_aux(10, 24 + i, t.count);
            }
            if (t.mode & kResetOnTarget) t.count = 0;
        }
        if (old + step == 0x10000u) {
            t.mode |= kReachedWrap;
            if (t.mode & kIrqOnWrap) {
                deliver(i);
                g_diag_links.event_ring_record_aux(10, 24 + i, t.count);
            }
        }
        ticks -= step;
    }
}

// Cycles an advance may count before any counter reaches its target or wraps, or is in the
// residue form of count_ticks (which notes the counter moved): an advance shorter than that only
// moves the counts and the carried fractions. 0 when it must be worked out again; every change
// to a counter outside such an advance sets it so.
uint32_t s_calm = 0;
uint32_t s_calm_line = 0;  // the line length it was worked out for (counter 1's source)
uint32_t s_calm_div[3];

uint32_t calm_cycles() {
    uint64_t calm = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < 3; ++i) {
        const RootCounterState& t = timers[i];
        if ((t.mode & (kResetOnTarget | kIrqOnTarget | kIrqOnWrap)) == kResetOnTarget && t.target != 0 && t.count == 0)
            return 0;
        const uint32_t td = target_distance(t), wd = wrap_distance(t);
        const uint32_t div = cycles_per_tick(i);
        s_calm_div[i] = div;
        const uint64_t reach = (uint64_t)(td < wd ? td : wd) * div;
        if (reach <= timer_frac[i]) return 0;
        if (reach - timer_frac[i] < calm) calm = reach - timer_frac[i];
    }
    return (uint32_t)calm;
}

// Counter i over a calm span: the same counts and fractions count_ticks would leave.
inline void calm_step(uint32_t i, uint32_t cycles) {
    RootCounterState& t = timers[i];
    const uint32_t div = s_calm_div[i];
    if (div == 1) {
        t.count = (uint16_t)(t.count + cycles);
        return;
    }
    const uint32_t total = timer_frac[i] + cycles;
    if (total < div) {
        timer_frac[i] = total;
        return;
    }
    t.count = (uint16_t)(t.count + total / div);
    timer_frac[i] = total % div;
}

// One tick of the per-cycle form.
void tick_once(uint32_t i) {
    RootCounterState& t = timers[i];
    const uint32_t old = t.count;
    t.count = (uint16_t)(old + 1);
    note_moved();
    s_calm = 0;
    if (t.count == t.target) {
        t.mode |= kReachedTarget;
        if (t.mode & kIrqOnTarget) {
            deliver(i);
            g_diag_links.event_ring_record_aux(10, 24 + i, t.count);
        }
        if (t.mode & kResetOnTarget) t.count = 0;
    }
    if (old == 0xFFFFu) {
        t.mode |= kReachedWrap;
        if (t.mode & kIrqOnWrap) {
            deliver(i);
            g_diag_links.event_ring_record_aux(10, 24 + i, t.count);
        }
    }
}

// The section: counts, modes, targets, interrupt toggles and carried fractions, each for
// counters 0 to 2.
void timers_emit(SnapStream* s, const uint16_t c[3], const uint32_t m[3], const uint16_t tg[3], const uint32_t tog[3],
                 const uint32_t f[3]) {
    for (int i = 0; i < 3; ++i) snap_u16(s, c[i]);
    for (int i = 0; i < 3; ++i) snap_u32(s, m[i]);
    for (int i = 0; i < 3; ++i) snap_u16(s, tg[i]);
    for (int i = 0; i < 3; ++i) snap_u32(s, tog[i]);
    for (int i = 0; i < 3; ++i) snap_u32(s, f[i]);
}

}  // namespace

extern "C" {

void timers_init(void) {
    std::memset(timers, 0, sizeof timers);
    std::memset(timer_frac, 0, sizeof timer_frac);
    note_moved();
    s_calm = 0;
}

void timers_reset(void) { timers_init(); }
void timers_shutdown(void) {}

uint32_t timers_read(uint32_t address) {
    if (address < kBase || address >= kEnd) return 0;
    RootCounterState& t = timers[(address - kBase) >> 4];
    switch (address & 0xFu) {
    case 0:
        return t.count;
    case 4: {
        const uint32_t v = t.mode;
        t.mode &= ~(kReachedTarget | kReachedWrap);  // reading acknowledges both
        return v;
    }
    case 8:
        return t.target;
    default:
        return 0;
    }
}

void timers_write(uint32_t address, uint32_t value) {
    if (address < kBase || address >= kEnd) return;
    const uint32_t i = (address - kBase) >> 4;
    RootCounterState& t = timers[i];
    switch (address & 0xFu) {
    case 0:
        t.count = (uint16_t)value;
        break;
    case 4:
        t.mode = (value & 0x3FFu) | kLineHigh;
        t.count = 0;
        t.irq_toggle = 0;
        timer_frac[i] = 0;
        g_diag_links.event_ring_record_aux(9, 24 + i, t.target);
        break;
    case 8:
        t.target = (uint16_t)value;
        break;
    default:
        return;
    }
    note_moved();
    s_calm = 0;
    // The write may bring this counter's next interrupt nearer than the current deadline.
    if (!psx_in_device_service) psx_devices_recompute_deadline();
}

void timers_advance(uint32_t cycles) {
    if (cycles == 0) return;
    if (cycles < s_calm && s_calm_line == g_psx_hblank_cycles) {
        s_calm -= cycles;
        calm_step(0, cycles);
        calm_step(1, cycles);
        calm_step(2, cycles);
        return;
    }
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t div = cycles_per_tick(i);
        uint64_t ticks = cycles;
        if (div != 1) {
            const uint64_t total = (uint64_t)timer_frac[i] + cycles;
            if (total < div) {  // a span shorter than one tick, as most are on the line clock
                timer_frac[i] = (uint32_t)total;
                continue;
            }
            if (total <= 0xFFFFFFFFu) {  // the common case, without a 64-bit division
                ticks = (uint32_t)total / div;
                timer_frac[i] = (uint32_t)total % div;
            } else {
                ticks = total / div;
                timer_frac[i] = (uint32_t)(total % div);
            }
        }
        if (ticks) count_ticks(i, ticks);
    }
    s_calm = calm_cycles();
    s_calm_line = g_psx_hblank_cycles;
}

uint32_t timers_cycles_to_irq(uint32_t irq_mask) {
    uint32_t best = PSX_NO_EVENT;
    for (uint32_t i = 0; i < 3; ++i) {
        const RootCounterState& t = timers[i];
        if (!(irq_mask & (1u << timer_irq[i]))) continue;
        if (!(t.mode & (kIrqOnTarget | kIrqOnWrap))) continue;
        uint32_t d;
        if ((t.mode & kIrqOnTarget) && (t.mode & kIrqOnWrap)) {
            const uint32_t a = target_distance(t), b = wrap_distance(t);
            d = a < b ? a : b;
        } else if (t.mode & kIrqOnTarget) {
            d = target_distance(t);
        } else {
            d = wrap_distance(t);
        }
        uint64_t cyc = (uint64_t)d * cycles_per_tick(i);
        cyc = cyc > timer_frac[i] ? cyc - timer_frac[i] : 0;
        if (cyc < best) best = (uint32_t)cyc;
    }
    return best;
}

void timers_tick(uint32_t cycles) {
    if (timers[1].mode & 0x100u)
        for (uint32_t k = 0, n = bus_view().psx_lines_per_frame; k < n; ++k) tick_once(1);
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t ticks;
        if (i == 2)
            ticks = (timers[2].mode & 0x200u) ? cycles / 8 : cycles;
        else if (timers[i].mode & 0x100u)
            continue;
        else
            ticks = cycles;
        for (uint32_t k = 0; k < ticks; ++k) tick_once(i);
    }
}

void timers_get_debug(uint32_t index, uint32_t* count, uint32_t* target, uint32_t* mode, uint64_t* irq_fired) {
    if (index > 2) return;
    if (count) *count = timers[index].count;
    if (target) *target = timers[index].target;
    if (mode) *mode = timers[index].mode;
    if (irq_fired) *irq_fired = g_timer_irq_fired[index];
}

void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t fractions[3]) {
    for (int i = 0; i < 3; ++i) {
        counts[i] = timers[i].count;
        modes[i] = timers[i].mode;
        targets[i] = timers[i].target;
        toggles[i] = timers[i].irq_toggle;
        fractions[i] = timer_frac[i];
    }
}

void timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t fractions[3]) {
    for (int i = 0; i < 3; ++i) {
        timers[i].count = counts[i];
        timers[i].mode = modes[i];
        timers[i].target = targets[i];
        timers[i].irq_toggle = toggles[i];
        timer_frac[i] = fractions[i];
    }
    note_moved();
    s_calm = 0;
}

uint32_t timers_snapshot_bytes(void) {
    const uint16_t c[3] = {}, tg[3] = {};
    const uint32_t m[3] = {}, tog[3] = {}, f[3] = {};
    SnapStream s = snap_counter();
    timers_emit(&s, c, m, tg, tog, f);
    return s.n;
}

void timers_snapshot_write(uint8_t* dst) {
    if (!dst) return;
    uint16_t c[3], tg[3];
    uint32_t m[3], tog[3], f[3];
    timers_get_snapshot(c, m, tg, tog, f);
    SnapStream s = snap_stream(dst, timers_snapshot_bytes());
    timers_emit(&s, c, m, tg, tog, f);
}

int timers_snapshot_read(const uint8_t* src, uint32_t len) {
    if (!src || len != timers_snapshot_bytes()) return 0;
    uint16_t c[3], tg[3];
    uint32_t m[3], tog[3], f[3];
    SnapReader r = snap_reader(src, len);
    for (uint16_t& v : c) v = snap_get_u16(&r);
    for (uint32_t& v : m) v = snap_get_u32(&r);
    for (uint16_t& v : tg) v = snap_get_u16(&r);
    for (uint32_t& v : tog) v = snap_get_u32(&r);
    for (uint32_t& v : f) v = snap_get_u32(&r);
    // A carried fraction is always less than one tick of the counter's slowest source (the PAL
    // line for counter 1); a larger one would be paid out as a flood of ticks in one advance.
    const uint32_t max_fraction[3] = {5, kPalLineCycles, 8};
    for (int i = 0; i < 3; ++i)
        if (m[i] > 0x1FFFu || tog[i] > 1 || f[i] >= max_fraction[i]) return 0;
    timers_set_snapshot(c, m, tg, tog, f);
    return 1;
}

}  // extern "C"
