// Voice steps: block fetch with ADPCM decoding, the envelope's rate arithmetic, and the render of
// a block one voice at a time with the voice's state in locals.
#include "runtime/spu/spu_voice.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if (defined(__SSE2__) || defined(_M_X64)) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SPU_AVX2_FORM 1
#endif

#include "runtime/spu/spu_tables.h"

namespace {

// The form in use: the fastest the CPU offers unless a caller chose one.
int s_mix_form = -1;

bool mix_form_runs(int form) {
    if (form == SPU_MIX_BASELINE) return true;
#if SPU_AVX2_FORM
    if (form == SPU_MIX_AVX2) {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }
#endif
    return false;
}

}  // namespace

int spu_mix_form() {
    if (s_mix_form < 0) s_mix_form = mix_form_runs(SPU_MIX_AVX2) ? SPU_MIX_AVX2 : SPU_MIX_BASELINE;
    return s_mix_form;
}

int spu_use_mix_form(int form) {
    if (!mix_form_runs(form)) return 0;
    s_mix_form = form;
    return 1;
}

namespace {

const int32_t k_filters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
const uint8_t k_silent_block[16] = {0x00, 0x01};

inline int32_t clamp16(int32_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }

void log_or_hold(SpuHeldEvents* held, uint8_t kind, int v, uint32_t address) {
    if (!held) {
        spu_log_event(kind, v, address);
        return;
    }
    if (held->count < held->room) held->list[held->count++] = {held->sample, kind, (uint8_t)v, address};
}

// A fetch's start: the block's address, and the end it passes (logged, and a stop's release).
inline uint32_t fetch_address(int v, SpuVoice* vc, SpuHeldEvents* held) {
    uint32_t a = vc->cur_addr & SPU_RAM_MASK;
    if (vc->block_flags & 1) {
        a = vc->repeat_addr & SPU_RAM_MASK;
        if (vc->block_flags & 2) {
            log_or_hold(held, SPU_EV_END_LOOP, v, vc->repeat_addr);
        } else {
            log_or_hold(held, SPU_EV_END_STOP, v, vc->repeat_addr);
            vc->env_phase = 3;
            vc->env_counter = 0;
            vc->env_level = 0;
        }
    }
    return a > 0x7FFF0 ? 0 : a;
}

// A fetch's end: the block's flags taken at a.
inline void fetch_flags(int v, SpuVoice* vc, uint32_t a, uint8_t flags) {
    if (flags & 4) {
        vc->repeat_addr = a;
        if (v < SPU_HW_VOICES) g_spu.regs[v * 8 + R_VOICE_REPEAT] = (uint16_t)(a >> 3);
    }
    vc->block_flags = flags;
    vc->sample_index = 0;
    vc->cur_addr = (a + 16) & SPU_RAM_MASK;
    if (v < SPU_HW_VOICES && (flags & 1)) g_spu.endx_latch |= 1u << v;
}

// One envelope phase's rate, for levels below and within the top quarter.
struct EnvPhase {
    int32_t inc[2];
    int32_t step[2];
    bool exp_dec;   // the step scales with the level
    bool by_level;  // an exponential increase: the top quarter takes the second rate
};

EnvPhase env_phase(int r, bool dec, bool expo, int frozen) {
    EnvPhase p;
    const SpuRate lo = spu_rate(r, dec, expo, false, frozen);
    const SpuRate hi = spu_rate(r, dec, expo, true, frozen);
    p.inc[0] = lo.inc;
    p.step[0] = lo.step;
    p.inc[1] = hi.inc;
    p.step[1] = hi.step;
    p.exp_dec = expo && dec;
    p.by_level = expo && !dec;
    return p;
}

// The four phases of a voice's envelope, from its two ADSR registers.
struct Envelope {
    EnvPhase phase[4];
    int32_t sustain;
    bool sustain_dec;
};

EnvPhase envelope_phase(int phase, uint16_t lo, uint16_t hi) {
    switch (phase) {
    case 0:
        return env_phase((lo >> 8) & 0x7F, false, (lo & 0x8000) != 0, 0x7F);
    case 1:
        return env_phase(((lo >> 4) & 0xF) * 4, true, true, 0x7F);
    case 2:
        return env_phase((hi >> 6) & 0x7F, (hi & 0x4000) != 0, (hi & 0x8000) != 0, 0x7F);
    default:
        return env_phase((hi & 0x1F) * 4, true, (hi & 0x20) != 0, 0x7C);
    }
}

// The rates of the phases in `phases` (a bit per phase), and the sustain terms.
void envelope_rates(Envelope* e, uint16_t lo, uint16_t hi, uint32_t phases = 0xF) {
    for (int k = 0; k < 4; k++)
        if (phases & (1u << k)) e->phase[k] = envelope_phase(k, lo, hi);
    e->sustain_dec = (hi & 0x4000) != 0;
    e->sustain = (int32_t)((lo & 0xF) + 1) * 0x800;
}

// One envelope step on the voice's level, counter and phase held in locals; answers false when
// the release has reached silence and the voice stops.
inline bool envelope_tick(const Envelope& e, uint8_t* phase_io, int32_t* level_io, int32_t* counter_io) {
    uint8_t phase = *phase_io;
    if (phase > 3) return true;
    int32_t level = *level_io;
    if (phase == 0 && level == 0x7FFF) phase = 1;
    const EnvPhase& p = e.phase[phase];
    const int hi = p.by_level && (level & 0x6000) == 0x6000;
    int32_t counter = *counter_io + p.inc[hi];
    if (counter & 0x8000) {
        counter = 0;
        int32_t step = p.step[hi];
        if (p.exp_dec) step = (step * level) >> 15;
        int32_t nl = level + step;
        switch (phase) {
        case 0:
            if (nl > 0x7FFF) nl = 0x7FFF;
            break;
        case 1:
            if (nl < 0) nl = 0;
            if (nl < e.sustain) phase = 2;
            break;
        case 2:
            if (e.sustain_dec && nl < 0) nl = 0;
            if (!e.sustain_dec && nl > 0x7FFF) nl = 0x7FFF;
            break;
        default:
            if (nl < 0) nl = 0;
            break;
        }
        level = (int16_t)nl;
    }
    *counter_io = counter;
    *level_io = level;
    *phase_io = phase;
    return !(phase == 3 && level == 0);
}

void step_sweeps(SpuSweep* sw, uint16_t reg_l, uint16_t reg_r, uint32_t m) {
    if (reg_l & 0x8000)
        for (uint32_t i = 0; i < m; i++) sweep_env_step(&sw->side[0], reg_l);
    if (reg_r & 0x8000)
        for (uint32_t i = 0; i < m; i++) sweep_env_step(&sw->side[1], reg_r);
}

// Prev_tail's three samples, then the block's 28: the interpolation reads four in a row.
inline void load_history(int16_t* hist, const SpuVoice* vc) {
    memcpy(hist, vc->prev_tail, sizeof vc->prev_tail);
    memcpy(hist + 3, vc->decoded, sizeof vc->decoded);
}

// The interpolation's four weights for each position, in the order of the samples they weigh.
struct GaussWeights {
    int16_t w[256][4];
    GaussWeights() {
        for (int g = 0; g < 256; g++) {
            w[g][0] = spu_gauss_table[255 - g];
            w[g][1] = spu_gauss_table[511 - g];
            w[g][2] = spu_gauss_table[256 + g];
            w[g][3] = spu_gauss_table[g];
        }
    }
};
const GaussWeights s_gauss;

// A voice's state while it renders, and what stays fixed over the block.
struct VoiceRun {
    int v;
    SpuVoice* vc;
    const SpuVoiceBlock* b;
    int32_t* acc;
    int16_t* cap;
    uint32_t pitch;
    bool noise_on;
    int16_t hist[40] = {};  // 31 samples, and room for the near step's loads past the last window
    uint32_t pc;
    int32_t idx;
    uint8_t phase;
    int32_t level;
    int32_t counter;
};

void run_fetch(VoiceRun& r, uint32_t i) {
    SpuVoice* vc = r.vc;
    vc->pitch_counter = r.pc;
    vc->env_phase = r.phase;
    vc->env_level = (int16_t)r.level;
    vc->env_counter = r.counter;
    if (r.b->held) r.b->held->sample = i;
    spu_fetch_block(r.v, vc, r.b->held);
    load_history(r.hist, vc);
    r.idx = vc->sample_index;
    r.phase = vc->env_phase;
    r.level = vc->env_level;
    r.counter = vc->env_counter;
}

#if defined(__SSE2__) || defined(_M_X64)
#define SPU_VOICE_SSE2 1
#endif

inline int32_t interpolate(const int16_t* w, const int16_t* h) {
#ifdef SPU_VOICE_SSE2
    const __m128i p = _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(h)));
    return _mm_cvtsi128_si32(_mm_add_epi32(p, _mm_shuffle_epi32(p, 1)));
