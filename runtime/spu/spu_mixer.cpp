// SPU mixer: lazy rendering at one stereo sample per 768 guest cycles, ADPCM decoding,
// Gaussian interpolation, envelopes, volume sweeps, noise, CD input, capture and reverb feed.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Guards vector loops that each leave their remainder to a plain loop, so a build without SSE2
// runs the plain loop for everything.
#define SPU_MIX_SSE2 1
#endif

#include "runtime/exec/host_share.h"
#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu_shadow.h"
#include "runtime/spu/spu_state.h"
#include "runtime/spu/spu_tables.h"
#include "runtime/spu/spu_voice.h"

namespace {

inline int32_t clamp16(int32_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }

inline uint32_t reg_pair(uint32_t lo_index) {
    return (uint32_t)g_spu.regs[lo_index] | ((uint32_t)g_spu.regs[lo_index + 1] << 16);
}

// Wraps the address into sound RAM and drops its low bit, then writes low byte first whatever the
// host's byte order.
void store16(uint32_t addr, int16_t value) {
    uint32_t a = addr & SPU_RAM_MASK & ~1u;
    g_spu.ram[a] = (uint8_t)((uint16_t)value);
    g_spu.ram[a + 1] = (uint8_t)((uint16_t)value >> 8);
}

// Positions -3 to -1 reach into the last three samples of the block before, kept in prev_tail: -1
// is prev_tail[2]. This lets the four-point interpolation cross a block boundary.
inline int16_t seq_sample(const SpuVoice* vc, int pos) { return pos < 0 ? vc->prev_tail[3 + pos] : vc->decoded[pos]; }

// One output sample of an active voice, before its volume.
int32_t voice_sample(int v, SpuVoice* vc, const uint16_t* r, bool noise_on, SpuShadowVoiceTap* tap) {
    // An index of 28 means the block is used up. The next one is fetched only when a sample is
    // wanted from it, not at the moment the index gets there.
    if (vc->sample_index >= 28) spu_fetch_block(v, vc, nullptr);
    int idx = vc->sample_index;
    int32_t s;
    if (noise_on) {
        // Noise replaces only the sample value. The envelope, the pitch counter and the block
        // fetches go on below as for a pitched voice.
        s = (int16_t)g_spu.noise_lfsr;
    } else {
        // The top eight of the counter's twelve fraction bits choose the weights: a counter of
        // 0x800 gives i = 128 and table entries 127, 383, 384 and 128, from the oldest sample to
        // the newest.
        int i = (int)((vc->pitch_counter >> 4) & 0xFF);
        const int16_t* g = spu_gauss_table;
        int32_t sum = g[255 - i] * seq_sample(vc, idx - 3) + g[511 - i] * seq_sample(vc, idx - 2) +
                      g[256 + i] * seq_sample(vc, idx - 1) + g[i] * seq_sample(vc, idx);
        s = (int16_t)(sum >> 15);
    }
    int32_t out = clamp16((s * vc->env_level) >> 15);
    // The tap is filled before the envelope and the counter move, so it describes the sample just
    // made. Neighbours are held inside the decoded block: index 0 gives samples 0, 0, 1, 2 and
    // index 27 gives 26, 27, 27, 27.
    if (tap) {
        tap->p[0] = vc->decoded[(idx > 1 ? idx : 1) - 1];
        tap->p[1] = vc->decoded[idx < 27 ? idx : 27];
        tap->p[2] = vc->decoded[(idx < 26 ? idx : 26) + 1];
        tap->p[3] = vc->decoded[(idx < 25 ? idx : 25) + 2];
        tap->frac = (float)vc->pitch_counter * (1.0f / 4096.0f);
        tap->level = (uint16_t)vc->env_level;
        tap->valid = 1;
    }
    // Stepped after use: this sample has the level from before the step.
    spu_envelope_step(vc, r[R_VOICE_ENV_LO], r[R_VOICE_ENV_HI]);
    vc->pitch_counter += r[R_VOICE_PITCH] & 0x3FFF;
    // 0x1000 is one source sample. The walk stops at 28 and leaves the rest in the counter: from
    // index 27 with 0x2800, one step is taken and 0x1800 stays.
    while (vc->pitch_counter >= 0x1000 && vc->sample_index < 28) {
        vc->pitch_counter -= 0x1000;
        vc->sample_index++;
    }
    return out;
}

// Appends m frames to the output ring, each packed as one word with the left sample in the low
// half. The masks need SPU_OUT_FRAMES to be a power of two.
void output_push(const int16_t* frames, uint32_t m) {
    const uint32_t n = SPU_OUT_FRAMES;
    if (g_spu.out_count > n) {
        for (uint32_t i = 0; i < m; i++) {
            uint32_t frame = (uint32_t)(uint16_t)frames[2 * i] | ((uint32_t)(uint16_t)frames[2 * i + 1] << 16);
            g_spu.out[(g_spu.out_head + g_spu.out_count) & (n - 1)] = frame;
            g_spu.out_count++;
        }
        return;
    }
    // A full ring drops its oldest frame for each new one, so it ends holding the last n frames.
    const uint32_t total = g_spu.out_count + m;
    // With n - 10 frames held and 30 pushed, 20 are dropped: the head moves on by 20 and the count
    // ends at n.
    const uint32_t drops = total > n ? total - n : 0;
    // Frames of an oversized push that would be overwritten at once are not copied, but they still
    // move the write position and count as drops.
    const uint32_t skip = m > n ? m - n : 0;
    // A frame's two samples in memory are its ring word on a little-endian host.
    const uint32_t at = (g_spu.out_head + g_spu.out_count + skip) & (n - 1);
    // The copy is split where the ring ends; the second part is empty when the frames fit before
    // it.
    const uint32_t count = m - skip, first = count < n - at ? count : n - at;
    memcpy(&g_spu.out[at], frames + 2 * skip, first * sizeof(uint32_t));
    memcpy(&g_spu.out[0], frames + 2 * (skip + first), (count - first) * sizeof(uint32_t));
    g_spu.out_head = (g_spu.out_head + drops) & (n - 1);
    g_spu.out_drops += drops;
    g_spu.out_count = total - drops;
}

// Sample by sample, every voice at each: the form that serves every case.
void render_block(uint32_t m) {
    const uint16_t ctrl = g_spu.regs[R_CTRL];
    const uint32_t eon = reg_pair(R_EON_LO);
    const uint32_t non = reg_pair(R_NON_LO);
    const int32_t cd_vol_l = (int16_t)g_spu.regs[R_CD_VOL_L];
    const int32_t cd_vol_r = (int16_t)g_spu.regs[R_CD_VOL_R];
    // Private voices follow the hardware ones in the array and cost nothing while they are
    // disabled.
    const int n_voices = g_spu.private_enabled ? SPU_ALL_VOICES : SPU_HW_VOICES;
    const bool enabled = (ctrl & 0x8000) != 0;
    // Settled once for the block. With no voice active the voice sweeps do not step at all, not
    // only the mixing.
    bool any_active = false;
    if (enabled) {
        for (int v = 0; v < n_voices && !any_active; v++) any_active = g_spu.voices[v].active != 0;
    }
    const bool shadow = spu_shadow_enabled();
    spu_shadow_tap_begin_block(shadow);
    // Each sample takes 4 to 7 off the noise timer. The period runs from 0x20000 at shift 0 down
    // to 4 at shift 15.
    const int noise_step = ((ctrl >> 8) & 3) + 4;
    const int32_t noise_period = 0x20000 >> ((ctrl >> 10) & 0xF);
    const bool voice_stage = shadow || any_active;

    int32_t block_peak = 0;
    for (uint32_t i = 0; i < m; i++) {
        // The main volume is read before its sweep steps below, so a sample uses the level the
        // previous one left. render_block_fast keeps the same order.
        int16_t main_l = spu_effective_volume(g_spu.regs[R_MAIN_VOL_L], g_spu.sweep_main.side[0].level);
        int16_t main_r = spu_effective_volume(g_spu.regs[R_MAIN_VOL_R], g_spu.sweep_main.side[1].level);
        int32_t out_l = 0, out_r = 0;
        SpuShadowTapRecord* rec = shadow ? spu_shadow_tap_record((int)i) : nullptr;
        if (enabled) {
            sweep_env_step(&g_spu.sweep_main.side[0], g_spu.regs[R_MAIN_VOL_L]);
            sweep_env_step(&g_spu.sweep_main.side[1], g_spu.regs[R_MAIN_VOL_R]);
            int32_t dry_l = 0, dry_r = 0, wet_l = 0, wet_r = 0;
            int32_t cap1 = 0, cap3 = 0;
            if (voice_stage) {
                if (any_active) {
                    // Every voice's sweep steps, idle voices included, before any voice is mixed.
                    // Unlike the main volume, a voice's volume is therefore read after its step.
                    for (int v = 0; v < n_voices; v++) {
                        const uint16_t* r = spu_voice_regs(v);
                        sweep_env_step(&g_spu.sweep_voice[v].side[0], r[R_VOICE_VOL_L]);
                        sweep_env_step(&g_spu.sweep_voice[v].side[1], r[R_VOICE_VOL_R]);
                    }
                }
                for (int v = 0; v < n_voices; v++) {
                    SpuVoice* vc = &g_spu.voices[v];
                    if (!vc->active) continue;
                    const uint16_t* r = spu_voice_regs(v);
                    bool hw = v < SPU_HW_VOICES;
                    uint8_t mode = hw ? 0 : g_spu.private_modes[v - SPU_HW_VOICES];
                    bool noise_on = hw ? ((non >> v) & 1) != 0 : (mode & 1) != 0;
                    bool reverb_on = hw ? ((eon >> v) & 1) != 0 : (mode & 2) != 0;
                    SpuShadowVoiceTap* tap = rec ? &rec->voice[v] : nullptr;
                    int32_t s = voice_sample(v, vc, r, noise_on, tap);
                    int32_t vol_l = spu_effective_volume(r[R_VOICE_VOL_L], g_spu.sweep_voice[v].side[0].level);
                    int32_t vol_r = spu_effective_volume(r[R_VOICE_VOL_R], g_spu.sweep_voice[v].side[1].level);
                    if (tap) {
                        tap->vol_l = (int16_t)(vol_l >> 1);
                        tap->vol_r = (int16_t)(vol_r >> 1);
                    }
                    // Voices 1 and 3 feed the capture area after their envelope but before their
                    // volume. An idle voice leaves its value at 0.
                    if (v == 1) cap1 = s;
                    if (v == 3) cap3 = s;
                    if (s == 0) continue;
                    int32_t cl = (vol_l * s) >> 15, cr = (vol_r * s) >> 15;
                    dry_l += cl;
                    dry_r += cr;
                    if (reverb_on) {
                        wet_l += cl;
                        wet_r += cr;
                    }
                }
                // Clamped only for the voices tap; the mix goes on with the full sums, so later
                // parts can still bring them back into range.
                g_spu.voice_sums[2 * i] = (int16_t)clamp16(dry_l);
                g_spu.voice_sums[2 * i + 1] = (int16_t)clamp16(dry_r);
            } else {
                g_spu.voice_sums[2 * i] = 0;
                g_spu.voice_sums[2 * i + 1] = 0;
            }

            int16_t cd_l = 0, cd_r = 0;
            // A frame is taken even when the CD input is off in the control register, so the ring
            // drains at the same pace either way. A shortage counts as underflow only while the
            // input is on and the push count is above zero.
            if (g_spu.cd_frame_count > 0) {
                cd_l = g_spu.cd_ring[2 * g_spu.cd_read_pos];
                cd_r = g_spu.cd_ring[2 * g_spu.cd_read_pos + 1];
                g_spu.cd_read_pos = (g_spu.cd_read_pos + 1) % SPU_CD_FRAMES;
                g_spu.cd_frame_count--;
            } else if ((ctrl & 1) && g_spu.cd_push_frames > 0) {
                g_spu.cd_underflow_frames++;
            }
            if (ctrl & 1) {
                int32_t cl = (cd_l * cd_vol_l) >> 15, cr = (cd_r * cd_vol_r) >> 15;
                dry_l += cl;
                dry_r += cr;
                // Bit 2 sends the CD into the reverb too, after its own volume.
                if (ctrl & 4) {
                    wet_l += cl;
                    wet_r += cr;
                }
            }

            // Four areas of 0x400 bytes from address 0 take CD left, CD right, voice 1 and voice
            // 3. Each address is checked for the interrupt just before its store. The position
            // wraps at 0x400, so an area holds the last 512 samples.
            const uint32_t cp = g_spu.capture_pos;
            spu_irq_check(cp, 2);
            store16(cp, cd_l);
            spu_irq_check(cp + 0x400, 2);
            store16(cp + 0x400, cd_r);
            spu_irq_check(cp + 0x800, 2);
            store16(cp + 0x800, (int16_t)cap1);
            spu_irq_check(cp + 0xC00, 2);
            store16(cp + 0xC00, (int16_t)cap3);
            g_spu.capture_pos = (cp + 2) & 0x3FF;

            // At most one shift a sample. The second reload is for periods shorter than the step:
            // a timer of 0 with step 7 and period 4 goes to -7, then -3, then 1.
            g_spu.noise_timer -= noise_step;
            if (g_spu.noise_timer < 0) {
                uint16_t x = g_spu.noise_lfsr;
                uint16_t bit = 1 ^ ((x >> 15) & 1) ^ ((x >> 12) & 1) ^ ((x >> 11) & 1) ^ ((x >> 10) & 1);
                g_spu.noise_lfsr = (uint16_t)((x << 1) | bit);
                g_spu.noise_timer += noise_period;
                if (g_spu.noise_timer < 0) g_spu.noise_timer += noise_period;
            }

            int32_t rev_l, rev_r;
            // The reverb runs at half the rate. The first sample of a pair only stores its input
            // and plays the last output; the second averages both inputs, steps the reverb and
            // plays the midpoint between old and new output. rev_phase outlives the block, so a
            // pair may straddle two blocks.
            if (!g_spu.rev_phase) {
                g_spu.rev_in_hold_l = wet_l;
                g_spu.rev_in_hold_r = wet_r;
                g_spu.rev_phase = 1;
                rev_l = g_spu.rev_out_l;
                rev_r = g_spu.rev_out_r;
            } else {
                int32_t in_l = clamp16((wet_l + g_spu.rev_in_hold_l) >> 1);
                int32_t in_r = clamp16((wet_r + g_spu.rev_in_hold_r) >> 1);
                // Kept before the step, which replaces the outputs that the midpoint needs.
                int32_t old_l = g_spu.rev_out_l, old_r = g_spu.rev_out_r;
                spu_reverb_step(in_l, in_r, (ctrl >> 7) & 1);
                rev_l = (old_l + g_spu.rev_out_l) >> 1;
                rev_r = (old_r + g_spu.rev_out_r) >> 1;
                g_spu.rev_phase = 0;
            }

            out_l = clamp16(rev_l + dry_l);
            out_r = clamp16(rev_r + dry_r);
            out_l = (main_l * out_l) >> 15;
            out_r = (main_r * out_r) >> 15;
            // Only the upper side can overflow: -0x8000 times -0x8000 gives 0x8000 after the
            // shift, while the lowest product is -0x7FFF.
            if (out_l > 0x7FFF) out_l = 0x7FFF;
            if (out_r > 0x7FFF) out_r = 0x7FFF;
        }
        // With the SPU disabled the frame is silence, and the sweeps, CD ring, capture, noise and
        // reverb have all stood still.
        g_spu.block[2 * i] = (int16_t)out_l;
        g_spu.block[2 * i + 1] = (int16_t)out_r;
        int32_t al = std::abs(out_l), ar = std::abs(out_r);
        int32_t p = al > ar ? al : ar;
        if (p != 0) g_spu.nonzero_frames++;
        if (p > block_peak) block_peak = p;
        if (rec) {
            rec->main_l = (int16_t)(main_l >> 1);
            rec->main_r = (int16_t)(main_r >> 1);
            rec->enabled = enabled ? 1u : 0u;
            spu_shadow_tap_commit_frame();
        }
    }

    g_spu.render_frames += m;
    g_spu.last_peak = block_peak;
    if (block_peak > g_spu.peak) g_spu.peak = block_peak;
    // Skipped while disabled because voice_sums was not written and still holds an earlier block.
    if (enabled) audio_trace_pcm(AUDIO_TAP_VOICES, g_spu.voice_sums, (int)m);
    // Comes before the output tap, which therefore measures the block as this call leaves it.
    spu_shadow_process(g_spu.block, (int)m);
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, g_spu.block, (int)m);
}


