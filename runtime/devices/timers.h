// Root counters: three 16-bit counters at 0x1F801100..0x1F80112F (count +0, mode +4,
// target +8 per 16-byte block). They are advanced by spans of guest cycles and report
// the cycles to their next interrupt so the device service lands on it exactly.
#pragma once

#include <cstdint>

extern "C" {

struct RootCounterState {
    uint16_t count;
    uint32_t mode;  // as the guest reads it
    uint16_t target;
    uint32_t irq_toggle;  // toggle-mode line state, 0 or 1
};

extern RootCounterState timers[3];
extern uint32_t timer_frac[3];         // cycles carried towards the next divided tick
extern uint64_t g_timer_irq_fired[3];  // enabled target/wrap events (diagnostics)
extern const uint32_t timer_irq[3];    // interrupt line per counter: 4, 5, 6

void timers_init(void);
void timers_reset(void);
void timers_shutdown(void);

uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);

void timers_advance(uint32_t cycles);
uint32_t timers_cycles_to_irq(uint32_t irq_mask);
// Per-cycle counting form (kept for comparison; the device service uses timers_advance).
void timers_tick(uint32_t cycles);

// Any pointer may be null; an index above 2 writes nothing.
void timers_get_debug(uint32_t index, uint32_t* count, uint32_t* target, uint32_t* mode, uint64_t* irq_fired);
void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t fractions[3]);
void timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t fractions[3]);

// Snapshot section 5: exactly 48 bytes, little-endian.
uint32_t timers_snapshot_bytes(void);
void timers_snapshot_write(uint8_t* dst);
int timers_snapshot_read(const uint8_t* src, uint32_t len);  // 1 accepted, 0 refused

}  // extern "C"