#else
    return w[0] * h[0] + w[1] * h[1] + w[2] * h[2] + w[3] * h[3];
#endif
}

#if SPU_AVX2_FORM
// Whether the render of the block in progress takes the AVX2 form.
bool s_wide = false;

// Blocks decoded ahead, eight voices to a register, for a block rendered voice by voice: the voices'
// fetches then read sound RAM the block leaves alone, so a block decoded from the address and
// the history a fetch finds is the block that fetch would decode. Each voice's blocks follow one
// another in one run of samples after its block in play and the three before it, so that the
// interpolation can read across the blocks' ends.
constexpr uint32_t kAheadBlocks = 64;
constexpr uint32_t kAheadSamples = 3 + 28 * (kAheadBlocks + 1) + 8;  // and room for the transpose's last row
struct Ahead {
    uint32_t count, next;
    int lane;  // its lane in s_round
    alignas(16) int16_t samples[kAheadSamples];
};
Ahead s_ahead[SPU_ALL_VOICES];
Ahead s_spare;  // the run of the lanes no voice takes
bool s_ahead_on = false;
bool s_ahead_placed = false;  // spu_voices_fetch_apart placed the blocks of the block in progress

// The k-th block of every lane's voice, laid out as the decode's registers take them: the walk of
// spu_voices_fetch_apart writes them, lane by lane, where the header costs nothing beside its
// chain of loads.
struct AheadRound {
    alignas(32) int32_t addr[SPU_ALL_VOICES];
    alignas(32) int32_t coef[SPU_ALL_VOICES];    // (f1, f0), as the multiply-add meets the history
    alignas(32) int32_t shift[SPU_ALL_VOICES];   // a nibble n taken in before the filter's shift is n << shift
    alignas(32) int32_t before[SPU_ALL_VOICES];  // the history it is decoded from: the older sample low
};
AheadRound s_round[kAheadBlocks];
int s_lane_voice[SPU_ALL_VOICES];
int s_lanes = 0;

inline int32_t history_word(int16_t older, int16_t newest) {
    return (int32_t)((uint32_t)(uint16_t)older | ((uint32_t)(uint16_t)newest << 16));
}

inline int16_t* ahead_block_samples(Ahead& ah, uint32_t k) { return ah.samples + 3 + 28 * (k + 1); }

// Four rows of four samples from a, b, c and d, in that order: broadcast loads and blends, which
// leave the shuffle port to the steps that need it.
__attribute__((target("avx2"))) inline __m256i row_everywhere(const int16_t* x) {
    int64_t q;
    memcpy(&q, x, sizeof q);
    return _mm256_set1_epi64x(q);
}
__attribute__((target("avx2"))) inline __m256i four_rows(const int16_t* a, const int16_t* b, const int16_t* c,
                                                         const int16_t* d) {
    const __m256i ab = _mm256_blend_epi32(row_everywhere(a), row_everywhere(b), 0x0C);
    const __m256i cd = _mm256_blend_epi32(row_everywhere(c), row_everywhere(d), 0xC0);
    return _mm256_blend_epi32(ab, cd, 0xF0);
}

// Positions 0-3's weights into *wa and 4-7's into *wb, for positions at `at` in the order 0, 1,
// 4, 5 | 2, 3, 6, 7. Loads, not gathers: on the hosts measured a gather costs more. The rows'
// byte offsets are worked out in one register and read back as addresses.
__attribute__((target("avx2"))) inline void step_weights(__m256i at, __m256i* wa, __m256i* wb) {
    constexpr int slot[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    alignas(32) uint32_t rows[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows),
                       _mm256_and_si256(_mm256_srli_epi32(at, 1), _mm256_set1_epi32(0xFF * (int32_t)sizeof s_gauss.w[0])));
    // Read back from memory: a compiler that keeps them in the register takes each out with two
    // instructions on the shuffle port.
    __asm__("" : "+m"(rows));
    auto w = [&](int j) {
        return reinterpret_cast<const int16_t*>(reinterpret_cast<const char*>(s_gauss.w) + rows[slot[j]]);
    };
    *wa = four_rows(w(0), w(1), w(2), w(3));
    *wb = four_rows(w(4), w(5), w(6), w(7));
}

// Eight samples of the history from each of two positions, one in each half.
__attribute__((target("avx2"))) inline __m256i two_windows(const int16_t* hist, uint32_t lo, uint32_t hi) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hist + (lo >> 12)))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(hist + (hi >> 12))), 1);
}

