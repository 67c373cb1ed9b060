// Render-thread command ring: the emulation thread (single producer) records operations into a
// byte ring; one render thread, which owns the rendering context, executes them in order. Frame
// markers bound how far the producer may run ahead; the producer can borrow the context (the
// ring is drained and the render thread parks without it) and give it back.
//
// The ring knows nothing of what a record means: operation numbers, payloads and the callbacks
// belong to the renderer that records into it.
#pragma once

#include <cstdint>

// Opens every record, in host byte order, followed by the payload.
struct RtCmdHeader {
    uint32_t size;           // header included: (payload + 31) & ~15
    int16_t op;              // 0 for padding and frame markers
    int16_t flags;           // on op 0, bit 15 marks a frame marker
    uint32_t payload_bytes;  // as requested, not rounded
    uint32_t seq;            // 0 on padding
};
static_assert(sizeof(RtCmdHeader) == 16);

enum : uint16_t { RT_FLAG_FRAME_MARKER = 0x8000 };

typedef void (*RtExecFn)(void* user, const RtCmdHeader* header, const void* payload);
// take = 1 makes the context current on the calling thread, 0 releases it.
typedef void (*RtCtxFn)(void* user, int32_t take);
// Periodic work on the render thread; answers the next due time in ns, 0 for none.
typedef uint64_t (*RtTickFn)(void* user, uint64_t now_ns);

struct RtConfig {
    uint64_t ring_bytes;       // a power of two, at least 1 MiB
    int32_t max_frames_ahead;  // below 2 becomes 1
    RtExecFn exec;             // required
    RtCtxFn ctx;               // required
    void* user;
    RtTickFn tick;  // optional
};

struct RtStats {
    uint64_t records;
    uint64_t bytes;  // record sizes with headers, padding excluded
    uint64_t frames_produced;
    uint64_t frames_consumed;
    uint64_t acquires;
    uint64_t releases;
    uint64_t oversize;
    uint64_t frame_ahead_waits;
    uint64_t ring_full_waits;
    uint64_t frame_ahead_wait_ns;
    uint64_t ring_full_wait_ns;
    uint64_t acquire_wait_ns;
    uint64_t render_busy_ns;
    uint64_t render_idle_ns;
    uint64_t high_water;  // largest head - tail seen at a commit
    int32_t max_frames_ahead;
    int32_t running;
    int32_t held;
};

struct RtAcquireEvent {
    uint64_t frame;    // frames produced when the borrow completed
    uint64_t wait_ns;  // how long the borrow took
    const char* reason;
};

// 1 started; 0 refused (null or missing callbacks, already running, ring below 1 MiB or not a
// power of two, no memory, no thread). A refused start leaves the context with the caller.
int rt_start(const RtConfig* config);
// Executes everything published, ends the render thread and hands the context back to the caller.
void rt_stop(void);
int rt_running(void);
int rt_on_render_thread(void);
int rt_held(void);

// Opens one record and answers its payload, or null: not running, op 0, a record already open,
// or larger than half the ring (counted oversize). Waits for space when the ring is full.
void* rt_cmd_begin(int16_t op, int16_t flags, uint32_t payload_bytes);
void rt_cmd_commit(void);
// Once per guest frame: a frame marker, then waits while too many frames are ahead. Never blocks
// while the context is held.
void rt_frame_end(void);
// Waits until everything published so far has been executed.
void rt_drain(void);
// Borrows the context for the calling thread; `reason` (may be null) must be a constant text.
void rt_acquire(const char* reason);
void rt_release(void);

int64_t rt_frames_ahead(void);
// On the render thread only: asks for a tick no later than `due_ns`.
void rt_tick_at(uint64_t due_ns);
uint64_t rt_now_ns(void);
void rt_get_stats(RtStats* out);
// The most recent borrows, newest first; at most `capacity` and 64.
int32_t rt_acquire_events(RtAcquireEvent* out, int32_t capacity);
uint64_t rt_render_idle_ns(void);
// Producer waits, for ring space and for the frames-ahead limit together.
uint64_t rt_backpressure_events(void);
