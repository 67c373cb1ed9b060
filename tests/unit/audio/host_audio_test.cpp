#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sdl_compat.h"
#include "runtime/audio/host_audio.h"
#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu.h"
#include "tests/unit/audio/audio_tone.h"

namespace {

// Fills the SPU output ring with n frames of a constant CD value passed at full volume.
void fill_output(uint32_t n, int16_t value) {
    spu_write(0x1F801DAA, 0x8001);
    spu_write(0x1F801D80, 0x3FFF);
    spu_write(0x1F801D82, 0x3FFF);
    spu_write(0x1F801DB0, 0x7FFF);
    spu_write(0x1F801DB2, 0x7FFF);
    std::vector<int16_t> cd(2 * (size_t)n, value);
    spu_cd_audio_push(cd.data(), (int)n);
    tone_spu_advance(n);
    spu_catch_up();
}

TEST(HostAudio, PumpWithoutDeviceEmptiesTheRingAndPassesAtMost2048Frames) {
    spu_start_on_test_clock();
    audio_trace_init();
    fill_output(4000, 100);
    ASSERT_EQ(spu_output_available(), 4000u);
    sdl_audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0u);
    AudioTraceEvent ev[4];
    ASSERT_EQ(audio_trace_events_get(ev, 1), 1u);
    EXPECT_EQ(ev[0].kind, AUDIO_EV_RENDER);
    EXPECT_EQ(ev[0].value, 2048);

    // Discarding counts the dropped and the popped frames as sunk.
    g_turbo_audio_sink_frames = 0;
    fill_output(4000, 100);
    sdl_audio_pump(true);
    EXPECT_EQ(g_turbo_audio_sink_frames, 4000u);
    ASSERT_EQ(audio_trace_events_get(ev, 1), 1u);
    EXPECT_EQ(ev[0].kind, AUDIO_EV_SINK_DROP);
    EXPECT_EQ(ev[0].value, 2048);
}

TEST(HostAudio, ResyncAfterLoadFlushesWithoutPlaying) {
    spu_start_on_test_clock();
    fill_output(500, 100);
    g_audio_cycle_resync = 1;
    g_audio_unmute_resync = 0;
    sdl_audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(g_audio_cycle_resync, 0);
    EXPECT_EQ(g_audio_unmute_resync, 1);  // pull mode (or no device) re-arms the baseline
    g_audio_unmute_resync = 0;
}

int s_volume = 100;

class HostAudioDummy : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        spu_start_on_test_clock();
        HostAudioLinks links{};
        links.host_volume = [] { return s_volume; };
        host_audio_set_links(&links);
        host_audio_set_gate(0);
        host_audio_start(44100, 180);
        ASSERT_NE(sdl_audio_device, 0u);
        ASSERT_EQ(s_drc_ready, 1);
    }
    void TearDown() override {
        host_audio_shutdown();
        host_audio_set_links(nullptr);
        s_volume = 100;
        sdl_audio_fadein_left = 0;
        spu_set_output_gate(nullptr);
    }
    // The last n frames pushed into the resampler ring, back in s16.
    std::vector<int16_t> last_pushed(uint32_t n) {
        std::vector<int16_t> out;
        psx_sdl_audio_lock(sdl_audio_device);
        for (uint64_t w = s_drc.write_pos - n; w < s_drc.write_pos; w++) {
            const float* slot = s_drc.ring + (w % (uint64_t)s_drc.capacity) * 2;
            out.push_back((int16_t)std::lrint(slot[0] * 32768.0f));
            out.push_back((int16_t)std::lrint(slot[1] * 32768.0f));
        }
        psx_sdl_audio_unlock(sdl_audio_device);
        return out;
    }
};

TEST_F(HostAudioDummy, RunsWithoutARealDeviceAndReportsPullStats) {
    double fill, target, corr;
    uint64_t under, drops;
    bool legacy;
    int rate;
    EXPECT_TRUE(psx_audio_out_stats(&fill, &target, &under, &drops, &corr, &legacy, &rate));
    EXPECT_FALSE(legacy);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(target, 180.0);
    for (int i = 0; i < 20; i++) {
        fill_output(735, 3000);
        sdl_audio_pump(false);
    }
    EXPECT_EQ(s_drc.frames_pushed, 20u * 735u);
}

TEST_F(HostAudioDummy, FadeInScalesTheFirstFramesAndCountsDown) {
    fill_output(800, 10000);
    sdl_audio_fadein_left = 1764;
    sdl_audio_pump(false);
    std::vector<int16_t> got = last_pushed(800);
    // The SPU hands over 10000 * 0x7FFF >> 15 = 9999 through main volume 0x7FFE: 9998.
    const double v = (0x7FFE * ((10000 * 0x7FFF) >> 15)) >> 15;
    EXPECT_EQ(got[0], 0);
    // Frame i is scaled by 1 - (1764 - i) / 1764, truncated toward zero.
    for (int i : {1, 400, 799}) EXPECT_EQ(got[2 * i], (int16_t)std::trunc(v * (1.0 - (1764.0 - i) / 1764.0))) << i;
    EXPECT_EQ(sdl_audio_fadein_left, 964u);
}

