// Push mode is chosen once per process, so it has a test program of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "runtime/audio/host_audio.h"
#include "runtime/spu/spu.h"
#include "tests/unit/audio/audio_tone.h"

namespace {

// Records 50 steps of 10 ms through SDL's disk driver, reads the raw file back and measures its
// pitch. The variable is set before the first audio_legacy_mode() call, because the mode is
// settled for the rest of the process.
TEST(HostAudioPush, ToneQueuedToDiskIsRecordedAtItsFrequency) {
    setenv("MORVEX_AUDIO_LEGACY", "1", 1);
    ASSERT_TRUE(audio_legacy_mode());
    const std::string path = ::testing::TempDir() + "morvex_tone_push.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    tone_spu_start();
    host_audio_start(44100, 180);
    ASSERT_NE(sdl_audio_device, 0u);
    EXPECT_EQ(s_drc_ready, 0);
    auto t0 = std::chrono::steady_clock::now();
    // A step makes 441 frames, 10 ms at 44,100 Hz. Sleeping until t0 plus a multiple of 10 ms
    // keeps late wake-ups from adding up over the run.
    for (int i = 0; i < 50; i++) {
        tone_spu_advance(441);
        sdl_audio_pump(false);
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * (i + 1)));
    }
    // Leaves the driver time to write out queued sound before shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    double fill;
    bool legacy = false;
    EXPECT_TRUE(psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, &legacy, nullptr));
    EXPECT_TRUE(legacy);
    host_audio_shutdown();
    spu_set_output_gate(nullptr);
    std::vector<int16_t> rec = read_s16_file(path);
    std::remove(path.c_str());
    ASSERT_GT(rec.size(), 2u * 4410u);
    EXPECT_NEAR(measure_tone_hz(rec, 44100.0), TONE_HZ, TONE_HZ * 0.01);
}

}  // namespace
