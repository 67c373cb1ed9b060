// Stand-in for the resident pack: no resident pack is prepared and no resident event recorded, and
// the launch stages the debug server lists through this table are not timed here. Delete when the
// resident pack lands.
#include <cstdio>

#include "mods/mod_runtime.h"

extern "C" {

uint32_t host_launch_timing_snapshot(HostLaunchTiming*, uint32_t, uint64_t* total, uint64_t* overwritten) {
    if (total) *total = 0;
    if (overwritten) *overwritten = 0;
    return 0;
}

int psx_resident_status_json(char* buf, int size) {
    return std::snprintf(buf, size > 0 ? (size_t)size : 0, "[]") < size ? 1 : 0;
}

int psx_resident_events_json(char* buf, int size, uint64_t, uint64_t, uint32_t) {
    return std::snprintf(buf, size > 0 ? (size_t)size : 0, "{\"total\":0,\"capacity\":8192,\"entries\":[]}") < size ? 1 : 0;
}

}  // extern "C"
