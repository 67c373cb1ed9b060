// The arenas only grow for the life of the process, so each test allocates what it
// needs and works relative to the used sizes it finds.
#include <cstring>

#include "runtime/bus/mod_memory.h"
#include "tests/unit/bus/bus_fixture.h"

namespace {

class ModMemory : public bus_test::Machine {
protected:
    // A test may end with the render-pass flag still set, as the rollback test does. It is cleared
    // before the base teardown; left on, it would make the next test's stores run as part of a
    // pass.
    void TearDown() override {
        g_psx_render_pass_active = 0;
        Machine::TearDown();
    }
};

// Leaves the arena full, so a test that allocates from it later in the same process gets 0.
TEST_F(ModMemory, AllocationAlignmentCapacityAndBusMapping) {
    ASSERT_EQ(mod_memory_used, 0u) << "needs a fresh process";
    EXPECT_EQ(psx_mod_memory_alloc(4, 0), 0x9F000000u);
    // The first 4 bytes end at offset 4; alignment 16 moves the next block to offset 16, and its
    // 16 bytes bring the used size to 32, padding included.
    EXPECT_EQ(psx_mod_memory_alloc(16, 16), 0x9F000010u);
    EXPECT_EQ(mod_memory_used, 32u);
    // An alignment of 3, an alignment of 8192 and a size of 0 each return 0 and leave the used
    // size at 32. An alignment of 4096 is accepted; the render-pass test relies on it.
    EXPECT_EQ(psx_mod_memory_alloc(16, 3), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(16, 8192), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
    EXPECT_EQ(mod_memory_used, 32u);
    // The arena replaces expansion region 1 only over its used part.
    psx_write_word(0x9F000010u, 0xAABBCCDDu);
    EXPECT_EQ(psx_read_word(0x1F000010u), 0xAABBCCDDu);
    EXPECT_EQ(psx_read_half(0xBF000012u), 0xAABBu);
    EXPECT_EQ(psx_read_word(0x1F00001Cu), 0u);           // allocated, zeroed
    EXPECT_EQ(psx_read_word(0x1F00001Eu), 0xFFFFFFFFu);  // runs past the used part
    EXPECT_EQ(psx_read_word(0x1F000020u), 0xFFFFFFFFu);
    // Exactly the remaining capacity fits; one byte more does not.
    uint32_t left = PSX_MOD_MEMORY_SIZE - mod_memory_used;
    EXPECT_EQ(psx_mod_memory_alloc(left + 1, 0), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(left, 0), 0x9F000020u);
    EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0u);
}

TEST_F(ModMemory, GpuDmaAddressesResolveIntoTheArenaOnlyWhereUsed) {
    ASSERT_EQ(mod_gpu_dma_memory_used, 0u) << "needs a fresh process";
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x800010u), 0x10u);  // no arena: RAM
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(16, 0), 0x80800000u);
    // The word at offset 0x10 needs 0x14 bytes in use and only 0x10 are, so the address folds to
    // RAM 0x10. Another 16 bytes make the same address resolve into the arena.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x800010u), 0x10u);  // 4 bytes not there
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(16, 0), 0x80800010u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x800010u), 0x800010u);
    // The low two bits are dropped: 0x80001F becomes 0x80001C, whose word ends exactly at the used
    // size of 0x20.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80001Fu), 0x80001Cu);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x200010u), 0x10u);  // RAM mirror (2 MB)
    // The key keeps the bit that sets the arena apart, so a packet at arena offset 0x10 and one at
    // RAM 0x10 do not share a key.
    EXPECT_EQ(psx_gpu_packet_key(0x80800010u), 0x800010u);
    EXPECT_EQ(psx_gpu_packet_key(0x80000010u), 0x10u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 32), 1);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 33), 0);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 0), 0);
    psx_write_word(0x80800004u, 0x01020304u);
    EXPECT_EQ(psx_read_word(0x00800004u), 0x01020304u);
    EXPECT_EQ(psx_read_word(0x00800020u), 0u);  // beyond the used part: unmapped
}

