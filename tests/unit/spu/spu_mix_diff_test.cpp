// The mixer against its plain form (spu_reference.cpp) over generated states: random voice
// registers, envelopes, sweeps, sound RAM, reverb settings, CD input and block sizes. Both must
// leave the same samples, state, sound RAM, event log, interrupts and trace counts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu_state.h"
#include "tests/unit/spu/spu_reference.h"
#include "tests/unit/spu/spu_test_support.h"

namespace {

constexpr size_t kStateBytes = offsetof(SpuState, events);

struct Outcome {
    std::vector<uint8_t> state;
    std::vector<SpuEvent> events;
    std::vector<int> irqs;
    AudioTraceStats trace;
};

struct Gen {
    std::mt19937 rng;
    explicit Gen(uint32_t seed) : rng(seed) {}
    uint32_t u(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    bool chance(uint32_t percent) { return u(100) < percent; }
    uint16_t u16() { return (uint16_t)u(0x10000); }
};

// A volume register: fixed, or a sweep of random rate and direction.
uint16_t volume_reg(Gen& g) {
    if (g.chance(25)) return (uint16_t)(0x8000 | (g.u16() & 0x7F7F));
    return (uint16_t)(g.u16() & 0x7FFF);
}

// Sound RAM of ADPCM blocks with random headers, the flags mostly plain, loops and ends mixed in.
void fill_ram(Gen& g, bool silent_work_area, uint32_t rev_base) {
    for (uint32_t a = 0; a < SPU_RAM_BYTES; a += 16) {
        g_spu.ram[a] = (uint8_t)g.u(0x100);
        const uint32_t f = g.u(100);
        g_spu.ram[a + 1] = f < 80 ? 0 : f < 88 ? 4 : f < 94 ? 3 : f < 97 ? 1 : (uint8_t)g.u(8);
        for (int k = 2; k < 16; k++) g_spu.ram[a + k] = (uint8_t)g.u(0x100);
    }
    if (silent_work_area) memset(&g_spu.ram[rev_base], 0, SPU_RAM_BYTES - rev_base);
}

void random_voice(Gen& g, int v, uint32_t lo, uint32_t hi) {
    SpuVoice* vc = &g_spu.voices[v];
    vc->active = g.chance(75);
    vc->cur_addr = (lo + g.u((hi - lo) / 16) * 16) & SPU_RAM_MASK;
    vc->repeat_addr = (lo + g.u((hi - lo) / 16) * 16) & SPU_RAM_MASK;
    vc->bank = g.chance(3) ? 1 + (int)g.u(40) : 0;  // a mod bank with no data reads silence
    for (int16_t& d : vc->decoded) d = (int16_t)g.u16();
    for (int16_t& d : vc->prev_tail) d = (int16_t)g.u16();
    vc->sample_index = (int32_t)g.u(29);
    vc->pitch_counter = g.chance(90) ? g.u(0x1000) : g.u(0x40000);
    vc->hist_new = (int16_t)g.u16();
    vc->hist_old = (int16_t)g.u16();
    vc->block_flags = (uint8_t)g.u(8);
    const uint32_t lv = g.u(10);
    vc->env_level = lv == 0 ? 0 : lv == 1 ? 0x7FFF : lv == 2 ? (int16_t)g.u(0x80) : (int16_t)g.u(0x8000);
    vc->env_counter = g.chance(95) ? (int32_t)g.u(0x8000) : (int32_t)g.u(0x10000);
    vc->env_phase = (uint8_t)(g.chance(97) ? g.u(4) : 4 + g.u(3));

    uint16_t* r = v < SPU_HW_VOICES ? &g_spu.regs[v * 8] : g_spu.private_regs[v - SPU_HW_VOICES];
    r[R_VOICE_VOL_L] = volume_reg(g);
    r[R_VOICE_VOL_R] = volume_reg(g);
    const uint32_t p = g.u(10);
    r[R_VOICE_PITCH] = p < 3 ? 0x1000 : p < 5 ? (uint16_t)g.u(0x800) : p < 6 ? (uint16_t)(0x3000 + g.u(0x1000)) : g.u16();
    r[R_VOICE_START] = (uint16_t)(vc->cur_addr >> 3);
    r[R_VOICE_ENV_LO] = g.u16();
    r[R_VOICE_ENV_HI] = g.u16();
    r[R_VOICE_REPEAT] = (uint16_t)(vc->repeat_addr >> 3);
    for (SpuSweepSide& s : g_spu.sweep_voice[v].side) {
        s.level = (int16_t)g.u16();
        s.counter = (int32_t)g.u(0x8000);
    }
}

// A random SPU: mostly cases the voice-by-voice render may take, some that it must leave.
void random_state(Gen& g) {
    spu_init();
    audio_trace_init();
    SpuTestMachine::clock = 0;
    SpuTestMachine::irq_details.clear();
    g_spu.clock = 0;
    g_spu.clock_valid = true;

    const uint32_t base_pick = g.u(10);
    const uint16_t rev_start = base_pick == 0 ? 0 : base_pick == 1 ? (uint16_t)g.u(0x200) : (uint16_t)(0xA000 + g.u(0x6000));
    const uint32_t rev_base = (uint32_t)rev_start * 8;
    const bool silent_area = g.chance(30);
    fill_ram(g, silent_area, rev_base);

    uint16_t ctrl = (uint16_t)(g.u16() & 0x3F85);
    if (g.chance(92)) ctrl |= 0x8000;
    if (g.chance(20)) ctrl |= 0x40;
    g_spu.regs[R_CTRL] = ctrl;
    g_spu.irq_flag = g.chance(50);
    g_spu.regs[R_IRQ_ADDR] = g.chance(50) ? (uint16_t)g.u(0x200) : g.u16() & 0xFFFF;
    g_spu.regs[R_REV_START] = rev_start;
    g_spu.regs[R_MAIN_VOL_L] = volume_reg(g);
    g_spu.regs[R_MAIN_VOL_R] = volume_reg(g);
    for (SpuSweepSide& s : g_spu.sweep_main.side) {
        s.level = (int16_t)g.u16();
        s.counter = (int32_t)g.u(0x8000);
    }
    g_spu.regs[R_CD_VOL_L] = g.u16();
    g_spu.regs[R_CD_VOL_R] = g.u16();
    const bool quiet_reverb = g.chance(30);
    g_spu.regs[R_REV_OUT_L] = quiet_reverb ? 0 : g.u16();
    g_spu.regs[R_REV_OUT_R] = quiet_reverb ? 0 : g.u16();
    for (uint32_t k = R_REVERB; k < 0x100; k++) {
        const bool offset = (k >= R_REVERB + 10 && k < R_REVERB + 30) || k < R_REVERB + 2;
        g_spu.regs[k] = quiet_reverb ? 0 : offset ? (uint16_t)g.u(0x1000) : g.u16();
    }
    if (quiet_reverb && g.chance(50)) g_spu.regs[0xFE] = g_spu.regs[0xFF] = 0x4000;  // input on, area silent

    const bool voices_low = rev_base >= 0x2000 && (ctrl & 0x80) && g.chance(80);
    const uint32_t lo = g.chance(90) ? 0x1000 : 0, hi = voices_low ? rev_base : SPU_RAM_BYTES - 0x800;
    const int quiet_voices = g.chance(15) ? 0 : 1;
    g_spu.private_enabled = g.chance(10);
    const int n = g_spu.private_enabled ? SPU_ALL_VOICES : SPU_HW_VOICES;
    for (int v = 0; v < n; v++) random_voice(g, v, lo, hi > lo + 0x1000 ? hi : lo + 0x1000);
    if (!quiet_voices)
        for (int v = 0; v < n; v++) g_spu.voices[v].active = 0;
    // Reverb heard on one side only, where it is all the output there is.
    if (!quiet_voices && g.chance(50)) g_spu.regs[g.chance(50) ? R_REV_OUT_L : R_REV_OUT_R] = 0;
    for (int v = 0; v < SPU_HW_VOICES; v++) g_spu.private_modes[v] = (uint8_t)g.u(4);
    const uint32_t eon = g.u(4) == 0 ? 0 : g.u(0x1000000), non = g.chance(80) ? 0 : g.u(0x1000000);
    g_spu.regs[R_EON_LO] = (uint16_t)eon;
    g_spu.regs[R_EON_HI] = (uint16_t)(eon >> 16);
    g_spu.regs[R_NON_LO] = (uint16_t)non;
    g_spu.regs[R_NON_HI] = (uint16_t)(non >> 16);

    g_spu.noise_lfsr = g.u16();
    g_spu.noise_timer = (int32_t)g.u(0x20000);
    g_spu.capture_pos = g.u(0x200) * 2;
    g_spu.rev_phase = (uint8_t)g.u(2);
    g_spu.rev_in_hold_l = g.chance(50) ? 0 : (int32_t)g.u(0x10000) - 0x8000;
    g_spu.rev_in_hold_r = g.chance(50) ? 0 : (int32_t)g.u(0x10000) - 0x8000;
    g_spu.rev_out_l = (int32_t)g.u(0x10000) - 0x8000;
    g_spu.rev_out_r = (int32_t)g.u(0x10000) - 0x8000;
    g_spu.rev_cur = g.chance(90) ? rev_base + (g.u((SPU_RAM_BYTES - rev_base) / 2) * 2) : g.u(SPU_RAM_BYTES / 2) * 2;

    if (g.chance(40)) {
        g_spu.cd_frame_count = g.u(6000);
        g_spu.cd_read_pos = SPU_CD_FRAMES - 1 - g.u(3000);
        for (uint32_t k = 0; k < g_spu.cd_frame_count; k++) {
            const uint32_t at = (g_spu.cd_read_pos + k) % SPU_CD_FRAMES;
            g_spu.cd_ring[2 * at] = (int16_t)g.u16();
            g_spu.cd_ring[2 * at + 1] = (int16_t)g.u16();
        }
        g_spu.cd_write_pos = (g_spu.cd_read_pos + g_spu.cd_frame_count) % SPU_CD_FRAMES;
    }
    g_spu.cd_push_frames = g.u(2);
    g_spu.out_count = g.u(SPU_OUT_FRAMES + 1);
    g_spu.out_head = g.u(SPU_OUT_FRAMES);
}

Outcome run(const std::vector<uint8_t>& start, const std::vector<uint32_t>& steps, uint64_t (*catch_up)()) {
    memcpy(reinterpret_cast<void*>(&g_spu), start.data(), kStateBytes);
    g_spu.event_idx = 0;
    g_spu.event_seq = 0;
    audio_trace_init();
    SpuTestMachine::irq_details.clear();
    SpuTestMachine::clock = 0;
    for (uint32_t s : steps) {
        SpuTestMachine::clock += s;
        catch_up();
    }
    Outcome o;
    o.state.assign(reinterpret_cast<const uint8_t*>(&g_spu), reinterpret_cast<const uint8_t*>(&g_spu) + kStateBytes);
    o.events.resize(spu_event_total());
    spu_event_get(o.events.data(), (uint32_t)o.events.size());
    o.irqs = SpuTestMachine::irq_details;
    audio_trace_get_stats(&o.trace);
    return o;
}

// The first differing byte of the state, named by field where it lies in one.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t k = 0; k < a.size(); k++) {
        if (a[k] == b[k]) continue;
        const char* field = k < offsetof(SpuState, regs)           ? "ram"
                            : k < offsetof(SpuState, voices)       ? "regs"
                            : k < offsetof(SpuState, sweep_voice)  ? "voices"
                            : k < offsetof(SpuState, transfer_addr) ? "sweeps"
                            : k < offsetof(SpuState, block)        ? "registers' latches and clock"
                            : k < offsetof(SpuState, voice_sums)   ? "block"
                            : k < offsetof(SpuState, noise_lfsr)   ? "voice_sums"
                            : k < offsetof(SpuState, out)          ? "noise, capture, reverb or counters"
                            : k < offsetof(SpuState, cd_ring)      ? "output ring"
                                                                   : "CD ring or later";
        return std::string(field) + " at byte " + std::to_string(k);
    }
    return "none";
}

