/*
 * Records which of the 512 video-memory lines changed since the last clear, one bit per line in
 * eight 64-bit words. Marks accumulate until gpu_vram_dirty_clear, and switching tracking on
 * starts with every line marked, so a first reader takes everything. While tracking is off, the
 * queries report all lines as changed, but the raw mask is zero.
 */
#include "runtime/gpu/gpu_dirty.h"

#include <bit>
#include <cstdlib>

#include "runtime/exec/env_switch.h"

int32_t g_psx_vram_dirty_tracking = 0;

static uint64_t s_mask[8];
static uint8_t s_all = 1;  // 1: the mask is exact; 0: every line counts as changed
static int s_verify = -1;

static void mark_everything() {
    for (uint64_t& w : s_mask) w = ~0ull;
    s_all = 0;
}

int gpu_vram_dirty_set_tracking(int on) {
    if (on) {
        mark_everything();
        g_psx_vram_dirty_tracking = 1;
    } else {
        for (uint64_t& w : s_mask) w = 0;
        s_all = 1;
        g_psx_vram_dirty_tracking = 0;
    }
    return on != 0;
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking ? 1 : 0; }

// Called directly by the runs below: a call to the exported form may not be inlined here.
static void mark_row(uint32_t line) { s_mask[(line >> 6) & 7] |= 1ull << (line & 63); }

// Sets the bit without testing the tracking switch, unlike the range forms.
void gpu_vram_dirty_mark_row_impl(uint32_t line) { mark_row(line); }

void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count) {
    if (count == 0 || !g_psx_vram_dirty_tracking) return;
    if (count >= 512) {
        mark_everything();
        return;
    }
    // Lines past 511 wrap to the top: first 510 with count 4 marks 510, 511, 0 and 1.
    for (uint32_t i = 0; i < count; ++i) mark_row(first + i);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
    (void)x;
    if (w <= 0 || h <= 0 || !g_psx_vram_dirty_tracking) return;
    if (h >= 512) {
        mark_everything();
        return;
    }
    for (int i = 0; i < h; ++i) mark_row((uint32_t)(y + i));
}

void gpu_vram_dirty_mark_all() {
    if (g_psx_vram_dirty_tracking) mark_everything();
}

void gpu_vram_dirty_clear() {
    if (!g_psx_vram_dirty_tracking) return;
    for (uint64_t& w : s_mask) w = 0;
    s_all = 1;
}

int gpu_vram_dirty_any() {
    if (!g_psx_vram_dirty_tracking || s_all == 0) return 1;
    for (uint64_t w : s_mask)
        if (w) return 1;
    return 0;
}

uint32_t gpu_vram_dirty_row_count() {
    if (!g_psx_vram_dirty_tracking || s_all == 0) return 512;
    uint32_t n = 0;
    for (uint64_t w : s_mask) n += (uint32_t)std::popcount(w);
    return n;
}

const uint64_t* gpu_vram_dirty_mask() { return s_mask; }

int gpu_vram_dirty_verify_enabled() {
    if (s_verify < 0) {
        // Read once and cached; later changes to the variable have no effect.
        s_verify = env_switch_read("PSX_NET_VRAM_DIRTY_VERIFY", false) ? 1 : 0;
    }
    return s_verify;
}
