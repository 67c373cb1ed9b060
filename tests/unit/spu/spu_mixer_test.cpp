#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "runtime/spu/spu_tables.h"
#include "tests/unit/spu/spu_reference.h"
#include "tests/unit/spu/spu_test_support.h"

namespace {

// Published Gaussian table entries used at a pitch fraction of zero.
constexpr int32_t G0 = -1, G255 = 0x12C7, G256 = 0x1307, G511 = 0x59B3;

int32_t clamp16(int32_t v) { return std::clamp(v, -0x8000, 0x7FFF); }

// Each case runs through the runtime's mixer and through its plain form: the plain form is the
// model the differential tests hold the mixer to, so it must give the hardware's answers too.
class SpuMixer : public SpuTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        SpuTest::SetUp();
        g_spu_test_mixer = GetParam() ? spu_ref_catch_up : spu_catch_up;
    }
    void TearDown() override { g_spu_test_mixer = spu_catch_up; }
};

std::vector<uint8_t> adpcm_block(uint8_t header, uint8_t flags, const int8_t nibbles[28]) {
    std::vector<uint8_t> b(16);
    b[0] = header;
    b[1] = flags;
    for (int k = 0; k < 28; k++) b[2 + k / 2] |= (uint8_t)((nibbles[k] & 0xF) << ((k & 1) * 4));
    return b;
}

TEST_P(SpuMixer, Filter0BlockAtUnitPitchMatchesHandComputation) {
    const int8_t nib[28] = {7, -8, 3,  -1, 0, 5, -5, 2, 1,  -2, 6,  -6, 4, -4,
                            7, 7,  -8, -8, 1, 2, 3,  4, -1, -2, -3, -4, 0, 6};
    const int shift = 2;
    upload(0x1000, adpcm_block(0x00 | shift, 0x00, nib));
    spu_write(voice_reg(0, 0), 0x3FFF);
    spu_write(voice_reg(0, 2), 0x3FFF);
    spu_write(voice_reg(0, 4), 0x1000);
    spu_write(voice_reg(0, 6), 0x1000 / 8);
    spu_write(voice_reg(0, 8), 0x00FF);  // attack rate 0 (fastest), slowest decay, sustain level 15
    spu_write(voice_reg(0, 0xA), 0x0000);
    spu_write(REG_MAIN_L, 0x3FFF);
    spu_write(REG_MAIN_R, 0x3FFF);
    spu_write(REG_CTRL, 0x8000);
    spu_write(REG_KON_LO, 1);

    // Independent model: decode, interpolate at fraction 0, envelope, volume, main volume.
    int32_t x[31] = {0};
    for (int k = 0; k < 28; k++) x[3 + k] = clamp16((nib[k] * 4096) >> shift);
    // Linear attack at rate 0 adds 7 << 11 per sample; decay at shift 15 ticks every 16th
    // sample by (-8 * level) >> 15; sustain at rate 0 rises back to the top at once.
    int32_t level[28];
    int32_t lv = 0;
    for (int k = 0; k < 28; k++) {
        level[k] = lv;
        if (k < 3)
            lv = std::min(lv + (7 << 11), 0x7FFF);
        else if (k == 18)
            lv = lv + ((-8 * lv) >> 15);
        else if (k > 18)
            lv = 0x7FFF;
    }
    const int32_t vol = 0x7FFE;
    std::vector<uint32_t> out = render(28);
    ASSERT_EQ(out.size(), 28u);
    for (int k = 0; k < 28; k++) {
        int32_t s = (int16_t)((G255 * x[k] + G511 * x[k + 1] + G256 * x[k + 2] + G0 * x[k + 3]) >> 15);
        int32_t v = clamp16((s * level[k]) >> 15);
        int32_t dry = clamp16((vol * v) >> 15);
        int32_t expect = std::min(0x7FFF, (vol * dry) >> 15);
        EXPECT_EQ((int16_t)(out[k] & 0xFFFF), expect) << "sample " << k;
        EXPECT_EQ((int16_t)(out[k] >> 16), expect) << "sample " << k;
    }
}

