// Audio trace taps and event ring.
#include "runtime/spu/audio_trace.h"

#include <cstdlib>

namespace {

struct Tap {
    uint64_t frames;
    uint64_t nonzero;
    uint64_t audible;
    int32_t peak;
};

Tap s_taps[4];
int s_tap_rate[4] = {44100, 44100, 44100, 44100};
AudioTraceEvent s_events[AUDIO_TRACE_EVENT_SLOTS];
uint64_t s_event_head;
uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
uint32_t s_queue_hiwater;
uint32_t s_queue_lowater = 0xFFFFFFFFu;
uint32_t s_noted_frame;

}  // namespace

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

void audio_trace_pcm(uint32_t tap, const int16_t* frames, int count) {
    if (tap >= 4 || !frames || count <= 0) return;
    Tap& t = s_taps[tap];
    // Counted in locals: the tap's fields would otherwise be stored at every frame.
    uint32_t nonzero = 0, audible = 0;
    int32_t peak = t.peak;
    for (int i = 0; i < count; i++) {
        int32_t l = std::abs((int32_t)frames[2 * i]);
        int32_t r = std::abs((int32_t)frames[2 * i + 1]);
        int32_t m = l > r ? l : r;
        nonzero += m != 0;
        audible += m > 256;
        peak = m > peak ? m : peak;
    }
    t.nonzero += nonzero;
    t.audible += audible;
    t.peak = peak;
    t.frames += (uint64_t)count;
}

void audio_trace_pcm_silent(uint32_t tap, int count) {
    if (tap >= 4 || count <= 0) return;
    Tap& t = s_taps[tap];
    if (0 > t.peak) t.peak = 0;
    t.frames += (uint64_t)count;
}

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
    out->queue_lowater = s_queue_lowater == 0xFFFFFFFFu ? 0 : s_queue_lowater;
    out->mutes = s_mute_events;
    out->unmutes = s_unmute_events;
    out->events_total = s_event_head;
}

uint64_t audio_trace_tap_total(uint32_t tap) { return tap < 4 ? s_taps[tap].frames : 0; }

uint64_t audio_trace_events_total() { return s_event_head; }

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
