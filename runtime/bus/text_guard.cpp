// Text guard, dirty pages, kernel blessing and overlay watch.
#include "runtime/bus/text_guard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/bus/bus_rooms.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/snap_stream.h"
#include "runtime/exec/env_switch.h"

extern "C" {
// One bit per 4 KB page, set when code may have been written there. Marked pages are refused for
// native code, except where the text checks below find the bytes equal to the image.
uint32_t dirty_ram_bitmap[PSX_TEXT_GUARD_WORDS];
// The pages and words the execution core ran: a store into one clears its marks here.
uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_WORD_BITMAP_WORDS];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][DIRTY_RAM_WORD_BITMAP_WORDS];
uint32_t g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_WORD_BITMAP_WORDS];
// Summary of the word bitmaps, one bit per page, so a store can tell cheaply whether there are
// word marks to clear.
uint32_t g_dirty_ram_exec_page_bitmap[64];
uint32_t g_dirty_ram_code_gen = 1;
// RAM from 0x10000 up to here counts as dirty, as does everything from g_overlay_region_floor up;
// between the two the page marks decide.
uint32_t g_text_image_lo = 0x10000u;
uint32_t g_overlay_region_floor = 0x98000u;
uint64_t g_text_native_blocked;
uint32_t g_text_diverged_pages;
uint64_t g_text_exact_mismatches;
uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch, g_text_exact_last_live,
    g_text_exact_last_ref;
// Raised for each noted store into a watched page and for all pages after a RAM restore; read as
// sums by overlay_watch_pagegen_sum.
uint32_t overlay_page_gen[2048];
// Bounds of the text image as RAM offsets, upper one exclusive. Both zero means that no image is
// registered.
uint32_t g_text_ref_lo, g_text_ref_hi;
uint32_t g_overlay_watch_bitmap[PSX_TEXT_GUARD_WORDS];
}