// The prediction filters 1-4 carry their history across blocks: a filter-0 block followed by a
// block of each filter and shift, played at unit pitch, against a decoder written here from
// the filter pairs of the hardware (60, 0), (115, -52), (98, -55), (122, -60).
TEST_P(SpuMixer, PredictionFiltersCarryHistoryAcrossBlocks) {
    static const int F0[5] = {0, 60, 115, 98, 122}, F1[5] = {0, 0, -52, -55, -60};
    const int8_t first[28] = {7, 7,  7, -8, 6, 5, -3, 2,  7, 7, -8, -8, 1, 0,
                              3, -2, 5, 7,  7, 7, -1, -6, 4, 2, 7,  6,  7, 7};
    const int8_t second[28] = {7,  1, -1, 0, 3,  -7, 7, 7, -8, 2,  0, 0, 0, 5,
                               -3, 7, 7,  7, -8, -8, 4, 1, 0,  -2, 6, 3, 7, -1};
    const uint8_t headers[] = {0x13, 0x20, 0x37, 0x4C, 0x40, 0x4F};
    for (uint8_t h : headers) {
        SCOPED_TRACE(testing::Message() << "header 0x" << std::hex << (int)h);
        spu_init();
        spu_test_catch_up();
        upload(0x1000, adpcm_block(0x00, 0x00, first));
        upload(0x1010, adpcm_block(h, 0x00, second));
        spu_write(voice_reg(0, 0), 0x3FFF);
        spu_write(voice_reg(0, 2), 0x3FFF);
        spu_write(voice_reg(0, 4), 0x1000);
        spu_write(voice_reg(0, 6), 0x1000 / 8);
        spu_write(voice_reg(0, 8), 0x00FF);
        spu_write(voice_reg(0, 0xA), 0x0000);
        spu_write(REG_MAIN_L, 0x3FFF);
        spu_write(REG_MAIN_R, 0x3FFF);
        spu_write(REG_CTRL, 0x8000);
        spu_write(REG_KON_LO, 1);

        // Decoded samples of both blocks behind three zero tail samples.
        int32_t x[3 + 56] = {0};
        int32_t newest = 0, older = 0;
        for (int b = 0; b < 2; b++) {
            int shift = b ? std::min(h & 0xF, 12) : 0, filter = b ? h >> 4 : 0;
            for (int k = 0; k < 28; k++) {
                int32_t t = ((b ? second : first)[k] * 4096) >> shift;
                int32_t v = clamp16(t + ((F0[filter] * newest + F1[filter] * older + 32) >> 6));
                older = newest;
                newest = v;
                x[3 + 28 * b + k] = v;
            }
        }
        std::vector<uint32_t> out = render(56);
        ASSERT_EQ(out.size(), 56u);
        // From sample 20 on the envelope holds at 0x7FFF (see the filter-0 test above).
        const int32_t vol = 0x7FFE;
        for (int k = 20; k < 56; k++) {
            int32_t s = (int16_t)((G255 * x[k] + G511 * x[k + 1] + G256 * x[k + 2] + G0 * x[k + 3]) >> 15);
            int32_t v = clamp16((s * 0x7FFF) >> 15);
            int32_t dry = clamp16((vol * v) >> 15);
            int32_t expect = std::min(0x7FFF, (vol * dry) >> 15);
            EXPECT_EQ((int16_t)(out[k] & 0xFFFF), expect) << "sample " << k;
        }
    }
}

TEST_P(SpuMixer, RendersOneFramePerSeveralHundredCyclesAndKeepsTheRemainder) {
    struct Case {
        uint64_t cycles;
        uint32_t frames;
    } cases[] = {{767, 0}, {1, 1}, {768 * 5 + 100, 5}, {668, 1}, {768 * 2500, 2500}};
    for (const Case& c : cases) {
        SpuTestMachine::clock += c.cycles;
        spu_test_catch_up();
        EXPECT_EQ(spu_output_available(), c.frames) << c.cycles;
        spu_output_flush();
    }
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.render_frames, 2507u);
}

