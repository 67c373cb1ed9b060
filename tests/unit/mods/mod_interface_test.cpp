// The plugin interface's larger calls on a booted machine: a guest call leaves every register as
// it was, texture banks and their limits, texture packets in their arenas, image uploads through
// the GPU's ports, blocks into guest RAM, and the project's clamp sites.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_plugin.h"
#include "mods/mod_runtime.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/mod_memory.h"
#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/gpu/gpu_test_util.h"

namespace {

// Nothing is stored at this address. The backend installed by the fixture answers the call in host
// code, so the address only has to be passed along.
constexpr uint32_t kGuestFn = 0x80040000u;
constexpr uint32_t kStop = 0x80040100u;
// The first four entries take the arguments from registers 4 to 7. The fifth takes register 31,
// which has to hold the stop address so that the callee returns there.
uint32_t g_call_args[5];

// The callee: takes the arguments, clobbers every register, answers 0x1234 in v0.
void clobbering_call(CPUState* cpu, uint32_t target, uint32_t stop) {
    for (int i = 0; i < 4; ++i) g_call_args[i] = cpu->gpr[4 + i];
    g_call_args[4] = cpu->gpr[31];
    // Every register gets a value of its own, register 5 for example 0xDEAD0005, so one that is
    // not restored, or is restored from a neighbour, shows up in the comparison.
    for (int i = 1; i < 32; ++i) cpu->gpr[i] = 0xDEAD0000u + (uint32_t)i;
    cpu->hi = cpu->lo = 0xBEEF;
    cpu->gpr[2] = 0x1234;
    cpu->pc = stop;
}
void no_dispatch(CPUState*, uint32_t) {}

// It puts a BIOS backend in place whose call function is clobbering_call, so a guest call can be
// tested without guest code.
class ModInterface : public bus_test::Machine {
protected:
    void SetUp() override {
        bus_test::Machine::SetUp();
        image_ = {};
        image_.image_id = "T";
        image_.size = 524288;
        backend_ = psx_bios_backend{&image_, no_dispatch, clobbering_call, nullptr, 0, nullptr, 0};
        psx_bios_registry_reset_for_tests(nullptr, 0);
        // The registry is handed the address of a member, so image_ and backend_ have to live as
        // long as it is active. TearDown resets the registry first for the same reason.
        psx_bios_activate(&backend_);
    }
    void TearDown() override {
        psx_bios_registry_reset_for_tests(nullptr, 0);
        bus_test::Machine::TearDown();
    }
    struct psx_bios_image image_ {};
    psx_bios_backend backend_{};
};

TEST_F(ModInterface, AGuestCallRestoresEveryRegisterAndAnswersV0) {
    // These values differ from those the callee writes, so an unrestored register cannot match by
    // chance.
    for (int i = 1; i < 32; ++i) cpu.gpr[i] = 0x100u + (uint32_t)i;
    cpu.pc = 0x80030000u;
    cpu.hi = 7;
    cpu.lo = 9;
    const CPUState before = cpu;
    EXPECT_EQ(psx_mod_call_guest(&cpu, kGuestFn, kStop, 1, 2, 3, 4), 0x1234u);
    EXPECT_EQ(std::vector<uint32_t>(g_call_args, g_call_args + 5), (std::vector<uint32_t>{1, 2, 3, 4, kStop}));
    EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0);  // v0 included
    EXPECT_EQ(cpu.pc, before.pc);
    EXPECT_EQ(cpu.hi, 7u);
    EXPECT_EQ(cpu.lo, 9u);
    int charged = -1;
    uint64_t counted = 99;
    // The second form must restore the registers in the same way and reports 0 charged for this
    // callee, whatever its limit of 1000 allows.
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu, kGuestFn, kStop, 5, 6, 7, 8, 1000, &charged, &counted),
              0x1234u);
    EXPECT_EQ(charged, 0);
    EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0);
}

const std::vector<uint16_t> kTexels = {0x001F, 0x03E0, 0x7C00, 0x7FFF};