// The block's working sums, interleaved left, right.
struct FastBlock {
    // Holds the voices without reverb until voices_dry adds the rest. From then on it is the whole
    // dry sum, and the CD is added to it.
    int32_t dry_only[SPU_BLOCK_FRAMES * 2];
    int32_t wet[SPU_BLOCK_FRAMES * 2];
    int32_t rev_in[SPU_BLOCK_FRAMES * 2];
    int32_t rev[SPU_BLOCK_FRAMES * 2];
    int16_t cd[SPU_BLOCK_FRAMES * 2];
    int16_t cap1[SPU_BLOCK_FRAMES], cap3[SPU_BLOCK_FRAMES];
    int16_t noise[SPU_BLOCK_FRAMES];
    // Events gathered voice by voice, to be put in sample order by log_held. The room here is the
    // limit handed to spu_voices_fetch_apart before a block is accepted.
    SpuHeldEvent held[16384];
    SpuHeldEvent held_sorted[16384];
    uint32_t held_first[SPU_BLOCK_FRAMES + 1];
};
// One set for the process, so rendering must not re-enter; catch_up guards that. Contents carry
// over between blocks, and each path clears a buffer before adding to it or reading it.
FastBlock s_fast;

// Every voice, dry: the voices with reverb added to those without, and the sums clamped.
void voices_dry(int32_t* dry_only, const int32_t* wet, int16_t* sums, uint32_t n) {
    // n counts samples, not frames, so callers pass twice the frame count. The unclamped sum is
    // written back to dry_only because the mix still needs it.
    uint32_t k = 0;
#ifdef SPU_MIX_SSE2
    for (; k + 8 <= n; k += 8) {
        __m128i* d = reinterpret_cast<__m128i*>(dry_only + k);
        const __m128i* w = reinterpret_cast<const __m128i*>(wet + k);
        const __m128i a = _mm_add_epi32(_mm_loadu_si128(d), _mm_loadu_si128(w));
        const __m128i b = _mm_add_epi32(_mm_loadu_si128(d + 1), _mm_loadu_si128(w + 1));
        _mm_storeu_si128(d, a);
        _mm_storeu_si128(d + 1, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + k), _mm_packs_epi32(a, b));  // saturation is the clamp
    }