// Every form of the mixer this CPU runs (the baseline and the AVX2 one) against the plain form.
class SpuMixDiff : public SpuTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        SpuTest::SetUp();
        if (!spu_use_mix_form(GetParam())) GTEST_SKIP() << "this CPU or build lacks the form";
    }
    void TearDown() override {
        if (!spu_use_mix_form(SPU_MIX_AVX2)) spu_use_mix_form(SPU_MIX_BASELINE);
    }
};

void expect_same(const Outcome& want, const Outcome& got, uint32_t seed) {
    ASSERT_EQ(first_difference(want.state, got.state), "none") << "seed " << seed;
    ASSERT_EQ(want.events.size(), got.events.size()) << "seed " << seed;
    for (size_t k = 0; k < want.events.size(); k++) {
        const SpuEvent &a = want.events[k], &b = got.events[k];
        ASSERT_TRUE(a.seq == b.seq && a.frame == b.frame && a.kind == b.kind && a.voice == b.voice &&
                    a.pitch == b.pitch && a.address == b.address && a.env_lo == b.env_lo && a.env_hi == b.env_hi &&
                    a.vol_l == b.vol_l && a.vol_r == b.vol_r)
            << "seed " << seed << " event " << k;
    }
    ASSERT_EQ(want.irqs, got.irqs) << "seed " << seed;
    ASSERT_EQ(0, memcmp(&want.trace, &got.trace, sizeof want.trace)) << "seed " << seed;
}