namespace {

constexpr uint32_t kPages = PSX_TEXT_GUARD_WORDS * 32;

struct CachedSwitch {
    // -1 not read yet, 0 off, 1 on.
    int s = -1;
};
CachedSwitch dirty_ram_force_interp, dirty_ram_shellwin_interp;

// The guard's own copy of the registered text, made at registration: blessing writes into it,
// and what the caller handed in (the generated code's read-only image) is never written.
std::vector<uint8_t> s_text_ref_copy;
const uint8_t* text_ref_image;
// Pages that may differ from the image. This is only a suspicion: the askers compare the bytes
// before they refuse.
uint32_t text_modified_bitmap[PSX_TEXT_GUARD_WORDS];
// Pages where dirty_ram_text_native_ok found a difference. It refuses them without comparing again
// until a blessing, rebuild, reset or new image clears the bit.
uint32_t text_diverged_bitmap[PSX_TEXT_GUARD_WORDS];
// Per page: stores into the game text that wrote the image's own bytes, and that count when the
// page was last compared and found to differ.
uint32_t s_text_heals[PSX_TEXT_GUARD_WORDS * 32];
uint32_t s_text_heals_seen[PSX_TEXT_GUARD_WORDS * 32];

// -1 undecided, 0 off, 1 on. Verdicts are only made at 1.
int kbless_enabled = -1;
uint32_t s_kb_lo, s_kb_span, s_kb_rom_off;
const psx_bios_patch_range* s_kb_pr;
uint32_t s_kb_pr_n;
// Per body, in the order of psx_bios_kernel_bodies: 0 not compared, 1 equal to the ROM, 2
// different.
uint8_t kbless_state[PSX_KBLESS_MAX_BODIES];
uint64_t kbless_native_hits, kbless_verifies, kbless_patch_skips, kbless_mismatches, kbless_invalidations;

// Bodies ordered by their first byte, so a kernel store finds the bodies holding it quickly.
uint16_t s_kb_order[PSX_KBLESS_MAX_BODIES];
uint32_t s_kb_order_n, s_kb_maxlen;

inline uint32_t body_first(uint32_t i) { return psx_bios_kernel_bodies[i].start & 0x1FFFFFFFu & g_psx_ram_mask; }
inline uint32_t body_end(uint32_t i) { return psx_bios_kernel_bodies[i].end & 0x1FFFFFFFu & g_psx_ram_mask; }

// Besides sorting, this finds the longest body, which bounds how far back
// dirty_ram_mark_kernel_write has to walk. Bodies whose masked end is not above their start add
// nothing to that length.
void build_body_order() {
    s_kb_order_n = 0;
    s_kb_maxlen = 0;
    if (!psx_bios_kernel_bodies) return;
    const uint32_t n = std::min<uint32_t>(psx_bios_kernel_body_count, PSX_KBLESS_MAX_BODIES);
    for (uint32_t i = 0; i < n; ++i) {
        s_kb_order[i] = static_cast<uint16_t>(i);
        if (body_end(i) > body_first(i)) s_kb_maxlen = std::max(s_kb_maxlen, body_end(i) - body_first(i));
    }
    std::sort(s_kb_order, s_kb_order + n, [](uint16_t a, uint16_t b) { return body_first(a) < body_first(b); });
    s_kb_order_n = n;
}

// Reads the environment on the first ask and keeps the answer, since these tests run on dispatch
// paths. A later change is seen only after the field goes back to -1.
bool switch_on(CachedSwitch& c, const char* name) {
    if (c.s < 0) {
        c.s = env_switch_read(name, false) ? 1 : 0;
    }
    return c.s == 1;
}

bool force_interp() { return switch_on(dirty_ram_force_interp, "PSX_FORCE_INTERP"); }
bool shellwin_interp() { return switch_on(dirty_ram_shellwin_interp, "PSX_SHELLWIN_INTERP"); }

inline bool bit(const uint32_t* map, uint32_t page) { return (map[page >> 5] >> (page & 31)) & 1u; }
inline void set_bit(uint32_t* map, uint32_t page) { map[page >> 5] |= 1u << (page & 31); }

// Ranges of compiled code found runnable with none of their pages marked modified or dirty.
// Each dispatch asks about its function's ranges twice, and nearly always nothing has been
// marked since: the answer stands until a mark is set, the image or its bounds change, or the
// bookkeeping is reset (each bumps the generation).
struct RunnableRanges {
    // The list is recognised by its address and count, not its contents; after changing a list in
    // place, call dirty_ram_text_ranges_forget.
    const uint32_t* pairs;
    uint32_t count, gen, lo, hi;
};
constexpr uint32_t kRunnableSlots = 256;
RunnableRanges s_runnable[kRunnableSlots];
uint32_t s_marks_gen = 1;

inline void marks_changed() { ++s_marks_gen; }
inline RunnableRanges& runnable_slot(const uint32_t* pairs) {
    // The low three pointer bits are dropped to spread the lists over the slots. Two lists sharing
    // a slot displace each other, which costs a new comparison but gives no wrong answer, as
    // memo_holds checks the pointer.
    return s_runnable[(reinterpret_cast<uintptr_t>(pairs) >> 3) & (kRunnableSlots - 1)];
}
// Sets a mark that can turn a runnable answer into a refusal.
inline void set_mark(uint32_t* map, uint32_t page) {
    // Only a change from clear to set bumps the generation. Otherwise repeated stores to one
    // marked page would keep throwing all remembered answers away.
    if (!bit(map, page)) {
        set_bit(map, page);
        marks_changed();
    }
}
// Does not bump the generation: clearing a mark can only turn a refusal into a yes, and only yes
// answers are remembered.
inline void clear_bit(uint32_t* map, uint32_t page) { map[page >> 5] &= ~(1u << (page & 31)); }

// Folds RAM mirrors: with a 2 MB mask, 0x80200010 becomes 0x10. Addresses from 8 MB up come back
// as physical addresses, for the caller's RAM size check to reject.
inline uint32_t ram_offset_of(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    return phys < 0x800000u ? (phys & g_psx_ram_mask) : phys;
}

// Clamps [off, off + len) to the RAM in use; false when nothing remains.
bool clamp(uint32_t off, uint32_t len, uint32_t* first, uint32_t* last) {
    if (len == 0 || off >= g_psx_ram_size) return false;
    // The last byte is inclusive, and a sum that wraps is cut like one past the end. With 2 MB of
    // RAM, offset 0x1FFFF0 and length 0x100 end at 0x2000EF, which becomes 0x1FFFFF.
    const uint32_t end = off + len - 1;
    *first = off;
    *last = (end < off || end >= g_psx_ram_size) ? g_psx_ram_size - 1 : end;
    return true;
}

bool image_has() { return text_ref_image != nullptr && g_text_ref_hi > g_text_ref_lo; }

// First differing offset of RAM [off, off + len) against the image, or ~0u when equal.
uint32_t image_diff(uint32_t off, uint32_t len) {
    // The caller must keep the range inside both the image and RAM, as no bounds are checked here.
    const uint8_t* ram = memory_get_ram_ptr();
    const uint8_t* ref = text_ref_image + (off - g_text_ref_lo);
    // The block compare settles the usual equal case; the byte loop runs only to locate the
    // difference.
    if (std::memcmp(ram + off, ref, len) == 0) return ~0u;
    for (uint32_t i = 0; i < len; ++i)
        if (ram[off + i] != ref[i]) return off + i;
    return ~0u;
}

// Sends all bodies back to not compared, so each is checked against the ROM at its next dispatch.
// Restores and resyncs pass false to keep these drops out of the statistics.
void drop_all_verdicts(bool counted) {
    for (uint32_t i = 0; i < PSX_KBLESS_MAX_BODIES; ++i) {
        if (kbless_state[i] != 0) {
            kbless_state[i] = 0;
            if (counted) ++kbless_invalidations;
        }
    }
}

bool overlaps_window(uint32_t first, uint32_t last) {
    // Before the decision is made no verdict exists, so there is nothing for a write to
    // invalidate.
    if (kbless_enabled != 1 || s_kb_span == 0) return false;
    const uint32_t lo = s_kb_lo & 0x1FFFFFFFu & g_psx_ram_mask;
    const uint64_t hi = uint64_t{lo} + s_kb_span;  // exclusive
    return first < hi && last >= lo;
}

// Runs at the first dispatch question after a boot reset and fixes the window, the patch ranges
// and the on/off state until the next reset.
void decide_blessing() {
    if (kbless_enabled >= 0) return;
    int on = env_switch_read("PSX_KERNEL_BLESS", true) ? 1 : 0;
    // kbless_state has a fixed number of entries, so a larger body table turns the feature off as
    // a whole.
    if (psx_bios_kernel_body_count > PSX_KBLESS_MAX_BODIES) on = 0;
    s_kb_lo = psx_bios_image.kbless_ram_lo;
    s_kb_span = psx_bios_image.kbless_ram_hi > psx_bios_image.kbless_ram_lo
                    ? psx_bios_image.kbless_ram_hi - psx_bios_image.kbless_ram_lo
                    : 0;
    s_kb_rom_off = psx_bios_image.kbless_rom_off;
    if (!env_switch_read("PSX_KERNEL_PATCH_RANGES", true)) {
        s_kb_pr = nullptr;
        s_kb_pr_n = 0;
    } else {
        s_kb_pr = psx_bios_kernel_patch_ranges;
        s_kb_pr_n = psx_bios_kernel_patch_ranges ? psx_bios_kernel_patch_range_count : 0;
    }
    if (s_kb_span == 0) on = 0;
    // Checked even when blessing is switched off. The sum is taken in 64 bits so that a large
    // offset cannot wrap under the limit.
    if (uint64_t{s_kb_rom_off} + s_kb_span > PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb_rom_off,
                     s_kb_span, static_cast<unsigned>(PSX_BIOS_SIZE));
        std::exit(1);
    }
    kbless_enabled = on;
    build_body_order();
}