// run_fixed's four-sample step eight samples at a time, from done while eight more are owed and
// the eighth lies before end; answers the new done. The same products of 16-bit terms: the
// interpolated sum's low 16 bits times the level, and the voice's sample times each volume.
// kNear is for a pitch of a sample or less: four samples in a row then read within seven of the
// history, so that one load and a byte shuffle give their windows, and the history may be read
// eight samples past the last window's start.
template <bool kCapture, bool kNoise, bool kNear>
__attribute__((target("avx2"))) uint32_t run_wide(const int16_t* hist, const int16_t* noise, int32_t* acc, int16_t* cap,
                                                  uint32_t* pos_io, uint32_t pitch, uint32_t done, uint32_t n,
                                                  int32_t level, int32_t vol_l, int32_t vol_r, uint32_t end) {
    uint32_t pos = *pos_io;
    // The eight positions in the order 0, 1, 4, 5 | 2, 3, 6, 7: the sums of positions 0-3 and of
    // 4-7 then pair up into this order, in which each half of a register unpacks into its four
    // samples' left and right sums without crossing between halves.
    __m256i at = _mm256_add_epi32(_mm256_set1_epi32((int32_t)pos),
                                  _mm256_mullo_epi32(_mm256_set1_epi32((int32_t)pitch), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7)));
    const __m256i pick_01 = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4,
                                             4, 4, 4, 4, 4, 4);
    const __m256i pick_23 = _mm256_setr_epi8(8, 8, 8, 8, 8, 8, 8, 8, 12, 12, 12, 12, 12, 12, 12, 12, 8, 8, 8, 8, 8, 8, 8,
                                             8, 12, 12, 12, 12, 12, 12, 12, 12);
    const __m256i bytes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1,
                                           2, 3, 4, 5, 6, 7);
    const __m256i in_order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);  // the order above, both ways
    const __m256i lv = _mm256_set1_epi32(level & 0xFFFF);
    const __m256i vv = _mm256_setr_epi32(vol_l & 0xFFFF, vol_r & 0xFFFF, vol_l & 0xFFFF, vol_r & 0xFFFF,
                                         vol_l & 0xFFFF, vol_r & 0xFFFF, vol_l & 0xFFFF, vol_r & 0xFFFF);
    const __m256i top = _mm256_set1_epi32(0x7FFF);
    const __m256i step = _mm256_set1_epi32((int32_t)(8 * pitch));
    constexpr int slot[8] = {0, 1, 4, 5, 2, 3, 6, 7};  // position j's place in `at`
    // The weights depend on the positions' fractions alone, and those of a step's first come
    // round again after `period` steps. Where a run takes several turns of a short period, its
    // steps' weights are worked out once into a table.
    constexpr uint32_t kMostPeriod = 32;
    const uint32_t turn = (8 * pitch) & 0xFFF;
    const uint32_t period = turn == 0 ? 1 : 0x1000u >> __builtin_ctz(turn);
    const bool cycle = !kNoise && period <= kMostPeriod && (n - done) / 8 >= 2 * period;
    alignas(32) __m256i table[2 * kMostPeriod];
    if (cycle) {
        __m256i at_k = at;
        for (uint32_t k = 0; k < period; k++, at_k = _mm256_add_epi32(at_k, step)) step_weights(at_k, &table[2 * k], &table[2 * k + 1]);
    }
    const __m256i* turn_at = table;
    for (; done + 8 <= n && pos + 7 * pitch < end; done += 8) {
        __m256i s;
        if (kNoise) {
            s = _mm256_permutevar8x32_epi32(
                _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + done))), in_order);
        } else {
            __m256i wa, wb;
            if (cycle) {
                wa = turn_at[0];
                wb = turn_at[1];
                turn_at = turn_at + 2 == table + 2 * period ? table : turn_at + 2;
            } else {
                step_weights(at, &wa, &wb);
            }
            __m256i ha, hb;
            if (kNear) {
                // Two positions in a row read within six samples: a load for each two, and each
                // window's bytes from its pair's first.
                const __m256i from_a = two_windows(hist, pos, pos + 2 * pitch);
                const __m256i from_b = two_windows(hist, pos + 4 * pitch, pos + 6 * pitch);
                const __m256i idx = _mm256_srli_epi32(at, 12);
                const __m256i rel = _mm256_slli_epi32(_mm256_sub_epi32(idx, _mm256_shuffle_epi32(idx, 0xA0)), 1);
                ha = _mm256_shuffle_epi8(from_a, _mm256_add_epi8(_mm256_shuffle_epi8(rel, pick_01), bytes));
                hb = _mm256_shuffle_epi8(from_b, _mm256_add_epi8(_mm256_shuffle_epi8(rel, pick_23), bytes));
            } else {
                // A window is the four samples from a position's index.
                alignas(32) uint32_t first[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(first), _mm256_srli_epi32(at, 12));
                __asm__("" : "+m"(first));  // as the weights' rows
                auto h = [&](int j) { return hist + first[slot[j]]; };
                ha = four_rows(h(0), h(1), h(2), h(3));
                hb = four_rows(h(4), h(5), h(6), h(7));
            }
            s = _mm256_srai_epi32(_mm256_hadd_epi32(_mm256_madd_epi16(wa, ha), _mm256_madd_epi16(wb, hb)), 15);
        }
        pos += 8 * pitch;
        at = _mm256_add_epi32(at, step);
        // Only a level and a sample both of -0x8000 pass the top; nothing reaches below -0x7FFF.
        const __m256i out = _mm256_min_epi32(_mm256_srai_epi32(_mm256_madd_epi16(s, lv), 15), top);
        if (kCapture) {
            const __m256i ordered = _mm256_permutevar8x32_epi32(out, in_order);
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(ordered, ordered), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cap + done), _mm256_castsi256_si128(packed));
        }
        __m256i* sum = reinterpret_cast<__m256i*>(acc + 2 * done);
        const __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi32(out, out), vv), 15);
        const __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi32(out, out), vv), 15);
        _mm256_storeu_si256(sum, _mm256_add_epi32(_mm256_loadu_si256(sum), lo));
        _mm256_storeu_si256(sum + 1, _mm256_add_epi32(_mm256_loadu_si256(sum + 1), hi));
    }
    *pos_io = pos;
    return done;
}
#endif

