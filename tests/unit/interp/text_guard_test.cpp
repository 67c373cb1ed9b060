// Text guard, dirty pages, kernel blessing and the dirty-bitmap snapshot section.
#include <cstring>
#include <vector>

#include "runtime/devices/dma.h"
#include "tests/unit/interp/interp_fixture.h"

namespace {

using interp_test::Interp;

class TextGuard : public Interp {
protected:
    // The game text: 8 KB at RAM 0x10000, its image a copy of what the "loader" wrote.
    void register_image() {
        image_.resize(0x2000);
        for (uint32_t i = 0; i < image_.size(); i += 4) {
            const uint32_t w = 0x24000000u | i;  // plausible code words
            poke(0x80010000u + i, w);
            std::memcpy(&image_[i], &w, 4);
        }
        dirty_ram_register_text_image(0x10000u, image_.data(), static_cast<uint32_t>(image_.size()));
    }
    bool modified(uint32_t page) { return (dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31)) & 1u; }
    bool page_dirty(uint32_t page) { return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1u; }

    std::vector<uint8_t> image_;
};

TEST_F(TextGuard, StoringTheSameBytesSetsNoModifiedBit) {
    register_image();
    psx_write_word(0x80010010u, 0x24000010u);
    psx_write_half(0x80010012u, 0x2400u);
    psx_write_byte(0x80011000u, 0x00u);
    EXPECT_FALSE(modified(0x10));
    EXPECT_FALSE(modified(0x11));
    EXPECT_EQ(dirty_ram_text_native_ok(0x10010u), 1);
}

TEST_F(TextGuard, ChangedThenRestoredStaysModifiedButStillMatches) {
    register_image();
    psx_write_word(0x80011004u, 0x12345678u);
    EXPECT_TRUE(modified(0x11));
    EXPECT_EQ(dirty_ram_text_native_ok(0x11000u), 0);  // first 256 bytes differ: diverged
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    psx_write_word(0x80011004u, 0x24001004u);
    EXPECT_TRUE(modified(0x11));
    // A diverged page stays blocked until blessed; the modified page 0x10 compares and matches.
    EXPECT_EQ(dirty_ram_text_native_ok(0x11000u), 0);
    psx_write_word(0x80010004u, 0x0u);
    psx_write_word(0x80010004u, 0x24000004u);
    EXPECT_TRUE(modified(0x10));
    EXPECT_EQ(dirty_ram_text_native_ok(0x10000u), 1);
}

// The generated code hands the guard its text as a constant image in read-only memory. Blessing
// (a translation rewriting the game's own strings) writes into the guard's copy instead: the
// rewritten bytes become the reference, and a page found to differ runs natively again.
constexpr uint32_t kConstWords = 0x800;
struct ConstText {
    uint32_t words[kConstWords];
};
constexpr ConstText make_const_text() {
    ConstText t{};
    for (uint32_t i = 0; i < kConstWords; ++i) t.words[i] = 0x24000000u | (i * 4);
    return t;
}
const ConstText kConstText = make_const_text();

TEST_F(TextGuard, BlessingWritesTheGuardsCopyNotTheReadOnlyImage) {
    for (uint32_t i = 0; i < kConstWords; ++i) poke(0x80010000u + i * 4, kConstText.words[i]);
    dirty_ram_register_text_image(0x10000u, reinterpret_cast<const uint8_t*>(kConstText.words), kConstWords * 4);
    psx_write_word(0x80011000u, 0x31323334u);  // "4321", a patched string
    ASSERT_EQ(dirty_ram_text_native_ok(0x11000u), 0);
    ASSERT_EQ(dirty_ram_text_diverged_pages(), 1u);
    uint8_t* ram = memory_get_ram_ptr();
    // Starts before the image: only the part inside it is taken.
    dirty_ram_text_bless(0xFFF0u, ram + 0xFFF0u, 0x1020u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x11000u), 1) << "blessed: the diverged page runs again";
    EXPECT_EQ(kConstText.words[0x400], 0x24001000u) << "the caller's image is unchanged";
    psx_write_word(0x80011000u, 0x24001000u);  // the original bytes now differ from the reference
    EXPECT_EQ(dirty_ram_text_native_ok(0x11000u), 0);
}