// One bit per guest word: a page's 1,024 words take 32 bitmap words (128 bytes).
void clear_exec_bitmaps_of_page(uint32_t page) {
    // Index of the page's first bitmap word: page 3 covers words 96 to 127.
    const uint32_t first = page * 32;
    std::memset(&g_dirty_ram_exec_pc_bitmap[first], 0, 128);
    std::memset(&g_dirty_ram_dispatch_pc_bitmap[first], 0, 128);
    for (uint32_t s = 0; s < 3; ++s) std::memset(&g_dirty_ram_dispatch_seg_bitmap[s][first], 0, 128);
    clear_bit(g_dirty_ram_exec_page_bitmap, page);
}

// Drops every comparison with the text image: no page modified or diverged, nothing blocked
// from native code, no exact-compare results.
void text_compare_forget() {
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
    g_text_exact_last_live = g_text_exact_last_ref = 0;
}

uint32_t text_hi() { return g_text_ref_hi < g_psx_ram_size ? g_text_ref_hi : g_psx_ram_size; }

// Whether RAM in the text page, within the image's bounds [g_text_ref_lo, hi), differs from it.
bool page_differs(uint32_t page, uint32_t hi) {
    // The first and last text pages may be only partly covered by the image, so the comparison is
    // cut to its bounds.
    const uint32_t a = std::max(page * PSX_TEXT_GUARD_PAGE, g_text_ref_lo);
    const uint32_t b = std::min(page * PSX_TEXT_GUARD_PAGE + PSX_TEXT_GUARD_PAGE, hi);
    return a < b && image_diff(a, b - a) != ~0u;
}

// Rebuilds the modified marks by comparing all the image's pages with RAM, for when RAM changed
// without passing through the store hooks.
void text_guard_rebuild() {
    marks_changed();
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    if (!image_has()) return;
    const uint32_t hi = text_hi();
    for (uint32_t page = g_text_ref_lo / PSX_TEXT_GUARD_PAGE; page * PSX_TEXT_GUARD_PAGE < hi; ++page)
        if (page_differs(page, hi)) set_mark(text_modified_bitmap, page);
}