TEST_P(SpuMixer, LoopEndWithoutRepeatSetsEndFlagAndStopsTheVoice) {
    int8_t nib[28];
    std::fill(nib, nib + 28, 3);
    upload(0x2000, adpcm_block(0x00, 0x01, nib));
    spu_write(voice_reg(4, 0), 0x3FFF);
    spu_write(voice_reg(4, 4), 0x1000);
    spu_write(voice_reg(4, 6), 0x2000 / 8);
    spu_write(voice_reg(4, 0xE), 0x3000 / 8);
    spu_write(REG_CTRL, 0x8000);
    spu_write(REG_KON_LO, 1 << 4);
    render(1);
    EXPECT_EQ(spu_read(REG_ENDX_LO), 1 << 4);
    render(27);
    SpuVoiceState st;
    spu_get_voice_state(4, &st);
    EXPECT_EQ(st.active, 1);
    render(1);  // the next fetch jumps to the repeat address and ends the voice
    spu_get_voice_state(4, &st);
    EXPECT_EQ(st.active, 0);
    EXPECT_EQ(st.cur_addr, 0x3010u);
    SpuEvent ev[4];
    uint64_t n = spu_event_get(ev, 4);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(ev[1].kind, SPU_EV_END_STOP);
    EXPECT_EQ(ev[1].voice, 4);
    EXPECT_EQ(ev[1].address, 0x3000u);
}

TEST_P(SpuMixer, LoopStartAndRepeatLoopTheBlockAndRewriteRepeatRegister) {
    int8_t nib[28];
    std::fill(nib, nib + 28, 1);
    upload(0x4000, adpcm_block(0x00, 0x04 | 0x02 | 0x01, nib));
    spu_write(voice_reg(0, 4), 0x1000);
    spu_write(voice_reg(0, 6), 0x4000 / 8);
    spu_write(REG_CTRL, 0x8000);
    spu_write(REG_KON_LO, 1);
    render(28 * 3 + 1);
    EXPECT_EQ(spu_read(voice_reg(0, 0xE)), 0x4000 / 8);
    SpuVoiceState st;
    spu_get_voice_state(0, &st);
    EXPECT_EQ(st.active, 1);
    SpuEvent ev[8];
    ASSERT_EQ(spu_event_get(ev, 8), 4u);  // key-on and three loops
    EXPECT_EQ(ev[3].kind, SPU_EV_END_LOOP);
}

TEST_P(SpuMixer, HeaderShiftAndFilterLimits) {
    // Shift 13-15 decode as 12 and filters 5-15 as 0: both blocks give the same samples.
    int8_t nib[28];
    for (int k = 0; k < 28; k++) nib[k] = (int8_t)((k % 15) - 7);
    upload(0x1000, adpcm_block(0x0C, 0x00, nib));
    upload(0x1010, adpcm_block(0xFF, 0x00, nib));
    for (int v = 0; v < 2; v++) {
        spu_write(voice_reg(v, 0), v == 0 ? 0x3FFF : 0);
        spu_write(voice_reg(v, 2), v == 1 ? 0x3FFF : 0);
        spu_write(voice_reg(v, 4), 0x1000);
        spu_write(voice_reg(v, 6), (0x1000 + 16 * v) / 8);
        spu_write(voice_reg(v, 8), 0x00FF);
    }
    spu_write(REG_MAIN_L, 0x3FFF);
    spu_write(REG_MAIN_R, 0x3FFF);
    spu_write(REG_CTRL, 0x8000);
    spu_write(REG_KON_LO, 3);
    std::vector<uint32_t> out = render(20);
    bool any = false;
    for (uint32_t f : out) {
        EXPECT_EQ((int16_t)(f & 0xFFFF), (int16_t)(f >> 16));
        any = any || f != 0;
    }
    EXPECT_TRUE(any);
}

TEST_P(SpuMixer, DisabledSpuIsSilentAndLeavesCdFramesQueued) {
    std::vector<int16_t> cd(200, 1000);
    spu_cd_audio_push(cd.data(), 100);
    spu_write(REG_CTRL, 0x0001);
    std::vector<uint32_t> out = render(50);
    for (uint32_t f : out) EXPECT_EQ(f, 0u);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames, 100u);
}

