/*
 * Drives the SPU's CD input ring, output ring, sample banks and private voices through their
 * public calls, with a clock that the tests move by hand. One output frame falls due for each 768
 * cycles added, and spu_catch_up then renders it. The CD tests number their frames and read the
 * oldest one back from the CD snapshot, so a drop at the wrong end shows. The voice tests register
 * a small bank, start a voice on it and look at the output, the event log or the reverb area.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/unit/spu/spu_test_support.h"

namespace {

class SpuRings : public SpuTest {};

// Builds stereo frames that carry their own index: the low 15 bits go left and the rest right, so
// neither half is negative. Frame 40000 becomes left 7232, right 1.
std::vector<int16_t> numbered_frames(uint32_t n) {
    std::vector<int16_t> f(2 * (size_t)n);
    for (uint32_t i = 0; i < n; i++) {
        f[2 * i] = (int16_t)(i & 0x7FFF);
        f[2 * i + 1] = (int16_t)(i >> 15);
    }
    return f;
}

// Reads the oldest queued CD frame from the snapshot, where a 4-byte header comes before the
// frames, and joins the halves written by numbered_frames. The ring must hold at least one frame,
// or the reads pass the end of the image.
uint32_t first_cd_frame_index() {
    std::vector<uint8_t> img(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(img.data());
    int16_t l, r;
    memcpy(&l, &img[4], 2);
    memcpy(&r, &img[6], 2);
    return (uint32_t)l | ((uint32_t)r << 15);
}

TEST_F(SpuRings, OversizedCdPushKeepsTheNewestFrames) {
    std::vector<int16_t> f = numbered_frames(352801);
    spu_cd_audio_push(f.data(), 352801);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames, 352800u);
    // The push is one frame over the ring's size: frame 0 is dropped, and the push counter takes
    // only the 352800 frames that were kept.
    EXPECT_EQ(info.cd_overflow_frames, 1u);
    EXPECT_EQ(info.cd_push_frames, 352800u);
    EXPECT_EQ(first_cd_frame_index(), 1u);
}

TEST_F(SpuRings, CdPushIntoAlmostFullRingDiscardsOldestQueued) {
    std::vector<int16_t> f = numbered_frames(352000);
    spu_cd_audio_push(f.data(), 352000);
    std::vector<int16_t> g = numbered_frames(1000);
    spu_cd_audio_push(g.data(), 1000);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames, 352800u);
    // 352000 + 1000 is 200 over the capacity, so queued frames 0 to 199 go and 200 becomes the
    // oldest. Here the push counter takes all 353000, as each push fitted the ring by itself.
    EXPECT_EQ(info.cd_overflow_frames, 200u);
    EXPECT_EQ(first_cd_frame_index(), 200u);
    // A null pointer or a count of zero must leave the counters alone.
    spu_cd_audio_push(nullptr, 5);
    spu_cd_audio_push(g.data(), 0);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_push_frames, 353000u);
    spu_cd_audio_reset();
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames, 0u);
    EXPECT_EQ(info.cd_push_frames, 0u);
    EXPECT_EQ(info.cd_overflow_frames, 0u);
    EXPECT_EQ(spu_cd_snapshot_bytes(), 4u);  // no frame of before the reset is kept
    std::vector<int16_t> h = numbered_frames(3);
    spu_cd_audio_push(h.data() + 2, 2);  // frames 1 and 2
    EXPECT_EQ(spu_cd_snapshot_bytes(), 12u);
    EXPECT_EQ(first_cd_frame_index(), 1u);
}

TEST_F(SpuRings, FullOutputRingDropsItsOldestFrame) {
    spu_write(REG_CTRL, 0x8001);
    spu_write(REG_MAIN_L, 0x3FFF);
    spu_write(0x1F801DB0, 0x7FFF);
    std::vector<int16_t> f(2 * 16385);
    for (int i = 0; i < 16385; i++) f[2 * i] = (int16_t)(i % 1000 + 1);
    spu_cd_audio_push(f.data(), 16385);
    // Exactly enough cycles to fill the 16384-frame output ring in one catch-up; the next 768
    // cycles make the one frame that forces a drop.
    SpuTestMachine::clock += 768ull * 16384;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 16384u);
    EXPECT_EQ(spu_output_overflow_drops(), 0u);
    SpuTestMachine::clock += 768;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 16384u);
    EXPECT_EQ(spu_output_overflow_drops(), 1u);
    uint32_t first;
    ASSERT_EQ(spu_output_pop(&first, 1), 1u);
    // The oldest kept frame is the second one rendered (CD value 2 scaled twice).
    int32_t expect = (0x7FFE * ((2 * 0x7FFF) >> 15)) >> 15;
    EXPECT_EQ((int16_t)(first & 0xFFFF), expect);
    spu_output_drop(10);
    // 16384 less the popped frame and the 10 dropped ones. Neither spu_output_drop nor the flush
    // below counts as an overflow.
    EXPECT_EQ(spu_output_available(), 16373u);
    spu_output_flush();
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(spu_output_overflow_drops(), 1u);
}

// The gate takes no arguments, so the tests hand it its answer through this variable. Nonzero
// holds frames back from the output ring.
int s_gate_result;
int gate() { return s_gate_result; }

TEST_F(SpuRings, OutputGateSuppressesPushButNotRendering) {
    spu_set_output_gate(gate);
    s_gate_result = 1;
    render(10);
    EXPECT_EQ(spu_output_available(), 0u);
    s_gate_result = 0;
    SpuTestMachine::clock += 768 * 10;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 10u);
    SpuDebugInfo info;
    spu_debug_info(&info);
    // Ten gated frames and ten delivered ones: the render counter runs on while the gate is
    // closed.
    EXPECT_EQ(info.render_frames, 20u);
    // Taken off again so that the gate cannot act on a later test.
    spu_set_output_gate(nullptr);
}

TEST_F(SpuRings, SampleBanksAreSetOnceAndValidated) {
    std::vector<uint8_t> a(64, 0x11), b(64, 0x22);
    EXPECT_EQ(spu_register_sample_bank(5, a.data(), 64), 1);
    // Registering the same bytes again succeeds; different bytes for a bank already set are
    // refused.
    EXPECT_EQ(spu_register_sample_bank(5, a.data(), 64), 1);
    EXPECT_EQ(spu_register_sample_bank(5, b.data(), 64), 0);
    std::vector<uint8_t> big(0x80010);
    // Each entry breaks one rule: index 0 or 32, null data, a length that is no multiple of 16, a
    // length above 0x80000, and a length of 0. 0x80010 is a multiple of 16, so its size alone is
    // at fault.
    struct Case {
        uint32_t index;
        const void* data;
        uint32_t length;
    } refused[] = {{0, a.data(), 64}, {32, a.data(), 64},       {6, nullptr, 64},
                   {6, a.data(), 24}, {6, big.data(), 0x80010}, {6, a.data(), 0}};
    for (const Case& c : refused) EXPECT_EQ(spu_register_sample_bank(c.index, c.data, c.length), 0) << c.index;
    EXPECT_EQ(spu_bind_next_voice_bank(3, 5), 1);
    EXPECT_EQ(spu_bind_next_voice_bank(3, 6), 0);  // empty bank
    EXPECT_EQ(spu_bind_next_voice_bank(24, 5), 0);
    // Bank 0 can be bound although it can't be registered.
    EXPECT_EQ(spu_bind_next_voice_bank(3, 0), 1);
}

TEST_F(SpuRings, BankVoicePlaysFromItsBankForOneNote) {
    // Bank block: shift 0, filter 0, every nibble 1 -> samples of 4096; sound RAM is silent.
    std::vector<uint8_t> blk(32, 0x11);
    blk[0] = 0x00;
    blk[1] = 0x00;
    blk[16] = 0x00;
    blk[17] = 0x03;  // loop end + repeat: keeps playing
    ASSERT_EQ(spu_register_sample_bank(7, blk.data(), 32), 1);
    spu_write(REG_CTRL, 0x8000);
    spu_write(REG_MAIN_L, 0x3FFF);
    spu_write(voice_reg(2, 0), 0x3FFF);
    // Pitch 0x1000 plays one source sample per output frame, so frame 10 still lies in the first
    // 28-sample block.
    spu_write(voice_reg(2, 4), 0x1000);
    spu_write(voice_reg(2, 8), 0x00FF);
    ASSERT_EQ(spu_bind_next_voice_bank(2, 7), 1);
    spu_write(REG_KON_LO, 1 << 2);
    std::vector<uint32_t> out = render(20);
    EXPECT_NE(out[10] & 0xFFFF, 0u);
    spu_write(REG_KON_LO, 1 << 2);  // the binding lasted one note
    out = render(20);
    EXPECT_EQ(out[10] & 0xFFFF, 0u);
}

TEST_F(SpuRings, PrivateVoicesPlayBesideHardwareVoices) {
    std::vector<uint8_t> blk(16, 0x77);
    blk[0] = 0x00;
    blk[1] = 0x00;
    ASSERT_EQ(spu_register_sample_bank(1, blk.data(), 16), 1);
    // Same order as a voice's registers: left and right volume, pitch, start address, then the two
    // envelope words.
    uint16_t params[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0, 0, 0};
    EXPECT_EQ(spu_private_voice_play(24, 1, params, 0), 0);
    EXPECT_EQ(spu_private_voice_play(3, 2, params, 0), 0);
    EXPECT_EQ(spu_private_voice_play(3, 1, params, 4), 0);
    EXPECT_EQ(spu_private_voice_play(3, 1, nullptr, 0), 0);
    // The four refused calls above must not have added the private part to the image; the first
    // accepted one does.
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
    ASSERT_EQ(spu_private_voice_play(3, 1, params, 3), 1);
    EXPECT_EQ(spu_snapshot_bytes(), 6460u);
    EXPECT_EQ(spu_private_voice_active(), 1u << 3);
    spu_write(REG_CTRL, 0x8000);
    spu_write(REG_MAIN_L, 0x3FFF);
    // At pitch 0x1000 the two renders cover 65 samples, more than the 28 of the bank's block plus
    // 28 of the silent one, so the voice has stopped by the end.
    render(5);
    // The block has the loop-end flag clear but runs past the bank's end: silent block, then stop.
    render(60);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_read(REG_ENDX_LO), 0);  // private voices set no end flag
    ASSERT_EQ(spu_private_voice_play(3, 1, params, 0), 1);
    EXPECT_EQ(spu_private_voice_volume(3, 0x1000, 0x2000), 1);
    EXPECT_EQ(spu_private_voice_volume(30, 0, 0), 0);
    spu_private_voice_stop(1u << 3);
    SpuEvent ev[8];
    uint64_t n = spu_event_get(ev, 8);
    ASSERT_GE(n, 2u);
    EXPECT_EQ(ev[n - 1].kind, SPU_EV_KEYOFF);
    // Private voice v is logged as 24 + v, after the 24 hardware voices, so 3 shows as 27.
    EXPECT_EQ(ev[n - 1].voice, 27);
}

TEST_F(SpuRings, PrivateVoiceModeBitsPickNoiseAndReverbSend) {
    // A silent looping bank block: only the noise source can make the voice audible, and only
    // the reverb send can bring it into the reverb work area (same-side reflection with IIR
    // volume 0x7FFF writes the input there).
    std::vector<uint8_t> blk(16, 0);
    // Flags 7 mark the block as loop start, loop end and repeat, so the voice stays on this one
    // block.
    blk[1] = 0x07;
    ASSERT_EQ(spu_register_sample_bank(4, blk.data(), 16), 1);
    struct Case {
        uint32_t mode;
        bool work_area_written;
    } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}};
    for (const Case& c : cases) {
        spu_init();
        spu_catch_up();
        // Repeated after spu_init; as the bytes are the same, this returns 1 whether or not the
        // bank was kept.
        ASSERT_EQ(spu_register_sample_bank(4, blk.data(), 16), 1);
        spu_write(REG_REV_START, 0xE000);
        spu_write(0x1F801DC4, 0x7FFF);  // IIR volume
        spu_write(0x1F801DD4, 0x0010);  // same-side reflection addresses
        spu_write(0x1F801DD6, 0x0010);
        spu_write(0x1F801DFC, 0x7FFF);  // input volumes
        spu_write(0x1F801DFE, 0x7FFF);
        spu_write(REG_CTRL, 0xBF80);  // enabled, reverb writes, fastest noise clock
        uint16_t params[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0, 0, 0};
        ASSERT_EQ(spu_private_voice_play(5, 4, params, c.mode), 1);
        render(200);
        std::vector<uint8_t> area(0x10000);
        // Work area start 0xE000 * 8 = 0x70000, up to the end of sound RAM. The reflection address
        // 0x10 falls 0x80 bytes into it.
        spu_ram_peek(0x70000, area.data(), 0x10000);
        bool written = false;
        for (uint8_t b : area) written = written || b != 0;
        EXPECT_EQ(written, c.work_area_written) << "mode " << c.mode;
    }
}

}  // namespace