// Samples from i on at a fixed level and volume, at most n and none past the end of the decoded
// block; answers how many. The position is kept in locals as one count of 1/4096 samples: the
// sums' stores could otherwise be taken to change it.
template <bool kCapture, bool kNoise, bool kNegative>
uint32_t run_fixed(VoiceRun& r, uint32_t i, uint32_t n, int32_t level, int32_t vol_l, int32_t vol_r) {
    constexpr uint32_t kEnd = 28u << 12;
    int32_t* acc = r.acc + 2 * i;
    int16_t* cap = kCapture ? r.cap + i : nullptr;
    const int16_t* noise = kNoise ? r.b->noise + i : nullptr;
    const int16_t* hist = r.hist;
    const uint32_t pitch = r.pitch;
    uint32_t done = 0;
    if (r.pc >= 0x1000) {
        // A counter left over a whole sample by the end of the last block: the position is the
        // index, and the counter's fraction places the weights.
        done = 1;
        int32_t s = kNoise ? noise[0] : (int16_t)(interpolate(s_gauss.w[(r.pc >> 4) & 0xFF], hist + r.idx) >> 15);
        const int32_t out = clamp16((s * level) >> 15);
        if (kCapture) cap[0] = (int16_t)out;
        acc[0] += (vol_l * out) >> 15;
        acc[1] += (vol_r * out) >> 15;
        r.pc += pitch;
        uint32_t k = r.pc >> 12;
        const uint32_t room = (uint32_t)(28 - r.idx);
        if (k > room) k = room;
        r.pc -= k << 12;
        r.idx += (int32_t)k;
        if (r.idx >= 28 || n == 1) return 1;
    }
    uint32_t pos = ((uint32_t)r.idx << 12) | r.pc;
    // The samples before the position passes the block's end, the last of them included.
#if SPU_AVX2_FORM
    if (s_wide && n - done >= 8)
        done = pitch <= 0x1000
                   ? run_wide<kCapture, kNoise, true>(hist, noise, acc, cap, &pos, pitch, done, n, level, vol_l, vol_r, kEnd)
                   : run_wide<kCapture, kNoise, false>(hist, noise, acc, cap, &pos, pitch, done, n, level, vol_l, vol_r, kEnd);
#endif
#ifdef SPU_VOICE_SSE2
    if (n - done >= 4) {
        // Four samples at a time. The products take only each lane's low 16 bits (the other
        // factor's high half is zero), so a sample truncated to 16 bits needs no sign extension;
        // the pack's saturation is the clamp of a negative level and leaves the rest alone.
        const __m128i lv = _mm_set1_epi32(level & 0xFFFF);
        const __m128i vv = _mm_set_epi32(vol_r & 0xFFFF, vol_l & 0xFFFF, vol_r & 0xFFFF, vol_l & 0xFFFF);
        for (; done + 4 <= n && pos + 3 * pitch < kEnd; done += 4) {
            __m128i s;
            if (kNoise) {
                s = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(noise + done)),
                                       _mm_setzero_si128());
            } else {
                const uint32_t p1 = pos + pitch, p2 = p1 + pitch, p3 = p2 + pitch;
                auto w = [](uint32_t p) {
                    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s_gauss.w[(p >> 4) & 0xFF]));
                };
                auto h = [hist](uint32_t p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(hist + (p >> 12))); };
                const __m128i m01 = _mm_madd_epi16(_mm_unpacklo_epi64(w(pos), w(p1)), _mm_unpacklo_epi64(h(pos), h(p1)));
                const __m128i m23 = _mm_madd_epi16(_mm_unpacklo_epi64(w(p2), w(p3)), _mm_unpacklo_epi64(h(p2), h(p3)));
                const __m128 a = _mm_castsi128_ps(m01), b = _mm_castsi128_ps(m23);
                const __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                                  _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
                s = _mm_srai_epi32(sum, 15);
            }
            pos += 4 * pitch;
            const __m128i out = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(s, lv), 15), _mm_setzero_si128());
            if (kCapture) _mm_storel_epi64(reinterpret_cast<__m128i*>(cap + done), out);
            const __m128i d = _mm_unpacklo_epi16(out, out);
            __m128i* at = reinterpret_cast<__m128i*>(acc + 2 * done);
            const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi32(d, d), vv), 15);
            const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi32(d, d), vv), 15);
            _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), lo));
            _mm_storeu_si128(at + 1, _mm_add_epi32(_mm_loadu_si128(at + 1), hi));
        }
    }
#endif
    for (; done < n && pos < kEnd; done++) {
        int32_t s;
        if (kNoise)
            s = noise[done];
        else
            s = (int16_t)(interpolate(s_gauss.w[(pos >> 4) & 0xFF], hist + (pos >> 12)) >> 15);
        // A level of zero or above keeps the product within 16 bits.
        const int32_t out = kNegative ? clamp16((s * level) >> 15) : (s * level) >> 15;
        pos += pitch;
        if (kCapture) cap[done] = (int16_t)out;
        acc[2 * done] += (vol_l * out) >> 15;
        acc[2 * done + 1] += (vol_r * out) >> 15;
    }
    if (pos >= kEnd) {
        r.idx = 28;
        r.pc = pos - kEnd;
    } else {
        r.idx = (int32_t)(pos >> 12);
        r.pc = pos & 0xFFF;
    }
    return done;
}

template <bool kCapture, bool kNoise>
uint32_t run_level(VoiceRun& r, uint32_t i, uint32_t n, int32_t vol_l, int32_t vol_r) {
    return r.level < 0 ? run_fixed<kCapture, kNoise, true>(r, i, n, r.level, vol_l, vol_r)
                       : run_fixed<kCapture, kNoise, false>(r, i, n, r.level, vol_l, vol_r);
}

uint32_t run_samples(VoiceRun& r, uint32_t i, uint32_t n, int32_t vol_l, int32_t vol_r) {
    if (r.noise_on)
        return r.cap ? run_level<true, true>(r, i, n, vol_l, vol_r) : run_level<false, true>(r, i, n, vol_l, vol_r);
    return r.cap ? run_level<true, false>(r, i, n, vol_l, vol_r) : run_level<false, false>(r, i, n, vol_l, vol_r);
}

