// Reverb against a model written from the register table and the step's formulas, with random
// registers, sound RAM and inputs; then the half-rate feed of the mixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/spu/spu_state.h"
#include "tests/unit/spu/spu_test_support.h"

namespace {

// Register offsets from 0x1F801DC0, in halfwords.
enum : int {
    APF_OFF1,
    APF_OFF2,
    V_IIR,
    V_COMB1,
    V_COMB2,
    V_COMB3,
    V_COMB4,
    V_WALL,
    V_APF1,
    V_APF2,
    SAME_L,
    SAME_R,
    COMB1_L,
    COMB1_R,
    COMB2_L,
    COMB2_R,
    SAME_SRC_L,
    SAME_SRC_R,
    CROSS_L,
    CROSS_R,
    COMB3_L,
    COMB3_R,
    COMB4_L,
    COMB4_R,
    CROSS_SRC_L,
    CROSS_SRC_R,
    APF1_L,
    APF1_R,
    APF2_L,
    APF2_R,
    V_IN_L,
    V_IN_R,
    REG_COUNT
};

struct Model {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x80000);
    uint16_t r[REG_COUNT] = {};
    uint16_t start = 0, vout_l = 0, vout_r = 0;
    int64_t cur = 0;
    int64_t out_l = 0, out_r = 0;
    bool write = true;

    static int64_t c16(int64_t v) { return std::clamp<int64_t>(v, -0x8000, 0x7FFF); }
    static int64_t m(int64_t vol, int64_t x) { return ((int64_t)(int16_t)vol * x) >> 15; }
    int64_t at(uint16_t reg, int64_t e) const {
        int64_t base = (int64_t)start * 8, size = 0x80000 - base;
        int64_t off = (cur - base + (int64_t)reg * 8 + e) % size;
        if (off < 0) off += size;
        return (base + off) & 0x7FFFE;
    }
    int64_t get(uint16_t reg, int64_t e) const {
        int64_t a = at(reg, e);
        return (int16_t)(uint16_t)(ram[a] | ram[a + 1] << 8);
    }
    void put(uint16_t reg, int64_t e, int64_t v) {
        if (!write) return;
        int64_t a = at(reg, e);
        uint16_t u = (uint16_t)(int16_t)c16(v);
        ram[a] = (uint8_t)u;
        ram[a + 1] = (uint8_t)(u >> 8);
    }
    void reflect(int dst, int src, int64_t in) {
        int64_t old = get(r[dst], -2);
        int64_t s = get(r[src], 0);
        put(r[dst], 0, m(r[V_IIR], in - old + m(r[V_WALL], s)) + old);
    }
    int64_t comb(int c1, int c2, int c3, int c4) {
        return m(r[V_COMB1], get(r[c1], 0)) + m(r[V_COMB2], get(r[c2], 0)) + m(r[V_COMB3], get(r[c3], 0)) +
               m(r[V_COMB4], get(r[c4], 0));
    }
    int64_t apf(int reg, int vol, int off, int64_t in) {
        int64_t e = -(int64_t)r[off] * 8;
        int64_t x = c16(in - m(r[vol], get(r[reg], e)));
        put(r[reg], 0, x);
        return get(r[reg], e) + m(r[vol], x);
    }
    void step(int64_t in_l, int64_t in_r) {
        int64_t lin = m(r[V_IN_L], in_l), rin = m(r[V_IN_R], in_r);
        reflect(SAME_L, SAME_SRC_L, lin);
        reflect(SAME_R, SAME_SRC_R, rin);
        reflect(CROSS_L, CROSS_SRC_R, lin);
        reflect(CROSS_R, CROSS_SRC_L, rin);
        int64_t l = comb(COMB1_L, COMB2_L, COMB3_L, COMB4_L);
        int64_t rr = comb(COMB1_R, COMB2_R, COMB3_R, COMB4_R);
        int64_t y1l = apf(APF1_L, V_APF1, APF_OFF1, l);
        int64_t y1r = apf(APF1_R, V_APF1, APF_OFF1, rr);
        int64_t ol = c16(apf(APF2_L, V_APF2, APF_OFF2, y1l));
        int64_t orr = c16(apf(APF2_R, V_APF2, APF_OFF2, y1r));
        out_l = m(vout_l, ol);
        out_r = m(vout_r, orr);
        cur = std::max<int64_t>((int64_t)start * 8, (cur + 2) & 0x7FFFE);
    }
};