#endif
    for (; k < n; k++) {
        dry_only[k] += wet[k];
        sums[k] = (int16_t)clamp16(dry_only[k]);
    }
}

// The output at fixed main volumes: main * clamp16(rev + dry) >> 15, capped at 0x7FFF. Counts the
// frames that are not silent and answers the block's peak.
int32_t output_fixed(const int32_t* rev, const int32_t* dry, int32_t main_l, int32_t main_r, int16_t* out, uint32_t m,
                     uint64_t* nonzero) {
    uint32_t i = 0;
    int32_t peak = 0;
    uint64_t count = 0;
#ifdef SPU_MIX_SSE2
    // The product's low side stays above -0x8000, so the pack's saturation is only the cap; the
    // absolute value of such a sample fits 16 bits.
    const __m128i mv = _mm_set_epi32(main_r & 0xFFFF, main_l & 0xFFFF, main_r & 0xFFFF, main_l & 0xFFFF);
    const __m128i zero = _mm_setzero_si128();
    __m128i peaks = zero;
    for (; i + 4 <= m; i += 4) {
        const __m128i* r = reinterpret_cast<const __m128i*>(rev + 2 * i);
        const __m128i* d = reinterpret_cast<const __m128i*>(dry + 2 * i);
        // The saturating pack does the work of clamp16 on reverb plus dry.
        const __m128i x = _mm_packs_epi32(_mm_add_epi32(_mm_loadu_si128(r), _mm_loadu_si128(d)),
                                          _mm_add_epi32(_mm_loadu_si128(r + 1), _mm_loadu_si128(d + 1)));
        // Each sample is paired with a zero, so the multiply-add gives one plain 32-bit product:
        // 0x4000 times 0x4000, shifted by 15, is 0x2000.
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, zero), mv), 15);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, zero), mv), 15);
        const __m128i o = _mm_packs_epi32(lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), o);
        const __m128i a = _mm_max_epi16(o, _mm_sub_epi16(zero, o));
        // Swapping the two lanes of each frame and taking the maximum leaves the louder side in
        // both, so a frame compares as one 32-bit lane.
        const __m128i p = _mm_max_epi16(a, _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xB1), 0xB1));
        peaks = _mm_max_epi16(peaks, p);
        // A bit for each frame, set where it is silent; the constant holds the counts of set bits
        // of the sixteen values of four bits.
        const uint32_t silent = (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi16(p, zero)));
        // With frames 0 and 2 silent the mask is 5; hex digit 5 of the constant, counted from the
        // low end, is 2, so two frames are added.
        count += 4 - (uint32_t)((0x4332322132212110ull >> (4 * silent)) & 0xF);
    }
    alignas(16) int16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), peaks);
    for (int16_t l : lanes) peak = l > peak ? l : peak;