#if SPU_AVX2_FORM
// Samples from i on at a fixed level and volume across the voice's blocks decoded ahead, at most
// n: the interpolation reads on over the blocks' ends, and the fetches the run passes are then
// made in order, each at its sample. Answers how many samples it took, 0 where the voice cannot
// so run. A pitch of a sample or less never carries a fetch's counter past a whole sample, so
// the position runs on from block to block as one count.
uint32_t run_long(VoiceRun& r, uint32_t i, uint32_t n, int32_t vol_l, int32_t vol_r) {
    const uint32_t pitch = r.pitch;
    if (!s_ahead_on || r.noise_on || pitch == 0 || pitch > 0x1000 || r.pc >= 0x1000 || r.idx >= 28) return 0;
    SpuVoice* vc = r.vc;
    if (vc->bank != 0) return 0;
    Ahead& ah = s_ahead[r.v];
    const uint32_t q = ah.next;
    if (q >= ah.count) return 0;
    uint32_t a = (vc->block_flags & 1) ? vc->repeat_addr & SPU_RAM_MASK : vc->cur_addr & SPU_RAM_MASK;
    if (a > 0x7FFF0) a = 0;
    const int lane = ah.lane;
    if ((uint32_t)s_round[q].addr[lane] != a || s_round[q].before[lane] != history_word(vc->hist_old, vc->hist_new))
        return 0;
    // The blocks up to one whose fetch finds an end without a loop: that fetch starts the release.
    uint8_t flags = vc->block_flags;
    uint32_t blocks = 0;
    while (q + blocks < ah.count && !((flags & 1) && !(flags & 2))) {
        flags = g_spu.ram[s_round[q + blocks].addr[lane] + 1];
        blocks++;
    }
    const uint32_t end = (28u * (blocks + 1)) << 12;
    const int16_t* hist = ah.samples + 28 * q;
    const uint32_t pos = ((uint32_t)r.idx << 12) | r.pc;
    const uint32_t room = (end - 1 - pos) / pitch + 1;  // the samples before end
    const uint32_t take = n < room ? n : room;
    int32_t* acc = r.acc + 2 * i;
    int16_t* cap = r.cap ? r.cap + i : nullptr;
    const int32_t level = r.level;
    uint32_t p = pos;
    uint32_t done = cap ? run_wide<true, false, true>(hist, nullptr, acc, cap, &p, pitch, 0, take, level, vol_l, vol_r, end)
                        : run_wide<false, false, true>(hist, nullptr, acc, cap, &p, pitch, 0, take, level, vol_l, vol_r, end);
    for (; done < take; done++) {
        const int32_t s = (int16_t)(interpolate(s_gauss.w[(p >> 4) & 0xFF], hist + (p >> 12)) >> 15);
        const int32_t out = clamp16((s * level) >> 15);
        p += pitch;
        if (cap) cap[done] = (int16_t)out;
        acc[2 * done] += (vol_l * out) >> 15;
        acc[2 * done + 1] += (vol_r * out) >> 15;
    }
    // A block's fetch comes at the first sample whose position lies in it.
    const uint32_t fetches = ((pos + (take - 1) * pitch) >> 12) / 28;
    // None of them starts the release, so the envelope held in r stays as it is. Only the last
    // one's samples stay in the voice: those before it need only what they log and set.
    SpuHeldEvents* held = r.b->held;
    for (uint32_t k = 1; k <= fetches; k++) {
        if (held && (vc->block_flags & 1)) held->sample = i + (((28u * k) << 12) - pos + pitch - 1) / pitch;
        if (k < fetches) {
            // No interrupt can fire in a voice-by-voice render, so the block's check is left out.
            const uint32_t a = fetch_address(r.v, vc, held);
            fetch_flags(r.v, vc, a, g_spu.ram[a + 1]);
            continue;
        }
        if (fetches > 1) {
            // The block the last fetch follows: its tail and the filter's history.
            const int16_t* before = ahead_block_samples(ah, q + fetches - 2);
            memcpy(vc->decoded, before, sizeof vc->decoded);
            vc->hist_new = before[27];
            vc->hist_old = before[26];
            ah.next = q + fetches - 1;
        }
        spu_fetch_block(r.v, vc, held);
    }
    if (fetches) load_history(r.hist, vc);
    const uint32_t local = p - ((28u * fetches) << 12);
    if (local >= 28u << 12) {
        r.idx = 28;
        r.pc = local - (28u << 12);
    } else {
        r.idx = (int32_t)(local >> 12);
        r.pc = local & 0xFFF;
    }
    return take;
}
#endif

// The rates' increments are powers of two, so their divisions are shifts.
inline uint32_t div_by_inc(uint32_t x, int32_t inc) {
    const uint32_t d = (uint32_t)inc;
    return (d & (d - 1)) == 0 ? x >> __builtin_ctz(d) : x / d;
}

// How many samples from now the envelope holds its level for: it can change only at the step of
// the last of them. *steady is set where the sustain sits at its bound, so that every step
// leaves the level as it is and only the counter moves.
uint32_t envelope_hold(const Envelope& env, const VoiceRun& r, int32_t* inc_out, bool* steady) {
    *inc_out = 0;
    *steady = false;
    if (r.phase > 3) return UINT32_MAX;
    if ((r.phase == 3 && r.level == 0) || r.counter < 0 || r.counter >= 0x8000) return 1;
    const EnvPhase& p = env.phase[r.phase];
    const int hi = p.by_level && (r.level & 0x6000) == 0x6000;
    const int32_t inc = p.inc[hi];
    *inc_out = inc;
    if (inc == 0) return UINT32_MAX;
    if (r.phase == 2) {
        const int32_t step = p.exp_dec ? (p.step[hi] * r.level) >> 15 : p.step[hi];
        if ((!env.sustain_dec && r.level == 0x7FFF && step >= 0) || (env.sustain_dec && r.level == 0 && step <= 0)) {
            *steady = true;
            return UINT32_MAX;
        }
    }
    return div_by_inc((uint32_t)(0x8000 - r.counter + inc - 1), inc);
}

// The counter after n steps from c that tick back to zero each time bit 15 is reached.
int32_t counter_after(int32_t c, int32_t inc, uint32_t n) {
    const uint32_t first = div_by_inc((uint32_t)(0x8000 - c + inc - 1), inc);
    if (n < first) return c + (int32_t)n * inc;
    const uint32_t period = div_by_inc((uint32_t)(0x8000 + inc - 1), inc);
    const uint32_t left = n - first;
    return (int32_t)((period & (period - 1)) == 0 ? left & (period - 1) : left % period) * inc;
}