// The kernel clears RAM before the executable is loaded, marking every text page. A page
// written back to its image is unmarked when next asked, so that dispatches stop comparing;
// any store that differs marks it again, whichever road it comes by.
TEST_F(TextGuard, PagesWrittenBackToTheirImageAreUnmarkedAndStoresMarkThemAgain) {
    register_image();
    const uint32_t first[] = {0x80010100u, 0x40u};
    const uint32_t last[] = {0x80011FE0u, 0x20u};
    const uint32_t both[] = {0x80010FF0u, 0x20u};  // across the two pages
    for (uint32_t a = 0x80010000u; a < 0x80012000u; a += 4) psx_write_word(a, 0);
    ASSERT_TRUE(modified(0x10) && modified(0x11));
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(first, 1), 0);
    EXPECT_TRUE(modified(0x10));  // still differs: stays marked
    for (uint32_t i = 0; i < 0x2000u; i += 4) psx_write_word(0x80010000u + i, 0x24000000u | i);
    psx_write_word(0x80011FF0u, 0x11111111u);  // page 0x11 still differs in its last words
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(first, 1), 1);
    EXPECT_FALSE(modified(0x10));
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(last, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(both, 1), 1);
    EXPECT_TRUE(modified(0x11));
    EXPECT_EQ(dirty_ram_text_native_ok(0x10400u), 1);

    struct Path {
        const char* name;
        void (*store)(uint32_t address, uint32_t value);
    };
    const Path paths[] = {
        {"cpu", [](uint32_t a, uint32_t v) { psx_write_word(a, v); }},
        {"host", [](uint32_t a, uint32_t v) { psx_host_write_word(a, v); }},
        {"drive dma", [](uint32_t a, uint32_t v) {
             uint8_t bytes[4];
             std::memcpy(bytes, &v, 4);
             dma_host_cdrom_write(a & 0x1FFFFFu, bytes, 4, -1);
         }},
    };
    for (const Path& p : paths) {
        dirty_ram_clear_image_baseline();  // the drive's write marks the page dirty too
        ASSERT_EQ(dirty_ram_text_native_ok_ranges_from(first, 1), 1) << p.name;
        ASSERT_FALSE(modified(0x10)) << p.name;
        p.store(0x80010120u, 0xDEADBEEFu);
        EXPECT_TRUE(modified(0x10)) << p.name;
        EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(first, 1), 0) << p.name;
        EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(both, 1), 1) << p.name;  // the changed word is not in it
        p.store(0x80010120u, 0x24000120u);
        EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(first, 1), 1) << p.name;
        EXPECT_FALSE(modified(0x10)) << p.name;
    }
}

TEST_F(TextGuard, FunctionRangesCompareOnlyWhenTouched) {
    register_image();
    const uint32_t ranges[] = {0x80010100u, 0x40u, 0x80011000u, 0x20u};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(ranges, 2), 1);
    psx_write_word(0x80011010u, 0xFFFFFFFFu);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(ranges, 2), 0);
    PsxTextExactMismatchStats s{};
    dirty_ram_text_exact_mismatch_stats(&s);
    EXPECT_EQ(s.mismatches, 1u);
    EXPECT_EQ(s.range_lo, 0x11000u);
    EXPECT_EQ(s.mismatch, 0x11010u);
    EXPECT_EQ(s.live, 0xFFu);
    EXPECT_EQ(s.ref, 0x10u);
    const uint32_t past_end[] = {0x80011FF0u, 0x20u};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(past_end, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(ranges, 0), 0);
}

// A runnable answer for a function's ranges is asked again at every dispatch; code that changes
// under them without a store the guard sees (a loader's copy, a restored snapshot) must still be
// compared once its page is marked by any road.
TEST_F(TextGuard, RunnableRangesAreAskedAfreshAfterAnyMark) {
    struct Path {
        const char* name;
        void (*mark)();
    };
    const Path paths[] = {
        {"executable range", [] { dirty_ram_mark_executable_range(0x80010100u, 4); }},
        {"restored dirty pages",
         [] {
             uint32_t words[PSX_TEXT_GUARD_WORDS] = {};
             words[0] = 1u << 0x10;
             dirty_ram_set_bitmap_words(words, dirty_ram_get_bitmap_word_count());
         }},
    };
    const uint32_t ranges[] = {0x80010100u, 0x40u};
    for (const Path& p : paths) {
        register_image();
        dirty_ram_clear_image_baseline();
        ASSERT_EQ(dirty_ram_text_native_ok_ranges_from(ranges, 1), 1) << p.name;
        ASSERT_EQ(dirty_ram_text_native_ok_ranges_from(ranges, 1), 1) << p.name;
        const uint32_t changed = 0x11111111u;  // behind the guard's back, as a loader's copy
        std::memcpy(memory_get_ram_ptr() + 0x10104u, &changed, 4);
        p.mark();
        EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(ranges, 1), 0) << p.name;
    }
}

// The inline form must agree with the full test everywhere.
int dirty(uint32_t address) {
    const int full = dirty_ram_is_dirty(address);
    EXPECT_EQ(dirty_ram_is_dirty_quick(address), full) << std::hex << address;
    return full;
}