// Whether the text page may differ from its image. A marked page into which stores have written
// its image's bytes since it was last found to differ is compared again, and unmarked when it
// matches: the kernel clears RAM before the executable is loaded, and marks left standing would
// have every dispatch compare its function's bytes with the image.
bool text_page_marked(uint32_t page) {
    if (!bit(text_modified_bitmap, page)) return false;
    // Without a store of matching bytes since the last failed comparison the page is taken to
    // differ still, which avoids comparing it at each ask.
    if (s_text_heals[page] == s_text_heals_seen[page]) return true;
    // Recorded before the comparison, so that a page still found different is not compared again
    // until another matching store arrives.
    s_text_heals_seen[page] = s_text_heals[page];
    if (page_differs(page, text_hi())) return true;
    clear_bit(text_modified_bitmap, page);
    return false;
}

// The ranges checked page by page, remembered in memo when none of their pages was marked.
[[gnu::noinline]] int ranges_compare(const uint32_t* pairs, uint32_t count, RunnableRanges& memo) {
    bool clean = true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t start = pairs[2 * i] & 0x1FFFFFFFu;
        const uint32_t len = pairs[2 * i + 1];
        // Each range must lie wholly inside the image. Comparing the length with the room left
        // avoids an overflow of start + len.
        if (len == 0 || start < g_text_ref_lo || start >= g_text_ref_hi || len > g_text_ref_hi - start) {
            ++g_text_native_blocked;
            return 0;
        }
        const uint32_t last = start + len - 1;
        for (uint32_t page = start >> 12; page <= (last >> 12); ++page) {
            if (!text_page_marked(page) && !bit(dirty_ram_bitmap, page)) continue;
            clean = false;
            // Compares the whole range, not just the marked page, so one equal result settles its
            // remaining pages and the loop stops.
            const uint32_t at = image_diff(start, len);
            if (at != ~0u) {
                ++g_text_exact_mismatches;
                g_text_exact_last_range_lo = start;
                g_text_exact_last_range_len = len;
                g_text_exact_last_mismatch = at;
                g_text_exact_last_live = memory_get_ram_ptr()[at];
                g_text_exact_last_ref = text_ref_image[at - g_text_ref_lo];
                ++g_text_native_blocked;
                return 0;
            }
            break;
        }
    }
    // An answer reached by comparing is not kept. Its page is already marked, so a later store
    // there would bump no generation and the stale yes would stand.
    if (clean) memo = RunnableRanges{pairs, count, s_marks_gen, g_text_ref_lo, g_text_ref_hi};
    return 1;
}

// Whether `memo` is the answer for these ranges with no page marked and the text image as it was.
inline bool memo_holds(const RunnableRanges& memo, const uint32_t* pairs, uint32_t count) {
    return memo.pairs == pairs && memo.count == count && memo.gen == s_marks_gen && memo.lo == g_text_ref_lo &&
           memo.hi == g_text_ref_hi;
}

[[gnu::noinline]] int ranges_ask(const uint32_t* pairs, uint32_t count) {
    // Refuses empty lists and a missing image. It also reads the force switch, which the quick
    // path in dirty_ram_text_native_ok_ranges_from needs to find already read as off.
    if (!pairs || count == 0 || !image_has() || force_interp()) return 0;
    RunnableRanges& memo = runnable_slot(pairs);
    if (memo_holds(memo, pairs, count)) return 1;
    return ranges_compare(pairs, count, memo);
}

}  // namespace