void render_voice(const SpuVoiceBlock* b, int v) {
    SpuVoice* vc = &g_spu.voices[v];
    const uint16_t* regs = spu_voice_regs(v);
    SpuSweep* sw = &g_spu.sweep_voice[v];
    const uint16_t reg_l = regs[R_VOICE_VOL_L], reg_r = regs[R_VOICE_VOL_R];
    const uint32_t m = b->m;
    if (!vc->active) {
        step_sweeps(sw, reg_l, reg_r, m);
        return;
    }
    VoiceRun r;
    r.v = v;
    r.vc = vc;
    r.b = b;
    const bool hw = v < SPU_HW_VOICES;
    const uint8_t mode = hw ? 0 : g_spu.private_modes[v - SPU_HW_VOICES];
    r.noise_on = hw ? ((b->non >> v) & 1) != 0 : (mode & 1) != 0;
    const bool reverb_on = hw ? ((b->eon >> v) & 1) != 0 : (mode & 2) != 0;
    r.acc = reverb_on ? b->wet : b->dry_only;
    r.cap = v == 1 ? b->cap1 : (v == 3 ? b->cap3 : nullptr);
    r.pitch = regs[R_VOICE_PITCH] & 0x3FFFu;
    const bool swept = ((reg_l | reg_r) & 0x8000) != 0;
    int32_t vol_l = spu_effective_volume(reg_l, sw->side[0].level);
    int32_t vol_r = spu_effective_volume(reg_r, sw->side[1].level);
    Envelope env;
    envelope_rates(&env, regs[R_VOICE_ENV_LO], regs[R_VOICE_ENV_HI]);
    load_history(r.hist, vc);
    r.pc = vc->pitch_counter;
    r.idx = vc->sample_index;
    r.phase = vc->env_phase;
    r.level = vc->env_level;
    r.counter = vc->env_counter;

    uint32_t i = 0;
    while (i < m) {
        uint32_t n = 1;
        int32_t inc = 0;
        if (swept) {
            if (reg_l & 0x8000) {
                sweep_env_step(&sw->side[0], reg_l);
                vol_l = sw->side[0].level;
            }
            if (reg_r & 0x8000) {
                sweep_env_step(&sw->side[1], reg_r);
                vol_r = sw->side[1].level;
            }
        }
        if (r.idx >= 28) run_fetch(r, i);
        if (r.phase == 0 && r.level == 0x7FFF) r.phase = 1;  // the attack is over: its step decays
        bool steady = false;
        if (!swept) {
            n = envelope_hold(env, r, &inc, &steady);
            if (n > m - i) n = m - i;
        }
        uint32_t done = 0;
#if SPU_AVX2_FORM
        if (n >= 32) done = run_long(r, i, n, vol_l, vol_r);
#endif
        n = done ? done : run_samples(r, i, n, vol_l, vol_r);
        if (steady) {
            r.counter = counter_after(r.counter, inc, n);
            i += n;
            continue;
        }
        // The steps before the last cannot tick; the last is taken in full.
        r.counter += (int32_t)(n - 1) * inc;
        const bool sounding = envelope_tick(env, &r.phase, &r.level, &r.counter);
        i += n;
        if (!sounding) {
            vc->active = 0;
            break;
        }
    }
    vc->pitch_counter = r.pc;
    vc->sample_index = r.idx;
    vc->env_phase = r.phase;
    vc->env_level = (int16_t)r.level;
    vc->env_counter = r.counter;
    if (i < m) step_sweeps(sw, reg_l, reg_r, m - i);
}

#if SPU_AVX2_FORM
// The data bytes of the blocks at a and b, one in each half.
__attribute__((target("avx2"))) inline __m256i block_data_pair(int32_t a, int32_t b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g_spu.ram + a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g_spu.ram + b));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_srli_si128(x, 2)), _mm_srli_si128(y, 2), 1);
}

// The blocks placed in s_round for up to 8 G lanes from `first`, decoded with a voice in each
// lane: the filter's chain from sample to sample runs in all of them at once, G chains side by
// side so that one's latency covers another's. Lanes past `lanes` and rounds past a lane's count
// read the block at 0 and write where nothing reads.
template <int G>
__attribute__((target("avx2"))) void decode_ahead(int first, int lanes, uint32_t rounds) {
    constexpr int kLanes = 8 * G;
    alignas(32) int32_t start[kLanes] = {};
    int16_t* base[kLanes];
    for (int l = 0; l < kLanes; l++) {
        if (l >= lanes) {
            base[l] = s_spare.samples + 3 + 28;
            continue;
        }
        const int v = s_lane_voice[first + l];
        const SpuVoice* vc = &g_spu.voices[v];
        start[l] = history_word(vc->hist_old, vc->hist_new);
        base[l] = s_ahead[v].samples + 3 + 28;
    }
    // Each lane's history: the older sample in the low half, the newest in the high half, which
    // the filter's coefficients meet in one multiply-add.
    __m256i hist[G];
    for (int g = 0; g < G; g++) hist[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(start + 8 * g));
    const __m256i low = _mm256_set1_epi32(-0x8000), high = _mm256_set1_epi32(0x7FFF), half = _mm256_set1_epi32(32);
    // The samples as they come, two to a register (a pair's first four lanes, then its second's,
    // in each half), and two pairs over to fill the last 8 x 8 transpose.
    alignas(32) int16_t pairs[G][16][16] = {};
    for (uint32_t round = 0; round < rounds; round++) {
        AheadRound& rd = s_round[round];
        __m256i cv[G], sv[G], words[G][4];
        for (int g = 0; g < G; g++) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(rd.before + first + 8 * g), hist[g]);
            cv[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(rd.coef + first + 8 * g));
            sv[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(rd.shift + first + 8 * g));
            // The 14 data bytes of each lane's block as four words, bytes 0-3, 4-7, 8-11 and 12-13,
            // from a load of each block and a transpose: on the hosts measured, gathers cost more.
            const int32_t* at = rd.addr + first + 8 * g;
            const __m256i t0 = block_data_pair(at[0], at[4]), t1 = block_data_pair(at[1], at[5]);
            const __m256i t2 = block_data_pair(at[2], at[6]), t3 = block_data_pair(at[3], at[7]);
            const __m256i u0 = _mm256_unpacklo_epi32(t0, t1), u1 = _mm256_unpackhi_epi32(t0, t1);
            const __m256i u2 = _mm256_unpacklo_epi32(t2, t3), u3 = _mm256_unpackhi_epi32(t2, t3);
            words[g][0] = _mm256_unpacklo_epi64(u0, u2);
            words[g][1] = _mm256_unpackhi_epi64(u0, u2);
            words[g][2] = _mm256_unpacklo_epi64(u1, u3);
            words[g][3] = _mm256_unpackhi_epi64(u1, u3);
        }
        __m256i even[G];
