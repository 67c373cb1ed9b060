// Stand-in for the presentation's run-time performance record: answers the enabled flag
// and the frame-body end stamp that the frame timing scope touches. Delete when the
// presentation lands.
#pragma once

#include <cstdint>

struct RuntimePerf {
    uint8_t checked;           // the switch below has been read
    uint8_t enabled;           // PSX_RUNTIME_PERF_DIAG
    uint64_t frame_end_stamp;  // host performance counter at the end of the last frame body
};

extern RuntimePerf g_runtime_perf;
