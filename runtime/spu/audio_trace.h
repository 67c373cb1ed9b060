// Audio trace: four taps that measure frames passing points of the sound path, and a ring
// of audio events. Observes only; never changes what is heard.
#pragma once

#include <cstdint>

enum AudioTraceTap : uint32_t {
    AUDIO_TAP_SPU_OUT = 0,
    AUDIO_TAP_CD_IN = 1,
    AUDIO_TAP_HOST = 2,
    AUDIO_TAP_VOICES = 3,
};

enum AudioTraceKind : uint16_t {
    AUDIO_EV_REG = 1,
    AUDIO_EV_RENDER = 2,
    AUDIO_EV_SKIP = 3,
    AUDIO_EV_UNDERRUN = 4,
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_CD_PUSH = 7,
    AUDIO_EV_DMA = 8,
    AUDIO_EV_XA_ZERO = 9,
    AUDIO_EV_SINK_DROP = 10,
    AUDIO_EV_DMA_OUT = 11,
};

constexpr uint32_t AUDIO_TRACE_EVENT_SLOTS = 524288;

struct AudioTraceEvent {
    uint64_t seq;
    uint64_t spu_frames;
    uint32_t frame;
    uint16_t kind;
    uint16_t zero;
    int32_t value;
    uint32_t arg;
};

struct AudioTraceStats {
    uint64_t frames[4];
    uint64_t nonzero[4];
    uint64_t audible[4];
    int32_t peak[4];
    uint64_t pump_calls, pump_skips, underruns;
    uint32_t queue_hiwater, queue_lowater;
    uint64_t mutes, unmutes, events_total;
};

void audio_trace_init();
void audio_trace_set_tap_rate(uint32_t tap, int rate);
int audio_trace_tap_rate(uint32_t tap);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int count);
void audio_trace_pcm_silent(uint32_t tap, int count);  // as audio_trace_pcm over count zero frames
void audio_trace_event(uint16_t kind, int32_t value, uint32_t arg);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(uint32_t tap);
uint64_t audio_trace_events_total();
uint64_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n);
int audio_trace_dump_wav(uint32_t tap, const char* path, uint32_t frames);
