// Audio stream over SDL2's audio device API; key names, mouse state and the counter.
#include "platform/sdl_compat.h"

#include <SDL.h>

#include <cstring>

namespace {

SDL_AudioDeviceID s_device;
PsxAudioFeedFn s_feed;
void* s_user;
bool s_subsystem_up;

constexpr int FEED_PIECE_BYTES = 16384;

}  // namespace

void psx_sdl_audio_feed(void*, uint8_t* stream, int bytes) {
    int off = 0;
    while (off < bytes) {
        int n = bytes - off < FEED_PIECE_BYTES ? bytes - off : FEED_PIECE_BYTES;
        PsxAudioFeedFn feed = s_feed;
        if (!feed) break;
        feed(s_user, stream + off, n);
        off += n;
    }
    if (off < bytes) memset(stream + off, 0, (size_t)(bytes - off));
}

uint32_t psx_sdl_audio_open(const psx_sdl_audio_spec* spec, psx_sdl_audio_spec* obtained) {
    if (!spec || s_device) return 0;
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
        s_subsystem_up = true;
    }
    s_feed = spec->feed;
    s_user = spec->user;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = spec->rate;
    want.format = (SDL_AudioFormat)spec->format;
    want.channels = spec->channels;
    want.samples = spec->frames ? spec->frames : 1024;
    want.callback = spec->feed ? psx_sdl_audio_feed : nullptr;
    want.userdata = nullptr;
    SDL_AudioSpec have;
    // No allowed changes: SDL converts from this format and rate to the device.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        s_feed = nullptr;
        s_user = nullptr;
        return 0;
    }
    s_device = dev;
    if (obtained) {
        obtained->rate = have.freq;
        obtained->format = have.format;
        obtained->channels = have.channels;
        obtained->frames = spec->frames;
        obtained->feed = spec->feed;
        obtained->user = spec->user;
    }
    return dev;
}

int psx_sdl_audio_resume(uint32_t, int) {
    if (!s_device) return -1;
    SDL_PauseAudioDevice(s_device, 0);
    return 0;
}

void psx_sdl_audio_close(void) {
    if (s_device) SDL_CloseAudioDevice(s_device);
    s_device = 0;
    s_feed = nullptr;
    s_user = nullptr;
    if (s_subsystem_up) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        s_subsystem_up = false;
    }
}

void psx_sdl_audio_clear(void) {
    if (s_device) SDL_ClearQueuedAudio(s_device);
}

uint32_t psx_sdl_audio_queued_size(void) { return s_device ? SDL_GetQueuedAudioSize(s_device) : 0; }

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
    if (!s_device || !data) return -1;
    return SDL_QueueAudio(s_device, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
    if (s_device) SDL_LockAudioDevice(s_device);
}

void psx_sdl_audio_unlock(uint32_t) {
    if (s_device) SDL_UnlockAudioDevice(s_device);
}

int32_t psx_sdl_key_from_name(const char* name) {
    if (!name || !*name) return 0;
    return (int32_t)SDL_GetKeyFromName(name);
}

int32_t psx_sdl_scancode_from_name(const char* name) {
    if (!name || !*name) return 0;
    return (int32_t)SDL_GetScancodeFromName(name);
}

const char* psx_sdl_key_name(int32_t key) {
    const char* n = SDL_GetKeyName((SDL_Keycode)key);
    return n ? n : "";
}

const char* psx_sdl_scancode_name(int32_t scancode) {
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
    const char* n = SDL_GetScancodeName((SDL_Scancode)scancode);
    return n ? n : "";
}

uint32_t psx_sdl_mouse_buttons(void) { return (uint32_t)SDL_GetMouseState(nullptr, nullptr); }

uint64_t psx_sdl_performance_counter(void) { return (uint64_t)SDL_GetPerformanceCounter(); }
