// Audio trace taps and event ring.
#include "runtime/spu/audio_trace.h"

#include <cstdlib>

#include "runtime/spu/spu_voice.h"

#if (defined(__SSE2__) || defined(_M_X64)) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Compiles the wide counter in; whether it runs is still chosen at run time, from the mixer's
// form.
#define AUDIO_TRACE_AVX2 1
#endif

namespace {

// Running totals for one tap since audio_trace_init. A frame is a left and right pair judged by
// its louder side, so one loud side is enough to count it.
struct Tap {
    uint64_t frames;
    uint64_t nonzero;
    uint64_t audible;
    // Ranges over 0 to 32768; the absolute value of -32768 does not fit int16_t.
    int32_t peak;
};

Tap s_taps[4];
// Left alone by audio_trace_init, so a rate set earlier survives a new trace.
int s_tap_rate[4] = {44100, 44100, 44100, 44100};
AudioTraceEvent s_events[AUDIO_TRACE_EVENT_SLOTS];
// Counts every event since init and does not wrap at the ring's size. Its low bits pick the slot,
// which needs AUDIO_TRACE_EVENT_SLOTS to be a power of two: event 524288 lands in slot 0 again.
uint64_t s_event_head;
uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
uint32_t s_queue_hiwater;
uint32_t s_queue_lowater = 0xFFFFFFFFu;
uint32_t s_noted_frame;

}  // namespace

// The ring's slots keep their old contents. With the head at 0 audio_trace_events_get answers
// nothing, so they cannot be read before they are overwritten.
void audio_trace_init() {
    for (Tap& t : s_taps) t = Tap{};
    s_event_head = 0;
    s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
    s_queue_hiwater = 0;
    s_queue_lowater = 0xFFFFFFFFu;
    s_noted_frame = 0;
}

void audio_trace_set_tap_rate(uint32_t tap, int rate) {
    if (tap < 4 && rate != 0) s_tap_rate[tap] = rate;
}

int audio_trace_tap_rate(uint32_t tap) { return tap < 4 ? s_tap_rate[tap] : 44100; }

void audio_trace_note_frame(uint32_t frame) { s_noted_frame = frame; }

#if AUDIO_TRACE_AVX2
namespace {

// The counts of audio_trace_pcm over frames from 0 on, eight frames at a time; answers how many
// it took. A sample's absolute value as an unsigned 16-bit lane holds even -0x8000's.
__attribute__((target("avx2,popcnt"))) int pcm_counts_wide(const int16_t* frames, int count, uint32_t* nonzero,
                                                            uint32_t* audible, int32_t* peak) {
    // A lane equal to its minimum with the edge is at most 256, which stands in for an unsigned
    // 16-bit compare that AVX2 lacks.
    const __m256i zero = _mm256_setzero_si256(), edge = _mm256_set1_epi16(256);  // audible above it
    __m256i top = zero;
    uint32_t silent = 0, quiet = 0;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i a = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + 2 * i)));
        // Both halves of a frame's lane take the greater side.
        const __m256i m = _mm256_max_epu16(a, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a, 0xB1), 0xB1));
        top = _mm256_max_epu16(top, m);
        // Both lanes of a frame hold the same value, so a silent frame sets four mask bits: three
        // silent frames add 12, and 12 / 4 takes 3 off at the end.
        silent += (uint32_t)__builtin_popcount((uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi16(m, zero)));
        quiet += (uint32_t)__builtin_popcount((uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epu16(m, edge), m)));
    }
    // Each frame is four bytes of a mask.
    *nonzero += (uint32_t)i - silent / 4;
    *audible += (uint32_t)i - quiet / 4;
    alignas(32) uint16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), top);
    for (uint16_t l : lanes) *peak = (int32_t)l > *peak ? (int32_t)l : *peak;
    // A multiple of eight, possibly 0; the caller's plain loop goes on from here with the rest.
    return i;
}

}  // namespace
#endif