TEST_P(SpuMixDiff, GeneratedStatesRenderAsThePlainForm) {
    std::vector<uint8_t> start(kStateBytes);
    for (uint32_t seed = 1; seed <= 240; seed++) {
        Gen g(seed);
        random_state(g);
        memcpy(start.data(), reinterpret_cast<const void*>(&g_spu), kStateBytes);
        // Block sizes from one sample to beyond a whole block, and cycles short of a sample.
        std::vector<uint32_t> steps;
        const uint32_t parts = 1 + g.u(4);
        for (uint32_t k = 0; k < parts; k++) {
            const uint32_t pick = g.u(4);
            const uint32_t samples = pick == 0 ? 1 + g.u(4) : pick == 1 ? 1 + g.u(200) : 1 + g.u(3000);
            steps.push_back(samples * SPU_CYCLES_PER_SAMPLE + g.u(SPU_CYCLES_PER_SAMPLE));
        }
        const Outcome want = run(start, steps, spu_ref_catch_up);
        const Outcome got = run(start, steps, spu_catch_up);
        expect_same(want, got, seed);
        if (HasFatalFailure()) return;
    }
}

// Levels below zero, which only a state image can hold: a level and a sample both of -0x8000
// give 0x8000, which every voice of a step of eight must clamp. Half the voices take the noise,
// held at -0x8000 for the whole run; the rest interpolate samples at both ends of 16 bits.
TEST_P(SpuMixDiff, NegativeLevelsClampAsThePlainForm) {
    std::vector<uint8_t> start(kStateBytes);
    const int16_t levels[] = {-0x8000, -0x7FFF, -0x4000, -1};
    for (uint32_t seed = 1; seed <= 40; seed++) {
        Gen g(seed * 31u);
        random_state(g);
        g_spu.regs[R_CTRL] = (uint16_t)((g_spu.regs[R_CTRL] | 0x8000) & ~0x40 & ~0x3F00);  // slowest noise
        g_spu.noise_lfsr = 0x8000;
        g_spu.noise_timer = 0x1FFFF;
        const uint32_t non = g.u(0x1000000);
        g_spu.regs[R_NON_LO] = (uint16_t)non;
        g_spu.regs[R_NON_HI] = (uint16_t)(non >> 16);
        const int n = g_spu.private_enabled ? SPU_ALL_VOICES : SPU_HW_VOICES;
        for (int v = 0; v < n; v++) {
            SpuVoice* vc = &g_spu.voices[v];
            vc->active = 1;
            vc->env_phase = 4;  // the level stays
            vc->env_level = levels[g.u(4)];
            for (int16_t& d : vc->decoded) d = g.chance(50) ? (int16_t)-0x8000 : (int16_t)0x7FFF;
            uint16_t* r = v < SPU_HW_VOICES ? &g_spu.regs[v * 8] : g_spu.private_regs[v - SPU_HW_VOICES];
            r[R_VOICE_PITCH] = g.chance(50) ? 0x1000 : (uint16_t)(0x100 + g.u(0x1000));
        }
        memcpy(start.data(), reinterpret_cast<const void*>(&g_spu), kStateBytes);
        const std::vector<uint32_t> steps = {(8 + g.u(600)) * SPU_CYCLES_PER_SAMPLE};
        expect_same(run(start, steps, spu_ref_catch_up), run(start, steps, spu_catch_up), seed);
        if (HasFatalFailure()) return;
    }
}

