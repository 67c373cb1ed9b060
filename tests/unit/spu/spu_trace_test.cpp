/*
 * Checks the audio trace counters, the debug peek into sound RAM, and the shadow verifier that
 * compares a canonical signal with a shadow one. The trace tests clear the shared counters with
 * audio_trace_init, push frames or events, then read a statistics snapshot. The verifier tests
 * feed whole windows through feed_window and watch the verdict state build up from one window to
 * the next, so the order of the windows matters. Settings that outlive a test, such as the mixer
 * form and the shadow switch, are put back at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu_shadow.h"
#include "tests/unit/spu/spu_test_support.h"

namespace {

TEST(AudioTrace, TapCountsNonzeroAudibleAndPeak) {
    audio_trace_init();
    // A frame is audible once either side exceeds 256 in magnitude: 200,-256 counts as nonzero
    // with peak 256 but stays inaudible, while 0,257 is audible. The peak is 32 bits wide because
    // the magnitude of -32768 does not fit in int16_t.
    struct Case {
        int16_t l, r;
        uint64_t nonzero, audible;
        int32_t peak;
    } cases[] = {{-32768, 0, 1, 1, 32768}, {200, -256, 1, 0, 256}, {0, 0, 0, 0, 0}, {0, 257, 1, 1, 257}};
    for (const Case& c : cases) {
        audio_trace_init();
        int16_t f[2] = {c.l, c.r};
        audio_trace_pcm(AUDIO_TAP_CD_IN, f, 1);
        AudioTraceStats st;
        audio_trace_get_stats(&st);
        EXPECT_EQ(st.frames[1], 1u);
        EXPECT_EQ(st.nonzero[1], c.nonzero) << c.l << "," << c.r;
        EXPECT_EQ(st.audible[1], c.audible) << c.l << "," << c.r;
        EXPECT_EQ(st.peak[1], c.peak) << c.l << "," << c.r;
    }
    int16_t f[2] = {1, 1};
    // Neither a tap number out of range nor a run of zero frames may change a total; the unknown
    // tap still reports the default rate of 44100.
    audio_trace_pcm(7, f, 1);
    audio_trace_pcm(0, f, 0);
    EXPECT_EQ(audio_trace_tap_total(7), 0u);
    EXPECT_EQ(audio_trace_tap_total(0), 0u);
    EXPECT_EQ(audio_trace_tap_rate(7), 44100);
    audio_trace_set_tap_rate(2, 48000);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000);
    EXPECT_EQ(audio_trace_dump_wav(0, "x.wav", 10), -1);
}

// The same counts over runs of frames, the counted frame at each place of the eight-frame steps
// and the tail, among silent frames and among frames at the audible edge, in each mixer form.
TEST(AudioTrace, TapCountsHoldAtEveryPlaceOfARunInEachForm) {
    struct Case {
        int16_t l, r;
        uint64_t nonzero, audible;
        int32_t peak;
    } cases[] = {{-32768, 0, 1, 1, 32768}, {200, -256, 1, 0, 256}, {0, 257, 1, 1, 257}, {-257, 3, 1, 1, 257},
                 {0, -1, 1, 0, 1},         {32767, -32768, 1, 1, 32768}, {0, 0, 0, 0, 0}};
    // Two steps of eight frames and a tail of five.
    constexpr int kRun = 21;
    for (int form = 0; form < SPU_MIX_FORMS; form++) {
        // A form that this processor cannot run is refused and skipped.
        if (!spu_use_mix_form(form)) continue;
        for (const Case& c : cases) {
            for (int16_t around : {(int16_t)0, (int16_t)-256}) {
                // With -256 around it, the counted frame has 20 neighbours that are nonzero yet
                // not audible, so they raise the nonzero count alone.
                const uint64_t others = around ? kRun - 1 : 0;
                for (int at = 0; at < kRun; at++) {
                    int16_t f[2 * kRun];
                    for (int k = 0; k < kRun; k++) f[2 * k] = f[2 * k + 1] = around;
                    f[2 * at] = c.l;
                    f[2 * at + 1] = c.r;
                    audio_trace_init();
                    audio_trace_pcm(AUDIO_TAP_CD_IN, f, kRun);
                    AudioTraceStats st;
                    audio_trace_get_stats(&st);
                    SCOPED_TRACE(testing::Message() << "form " << form << " frame " << c.l << "," << c.r << " at " << at
                                                    << " among " << around);
                    EXPECT_EQ(st.frames[1], (uint64_t)kRun);
                    EXPECT_EQ(st.nonzero[1], c.nonzero + others);
                    EXPECT_EQ(st.audible[1], c.audible);
                    // The louder of the two wins: 0,-1 among -256 frames peaks at 256, among
                    // silence at 1.
                    EXPECT_EQ(st.peak[1], std::max(c.peak, around ? 256 : 0));
                }
            }
        }
    }
    // The form is shared state, so the last one tried must not stay selected for later tests.
    if (!spu_use_mix_form(SPU_MIX_AVX2)) spu_use_mix_form(SPU_MIX_BASELINE);
}

TEST(AudioTrace, EventRingAndCounters) {
    audio_trace_init();
    audio_trace_note_frame(42);
    audio_trace_event(AUDIO_EV_RENDER, 100, 30);
    audio_trace_event(AUDIO_EV_RENDER, 100, 12);
    audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
    AudioTraceEvent ev[10];
    ASSERT_EQ(audio_trace_events_get(ev, 10), 3u);
    EXPECT_EQ(ev[0].seq, 0u);
    EXPECT_EQ(ev[0].frame, 42u);
    EXPECT_EQ(ev[2].kind, AUDIO_EV_UNDERRUN);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.pump_calls, 2u);
    EXPECT_EQ(st.underruns, 1u);
    // The water marks come from the third argument of the render events, 30 and 12. The underrun
    // carries 0 there and does not pull the low mark down.
    EXPECT_EQ(st.queue_hiwater, 30u);
    EXPECT_EQ(st.queue_lowater, 12u);
    EXPECT_EQ(st.events_total, 3u);
    audio_trace_init();
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.queue_lowater, 0u);  // unset reads as 0
}

TEST(SpuDebug, RamPeekClipsAtTheEnd) {
    spu_init();
    uint8_t buf[64];
    // Sound RAM ends at 0x80000, so 16 of the 64 bytes asked for are left from 0x7FFF0.
    EXPECT_EQ(spu_ram_peek(0x7FFF0, buf, 64), 16u);
    EXPECT_EQ(spu_ram_peek(0x80000, buf, 64), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 64), 0u);
}

TEST(SpuShadow, EnvironmentOverridesTheSetting) {
    struct Case {
        const char* env;
        int setting;
        bool on;
    } cases[] = {{"yes", 0, true},   {"no", 1, false},    {"1", 0, true},     {"True", 0, true}, {"", 1, false},
                 {nullptr, 1, true}, {nullptr, 0, false}, {"off", 1, false},  {"OFF", 1, false}, {"Off", 0, false},
                 {"On", 0, true},    {"0", 1, false},     {"false", 1, false}};
    for (const Case& c : cases) {
        if (c.env)
            setenv("PSX_AUDIO_SHADOW", c.env, 1);
        else
            unsetenv("PSX_AUDIO_SHADOW");
        // The variable is already in place here, so the result holds whichever of these two calls
        // reads it.
        spu_shadow_set_enabled(c.setting);
        EXPECT_EQ(spu_shadow_enabled(), c.on) << (c.env ? c.env : "(unset)") << " " << c.setting;
    }
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(0);
}

// Feeds the verifier one window (65,536 samples) of a tone at the given levels.
void feed_window(ShadowVerifier* v, float canon, float shadow) {
    for (int i = 0; i < 65536; i++) {
        // The sign flips every 50 samples, giving a square wave with a period of 100.
        float s = (i / 50) % 2 ? 1.0f : -1.0f;
        float slow = 0.5f + 0.5f * (float)((i / 4096) % 2);  // level steps give the followers shape
        shadow_verifier_judge(v, canon * s * slow, canon * s * slow, shadow * s * slow, shadow * s * slow);
    }
}

TEST(SpuShadow, VerifierEngagesOnAGoodWindowAndSkipsSilence) {
    static ShadowVerifier v;
    shadow_verifier_init(&v);
    feed_window(&v, 0.001f, 0.001f);  // canonical level below 0.002: skipped
    EXPECT_EQ(v.engaged, 0);
    EXPECT_EQ(v.streak, 0u);
    feed_window(&v, 0.3f, 0.3f);
    EXPECT_EQ(v.engaged, 1);
    EXPECT_NEAR(v.last_ratio, 1.0f, 0.01f);
    EXPECT_GT(v.last_corr, 0.9f);
}

TEST(SpuShadow, RatioOutsideTheBandIsACalibrationSampleFirst) {
    static ShadowVerifier v;
    shadow_verifier_init(&v);
    feed_window(&v, 0.3f, 0.39f);  // ratio 1.3, well correlated
    // The first window outside the band is spent on calibration and not held against the shadow.
    // After the third such window the gain settles near 1 / 1.3, about 0.77.
    EXPECT_EQ(v.calib_attempts, 1u);
    EXPECT_EQ(v.engaged, 0);
    EXPECT_EQ(v.streak, 0u);
    feed_window(&v, 0.3f, 0.39f);
    feed_window(&v, 0.3f, 0.39f);
    EXPECT_EQ(v.calibrated, 1);
    EXPECT_NEAR(v.gain, 1.0f / 1.3f, 0.01f);
}

TEST(SpuShadow, ThreeBadWindowsDisengageAndDoubleTheRequiredStreak) {
    static ShadowVerifier v;
    shadow_verifier_init(&v);
    v.calibrated = 1;  // judge every window
    feed_window(&v, 0.3f, 0.3f);
    ASSERT_EQ(v.engaged, 1);
    // A shadow at a third of the canonical level is a bad window. Two in a row are tolerated, the
    // third disengages.
    feed_window(&v, 0.3f, 0.1f);
    feed_window(&v, 0.3f, 0.1f);
    EXPECT_EQ(v.engaged, 1);
    feed_window(&v, 0.3f, 0.1f);
    EXPECT_EQ(v.engaged, 0);
    EXPECT_EQ(v.degrade_count, 1u);
    EXPECT_EQ(v.required_streak, 2u);
    EXPECT_NE(v.reason[0], '\0');
    feed_window(&v, 0.3f, 0.3f);
    EXPECT_EQ(v.engaged, 0);  // needs two good windows now
    feed_window(&v, 0.3f, 0.3f);
    EXPECT_EQ(v.engaged, 1);
}

}  // namespace