extern "C" {

// Answers 1 when the address has to be interpreted and 0 when it need not be; offsets beyond RAM
// give 0.
int dirty_ram_is_dirty(uint32_t address) {
    const uint32_t off = ram_offset_of(address);
    if (off >= g_psx_ram_size) return 0;
    // Any one reason is enough; the cheap ones come first (the interpreter asks at every branch).
    if (off >= g_overlay_region_floor || bit(dirty_ram_bitmap, off >> 12)) return 1;
    if (off < 0x10000u) return 0;  // neither switch below reaches the kernel's RAM
    if (off < g_text_image_lo || force_interp()) return 1;
    return off >= 0x30000u && off <= 0x5AFFFu && shellwin_interp() ? 1 : 0;
}

int dirty_ram_text_native_ok(uint32_t ram_offset) {
    const uint32_t off = ram_offset_of(ram_offset);
    // The switch leaves the kernel's first 64 KB alone.
    if (force_interp() && off >= 0x10000u) return 0;
    if (image_has() && off >= g_text_ref_lo && off < g_text_ref_hi) {
        const uint32_t page = off >> 12;
        if (bit(text_diverged_bitmap, page)) {
            ++g_text_native_blocked;
            return 0;
        }
        if (!text_page_marked(page) && !bit(dirty_ram_bitmap, page)) return 1;
        // Compares at most 256 bytes from the asked address, cut at the image's end. An address
        // 0x40 bytes before the end compares 0x40 bytes.
        uint32_t n = g_text_ref_hi - off;
        if (n > 256) n = 256;
        if (image_diff(off, n) == ~0u) return 1;
        // One difference condemns the whole page, so later asks anywhere in it are refused by the
        // test above.
        set_bit(text_diverged_bitmap, page);
        ++g_text_diverged_pages;
        ++g_text_native_blocked;
        return 0;
    }
    // Outside the image there are no reference bytes, so the dirty rules alone decide.
    return dirty_ram_is_dirty(off) ? 0 : 1;
}

int dirty_ram_text_native_ok_ranges_from(const uint32_t* pairs, uint32_t count) {
    // Nearly every ask finds its answer kept: that test alone, with the switch already read as
    // off, stays in a frame that saves no register.
    const RunnableRanges& memo = runnable_slot(pairs);
    if (pairs && count != 0 && memo_holds(memo, pairs, count) && image_has() && dirty_ram_force_interp.s == 0)
        return 1;
    return ranges_ask(pairs, count);
}

void dirty_ram_text_ranges_forget(void) { marks_changed(); }

int dirty_ram_text_native_ok_ranges(const uint32_t* pairs, uint32_t count) {
    return dirty_ram_text_native_ok_ranges_from(pairs, count);
}

void dirty_ram_mark_kernel_write(uint32_t off) {
    if (off > 0xFFFFu) return;
    if (off < g_psx_ram_size) {
        const uint32_t page = off >> 12;
        // The code generation moves only when a page becomes dirty, not at each kernel store.
        if (!bit(dirty_ram_bitmap, page)) {
            set_mark(dirty_ram_bitmap, page);
            ++g_dirty_ram_code_gen;
        }
    }
    if (kbless_enabled == 1 && overlaps_window(off, off)) {
        // Bodies starting after off cannot hold it; walk back over those that start within the
        // longest body's length.
        const uint16_t* stop = std::upper_bound(s_kb_order, s_kb_order + s_kb_order_n, off,
                                                [](uint32_t v, uint16_t i) { return v < body_first(i); });
        for (const uint16_t* p = stop; p != s_kb_order;) {
            const uint32_t i = *--p;
            // Going back, the starts only get farther from off. Once one lies at least the longest
            // body's length away, neither it nor an earlier one can reach off.
            if (off - body_first(i) >= s_kb_maxlen) break;
            // The walk goes on after a hit, since bodies may overlap and each one holding the byte
            // must lose its verdict.
            if (off < body_end(i) && kbless_state[i] != 0) {
                kbless_state[i] = 0;
                ++kbless_invalidations;
            }
        }
    }
}

// Tests the stored value rather than RAM, so the answer does not depend on whether the store has
// landed yet. One differing byte marks the page as modified.
void text_guard_note_write(uint32_t off, uint32_t value, uint32_t width) {
    if (!text_ref_image || off < g_text_ref_lo || uint64_t{off} + width > g_text_ref_hi) return;
    const uint8_t* ref = text_ref_image + (off - g_text_ref_lo);
    for (uint32_t i = 0; i < width; ++i) {
        if (ref[i] != static_cast<uint8_t>(value >> (8 * i))) {
            set_mark(text_modified_bitmap, off >> 12);
            return;
        }
    }
    // Matching bytes alone do not unmark the page, because other bytes in it may still differ. The
    // count tells text_page_marked that a new comparison is worthwhile.
    ++s_text_heals[off >> 12];
}

void overlay_watch_note_write(uint32_t off, uint32_t width) {
    if (off >= g_psx_ram_size) return;
    const uint32_t page = off >> 12;
    // A store into a page the interpreter ran makes its record of executed words stale, so the
    // whole page's marks go.
    if (bit(g_dirty_ram_exec_page_bitmap, page)) clear_exec_bitmaps_of_page(page);
    if (bit(g_overlay_watch_bitmap, page)) {
        overlay_page_gen[page] += 1;
        g_bus_rooms.overlay_note_code_write();
        g_bus_rooms.overlay_active_write_check(off, width);
    }
}

void dirty_ram_mark_executable_range(uint32_t off, uint32_t length) {
    uint32_t first, last;
    if (!clamp(off & 0x1FFFFFFFu, length, &first, &last)) return;
    // All verdicts go, not just those of the overlapped bodies; the others pay one more comparison
    // at their next dispatch.
    if (overlaps_window(first, last)) drop_all_verdicts(true);
    for (uint32_t page = first >> 12; page <= (last >> 12); ++page) set_mark(dirty_ram_bitmap, page);
    ++g_dirty_ram_code_gen;
}

// Clears the dirty marks between the text start and the overlay floor, both cut to the valid
// range. Marks in the kernel's 64 KB and in the overlay region stay.
void dirty_ram_clear_image_baseline(void) {
    if (g_overlay_region_floor <= 0x10000u) return;
    const uint32_t lo = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
    const uint32_t hi = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
    if (hi <= lo) return;
    for (uint32_t page = lo >> 12; page <= ((hi - 1) >> 12); ++page) clear_bit(dirty_ram_bitmap, page);
}

// Keeps a copy of the text, cut to the RAM that is left after the offset. Nothing is compared
// here: the pages start unmarked, which means taken as equal until a store or a rebuild marks
// them.
void dirty_ram_register_text_image(uint32_t ram_offset, const uint8_t* bytes, uint32_t size) {
    if (!bytes || size == 0 || ram_offset >= g_psx_ram_size) return;
    const uint32_t room = g_psx_ram_size - ram_offset;
    const uint32_t kept = size < room ? size : room;
    s_text_ref_copy.assign(bytes, bytes + kept);
    text_ref_image = s_text_ref_copy.data();
    g_text_ref_lo = ram_offset;
    g_text_ref_hi = ram_offset + kept;
    text_compare_forget();
    marks_changed();
}

int dirty_ram_text_image_registered(void) { return image_has() ? 1 : 0; }

// Writes the given bytes into the reference copy, so that RAM holding them counts as matching from
// then on.
void dirty_ram_text_bless(uint32_t guest_offset, const uint8_t* bytes, uint32_t length) {
    if (!image_has() || !bytes || length == 0) return;
    uint32_t a = guest_offset & 0x1FFFFFFFu;
    uint64_t b = uint64_t{a} + length;
    // Bytes of the input that lie below the image. With the image at 0x10000, offset 0xFFF0 and
    // length 0x20, skip is 0x10 and the remaining 0x10 bytes go to the image's start.
    const uint32_t skip = a < g_text_ref_lo ? g_text_ref_lo - a : 0;
    if (a < g_text_ref_lo) a = g_text_ref_lo;
    if (b > g_text_ref_hi) b = g_text_ref_hi;
    if (b <= a) return;
    const uint32_t n = static_cast<uint32_t>(b - a);
    uint8_t* ref = s_text_ref_copy.data() + (a - g_text_ref_lo);
    if (std::memcmp(ref, bytes + skip, n) == 0) return;
    std::memcpy(ref, bytes + skip, n);
    // Only the diverged bits are cleared. A modified mark stays, so the next ask compares RAM with
    // the new reference bytes.
    for (uint32_t page = a >> 12; page <= ((a + n - 1) >> 12); ++page) clear_bit(text_diverged_bitmap, page);
}

uint32_t dirty_ram_get_bitmap(void) { return dirty_ram_bitmap[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t index) {
    return index < PSX_TEXT_GUARD_WORDS ? dirty_ram_bitmap[index] : 0;
}
// Words needed for the RAM in use: 2 MB is 512 pages or 16 words, 8 MB is 2,048 pages or 64 words.
uint32_t dirty_ram_get_bitmap_word_count(void) { return ((g_psx_ram_size / PSX_TEXT_GUARD_PAGE) + 31) / 32; }

// Replaces the whole bitmap: words missing from a short list end up clear, and words beyond the
// RAM in use are ignored.
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count) {
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    const uint32_t n = count < dirty_ram_get_bitmap_word_count() ? count : dirty_ram_get_bitmap_word_count();
    if (words && n) std::memcpy(dirty_ram_bitmap, words, n * 4u);
    ++g_dirty_ram_code_gen;
    marks_changed();
}

uint32_t dirty_ram_snapshot_bytes(void) { return dirty_ram_get_bitmap_word_count() * 4u; }
void dirty_ram_snapshot_write(uint8_t* dst) {
    if (!dst) return;
    SnapStream s = snap_stream(dst, dirty_ram_snapshot_bytes());
    for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) snap_u32(&s, dirty_ram_bitmap[i]);
}
int dirty_ram_snapshot_read(const uint8_t* src, uint32_t len) {
    // A shorter section is accepted: the 64 bytes of a 2 MB machine load into an 8 MB one, with
    // the remaining pages clear. A longer one is refused.
    if (len % 4 != 0 || len / 4 > dirty_ram_get_bitmap_word_count() || (len && !src)) return 0;
    SnapReader r = snap_reader(src, len);
    uint32_t words[PSX_TEXT_GUARD_WORDS];
    for (uint32_t i = 0; i < len / 4; ++i) words[i] = snap_get_u32(&r);
    if (len && !r.ok) return 0;
    // Applied only after all words were read, so a refusal leaves the live bitmap as it was.
    dirty_ram_set_bitmap_words(words, len / 4);
    return 1;
}

