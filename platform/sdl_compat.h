// The one place that talks to SDL. The host's audio stream: one stream per process, fed
// either by a pull callback on SDL's audio thread or by queueing samples from the caller.
// Key names and codes: SDL2 numbers keys, scancodes, modifiers and mouse buttons as the
// configuration files expect, so codes pass through unchanged.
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

// Key code for a key name ("F5", "Return", "Keypad +"); 0 when unknown. Works before SDL is
// initialised.
int32_t psx_sdl_key_from_name(const char* name);
// Scancode for a key name; 0 when unknown.
int32_t psx_sdl_scancode_from_name(const char* name);
// Name of a key code or scancode; never null, empty when it has none. The text may be
// overwritten by the next call.
const char* psx_sdl_key_name(int32_t key);
const char* psx_sdl_scancode_name(int32_t scancode);
// Buttons held on the mouse: bit 0 left, 1 middle, 2 right, 3 and 4 the side buttons.
uint32_t psx_sdl_mouse_buttons(void);
// The host's high-resolution performance counter.
uint64_t psx_sdl_performance_counter(void);

}  // extern "C"
