// Host time shares by part of the machine.
#include "runtime/exec/host_share.h"

#include "platform/host_clock.h"
#include "runtime/exec/env_switch.h"

HostShareState g_host_share;

void host_share_start(void) {
    // Clearing the state also makes guest code the current part.
    g_host_share = HostShareState{};
    g_host_share.on = env_switch_is_one("PSX_BENCH_PROFILE") ? 1 : 0;
    g_host_share.since = psx_host_ticks();
}

uint8_t host_share_switch(uint8_t part) {
    const uint64_t now = psx_host_ticks();
    // Charges the time to the part being left: entering the GPU at tick 100 and leaving at 130
    // adds 30 to the GPU.
    g_host_share.ticks[g_host_share.part] += now - g_host_share.since;
    g_host_share.since = now;
    const uint8_t back = g_host_share.part;
    g_host_share.part = part;
    return back;
}

bool host_share_fractions(double* shares) {
    if (!g_host_share.on) return false;
    // Switching to the same part books the interval still running, so the shares reach up to now.
    host_share_switch(g_host_share.part);
    uint64_t total = 0;
    for (uint64_t t : g_host_share.ticks) total += t;
    // With no ticks counted, every share is 0.0 and nothing is divided.
    for (int k = 0; k < HOST_PARTS; k++) shares[k] = total ? (double)g_host_share.ticks[k] / (double)total : 0.0;
    return true;
}

const char* host_share_part_name(uint32_t part) {
    static const char* const kNames[HOST_PARTS] = {"guest code", "GPU drawing", "SPU", "CD-ROM and XA",
                                                   "device scheduling", "presentation"};
    return part < HOST_PARTS ? kNames[part] : "?";
}
