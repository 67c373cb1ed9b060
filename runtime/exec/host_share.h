// Shares of host time by part of the machine, kept only while the benchmark switch
// PSX_BENCH_PROFILE is on, so that a benchmark can say where a run's time went. Time outside
// every part counts as guest code. Parts nest: an inner part's time is its own, not its caller's.
// One thread (the one running the guest) keeps the counts.
#pragma once

#include <cstdint>

enum HostPart : uint8_t {
    HOST_PART_GUEST = 0,    // guest code: compiled, interpreted, and all not named below
    HOST_PART_GPU = 1,      // GPU commands and drawing
    HOST_PART_SPU = 2,      // sound rendering
    HOST_PART_CDROM = 3,    // CD-ROM and XA
    HOST_PART_DEVICES = 4,  // the device service: counters, DMA, serial port, MDEC, scheduling
    HOST_PART_PRESENT = 5,  // the frame's presentation
    HOST_PARTS = 6,
};

struct HostShareState {
    uint8_t on;
    uint8_t part;
    uint64_t since;
    uint64_t ticks[HOST_PARTS];
};
extern HostShareState g_host_share;  // shared: the host-time shares the bus, the GPU and the SPU switch inline per part

// Reads the switch and starts counting from now when it is on.
void host_share_start(void);
// Fills shares[HOST_PARTS] with each part's fraction of the time since the start; false when off.
bool host_share_fractions(double* shares);
// The part's name as reports print it.
const char* host_share_part_name(uint32_t part);

uint8_t host_share_switch(uint8_t part);

// Enters `part`; answers what host_share_leave needs to go back. One test when off.
inline uint8_t host_share_enter(uint8_t part) { return g_host_share.on ? host_share_switch(part) : 0xFF; }
inline void host_share_leave(uint8_t back) {
    if (back != 0xFF) host_share_switch(back);
}