TEST_P(SpuMixer, CdAudioIsMixedAtItsVolumeAndUnderflowCountsOnlyAfterAPush) {
    spu_write(REG_CTRL, 0x8001);
    spu_write(REG_MAIN_L, 0x3FFF);
    spu_write(REG_MAIN_R, 0x3FFF);
    spu_write(0x1F801DB0, 0x4000);
    spu_write(0x1F801DB2, 0x7FFF);
    render(10);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_underflow_frames, 0u);
    int16_t frames[4] = {20000, -20000, 100, 200};
    spu_cd_audio_push(frames, 2);
    std::vector<uint32_t> out = render(3);
    ASSERT_EQ(out.size(), 3u);
    // (20000 * 0x4000) >> 15 = 10000, then main volume 0x7FFE.
    EXPECT_EQ((int16_t)(out[0] & 0xFFFF), (0x7FFE * 10000) >> 15);
    EXPECT_EQ((int16_t)(out[0] >> 16), (0x7FFE * ((-20000 * 0x7FFF) >> 15)) >> 15);
    EXPECT_EQ((int16_t)(out[1] & 0xFFFF), (0x7FFE * 50) >> 15);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_underflow_frames, 1u);
    // Capture buffers hold the raw CD values of each sample.
    uint8_t cap[2];
    spu_ram_peek(20, cap, 2);  // sample 10 at capture position 20
    EXPECT_EQ((int16_t)(cap[0] | (cap[1] << 8)), 20000);
}

TEST_P(SpuMixer, FirstNoiseStepTurnsGeneratorOnAndNoiseVoicePlaysIt) {
    spu_write(REG_CTRL, 0x8000);
    spu_write(REG_MAIN_L, 0x3FFF);
    spu_write(voice_reg(0, 0), 0x3FFF);
    spu_write(voice_reg(0, 8), 0x00FF);
    spu_write(REG_NON_LO, 1);
    spu_write(REG_KON_LO, 1);
    render(1);
    SpuGlobalState gs;
    spu_get_global_state(&gs);
    EXPECT_EQ(gs.noise_lfsr, 1);
    EXPECT_EQ(gs.non, 1u);
}

TEST_P(SpuMixer, PitchBeyondABlockStaysInTheCounter) {
    int8_t nib[28] = {0};
    upload(0x1000, adpcm_block(0, 0, nib));
    upload(0x1010, adpcm_block(0, 0, nib));
    spu_write(voice_reg(0, 4), 0x3FFF);
    spu_write(voice_reg(0, 6), 0x1000 / 8);
    spu_write(REG_CTRL, 0x8000);
    spu_write(REG_KON_LO, 1);
    // 0x3FFF per sample: ~4 samples each; after 8 samples 8 * 0x3FFF = 0x1FFF8 steps of 0x1000
    // are owed, but the index stops at 28 in the first block until the next fetch.
    render(7);
    SpuVoiceState st;
    spu_get_voice_state(0, &st);
    EXPECT_EQ(st.sample_idx, 27);
    render(1);
    spu_get_voice_state(0, &st);
    EXPECT_EQ(st.sample_idx, 28);
    EXPECT_EQ(st.phase, (uint16_t)(8 * 0x3FFF - 28 * 0x1000));
    render(1);  // next block fetched; the excess is spent: 0x3FF8 + 0x3FFF = 7 steps + 0xFF7
    spu_get_voice_state(0, &st);
    EXPECT_EQ(st.cur_addr, 0x1020u);
    EXPECT_EQ(st.sample_idx, 7);
    EXPECT_EQ(st.phase, 0xFF7);
}

TEST_P(SpuMixer, PitchBit14IsIgnored) {
    int8_t nib[28] = {0};
    upload(0x1000, adpcm_block(0, 0, nib));
    spu_write(voice_reg(0, 4), 0x4000);
    spu_write(voice_reg(0, 6), 0x1000 / 8);
    spu_write(REG_CTRL, 0x8000);
    spu_write(REG_KON_LO, 1);
    render(100);
    SpuVoiceState st;
    spu_get_voice_state(0, &st);
    EXPECT_EQ(st.sample_idx, 0);
    EXPECT_EQ(st.cur_addr, 0x1010u);
}