#endif
    // Takes the last frames, up to three after the vector loop, or the whole block without SSE2.
    for (; i < m; i++) {
        int32_t out_l = (main_l * clamp16(rev[2 * i] + dry[2 * i])) >> 15;
        int32_t out_r = (main_r * clamp16(rev[2 * i + 1] + dry[2 * i + 1])) >> 15;
        if (out_l > 0x7FFF) out_l = 0x7FFF;
        if (out_r > 0x7FFF) out_r = 0x7FFF;
        out[2 * i] = (int16_t)out_l;
        out[2 * i + 1] = (int16_t)out_r;
        const int32_t al = std::abs(out_l), ar = std::abs(out_r);
        const int32_t p = al > ar ? al : ar;
        count += p != 0;
        peak = p > peak ? p : peak;
    }
    *nonzero += count;
    return peak;
}

// Steps the noise generator over m samples, keeping its value at each where `values` is given.
void noise_advance(uint32_t m, int step, int32_t period, int16_t* values) {
    // Gives the same register and timer as stepping render_block's noise m times, but can jump
    // over the samples between shifts when nobody needs the values.
    uint16_t x = g_spu.noise_lfsr;
    int32_t timer = g_spu.noise_timer;
    uint32_t i = 0;
    while (i < m) {
        if (!values && timer >= 0) {
            // The timer stays at zero or above for this many samples before the next shift.
            const uint32_t quiet = (uint32_t)(timer / step);
            // With timer 10 and step 4, two samples pass quietly and leave 2; the next one goes to
            // -2 and shifts. If the quiet run covers the rest of the block, only the timer moves.
            if (quiet >= m - i) {
                timer -= step * (int32_t)(m - i);
                break;
            }
            timer -= step * (int32_t)quiet;
            i += quiet;
        }
        // Stored before the step, because render_block mixes a sample's voices before it advances
        // the noise.
        if (values) values[i] = (int16_t)x;
        timer -= step;
        if (timer < 0) {
            const uint16_t bit = 1 ^ ((x >> 15) & 1) ^ ((x >> 12) & 1) ^ ((x >> 11) & 1) ^ ((x >> 10) & 1);
            x = (uint16_t)((x << 1) | bit);
            timer += period;
            if (timer < 0) timer += period;
        }
        i++;
    }
    g_spu.noise_lfsr = x;
    g_spu.noise_timer = timer;
}

