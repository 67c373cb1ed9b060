/*
 * Decides what guest stores, device reads and VRAM writes may do during a render pass, and keeps
 * the saved pixels that undo VRAM writes. render_pass_store_to writes RAM and scratchpad itself
 * and asks render_pass_mmio_class about hardware registers. A VRAM write goes to
 * render_pass_vram_policy first; when that answers journal, the rectangle it hands back must be
 * saved with render_pass_journal_add before the write happens. render_pass_journal_rollback
 * restores the pixels and empties the journal but keeps its buffers for reuse, until
 * render_pass_journal_free releases them.
 */
#include "render/effects/render_pass_access.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kScratchBase = 0x1F800000u;

bool within(uint32_t p, uint32_t lo, uint32_t hi) { return p >= lo && p <= hi; }

// Stores the low byte first: 0x11223344 with width 2 writes 0x44, then 0x33. Bytes beyond `room`
// are dropped, so a store at the end of a region cannot run past it.
void put_bytes(uint8_t* dst, uint32_t room, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width && i < room; ++i) dst[i] = (uint8_t)(value >> (8 * i));
}

}  // namespace

extern "C" {

int render_pass_mmio_class(uint32_t p, uint32_t value, uint32_t width) {
    if (within(p, 0x1F801814u, 0x1F801817u)) {
        const uint32_t cmd = value >> 24;
        // Only the DMA direction and the information request leave no display state behind.
        return width == 4 && (cmd == 0x04u || cmd == 0x10u) ? -1 : RENDER_PASS_DROP_GPU;
    }
    if (within(p, 0x1F801810u, 0x1F801813u)) return width == 4 ? -1 : RENDER_PASS_DROP_GPU;
    // The last three ranges lie inside the DMA block tested next, so they must come first:
    // 0x1F8010A8 goes through, while 0x1F8010C8 is dropped.
    if (within(p, 0x1F801070u, 0x1F801077u) || within(p, 0x1F8010F0u, 0x1F8010F7u) ||
        within(p, 0x1F8010A0u, 0x1F8010AFu) || within(p, 0x1F8010E0u, 0x1F8010EFu))
        return -1;
    if (within(p, 0x1F801080u, 0x1F8010FFu)) return RENDER_PASS_DROP_DMA;
    if (within(p, 0x1F801C00u, 0x1F801FFFu)) return RENDER_PASS_DROP_SPU;
    if (within(p, 0x1F801800u, 0x1F801803u)) return RENDER_PASS_DROP_CD;
    if (within(p, 0x1F801100u, 0x1F80112Fu)) return RENDER_PASS_DROP_TIMER;
    return RENDER_PASS_DROP_OTHER;
}

int render_pass_store_to(const RenderPassStoreTarget* t, uint32_t address, uint32_t value, uint32_t width) {
    if (address > 0xBFFFFFFFu) return RENDER_PASS_DROP_OTHER;
    // With the cache isolated the store changes no memory, yet it counts as done rather than
    // dropped.
    if (t->cache_isolated) return -1;
    uint32_t p = address & 0x1FFFFFFFu;
    // Folds the RAM mirrors. With ram_size 0x200000 the mask is 0x9FFFFF, so 0x80210000 becomes
    // 0x210000 and then 0x10000.
    if (p < 0x800000u) p &= t->ram_size + 0x7FFFFFu;
    if (p < t->ram_size) {
        put_bytes(t->ram + p, t->ram_size - p, value, width);
        return -1;
    }
    if (p < kScratchBase) return RENDER_PASS_DROP_OTHER;
    if (p < kScratchBase + t->scratchpad_size) {
        const uint32_t off = p - kScratchBase;
        put_bytes(t->scratchpad + off, t->scratchpad_size - off, value, width);
        return -1;
    }
    if (p < 0x1F801000u || p > 0x1F803FFFu) return RENDER_PASS_DROP_OTHER;
    const int cls = render_pass_mmio_class(p, value, width);
    if (cls >= 0) return cls;
    t->device_store(p, value, width);
    return -1;
}

// Expects a physical address; a segment address such as 0xBF801800 would match none of the ranges.
int render_pass_device_readable(uint32_t p) {
    return !(within(p, 0x1F801040u, 0x1F80105Fu) || within(p, 0x1F801800u, 0x1F801803u) ||
             within(p, 0x1F801820u, 0x1F801827u) || within(p, 0x1F801C00u, 0x1F801FFFu));
}

int render_pass_vram_policy(const RenderPassJournal* j, int32_t px, int32_t py, int32_t pw, int32_t ph,
                            int32_t vram_w, int32_t vram_h, int journal_allowed, int32_t* x, int32_t* y, int32_t* w,
                            int32_t* h) {
    if (*w <= 0 || *h <= 0) return RENDER_PASS_WRITE_ALLOW;
    // The rectangle is clipped in place: x -8 with w 20 becomes x 0 with w 12. The caller sees the
    // clipped values.
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    if (*x + *w > vram_w) *w = vram_w - *x;
    if (*y + *h > vram_h) *h = vram_h - *y;
    if (*w <= 0 || *h <= 0) return RENDER_PASS_WRITE_ALLOW;
    if (*x >= px && *y >= py && *x + *w <= px + pw && *y + *h <= py + ph) return RENDER_PASS_WRITE_ALLOW;
    if (!journal_allowed) return RENDER_PASS_WRITE_REFUSE;
    if (j->count <= 0) return RENDER_PASS_WRITE_JOURNAL;
    // The old pixels of a saved rectangle are already kept, so writes within it need nothing more.
    // Entries are tested singly, so a write across two of them is journaled again.
    for (int32_t i = 0; i < j->count; ++i)
        if (*x >= j->x[i] && *y >= j->y[i] && *x + *w <= j->x[i] + j->w[i] && *y + *h <= j->y[i] + j->h[i])
            return RENDER_PASS_WRITE_ALLOW;
    if (j->count >= RENDER_PASS_JOURNAL_CAP) return RENDER_PASS_WRITE_REFUSE;
    if (j->count == RENDER_PASS_JOURNAL_CAP - 1) {
        // The last entry saves everything, so no later write of the pass can overflow the journal.
        *x = 0;
        *y = 0;
        *w = vram_w;
        *h = vram_h;
    }
    return RENDER_PASS_WRITE_JOURNAL;
}

int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int32_t stride, int32_t x, int32_t y,
                            int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || j->count >= RENDER_PASS_JOURNAL_CAP || j->count < 0) return -1;
    const int32_t i = j->count;
    const uint64_t pixels = (uint64_t)w * (uint64_t)h;
    // Capacity counts pixels and outlives a rollback, so a slot grows only for a larger rectangle.
    // If realloc fails, the old buffer and its capacity stay valid.
    if (j->capacity[i] < pixels) {
        void* grown = std::realloc(j->rows[i], pixels * sizeof(uint16_t));
        if (!grown) return -1;
        j->rows[i] = (uint16_t*)grown;
        j->capacity[i] = pixels;
    }
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(j->rows[i] + (size_t)r * w, vram + (size_t)(y + r) * stride + x, (size_t)w * sizeof(uint16_t));
    j->x[i] = x;
    j->y[i] = y;
    j->w[i] = w;
    j->h[i] = h;
    j->count = i + 1;
    return i;
}

void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int32_t stride) {
    // Newest first, because entries can overlap: if entry 0 saved 5 and entry 1 later saved 7 for
    // the same pixel, the 5 must be written last.
    for (int32_t i = j->count - 1; i >= 0; --i)
        for (int32_t r = 0; r < j->h[i]; ++r)
            std::memcpy(vram + (size_t)(j->y[i] + r) * stride + j->x[i], j->rows[i] + (size_t)r * j->w[i],
                        (size_t)j->w[i] * sizeof(uint16_t));
    j->count = 0;
}

void render_pass_journal_free(RenderPassJournal* j) {
    // Covers every slot, not just count, since a rollback sets count to 0 while the buffers
    // remain.
    for (int32_t i = 0; i < RENDER_PASS_JOURNAL_CAP; ++i) {
        std::free(j->rows[i]);
        j->rows[i] = nullptr;
        j->capacity[i] = 0;
    }
    j->count = 0;
}

}  // extern "C"