// Random registers and RAM, written to the SPU through its registers and mirrored in the model.
Model random_setup(std::mt19937& rng, uint16_t start) {
    Model md;
    for (auto& b : md.ram) b = (uint8_t)rng();
    std::memcpy(g_spu.ram, md.ram.data(), md.ram.size());
    md.start = start;
    spu_write(REG_REV_START, start);
    md.cur = (int64_t)start * 8;
    for (int i = 0; i < REG_COUNT; i++) {
        md.r[i] = (uint16_t)rng();
        // Offsets within the work area most of the time, so the wrap is not the only case.
        if (i >= SAME_L && i <= APF2_R && (rng() & 3)) md.r[i] = (uint16_t)(rng() % 0x800);
        spu_write(0x1F801DC0u + 2u * (uint32_t)i, md.r[i]);
    }
    md.vout_l = (uint16_t)rng();
    md.vout_r = (uint16_t)rng();
    spu_write(0x1F801D84, md.vout_l);
    spu_write(0x1F801D86, md.vout_r);
    return md;
}

class SpuReverb : public ::testing::Test {
protected:
    void SetUp() override {
        SpuTestMachine::install();
        spu_init();
        spu_catch_up();
    }
};

TEST_F(SpuReverb, StepsMatchTheModelWithRandomRegistersAndRam) {
    for (uint32_t seed = 1; seed <= 24; seed++) {
        spu_init();
        std::mt19937 rng(seed);
        // Mostly small work areas (addresses wrap often), one of 8 bytes.
        uint16_t start = seed == 1 ? 0xFFFF : (uint16_t)(0xF000 + rng() % 0x1000);
        Model md = random_setup(rng, start);
        for (int k = 0; k < 300; k++) {
            int32_t in_l = (int16_t)rng(), in_r = (int16_t)rng();
            md.write = (k % 7) != 3;
            spu_reverb_step(in_l, in_r, md.write);
            md.step(in_l, in_r);
            ASSERT_EQ(g_spu.rev_out_l, md.out_l) << "seed " << seed << " step " << k;
            ASSERT_EQ(g_spu.rev_out_r, md.out_r) << "seed " << seed << " step " << k;
            ASSERT_EQ(g_spu.rev_cur, (uint32_t)md.cur) << "seed " << seed << " step " << k;
        }
        ASSERT_EQ(std::memcmp(g_spu.ram, md.ram.data(), md.ram.size()), 0) << "seed " << seed;
    }
}

TEST_F(SpuReverb, MixerStepsTheReverbOnOddSamplesAndAveragesItsOutput) {
    std::mt19937 rng(99);
    Model md = random_setup(rng, 0xF800);
    spu_write(REG_MAIN_L, 0x3FFF);  // fixed 0x7FFE
    spu_write(REG_MAIN_R, 0x3FFF);
    spu_write(REG_CTRL, 0x8080);  // on, reverb writes on; no voices, so the wet input is 0
    std::vector<uint32_t> out = render(64);
    ASSERT_EQ(out.size(), 64u);
    for (int k = 0; k < 64; k++) {
        int64_t rl = md.out_l, rr = md.out_r;
        if (k & 1) {
            md.step(0, 0);
            rl = (rl + md.out_l) >> 1;
            rr = (rr + md.out_r) >> 1;
        }
        int64_t l = std::min<int64_t>(0x7FFF, (0x7FFE * Model::c16(rl)) >> 15);
        int64_t r = std::min<int64_t>(0x7FFF, (0x7FFE * Model::c16(rr)) >> 15);
        EXPECT_EQ((int16_t)(out[k] & 0xFFFF), l) << "sample " << k;
        EXPECT_EQ((int16_t)(out[k] >> 16), r) << "sample " << k;
    }
    // The work area (the capture buffers at the start of sound RAM are written too).
    EXPECT_EQ(std::memcmp(g_spu.ram + 0x7C000, md.ram.data() + 0x7C000, 0x4000), 0);
}