uint64_t dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) {
    return i < PSX_TEXT_GUARD_WORDS ? text_modified_bitmap[i] : 0;
}
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) {
    return i < PSX_TEXT_GUARD_WORDS ? text_diverged_bitmap[i] : 0;
}
void dirty_ram_text_exact_mismatch_stats(PsxTextExactMismatchStats* out) {
    if (!out) return;
    *out =
        PsxTextExactMismatchStats{g_text_exact_mismatches,    g_text_exact_last_range_lo, g_text_exact_last_range_len,
                                  g_text_exact_last_mismatch, g_text_exact_last_live,     g_text_exact_last_ref};
}

// Tells whether a kernel body may run natively, meaning its RAM still equals the ROM apart from
// the patch ranges. The first ask compares and stores a verdict; later asks reuse it until a write
// drops it.
int psx_kernel_bless_dispatchable(uint32_t kernel_entry) {
    decide_blessing();
    if (kbless_enabled != 1) return 0;
    const uint32_t p = kernel_entry & 0x1FFFFFFFu;
    const uint32_t lo = s_kb_lo & 0x1FFFFFFFu;
    // An address below the window wraps to a large unsigned number, so this one test covers both
    // ends.
    if (p - lo >= s_kb_span) return 0;
    const uint32_t n = psx_bios_kernel_body_count;
    const psx_bios_kernel_body* bodies = psx_bios_kernel_bodies;
    if (!bodies) return 0;
    // Binary search, which needs the body table sorted by physical entry address. The indices are
    // signed so that h can drop to -1, as it does at once for an empty table.
    int64_t l = 0, h = static_cast<int64_t>(n) - 1, found = -1;
    while (l <= h) {
        const int64_t m = (l + h) / 2;
        const uint32_t e = bodies[m].entry & 0x1FFFFFFFu;
        if (e == p) {
            found = m;
            break;
        }
        if (e < p)
            l = m + 1;
        else
            h = m - 1;
    }
    if (found < 0) return 0;
    uint8_t& v = kbless_state[found];
    // A mismatch is remembered too, so a changed body is not compared at each dispatch.
    if (v == 2) return 0;
    if (v == 1) {
        ++kbless_native_hits;
        return 1;
    }
    ++kbless_verifies;
    const psx_bios_kernel_body& b = bodies[found];
    if (psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, memory_get_ram_ptr(), psx_bios_rom, s_kb_lo, s_kb_rom_off, b.start,
                             b.end, &kbless_patch_skips) != 0) {
        v = 2;
        ++kbless_mismatches;
        return 0;
    }
    v = 1;
    ++kbless_native_hits;
    return 1;
}

