// What a render pass may store, read and draw: the store filter by address and width, the RAM
// mirrors, the video-memory policy with its journal, and the device-read rule.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/effects/render_pass_access.h"

namespace {

struct Forwarded {
    int calls;
    uint32_t address, value, width;
} g_fwd;

// A plain function with no context argument, so it reports through the global. The new value is
// built from the old count before the assignment replaces it.
void forward(uint32_t address, uint32_t value, uint32_t width) { g_fwd = {g_fwd.calls + 1, address, value, width}; }

// The target holds raw pointers into ram and scratch, so a copied Machine would still store into
// the one it was copied from, and ram must not be resized.
struct Machine {
    std::vector<uint8_t> ram;
    uint8_t scratch[1024] = {};
    RenderPassStoreTarget target{};
    explicit Machine(uint32_t ram_size) : ram(ram_size) {
        target = {ram.data(), ram_size, scratch, 1024, 0, forward};
        g_fwd = {};
    }
};

TEST(RenderPassStore, DeviceRegistersAreForwardedOrDroppedByClass) {
    struct Case {
        uint32_t address, value, width;
        // A drop class is taken to be zero or more: the checks below read a negative result as one
        // forwarded call and anything else as none.
        int result;  // -1 forwarded
        const char* why;
    } cases[] = {
        {0x1F801814u, 0x10000000u, 2, RENDER_PASS_DROP_GPU, "a 16-bit GP1 store"},
        {0x1F801814u, 0x08000001u, 4, RENDER_PASS_DROP_GPU, "GP1 display mode"},
        {0x1F801814u, 0x10000007u, 4, -1, "GP1 information request reaches the GPU"},
        {0x1F801814u, 0x04000002u, 4, -1, "GP1 DMA direction"},
        {0x1F801810u, 0xE1000000u, 4, -1, "a GP0 word"},
        {0x1F801810u, 0xE100u, 2, RENDER_PASS_DROP_GPU, "a 16-bit GP0 store"},
        {0x1F801104u, 0x0100u, 4, RENDER_PASS_DROP_TIMER, "counter 0's mode"},
        {0x1F801C00u, 0x3FFFu, 2, RENDER_PASS_DROP_SPU, "the first SPU register"},
        {0x1F801800u, 1, 1, RENDER_PASS_DROP_CD, "the CD-ROM index"},
        {0x1F8010C0u, 0x00100000u, 4, RENDER_PASS_DROP_DMA, "DMA 4's base"},
        {0x1F8010A8u, 0x01000401u, 4, -1, "DMA 2's control"},
        {0x1F8010E0u, 0x00100000u, 4, -1, "DMA 6's base"},
        {0x1F8010F0u, 0x07654321u, 4, -1, "DMA control"},
        {0x1F801070u, 0xFFFFFFFEu, 2, -1, "interrupt status"},
        {0x1F801074u, 1, 4, -1, "interrupt mask"},
        {0x1F801040u, 0x42u, 1, RENDER_PASS_DROP_OTHER, "the serial port"},
        {0x1F000000u, 1, 4, RENDER_PASS_DROP_OTHER, "expansion 1 outside the arenas"},
        {0xFFFE0130u, 0x804u, 4, RENDER_PASS_DROP_OTHER, "the cache-control segment"},
    };
    for (const Case& c : cases) {
        Machine m(2u << 20);
        EXPECT_EQ(render_pass_store_to(&m.target, c.address, c.value, c.width), c.result) << c.why;
        EXPECT_EQ(g_fwd.calls, c.result < 0 ? 1 : 0) << c.why;
        if (c.result < 0) {
            // The address is forwarded without its segment bits. The forwarded rows all lie below
            // 0x20000000, so for them the mask changes nothing.
            EXPECT_EQ(g_fwd.address, c.address & 0x1FFFFFFFu) << c.why;
        }
        // The classifier is asked directly only about 0x1F801000 to 0x1F803FFF, where it must
        // agree with the store function, -1 included. The expansion and cache-control rows fall
        // outside and are judged by the store function alone.
        if (c.address >= 0x1F801000u && c.address < 0x1F804000u) {
            EXPECT_EQ(render_pass_mmio_class(c.address, c.value, c.width), c.result) << c.why;
        }
    }
}

TEST(RenderPassStore, RamFoldsOntoItsMirrorsAndTheScratchpadTakesItsBytes) {
    Machine small(2u << 20);
    // 0x80600010 is physical 0x600010. With 2 MB of RAM it wraps by 0x200000 to offset 16; 8 MB
    // reaches it directly, so offset 16 stays 0 there. The word is stored low byte first: 0xD4 at
    // 16, 0xA1 at 19. Here -1 means only that nothing was dropped.
    EXPECT_EQ(render_pass_store_to(&small.target, 0x80600010u, 0xA1B2C3D4u, 4), -1);
    EXPECT_EQ(small.ram[16], 0xD4);
    EXPECT_EQ(small.ram[19], 0xA1);
    Machine large(8u << 20);
    EXPECT_EQ(render_pass_store_to(&large.target, 0x80600010u, 0xA1B2C3D4u, 4), -1);
    EXPECT_EQ(large.ram[0x600010], 0xD4);
    EXPECT_EQ(large.ram[16], 0);
    // Offset 0x3FE is 1022 of 1024, so just the low two bytes fit; 0x22 and 0x11 would land past
    // the array.
    EXPECT_EQ(render_pass_store_to(&small.target, 0x1F8003FEu, 0x11223344u, 4), -1);
    EXPECT_EQ(small.scratch[1022], 0x44);
    EXPECT_EQ(small.scratch[1023], 0x33);  // cut at the scratchpad's end
    small.target.cache_isolated = 1;
    EXPECT_EQ(render_pass_store_to(&small.target, 0x80000100u, 0xFFFFFFFFu, 4), -1);
    EXPECT_EQ(small.ram[0x100], 0);  // absorbed, not counted
}

TEST(RenderPassRead, DevicesOutsideTheCheckpointAreRefused) {
    EXPECT_EQ(render_pass_device_readable(0x1F801814u), 1);  // GPU status
    EXPECT_EQ(render_pass_device_readable(0x1F801070u), 1);
    EXPECT_EQ(render_pass_device_readable(0x1F801800u), 0);  // CD-ROM
    EXPECT_EQ(render_pass_device_readable(0x1F801044u), 0);  // serial port
    EXPECT_EQ(render_pass_device_readable(0x1F801824u), 0);  // MDEC
    EXPECT_EQ(render_pass_device_readable(0x1F801DAEu), 0);  // SPU
}

TEST(RenderPassVram, WritesOutsideThePassAreClippedThenJournaledOrRefused) {
    RenderPassJournal j{};
    struct Case {
        int32_t x, y, w, h;
        int allow_journal, result;
        int32_t out_w;
        const char* why;
    } cases[] = {
        {10, 10, 100, 100, 1, RENDER_PASS_WRITE_ALLOW, 100, "inside the pass"},
        {1020, 10, 16, 4, 1, RENDER_PASS_WRITE_JOURNAL, 4, "clipped at the right edge first"},
        {500, 0, 0, 4, 1, RENDER_PASS_WRITE_ALLOW, 0, "width 0 does nothing"},
        {-8, 0, 16, 4, 1, RENDER_PASS_WRITE_ALLOW, 8, "clipped to x 0, inside the pass"},
        {400, 0, 8, 8, 0, RENDER_PASS_WRITE_REFUSE, 8, "no journal: refused"},
    };
    for (const Case& c : cases) {
        // The policy clips through pointers, so each row works on copies. 1020 + 16 passes 1024,
        // leaving width 4; -8 + 16 ends at 8, leaving width 8 from x 0.
        int32_t x = c.x, y = c.y, w = c.w, h = c.h;
        EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, c.allow_journal, &x, &y, &w, &h), c.result)
            << c.why;
        EXPECT_EQ(w, c.out_w) << c.why;
    }
}