int g_resolves = 0;
// The bank is in the low 16 bits of the key. Only bank 5 is defined; for another key the function
// returns without defining anything, which the caller has to take as a miss.
void resolve_bank_5(uint64_t key, int*, int*) {
    ++g_resolves;
    if ((key & 0xFFFF) == 5) psx_mod_define_texture_bank(5, 2, 2, kTexels.data());
}

TEST_F(ModInterface, BanksAreBoundedAndNeverChange) {
    // 1024 * 512 pixels of two bytes are exactly 1 MiB, the largest bank accepted, which makes the
    // total limit below easy to count.
    std::vector<uint16_t> big((size_t)1024 * 512, 0x1234);
    EXPECT_EQ(psx_mod_define_texture_bank(1, 1024, 512, big.data()), 1);  // 1 MiB
    // One step past each limit is refused: 1025 wide, 513 high, or no width at all. The bank
    // number stays 2 because a refused call must not use it up.
    EXPECT_EQ(psx_mod_define_texture_bank(2, 1025, 1, big.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(2, 1, 513, big.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(2, 0, 1, big.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(0x10000, 1, 1, big.data()), 0);  // low 16 bits 0
    EXPECT_EQ(psx_mod_define_texture_bank(2, 1, 1, nullptr), 0);
    // The same bank again: only identical bytes are accepted, and the first ones stay.
    EXPECT_EQ(psx_mod_define_texture_bank(1, 1024, 512, big.data()), 1);
    std::vector<uint16_t> changed = big;
    // One flipped bit in one pixel is enough to refuse the second definition.
    changed[777] ^= 1;
    EXPECT_EQ(psx_mod_define_texture_bank(1, 1024, 512, changed.data()), 0);
    // The size is 512 by 512 here. Its pixels are the start of the same buffer, but a bank cannot
    // change its dimensions either.
    EXPECT_EQ(psx_mod_define_texture_bank(1, 512, 1024 / 2, big.data()), 0);
    int w = 0, h = 0;
    // Only the low 16 bits choose the bank, so this key finds bank 1 in spite of its upper half.
    const uint16_t* px = mod_texture_bank_pixels(0xABCD000000000001ull, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(px[777], 0x1234);
    // 256 MiB in all: banks 1..256 of 1 MiB fit, the 257th does not.
    for (uint32_t b = 2; b <= 256; ++b) ASSERT_EQ(psx_mod_define_texture_bank(b, 1024, 512, big.data()), 1) << b;
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, big.data()), 0);
    // The banks have used the 256 MiB to the last byte, so even a single pixel no longer fits.
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 1, big.data()), 0);
    EXPECT_NE(mod_texture_bank_pixels(256, &w, &h), nullptr);
    EXPECT_EQ(mod_texture_bank_pixels(257, &w, &h), nullptr);
    // A miss also sets the width to 0, so the value from the lookup before it does not remain.
    EXPECT_EQ(w, 0);
}

TEST_F(ModInterface, TheResolverDefinesABankOnFirstAsk) {
    g_resolves = 0;
    int w = -1, h = -1;
    EXPECT_EQ(mod_texture_bank_pixels(5, &w, &h), nullptr);  // no resolver yet
    psx_mod_set_texture_bank_resolver(resolve_bank_5);
    const uint16_t* px = mod_texture_bank_pixels(5, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::vector<uint16_t>(px, px + 4), kTexels);
    // A bank that is already defined is answered without asking the resolver again, so the count
    // stays at 1.
    mod_texture_bank_pixels(5, &w, &h);
    EXPECT_EQ(g_resolves, 1);
    EXPECT_EQ(mod_texture_bank_pixels(6, &w, &h), nullptr);  // the resolver leaves it
    EXPECT_EQ(g_resolves, 2);
    // Bank 0 stands for no bank and never reaches the resolver.
    EXPECT_EQ(mod_texture_bank_pixels(0, &w, &h), nullptr);
    EXPECT_EQ(g_resolves, 2);
    // The resolver is a global pointer, so it is taken out again before the next test.
    psx_mod_set_texture_bank_resolver(nullptr);
}