#pragma GCC unroll 28
        for (int k = 0; k < 28; k++) {
            const int j = k >> 1;
            const int bit = 8 * (j & 3) + 4 * (k & 1);
#pragma GCC unroll 3
            for (int g = 0; g < G; g++) {
                const __m256i nib = _mm256_srai_epi32(_mm256_slli_epi32(words[g][j >> 2], 28 - bit), 28);
                const __m256i t = _mm256_add_epi32(_mm256_sllv_epi32(nib, sv[g]), half);
                __m256i x = _mm256_srai_epi32(_mm256_add_epi32(t, _mm256_madd_epi16(hist[g], cv[g])), 6);
                x = _mm256_min_epi32(_mm256_max_epi32(x, low), high);
                if (k & 1)
                    _mm256_store_si256(reinterpret_cast<__m256i*>(pairs[g][k >> 1]), _mm256_packs_epi32(even[g], x));
                else
                    even[g] = x;
                hist[g] = _mm256_or_si256(_mm256_srli_epi32(hist[g], 16), _mm256_slli_epi32(x, 16));
            }
        }
        // Pairs of rows into each lane's run of samples, eight samples at a time: lanes 0-3 from
        // the low halves, 4-7 from the high ones.
        for (int g = 0; g < G; g++) {
            for (int k = 0; k < 32; k += 8) {
                const __m256i* pair = reinterpret_cast<const __m256i*>(pairs[g][k / 2]);
                const __m256i p0 = _mm256_load_si256(pair), p1 = _mm256_load_si256(pair + 1);
                const __m256i p2 = _mm256_load_si256(pair + 2), p3 = _mm256_load_si256(pair + 3);
                const __m256i a = _mm256_unpacklo_epi16(p0, p1), b = _mm256_unpackhi_epi16(p0, p1);
                const __m256i c = _mm256_unpacklo_epi16(p2, p3), d = _mm256_unpackhi_epi16(p2, p3);
                const __m256i e = _mm256_unpacklo_epi16(a, b), f = _mm256_unpackhi_epi16(a, b);
                const __m256i gg = _mm256_unpacklo_epi16(c, d), h = _mm256_unpackhi_epi16(c, d);
                const __m256i lane[4] = {_mm256_unpacklo_epi64(e, gg), _mm256_unpackhi_epi64(e, gg),
                                         _mm256_unpacklo_epi64(f, h), _mm256_unpackhi_epi64(f, h)};
                for (int i = 0; i < 4; i++) {
                    int16_t* lo = base[8 * g + i] + 28 * round + k;
                    int16_t* hi = base[8 * g + 4 + i] + 28 * round + k;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm256_castsi256_si128(lane[i]));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm256_extracti128_si256(lane[i], 1));
                }
            }
        }
    }
}

// Decodes the blocks spu_voices_fetch_apart placed for each lane, 24 lanes at a time.
void decode_ahead_block() {
    for (int first = 0; first < s_lanes; first += 24) {
        const int lanes = s_lanes - first < 24 ? s_lanes - first : 24;
        uint32_t rounds = 0;
        for (int l = first; l < first + lanes; l++) {
            const Ahead& ah = s_ahead[s_lane_voice[l]];
            rounds = ah.count > rounds ? ah.count : rounds;
        }
        // The rounds a lane has no block for, and the lanes of the last register no voice takes,
        // read the block at 0.
        const int padded = (lanes + 7) & ~7;
        for (int l = first; l < first + padded; l++) {
            const uint32_t count = l < first + lanes ? s_ahead[s_lane_voice[l]].count : 0;
            for (uint32_t k = count; k < rounds; k++) s_round[k].addr[l] = 0;
        }
        for (int l = first; l < first + lanes; l++) {
            Ahead& ah = s_ahead[s_lane_voice[l]];
            const SpuVoice* vc = &g_spu.voices[s_lane_voice[l]];
            memcpy(ah.samples, vc->prev_tail, sizeof vc->prev_tail);
            memcpy(ah.samples + 3, vc->decoded, sizeof vc->decoded);
        }
        if (lanes > 16)
            decode_ahead<3>(first, lanes, rounds);
        else if (lanes > 8)
            decode_ahead<2>(first, lanes, rounds);
        else
            decode_ahead<1>(first, lanes, rounds);
    }
}

// The voice's next block decoded ahead, where it was decoded from what the fetch finds.
bool take_ahead(int v, SpuVoice* vc, uint32_t a) {
    Ahead& ah = s_ahead[v];
    if (ah.next >= ah.count) return false;
    const AheadRound& b = s_round[ah.next];
    if ((uint32_t)b.addr[ah.lane] != a || b.before[ah.lane] != history_word(vc->hist_old, vc->hist_new)) {
        ah.count = 0;
        return false;
    }
    const int16_t* dec = ahead_block_samples(ah, ah.next);
    ah.next++;
    memcpy(vc->decoded, dec, sizeof vc->decoded);
    vc->hist_new = dec[27];
    vc->hist_old = dec[26];
    return true;
}
#endif

}  // namespace

namespace {

// The block's 28 samples through the prediction filter, and the filter's history after them.
void decode_block(SpuVoice* vc, const uint8_t* block, int shift, int32_t f0, int32_t f1, int filter) {
    // The nibbles scaled first, free of the filter's chain from sample to sample.
    int32_t scaled[28];
    for (int j = 0; j < 14; j++) {
        const uint32_t byte = block[2 + j];
        scaled[2 * j] = (int32_t)(byte << 28) >> (16 + shift);
        scaled[2 * j + 1] = (int32_t)((byte & 0xF0u) << 24) >> (16 + shift);
    }
    int16_t decoded[28];
    int32_t newest = vc->hist_new, older = vc->hist_old;
    if (filter == 0) {
        // Without the filter the scaled nibbles are the samples, all within 16 bits.
        for (int k = 0; k < 28; k++) decoded[k] = (int16_t)scaled[k];
        older = scaled[26];
        newest = scaled[27];
    } else {
        // The nibble taken in before the shift, as a whole multiple of 64, shifts out unchanged:
        // one add and one shift less on the chain from sample to sample. The clamp is a branch
        // so that it is off the chain.
        for (int k = 0; k < 28; k++) {
            int32_t sample = (scaled[k] * 64 + 32 + f1 * older + f0 * newest) >> 6;
            if (__builtin_expect((uint32_t)(sample + 0x8000) > 0xFFFFu, 0)) sample = sample < 0 ? -0x8000 : 0x7FFF;
            decoded[k] = (int16_t)sample;
            older = newest;
            newest = sample;
        }
    }
    memcpy(vc->decoded, decoded, sizeof decoded);
    vc->hist_new = (int16_t)newest;
    vc->hist_old = (int16_t)older;
}

}  // namespace