// Whether the n samples from a are all zero.
bool all_zero(const int16_t* a, uint32_t n) {
    uint32_t k = 0;
    int32_t any = 0;
#ifdef SPU_MIX_SSE2
    __m128i v = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8) v = _mm_or_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)));
    // The compare mask is 0xFFFF when every byte is zero, so the exclusive or leaves 0 only for
    // silence. The loop below adds the samples that do not fill a vector.
    any = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) ^ 0xFFFF;
#endif
    for (; k < n; k++) any |= a[k];
    return any == 0;
}

// Takes the block's CD frames from the ring, zero where it runs dry; answers how many it took.
uint32_t cd_take(uint32_t m, uint16_t ctrl, int16_t* cd) {
    // The count is capped by what the ring holds, so the copy cannot run into stale frames.
    uint32_t k = m < g_spu.cd_frame_count ? m : g_spu.cd_frame_count;
    uint32_t pos = g_spu.cd_read_pos;
    // Two runs at most: up to the ring's end, then from its start.
    for (uint32_t done = 0; done < k;) {
        const uint32_t run = k - done < SPU_CD_FRAMES - pos ? k - done : SPU_CD_FRAMES - pos;
        memcpy(cd + 2 * done, &g_spu.cd_ring[2 * pos], run * 2 * sizeof(int16_t));
        done += run;
        pos = pos + run == SPU_CD_FRAMES ? 0 : pos + run;
    }
    memset(cd + 2 * k, 0, (m - k) * 2 * sizeof(int16_t));
    g_spu.cd_read_pos = pos;
    g_spu.cd_frame_count -= k;
    // Adds every missing frame at once, under the same condition render_block tests for each
    // sample.
    if ((ctrl & 1) && g_spu.cd_push_frames > 0) g_spu.cd_underflow_frames += m - k;
    return k;
}

// One sample's capture without interrupt checks, for render_block_fast, which takes only blocks
// where none can fire.
void capture_store(uint32_t i, const int16_t* cd, const int16_t* cap1, const int16_t* cap3) {
    const uint32_t cp = g_spu.capture_pos;
    store16(cp, cd[2 * i]);
    store16(cp + 0x400, cd[2 * i + 1]);
    store16(cp + 0x800, cap1[i]);
    store16(cp + 0xC00, cap3[i]);
    g_spu.capture_pos = (cp + 2) & 0x3FF;
}

// The block's capture where nothing reads the capture area between its samples: a sample's
// place comes round every 512 samples, so only the last 512 reach sound RAM.
void capture_block(uint32_t m, const int16_t* cd, const int16_t* cap1, const int16_t* cap3) {
    const uint32_t cp = g_spu.capture_pos;
    // For 600 samples the first 88 would be overwritten within the block, so writing starts at
    // sample 88. Places are still worked out from the sample's own number.
    const uint32_t from = m > 0x200 ? m - 0x200 : 0;
    // The four areas in address order. The CD buffer is interleaved, hence stride 2 and the right
    // side starting one sample in.
    const struct {
        const int16_t* src;
        uint32_t stride;
    } quarter[4] = {{cd, 2}, {cd + 1, 2}, {cap1, 1}, {cap3, 1}};
    for (uint32_t q = 0; q < 4; q++) {
        uint8_t* area = &g_spu.ram[q * 0x400];
        const int16_t* src = quarter[q].src;
        const uint32_t stride = quarter[q].stride;
        // Runs that end where the area wraps; sound RAM holds samples little-endian, as the host.
        for (uint32_t i = from; i < m;) {
            const uint32_t a = (cp + 2 * i) & 0x3FE;
            // From offset 0x3FC two samples fit before the area wraps, so the run ends there and
            // the next starts at offset 0.
            const uint32_t run = m - i < (0x400 - a) / 2 ? m - i : (0x400 - a) / 2;
            if (stride == 1) {
                memcpy(&area[a], &src[i], run * sizeof(int16_t));
            } else {
                for (uint32_t j = 0; j < run; j++) memcpy(&area[a + 2 * j], &src[stride * (i + j)], sizeof(int16_t));
            }
            i += run;
        }
    }
    // Moves by the whole block, skipped samples included, so the next block continues where
    // render_block would.
    g_spu.capture_pos = (cp + 2 * m) & 0x3FF;
}