// Short loops of one to three blocks played by every voice at a pitch of a sample or less, over
// whole blocks: a voice passes dozens of fetches in one run, each logging its loop's end at its
// own sample and setting the end flags and the repeat register, and the last leaves its samples.
TEST_P(SpuMixDiff, ShortLoopsAtLowPitchesRenderAsThePlainForm) {
    std::vector<uint8_t> start(kStateBytes);
    for (uint32_t seed = 1; seed <= 30; seed++) {
        Gen g(seed * 977u);
        random_state(g);
        g_spu.regs[R_CTRL] = (uint16_t)((g_spu.regs[R_CTRL] | 0x8000) & ~0x40);
        g_spu.regs[R_REV_START] = (uint16_t)(0xA000 + g.u(0x6000));  // a work area well above the loops
        g_spu.rev_cur = (uint32_t)g_spu.regs[R_REV_START] * 8;
        // Loops at 0x2000, 0x3000 and 0x4000 of one, two and three blocks.
        for (uint32_t len = 1; len <= 3; len++) {
            const uint32_t at = 0x1000 + 0x1000 * len;
            for (uint32_t b = 0; b < len; b++) {
                uint8_t* blk = &g_spu.ram[at + 16 * b];
                blk[0] = (uint8_t)(g.u(5) << 4 | g.u(13));
                blk[1] = (uint8_t)((b == 0 ? 4 : 0) | (b == len - 1 ? 3 : 0));
            }
        }
        const int n = g_spu.private_enabled ? SPU_ALL_VOICES : SPU_HW_VOICES;
        for (int v = 0; v < n; v++) {
            SpuVoice* vc = &g_spu.voices[v];
            if (!vc->active) continue;
            vc->bank = 0;
            vc->cur_addr = 0x1000 + 0x1000 * (1 + g.u(3));
            vc->repeat_addr = vc->cur_addr;
            vc->block_flags = 0;
            vc->sample_index = (int32_t)g.u(29);
            vc->pitch_counter = g.u(0x1000);
            uint16_t* r = v < SPU_HW_VOICES ? &g_spu.regs[v * 8] : g_spu.private_regs[v - SPU_HW_VOICES];
            const uint32_t p = g.u(4);
            r[R_VOICE_PITCH] = p == 0 ? 0x1000 : p == 1 ? (uint16_t)(0xF00 + g.u(0x100)) : (uint16_t)(1 + g.u(0x1000));
        }
        memcpy(start.data(), reinterpret_cast<const void*>(&g_spu), kStateBytes);
        const std::vector<uint32_t> steps = {2048 * SPU_CYCLES_PER_SAMPLE, (1 + g.u(4096)) * SPU_CYCLES_PER_SAMPLE,
                                             2048 * SPU_CYCLES_PER_SAMPLE};
        expect_same(run(start, steps, spu_ref_catch_up), run(start, steps, spu_catch_up), seed);
        if (HasFatalFailure()) return;
    }
}

