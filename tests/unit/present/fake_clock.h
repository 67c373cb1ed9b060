// A 1 MHz counter that the tests move by hand: every read advances it by `step` ticks, and a
// sleep of n ms advances it by n x 1000 ticks and is recorded.
#pragma once

#include <cstdint>
#include <vector>

struct FakeClock {
    uint64_t now = 1000000;
    uint64_t step = 0;
    uint64_t ms = 1000;
    std::vector<uint32_t> sleeps;
};
extern FakeClock g_fake_clock;
// Installs the fake clock into the presenter (and resets it).
void fake_clock_install(void);
