/*
 * Drives the MDEC through its data and status registers and its DMA word calls, and compares the
 * pixels, status bits and snapshots with fixed values or with the plain model. A test uploads
 * tables with a command word followed by parameters, sends a decode command with its word count,
 * then the data, and reads the output back. Tables survive from one command to the next, which
 * several tests rely on. The device and the cycle counter are global, so the fixture resets both
 * before each test. Snapshots double as a way to look at tables that the registers do not expose.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/devices/mdec.h"
#include "tests/unit/devices/mdec_model.h"

#include "runtime/bus/cycles.h"

namespace {

constexpr uint32_t kData = 0x1F801820, kStat = 0x1F801824;

// A xorshift generator with a fixed seed, so a failing stream comes back the same on the next run.
// The seed must not be 0, because 0 only ever yields 0.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// The first halfword goes in the low half of the word. An odd count leaves the last upper half 0,
// which the device receives as data.
void send(const std::vector<uint16_t>& halfwords) {
    for (size_t i = 0; i < halfwords.size(); i += 2) {
        uint32_t w = halfwords[i];
        if (i + 1 < halfwords.size()) w |= (uint32_t)halfwords[i + 1] << 16;
        mdec_write(kData, w);
    }
}

// Reads whole words, low byte first, so a count that is not a multiple of 4 is rounded up.
std::vector<uint8_t> read_all(uint32_t bytes) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < bytes; i += 4) {
        uint32_t w = mdec_read(kData);
        for (int k = 0; k < 4; k++) out.push_back((uint8_t)(w >> (8 * k)));
    }
    return out;
}

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

class Mdec : public ::testing::Test {
protected:
    // The counter keeps whatever the previous test left in it, so it is set back before the device
    // starts.
    void SetUp() override {
        psx_cycle_count = 0;
        mdec_init();
    }
    void TearDown() override { mdec_shutdown(); }
};

// Bit 31 says that no output waits, and the low half, words missing minus one, reads 0xFFFF when
// no command is running.
TEST_F(Mdec, StatusAfterInit) { EXPECT_EQ(mdec_read(kStat), 0x8604FFFFu); }

TEST_F(Mdec, ScaleTableCommandBusyUntilLastWord) {
    mdec_write(kData, 0x60000000);
    uint32_t st = mdec_read(kStat);
    EXPECT_TRUE(st & (1u << 29));
    EXPECT_EQ(st & 0xFFFF, 31u);  // 32 words missing, minus one
    // 31 of 32 words leave one missing, which reads as 0 while the busy bit 29 stays set.
    for (int i = 0; i < 31; i++) mdec_write(kData, 0x00080008);
    st = mdec_read(kStat);
    EXPECT_TRUE(st & (1u << 29));
    EXPECT_EQ(st & 0xFFFF, 0u);
    mdec_write(kData, 0x00080008);
    st = mdec_read(kStat);
    EXPECT_FALSE(st & (1u << 29));
    EXPECT_EQ(st & 0xFFFF, 0xFFFFu);
    // The scale table follows the two 64-byte quantisation tables, which start at 68 and 132, so
    // its first 16-bit entry is at 196, low byte first.
    std::vector<uint8_t> s = snapshot();
    EXPECT_EQ(s[196], 1);  // 8 >> 3
    EXPECT_EQ(s[197], 0);
}

TEST_F(Mdec, QuantisationTables) {
    struct Case {
        uint32_t cmd;
        int words;
        bool separate;
    } cases[] = {
        {0x40000001, 32, true},
        {0x40000000, 16, false},
    };
    for (const Case& c : cases) {
        mdec_init();
        for (int i = 0; i < c.words; i++) {
            uint32_t b = 4 * (uint32_t)i;
            mdec_write(kData, b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24);
        }
        // Commands before their parameters: write the command first.
        mdec_init();
        mdec_write(kData, c.cmd);
        for (int i = 0; i < c.words; i++) {
            // The bytes count upward, word 0 being 0x03020100, so entry i of the upload holds the
            // value i.
            uint32_t b = 4 * (uint32_t)i;
            mdec_write(kData, b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24);
        }
        EXPECT_FALSE(mdec_read(kStat) & (1u << 29));
        std::vector<uint8_t> s = snapshot();
        // With bit 0 of the command clear only 64 bytes are sent and both tables take them; with
        // it set the second 64 bytes, 64 to 127, fill the second table.
        for (int i = 0; i < 64; i++) {
            EXPECT_EQ(s[68 + i], i);
            EXPECT_EQ(s[132 + i], c.separate ? 64 + i : i);
        }
    }
}

TEST_F(Mdec, DecodeCountZeroProducesNothing) {
    // With no words to wait for, the command is over at once: not busy, output empty, and nothing
    // to offer to DMA.
    mdec_write(kData, 0x30000000);
    uint32_t st = mdec_read(kStat);
    EXPECT_FALSE(st & (1u << 29));
    EXPECT_TRUE(st & (1u << 31));
    EXPECT_FALSE(mdec_dma_read_ready());
}

// One macroblock whose luminance blocks saturate to 127 and chroma is 0.
std::vector<uint16_t> white_macroblock() {
    std::vector<uint16_t> d;
    // The two chroma blocks come first in a macroblock. With the four luminance blocks this makes
    // 12 halfwords, the 6 words named in the decode commands.
    for (int b = 0; b < 2; b++) {
        d.push_back(0x0000);
        d.push_back(0xFE00);
    }
    for (int b = 0; b < 4; b++) {
        // The largest DC value, 511, with a quantiser scale of 0.
        d.push_back(0x01FF);
        d.push_back(0xFE00);
    }
    return d;
}

void upload_dc_scale() {
    mdec_write(kData, 0x60000000);
    // The first 8 halfwords become column 0 of the stored scale, 0x5A82 >> 3 = 2896, and the rest
    // is 0, so only the DC term reaches the pixels. A DC of 16383 gives 1448 after the first pass
    // and 128 after the second, which clamps to 127.
    for (int i = 0; i < 32; i++) mdec_write(kData, i < 4 ? 0x5A825A82u : 0);
}

void upload_lum_dc(uint8_t dc) {
    // Bit 0 is clear, so these 16 words fill the chroma table as well as the luminance one.
    mdec_write(kData, 0x40000000);
    mdec_write(kData, dc | 0x01010100u);
    for (int i = 1; i < 16; i++) mdec_write(kData, 0x01010101);
}

TEST_F(Mdec, FifteenBitWhite) {
    upload_dc_scale();
    upload_lum_dc(255);
    struct Case {
        uint32_t cmd;
        uint16_t pixel;
    } cases[] = {
        {0x38000006, 0x7FFF},  // 15-bit, unsigned
        {0x3C000006, 0x3DEF},  // signed
        {0x3A000006, 0xFFFF},  // bit 15 set
    };
    // Each channel is 127, or 255 once offset, and rounds to 31, giving 0x7FFF. Signed output
    // flips the top bit of each field, giving 0x3DEF.
    for (const Case& c : cases) {
        mdec_write(kData, c.cmd);
        send(white_macroblock());
        ASSERT_TRUE(mdec_dma_read_ready());
        std::vector<uint8_t> out = read_all(512);
        for (int i = 0; i < 256; i++) ASSERT_EQ(out[2 * i] | out[2 * i + 1] << 8, c.pixel) << i;
        EXPECT_TRUE(mdec_read(kStat) & (1u << 31));
    }
}

TEST_F(Mdec, Decode24BitMatchesModelAndReadsOut) {
    Rng rng{0xC0FFEE};
    uint16_t upload[64];
    for (auto& t : upload) t = (uint16_t)((rng.next() % 0x6000) - 0x3000);
    uint8_t lum[64], chrom[64];
    for (auto& q : lum) q = (uint8_t)(rng.next() % 16 + 1);
    // Chroma entries can be 0, unlike the luminance ones, so the unquantised path is exercised
    // too.
    for (auto& q : chrom) q = (uint8_t)(rng.next() % 16);
    const int macroblocks = 3;
    std::vector<uint16_t> d;
    for (int b = 0; b < 6 * macroblocks; b++) {
        if (rng.next() % 4 == 0) d.push_back(0xFE00);  // padding
        d.push_back((uint16_t)(((rng.next() % 8) << 10) | (rng.next() & 0x3FF)));
        int k = 0;
        for (;;) {
            int run = (int)(rng.next() % 6);
            // Stopping before a run passes 63 keeps every coefficient inside the block. A block
            // may still end exactly at 63, and the marker pushed after it then counts as padding.
            if (k + run + 1 > 63) break;
            k += run + 1;
            d.push_back((uint16_t)(run << 10 | (rng.next() & 0x3FF)));
        }
        d.push_back(0xFE00);
    }
    // The command counts words, and the DMA part below reads d[i + 1], so the number of halfwords
    // has to be even.
    if (d.size() & 1) d.insert(d.begin(), 0xFE00);  // leading padding is skipped

    mdec_write(kData, 0x60000000);
    for (int i = 0; i < 64; i += 2) mdec_write(kData, upload[i] | (uint32_t)upload[i + 1] << 16);
    mdec_write(kData, 0x40000001);
    for (int i = 0; i < 64; i += 4)
        mdec_write(kData, lum[i] | lum[i + 1] << 8 | lum[i + 2] << 16 | (uint32_t)lum[i + 3] << 24);
    for (int i = 0; i < 64; i += 4)
        mdec_write(kData, chrom[i] | chrom[i + 1] << 8 | chrom[i + 2] << 16 | (uint32_t)chrom[i + 3] << 24);

    int16_t s[64];
    mdec_model::scale_from_upload(s, upload);
    // The tables are uploaded once and serve both decodes and the DMA run after them.
    for (bool sgn : {false, true}) {
        std::vector<uint8_t> want = mdec_model::decode_colour(d, lum, chrom, s, 2, sgn, false);
        ASSERT_EQ(want.size(), 768u * macroblocks);
        mdec_write(kData, 0x30000000 | (sgn ? 0x04000000 : 0) | (uint32_t)(d.size() / 2));
        send(d);
        uint32_t st = mdec_read(kStat);
        EXPECT_FALSE(st & (1u << 31));
        EXPECT_TRUE(st & (1u << 30));
        std::vector<uint8_t> got = read_all((uint32_t)want.size());
        EXPECT_EQ(got, want);
        EXPECT_TRUE(mdec_read(kStat) & (1u << 31));
        MdecDebugState dbg;
        mdec_debug_get_state(&dbg);
        EXPECT_EQ(dbg.macroblocks, (uint32_t)macroblocks);
        // The data ends after whole macroblocks here; data that stops inside one gives another
        // code, as TruncatedMacroblockKeepsCompleteOnes shows.
        EXPECT_EQ(dbg.end_code, 1u);
        EXPECT_EQ(dbg.reads_past_end, 0u);
    }
    // The same stream through the DMA word path, split in two runs.
    std::vector<uint32_t> words;
    words.push_back(0x30000000 | (uint32_t)(d.size() / 2));
    for (size_t i = 0; i < d.size(); i += 2) words.push_back(d[i] | (uint32_t)d[i + 1] << 16);
    EXPECT_TRUE(mdec_dma_write_ready());
    // The command word and the first four data words, so the second run has to resume in the
    // middle of the data.
    uint32_t first = mdec_dma_write_words(words.data(), 5);
    EXPECT_EQ(first, 5u);
    // Three words more than remain are offered. The call must return after the last real one,
    // since the finished command leaves output waiting.
    uint32_t rest = mdec_dma_write_words(words.data() + 5, (uint32_t)words.size() - 5 + 3);
    EXPECT_EQ(rest, (uint32_t)words.size() - 5);  // stops once output waits
    EXPECT_FALSE(mdec_dma_write_ready());
    // Two words more than the 576 produced, so the returned count shows where the output ends.
    std::vector<uint32_t> out(768 * macroblocks / 4 + 2);
    EXPECT_EQ(mdec_dma_read_words(out.data(), (uint32_t)out.size()), 768u * macroblocks / 4);
    std::vector<uint8_t> want = mdec_model::decode_colour(d, lum, chrom, s, 2, false, false);
    EXPECT_EQ(0, std::memcmp(out.data(), want.data(), want.size()));
}

TEST_F(Mdec, TruncatedMacroblockKeepsCompleteOnes) {
    std::vector<uint16_t> d;
    // Nine blocks in 18 halfwords: one macroblock of 768 bytes, then three blocks of a second that
    // yields no output.
    for (int b = 0; b < 6 + 3; b++) {
        d.push_back(0x0000);
        d.push_back(0xFE00);
    }
    mdec_write(kData, 0x30000000 | (uint32_t)(d.size() / 2));
    send(d);
    MdecDebugState dbg;
    mdec_debug_get_state(&dbg);
    EXPECT_EQ(dbg.output_length, 768u);
    EXPECT_EQ(dbg.end_code, 2u + 3u);  // ran out in Y2
    EXPECT_EQ(dbg.blocks, 10u);        // nine decoded and the attempt that found no data
    EXPECT_EQ(dbg.final_position, 18u);
}

TEST_F(Mdec, MonochromeBlocks) {
    upload_dc_scale();
    upload_lum_dc(255);
    // Two blocks of 64 pixels, one saturated and one of zeros, each giving 64 bytes.
    const uint16_t d[] = {0x01FF, 0xFE00, 0x0000, 0xFE00};
    mdec_write(kData, 0x2C000002);  // decode, 8-bit, signed
    mdec_write(kData, d[0] | (uint32_t)d[1] << 16);
    mdec_write(kData, d[2] | (uint32_t)d[3] << 16);
    std::vector<uint8_t> out = read_all(128);
    for (int i = 0; i < 64; i++) EXPECT_EQ(out[i], 127);
    for (int i = 64; i < 128; i++) EXPECT_EQ(out[i], 0);
}

TEST_F(Mdec, ControlResetAbandonsCommandKeepsTables) {
    upload_lum_dc(7);
    // Announces 16 words and sends none, so the reset finds the command still waiting for input.
    mdec_write(kData, 0x30000010);
    EXPECT_TRUE(mdec_read(kStat) & (1u << 29));
    mdec_write(kStat, 0x80000000);
    EXPECT_EQ(mdec_read(kStat), 0x8604FFFFu);
    EXPECT_EQ(snapshot()[68], 7);
    mdec_write(kStat, 0x60000000);
    EXPECT_EQ(mdec_read(kStat) & 0x18000000u, 0x10000000u);  // input wanted, no output waiting
}

TEST_F(Mdec, RecentlyActiveWindow) {
    EXPECT_FALSE(mdec_recently_active(0));
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    psx_cycle_count = 1000;
    mdec_write(kData, 0x30000001);
    mdec_write(kData, 0xFE000000);  // one halfword of data: no macroblock, still a colour decode
    // Ages count from the decode at 1000. The limit is inclusive: 169344 cycles for n = 0, and
    // 338688 more for n = 1. A clock behind the decode must give false rather than a huge unsigned
    // age.
    struct Case {
        uint64_t now;
        uint32_t n;
        bool active;
    } cases[] = {
        {1000 + 169344, 0, true},
        {1000 + 169345, 0, false},
        {1000 + 338688 + 169344, 1, true},
        {999, 0, false},
    };
    for (const Case& c : cases) {
        psx_cycle_count = c.now;
        EXPECT_EQ(mdec_recently_active(c.n), c.active) << c.now;
    }
}

TEST_F(Mdec, SnapshotRoundTripAndChecks) {
    upload_lum_dc(9);
    psx_cycle_count = 5000;
    mdec_write(kData, 0x30000001);
    mdec_write(kData, 0xFE00FE00);  // a colour decode finishing at 5000
    mdec_write(kData, 0x30000002);
    mdec_write(kData, 0xFE000000);  // two of four halfwords received
    psx_cycle_count = 6000;
    std::vector<uint8_t> a = snapshot();
    // A fixed part of 340 bytes, then the two halfwords received so far.
    ASSERT_EQ(a.size(), 340u + 4u);
    mdec_init();
    // The snapshot holds an age, not a time: 6000 - 5000 = 1000 must come back unchanged although
    // the clock now reads 7000.
    psx_cycle_count = 7000;
    ASSERT_TRUE(mdec_snapshot_read(a.data(), a.size()));
    EXPECT_EQ(mdec_color_age_cycles(), 1000);
    EXPECT_EQ(snapshot(), a);
    mdec_write(kData, 0xFE000000);  // completes the restored command
    EXPECT_FALSE(mdec_read(kStat) & (1u << 29));

    std::vector<uint8_t> bad = a;
    // One byte short of the fixed part.
    EXPECT_FALSE(mdec_snapshot_validate(bad.data(), 339));
    bad[0] = 3;
    EXPECT_FALSE(mdec_snapshot_validate(bad.data(), bad.size()));
    bad = a;
    bad[328] = 1;  // output length 1 but no byte present
    EXPECT_FALSE(mdec_snapshot_validate(bad.data(), bad.size()));
    EXPECT_FALSE(mdec_snapshot_read(bad.data(), bad.size()));
    bad = a;
    bad[48] = 1;  // read position beyond output length
    EXPECT_FALSE(mdec_snapshot_validate(bad.data(), bad.size()));
    // Version 1 with an age of 1000 means never.
    bad = a;
    bad[0] = 1;
    ASSERT_TRUE(mdec_snapshot_read(bad.data(), bad.size()));
    EXPECT_FALSE(mdec_recently_active(1000));
}

// A record refused by its checks, or one whose buffers cannot be grown, changes nothing: the
// device writes the same section afterwards and its last decode keeps its age.
TEST_F(Mdec, RefusedSnapshotLeavesTheDeviceAsItWas) {
    upload_lum_dc(9);
    psx_cycle_count = 5000;
    mdec_write(kData, 0x30000001);
    mdec_write(kData, 0xFE00FE00);
    psx_cycle_count = 6000;
    const std::vector<uint8_t> before = snapshot();

    // Another state: a decode of 0x4000 halfwords, a quarter of them sent.
    std::vector<uint8_t> other;
    {
        mdec_init();
        psx_cycle_count = 100;
        upload_lum_dc(3);
        mdec_write(kData, 0x30002000);
        std::vector<uint16_t> half(0x1000, 0xFE00);
        send(half);
        other = snapshot();
        ASSERT_GT(other.size(), before.size());
    }
    // Starts from a fresh device and loads the first state, so that the refusals below have
    // something to preserve.
    mdec_init();
    psx_cycle_count = 6000;
    ASSERT_TRUE(mdec_snapshot_read(before.data(), before.size()));
    ASSERT_EQ(snapshot(), before);

    std::vector<uint8_t> bad = other;
    bad[0] = 3;  // unknown layout version
    EXPECT_FALSE(mdec_snapshot_read(bad.data(), bad.size()));
    EXPECT_EQ(snapshot(), before);

    mdec_refuse_growth_for_tests(1);
    EXPECT_FALSE(mdec_snapshot_read(other.data(), other.size())) << "needs more room than the buffers have";
    // Growth has to be allowed again before the final read. The same record is then accepted,
    // which shows that it was refused for lack of room and not for its contents.
    mdec_refuse_growth_for_tests(0);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(mdec_color_age_cycles(), 1000);
    ASSERT_TRUE(mdec_snapshot_read(other.data(), other.size()));
    EXPECT_EQ(snapshot(), other);
}

}  // namespace
