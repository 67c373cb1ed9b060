// The GPU timeline: vertical blanks, display-start and draw-area changes, GPU linked-list DMA
// start and end, presents and skipped presents, display captures and fills, each stamped with
// the guest clock and the frame. Always on unless a capture mark freezes it; the feeders' entry
// point (gpu_timeline_note) is declared in diag/diag.h.
#pragma once

#include <cstdint>

#include "diag/diag.h"

extern "C" {

constexpr uint32_t GPU_TIMELINE_RECORDS = 32768;

enum GpuTimelineKind : uint8_t {
    GPU_TL_VBLANK = 1,
    GPU_TL_DISP_START = 2,
    GPU_TL_DRAW_AREA = 3,
    GPU_TL_LL_START = 4,
    GPU_TL_LL_END = 5,
    GPU_TL_PRESENT = 6,
    GPU_TL_PRESENT_SKIP = 7,
    GPU_TL_DISP_CAPTURE = 8,
    GPU_TL_FILL = 9,
};

struct GpuTimelineRecord {
    uint64_t cycle;  // the guest clock without the cycles not yet flushed
    uint32_t frame;
    int32_t a, b;
    uint8_t kind;
};

// While frozen, notes are dropped and the total stays.
void gpu_timeline_set_frozen(int frozen);
int gpu_timeline_frozen(void);
uint64_t gpu_timeline_total(void);
// 1 and the record of `index` when it is written and among the last GPU_TIMELINE_RECORDS.
int gpu_timeline_get(uint64_t index, GpuTimelineRecord* out);
// The kind's name; "?" for a kind outside 1..9.
const char* gpu_timeline_kind_name(uint32_t kind);

// Tests: empty and not frozen.
void gpu_timeline_reset(void);

}  // extern "C"