TEST_F(TextGuard, DirtyTestFollowsTheTextBounds) {
    g_text_image_lo = 0x20000u;
    g_overlay_region_floor = 0x90000u;
    struct Case {
        uint32_t address;
        int dirty;
    };
    const Case cases[] = {
        {0x80000100u, 0}, {0x80018000u, 1},                                      // between 0x10000 and the text start
        {0x80020000u, 0}, {0x8008FFFCu, 0}, {0x80090000u, 1}, {0x801FFFFCu, 1},  // floor and above
        {0xA0018000u, 1}, {0x1F800000u, 0},                                      // other segment; scratchpad is not RAM
    };
    for (const Case& c : cases) EXPECT_EQ(dirty(c.address), c.dirty) << std::hex << c.address;
    psx_write_word(0x80000100u, 1);  // kernel-area store marks its page
    EXPECT_EQ(dirty(0x80000F00u), 1);
    dirty_ram_mark_executable_range(0x30000u, 0x1001u);
    EXPECT_EQ(dirty(0x80031000u), 1);
    EXPECT_EQ(dirty(0x80032000u), 0);
    dirty_ram_clear_image_baseline();
    EXPECT_EQ(dirty(0x80031000u), 0);
    EXPECT_EQ(dirty(0x80000F00u), 1);  // below the text: kept
}

TEST_F(TextGuard, BitmapSnapshotSectionMatchesTheRamSize) {
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
    EXPECT_EQ(dirty_ram_snapshot_bytes(), 64u);
    std::vector<uint8_t> words(17 * 4, 0xFF);
    EXPECT_EQ(dirty_ram_snapshot_read(words.data(), 17 * 4), 0);
    EXPECT_EQ(dirty_ram_snapshot_read(words.data(), 10), 0);
    const uint32_t gen = g_dirty_ram_code_gen;
    EXPECT_EQ(dirty_ram_snapshot_read(words.data(), 16 * 4), 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0xFFFFFFFFu);
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
    EXPECT_NE(g_dirty_ram_code_gen, gen);
}

// A backend whose kernel window is RAM 0x500..0x2000, copied from ROM offset 0x10000, with
// three bodies and one patch range.
class Blessing : public Interp {
protected:
    void SetUp() override {
        Interp::SetUp();
        image_ = psx_bios_null_image;
        image_.kbless_ram_lo = 0x500;
        image_.kbless_ram_hi = 0x2000;
        image_.kbless_rom_off = 0x10000;
        backend_ = psx_bios_null_backend;
        backend_.image = &image_;
        backend_.kernel_bodies = kBodies;
        backend_.kernel_body_count = 3;
        backend_.kernel_patch_ranges = kPatches;
        backend_.kernel_patch_range_count = 1;
        psx_bios_activate(&backend_);
        psx_kernel_bless_reset_for_boot();
        // RAM equals the (zero) ROM, except where a test writes.
    }
    void TearDown() override {
        unsetenv("PSX_KERNEL_BLESS");
        Interp::TearDown();
    }
    static constexpr psx_bios_kernel_body kBodies[3] = {
        {0x600, 0x600, 0x700}, {0xE00, 0xE00, 0x1000}, {0x1400, 0x1400, 0x1500}};
    static constexpr psx_bios_patch_range kPatches[1] = {{0x1440, 0x1450}};
    struct psx_bios_image image_ {};
    psx_bios_backend backend_{};
};

TEST_F(Blessing, EqualBodiesRunDifferentOnesDoNot) {
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000600u), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000604u), 0);  // not an entry
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80003000u), 0);  // outside the window
    psx_host_write_word(0x80001444u, 0xDEADBEEFu);             // inside the patch range only
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80001400u), 1);
    psx_host_write_word(0x80000E10u, 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000E00u), 0);
    PsxKernelBlessStats s{};
    psx_kernel_bless_stats(&s);
    EXPECT_EQ(s.bodies, 3u);
    EXPECT_EQ(s.equal, 2u);
    EXPECT_EQ(s.differ, 1u);
    EXPECT_EQ(s.patch_ranges, 1u);
    EXPECT_GE(s.patch_skips, 1u);
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x80001450u), 1);
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x80001440u), 0);
}