TEST_F(ModInterface, BatchingNeedsABankNoMaskCheckAndModes013) {
    struct Case {
        // All conditions have to hold at once: a bank selected, no mask check, batching on, and a
        // blend mode of 0, 1 or 3. Mode 2 and the out-of-range values -1 and 4 are refused even
        // when the rest fits.
        int selected, check, semi, batching, want;
    } cases[] = {{1, 0, 0, 1, 1}, {1, 0, 1, 1, 1}, {1, 0, 3, 1, 1}, {1, 0, 2, 1, 0}, {1, 0, -1, 1, 0},
                 {1, 1, 0, 1, 0}, {0, 0, 0, 1, 0}, {1, 0, 0, 0, 0}, {1, 0, 4, 1, 0}};
    for (const Case& c : cases) {
        psx_mod_set_texture_bank_batching(c.batching);
        EXPECT_EQ(mod_texture_bank_batchable(c.selected, c.check, c.semi), c.want)
            << c.selected << " " << c.check << " " << c.semi << " " << c.batching;
    }
    psx_mod_set_texture_bank_batching(0);
}

// The float's bits are copied unchanged into one guest word; memcpy does this without breaking the
// aliasing rules.
void put_f32(uint32_t address, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    psx_host_write_word(address, bits);
}

TEST_F(ModInterface, PacketsNameTheirBankAndCarryPrecision) {
    // A packet needs at least 40 bytes: 39 is refused here and 40 is accepted at the end of the
    // test.
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
    const uint32_t arena = psx_mod_alloc_texture_packet_memory(80, 16);
    ASSERT_NE(arena, 0u);
    // The bank number is split over the top bytes of the second and third colour words: 0x07 in
    // word 3 is the low byte and 0x01 in word 6 the high byte, which gives 0x0107.
    uint32_t words[9] = {0x34000000u | 0x808080u, 0, 0, 0x07000000u, 0, 0, 0x01000000u, 0, 0};
    EXPECT_EQ(mod_texture_packet_bank(arena, words, 9), 0x0107u);
    EXPECT_EQ(mod_texture_packet_bank(arena | 0x20000000u, words, 9), 0x0107u);  // any mirror
    // The nine words take 36 bytes. From offset 44 of the 80-byte arena exactly 36 remain; from
    // offset 48 only 32 do.
    EXPECT_EQ(mod_texture_packet_bank(arena + 44, words, 9), 0x0107u);           // 36 bytes left
    EXPECT_EQ(mod_texture_packet_bank(arena + 48, words, 9), 0u);                // fewer
    EXPECT_EQ(mod_texture_packet_bank(arena, words, 8), 0u);
    words[0] = 0x38000000u;
    EXPECT_EQ(mod_texture_packet_bank(arena, words, 9), 0u);
    EXPECT_EQ(mod_texture_packet_bank(0x80000000u, words, 9), 0u);

    float w[3] = {}, xy[6] = {};
    EXPECT_EQ(mod_texture_packet_precision(arena, w, xy), 0);  // no tag
    // The extra data follows the nine packet words: a tag at byte 36, three weights from 40 and
    // six coordinates from 52. That makes 76 bytes, and without the tag the packet counts as a
    // plain one.
    psx_host_write_word(arena + 36, 0x48545031u);
    const float weights[3] = {0.5f, 1.0f, 0.25f}, pos[6] = {-2048.0f, 0.5f, 10.25f, 2048.0f, 3.0f, -7.5f};
    for (int i = 0; i < 3; ++i) put_f32(arena + 40 + 4 * i, weights[i]);
    for (int i = 0; i < 6; ++i) put_f32(arena + 52 + 4 * i, pos[i]);
    ASSERT_EQ(mod_texture_packet_precision(arena, w, xy), 1);
    EXPECT_EQ(std::vector<float>(w, w + 3), std::vector<float>(weights, weights + 3));
    EXPECT_EQ(std::vector<float>(xy, xy + 6), std::vector<float>(pos, pos + 6));
    EXPECT_EQ(mod_texture_packet_precision(arena + 4, w, xy), 0);  // past the arena's last 76 bytes
    // A weight has to be above 0 and at most 1. The 1.0 in the accepted set shows that the upper
    // end is included.
    for (float bad : {0.0f, 1.5f}) {
        put_f32(arena + 44, bad);
        EXPECT_EQ(mod_texture_packet_precision(arena, w, xy), 0) << bad;
    }
    // The good weight goes back first, so that the failures below can come only from the
    // coordinate.
    put_f32(arena + 44, 1.0f);
    put_f32(arena + 60, std::nanf(""));
    EXPECT_EQ(mod_texture_packet_precision(arena, w, xy), 0);
    // Offset 60 is the third coordinate. Exactly 2048 and -2048 passed above, so the half beyond
    // the end is what fails here.
    put_f32(arena + 60, 2048.5f);
    EXPECT_EQ(mod_texture_packet_precision(arena, w, xy), 0);
    // With the 80-byte arena from the start, these fifteen make sixteen; the next request gets 0.
    for (int i = 1; i < 16; ++i) ASSERT_NE(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << i;
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 4), 0u);  // 16 arenas
}

