// Present thread: takes the buffer swap off the renderer. The renderer draws each picture into one
// of 2 to 4 swap slots and submits it; this thread, on a second context shared with the first,
// shows the slot and swaps while the renderer goes on with the next free slot. Each slot carries
// two opaque values: the one handed in at submission and the one the present step returns
// (fences, for the OpenGL renderer); this module only hands them over in order and disposes of
// results nobody collects.
#pragma once

#include <cstdint>

// take = 1 makes the shared context current on the present thread (non-zero on success); 0 releases.
typedef int32_t (*PtCtxFn)(void* user, int32_t take);
// Shows the slot and swaps; answers the slot's result value (0 for none).
typedef uint64_t (*PtPresentFn)(void* user, uint32_t slot, uint64_t value);
typedef void (*PtDisposeFn)(void* user, uint64_t value);

struct PtConfig {
    int32_t slot_count;   // 2, 3 or 4
    PtCtxFn ctx;          // required
    PtPresentFn present;  // required
    PtDisposeFn dispose;  // optional
    void* user;
};

struct PtStats {
    uint64_t submits;
    uint64_t presents;
    uint64_t submit_waits;
    uint64_t submit_wait_ns;
    uint64_t present_ns_total;
    uint64_t present_ns_max;
    int32_t slot_count;
    int32_t queue_high_water;
};

// 1 when the thread runs and holds its context; 0 refused (bad config, already running, no
// thread, or the context could not be taken, in which case the thread has already ended).
int pt_start(const PtConfig* config);
// Presents the queued slots, ends the thread and disposes of uncollected results.
void pt_stop(void);
int pt_running(void);
// The slot the producer draws into; -1 when not running.
int pt_current(void);
// Queues the current slot with `value` and answers the next one to draw into, waiting while none
// is free; -1 when not running. `prev_result` receives the chosen slot's stored result (otherwise
// it is disposed of); `wait_ns` how long the call waited. Both are cleared first.
int pt_submit(uint64_t value, uint64_t* prev_result, uint64_t* wait_ns);
// Waits until nothing is queued or being presented.
void pt_drain(void);
void pt_get_stats(PtStats* out);
