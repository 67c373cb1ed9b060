// The freeze watchdog: a host thread that samples the watched (emulation) thread's progress
// counters ten times a second without a lock, keeps the last 64 samples, classifies the last 1.9
// seconds as healthy or as one of four kinds of stall, asks for a freeze dump once per stall
// class and run, and after every sample replaces the status file "psx_freeze_heartbeat.json"
// in the working folder. The entry points the program calls are declared in diag/diag.h.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

constexpr uint32_t FREEZE_RING = 64;
constexpr uint32_t FREEZE_WINDOW = 19;  // samples between the two compared
constexpr uint32_t FREEZE_CALM_SAMPLES = 20;  // healthy samples that end an episode
constexpr uint32_t FREEZE_FAIL_LIMIT = 3;  // failed dumps that disable a class
constexpr uint32_t FREEZE_AUTOMATIC_LIMIT = 2;  // automatic dumps a run can write: one per class

enum FreezeWedgeKind : uint32_t {
    WEDGE_NONE = 0,
    WEDGE_HARD_FREEZE = 1,    // no guest frame completed in the window
    WEDGE_REENTRY_STORM = 2,  // frames advance, with excessive exception re-entries per frame
    WEDGE_SLOW_FRAMES = 3,    // fewer than 10 frames in the window
    WEDGE_FATAL = 4,          // the run ends on a fatal error
    WEDGE_SPIN_FREEZE = 5,    // frames advance, the guest CPU's position does not, no movie plays
};
const char* freeze_wedge_kind_name(uint32_t kind);

// One sample of the watched thread's counters; the fields down to gpu_work form the ring record.
struct FreezeSample {
    int64_t wall;  // seconds since 1970
    uint64_t frame, cyc, exc_re, dirty_insns;
    uint32_t cur_fn, store_pc, i_stat;
    uint16_t sio_stat, sio_ctrl;
    uint8_t in_exc, mc_max;
    uint16_t t1_count;
    uint64_t t1_irq_fired, tcp_ms;
    // GPU commands that change video memory (drawing, fills, copies) so far: a game that still
    // draws new pictures moves it every frame, a guest that spins does not.
    uint64_t gpu_work;
    // The rest of what the status file and a dump report.
    uint32_t i_mask, dispatch_count;
    uint64_t total_checks, cooldown_left, exc_entries;
    int32_t sio_irq_pending, sio_irq_countdown, sio_card_active;
    uint32_t tx_writes;
};

// Where the watchdog's samples and time come from; the machine's counters by default.
struct FreezeHeartbeatLinks {
    void (*sample)(FreezeSample* out);     // everything but `wall`; safe inside a signal handler
    int64_t (*wall_seconds)(void);         // safe inside a signal handler
    int (*movie_active)(uint32_t frames);  // the movie decoder ran within the last `frames` frames
    const char* (*fatal_reason)(void);     // null while the run has not failed
};
// Null restores the machine's services; empty slots are filled with them.
void freeze_heartbeat_set_links(const FreezeHeartbeatLinks* links);

// The dump policy: at most one automatic dump per class (hard: kind 1; other: 2, 3 and 5).
struct FreezeDumpPolicy {
    uint32_t dumps_written, dumps_failed, suppressed;
    uint32_t calm;  // consecutive healthy samples in an episode
    uint32_t active_kind, pending_kind;
    uint32_t fails_other, fails_hard;
    uint32_t disabled_other, disabled_hard;
    uint32_t episode;
};
// Feeds one classified sample; true means: write a dump now.
bool freeze_dump_policy_observe(FreezeDumpPolicy* policy, uint32_t kind, bool fatal_seen);
// Reports the outcome of the dump the last observe asked for.
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, bool ok);

// The kind of the window from `older` to `newer`, FREEZE_WINDOW samples apart. A spin needs the
// guest's position (function, last store, interpreted instructions) and its GPU work unchanged.
uint32_t freeze_classify(const FreezeSample* older, const FreezeSample* newer, int (*movie_active)(uint32_t));

// One pass of the watchdog thread: sample, classify, dump when the policy asks, status file.
void freeze_heartbeat_step(void);
// Makes the calling thread the watched one, as freeze_heartbeat_start does, without the thread.
int freeze_heartbeat_watch_self(void);
// Writes the one fatal dump asked for, if any, then makes a pass (the watchdog thread does this
// in place of a pass); 1 when it did.
int freeze_heartbeat_serve_fatal(void);

// Read by the dump writer (the watchdog thread) and tests.
const char* freeze_heartbeat_backend(void);
uint32_t freeze_heartbeat_last_kind(void);
const FreezeDumpPolicy* freeze_heartbeat_policy(void);
// The valid ring records, oldest first; answers their number.
uint32_t freeze_heartbeat_ring(FreezeSample* out, uint32_t max);
// The ring record as the status file and the dump print it, without a line end.
int freeze_format_ring_record(char* buf, size_t cap, const FreezeSample* r);

// The CPU block of the status file and the dump: registers, the scratchpad and a few RAM
// windows of the registered CPU record (zeros when none is registered). Answers the length.
int hb_format_cpu_scratchpad(char* buf, size_t cap);
// Appends one RAM window {"addr","len","hex"} at `pos`; answers the new position.
size_t hb_append_ram_peek(char* buf, size_t pos, size_t cap, uint32_t address, int count);

// Tests: nothing sampled, no policy, the links and the backend name as at start. The watched
// thread is forgotten.
void freeze_heartbeat_reset(void);

}  // extern "C"