// Held events into the log by sample; the voice order within a sample is kept.
void log_held(const SpuHeldEvents& held, uint32_t m) {
    if (held.count == 0) return;
    // A counting sort, needed because the voices are rendered one after another while the log runs
    // in sample order. Events at samples 2, 0, 2 give counts 1, 0, 2 and first places 0, 1, 1, so
    // they come out as 0, 2, 2 with the two at sample 2 in their old order.
    uint32_t* first = s_fast.held_first;
    SpuHeldEvent* sorted = s_fast.held_sorted;
    memset(first, 0, m * sizeof first[0]);
    for (uint32_t e = 0; e < held.count; e++) first[held.list[e].sample]++;
    // Each sample's first place, with the running sum in a register rather than through memory.
    uint32_t places = 0;
    for (uint32_t i = 0; i < m; i++) {
        const uint32_t count = first[i];
        first[i] = places;
        places += count;
    }
    // Walking the list forwards and bumping the place after each event is what keeps equal samples
    // in order.
    for (uint32_t e = 0; e < held.count; e++) sorted[first[held.list[e].sample]++] = held.list[e];
    spu_log_events(sorted, held.count);
}

void capture_silence(uint32_t m) {
    // Does what capture_block does for all-zero input. With the position at 0x3FC and four
    // samples, each area has four bytes cleared at its end and four at its start; 512 samples or
    // more clear it whole.
    const uint32_t cp = g_spu.capture_pos & ~1u;
    const uint32_t bytes = m >= 0x200 ? 0x400 : 2 * m;
    const uint32_t first = bytes < 0x400 - cp ? bytes : 0x400 - cp;
    for (uint32_t q = 0; q < 0x1000; q += 0x400) {
        memset(&g_spu.ram[q + cp], 0, first);
        memset(&g_spu.ram[q], 0, bytes - first);
    }
    g_spu.capture_pos = (g_spu.capture_pos + 2 * m) & 0x3FF;
}

