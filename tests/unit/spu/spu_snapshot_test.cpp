/*
 * Saves the SPU in the middle of playing, loads it back and checks that sound and state go on as
 * if nothing had happened. A full save has three parts: the state image, sound RAM and the queued
 * CD frames. The state image holds 512 register bytes, 24 voices of 114 bytes and the shared state
 * from 3248 on, then the private voices if they are in use and a word for the position inside the
 * current sample. The other tests edit or shorten such images and check which are accepted and
 * that a refused one leaves the state as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/unit/spu/spu_test_support.h"

namespace {

class SpuSnapshot : public SpuTest {};

// A busy machine: two looping voices (one through reverb), noise, sweeps, CD audio and IRQ.
void start_busy_machine() {
    // Three ADPCM blocks at 0x1000, 0x1010 and 0x1020. The formula only supplies varied sample
    // data; the header bytes are then set by hand. Flag 4 makes the first block the loop start and
    // flag 3 makes the last one jump back to it.
    std::vector<uint8_t> blocks(48);
    for (size_t i = 0; i < blocks.size(); i++) blocks[i] = (uint8_t)(i * 37 + 11);
    blocks[0] = 0x13;  // filter 1, shift 3
    blocks[1] = 0x04;
    blocks[16] = 0x28;
    blocks[17] = 0x00;
    blocks[32] = 0x41;
    blocks[33] = 0x03;
    upload(0x1000, blocks);
    spu_write(REG_REV_START, 0xE000);
    const uint32_t rev_regs[][2] = {
        {0x1F801DC0, 0x20},   {0x1F801DC2, 0x10},   {0x1F801DC4, 0x6000}, {0x1F801DC6, 0x5000}, {0x1F801DC8, 0xB000},
        {0x1F801DCE, 0x4000}, {0x1F801DD0, 0x5000}, {0x1F801DD2, 0x4000}, {0x1F801DD4, 0x300},  {0x1F801DD6, 0x280},
        {0x1F801DD8, 0x200},  {0x1F801DDA, 0x1F0},  {0x1F801DE0, 0x310},  {0x1F801DE2, 0x290},  {0x1F801DF4, 0x100},
        {0x1F801DF6, 0xF0},   {0x1F801DF8, 0x80},   {0x1F801DFA, 0x70},   {0x1F801DFC, 0x7FFF}, {0x1F801DFE, 0x7FFF},
        {0x1F801D84, 0x3000}, {0x1F801D86, 0x3000}};
    for (const auto& r : rev_regs) spu_write(r[0], r[1]);
    for (int v = 0; v < 3; v++) {
        spu_write(voice_reg(v, 0), v == 1 ? 0xC07F : 0x2000);  // voice 1 sweeps its left volume
        spu_write(voice_reg(v, 2), 0x2800);
        spu_write(voice_reg(v, 4), 0x0C00 + 0x200 * (uint32_t)v);
        spu_write(voice_reg(v, 6), 0x1000 / 8);
        spu_write(voice_reg(v, 8), 0x3A8F);
        spu_write(voice_reg(v, 0xA), 0x5FC7);
    }
    spu_write(REG_MAIN_L, 0x3FFF);
    // Bit 15 is set, so the right main volume sweeps while the left one stays fixed.
    spu_write(REG_MAIN_R, 0xE010);
    spu_write(0x1F801DB0, 0x3000);
    spu_write(0x1F801DB2, 0x3000);
    spu_write(REG_EON_LO, 0x1);
    spu_write(REG_NON_LO, 0x4);
    // The third block of the loop, so the voices meet the IRQ address on each pass.
    spu_write(REG_IRQ_ADDR, 0x1020 / 8);
    // Turns on output, reverb writes, the IRQ, and CD audio both dry and into the reverb.
    spu_write(REG_CTRL, 0xC1C5);
    std::vector<int16_t> cd(2 * 3000);
    for (size_t i = 0; i < cd.size(); i++) cd[i] = (int16_t)((i * 7919) & 0x3FFF);
    spu_cd_audio_push(cd.data(), 3000);
    // Key-on comes last because it starts the voices from the addresses and settings written
    // above.
    spu_write(REG_KON_LO, 0x7);
}

struct Image {
    std::vector<uint8_t> state, ram, cd;
};

// Copies the three parts with no clock change between them, so they belong to the same moment.
// Each snapshot size is asked for just before its write, as it depends on private voices and
// queued frames.
Image save() {
    Image im;
    im.state.resize(spu_snapshot_bytes());
    spu_snapshot_write(im.state.data());
    im.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    im.cd.resize(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(im.cd.data());
    return im;
}

// Starts from a fresh SPU and puts the three parts back. The caller must set the clock first,
// because the sample grid is laid out from the time of the load. The function returns void because
// the ASSERT macros need that, and a failed one leaves only this function.
void load(const Image& im) {
    spu_init();
    memcpy(spu_get_ram_ptr(), im.ram.data(), im.ram.size());
    ASSERT_EQ(spu_snapshot_read(im.state.data(), (uint32_t)im.state.size()), 1);
    ASSERT_EQ(spu_cd_snapshot_read(im.cd.data(), (uint32_t)im.cd.size()), 1);
}

// Runs up to an absolute clock value, not for a duration, and returns all frames made on the way.
// The extra 123 cycles make catch-ups end inside a sample, and about 997 frames per step stay well
// below the 16384 of the output ring, so popping after each step loses none.
std::vector<uint32_t> run_to(uint64_t end_cycle) {
    std::vector<uint32_t> all;
    while (SpuTestMachine::clock < end_cycle) {
        SpuTestMachine::clock = std::min<uint64_t>(SpuTestMachine::clock + 768 * 997 + 123, end_cycle);
        spu_catch_up();
        std::vector<uint32_t> part(spu_output_available());
        spu_output_pop(part.data(), (uint32_t)part.size());
        all.insert(all.end(), part.begin(), part.end());
        if (SpuTestMachine::clock % 3 == 0) spu_write(REG_IRQ_ADDR, 0x1020 / 8);
    }
    return all;
}

TEST_F(SpuSnapshot, SaveLoadAndRenderEqualsAnUninterruptedRun) {
    start_busy_machine();
    // Ends 500 cycles past a multiple of 768, so that the save tests the part-sample position too.
    run_to(768 * 3001 + 500);
    const uint64_t save_at = SpuTestMachine::clock;
    Image im = save();
    ASSERT_EQ(im.state.size(), 3316u);
    std::vector<uint32_t> straight = run_to(save_at + 768 * 9000);
    std::vector<uint8_t> final_state = save().state;

    // Both runs must start from the same cycle, or the frames would fall due at different times.
    SpuTestMachine::clock = save_at;
    load(im);
    std::vector<uint32_t> resumed = run_to(save_at + 768 * 9000);
    EXPECT_EQ(resumed, straight);
    EXPECT_EQ(save().state, final_state);
    // Two silent runs would also compare equal, so the sound must contain something nonzero.
    bool audible = false;
    for (uint32_t f : straight) audible = audible || f != 0;
    EXPECT_TRUE(audible);
}

TEST_F(SpuSnapshot, PrivateVoicesGrowTheImageAndShorterImagesDropThem) {
    std::vector<uint8_t> blk(16, 0x33);
    blk[1] = 0x03;
    ASSERT_EQ(spu_register_sample_bank(2, blk.data(), 16), 1);
    uint16_t params[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0, 0, 0};
    ASSERT_EQ(spu_private_voice_play(9, 2, params, 2), 1);
    spu_write(REG_CTRL, 0x8000);
    // 40 samples are more than the block's 28, so the voice has looped before the save.
    render(40);
    Image with = save();
    ASSERT_EQ(with.state.size(), 6460u);
    spu_init();
    Image without = save();
    ASSERT_EQ(without.state.size(), 3316u);

    load(with);
    EXPECT_EQ(spu_snapshot_bytes(), 6460u);
    EXPECT_EQ(spu_private_voice_active(), 1u << 9);
    // A valid image without a private part switches private voices off instead of leaving them as
    // they were.
    EXPECT_EQ(spu_snapshot_read(without.state.data(), 3316), 1);
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    // The 6,456-byte form without the phase word turns private voices on as well.
    EXPECT_EQ(spu_snapshot_read(with.state.data(), 6456), 1);
    EXPECT_EQ(spu_private_voice_active(), 1u << 9);
}

// The stored phase is the number of cycles already spent in the current sample, taken modulo 768.
// 800 counts as 32 and leaves 736 cycles; 767 leaves 1. The 3312-byte form has no such word and
// starts a full sample.
TEST_F(SpuSnapshot, PhaseWordPlacesTheSampleGrid) {
    Image im = save();
    struct Case {
        uint32_t size;
        uint32_t stored_phase;
        uint64_t cycles_to_first_sample;
    } cases[] = {{3312, 0, 768}, {3316, 0, 768}, {3316, 800, 768 - 32}, {3316, 767, 1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> img = im.state;
        memcpy(&img[3312], &c.stored_phase, 4);  // little-endian host
        SpuTestMachine::clock = 100000;
        spu_init();
        ASSERT_EQ(spu_snapshot_read(img.data(), c.size), 1);
        // Stops one cycle short, where no frame may be due yet; the single cycle added below must
        // bring exactly one.
        SpuTestMachine::clock += c.cycles_to_first_sample - 1;
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), 0u) << c.size << " " << c.stored_phase;
        SpuTestMachine::clock += 1;
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), 1u) << c.size << " " << c.stored_phase;
    }
}

TEST_F(SpuSnapshot, RefusedImagesChangeNothing) {
    start_busy_machine();
    run_to(768 * 100);
    Image good = save();
    std::vector<uint8_t> before = good.state;

    // Voice fields lie at 512 + voice * 114 + field. Several values sit just past a limit: bank
    // 32, transfer address 0x80000 at the end of sound RAM, and sweep counter 0x8000, the first
    // with bit 15 set.
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        uint32_t size;
    } cases[] = {
        {"bank of voice 5", 512 + 5 * 114 + 12, 32, 3316},
        {"next bank of voice 23", 512 + 23 * 114 + 16, 0xFFFFFFFF, 3316},
        {"sample index", 512 + 7 * 114 + 82, 29, 3316},
        {"transfer address", 3248, 0x80000, 3316},
        // Rate counters tick over at bit 15; the mixer's add used to overflow these.
        {"envelope counter of voice 3", 512 + 3 * 114 + 97, 0x7FFFFFF0, 3316},
        {"negative envelope counter of voice 4", 512 + 4 * 114 + 97, 0xFFFFFFFF, 3316},
        {"envelope phase 4 of voice 2", 512 + 2 * 114 + 101, 4, 3316},
        {"right volume sweep counter of voice 0", 512 + 110, 0x8000, 3316},
        {"main right volume sweep counter", 3308, 0x7FFFFFFF, 3316},
        {"wrong size", 0, 0, 3315},
        {"size 0", 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good.state;
        // The two size cases are left unpatched, since their length is what they test.
        if (c.size == 3316) memcpy(&bad[c.offset], &c.value, 4);
        // Scramble the registers too: none of it may be applied.
        for (int i = 0; i < 512; i++) bad[i] ^= 0x5A;
        EXPECT_FALSE(spu_snapshot_read(bad.data(), c.size)) << c.what;
        EXPECT_EQ(save().state, before) << c.what;
    }
    EXPECT_TRUE(spu_snapshot_len_ok(3312));
    EXPECT_TRUE(spu_snapshot_len_ok(6460));
    EXPECT_FALSE(spu_snapshot_len_ok(6459));
}

TEST_F(SpuSnapshot, PrivateModeAboveThreeIsRefused) {
    std::vector<uint8_t> blk(16, 0);
    ASSERT_EQ(spu_register_sample_bank(2, blk.data(), 16), 1);
    uint16_t params[8] = {0, 0, 0x1000, 0, 0, 0, 0, 0};
    ASSERT_EQ(spu_private_voice_play(0, 2, params, 1), 1);
    Image im = save();
    std::vector<uint8_t> bad = im.state;
    // In the long form the private part begins at 3312, where the short form keeps its phase word.
    // Mode 3 is the highest that can be played, so 4 is the first bad value.
    bad[3312 + 16] = 4;
    EXPECT_EQ(spu_snapshot_read(bad.data(), 6460), 0);
    EXPECT_EQ(save().state, im.state);
}

TEST_F(SpuSnapshot, CdSectionRules) {
    std::vector<int16_t> f(2 * 352800, 3);
    spu_cd_audio_push(f.data(), 352800);
    std::vector<uint8_t> img(spu_cd_snapshot_bytes());
    ASSERT_EQ(img.size(), 4u + 4u * 352800);
    spu_cd_snapshot_write(img.data());
    spu_cd_audio_reset();
    ASSERT_EQ(spu_cd_snapshot_read(img.data(), (uint32_t)img.size()), 1);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames, 352800u);
    // A full ring leaves the write position at 0: one more frame overwrites the oldest.
    int16_t one[2] = {9, 9};
    spu_cd_audio_push(one, 1);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_overflow_frames, 1u);

    // The header says one frame, which needs 4 + 4 = 8 bytes; one is lacking.
    uint8_t seven[7] = {1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(spu_cd_snapshot_read(seven, 7), 0);
    uint8_t three[3] = {0};
    EXPECT_EQ(spu_cd_snapshot_read(three, 3), 0);
    uint8_t too_many[4] = {0x21, 0x62, 0x05, 0x00};  // 352,801 frames
    EXPECT_EQ(spu_cd_snapshot_read(too_many, 4), 0);
}

TEST_F(SpuSnapshot, DigestsAreZlibCrcOfTheThreeParts) {
    start_busy_machine();
    run_to(768 * 50);
    uint32_t d[3];
    // Taken before save() with the clock standing still, so both describe the same state.
    spu_snapshot_part_digests(&d[0], &d[1], &d[2]);
    std::vector<uint8_t> img = save().state;
    // Bitwise CRC-32 (reflected 0xEDB88320), written here independently.
    auto crc = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; i++) {
            c ^= p[i];
            // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    };
    EXPECT_EQ(d[0], crc(img.data(), 512));
    // 3248 - 512 = 2736 bytes, the 24 voices of 114 bytes each.
    EXPECT_EQ(d[1], crc(img.data() + 512, 3248 - 512));
    EXPECT_EQ(d[2], crc(img.data() + 3248, img.size() - 3248));
}

}  // namespace
