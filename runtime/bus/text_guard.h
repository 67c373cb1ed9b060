// Per-page bookkeeping that decides whether compiled code may run from guest RAM: dirty pages
// (code written since the baseline), the game-text guard (the executable's text as loaded),
// kernel blessing (is the kernel's RAM copy still the ROM's) and the overlay watch (page
// generations over ranges the overlay loader registered). Every guest RAM store feeds it.
#pragma once

#include <cstdint>

#include "runtime/bus/bios_image.h"
#include "runtime/bus/memory.h"

extern "C" {

enum : uint32_t {
    PSX_TEXT_GUARD_PAGE = 4096,
    PSX_TEXT_GUARD_WORDS = 64,  // bitmap words over the 8 MB window (2,048 pages)
    PSX_KBLESS_MAX_BODIES = 4096,
    DIRTY_RAM_WORD_BITMAP_WORDS = 0x800000u >> 7,  // one bit per word of 8 MB
};

// Shared: the written-code pages the core's quiet stretch tests per page it runs.
extern uint32_t dirty_ram_bitmap[PSX_TEXT_GUARD_WORDS];
// Shared: the written-code generation the interpreter's hooks and the overlay loader compare per lookup.
extern uint32_t g_dirty_ram_code_gen;
// Shared: the start of the game text, tested per dispatch by the core.
extern uint32_t g_text_image_lo;         // game text start (RAM offset), default 0x10000
// Shared: the end of the game text, tested per dispatch by the core and the overlay loader.
extern uint32_t g_overlay_region_floor;  // end of the game text, where overlays begin
extern uint64_t g_text_native_blocked;
extern uint32_t g_text_diverged_pages;
extern uint64_t g_text_exact_mismatches;
extern uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch,
    g_text_exact_last_live, g_text_exact_last_ref;
extern uint32_t overlay_page_gen[2048];
// Shared: tested by the fast store inlined in compiled code.
extern uint32_t g_text_ref_lo, g_text_ref_hi;                  // RAM offsets of the text's reference image
extern uint32_t g_overlay_watch_bitmap[PSX_TEXT_GUARD_WORDS];  // pages the overlay loader watches
// The words and pages of RAM the execution core dispatched to and ran (bit (a >> 2) & 31 of word
// a >> 7; the page bitmap one bit per 4 KB page): the core marks them, a store into one clears
// its marks here.
// Shared, the next 4: the ran-code bitmaps the core sets per dispatch and the overlay loader reads.
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_WORD_BITMAP_WORDS];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][DIRTY_RAM_WORD_BITMAP_WORDS];
extern uint32_t g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_WORD_BITMAP_WORDS];
extern uint32_t g_dirty_ram_exec_page_bitmap[64];

struct PsxTextExactMismatchStats {
    uint64_t mismatches;
    uint32_t range_lo, range_len, mismatch, live, ref;
};

struct PsxKernelBlessStats {
    uint64_t bodies, equal, differ, native_hits, verifies, invalidations, patch_ranges, patch_skips;
};

// Dirty test: 1 when code at the guest address must be interpreted.
int dirty_ram_is_dirty(uint32_t address);
// The same answer, with the commonest reasons (above the game text, a dirty page) tested inline
// for the interpreter's branch and page checks.
inline int dirty_ram_is_dirty_quick(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) {
        const uint32_t off = phys & g_psx_ram_mask;
        if (off >= g_overlay_region_floor || ((dirty_ram_bitmap[off >> 17] >> ((off >> 12) & 31u)) & 1u)) return 1;
    }
    return dirty_ram_is_dirty(address);
}
int dirty_ram_text_native_ok(uint32_t ram_offset);
// pairs: count (address, length) word pairs. 1 when every range still matches the image.
// The pairs are a table that does not change while it is in use: a runnable answer is kept by
// its address until a page is marked; a caller that rewrites its table in place forgets first.
int dirty_ram_text_native_ok_ranges_from(const uint32_t* pairs, uint32_t count);
int dirty_ram_text_native_ok_ranges(const uint32_t* pairs, uint32_t count);
void dirty_ram_text_ranges_forget(void);

// Store notes, called by the memory bus for every RAM store.
void dirty_ram_mark_kernel_write(uint32_t ram_off);
void text_guard_note_write(uint32_t ram_off, uint32_t value, uint32_t width);
void overlay_watch_note_write(uint32_t ram_off, uint32_t width);

void dirty_ram_mark_executable_range(uint32_t ram_off, uint32_t length);
void dirty_ram_clear_image_baseline(void);
// The guard copies the bytes (those inside RAM), so the caller's image may be read-only or go
// away; blessing writes only into the copy.
void dirty_ram_register_text_image(uint32_t ram_offset, const uint8_t* bytes, uint32_t size);
int dirty_ram_text_image_registered(void);
void dirty_ram_text_bless(uint32_t guest_offset, const uint8_t* bytes, uint32_t length);

uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_get_bitmap_word_count(void);
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count);
// Snapshot section of the dirty bitmap: count words, 4 bytes each; the reader returns 1/0.
uint32_t dirty_ram_snapshot_bytes(void);
void dirty_ram_snapshot_write(uint8_t* dst);
int dirty_ram_snapshot_read(const uint8_t* src, uint32_t len);

uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
void dirty_ram_text_exact_mismatch_stats(PsxTextExactMismatchStats* out);

int psx_kernel_bless_dispatchable(uint32_t kernel_entry);
void psx_kernel_bless_note_range(uint32_t ram_off, uint32_t length);
void psx_kernel_bless_stats(PsxKernelBlessStats* out);
int psx_kernel_patch_range_ends_at(uint32_t address);
int psx_kernel_patch_ends_at(const psx_bios_patch_range* ranges, uint32_t count, uint32_t address);
// Compares RAM [first, end) with the ROM bytes the window was copied from, skipping the
// patch ranges. 0 equal, 1 differs.
int psx_kernel_patch_cmp(const psx_bios_patch_range* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_start, uint32_t rom_offset, uint32_t first, uint32_t end, uint64_t* skips);

void overlay_watch_set_range(uint32_t ram_off, uint32_t length);
void overlay_watch_clear_range(uint32_t ram_off, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t ram_off, uint32_t length);
void overlay_watch_invalidate_after_ram_restore(void);

void memory_bookkeeping_reset(void);  // memory_init
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);
void dirty_ram_reset_for_boot(void);
void dirty_ram_text_guard_resync_after_restore(void);

// Test support: forgets the image and the cached switches as well.
void text_guard_reset_for_tests(void);

}  // extern "C"