// The block rendered one voice at a time, then the mix, capture, reverb and output in runs.
// Gives the same samples, sound RAM and log as render_block wherever no SPU interrupt can
// fire and no voice reads what the block's own capture or reverb writes; false leaves the
// SPU untouched for render_block to take the block.
bool render_block_fast(uint32_t m) {
    const uint16_t ctrl = g_spu.regs[R_CTRL];
    // While interrupts are enabled and none is flagged, the order of memory accesses decides when
    // one fires, so the block must go sample by sample.
    if ((ctrl & 0x40) && !g_spu.irq_flag) return false;
    // The shadow wants a record for every voice at every sample, which this form does not make.
    if (spu_shadow_enabled()) return false;
    const bool enabled = (ctrl & 0x8000) != 0;
    // Matches render_block when disabled: silent frames are counted, but noise, sweeps, the CD
    // ring and the capture position do not move.
    if (!enabled) {
        memset(g_spu.block, 0, m * 2 * sizeof(int16_t));
        g_spu.render_frames += m;
        g_spu.last_peak = 0;
        if (0 > g_spu.peak) g_spu.peak = 0;
        audio_trace_pcm_silent(AUDIO_TAP_SPU_OUT, (int)m);
        return true;
    }
    const int n_voices = g_spu.private_enabled ? SPU_ALL_VOICES : SPU_HW_VOICES;
    const uint32_t eon = reg_pair(R_EON_LO);
    const uint32_t non = reg_pair(R_NON_LO);
    bool any_active = false, noise_wanted = false;
    for (int v = 0; v < n_voices; v++) {
        if (!g_spu.voices[v].active) continue;
        any_active = true;
        // The per-sample noise values are kept only if an active voice plays them; otherwise
        // noise_advance may skip ahead.
        noise_wanted |= v < SPU_HW_VOICES ? ((non >> v) & 1) != 0 : (g_spu.private_modes[v - SPU_HW_VOICES] & 1) != 0;
    }
    const uint32_t rev_base = (uint32_t)g_spu.regs[R_REV_START] * 8;
    constexpr uint32_t kHeldRoom = sizeof(FastBlock::held) / sizeof(SpuHeldEvent);
    // The last place that may answer false. Everything after it changes SPU state, and a refusal
    // there would have render_block apply the same block twice.
    if (any_active && !spu_voices_fetch_apart(m, n_voices, rev_base, (ctrl & 0x80) != 0, kHeldRoom)) return false;

    FastBlock& f = s_fast;
    const int noise_step = ((ctrl >> 8) & 3) + 4;
    const int32_t noise_period = 0x20000 >> ((ctrl >> 10) & 0xF);
    noise_advance(m, noise_step, noise_period, noise_wanted ? f.noise : nullptr);

    const size_t sums = (size_t)m * 2 * sizeof(int32_t);
    if (any_active) {
        memset(f.dry_only, 0, sums);
        memset(f.wet, 0, sums);
        memset(f.cap1, 0, m * sizeof(int16_t));
        memset(f.cap3, 0, m * sizeof(int16_t));
        // The count starts at 0 for each block; the voices append to f.held and log_held empties
        // it into the log.
        SpuHeldEvents held{f.held, 0, kHeldRoom, 0};
        SpuVoiceBlock b{m, n_voices, non, eon, noise_wanted ? f.noise : nullptr, f.dry_only, f.wet, f.cap1, f.cap3,
                        &held};
        spu_voices_render_block(&b);
        log_held(held, m);
        voices_dry(f.dry_only, f.wet, g_spu.voice_sums, 2 * m);
    } else {
        memset(g_spu.voice_sums, 0, m * 2 * sizeof(int16_t));
    }

    // Only the frames taken from the ring can be other than zero.
    const uint32_t cd_frames = cd_take(m, ctrl, f.cd);
    // Speaks for the CD's part in the mix, so it stays true with the input off even when frames
    // other than zero were taken. The capture still stores those and looks for itself below.
    bool cd_silent = true;
    if (ctrl & 1) {
        const int32_t cd_vol_l = (int16_t)g_spu.regs[R_CD_VOL_L];
        const int32_t cd_vol_r = (int16_t)g_spu.regs[R_CD_VOL_R];
        cd_silent = all_zero(f.cd, 2 * cd_frames);
        if (!cd_silent) {
            // With no voice rendered these two still hold an earlier block's sums and must be
            // cleared before the CD is added.
            if (!any_active) {
                memset(f.dry_only, 0, sums);
                memset(f.wet, 0, sums);
            }
            for (uint32_t i = 0; i < m; i++) {
                const int32_t cl = (f.cd[2 * i] * cd_vol_l) >> 15, cr = (f.cd[2 * i + 1] * cd_vol_r) >> 15;
                f.dry_only[2 * i] += cl;
                f.dry_only[2 * i + 1] += cr;
                if (ctrl & 4) {
                    f.wet[2 * i] += cl;
                    f.wet[2 * i + 1] += cr;
                }
            }
        }
    }
    const bool dry_silent = !any_active && cd_silent;
    // The reverb reads the wet buffer even for a silent block, since its tail may still be
    // sounding.
    if (dry_silent) memset(f.wet, 0, sums);

    bool rev_silent;
    // The capture area ends at 0x1000. From there up, the whole block can be captured first and
    // the reverb run afterwards in one go.
    if (rev_base >= 0x1000) {
        // The work area lies above the capture area: neither sees the other's writes.
        bool caps_silent = cd_silent;  // the CD frames were looked at above when the input is on
        // With the input off the frames have not been examined yet, though the capture stores them
        // all the same.
        if (!(ctrl & 1)) caps_silent = all_zero(f.cd, 2 * cd_frames);
        if (caps_silent && any_active) caps_silent = all_zero(f.cap1, m) && all_zero(f.cap3, m);
        if (caps_silent) {
            capture_silence(m);
        } else {
            if (!any_active) {
                memset(f.cap1, 0, m * sizeof(int16_t));
                memset(f.cap3, 0, m * sizeof(int16_t));
            }
            capture_block(m, f.cd, f.cap1, f.cap3);
        }
        rev_silent = spu_reverb_block(f.wet, m, f.rev);
    } else {
        if (!any_active) {
            memset(f.cap1, 0, m * sizeof(int16_t));
            memset(f.cap3, 0, m * sizeof(int16_t));
        }
        rev_silent = true;
        // Here the reverb's area may overlap the capture area, so each sample is captured and then
        // put through the reverb, in render_block's order, for either to see the other's writes.
        for (uint32_t i = 0; i < m; i++) {
            capture_store(i, f.cd, f.cap1, f.cap3);
            // The and-assignment does not short-circuit: the reverb must run for every sample,
            // even after one was found not silent.
            rev_silent &= spu_reverb_block(f.wet + 2 * i, 1, f.rev + 2 * i);
        }
    }

    const uint16_t main_reg_l = g_spu.regs[R_MAIN_VOL_L], main_reg_r = g_spu.regs[R_MAIN_VOL_R];
    const bool main_sweeps = ((main_reg_l | main_reg_r) & 0x8000) != 0;
    int32_t block_peak = 0;
    if (dry_silent && rev_silent) {
        memset(g_spu.block, 0, m * 2 * sizeof(int16_t));
        // A silent output does not stop the sweeps; without these steps the level would be behind
        // when sound returns.
        if (main_sweeps) {
            for (uint32_t i = 0; i < m; i++) {
                sweep_env_step(&g_spu.sweep_main.side[0], main_reg_l);
                sweep_env_step(&g_spu.sweep_main.side[1], main_reg_r);
            }
        }
    } else {
        // Reached when only the reverb tail sounds: nothing has written dry_only for this block,
        // so it must be cleared here.
        if (dry_silent) memset(f.dry_only, 0, sums);
        // The level is passed as 0 because these values serve only a side that is not sweeping;
        // the loop below takes a sweeping side's level afresh for each sample.
        const int32_t fixed_l = spu_effective_volume(main_reg_l, 0), fixed_r = spu_effective_volume(main_reg_r, 0);
        if (!main_sweeps) block_peak = output_fixed(f.rev, f.dry_only, fixed_l, fixed_r, g_spu.block, m, &g_spu.nonzero_frames);
        for (uint32_t i = 0; main_sweeps && i < m; i++) {
            // Read before the step, so the sample has the level left by the one before it.
            const int32_t main_l = (main_reg_l & 0x8000) ? g_spu.sweep_main.side[0].level : fixed_l;
            const int32_t main_r = (main_reg_r & 0x8000) ? g_spu.sweep_main.side[1].level : fixed_r;
            if (main_sweeps) {
                sweep_env_step(&g_spu.sweep_main.side[0], main_reg_l);
                sweep_env_step(&g_spu.sweep_main.side[1], main_reg_r);
            }
            int32_t out_l = (main_l * clamp16(f.rev[2 * i] + f.dry_only[2 * i])) >> 15;
            int32_t out_r = (main_r * clamp16(f.rev[2 * i + 1] + f.dry_only[2 * i + 1])) >> 15;
            if (out_l > 0x7FFF) out_l = 0x7FFF;
            if (out_r > 0x7FFF) out_r = 0x7FFF;
            g_spu.block[2 * i] = (int16_t)out_l;
            g_spu.block[2 * i + 1] = (int16_t)out_r;
            const int32_t al = std::abs(out_l), ar = std::abs(out_r);
            const int32_t p = al > ar ? al : ar;
            if (p != 0) g_spu.nonzero_frames++;
            if (p > block_peak) block_peak = p;
        }
    }

    g_spu.render_frames += m;
    g_spu.last_peak = block_peak;
    if (block_peak > g_spu.peak) g_spu.peak = block_peak;
    if (any_active)
        audio_trace_pcm(AUDIO_TAP_VOICES, g_spu.voice_sums, (int)m);
    else
        audio_trace_pcm_silent(AUDIO_TAP_VOICES, (int)m);
    // A peak of 0 means every sample is zero, so the tap can take the count without scanning the
    // block.
    if (block_peak)
        audio_trace_pcm(AUDIO_TAP_SPU_OUT, g_spu.block, (int)m);
    else
        audio_trace_pcm_silent(AUDIO_TAP_SPU_OUT, (int)m);
    return true;
}

}  // namespace