TEST(RenderPassVram, TheSixtyFourthEntrySavesEverythingAndRollbackRestoresOldestFirst) {
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = (uint16_t)(i * 7);
    const std::vector<uint16_t> before = vram;
    RenderPassJournal j{};
    for (int i = 0; i < 63; ++i) {
        int32_t x = 400 + i * 8, y = 300, w = 4, h = 4;
        ASSERT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), RENDER_PASS_WRITE_JOURNAL);
        ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), i);
        vram[(size_t)y * 1024 + x] = 0xBEEF;
    }
    // With 63 entries in use, this 4 by 4 write is widened to all of video memory, so the last
    // entry covers every later write.
    int32_t x = 900, y = 500, w = 4, h = 4;
    ASSERT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), RENDER_PASS_WRITE_JOURNAL);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), 63);
    std::fill(vram.begin(), vram.end(), 0x1234);
    // Outside the pass, yet allowed without another entry, since everything is already saved.
    x = 700, y = 10, w = 30, h = 30;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), RENDER_PASS_WRITE_ALLOW);
    // The full entry was saved with the 0xBEEF marks in it, so its contents must go back before
    // the 63 small ones; the other order would leave the marks behind.
    render_pass_journal_rollback(&j, vram.data(), 1024);
    EXPECT_EQ(j.count, 0);
    EXPECT_TRUE(vram == before);  // the oldest saved contents win over the 0xBEEF marks
    render_pass_journal_free(&j);
    EXPECT_EQ(j.rows[0], nullptr);
}

}  // namespace
