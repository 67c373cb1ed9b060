/*
 * Backs the presenter's clock links with one shared global, so sleeps take no real time.
 */
#include "fake_clock.h"

#include "main/frontend/present_cadence.h"

FakeClock g_fake_clock;

namespace {
// Returns the time before `step` is added: at 1000000 with step 1, it gives 1000000 and leaves
// 1000001.
uint64_t counter() {
    const uint64_t v = g_fake_clock.now;
    g_fake_clock.now += g_fake_clock.step;
    return v;
}
uint64_t frequency() { return 1000000; }
void sleep_ms(uint32_t ms) {
    g_fake_clock.sleeps.push_back(ms);
    g_fake_clock.now += (uint64_t)ms * 1000;
}
uint64_t ticks_ms() { return g_fake_clock.now / 1000; }
}  // namespace

void fake_clock_install(void) {
    g_fake_clock = FakeClock{};
    // Static, so the table outlives this call.
    static const PresentClockLinks links = {
        .counter = counter, .frequency = frequency, .sleep_ms = sleep_ms, .ticks_ms = ticks_ms};
    present_clock_set_links(&links);
}