TEST_P(SpuMixer, FixedMainVolumeOf4000WrapsNegative) {
    // 0x4000 doubles to -32768, so the main volume inverts the mix.
    spu_write(REG_CTRL, 0x8001);
    spu_write(REG_MAIN_L, 0x4000);
    spu_write(REG_MAIN_R, 0x4000);
    spu_write(0x1F801DB0, 0x7FFF);
    spu_write(0x1F801DB2, 0x7FFF);
    int16_t frames[4] = {-32768, -32768, -32768, -32768};
    spu_cd_audio_push(frames, 2);
    spu_write(voice_reg(0, 0), 0);
    std::vector<uint32_t> out = render(1);
    // CD alone gives (-32768 * 0x7FFF) >> 15 = -32767; main volume -32768 turns it into 32767.
    EXPECT_EQ((int16_t)(out[0] & 0xFFFF), 32767);
}

TEST_P(SpuMixer, ReverbWithoutWriteEnableOnlyReadsButStillChecksIrq) {
    spu_write(REG_REV_START, 0xF000);  // work area 0x78000..0x7FFFF
    spu_write(0x1F801DFC, 0x7FFF);     // input volumes
    spu_write(0x1F801DFE, 0x7FFF);
    for (uint32_t a = 0x1F801DD4; a <= 0x1F801DFA; a += 2) spu_write(a, 0x10);
    spu_write(REG_EON_LO, 1);
    spu_write(REG_IRQ_ADDR, 0xF014);  // reads at rev_cur + 0x80 reach byte 0x780A0 after 16 steps
    spu_write(REG_CTRL, 0x8040);      // IRQ on, write enable off
    std::vector<uint8_t> before(0x8000), after(0x8000);
    spu_ram_peek(0x78000, before.data(), 0x8000);
    render(200);
    spu_ram_peek(0x78000, after.data(), 0x8000);
    EXPECT_EQ(before, after);
    EXPECT_FALSE(SpuTestMachine::irq_details.empty());
    SpuGlobalState gs;
    spu_get_global_state(&gs);
    EXPECT_EQ(gs.reverb_cur, 0x78000u + 200);  // 100 steps of 2 bytes
}

TEST_P(SpuMixer, ReverbWalkWrapsToTheWorkAreaStart) {
    spu_write(REG_REV_START, 0xFFFF);  // 8-byte work area
    spu_write(REG_CTRL, 0x8080);
    render(8);  // four steps: 0x7FFF8 -> 0x7FFFA -> 0x7FFFC -> 0x7FFFE -> wraps
    SpuGlobalState gs;
    spu_get_global_state(&gs);
    EXPECT_EQ(gs.reverb_cur, 0x7FFF8u);
}

INSTANTIATE_TEST_SUITE_P(Forms, SpuMixer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PlainForm" : "Runtime"; });

}  // namespace

// Properties of the hardware's Gaussian table that do not depend on recalling every entry:
// it rises from -1 to 22,963 without ever falling, the curve is smooth, and for every pitch
// fraction the four weights add up to just under unity (0x7F80 of 0x8000). A mistyped entry
// breaks the smoothness or the sum of the four sets it takes part in.
TEST(SpuGaussTable, EndsRiseSmoothlyAndFourTapSumsStayNearUnity) {
    const int16_t* g = spu_gauss_table;
    EXPECT_EQ(g[0], -1);
    EXPECT_EQ(g[511], 22963);
    for (int i = 0; i < 16; i++) EXPECT_EQ(g[i], -1) << i;
    for (int i = 0; i < 511; i++) EXPECT_LE(g[i], g[i + 1]) << i;
    for (int i = 1; i < 511; i++) {
        int d2 = (g[i + 1] - g[i]) - (g[i] - g[i - 1]);
        EXPECT_LE(std::abs(d2), 4) << i;
    }
    for (int i = 0; i < 256; i++) {
        int sum = g[255 - i] + g[511 - i] + g[256 + i] + g[i];
        EXPECT_GE(sum, 0x7F80 - 16) << i;
        EXPECT_LE(sum, 0x7F80 + 16) << i;
    }
}
