// The host's audio stream. The one place that talks to SDL: one stream per process, fed
// either by a pull callback on SDL's audio thread or by queueing samples from the caller.
#pragma once

#include <cstdint>

extern "C" {

// Signed 16-bit little-endian samples.
inline constexpr int32_t PSX_AUDIO_FORMAT_S16LE = 0x8010;

typedef void (*PsxAudioFeedFn)(void* user, uint8_t* buffer, int bytes);

struct psx_sdl_audio_spec {
    int32_t rate;
    int32_t format;
    uint8_t channels;
    uint16_t frames;
    PsxAudioFeedFn feed;  // null: samples are queued with psx_sdl_audio_queue
    void* user;
};

// Opens the default playback device; returns its id, 0 when refused or failed.
uint32_t psx_sdl_audio_open(const psx_sdl_audio_spec* spec, psx_sdl_audio_spec* obtained);
int psx_sdl_audio_resume(uint32_t device, int rate);
void psx_sdl_audio_close(void);
void psx_sdl_audio_clear(void);
uint32_t psx_sdl_audio_queued_size(void);
int psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes);
// The stream's one lock; the feed callback always runs under it.
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);
// SDL's pull callback: hands the device buffer to the feed callback in pieces.
void psx_sdl_audio_feed(void* user, uint8_t* stream, int bytes);

}  // extern "C"