class ModImageUpload : public ModInterface {
protected:
    void SetUp() override {
        ModInterface::SetUp();
        fresh_gpu();
        full_draw_area();
    }
    void TearDown() override {
        gpu_shutdown();
        ModInterface::TearDown();
    }
    // Bits 29 and 30 of the GPU status hold the DMA direction, a value from 0 to 3.
    static uint32_t dma_direction() { return (gpu_read_gpustat() >> 29) & 3u; }
};

TEST_F(ModImageUpload, LoadImageSendsItsWordsAndSetsTheDirectionForLargeImages) {
    constexpr uint32_t kPixels = 0x80050000u;
    // Each word holds two pixels with the left one in the low half, numbered from 1: word 0 is
    // 0x00020001 and word 1 is 0x00040003.
    for (uint32_t i = 0; i < 32; ++i) psx_host_write_word(kPixels + 4 * i, 0x00010000u * (2 * i + 2) + 2 * i + 1);
    // The direction starts at 1, so the 0 and the 2 found later must both come from the upload
    // calls.
    gp1(0x04000001u);
    uint64_t before = gp0_write_count;
    ASSERT_EQ(psx_mod_psyq_load_image(16, 8, 4, 4, kPixels), 1);
    // Four command words go ahead of the pixels, and 16 pixels make 8 data words.
    EXPECT_EQ(gp0_write_count - before, 4u + 8u);
    EXPECT_EQ(dma_direction(), 0u);  // switched off first, left so
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(px(16 + x, 8 + y), y * 4 + x + 1) << x << "," << y;
    EXPECT_EQ(px(20, 8), 0);
    before = gp0_write_count;
    ASSERT_EQ(psx_mod_psyq_load_image(100, 100, 6, 6, kPixels), 1);
    // 36 pixels make 18 data words. This is the larger case, where the direction ends at 2.
    EXPECT_EQ(gp0_write_count - before, 4u + 18u);
    EXPECT_EQ(dma_direction(), 2u);
    // The last pixel is number 5 * 6 + 5 + 1 = 36, so the whole image arrived in order.
    EXPECT_EQ(px(105, 105), 36);
    // Each row breaks one rule: an empty or oversized side, an origin outside VRAM, a source that
    // is not word-aligned, or one that is not in RAM. The last row needs 8 bytes where only 4 are
    // left before the end of RAM.
    struct Bad {
        uint32_t x, y, w, h, g;
    } bad[] = {{0, 0, 0, 4, kPixels},     {0, 0, 1025, 1, kPixels},  {0, 0, 4, 0, kPixels},
               {0, 0, 4, 513, kPixels},   {1024, 0, 1, 1, kPixels},  {0, 512, 1, 1, kPixels},
               {0, 0, 4, 4, kPixels + 2}, {0, 0, 4, 4, 0xC0000000u}, {0, 0, 2, 2, 0x801FFFFCu}};
    for (const Bad& b : bad) EXPECT_EQ(psx_mod_psyq_load_image(b.x, b.y, b.w, b.h, b.g), 0) << b.w << "x" << b.h;
}

