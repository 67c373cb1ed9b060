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

// The RAM page and word tests but the game text image's, on RAM offset off: whether an observer
// by page or word (the kernel window, pages the interpreter ran, pages the overlay loader
// watches, the d44 word) must see a store there. The bus's own lane for stores only the text
// guard hears makes these same tests.
__attribute__((always_inline)) inline bool psx_store_page_observed(uint32_t off) {
    const uint32_t page = off >> 12, word = page >> 5, bit = 1u << (page & 31u);
    return off < 0x10000u || ((g_dirty_ram_exec_page_bitmap[word] | g_overlay_watch_bitmap[word]) & bit) != 0 ||
           (off & ~3u) == PSX_D44_OFFSET;
}

// The RAM page and word tests of psx_store_quiet_target alone, for code that has made the
// whole-store tests once for a run of stores: the host address, or null for the bus.
__attribute__((always_inline)) inline uint8_t* psx_store_quiet_ram(uint32_t addr) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (addr >= 0xC0000000u || phys >= 0x800000u) return nullptr;
    const uint32_t off = phys & g_psx_ram_mask;
    if (psx_store_page_observed(off) || (off + 4u > g_text_ref_lo && off < g_text_ref_hi)) return nullptr;
    return g_psx_ram + off;
}

// A page of guest addresses every word of which passed the tests of psx_store_quiet_ram: its
// first address, and what turns an address of it into the host address it stores to.
struct PsxStorePage {
    // None: an address masked as psx_store_quiet_ram_known masks it never has bit 11 set.
    static constexpr uint32_t kNone = 0x800u;
    uint32_t tag = kNone;
    uintptr_t delta = 0;
};

// The page `known` remembers (an address's bits 12 and up), or ~0u when none.
inline uint32_t psx_store_page_of(const PsxStorePage& known) {
    return known.tag == PsxStorePage::kNone ? ~0u : known.tag >> 12;
}

// psx_store_quiet_ram for compiled code that remembers in `known` a page every word of which
// passed those tests: while only code that calls out to nothing runs, nothing the tests read
// can change, so a later store to that page needs none of them, only one mask and compare.
// `known` starts empty wherever anything else may have run. With kAlign 2 or 4 an address off
// that alignment answers null too, for the caller's exception.
template <uint32_t kAlign = 1>
__attribute__((always_inline)) inline uint8_t* psx_store_quiet_ram_known(uint32_t addr, PsxStorePage& known) {
    if (__builtin_expect((addr & (0xFFFFF000u | (kAlign - 1u))) == known.tag, 1)) {
        uint8_t* const host = reinterpret_cast<uint8_t*>(known.delta + addr);
        if (host == nullptr) __builtin_unreachable();  // so that the caller's null test folds away
        return host;
    }
    if (addr & (kAlign - 1u)) return nullptr;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (addr >= 0xC0000000u || phys >= 0x800000u) return nullptr;
    const uint32_t off = phys & g_psx_ram_mask;
    uint8_t* const host = psx_store_quiet_ram(addr);
    const uint32_t lo = off & ~0xFFFu;
    // No word of the page is one the word tests above stop (a store may reach 3 bytes past it).
    if (host && !(lo + 0x1003u > g_text_ref_lo && lo < g_text_ref_hi) && (PSX_D44_OFFSET & ~0xFFFu) != lo) {
        known.tag = addr & 0xFFFFF000u;
        known.delta = reinterpret_cast<uintptr_t>(host) - addr;  // RAM's pages lie whole in the host's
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