TEST_F(SpuReverb, IrqAddressOfAWrittenUnitFiresOnlyWhenTheWriteHappens) {
    // Every address register 0 except the left same-side reflection at 0x100 units: its write
    // lands on the first byte of unit U = start + 0x100 while its "old" read is the last
    // sample of unit U - 1, and every other access is at the work-area start.
    const uint16_t start = 0xE000, unit = start + 0x100;
    for (int we = 0; we <= 1; we++) {
        spu_init();
        SpuTestMachine::irq_details.clear();
        spu_write(REG_REV_START, start);
        spu_write(0x1F801DC0u + 2u * SAME_L, 0x100);
        spu_write(REG_IRQ_ADDR, unit);
        spu_write(REG_CTRL, 0x0040);
        spu_reverb_step(0, 0, we);
        if (we) {
            ASSERT_EQ(SpuTestMachine::irq_details.size(), 1u);
            EXPECT_EQ(SpuTestMachine::irq_details[0], unit * 8);
        } else {
            EXPECT_TRUE(SpuTestMachine::irq_details.empty());
        }
    }
}

// The block form over generated settings against the model fed at half rate, as the mixer feeds
// it. The address registers are drawn from a few units so that accesses of one step often meet
// (a reflection writing where a later one reads, an all-pass side writing where the other reads)
// and the stretches between wraps of the small work areas are short.
TEST_F(SpuReverb, BlocksMatchTheModelWhereAccessesMeet) {
    for (uint32_t seed = 1; seed <= 120; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        spu_init();
        std::mt19937 rng(seed * 7919u);
        const uint16_t start = (uint16_t)(0xF000 + rng() % 0x0F00);
        Model md = random_setup(rng, start);
        const uint16_t near_units[] = {0, 1, 2, 0x10};
        for (int i = SAME_L; i <= APF2_R; i++) {
            if (rng() % 8 == 0) continue;  // keep the wide random offset
            md.r[i] = near_units[rng() % 4];
            spu_write(0x1F801DC0u + 2u * (uint32_t)i, md.r[i]);
        }
        for (int i : {APF_OFF1, APF_OFF2}) {
            md.r[i] = (uint16_t)(rng() % 3);
            spu_write(0x1F801DC0u + 2u * (uint32_t)i, md.r[i]);
        }
        md.write = (seed % 5) != 0;
        spu_write(REG_CTRL, md.write ? 0x8080 : 0x8000);
        bool phase = false;
        int64_t hold_l = 0, hold_r = 0;
        std::vector<int32_t> wet, rev;
        for (int block = 0; block < 6; block++) {
            const uint32_t m = 1 + rng() % 96;
            wet.resize(2 * m);
            rev.assign(2 * m, 0);
            for (int32_t& x : wet) x = (int32_t)(rng() % 0x30000) - 0x18000;  // beyond 16 bits, as sums are
            spu_reverb_block(wet.data(), m, rev.data());
            for (uint32_t i = 0; i < m; i++) {
                int64_t rl = md.out_l, rr = md.out_r;
                if (!phase) {
                    hold_l = wet[2 * i];
                    hold_r = wet[2 * i + 1];
                } else {
                    md.step(Model::c16((wet[2 * i] + hold_l) >> 1), Model::c16((wet[2 * i + 1] + hold_r) >> 1));
                    rl = (rl + md.out_l) >> 1;
                    rr = (rr + md.out_r) >> 1;
                }
                phase = !phase;
                ASSERT_EQ(rev[2 * i], rl) << "block " << block << " sample " << i;
                ASSERT_EQ(rev[2 * i + 1], rr) << "block " << block << " sample " << i;
            }
        }
        ASSERT_EQ(g_spu.rev_cur, (uint32_t)md.cur);
        ASSERT_EQ(std::memcmp(g_spu.ram, md.ram.data(), md.ram.size()), 0);
    }
}

}  // namespace