TEST_F(ModInterface, HostWritesStayInsideRam) {
    const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    // The start is unaligned on purpose. Byte 1 lands in the top byte of the first word and bytes
    // 6 and 7 in the low half of the third, and the bytes around them must stay 0.
    ASSERT_EQ(psx_mod_host_write_ram(0x80060003u, bytes, 7), 1);
    uint32_t w0 = 0, w1 = 0, w2 = 0;
    psx_peek_word(0x80060000u, &w0);
    psx_peek_word(0x80060004u, &w1);
    psx_peek_word(0x80060008u, &w2);
    EXPECT_EQ(w0, 0x01000000u);
    EXPECT_EQ(w1, 0x05040302u);
    EXPECT_EQ(w2, 0x00000706u);
    EXPECT_EQ(psx_mod_host_write_ram(0x801FFFFEu, bytes, 3), 0);  // ends past RAM
    // Two bytes end exactly at the last byte of RAM, which is allowed; the third in the line
    // before was one too many.
    EXPECT_EQ(psx_mod_host_write_ram(0x801FFFFEu, bytes, 2), 1);
    EXPECT_EQ(psx_mod_host_write_ram(0xC0000000u, bytes, 1), 0);
    EXPECT_EQ(psx_mod_host_write_ram(0x80060000u, nullptr, 1), 0);
}

TEST(ModClampSites, ThreeHundredSitesKeepTheFirst256AndMatchAnyMirror) {
    constexpr uint32_t kBase = 0x80031234u;
    std::vector<PSXDrawDistanceClampSite> sites;
    // Site i at kBase + 4 * (299 - i): the list is in descending address order.
    for (uint32_t i = 0; i < 300; ++i) sites.push_back({kBase + 4 * (299 - i), 0x24420000u + i, 2, 15});
    psx_mod_set_draw_distance_clamp(0);
    testing::internal::CaptureStderr();
    // The return value is the number of sites kept, not the number offered.
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "morvex: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
    EXPECT_NE(psx_draw_distance_clamp_find(kBase + 4 * 44, 0x24420000u + 255), nullptr);  // site 255
    EXPECT_EQ(psx_draw_distance_clamp_find(kBase + 4 * 43, 0x24420000u + 256), nullptr);  // site 256
    const uint32_t at = kBase + 4 * 299;                                                  // site 0
    // Site 0 is at 0x800316E0. Its uncached and physical forms must find the same entry, whose
    // stored address is the physical 0x000316E0.
    for (uint32_t mirror : {at, at | 0x20000000u, at & 0x1FFFFFFFu}) {
        const PSXDrawDistanceClampSite* s = psx_draw_distance_clamp_find(mirror, 0x24420000u);
        ASSERT_NE(s, nullptr) << std::hex << mirror;
        EXPECT_EQ(s->address, at & 0x1FFFFFFFu);
        EXPECT_EQ(s->maximum, 15);
        // The address alone is not enough: the instruction word has to match the site's as well.
        EXPECT_EQ(psx_draw_distance_clamp_find(mirror, 0x24420001u), nullptr);
    }
    // Installed but switched off: not live; on: live at once.
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 0);
    // Sites and switch are independent, and the clamp is live only with both. Turning the switch
    // on needs no second installation of the sites.
    psx_mod_set_draw_distance_clamp(1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    // On without sites: enabled, never live.
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(nullptr, 0), 0);
    EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    // The switch is global and is still on at this point, so it is turned off for the tests that
    // follow.
    psx_mod_set_draw_distance_clamp(0);
}

}  // namespace