TEST_F(ModMemory, SnapshotNeedsTheSameLayout) {
    ASSERT_TRUE(mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) << "needs a fresh process";
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    uint32_t a = psx_mod_memory_alloc(64, 0);
    psx_write_word(a, 0xFEEDFACEu);
    std::vector<uint8_t> blob(psx_mod_memory_snapshot_bytes());
    ASSERT_EQ(blob.size(), 16u + 64);
    psx_mod_memory_snapshot_write(blob.data());
    // With both arenas empty the cookie was 0; now it depends on the 64 bytes in use.
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u ^ (64u * 16777619u) ^ 0x4D4F4402u);
    psx_write_word(a, 0);
    ASSERT_EQ(psx_mod_memory_snapshot_read(blob.data(), (uint32_t)blob.size()), 1);
    EXPECT_EQ(psx_read_word(a), 0xFEEDFACEu);
    std::vector<uint8_t> bad = blob;
    bad[0] = 2;  // version
    EXPECT_EQ(psx_mod_memory_snapshot_read(bad.data(), (uint32_t)bad.size()), 0);
    EXPECT_EQ(psx_mod_memory_snapshot_read(blob.data(), 15), 0);
    // A run whose mods allocated 128 bytes cannot take the 64-byte state.
    psx_mod_memory_alloc(64, 0);
    EXPECT_EQ(psx_mod_memory_snapshot_validate(blob.data(), (uint32_t)blob.size()), 0);
    std::vector<uint8_t> padded = blob;
    // The length now matches the 128 bytes in use, but the header still comes from the 64-byte
    // state, so the right length alone does not get a blob accepted.
    padded.resize(16 + 128);
    EXPECT_EQ(psx_mod_memory_snapshot_read(padded.data(), (uint32_t)padded.size()), 0);
}

TEST_F(ModMemory, RenderPassLogsEachArenaPageOnceAndRollsBack) {
    // Two whole pages, page-aligned, so that a and a + 4096 fall on different pages.
    uint32_t a = psx_mod_memory_alloc(2 * 4096, 4096);
    ASSERT_NE(a, 0u);
    psx_write_word(a, 0x11111111u);
    uint64_t hash_before = render_pass_mod_arenas_hash();
    uint64_t pages = g_render_pass_mod_pages;
    g_psx_render_pass_active = 1;
    psx_write_word(a, 0x22222222u);
    psx_write_byte(a + 100, 0x33);
    EXPECT_EQ(g_render_pass_mod_pages, pages + 1);
    psx_write_half(a + 4094, 0x4444);  // straddles nothing, same page
    psx_write_word(a + 4096, 0x55555555u);
    EXPECT_EQ(g_render_pass_mod_pages, pages + 2);
    EXPECT_EQ(psx_read_word(a), 0x22222222u);
    EXPECT_NE(render_pass_mod_arenas_hash(), hash_before);
    // Rollback puts both pages back as they were before their first store of the pass. It also
    // forgets that they were logged, which is why the same page counts again below.
    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_read_word(a), 0x11111111u);
    EXPECT_EQ(psx_read_word(a + 4096), 0u);
    EXPECT_EQ(render_pass_mod_arenas_hash(), hash_before);
    g_psx_render_pass_active = 1;
    psx_write_word(a, 0x66666666u);
    EXPECT_EQ(g_render_pass_mod_pages, pages + 3);  // logged again in the next pass
    render_pass_mod_arenas_rollback();
}

TEST_F(ModMemory, RenderPassStoresOutsideTheArenasGoToTheRenderPass) {
    g_psx_render_pass_active = 1;
    psx_write_word(0x80000100u, 0x77777777u);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_read_word(0x80000100u), 0x77777777u);
}

TEST_F(ModMemory, ArenaHashIsFnv1aOverTheUsedBytes) {
    // Recomputed independently over the used bytes of both arenas, in order.
    uint64_t h = 0x14650FB0739D0383ull;
    // FNV-1a xors the byte in before it multiplies, and the mod arena comes before the GPU DMA
    // arena; changing either order can change the result.
    for (uint32_t i = 0; i < mod_memory_used; ++i) h = (h ^ mod_memory[i]) * 0x100000001B3ull;
    for (uint32_t i = 0; i < mod_gpu_dma_memory_used; ++i) h = (h ^ mod_gpu_dma_memory[i]) * 0x100000001B3ull;
    EXPECT_EQ(render_pass_mod_arenas_hash(), h);
    if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) {
        EXPECT_EQ(h, 0x14650FB0739D0383ull);
    }
}

TEST(GuestTty, LongLinesBreakAt256Characters) {
    psx_guest_tty_reset();
    std::string line(300, 'x');
    for (int i = 0; i < 256; ++i) line[i] = 'a';
    line[256] = 'B';
    ::testing::internal::CaptureStderr();
    for (char c : line) psx_guest_tty_putchar(c);
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "tty: " + std::string(256, 'a') + "\n");
    ::testing::internal::CaptureStderr();
    // The B that followed the 256 characters is still held back and opens this line. The carriage
    // return is not printed, but the total counts it: 300 + 2 = 302.
    psx_guest_tty_putchar('\r');
    psx_guest_tty_putchar('\n');
    out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "tty: B" + std::string(43, 'x') + "\n");
    char buf[4];
    uint64_t total = 0;
    EXPECT_EQ(psx_guest_tty_snapshot(buf, 4, &total), 4u);
    EXPECT_EQ(total, 302u);
    EXPECT_EQ(std::string(buf, 4), "xx\r\n");
}

}  // namespace
