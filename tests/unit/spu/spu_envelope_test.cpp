#include <gtest/gtest.h>

#include <string>

#include "runtime/spu/spu_shadow.h"
#include "tests/unit/spu/spu_reference.h"
#include "tests/unit/spu/spu_test_support.h"

namespace {

// Each case runs through the runtime's mixer and through its plain form (see spu_mixer_test.cpp).
class SpuEnvelope : public SpuTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        SpuTest::SetUp();
        g_spu_test_mixer = GetParam() ? spu_ref_catch_up : spu_catch_up;
        spu_write(REG_CTRL, 0x8000);
    }
    void TearDown() override { g_spu_test_mixer = spu_catch_up; }
    // Voice 0 on a silent looping block with the given envelope registers.
    void key_on_voice(uint16_t lo, uint16_t hi) {
        std::vector<uint8_t> blk(16, 0);
        blk[1] = 0x07;
        upload(0x1000, blk);
        spu_write(voice_reg(0, 4), 0x1000);
        spu_write(voice_reg(0, 6), 0x1000 / 8);
        spu_write(voice_reg(0, 8), lo);
        spu_write(voice_reg(0, 0xA), hi);
        spu_write(REG_KON_LO, 1);
    }
    int level() { return spu_read(voice_reg(0, 0xC)); }
    // A fresh SPU with the mix shadow on; voice 0 plays a noisy two-block loop at the given
    // volumes under full main volume (the caller sets the control register and keys it on).
    void shadow_voice(uint16_t vol_l, uint16_t vol_r) {
        spu_shadow_set_enabled(1);
        spu_init();
        spu_test_catch_up();
        std::vector<uint8_t> blk(32);
        for (int i = 0; i < 32; i++) blk[i] = (uint8_t)(i * 29 + 3);
        blk[0] = 0x14;
        blk[1] = 0x04;
        blk[16] = 0x14;
        blk[17] = 0x03;
        upload(0x1000, blk);
        spu_write(voice_reg(0, 0), vol_l);
        spu_write(voice_reg(0, 2), vol_r);
        spu_write(voice_reg(0, 4), 0x0A00);
        spu_write(voice_reg(0, 6), 0x1000 / 8);
        spu_write(voice_reg(0, 8), 0x00FF);
        spu_write(REG_MAIN_L, 0x3FFF);
        spu_write(REG_MAIN_R, 0x3FFF);
    }
};

TEST_P(SpuEnvelope, AttackRatesFromTheRateArithmetic) {
    // Rate 40 (shift 10, code 0): step 7 << 1 = 14, increment 0x8000, a tick every sample.
    key_on_voice(0x2800, 0);
    render(10);
    EXPECT_EQ(level(), 140);
    // Rate 52 (shift 13, code 0): step 7, increment 0x8000 >> 2, a tick every 4th sample.
    spu_write(voice_reg(0, 8), 0x3400);
    spu_write(REG_KON_LO, 1);
    render(12);
    EXPECT_EQ(level(), 21);
}

TEST_P(SpuEnvelope, ExponentialAttackSlowsAboveSixThousandHex) {
    // Rate 0 exponential: +14336 per sample until 0x6000, then a quarter step.
    key_on_voice(0x8000, 0);
    render(2);
    EXPECT_EQ(level(), 28672);  // 0x7000, past 0x6000
    render(1);
    EXPECT_EQ(level(), 28672 + 3584);
}

TEST_P(SpuEnvelope, ReleaseAtTheSlowestRateNeverMoves) {
    // Attack rate 0 reaches the top, sustain rate 0x7F holds; key off with release rate 0x1F
    // (rate 0x7C) keeps the level and the voice for good.
    key_on_voice(0x00FF, 0x1FC0 | 0x1F);
    render(10);
    int before = level();
    EXPECT_GT(before, 0);
    spu_write(REG_KOFF_LO, 1);
    render(5000);
    EXPECT_EQ(level(), before);
    SpuVoiceState st;
    spu_get_voice_state(0, &st);
    EXPECT_EQ(st.active, 1);
    EXPECT_EQ(st.env_phase, 3);
}

TEST_P(SpuEnvelope, FastReleaseEndsTheVoice) {
    key_on_voice(0x00FF, 0x0000);  // release rate 0: -16384 per sample
    render(10);
    spu_write(REG_KOFF_LO, 1);
    render(2);
    SpuVoiceState st;
    spu_get_voice_state(0, &st);
    EXPECT_EQ(st.env, 0);
    EXPECT_EQ(st.active, 0);
}

