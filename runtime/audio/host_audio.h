// Host audio output: moves the SPU's 44.1 kHz output to the default playback device,
// through the rate-adapting resampler (pull mode) or by queueing (push mode).
#pragma once

#include <cstdint>

#include "runtime/audio/resampler.h"

extern "C" {

// Services taken from the host presentation layer; null entries mean volume 100 and no
// re-simulation running.
struct HostAudioLinks {
    int (*host_volume)();   // 0-100
    int (*resimulating)();  // netplay or self-check re-simulation in progress
};
void host_audio_set_links(const HostAudioLinks* links);

// Start-up and shutdown as the host shell performs them. frequency: the stream's rate;
// buffer_ms: the resampler's target fill (30-500).
void host_audio_start(int frequency, int buffer_ms);
void host_audio_shutdown(void);

void sdl_audio_pump(bool discard);
void sdl_audio_pump_midframe(void);
int spu_output_suppressed(void);
void sdl_drc_callback(void* user, uint8_t* buffer, int bytes);
bool audio_legacy_mode(void);
bool psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                         double* correction, bool* legacy, int* host_rate);

// 0 pump normally, 1 no SPU output and no mid-frame pump, 2 pop and discard.
void host_audio_set_gate(int gate);
int host_audio_gate(void);

// The frontend's pacing around a mute: unmute fades the next `fade_frames` in and lets the
// pull stream forget the underruns of the silence; take_fadein returns the fade still to apply
// and cancels it; push sends `frames` stereo frames straight to the stream (nothing without a
// device, nothing in pull mode before the resampler is ready).
void host_audio_unmute(uint32_t fade_frames);
uint32_t host_audio_take_fadein(void);
void host_audio_push(const int16_t* samples, uint32_t frames);

extern uint32_t sdl_audio_fadein_left;  // frames of fade-in still to apply (1,764 = 40 ms)
extern int g_audio_cycle_resync;        // set after a savestate or rollback load
extern int g_audio_unmute_resync;
extern uint64_t g_legacy_underruns;
extern uint64_t g_turbo_audio_sink_frames;
extern int g_audio_host_rate;
extern uint32_t sdl_audio_device;
extern int s_drc_ready;
extern rab_state s_drc;

}  // extern "C"
