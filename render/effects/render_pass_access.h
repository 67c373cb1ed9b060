// What a render pass may touch: the guest store filter and the device-register rule of the bus,
// the read rule's address test, and the video-memory write policy with its journal of saved
// rectangles that the renderer rolls back when the pass ends.
#pragma once

#include <cstdint>

#include "runtime/links/effects_links.h"

extern "C" {

// Classes of a dropped store: indices of render_pass_dropped_writes_copy's counts.
enum : int32_t {
    RENDER_PASS_DROP_SPU = 0,
    RENDER_PASS_DROP_CD = 1,
    RENDER_PASS_DROP_TIMER = 2,
    RENDER_PASS_DROP_DMA = 3,
    RENDER_PASS_DROP_GPU = 4,
    RENDER_PASS_DROP_OTHER = 5,
};

// -1 when the store was written, absorbed or forwarded to target->device_store, else its class.
int render_pass_store_to(const RenderPassStoreTarget* target, uint32_t address, uint32_t value, uint32_t width);
// The device-register rule alone: -1 allowed, else the class (5 outside the registers).
int render_pass_mmio_class(uint32_t address, uint32_t value, uint32_t width);
// 0 when reading this device would leave state the checkpoint does not cover.
int render_pass_device_readable(uint32_t address);

enum : int32_t { RENDER_PASS_JOURNAL_CAP = 64 };

// Saved rectangles of 1x video memory; buffers are kept between passes.
struct RenderPassJournal {
    int32_t count;
    int32_t x[RENDER_PASS_JOURNAL_CAP], y[RENDER_PASS_JOURNAL_CAP], w[RENDER_PASS_JOURNAL_CAP],
        h[RENDER_PASS_JOURNAL_CAP];
    uint16_t* rows[RENDER_PASS_JOURNAL_CAP];
    uint64_t capacity[RENDER_PASS_JOURNAL_CAP];  // pixels
};

enum : int32_t { RENDER_PASS_WRITE_ALLOW = 0, RENDER_PASS_WRITE_JOURNAL = 1, RENDER_PASS_WRITE_REFUSE = 2 };

// Decides a write of (*x, *y, *w, *h) during a pass over (px, py, pw, ph); the rectangle comes
// back clipped to video memory, or widened to all of it when the journal is one short of full, so
// that it is the rectangle to save.
int render_pass_vram_policy(const RenderPassJournal* journal, int32_t px, int32_t py, int32_t pw, int32_t ph,
                            int32_t vram_w, int32_t vram_h, int journal_allowed, int32_t* x, int32_t* y, int32_t* w,
                            int32_t* h);
// Saves the rectangle of `vram` (row stride in pixels); its index, or -1 (journal unchanged).
int render_pass_journal_add(RenderPassJournal* journal, const uint16_t* vram, int32_t stride, int32_t x, int32_t y,
                            int32_t w, int32_t h);
// Puts every saved rectangle back, newest first, so the oldest contents win; keeps the buffers.
void render_pass_journal_rollback(RenderPassJournal* journal, uint16_t* vram, int32_t stride);
void render_pass_journal_free(RenderPassJournal* journal);

}  // extern "C"