// Returns 0 when RAM equals the ROM outside the patch ranges, else 1. For a body at 0x500 to 0x540
// with a patch at 0x510 to 0x518, it compares 0x500 to 0x510 and then 0x518 to 0x540, ends
// exclusive.
int psx_kernel_patch_cmp(const psx_bios_patch_range* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_start, uint32_t rom_offset, uint32_t first, uint32_t end, uint64_t* skips) {
    const uint32_t win = window_start & 0x1FFFFFFFu;
    const uint32_t f = first & 0x1FFFFFFFu;
    const uint32_t e = end & 0x1FFFFFFFu;
    if (e <= f) return 0;
    // Bytes outside RAM, the window or the ROM cannot be vouched for.
    if (f < win || e > g_psx_ram_size || uint64_t{rom_offset} + (e - win) > PSX_BIOS_SIZE) return 1;
    auto differ = [&](uint32_t a, uint32_t b) {
        return a < b && std::memcmp(ram + a, rom + rom_offset + (a - win), b - a) != 0;
    };
    uint32_t pos = f;
    for (uint32_t i = 0; ranges && i < count && pos < e; ++i) {
        const uint32_t rs = ranges[i].start & 0x1FFFFFFFu;
        const uint32_t re = ranges[i].end & 0x1FFFFFFFu;
        // Stopping here relies on the ranges being sorted by start.
        if (rs >= e) break;
        if (re <= pos) continue;
        if (differ(pos, rs > pos ? rs : pos)) return 1;
        if (skips) ++*skips;
        // Continues after the patch; cutting at the body's end leaves the final comparison empty
        // when a patch runs past it.
        pos = re < e ? re : e;
    }
    return differ(pos, e) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const psx_bios_patch_range* ranges, uint32_t count, uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    for (uint32_t i = 0; ranges && i < count; ++i)
        if ((ranges[i].end & 0x1FFFFFFFu) == p) return 1;
    return 0;
}

// Before blessing is decided, or with the patch ranges switched off, the list is empty and the
// answer is 0.
int psx_kernel_patch_range_ends_at(uint32_t address) { return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, address); }

// For bulk changes to RAM that should drop kernel verdicts without marking pages dirty.
void psx_kernel_bless_note_range(uint32_t off, uint32_t length) {
    uint32_t first, last;
    if (!clamp(off & 0x1FFFFFFFu, length, &first, &last)) return;
    if (overlaps_window(first, last)) drop_all_verdicts(true);
}