// Advances one side of a volume by one sample, and does nothing for a register that holds a fixed
// volume. Bits 0 to 6 are the rate, 0x2000 lowers the level, 0x4000 is exponential and 0x1000
// makes the level negative.
void sweep_env_step(SpuSweepSide* side, uint16_t reg) {
    if (!(reg & 0x8000)) return;
    int r = reg & 0x7F;
    bool dec = (reg & 0x2000) != 0;
    bool expo = (reg & 0x4000) != 0;
    bool neg = (reg & 0x1000) != 0;
    // The sweep works on a magnitude and puts the sign back at the end. A level left on the other
    // side starts from zero: 500 with the negative bit set becomes -500 and is raised to 0.
    int32_t cur = neg ? -(int32_t)side->level : (int32_t)side->level;
    if (cur < 0) cur = 0;
    if (cur > 0x7FFF) cur = 0x7FFF;
    int32_t step;
    // The level changes only when the rate counter says a step is due; in between it stays as it
    // was.
    if (spu_rate_tick(&side->counter, r, dec, expo, cur, 0x7F, &step)) {
        int32_t nl = cur + step;
        if (nl < 0) nl = 0;
        if (nl > 0x7FFF) nl = 0x7FFF;
        side->level = (int16_t)(neg ? -nl : nl);
    }
}

namespace {

// Renders the whole samples owed since the last call and answers how many. Blocks are offered to
// the fast form first, and its refusal sends them to render_block.
uint64_t catch_up() {
    uint64_t now = spu_now();
    // The first call only sets the starting point; time before it is not owed.
    if (!g_spu.clock_valid) {
        g_spu.clock = now;
        g_spu.clock_valid = true;
        return 0;
    }
    // A clock that went backwards is taken as a new starting point. The unsigned difference below
    // would otherwise be enormous.
    if (now < g_spu.clock) {
        g_spu.clock = now;
        return 0;
    }
    uint64_t owed = now - g_spu.clock;
    // A call that arrives while a block is being rendered answers 0, since the block buffers and
    // the voice state are in use.
    if (owed < SPU_CYCLES_PER_SAMPLE || g_spu.catching_up) return 0;
    uint64_t n = owed / SPU_CYCLES_PER_SAMPLE;
    uint64_t total = n;
    g_spu.catching_up = true;
    // Advances by whole samples only, so the remainder is owed next time: with 2000 cycles owed
    // and 768 a sample, two samples are rendered, the clock moves 1536 and 464 stay.
    g_spu.clock += n * SPU_CYCLES_PER_SAMPLE;
    // Asked once for the call. A nonzero answer keeps the frames out of the output ring, but they
    // are still rendered, so the voices, sound RAM and traces keep up with the clock.
    bool push = !g_spu.output_gate || g_spu.output_gate() == 0;
    while (n > 0) {
        uint32_t m = n < SPU_BLOCK_FRAMES ? (uint32_t)n : SPU_BLOCK_FRAMES;
        if (!render_block_fast(m)) render_block(m);
        if (push) output_push(g_spu.block, m);
        n -= m;
    }
    g_spu.catching_up = false;
    return total;
}

}  // namespace

uint64_t spu_catch_up() {
    // Brackets the work as the SPU's host share; the value returned must go back to
    // host_share_leave, so no return may be added between the two.
    const uint8_t back = host_share_enter(HOST_PART_SPU);
    const uint64_t n = catch_up();
    host_share_leave(back);
    return n;
}