TEST_F(Blessing, KernelStoresAndCodeWritesDropVerdicts) {
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000600u), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000E00u), 1);
    psx_write_word(0x80000F00u, 0);  // the same bytes, but a store into the body
    PsxKernelBlessStats s{};
    psx_kernel_bless_stats(&s);
    EXPECT_EQ(s.equal, 1u);  // only the body holding 0xF00 lost its verdict
    EXPECT_EQ(s.invalidations, 1u);
    EXPECT_EQ(dirty_ram_is_dirty(0x80000F00u), 1);
    dirty_ram_mark_executable_range(0x1F00u, 0x200u);  // overlaps the window
    psx_kernel_bless_stats(&s);
    EXPECT_EQ(s.equal, 0u);
    EXPECT_EQ(s.invalidations, 2u);
}

TEST_F(Blessing, SwitchedOffAnswersZeroEverywhere) {
    for (const char* off : {"0", "off", "False", "NO"}) {
        setenv("PSX_KERNEL_BLESS", off, 1);
        psx_kernel_bless_reset_for_boot();
        for (const psx_bios_kernel_body& b : kBodies) EXPECT_EQ(psx_kernel_bless_dispatchable(b.entry), 0) << off;
    }
    setenv("PSX_KERNEL_BLESS", "on", 1);
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000600u), 1);
}

TEST_F(Blessing, PatchCompareSkipsOnlyThePatchedBytes) {
    std::vector<uint8_t> ram(0x2000, 0), rom(0x20000, 0);
    const psx_bios_patch_range ranges[] = {{0x1410, 0x1420}, {0x1480, 0x1490}, {0x1600, 0x1610}};
    uint64_t skips = 0;
    ram[0x1415] = 1;
    ram[0x1485] = 1;
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram.data(), rom.data(), 0x500, 0x10000, 0x1400, 0x1500, &skips), 0);
    EXPECT_EQ(skips, 2u);
    ram[0x1420] = 1;  // the byte just after a range counts
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram.data(), rom.data(), 0x500, 0x10000, 0x1400, 0x1500, nullptr), 1);
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram.data(), rom.data(), 0x500, 0x10000, 0x1400, 0x1400, nullptr), 0);
}

using BlessingDeath = Blessing;

TEST_F(BlessingDeath, WindowBeyondTheRomStopsEvenWhenSwitchedOff) {
    setenv("PSX_KERNEL_BLESS", "0", 1);
    image_.kbless_rom_off = 0x7F000;
    psx_bios_activate(&backend_);
    psx_kernel_bless_reset_for_boot();
    EXPECT_EXIT(psx_kernel_bless_dispatchable(0x80000600u), ::testing::ExitedWithCode(1),
                "FATAL: psx_bios_image kbless window \\[0x7F000,\\+0x1B00\\) exceeds the 524288-byte ROM");
}

}  // namespace

namespace {

TEST_F(TextGuard, OverlayWatchCountsWritesToWatchedPages) {
    overlay_watch_set_range(0x40000u, 0x2000u);
    const uint32_t before = overlay_watch_pagegen_sum(0x40000u, 0x2000u);
    psx_write_word(0x80040010u, 1);
    psx_write_byte(0x80041FFFu, 2);
    psx_write_word(0x80042000u, 3);  // next page: not watched
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000u, 0x2000u), before + 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x42000u, 0x1000u), 0u);
    overlay_watch_clear_range(0x40000u, 0x1000u);
    psx_write_word(0x80040010u, 4);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000u, 0x2000u), before + 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000u, 0), 0u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x900000u, 0x1000u), 0u);  // beyond the RAM in use
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000u, 0x2000u), before + 4);  // every page advanced
}

TEST_F(TextGuard, StoresForgetTheExecutedWordsOfTheirPage) {
    code(0x80020000u, {0x25080001u, interp_test::kJrRa, interp_test::kNop});
    cpu.gpr[31] = 0x80030000u;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80020000u, 0), 1);
    const uint32_t word = 0x20000u >> 7, page = 0x20000u >> 12;
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[word] & 0x7u, 0x7u);  // three words executed
    EXPECT_NE(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31)), 0u);
    EXPECT_NE(g_dirty_ram_dispatch_pc_bitmap[word] & 1u, 0u);
    EXPECT_NE(g_dirty_ram_dispatch_seg_bitmap[1][word] & 1u, 0u);  // entered through KSEG0
    psx_write_word(0x80020800u, 0);                                // a data store elsewhere in the page
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[word], 0u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31)), 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[word], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[1][word], 0u);
}

TEST_F(TextGuard, RestoreRebuildsTheModifiedPagesFromRam) {
    register_image();
    // Bytes changed behind the guard's back, as a savestate's RAM would bring them.
    memory_get_ram_ptr()[0x11100] ^= 0xFF;
    EXPECT_FALSE(modified(0x11));
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_TRUE(modified(0x11));
    EXPECT_FALSE(modified(0x10));
}

}  // namespace
