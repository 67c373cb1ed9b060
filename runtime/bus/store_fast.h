// Guest RAM stores that no observer needs to see. Every observer of CPU stores to RAM is
// tested here, as a whole (cache isolation, the DMA and host store scopes, render passes, the
// load/store verifier and data shards, a pending overlay flush, the diagnostics' store traces)
// or by page (the kernel window, the game text's reference image, pages the interpreter ran,
// pages the overlay loader watches, the d44 word); a new observer of RAM stores adds its test
// here. Scratchpad stores are tested as a whole only. Anything else goes through the bus.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/bus/bus_hooks.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"

// Whether an observer of every CPU store is on.
__attribute__((always_inline)) inline bool psx_store_observed(void) {
    return (g_dma_exec_depth | g_host_store_depth | g_psx_render_pass_active | g_ls_mode | g_ds_recording) != 0 ||
           g_psx_store_traces != 0 || g_bus_hooks.flush_before_store != nullptr ||
           (g_memory_sr_ptr != nullptr && (*g_memory_sr_ptr & PSX_SR_ISC) != 0);
}

// The RAM page and word tests of psx_store_quiet_target alone, for code that has made the
// whole-store tests once for a run of stores: the host address, or null for the bus.
__attribute__((always_inline)) inline uint8_t* psx_store_quiet_ram(uint32_t addr) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (addr >= 0xC0000000u || phys >= 0x800000u) return nullptr;
    const uint32_t off = phys & g_psx_ram_mask;
    const uint32_t page = off >> 12, word = page >> 5, bit = 1u << (page & 31u);
    if (off < 0x10000u || ((g_dirty_ram_exec_page_bitmap[word] | g_overlay_watch_bitmap[word]) & bit) != 0 ||
        (off + 4u > g_text_ref_lo && off < g_text_ref_hi) || (off & ~3u) == PSX_D44_OFFSET)
        return nullptr;
    return g_psx_ram + off;
}

// A page of guest addresses every word of which passed the tests of psx_store_quiet_ram, and
// the host address its first byte stores to (page ~0u: none).
struct PsxStorePage {
    uint32_t page = ~0u;
    uint8_t* base = nullptr;
};

// psx_store_quiet_ram for compiled code that remembers in `known` a page every word of which
// passed those tests: while only code that calls out to nothing runs, nothing the tests read
// can change, so a later store to that page needs none of them. `known` starts empty wherever
// anything else may have run.
__attribute__((always_inline)) inline uint8_t* psx_store_quiet_ram_known(uint32_t addr, PsxStorePage& known) {
    if ((addr >> 12) == known.page) {
        uint8_t* const host = known.base + (addr & 0xFFFu);
        if (host == nullptr) __builtin_unreachable();  // so that the caller's null test folds away
        return host;
    }
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (addr >= 0xC0000000u || phys >= 0x800000u) return nullptr;
    const uint32_t off = phys & g_psx_ram_mask;
    uint8_t* const host = psx_store_quiet_ram(addr);
    const uint32_t lo = off & ~0xFFFu;
    // No word of the page is one the word tests above stop (a store may reach 3 bytes past it).
    if (host && !(lo + 0x1003u > g_text_ref_lo && lo < g_text_ref_hi) && (PSX_D44_OFFSET & ~0xFFFu) != lo) {
        known.page = addr >> 12;
        known.base = host - (addr & 0xFFFu);
    }
    return host;
}

// The host address a CPU store to addr may write directly, or null when the bus must take it.
// The scratchpad has no observer of its own.
__attribute__((always_inline)) inline uint8_t* psx_store_quiet_target(uint32_t addr) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (addr >= 0xC0000000u) return nullptr;
    if (phys >= 0x800000u) {
        if ((phys & 0x1FFFFC00u) != 0x1F800000u || psx_store_observed()) return nullptr;
        return psx_scratchpad + (phys & 0x3FFu);
    }
    const uint32_t off = phys & g_psx_ram_mask;
    const uint32_t page = off >> 12, word = page >> 5, bit = 1u << (page & 31u);
    if (off < 0x10000u || ((g_dirty_ram_exec_page_bitmap[word] | g_overlay_watch_bitmap[word]) & bit) != 0 ||
        (off + 4u > g_text_ref_lo && off < g_text_ref_hi) || (off & ~3u) == PSX_D44_OFFSET)
        return nullptr;
    if (psx_store_observed()) return nullptr;
    return g_psx_ram + off;
}