// Reverb with every address register at zero, so that each step's accesses all fall on its
// current address but the reflections' older samples on the one before: random volumes over a
// work area of random samples, the current address at the area's start in some seeds (where
// the older samples wrap to the area's end), writes on and off.
TEST_P(SpuMixDiff, ZeroedReverbAddressesRenderAsThePlainForm) {
    std::vector<uint8_t> start(kStateBytes);
    for (uint32_t seed = 1; seed <= 40; seed++) {
        Gen g(seed * 7919u);
        random_state(g);
        uint16_t ctrl = (uint16_t)((g_spu.regs[R_CTRL] | 0x8000) & ~0x40);
        ctrl = g.chance(80) ? (uint16_t)(ctrl | 0x80) : (uint16_t)(ctrl & ~0x80);
        g_spu.regs[R_CTRL] = ctrl;
        const uint16_t rev_start = (uint16_t)(0x200 + g.u(0xF000 - 0x200));
        g_spu.regs[R_REV_START] = rev_start;
        const uint32_t rev_base = (uint32_t)rev_start * 8;
        for (uint32_t k = R_REVERB; k < 0x100; k++) {
            const bool offset = (k >= R_REVERB + 10 && k < R_REVERB + 30) || k < R_REVERB + 2;
            g_spu.regs[k] = offset ? 0 : g.u16();
        }
        g_spu.regs[R_REV_OUT_L] = g.u16();
        g_spu.regs[R_REV_OUT_R] = g.u16();
        for (uint32_t a = rev_base; a < SPU_RAM_BYTES; a++) g_spu.ram[a] = (uint8_t)g.u(0x100);
        const uint32_t pick = g.u(4);
        g_spu.rev_cur = pick == 0 ? rev_base : pick == 1 ? SPU_RAM_BYTES - 2 * (1 + g.u(600))
                                                         : rev_base + 2 * g.u((SPU_RAM_BYTES - rev_base) / 2);
        const int n = g_spu.private_enabled ? SPU_ALL_VOICES : SPU_HW_VOICES;
        for (int v = 0; v < n; v++) {
            SpuVoice* vc = &g_spu.voices[v];
            // Voices below the work area, so that the block may be rendered voice by voice.
            if (vc->cur_addr + 16 > rev_base || vc->cur_addr < 0x1000) vc->cur_addr = 0x1000;
            if (vc->repeat_addr + 16 > rev_base || vc->repeat_addr < 0x1000) vc->repeat_addr = 0x1000;
        }
        memcpy(start.data(), reinterpret_cast<const void*>(&g_spu), kStateBytes);
        const std::vector<uint32_t> steps = {(1 + g.u(3000)) * SPU_CYCLES_PER_SAMPLE + g.u(SPU_CYCLES_PER_SAMPLE),
                                             (1 + g.u(3000)) * SPU_CYCLES_PER_SAMPLE};
        expect_same(run(start, steps, spu_ref_catch_up), run(start, steps, spu_catch_up), seed);
        if (HasFatalFailure()) return;
    }
}

