// What the diagnostics keep per presented frame: the frame history (CPU, interrupt, pad and
// display state with four guest-memory windows), the display ring of whole video-memory images,
// the frame-fingerprint ring, the RAM reads of one chosen frame, and the FMV-quiet switch.
// debug_server_record_frame has no caller yet and the history store exists only after
// frame_history_alloc, so in a normal run these stay empty; the RAM read hook is declared in
// diag/diag.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/gpu/gpu_display.h"

extern "C" {

constexpr uint32_t FRAME_HISTORY_FRAMES = 36000;
constexpr uint32_t FRAME_SNAPSHOTS = 4;
constexpr uint32_t FRAME_SNAPSHOT_BYTES = 128;
constexpr uint32_t DISPLAY_RING_SLOTS = 64;
constexpr uint32_t FINGERPRINT_RING = 32768;
constexpr uint32_t FINGERPRINT_WORDS = 9;
constexpr uint32_t RAM_READ_RECORDS = 400000;

struct FrameHistoryRecord {
    uint32_t frame;
    int32_t verify;  // -1: no verification result
    uint32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo, sr, cause, epc;
    uint32_t i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_off;
    uint16_t pad, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    char last_func[32];
    uint32_t snap_addr[FRAME_SNAPSHOTS];
    uint8_t snap[FRAME_SNAPSHOTS][FRAME_SNAPSHOT_BYTES];
};

struct DisplayRingSlot {
    uint32_t frame;
    uint8_t valid;
    GpuDisplayInfo info;
    const uint16_t* pixels;  // 1,024 x 512 16-bit pixels
};

// Fingerprint words, in the order the fingerprint command reports them.
enum { FP_WR, FP_PC, FP_WC, FP_WS, FP_MMIO, FP_MC, FP_SP, FP_SC, FP_QC };
struct FingerprintEntry {
    uint32_t frame;
    uint64_t words[FINGERPRINT_WORDS];
    uint64_t cycle;
};

enum RamRecordKind : uint8_t { RAM_REC_RAMW = 0, RAM_REC_SPW = 1, RAM_REC_MMIOW = 2, RAM_REC_MMIOR = 3, RAM_REC_RAMR = 4 };
struct RamReadRecord {
    uint8_t kind;
    uint32_t address, value, pc, ra;
    uint64_t cycle;
};

// Allocates the history store (zero-filled) when it does not exist; 1 when it exists.
int frame_history_alloc(void);
// Records the current frame and advances the frame counter.
void debug_server_record_frame(void);
uint64_t frame_history_count(void);
// 1 and the record of `frame` when it is still held.
int frame_history_get(uint64_t frame, FrameHistoryRecord* out);
// 1 when the history store exists.
int frame_history_exists(void);
// The slot `frame` lives in, whatever frame it carries: 1 with *out when the frame lies in the
// ring's window (oldest .. count - 1), 0 otherwise.
int frame_history_slot(uint64_t frame, FrameHistoryRecord* out);
// Tests: the verification result of a held frame (nothing verifies frames in this build).
void frame_history_set_verify(uint64_t frame, int32_t verify, uint32_t diff_count);
// The history fragment of a freeze dump: at most `max_frames` of the last frames; "[]" when none.
void debug_server_freeze_dump_frame_history_json(FILE* file, uint32_t max_frames);

// Frame snapshots: guest memory windows copied with each recorded frame.
void frame_snapshot_set(uint32_t index, uint32_t address, uint32_t active);
void frame_snapshot_get(uint32_t index, uint32_t* address, uint32_t* active);
void frame_snapshots_clear(void);

// The display ring's slot (index below DISPLAY_RING_SLOTS); its pixels null until the first capture.
const DisplayRingSlot* display_ring_slot(uint32_t index);

// The fingerprint state, the ring entry of `seq` (1 when still held) and the ring's total.
void frame_fingerprint_state(uint64_t words[FINGERPRINT_WORDS]);
int frame_fingerprint_get(uint64_t seq, FingerprintEntry* out);
uint64_t frame_fingerprint_total(void);
// Arms the reset of the fingerprints at the next savestate load.
void frame_fingerprint_reset_on_load(int on);
void debug_server_note_savestate_loaded(void);

// The RAM read recording: the watched range [lo, hi) of RAM offsets (armed only when hi > lo;
// otherwise the watch is off), the frame to record (-1: none; clears the records and drops).
void debug_server_set_read_watch(uint32_t lo, uint32_t hi);
void debug_server_set_record_frame(int64_t frame);
int64_t debug_server_record_frame_target(void);
// The records used, with their array; `overflow` gets the reads dropped when the buffer was full.
uint32_t debug_server_ram_reads(const RamReadRecord** records, uint32_t* overflow);

// FMV quiet: recording a frame only advances the counter. Forbidden when PSX_DEBUG_FMV_QUIET
// starts with "0"; answers the new state.
int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);
// The FMV-quiet flag; no watchpoint is checked.
uint32_t debug_server_check_watchpoints(void);

// Tests: every store empty, the switches read again, the history store kept.
void frame_history_reset(void);

}  // extern "C"