void audio_trace_pcm(uint32_t tap, const int16_t* frames, int count) {
    if (tap >= 4 || !frames || count <= 0) return;
    Tap& t = s_taps[tap];
    // Counted in locals: the tap's fields would otherwise be stored at every frame.
    uint32_t nonzero = 0, audible = 0;
    int32_t peak = t.peak;
    int i = 0;
#if AUDIO_TRACE_AVX2
    if (spu_mix_form() == SPU_MIX_AVX2) i = pcm_counts_wide(frames, count, &nonzero, &audible, &peak);
#endif
    for (; i < count; i++) {
        int32_t l = std::abs((int32_t)frames[2 * i]);
        int32_t r = std::abs((int32_t)frames[2 * i + 1]);
        int32_t m = l > r ? l : r;
        nonzero += m != 0;
        // Strictly above: a louder side of 256 is not audible, 257 is.
        audible += m > 256;
        peak = m > peak ? m : peak;
    }
    t.nonzero += nonzero;
    t.audible += audible;
    t.peak = peak;
    t.frames += (uint64_t)count;
}

// Zero frames can raise neither the nonzero nor the audible count, so only the frame total moves
// and no buffer is needed.
void audio_trace_pcm_silent(uint32_t tap, int count) {
    if (tap >= 4 || count <= 0) return;
    Tap& t = s_taps[tap];
    if (0 > t.peak) t.peak = 0;
    t.frames += (uint64_t)count;
}

// Stamps the event with the SPU output tap's frame total and the last noted frame, then updates
// the counter of its kind. Once the ring is full the oldest event is overwritten.
void audio_trace_event(uint16_t kind, int32_t value, uint32_t arg) {
    AudioTraceEvent& e = s_events[s_event_head & (AUDIO_TRACE_EVENT_SLOTS - 1)];
    e.seq = s_event_head;
    e.spu_frames = s_taps[AUDIO_TAP_SPU_OUT].frames;
    e.frame = s_noted_frame;
    e.kind = kind;
    e.zero = 0;
    e.value = value;
    e.arg = arg;
    s_event_head++;
    switch (kind) {
    case AUDIO_EV_RENDER:
        s_pump_calls++;
        // For this kind arg is taken as the queue's depth, and both water marks follow it.
        if (arg > s_queue_hiwater) s_queue_hiwater = arg;
        if (arg < s_queue_lowater) s_queue_lowater = arg;
        break;
    case AUDIO_EV_SKIP:
        s_pump_skips++;
        break;
    case AUDIO_EV_UNDERRUN:
        s_underruns++;
        break;
    case AUDIO_EV_MUTE:
        s_mute_events++;
        break;
    case AUDIO_EV_UNMUTE:
        s_unmute_events++;
        break;
    default:
        break;
    }
}

void audio_trace_get_stats(AudioTraceStats* out) {
    if (!out) return;
    for (int i = 0; i < 4; i++) {
        out->frames[i] = s_taps[i].frames;
        out->nonzero[i] = s_taps[i].nonzero;
        out->audible[i] = s_taps[i].audible;
        out->peak[i] = s_taps[i].peak;
    }
    out->pump_calls = s_pump_calls;
    out->pump_skips = s_pump_skips;
    out->underruns = s_underruns;
    out->queue_hiwater = s_queue_hiwater;
    // The all-ones start value means no render event was seen; it is reported as 0.
    out->queue_lowater = s_queue_lowater == 0xFFFFFFFFu ? 0 : s_queue_lowater;
    out->mutes = s_mute_events;
    out->unmutes = s_unmute_events;
    out->events_total = s_event_head;
}

uint64_t audio_trace_tap_total(uint32_t tap) { return tap < 4 ? s_taps[tap].frames : 0; }

uint64_t audio_trace_events_total() { return s_event_head; }

// Copies the newest events, oldest of them first, capped by the request, the events recorded and
// the ring's size. With a head of 524290 and n of 4, first is 524286 and the slots read are
// 524286, 524287, 0 and 1.
uint64_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n) {
    if (!out) return 0;
    uint64_t k = n;
    if (k > s_event_head) k = s_event_head;
    if (k > AUDIO_TRACE_EVENT_SLOTS) k = AUDIO_TRACE_EVENT_SLOTS;
    uint64_t first = s_event_head - k;
    for (uint64_t i = 0; i < k; i++) out[i] = s_events[(first + i) & (AUDIO_TRACE_EVENT_SLOTS - 1)];
    return k;
}

int audio_trace_dump_wav(uint32_t, const char*, uint32_t) { return -1; }