// Pitches that are multiples of 8 up to 4096, at which the fractions of the positions come round
// again after a few steps of eight samples (after 64 steps at most, and after one at a multiple of
// 512), held over whole blocks at a steady level so that each voice renders long runs. The
// multiples of 8 and 16 that are odd multiples leave periods of 64 and 32 steps, either side of
// the longest a table of weights is kept for; the start fractions are random.
TEST_P(SpuMixDiff, PitchesOfShortPeriodsRenderAsThePlainForm) {
    std::vector<uint8_t> start(kStateBytes);
    const uint32_t units[] = {8, 16, 32, 64, 128, 512, 4096};
    for (uint32_t seed = 1; seed <= 40; seed++) {
        Gen g(seed * 4099u);
        random_state(g);
        g_spu.regs[R_CTRL] = (uint16_t)((g_spu.regs[R_CTRL] | 0x8000) & ~0x40);
        // Loops but no ends without one, which would stop the voices.
        for (uint32_t a = 0; a < SPU_RAM_BYTES; a += 16) g_spu.ram[a + 1] = g.chance(94) ? 0 : g.chance(50) ? 4 : 3;
        const int n = g_spu.private_enabled ? SPU_ALL_VOICES : SPU_HW_VOICES;
        for (int v = 0; v < n; v++) {
            SpuVoice* vc = &g_spu.voices[v];
            vc->active = g.chance(90);
            vc->block_flags = (uint8_t)(vc->block_flags & ~1);
            vc->env_phase = 4;  // the level stays, so that a run lasts the whole block
            vc->pitch_counter = g.u(0x1000);
            uint16_t* r = v < SPU_HW_VOICES ? &g_spu.regs[v * 8] : g_spu.private_regs[v - SPU_HW_VOICES];
            const uint32_t unit = units[g.u(7)];
            const uint32_t most = g.chance(80) ? 0x1000 : 0x3FFF;  // mostly a sample or less
            r[R_VOICE_PITCH] = (uint16_t)(unit * (1 + g.u(most / unit)));
        }
        memcpy(start.data(), reinterpret_cast<const void*>(&g_spu), kStateBytes);
        const std::vector<uint32_t> steps = {2048 * SPU_CYCLES_PER_SAMPLE, (1 + g.u(4096)) * SPU_CYCLES_PER_SAMPLE};
        expect_same(run(start, steps, spu_ref_catch_up), run(start, steps, spu_catch_up), seed);
        if (HasFatalFailure()) return;
    }
}