void psx_kernel_bless_stats(PsxKernelBlessStats* out) {
    if (!out) return;
    const uint32_t n =
        psx_bios_kernel_body_count < PSX_KBLESS_MAX_BODIES ? psx_bios_kernel_body_count : PSX_KBLESS_MAX_BODIES;
    uint64_t eq = 0, df = 0;
    for (uint32_t i = 0; i < n; ++i) {
        eq += kbless_state[i] == 1;
        df += kbless_state[i] == 2;
    }
    *out = PsxKernelBlessStats{
        psx_bios_kernel_body_count, eq, df, kbless_native_hits, kbless_verifies, kbless_invalidations, s_kb_pr_n,
        kbless_patch_skips};
}

void overlay_watch_set_range(uint32_t off, uint32_t length) {
    uint32_t first, last;
    if (!clamp(off & 0x1FFFFFFFu, length, &first, &last)) return;
    for (uint32_t page = first >> 12; page <= (last >> 12); ++page) set_bit(g_overlay_watch_bitmap, page);
}

// Works on whole pages and keeps no count per range, so other watched ranges sharing an edge page
// lose their watch as well.
void overlay_watch_clear_range(uint32_t off, uint32_t length) {
    uint32_t first, last;
    if (!clamp(off & 0x1FFFFFFFu, length, &first, &last)) return;
    for (uint32_t page = first >> 12; page <= (last >> 12); ++page) clear_bit(g_overlay_watch_bitmap, page);
}

// An unchanged sum means no store was noted in these pages while they were watched. Stores into
// unwatched pages do not raise it.
uint32_t overlay_watch_pagegen_sum(uint32_t off, uint32_t length) {
    uint32_t first, last;
    if (!clamp(off & 0x1FFFFFFFu, length, &first, &last)) return 0;
    uint32_t sum = 0;
    for (uint32_t page = first >> 12; page <= (last >> 12); ++page) sum += overlay_page_gen[page];
    return sum;
}

// Restored RAM did not pass through the store hooks, so everything derived from its contents is
// renewed here. The overlay resync comes last, when page generations, text marks and verdicts
// already reflect the new RAM.
void overlay_watch_invalidate_after_ram_restore(void) {
    for (uint32_t i = 0; i < kPages; ++i) overlay_page_gen[i] += 1;
    g_bus_rooms.overlay_note_code_write();
    text_guard_rebuild();
    drop_all_verdicts(false);
    g_bus_rooms.overlay_resync_after_restore();
}

// Clears the page marks, watches and text comparisons but keeps the registered image. The blessing
// falls back to undecided, to be set up again at the next kernel dispatch.
void memory_bookkeeping_reset(void) {
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    text_compare_forget();
    std::memset(g_overlay_watch_bitmap, 0, sizeof g_overlay_watch_bitmap);
    std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    g_bus_rooms.exec_bitmaps_clear();
    ++g_dirty_ram_code_gen;
    psx_kernel_bless_reset_for_boot();
}

void psx_kernel_bless_resync_after_restore(void) { drop_all_verdicts(false); }

void psx_kernel_bless_reset_for_boot(void) {
    // Makes decide_blessing read the switches and the BIOS tables again. The statistics counters
    // are left running.
    kbless_enabled = -1;
    s_kb_order_n = 0;
    s_kb_maxlen = 0;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    s_kb_pr = nullptr;
    s_kb_pr_n = 0;
    std::memset(kbless_state, 0, sizeof kbless_state);
}

// Narrower than memory_bookkeeping_reset: the blessing state, the blocked count and the
// exact-mismatch results are kept.
void dirty_ram_reset_for_boot(void) {
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    std::memset(g_overlay_watch_bitmap, 0, sizeof g_overlay_watch_bitmap);
    std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    g_bus_rooms.exec_bitmaps_clear();
    ++g_dirty_ram_code_gen;
}

void dirty_ram_text_guard_resync_after_restore(void) { text_guard_rebuild(); }

void text_guard_reset_for_tests(void) {
    memory_bookkeeping_reset();
    // The pointer is cleared along with the vector it points into, so nothing can follow it into
    // storage no longer in use.
    text_ref_image = nullptr;
    s_text_ref_copy.clear();
    g_text_ref_lo = g_text_ref_hi = 0;
    marks_changed();
    // Back to unread, so that a test can change the environment and have it take effect.
    dirty_ram_force_interp.s = -1;
    dirty_ram_shellwin_interp.s = -1;
    g_text_image_lo = 0x10000u;
    g_overlay_region_floor = 0x98000u;
    kbless_native_hits = kbless_verifies = kbless_patch_skips = kbless_mismatches = kbless_invalidations = 0;
}

}  // extern "C"