TEST_P(SpuEnvelope, MainVolumeSweeps) {
    struct Case {
        const char* what;
        uint16_t fixed_first;  // 0: none
        uint16_t sweep;
        uint32_t samples;
        int expected;  // read back as 16 bits
    } cases[] = {
        {"linear increase, rate 40", 0, 0x8000 | 0x28, 10, 140},
        {"negative phase stores the level negated", 0, 0x9000 | 0x28, 10, 0x10000 - 140},
        {"exponential decrease, rate 0", 0x3000, 0xE000, 1, 0x6000 - 12288},
        {"exponential decrease, two samples", 0x3000, 0xE000, 2, 6144},
        {"rate 0x7F never moves", 0x3000, 0x807F, 100, 0x6000},
    };
    for (const Case& c : cases) {
        spu_init();
        spu_test_catch_up();
        spu_write(REG_CTRL, 0x8000);
        if (c.fixed_first) spu_write(REG_MAIN_L, c.fixed_first);
        spu_write(REG_MAIN_L, c.sweep);
        render(c.samples);
        EXPECT_EQ(spu_read(REG_MAIN_L), c.expected) << c.what;
    }
}

TEST_P(SpuEnvelope, IrqAddressInsideASampleFiresOnTheBlockFetch) {
    std::vector<uint8_t> blocks(48, 0);
    blocks[33] = 0x01;  // third block ends the sample
    upload(0x2000, blocks);
    spu_write(REG_IRQ_ADDR, (0x2000 + 16 + 8) / 8);  // second half of the second block
    spu_write(voice_reg(0, 4), 0x1000);
    spu_write(voice_reg(0, 6), 0x2000 / 8);
    spu_write(REG_XFER_ADDR, 0);
    spu_write(REG_CTRL, 0x8040);
    spu_write(REG_KON_LO, 1);
    render(28);
    EXPECT_TRUE(SpuTestMachine::irq_details.empty());
    render(1);  // fetches the second block
    ASSERT_EQ(SpuTestMachine::irq_details.size(), 1u);
    EXPECT_EQ(SpuTestMachine::irq_details[0], 0x2018);
    EXPECT_EQ(spu_read(REG_STATUS) & 0x40, 0x40);
}

TEST_P(SpuEnvelope, ShadowEngagesOnAPlainVoice) {
    shadow_voice(0x3000, 0x2000);
    spu_write(REG_CTRL, 0x8000);
    spu_write(REG_KON_LO, 1);
    SpuShadowInfo info;
    for (int i = 0; i < 40; i++) render(2048);  // 81,920 samples: one full window
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.active, 1);
    EXPECT_EQ(info.engaged, 1);
    EXPECT_GT(info.last_corr, 0.9f);
    EXPECT_NEAR(info.last_ratio, 1.0f, 0.1f);
    spu_shadow_set_enabled(0);
    spu_init();
}

TEST_P(SpuEnvelope, ShadowFallsBackWhenCdAudioItCannotMixDominates) {
    shadow_voice(0x1000, 0x1000);
    spu_write(0x1F801DB0, 0x7FFF);
    spu_write(0x1F801DB2, 0x7FFF);
    spu_write(REG_CTRL, 0x8001);
    spu_write(REG_KON_LO, 1);
    for (int i = 0; i < 32; i++) render(2048);  // one window of the voice alone: engages
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    ASSERT_EQ(info.engaged, 1);

    // Loud CD audio, which the shadow leaves out: three bad windows disengage it.
    std::vector<int16_t> cd(2 * 65536 * 3);
    for (size_t i = 0; i < cd.size(); i++) cd[i] = (int16_t)(((i / 2) / 60) % 2 ? 24000 : -24000);
    spu_cd_audio_push(cd.data(), 65536 * 3);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 32 * 3; i++) render(2048);
    std::string err = ::testing::internal::GetCapturedStderr();
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.engaged, 0);
    EXPECT_EQ(info.degrade_count, 1u);
    EXPECT_NE(err.find("[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 shadow/canon correlation"),
              std::string::npos)
        << err;
    EXPECT_NE(std::string(info.message).find("(driver variant or unsupported feature)"), std::string::npos);
    EXPECT_EQ(err.find("DEGRADED", err.find("DEGRADED") + 1), std::string::npos);  // said once
    spu_shadow_set_enabled(0);
    spu_init();
}

INSTANTIATE_TEST_SUITE_P(Forms, SpuEnvelope, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PlainForm" : "Runtime"; });

}  // namespace