// CD frames of silence but one sample, taken into the capture area with no voice playing. Each
// frame's place comes round every 512 frames, so of a block of 2048 only the last 512 frames stay
// in sound RAM: there the sample must stay, wherever it falls among the eight samples of a load,
// on either side, and with the ring holding fewer frames than the block (the rest are zero).
TEST_P(SpuMixDiff, OneCdSampleAmongSilenceReachesTheCaptureArea) {
    struct Case {
        uint32_t frames;  // in the ring
        uint32_t at;      // the frame that sounds
        uint32_t side;    // 0 left, 1 right
    };
    const Case cases[] = {
        {4096, 1536, 0}, {4096, 1537, 1}, {4096, 1538, 0},  // the first frames that stay
        {4096, 1539, 1}, {4096, 1542, 0}, {4096, 1543, 1},  // the last samples of a load
        {4096, 2046, 1}, {4096, 2047, 0}, {4096, 2047, 1},  // the block's last frames
        {1600, 1599, 1}, {1540, 1539, 0},                   // the last frame the ring holds
        {4096, 1535, 1}, {5, 4, 0},                          // written over later in the block
    };
    std::vector<uint8_t> start(kStateBytes);
    uint32_t seed = 0;
    for (const Case& c : cases) {
        Gen g(++seed * 613u);
        random_state(g);
        g_spu.regs[R_CTRL] = (uint16_t)((g_spu.regs[R_CTRL] | 0x8000) & ~0x40 & ~1);  // CD audio unheard
        g_spu.regs[R_REV_START] = 0x8000;  // a work area above the capture area
        g_spu.rev_cur = 0x40000;
        for (SpuVoice& vc : g_spu.voices) vc.active = 0;
        g_spu.cd_read_pos = SPU_CD_FRAMES - 3;  // the ring wraps within the block
        g_spu.cd_frame_count = c.frames;
        for (uint32_t k = 0; k < c.frames; k++) {
            const uint32_t at = (g_spu.cd_read_pos + k) % SPU_CD_FRAMES;
            g_spu.cd_ring[2 * at] = g_spu.cd_ring[2 * at + 1] = 0;
        }
        g_spu.cd_ring[2 * ((g_spu.cd_read_pos + c.at) % SPU_CD_FRAMES) + c.side] = (int16_t)0x9ABC;
        g_spu.cd_write_pos = (g_spu.cd_read_pos + c.frames) % SPU_CD_FRAMES;
        memcpy(start.data(), reinterpret_cast<const void*>(&g_spu), kStateBytes);
        const std::vector<uint32_t> steps = {2048 * SPU_CYCLES_PER_SAMPLE};
        expect_same(run(start, steps, spu_ref_catch_up), run(start, steps, spu_catch_up), seed);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, SpuMixDiff, ::testing::Values(SPU_MIX_BASELINE, SPU_MIX_AVX2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SPU_MIX_AVX2 ? "Avx2" : "Baseline");
                         });

}  // namespace