void spu_fetch_block(int v, SpuVoice* vc, SpuHeldEvents* held) {
    const uint32_t a = fetch_address(v, vc, held);

    const uint8_t* src = k_silent_block;
    uint32_t bank = (uint32_t)vc->bank;
    if (bank == 0) {
        spu_irq_check(a, 16);
        src = &g_spu.ram[a];
    } else if (bank < SPU_BANKS) {
        const SpuBank& bk = g_spu.banks[bank];
        if (bk.data && bk.length >= 16 && a <= bk.length - 16) src = bk.data + a;
    }

    // Decoded in locals: stores through the voice would otherwise be taken to change the block.
    uint8_t block[16];
    memcpy(block, src, sizeof block);
    uint8_t h = block[0];
    int shift = h & 0xF;
    if (shift > 12) shift = 12;
    int filter = h > 0x4F ? 0 : (h >> 4);
    uint8_t flags = block[1];
    const int32_t f0 = k_filters[filter][0], f1 = k_filters[filter][1];

    vc->prev_tail[0] = vc->decoded[25];
    vc->prev_tail[1] = vc->decoded[26];
    vc->prev_tail[2] = vc->decoded[27];
#if SPU_AVX2_FORM
    if (!(s_ahead_on && bank == 0 && take_ahead(v, vc, a)))
#endif
        decode_block(vc, block, shift, f0, f1, filter);
    fetch_flags(v, vc, a, flags);
}

SpuRate spu_rate(int r, bool decreasing, bool exponential, bool high, int frozen_rate) {
    int shift = r >> 2;
    int code = r & 3;
    int32_t step = decreasing ? code - 8 : 7 - code;
    if (r < 44) step *= (1 << (11 - shift));
    int32_t inc = r >= 48 ? (0x8000 >> (shift - 11)) : 0x8000;
    bool zero_rule = true;
    if (exponential && !decreasing && high) {
        if (r < 40) {
            step >>= 2;
        } else if (r < 44) {
            step >>= 1;
            inc = 0x4000;
            zero_rule = false;
        } else {
            inc >>= 2;
        }
    }
    if (zero_rule && inc == 0 && r != frozen_rate) inc = 1;
    return {inc, step};
}

bool spu_rate_tick(int32_t* counter, int r, bool decreasing, bool exponential, int32_t level, int frozen_rate,
                   int32_t* step_out) {
    const SpuRate rate = spu_rate(r, decreasing, exponential, (level & 0x6000) == 0x6000, frozen_rate);
    *counter += rate.inc;
    if (!(*counter & 0x8000)) return false;
    *counter = 0;
    *step_out = exponential && decreasing ? (rate.step * level) >> 15 : rate.step;
    return true;
}

void spu_envelope_step(SpuVoice* vc, uint16_t lo, uint16_t hi) {
    uint8_t phase = vc->env_phase;
    int32_t level = vc->env_level;
    int32_t counter = vc->env_counter;
    if (phase > 3) return;
    Envelope env;
    envelope_rates(&env, lo, hi, phase == 0 && level == 0x7FFF ? 2u : 1u << phase);
    const bool sounding = envelope_tick(env, &phase, &level, &counter);
    vc->env_phase = phase;
    vc->env_level = (int16_t)level;
    vc->env_counter = counter;
    if (!sounding) vc->active = 0;
}

bool spu_voices_fetch_apart(uint32_t m, int n_voices, uint32_t reverb_base, bool reverb_writes, uint32_t max_fetches) {
#if SPU_AVX2_FORM
    // The AVX2 form decodes ahead the blocks this walk finds, so it keeps their addresses.
    const bool place = spu_mix_form() == SPU_MIX_AVX2;
    s_ahead_placed = false;
    s_lanes = 0;
#endif
    uint64_t fetches = 0;
    const uint32_t written_from = reverb_writes ? reverb_base : SPU_RAM_BYTES;
    for (int v = 0; v < n_voices; v++) {
        const SpuVoice* vc = &g_spu.voices[v];
#if SPU_AVX2_FORM
        if (place) {
            s_ahead[v].count = 0;
            s_ahead[v].next = 0;
        }
#endif
        if (!vc->active) continue;
        const uint32_t pitch = spu_voice_regs(v)[R_VOICE_PITCH] & 0x3FFFu;
        // Each sample index the voice moves on takes 0x1000 of its counter, and 28 make a block.
        const uint64_t moves = ((uint64_t)vc->pitch_counter + (uint64_t)m * pitch) >> 12;
        const uint64_t blocks = ((uint64_t)(uint32_t)vc->sample_index + moves) / 28 + 1;
        fetches += blocks;
        if (fetches > max_fetches) return false;
        if (vc->bank != 0) continue;
        // Follows the fetches as spu_fetch_block makes them. Until one reads what the block
        // writes, the flags it reads are the ones the render will read.
        uint32_t cur = vc->cur_addr, repeat = vc->repeat_addr;
        uint8_t flags = vc->block_flags;
        uint64_t k = 0;
        auto next = [&]() {
            uint32_t a = (flags & 1) ? repeat & SPU_RAM_MASK : cur & SPU_RAM_MASK;
            if (a > 0x7FFF0) a = 0;
            flags = g_spu.ram[a + 1];
            if (flags & 4) repeat = a;
            cur = (a + 16) & SPU_RAM_MASK;
            return a;
        };
#if SPU_AVX2_FORM
        if (place) {
            const int lane = s_lanes++;
            s_lane_voice[lane] = v;
            s_ahead[v].lane = lane;
            const uint32_t ahead = blocks < kAheadBlocks ? (uint32_t)blocks : kAheadBlocks;
            for (; k < ahead; k++) {
                const uint32_t a = next();
                if (a < 0x1000 || a + 16 > written_from) return false;
                const uint8_t h = g_spu.ram[a];
                const int filter = h > 0x4F ? 0 : (h >> 4);
                AheadRound& rd = s_round[k];
                rd.addr[lane] = (int32_t)a;
                rd.coef[lane] = history_word((int16_t)k_filters[filter][1], (int16_t)k_filters[filter][0]);
                // The header's shift s scales a nibble by 2^(12 - s), and the filter's sum is in 64ths.
                rd.shift[lane] = 18 - ((h & 0xF) > 12 ? 12 : (h & 0xF));
            }
            s_ahead[v].count = ahead;
        }
#endif
        for (; k < blocks; k++) {
            const uint32_t a = next();
            if (a < 0x1000 || a + 16 > written_from) return false;
        }
    }
#if SPU_AVX2_FORM
    s_ahead_placed = place;
#endif
    return true;
}

void spu_voices_render_block(const SpuVoiceBlock* b) {
#if SPU_AVX2_FORM
    s_wide = spu_mix_form() == SPU_MIX_AVX2;
    s_ahead_on = s_wide && s_ahead_placed;
    if (s_ahead_on) decode_ahead_block();
#endif
    for (int v = 0; v < b->n_voices; v++) render_voice(b, v);
#if SPU_AVX2_FORM
    s_ahead_on = false;
    s_ahead_placed = false;
#endif
}