TEST_F(HostAudioDummy, HostVolumeScalesTowardZero) {
    s_volume = 50;
    fill_output(10, -3);
    sdl_audio_pump(false);
    std::vector<int16_t> got = last_pushed(10);
    // The CD frame -3 passes the CD and main volumes as -3 * 0x7FFF >> 15 = -3, then
    // (0x7FFE * -3) >> 15 = -3; half of it truncates to -1.
    EXPECT_EQ(got[0], -1);
    EXPECT_EQ(got[1], -1);
}

TEST_F(HostAudioDummy, MidFramePumpFollowsTheGate) {
    fill_output(100, 500);
    host_audio_set_gate(1);
    EXPECT_EQ(spu_output_suppressed(), 1);
    sdl_audio_pump_midframe();
    EXPECT_EQ(spu_output_available(), 100u);  // gate 1: nothing happens
    host_audio_set_gate(2);
    g_turbo_audio_sink_frames = 0;
    sdl_audio_pump_midframe();
    EXPECT_EQ(g_turbo_audio_sink_frames, 100u);
    host_audio_set_gate(0);
    EXPECT_EQ(spu_output_suppressed(), 0);
}

TEST_F(HostAudioDummy, FirstPumpAfterALoadRearmsTheUnderrunBaseline) {
    auto bump_underruns = [](uint64_t n) {
        psx_sdl_audio_lock(sdl_audio_device);
        s_drc.underruns += n;
        psx_sdl_audio_unlock(sdl_audio_device);
    };
    auto underrun_events = [] {
        AudioTraceStats st;
        audio_trace_get_stats(&st);
        return st.underruns;
    };
    fill_output(100, 500);
    g_audio_cycle_resync = 1;
    sdl_audio_pump(false);  // only flushes
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    bump_underruns(5);  // happened while loading: not traced
    fill_output(100, 500);
    sdl_audio_pump(false);
    EXPECT_EQ(g_audio_unmute_resync, 0);
    EXPECT_EQ(underrun_events(), 0u);
    bump_underruns(2);
    fill_output(100, 500);
    sdl_audio_pump(false);
    EXPECT_EQ(underrun_events(), 1u);
    AudioTraceEvent ev[8];
    uint64_t n = audio_trace_events_get(ev, 8);
    bool found = false;
    for (uint64_t i = 0; i < n; i++)
        if (ev[i].kind == AUDIO_EV_UNDERRUN) found = ev[i].value == 2 && ev[i].arg == 1;
    EXPECT_TRUE(found);
}

TEST(HostAudioDisk, ToneIsRecordedAtItsFrequency) {
    // The stream is opened through the disk driver as the program opens it, but the driver's
    // thread is held off and the test pulls in its place on an ideal clock: device buffers of
    // 1,024 frames at the obtained rate against SPU output handed over in 10 ms pieces. A busy
    // machine then cannot starve or flood the resampler, so the pitch measured is its own.
    const std::string path = ::testing::TempDir() + "morvex_tone_pull.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    tone_spu_start();
    host_audio_set_gate(0);
    host_audio_start(44100, 100);
    ASSERT_NE(sdl_audio_device, 0u);
    ASSERT_EQ(s_drc_ready, 1);
    const int64_t rate = g_audio_host_rate;
    ASSERT_GT(rate, 0);
    psx_sdl_audio_lock(sdl_audio_device);
    // Whatever the driver's thread pulled before the lock is forgotten.
    const rab_config cfg = s_drc.cfg;
    rab_free(&s_drc);
    ASSERT_EQ(rab_init(&s_drc, &cfg), 0);
    constexpr int kBuffer = 1024;
    std::vector<int16_t> rec;
    int16_t buffer[2 * kBuffer];
    int64_t pulled = 0;  // device buffers taken so far
    // About 0.8 s of tone, then 60 ms more of pulling; at 10 ms step i the device has asked for
    // every buffer that starts at or before i * 10 ms.
    for (int step = 0; step < 86; step++) {
        while (pulled * kBuffer * 100 <= step * rate) {
            sdl_drc_callback(nullptr, reinterpret_cast<uint8_t*>(buffer), (int)sizeof buffer);
            rec.insert(rec.end(), buffer, buffer + 2 * kBuffer);
            pulled++;
        }
        if (step < 80) {
            tone_spu_advance(441);
            sdl_audio_pump(false);
        }
    }
    psx_sdl_audio_unlock(sdl_audio_device);
    host_audio_shutdown();
    spu_set_output_gate(nullptr);
    std::remove(path.c_str());
    ASSERT_GT(rec.size(), 2u * 4410u);
    double hz = measure_tone_hz(rec, (double)rate);
    EXPECT_NEAR(hz, TONE_HZ, TONE_HZ * 0.01);
}

}  // namespace
