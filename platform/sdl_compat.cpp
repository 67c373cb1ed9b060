// Audio stream over SDL2's audio device API; key names, mouse state and the counter.
#include "platform/sdl_compat.h"

#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sdl_api.h"

namespace {

// The versioned runtime name, which dlopen can find without SDL's development package and its
// unversioned link.
constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";

#define PSX_SDL_API_NAME(name) #name,
// The same PSX_SDL_API list is expanded here as strings, so kSdlNames[i] names the function whose
// pointer goes into slot i of PsxSdlApi. load_sdl relies on that order.
constexpr const char* kSdlNames[] = {PSX_SDL_API(PSX_SDL_API_NAME)};
#undef PSX_SDL_API_NAME
constexpr size_t kSdlCount = sizeof(kSdlNames) / sizeof(kSdlNames[0]);
// This compares sizes, not order. It stops the build if PsxSdlApi gains a member the list lacks,
// or the reverse, since the memcpy in load_sdl would then read or write past the end.
static_assert(sizeof(PsxSdlApi) == kSdlCount * sizeof(void*), "one slot per name");

// Set once the table is complete. psx_sdl_quit and psx_sdl_set_main_ready read it to learn whether
// SDL is in use without causing a load themselves.
std::atomic<bool> s_loaded;
std::atomic<bool> s_main_ready;

// Opens the library and resolves each listed name. A missing library or symbol ends the process
// with a message, so whoever gets the table can call any entry without a null check. The library
// handle is not closed, because the pointers must stay valid until exit.
PsxSdlApi load_sdl() {
    void* lib = dlopen(kSdlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "SDL2 could not be loaded: %s\n", dlerror());
        std::exit(1);
    }
    void* slots[kSdlCount];
    for (size_t i = 0; i < kSdlCount; ++i) {
        slots[i] = dlsym(lib, kSdlNames[i]);
        if (!slots[i]) {
            std::fprintf(stderr, "SDL2 could not be loaded: %s has no %s\n", kSdlLibrary, kSdlNames[i]);
            std::exit(1);
        }
    }
    // Looked up directly by name because the table is not filled yet at this point. The flag holds
    // a psx_sdl_set_main_ready call that came before the load.
    if (s_main_ready.load()) reinterpret_cast<void (*)(void)>(dlsym(lib, "SDL_SetMainReady"))();
    PsxSdlApi api;
    // Copying the bytes turns void* slots into function pointers without a cast per signature. It
    // depends on both pointer kinds having the same size, as POSIX dlsym needs too.
    std::memcpy(&api, slots, sizeof api);
    s_loaded.store(true);
    return api;
}

}  // namespace

const PsxSdlApi& psx_sdl_api() {
    // The function-local static makes the first caller do the load and any other thread arriving
    // meanwhile wait for it. Later calls just return the same table.
    static const PsxSdlApi api = load_sdl();
    return api;
}

namespace {

// The last operation of this layer that failed, with SDL's text at that moment: SDL's own error
// text also keeps whatever a harmless call left there (a key name it did not know, say).
std::string s_last_failure;

// Records the failure and hands back the caller's error value, so a wrapper can report and return
// in one expression: failed("SDL_CreateWindow", window) stores "SDL_CreateWindow: <SDL's text>"
// and returns the null window. Call it before any other SDL call that could replace the error
// text.
template <typename T>
T failed(const char* operation, T result) {
    s_last_failure = std::string(operation) + ": " + SDL_GetError();
    return result;
}

}  // namespace

// The pointer is into s_last_failure, so it holds until the next recorded failure or
// psx_sdl_forget_failure. Copy the text to keep it longer. A later success does not clear it; an
// empty string means nothing was recorded since the start or the last forget.
const char* psx_sdl_last_failure(void) { return s_last_failure.c_str(); }
void psx_sdl_forget_failure(void) { s_last_failure.clear(); }

namespace {

// One playback device at a time; 0 means none is open. The audio functions that take a device id
// ignore it and use this one.
SDL_AudioDeviceID s_device;
PsxAudioFeedFn s_feed;
void* s_user;
// True if psx_sdl_audio_open started SDL's audio subsystem itself. Close then shuts down just what
// this layer started and leaves alone audio that was already running.
bool s_subsystem_up;

// Upper limit on the bytes asked of the feed function in one call.
constexpr int FEED_PIECE_BYTES = 16384;

}  // namespace

// SDL's audio callback, run on SDL's audio thread. It splits the request into pieces for the feed
// function: 40000 bytes become calls of 16384, 16384 and 7232. SDL's userdata argument is unused,
// since the feed's own pointer is in s_user.
void psx_sdl_audio_feed(void*, uint8_t* stream, int bytes) {
    int off = 0;
    while (off < bytes) {
        int n = bytes - off < FEED_PIECE_BYTES ? bytes - off : FEED_PIECE_BYTES;
        PsxAudioFeedFn feed = s_feed;
        if (!feed) break;
        feed(s_user, stream + off, n);
        off += n;
    }
    // Reached with bytes left over when there is no feed function. SDL2 does not clear the buffer
    // before the callback, so the rest is zeroed to keep stale data from being played.
    if (off < bytes) memset(stream + off, 0, (size_t)(bytes - off));
}

// Opens the device paused; sound starts with psx_sdl_audio_resume. Returns 0 for a null spec, for
// a device already open, or when SDL fails, and of these just the SDL failures are recorded for
// psx_sdl_last_failure. After a failed open the audio subsystem may still be up, and
// psx_sdl_audio_close releases it.
uint32_t psx_sdl_audio_open(const psx_sdl_audio_spec* spec, psx_sdl_audio_spec* obtained) {
    if (!spec || s_device) return 0;
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return failed("SDL_InitSubSystem(audio)", 0u);
        s_subsystem_up = true;
    }
    // Stored before the device exists, so the callback finds them from its first run. The failure
    // branch below clears them again.
    s_feed = spec->feed;
    s_user = spec->user;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = spec->rate;
    want.format = (SDL_AudioFormat)spec->format;
    want.channels = spec->channels;
    // A frame count of 0 asks for 1024 sample frames per buffer.
    want.samples = spec->frames ? spec->frames : 1024;
    // A feed function selects SDL's callback mode. With none, the device works in queue mode and
    // takes its data from psx_sdl_audio_queue; SDL refuses queued data on a device that has a
    // callback.
    want.callback = spec->feed ? psx_sdl_audio_feed : nullptr;
    want.userdata = nullptr;
    SDL_AudioSpec have;
    // No allowed changes: SDL converts from this format and rate to the device.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        s_feed = nullptr;
        s_user = nullptr;
        return failed("SDL_OpenAudioDevice", 0u);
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

// Both arguments are ignored. Clears the paused state SDL opens devices in; the result is -1 if no
// device is open.
int psx_sdl_audio_resume(uint32_t, int) {
    if (!s_device) return -1;
    SDL_PauseAudioDevice(s_device, 0);
    return 0;
}

void psx_sdl_audio_close(void) {
    // The device is closed first, because after that SDL no longer runs the callback and the feed
    // and its user pointer can be dropped without it seeing half of the change.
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

// Bytes queued but not yet handed to the device. It is 0 with no device, and also in callback
// mode, where SDL has no queue.
uint32_t psx_sdl_audio_queued_size(void) { return s_device ? SDL_GetQueuedAudioSize(s_device) : 0; }

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
    if (!s_device || !data) return -1;
    return SDL_QueueAudio(s_device, data, bytes) == 0 ? 0 : -1;
}

// Keeps the audio callback from running until psx_sdl_audio_unlock, so data shared with the feed
// function can be changed. Hold it briefly, since the audio thread waits meanwhile, and pair each
// lock with an unlock.
void psx_sdl_audio_lock(uint32_t) {
    if (s_device) SDL_LockAudioDevice(s_device);
}

void psx_sdl_audio_unlock(uint32_t) {
    if (s_device) SDL_UnlockAudioDevice(s_device);
}

int32_t psx_sdl_key_from_name(const char* name) {
    // Null and empty names give 0, the unknown key, without calling SDL, so they leave no error
    // text behind. SDL gives 0 for a name it does not know as well.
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
    // SDL reports an error for a scancode outside its table. The check turns that, and the unknown
    // scancode 0, into an empty name.
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
    const char* n = SDL_GetScancodeName((SDL_Scancode)scancode);
    return n ? n : "";
}

uint32_t psx_sdl_mouse_buttons(void) { return (uint32_t)SDL_GetMouseState(nullptr, nullptr); }

// A raw count that means nothing alone: divide the difference of two readings by
// psx_sdl_perf_frequency to get seconds.
uint64_t psx_sdl_performance_counter(void) { return (uint64_t)SDL_GetPerformanceCounter(); }

// ---- Presentation: window, displays, renderer, streaming textures, clocks ----

namespace {

// Display ids handed out are SDL's index plus one, leaving 0 for "no display": index 0 becomes 1,
// and SDL's error result -1 becomes 0. display_index undoes it, so 1 gives 0 and 0 gives -1, which
// callers test before asking SDL.
uint32_t display_id(int index) { return index < 0 ? 0u : (uint32_t)index + 1u; }
int display_index(uint32_t id) { return id == 0 ? -1 : (int)id - 1; }

// SDL2 rates are whole numbers, so a 59.94 Hz mode arrives here already rounded or truncated. A
// rate of 0 means unknown and stays 0. The pixel format is dropped.
void mode_from_sdl(const SDL_DisplayMode& m, PsxSdlMode* out) {
    out->w = m.w;
    out->h = m.h;
    out->refresh_hz = (float)m.refresh_rate;
}

}  // namespace

int psx_sdl_video_init(void) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 0 : failed("SDL_InitSubSystem(video)", -1);
}

// SDL's current error text, which other calls may have replaced since; psx_sdl_last_failure keeps
// the text from the moment of the failure.
const char* psx_sdl_error(void) { return SDL_GetError(); }


namespace {

// SDL2 falls back to its offscreen driver when no display answers; SDL3 takes the offscreen and
// dummy drivers only when asked for them. A window nobody can see is a failed start here too.
int init_with_display(Uint32 flags) {
    if (SDL_Init(flags) != 0) return failed("SDL_Init", -1);
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (!asked || !*asked) && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        // SDL_Quit ends all subsystems, not just those in flags. The error is set after it so that
        // shutdown cannot overwrite the text failed() is about to copy.
        SDL_Quit();
        SDL_SetError("no display available (SDL offered only its %s video driver)", driver);
        return failed("SDL_Init", -1);
    }
    return 0;
}

}  // namespace

int psx_sdl_host_init(void) {
    if (SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER)) return 0;
    return init_with_display(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
}

int psx_sdl_init_video_only(void) { return init_with_display(SDL_INIT_VIDEO); }

void psx_sdl_quit(void) {
    // Without this check, quitting would load the library just to shut it down.
    if (s_loaded.load()) SDL_Quit();
}

void psx_sdl_set_hint(const char* name, const char* value, int override) {
    // With override set, the value wins over an environment variable of the same name; at normal
    // priority the environment variable wins.
    SDL_SetHintWithPriority(name, value, override ? SDL_HINT_OVERRIDE : SDL_HINT_NORMAL);
}

// SDL allocates the path, so it is copied and then released with SDL_free, not free. An empty
// string means SDL could not tell.
std::string psx_sdl_base_path(void) {
    char* p = SDL_GetBasePath();
    if (!p) return std::string();
    std::string out(p);
    SDL_free(p);
    return out;
}

// Wraps the caller's pixels in a surface without copying them. The rows must be packed, w * 4
// bytes each: 256 bytes for a 64-pixel icon. ABGR8888 names the order inside a 32-bit value, which
// on a little-endian machine is R, G, B, A in memory.
int psx_sdl_set_window_icon_rgba(SDL_Window* window, const uint8_t* rgba, int w, int h) {
    if (!window || !rgba || w <= 0 || h <= 0) return -1;
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (!surface) return -1;
    SDL_SetWindowIcon(window, surface);
    // The surface can go at once because SDL_SetWindowIcon converts it into a copy the window
    // owns. Freeing it leaves the caller's pixel buffer alone.
    SDL_FreeSurface(surface);
    return 0;
}

// Translates the PSX_SDL_WIN_ bits one by one, as their values need not match SDL's. Fullscreen
// and input focus are not accepted here; fullscreen is entered later through
// psx_sdl_set_window_fullscreen. A null title becomes an empty one.
SDL_Window* psx_sdl_create_window(const char* title, int w, int h, uint32_t flags) {
    Uint32 f = 0;
    if (flags & PSX_SDL_WIN_HIDDEN) f |= SDL_WINDOW_HIDDEN;
    if (flags & PSX_SDL_WIN_RESIZABLE) f |= SDL_WINDOW_RESIZABLE;
    if (flags & PSX_SDL_WIN_OPENGL) f |= SDL_WINDOW_OPENGL;
    if (flags & PSX_SDL_WIN_BORDERLESS) f |= SDL_WINDOW_BORDERLESS;
    if (flags & PSX_SDL_WIN_MAXIMIZED) f |= SDL_WINDOW_MAXIMIZED;
    if (flags & PSX_SDL_WIN_HIGH_DENSITY) f |= SDL_WINDOW_ALLOW_HIGHDPI;
    SDL_Window* window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, f);
    return window ? window : failed("SDL_CreateWindow", window);
}

void psx_sdl_destroy_window(SDL_Window* window) {
    if (window) SDL_DestroyWindow(window);
}

// The reverse translation, for the window's present state. It adds fullscreen and input focus to
// the bits used at creation but does not report high density.
uint32_t psx_sdl_window_flags(SDL_Window* window) {
    if (!window) return 0;
    Uint32 f = SDL_GetWindowFlags(window);
    uint32_t out = 0;
    if (f & SDL_WINDOW_HIDDEN) out |= PSX_SDL_WIN_HIDDEN;
    if (f & SDL_WINDOW_RESIZABLE) out |= PSX_SDL_WIN_RESIZABLE;
    if (f & SDL_WINDOW_OPENGL) out |= PSX_SDL_WIN_OPENGL;
    if (f & SDL_WINDOW_BORDERLESS) out |= PSX_SDL_WIN_BORDERLESS;
    if (f & SDL_WINDOW_MAXIMIZED) out |= PSX_SDL_WIN_MAXIMIZED;
    if (f & SDL_WINDOW_FULLSCREEN) out |= PSX_SDL_WIN_FULLSCREEN;
    if (f & SDL_WINDOW_INPUT_FOCUS) out |= PSX_SDL_WIN_INPUT_FOCUS;
    return out;
}

void psx_sdl_window_position(SDL_Window* window, int* x, int* y) { SDL_GetWindowPosition(window, x, y); }
void psx_sdl_set_window_position(SDL_Window* window, int x, int y) { SDL_SetWindowPosition(window, x, y); }
void psx_sdl_window_size(SDL_Window* window, int* w, int* h) { SDL_GetWindowSize(window, w, h); }
void psx_sdl_set_window_size(SDL_Window* window, int w, int h) { SDL_SetWindowSize(window, w, h); }
const char* psx_sdl_window_title(SDL_Window* window) { return window ? SDL_GetWindowTitle(window) : ""; }
void psx_sdl_set_window_title(SDL_Window* window, const char* title) { SDL_SetWindowTitle(window, title); }
void psx_sdl_restore_window(SDL_Window* window) { SDL_RestoreWindow(window); }
void psx_sdl_maximize_window(SDL_Window* window) { SDL_MaximizeWindow(window); }
// Takes in window events that have already arrived, so size and position queries reflect them. It
// does not wait, so a change the window manager has yet to make can still be outstanding.
void psx_sdl_sync_window(SDL_Window*) { SDL_PumpEvents(); }
void psx_sdl_set_window_bordered(SDL_Window* window, int bordered) {
    SDL_SetWindowBordered(window, bordered ? SDL_TRUE : SDL_FALSE);
}
void psx_sdl_set_window_resizable(SDL_Window* window, int resizable) {
    SDL_SetWindowResizable(window, resizable ? SDL_TRUE : SDL_FALSE);
}

// Chooses the mode used while the window is in real fullscreen; it does not enter fullscreen. A
// null mode goes back to SDL's default, the window's size with the desktop's format and rate.
int psx_sdl_set_window_fullscreen_mode(SDL_Window* window, const PsxSdlMode* mode) {
    if (!mode) return SDL_SetWindowDisplayMode(window, nullptr) == 0 ? 0 : failed("SDL_SetWindowDisplayMode", -1);
    SDL_DisplayMode m;
    SDL_zero(m);
    m.w = mode->w;
    m.h = mode->h;
    // Rounds to the whole rates SDL2 uses: 59.94 + 0.5 = 60.44, which becomes 60. A plain cast
    // would give 59 and miss the mode.
    m.refresh_rate = (int)(mode->refresh_hz + 0.5f);
    return SDL_SetWindowDisplayMode(window, &m) == 0 ? 0 : failed("SDL_SetWindowDisplayMode", -1);
}

int psx_sdl_set_window_fullscreen(SDL_Window* window, int on) {
    // SDL_WINDOW_FULLSCREEN is the kind that switches the display mode, so the mode given to
    // psx_sdl_set_window_fullscreen_mode applies here.
    return SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN : 0) == 0 ? 0 : failed("SDL_SetWindowFullscreen", -1);
}

void psx_sdl_show_cursor(int show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }
// SDL_QUERY asks for the state without changing it.
int psx_sdl_cursor_visible(void) { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE ? 1 : 0; }
void psx_sdl_pump_events(void) { SDL_PumpEvents(); }

uint32_t psx_sdl_display_for_window(SDL_Window* window) {
    return window ? display_id(SDL_GetWindowDisplayIndex(window)) : 0;
}

// SDL2 puts the primary display at index 0, which is id 1 here.
uint32_t psx_sdl_primary_display(void) { return SDL_GetNumVideoDisplays() > 0 ? 1u : 0u; }

// Returns -1 for id 0 or an id SDL does not know, and then leaves out untouched. The usable-bounds
// and display-mode queries below follow the same rule.
int psx_sdl_display_bounds(uint32_t display, PsxSdlRect* out) {
    SDL_Rect r;
    if (display_index(display) < 0 || SDL_GetDisplayBounds(display_index(display), &r) != 0) return -1;
    *out = PsxSdlRect{r.x, r.y, r.w, r.h};
    return 0;
}

int psx_sdl_display_usable_bounds(uint32_t display, PsxSdlRect* out) {
    SDL_Rect r;
    if (display_index(display) < 0 || SDL_GetDisplayUsableBounds(display_index(display), &r) != 0) return -1;
    *out = PsxSdlRect{r.x, r.y, r.w, r.h};
    return 0;
}

int psx_sdl_current_display_mode(uint32_t display, PsxSdlMode* out) {
    SDL_DisplayMode m;
    if (display_index(display) < 0 || SDL_GetCurrentDisplayMode(display_index(display), &m) != 0) return -1;
    mode_from_sdl(m, out);
    return 0;
}

int psx_sdl_desktop_display_mode(uint32_t display, PsxSdlMode* out) {
    SDL_DisplayMode m;
    if (display_index(display) < 0 || SDL_GetDesktopDisplayMode(display_index(display), &m) != 0) return -1;
    mode_from_sdl(m, out);
    return 0;
}

// Fills at most max entries but returns how many modes the display has, so with 40 modes and max
// 32 it writes 32 and returns 40. Limit the result to max before walking the array. With max 0 it
// just counts.
int psx_sdl_fullscreen_display_modes(uint32_t display, PsxSdlMode* out, int max) {
    const int index = display_index(display);
    if (index < 0) return 0;
    const int n = SDL_GetNumDisplayModes(index);
    if (n <= 0) return 0;
    for (int i = 0; i < n && i < max; i++) {
        SDL_DisplayMode m;
        // If a mode cannot be read, the count stops at the entries already filled.
        if (SDL_GetDisplayMode(index, i, &m) != 0) return i;
        mode_from_sdl(m, &out[i]);
    }
    return n;
}

// Asks SDL for the nearest mode, and fails with -1 if the display is unknown or has no mode large
// enough. The format is left at zero, which lets SDL use the desktop's.
int psx_sdl_closest_fullscreen_mode(uint32_t display, int w, int h, float refresh_hz, PsxSdlMode* out) {
    SDL_DisplayMode want;
    SDL_zero(want);
    want.w = w;
    want.h = h;
    want.refresh_rate = (int)(refresh_hz + 0.5f);
    SDL_DisplayMode got;
    const int index = display_index(display);
    if (index < 0 || !SDL_GetClosestDisplayMode(index, &want, &got)) return -1;
    // SDL2 hands the requested rate back for a mode whose own rate is unknown; SDL3 answers 0
    // there, so a rate no listed mode has is reported as unknown.
    bool listed = false;
    // Say the display lists 1920x1080 with rate 0 and 60 was asked for: SDL returns 1920x1080 at
    // 60, no listed entry matches on rate, and out gets a refresh_hz of 0.
    for (int i = 0, n = SDL_GetNumDisplayModes(index); i < n && !listed; ++i) {
        SDL_DisplayMode m;
        listed = SDL_GetDisplayMode(index, i, &m) == 0 && m.w == got.w && m.h == got.h && m.format == got.format &&
                 m.refresh_rate == got.refresh_rate;
    }
    if (!listed) got.refresh_rate = 0;
    mode_from_sdl(got, out);
    return 0;
}

float psx_sdl_display_pixel_density(uint32_t) { return 1.0f; }

// Asks for a 3.3 core context with double buffering and an 8-bit stencil. Call it after video is
// initialised, because SDL resets these attributes then, and before creating the OpenGL window,
// whose pixel format is chosen from them.
void psx_sdl_gl_core_attributes(void) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

SDL_Renderer* psx_sdl_renderer_create(SDL_Window* window) {
    if (!window) return nullptr;
    // Index -1 takes the first driver that works and flags 0 demands no feature, so vsync is left
    // to psx_sdl_set_render_vsync.
    SDL_Renderer* r = SDL_CreateRenderer(window, -1, 0);
    return r ? r : failed("SDL_CreateRenderer", r);
}
void psx_sdl_renderer_destroy(SDL_Renderer* renderer) {
    if (renderer) SDL_DestroyRenderer(renderer);
}
int psx_sdl_set_render_vsync(SDL_Renderer* renderer, int on) {
    return SDL_RenderSetVSync(renderer, on ? 1 : 0) == 0 ? 0 : -1;
}
void psx_sdl_render_draw_color(SDL_Renderer* renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    SDL_SetRenderDrawColor(renderer, r, g, b, a);
}
void psx_sdl_render_clear(SDL_Renderer* renderer) { SDL_RenderClear(renderer); }
void psx_sdl_render_present(SDL_Renderer* renderer) { SDL_RenderPresent(renderer); }

// A size of 0 by 0 turns logical scaling off.
void psx_sdl_set_logical_presentation(SDL_Renderer* renderer, int w, int h) {
    SDL_RenderSetLogicalSize(renderer, w, h);
}
void psx_sdl_logical_presentation(SDL_Renderer* renderer, int* w, int* h) { SDL_RenderGetLogicalSize(renderer, w, h); }

int psx_sdl_render_output_size(SDL_Renderer* renderer, int* w, int* h) {
    return SDL_GetRendererOutputSize(renderer, w, h) == 0 ? 0 : -1;
}

// A null src means the whole texture and a null dst the whole target. The local rectangles are
// filled just when they are passed on.
int psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const PsxSdlRect* src, const PsxSdlRect* dst) {
    SDL_Rect s;
    if (src) s = SDL_Rect{src->x, src->y, src->w, src->h};
    SDL_FRect d;
    if (dst) d = SDL_FRect{(float)dst->x, (float)dst->y, (float)dst->w, (float)dst->h};
    return SDL_RenderCopyF(renderer, texture, src ? &s : nullptr, dst ? &d : nullptr);
}

// Returns the output as packed RGB rows in a malloc buffer that the caller must free; 640x480
// gives 921600 bytes with rows of 1920. Call it after drawing and before presenting, since the
// back buffer's content is undefined once presented. On failure it returns null and leaves w and h
// alone.
uint8_t* psx_sdl_render_read_rgb24(SDL_Renderer* renderer, int* w, int* h) {
    int ow = 0, oh = 0;
    if (!renderer || SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return nullptr;
    // Widened before multiplying so that a large output cannot overflow int.
    uint8_t* out = (uint8_t*)malloc((size_t)ow * (size_t)oh * 3);
    if (!out) return nullptr;
    // Read with logical scaling off so that the whole output, not the letterboxed area, is read.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    if (lw || lh) SDL_RenderSetLogicalSize(renderer, 0, 0);
    const int rc = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, out, ow * 3);
    // Restored before rc is checked, so a failed read does not leave the renderer without its
    // logical size.
    if (lw || lh) SDL_RenderSetLogicalSize(renderer, lw, lh);
    if (rc != 0) {
        free(out);
        return nullptr;
    }
    *w = ow;
    *h = oh;
    return out;
}

SDL_Texture* psx_sdl_texture_create(SDL_Renderer* renderer, int w, int h) {
    // Streaming access is what allows psx_sdl_texture_lock. Each pixel is a 32-bit value with
    // alpha in the top byte and blue in the lowest.
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    return t ? t : failed("SDL_CreateTexture", t);
}
void psx_sdl_texture_destroy(SDL_Texture* texture) {
    if (texture) SDL_DestroyTexture(texture);
}
int psx_sdl_texture_scale_linear(SDL_Texture* texture, int linear) {
    return SDL_SetTextureScaleMode(texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}
int psx_sdl_texture_blend(SDL_Texture* texture, int on) {
    return SDL_SetTextureBlendMode(texture, on ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
}
int psx_sdl_texture_update(SDL_Texture* texture, const PsxSdlRect* rect, const void* pixels, int pitch) {
    SDL_Rect r;
    if (rect) r = SDL_Rect{rect->x, rect->y, rect->w, rect->h};
    return SDL_UpdateTexture(texture, rect ? &r : nullptr, pixels, pitch);
}
// Locks the whole texture for writing. The memory need not hold the previous picture, so write
// every pixel, and step rows by the returned pitch, which can be more than w * 4. The changes take
// effect at psx_sdl_texture_unlock.
int psx_sdl_texture_lock(SDL_Texture* texture, void** pixels, int* pitch) {
    return SDL_LockTexture(texture, nullptr, pixels, pitch);
}
void psx_sdl_texture_unlock(SDL_Texture* texture) { SDL_UnlockTexture(texture); }

uint64_t psx_sdl_ticks_ms(void) { return SDL_GetTicks64(); }
uint64_t psx_sdl_perf_frequency(void) { return SDL_GetPerformanceFrequency(); }

// The array belongs to SDL, is indexed by scancode and must not be freed. Its contents change as
// events are pumped.
const uint8_t* psx_sdl_keyboard_state(int* count) { return SDL_GetKeyboardState(count); }
uint32_t psx_sdl_modifier_state(void) { return (uint32_t)SDL_GetModState(); }

// ---- Input block: gamepads, keyboard, mouse mode and host events ----

static_assert(PSX_SDLK_F1 == SDLK_F1 && PSX_SDLK_F2 == SDLK_F2 && PSX_SDLK_F5 == SDLK_F5 && PSX_SDLK_F7 == SDLK_F7 &&
              PSX_SDLK_F8 == SDLK_F8 && PSX_SDLK_F9 == SDLK_F9);
// These checks matter because key, scancode and modifier values cross this layer untranslated:
// psx_sdl_poll_event copies them out and psx_sdl_push_event copies them back in. A constant that
// differed would silently match the wrong key.
static_assert(PSX_SDLK_RETURN == SDLK_RETURN && PSX_SDLK_ESCAPE == SDLK_ESCAPE && PSX_SDLK_C == SDLK_c &&
              PSX_SDLK_EQUALS == SDLK_EQUALS && PSX_SDLK_MINUS == SDLK_MINUS && PSX_SDLK_SPACE == SDLK_SPACE);
static_assert(PSX_SDLK_RIGHT == SDLK_RIGHT && PSX_SDLK_LEFT == SDLK_LEFT && PSX_SDLK_DOWN == SDLK_DOWN &&
              PSX_SDLK_UP == SDLK_UP && PSX_SDLK_KP_ENTER == SDLK_KP_ENTER && PSX_SDLK_DELETE == SDLK_DELETE &&
              PSX_SDLK_BACKSPACE == SDLK_BACKSPACE && PSX_SDLK_PAGEUP == SDLK_PAGEUP &&
              PSX_SDLK_PAGEDOWN == SDLK_PAGEDOWN);
static_assert(PSX_SCANCODE_L == SDL_SCANCODE_L && PSX_SCANCODE_RETURN == SDL_SCANCODE_RETURN &&
              PSX_SCANCODE_SPACE == SDL_SCANCODE_SPACE && PSX_SCANCODE_KP_ENTER == SDL_SCANCODE_KP_ENTER);
static_assert(PSX_KMOD_LSHIFT == KMOD_LSHIFT && PSX_KMOD_RSHIFT == KMOD_RSHIFT && PSX_KMOD_LCTRL == KMOD_LCTRL &&
              PSX_KMOD_RCTRL == KMOD_RCTRL && PSX_KMOD_LALT == KMOD_LALT && PSX_KMOD_RALT == KMOD_RALT &&
              PSX_KMOD_LGUI == KMOD_LGUI && PSX_KMOD_RGUI == KMOD_RGUI);

namespace {

// PsxSdlGamepad is another name for SDL's controller handle. The pointer is cast back before use
// and not read through here.
SDL_GameController* as_sdl(PsxSdlGamepad* pad) { return reinterpret_cast<SDL_GameController*>(pad); }
PsxSdlGamepad* as_psx(SDL_GameController* gc) { return reinterpret_cast<PsxSdlGamepad*>(gc); }

// SDL3 instance ids start at 1 (0 is "none"); SDL2's start at 0. Ids leave this file in
// SDL3's form.
int32_t id_of(SDL_JoystickID sdl2) { return sdl2 < 0 ? -1 : sdl2 + 1; }
// The inverse of id_of: 1 becomes 0, while 0 and negative ids become -1, which SDL2 treats as no
// joystick.
SDL_JoystickID sdl2_of(int32_t id) { return id <= 0 ? -1 : id - 1; }

// Finds the device's present index by searching, because SDL2 renumbers indices when devices come
// and go while instance ids stay fixed. Use the result at once and do not store it. Returns -1 if
// the device is gone.
int device_index_of(int32_t instance_id) {
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (id_of(SDL_JoystickGetDeviceInstanceID(i)) == instance_id) return i;
    return -1;
}

std::string guid_text(SDL_JoystickGUID guid) {
    // SDL writes 32 hex digits and a terminator, so 33 bytes would do.
    char buf[64];
    SDL_JoystickGetGUIDString(guid, buf, sizeof buf);
    return buf;
}

// SDL3 has misc buttons 21..25 that SDL2 lacks.
constexpr int SDL2_BUTTON_COUNT = SDL_CONTROLLER_BUTTON_MAX;

}  // namespace

int psx_sdl_input_init(void) { return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) == 0 ? 0 : -1; }

// SDL counts subsystem starts, so each successful psx_sdl_input_init needs one call of this.
void psx_sdl_input_quit(void) { SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS); }

int psx_sdl_joystick_ids(int32_t* out, int max) {
    int n = SDL_NumJoysticks(), k = 0;
    for (int i = 0; i < n && k < max; ++i) {
        int32_t id = id_of(SDL_JoystickGetDeviceInstanceID(i));
        // A device that vanished during the loop yields -1 and is skipped, so the result can be
        // smaller than SDL's count.
        if (id > 0) out[k++] = id;
    }
    return k;
}

bool psx_sdl_is_gamepad(int32_t instance_id) {
    int idx = device_index_of(instance_id);
    return idx >= 0 && SDL_IsGameController(idx);
}

std::string psx_sdl_joystick_guid_text(int32_t instance_id) {
    int idx = device_index_of(instance_id);
    return idx < 0 ? std::string() : guid_text(SDL_JoystickGetDeviceGUID(idx));
}

// SDL counts opens of the same controller, so each successful open needs its own
// psx_sdl_gamepad_close.
PsxSdlGamepad* psx_sdl_gamepad_open(int32_t instance_id) {
    int idx = device_index_of(instance_id);
    return idx < 0 ? nullptr : as_psx(SDL_GameControllerOpen(idx));
}

// Finds a controller that is already open and adds no reference, so its result must not be closed
// on its own account. It is null if nobody has opened that controller.
PsxSdlGamepad* psx_sdl_gamepad_from_id(int32_t instance_id) {
    return as_psx(SDL_GameControllerFromInstanceID(sdl2_of(instance_id)));
}

void psx_sdl_gamepad_close(PsxSdlGamepad* pad) {
    if (pad) SDL_GameControllerClose(as_sdl(pad));
}

bool psx_sdl_gamepad_connected(PsxSdlGamepad* pad) {
    return pad && SDL_GameControllerGetAttached(as_sdl(pad)) == SDL_TRUE;
}

int32_t psx_sdl_gamepad_instance(PsxSdlGamepad* pad) {
    SDL_Joystick* js = pad ? SDL_GameControllerGetJoystick(as_sdl(pad)) : nullptr;
    return js ? id_of(SDL_JoystickInstanceID(js)) : -1;
}

std::string psx_sdl_gamepad_guid_text(PsxSdlGamepad* pad) {
    SDL_Joystick* js = pad ? SDL_GameControllerGetJoystick(as_sdl(pad)) : nullptr;
    return js ? guid_text(SDL_JoystickGetGUID(js)) : std::string();
}

const char* psx_sdl_gamepad_name(PsxSdlGamepad* pad) { return pad ? SDL_GameControllerName(as_sdl(pad)) : nullptr; }

bool psx_sdl_gamepad_button(PsxSdlGamepad* pad, int button) {
    // SDL3 button numbers that SDL2 lacks read as not pressed, so a binding to one of them is
    // harmless here.
    if (!pad || button < 0 || button >= SDL2_BUTTON_COUNT) return false;
    return SDL_GameControllerGetButton(as_sdl(pad), (SDL_GameControllerButton)button) != 0;
}

int psx_sdl_gamepad_axis(PsxSdlGamepad* pad, int axis) {
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    // Sticks run from -32768 to 32767 and triggers from 0 to 32767. Since 0 is also the answer for
    // a bad pad or axis, use psx_sdl_gamepad_has_axis to tell them apart.
    return SDL_GameControllerGetAxis(as_sdl(pad), (SDL_GameControllerAxis)axis);
}

bool psx_sdl_gamepad_has_axis(PsxSdlGamepad* pad, int axis) {
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return false;
    return SDL_GameControllerHasAxis(as_sdl(pad), (SDL_GameControllerAxis)axis) == SDL_TRUE;
}

int psx_sdl_gamepad_rumble(PsxSdlGamepad* pad, uint16_t low, uint16_t high, uint32_t ms) {
    if (!pad) return -1;
    return SDL_GameControllerRumble(as_sdl(pad), low, high, ms) == 0 ? 0 : -1;
}

// Works by device index, so the controller need not be open.
const char* psx_sdl_gamepad_name_for_id(int32_t instance_id) {
    int idx = device_index_of(instance_id);
    return idx < 0 ? nullptr : SDL_GameControllerNameForIndex(idx);
}

const char* psx_sdl_gamepad_button_name(int button) {
    if (button < 0 || button >= SDL2_BUTTON_COUNT) return nullptr;
    return SDL_GameControllerGetStringForButton((SDL_GameControllerButton)button);
}

const char* psx_sdl_gamepad_axis_name(int axis) {
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return nullptr;
    return SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)axis);
}

namespace {

// The positional names SDL3 gives the buttons SDL2 names after one pad's labels, and the buttons
// SDL2 never had; SDL2's own names ("a", "paddle1") are looked up after these.
struct ButtonName {
    const char* name;
    int button;
};
constexpr ButtonName kSdl3ButtonNames[] = {
    {"south", 0},          {"east", 1},          {"west", 2},           {"north", 3},
    {"right_paddle1", 16}, {"left_paddle1", 17}, {"right_paddle2", 18}, {"left_paddle2", 19},
    {"misc2", 21},         {"misc3", 22},        {"misc4", 23},         {"misc5", 24},
    {"misc6", 25},
};

}  // namespace

// The table is searched first, ignoring case, then SDL2's own names. "South" gives 0 from the
// table and "a" gives 0 from SDL; an unknown name gives -1. Results from 21 up are valid names,
// but psx_sdl_gamepad_button reports them as not pressed.
int psx_sdl_gamepad_button_from_string(const char* name) {
    if (!name) return -1;
    for (const ButtonName& b : kSdl3ButtonNames)
        if (SDL_strcasecmp(name, b.name) == 0) return b.button;
    return (int)SDL_GameControllerGetButtonFromString(name);
}

int psx_sdl_gamepad_axis_from_string(const char* name) {
    return name ? (int)SDL_GameControllerGetAxisFromString(name) : -1;
}

int psx_sdl_set_relative_mouse(bool on) { return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0 ? 0 : -1; }

// Returns 1 whenever an event was taken from the queue, even one with no translation, whose type
// keeps its zero-initialised value. Loops should run until 0 and skip types they do not know. A
// null ev removes one event and discards it.
int psx_sdl_poll_event(PsxHostEvent* ev) {
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return 0;
    if (!ev) return 1;
    *ev = PsxHostEvent{};
    // SDL2 stamps events in milliseconds: 1500 becomes 1500000000 ns. The cast comes first because
    // the product does not fit in 32 bits.
    ev->timestamp_ns = (uint64_t)e.common.timestamp * 1000000ull;
    switch (e.type) {
    case SDL_QUIT:
        ev->type = PSX_HOST_EV_QUIT;
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        ev->type = e.type == SDL_KEYDOWN ? PSX_HOST_EV_KEY_DOWN : PSX_HOST_EV_KEY_UP;
        ev->key = e.key.keysym.sym;
        ev->scancode = e.key.keysym.scancode;
        ev->mod = e.key.keysym.mod;
        ev->repeat = e.key.repeat;
        break;
    case SDL_CONTROLLERDEVICEADDED:
        // SDL2 names the device index here; SDL3 the instance id.
        ev->type = PSX_HOST_EV_GAMEPAD_ADDED;
        ev->which = id_of(SDL_JoystickGetDeviceInstanceID(e.cdevice.which));
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        ev->type = PSX_HOST_EV_GAMEPAD_REMOVED;
        // Unlike the added event, this one already carries the instance id, and it has to, since
        // the device no longer has an index.
        ev->which = id_of(e.cdevice.which);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        ev->type = e.type == SDL_CONTROLLERBUTTONDOWN ? PSX_HOST_EV_GAMEPAD_BUTTON_DOWN : PSX_HOST_EV_GAMEPAD_BUTTON_UP;
        ev->which = id_of(e.cbutton.which);
        ev->button = e.cbutton.button;
        break;
    case SDL_CONTROLLERAXISMOTION:
        ev->type = PSX_HOST_EV_GAMEPAD_AXIS;
        ev->which = id_of(e.caxis.which);
        ev->axis = e.caxis.axis;
        ev->value = e.caxis.value;
        break;
    case SDL_MOUSEMOTION:
        ev->type = PSX_HOST_EV_MOUSE_MOTION;
        ev->x = (float)e.motion.x;
        ev->y = (float)e.motion.y;
        ev->dx = (float)e.motion.xrel;
        ev->dy = (float)e.motion.yrel;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        ev->type = e.type == SDL_MOUSEBUTTONDOWN ? PSX_HOST_EV_MOUSE_BUTTON_DOWN : PSX_HOST_EV_MOUSE_BUTTON_UP;
        ev->button = e.button.button;
        ev->x = (float)e.button.x;
        ev->y = (float)e.button.y;
        break;
    case SDL_MOUSEWHEEL:
        ev->type = PSX_HOST_EV_MOUSE_WHEEL;
        ev->dx = (float)e.wheel.x;
        ev->dy = (float)e.wheel.y;
        break;
    case SDL_WINDOWEVENT:
        // Other window events pass through with the type left at its zero value.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) ev->type = PSX_HOST_EV_WINDOW_FOCUS_LOST;
        break;
    default:
        break;
    }
    return 1;
}

int psx_sdl_wait_event(PsxHostEvent* ev, int timeout_ms) {
    // A null event pointer makes SDL wait without removing anything, so the event is still queued
    // for the poll that follows. A result of 0 means the time ran out or SDL failed.
    if (!SDL_WaitEventTimeout(nullptr, timeout_ms)) return 0;
    return psx_sdl_poll_event(ev);
}

// Shows a box with the given buttons and returns the position of the one chosen, because each
// button's id is its place in the array. The result stays -1 if the box could not be shown or was
// closed without a choice. No button is tied to Return or Escape.
int psx_sdl_message_box(void* window, const char* title, const char* text, const char* const* buttons, int count) {
    std::vector<SDL_MessageBoxButtonData> data((size_t)(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) data[(size_t)i] = SDL_MessageBoxButtonData{0, i, buttons[i]};
    SDL_MessageBoxData box;
    SDL_zero(box);
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.window = static_cast<SDL_Window*>(window);
    box.title = title;
    box.message = text;
    box.numbuttons = count;
    box.buttons = data.data();
    int choice = -1;
    SDL_ShowMessageBox(&box, &choice);
    return choice;
}

// The reverse of psx_sdl_poll_event for quit, key and gamepad arrival or removal; other types give
// -1. A pushed key shows up as an event but does not change psx_sdl_keyboard_state.
int psx_sdl_push_event(const PsxHostEvent* ev) {
    if (!ev) return -1;
    SDL_Event e;
    SDL_zero(e);
    switch (ev->type) {
    case PSX_HOST_EV_QUIT:
        e.type = SDL_QUIT;
        break;
    case PSX_HOST_EV_KEY_DOWN:
    case PSX_HOST_EV_KEY_UP:
        e.type = ev->type == PSX_HOST_EV_KEY_DOWN ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = ev->type == PSX_HOST_EV_KEY_DOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = ev->key;
        e.key.keysym.scancode = (SDL_Scancode)ev->scancode;
        e.key.keysym.mod = ev->mod;
        e.key.repeat = ev->repeat;
        break;
    case PSX_HOST_EV_GAMEPAD_ADDED: {
        // SDL2 expects a device index here, so the device must be present. Instance id 3 is turned
        // into its current index, and polling turns that back into 3.
        int idx = device_index_of(ev->which);
        if (idx < 0) return -1;
        e.type = SDL_CONTROLLERDEVICEADDED;
        e.cdevice.which = idx;
        break;
    }
    case PSX_HOST_EV_GAMEPAD_REMOVED:
        e.type = SDL_CONTROLLERDEVICEREMOVED;
        e.cdevice.which = sdl2_of(ev->which);
        break;
    default:
        return -1;
    }
    e.common.timestamp = (Uint32)(ev->timestamp_ns / 1000000ull);
    // SDL returns 1 when the event was queued and 0 when an event filter dropped it; both a drop
    // and an error become -1.
    return SDL_PushEvent(&e) == 1 ? 0 : -1;
}

// Creates a software gamepad and returns its instance id, or -1. SDL calls rumble with user as its
// first argument, so what user points to must outlive the device.
int32_t psx_sdl_virtual_gamepad_attach(const char* name, uint16_t vendor, uint16_t product,
                                       PsxSdlVirtualRumbleFn rumble, void* user) {
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = 15;
    d.vendor_id = vendor;
    d.product_id = product;
    // The masks tell SDL which controller inputs exist: 15 buttons give 0x7FFF, numbers 0 to 14,
    // and six axes give 0x3F. Keep them in step with nbuttons and naxes.
    d.button_mask = (1u << 15) - 1;
    d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    d.name = name;
    d.userdata = user;
    d.Rumble = reinterpret_cast<int (*)(void*, Uint16, Uint16)>(rumble);
    int idx = SDL_JoystickAttachVirtualEx(&d);
    if (idx < 0) return -1;
    // SDL returns a device index, which can shift, so it is exchanged for the lasting id right
    // away.
    return id_of(SDL_JoystickGetDeviceInstanceID(idx));
}

namespace {
// Virtual joysticks are driven through an open joystick handle, kept per instance.
SDL_Joystick* virtual_handle(int32_t instance_id) {
    SDL_Joystick* js = SDL_JoystickFromInstanceID(sdl2_of(instance_id));
    if (js) return js;
    int idx = device_index_of(instance_id);
    return idx < 0 ? nullptr : SDL_JoystickOpen(idx);
}
}  // namespace

int psx_sdl_virtual_gamepad_detach(int32_t instance_id) {
    // Looks for an existing handle instead of calling virtual_handle, so a device nobody has
    // opened is not opened just to be removed.
    SDL_Joystick* js = SDL_JoystickFromInstanceID(sdl2_of(instance_id));
    int idx = device_index_of(instance_id);
    int rc = idx < 0 ? -1 : SDL_JoystickDetachVirtual(idx);
    if (js) SDL_JoystickClose(js);
    return rc == 0 ? 0 : -1;
}

// Stores the new state in the virtual device. Readers see it after the next joystick update,
// through psx_sdl_input_update or an event pump.
int psx_sdl_virtual_gamepad_button(int32_t instance_id, int button, bool down) {
    SDL_Joystick* js = virtual_handle(instance_id);
    return js && SDL_JoystickSetVirtualButton(js, button, down ? SDL_PRESSED : SDL_RELEASED) == 0 ? 0 : -1;
}

int psx_sdl_virtual_gamepad_axis(int32_t instance_id, int axis, int16_t value) {
    SDL_Joystick* js = virtual_handle(instance_id);
    return js && SDL_JoystickSetVirtualAxis(js, axis, value) == 0 ? 0 : -1;
}

// Refreshes pad state without pumping window and keyboard events.
void psx_sdl_input_update(void) {
    SDL_JoystickUpdate();
    SDL_GameControllerUpdate();
}
// ---- end of input block ----

// Kept for the load: a run that never uses SDL does not load it for this.
void psx_sdl_set_main_ready(void) {
    // Once the library is loaded, load_sdl will not look at the flag again, so the call is made
    // directly. Before that, setting the flag is enough. Either way it has to come before SDL is
    // initialised.
    if (s_loaded.load())
        SDL_SetMainReady();
    else
        s_main_ready = true;
}

// The simple form with one button: kind 2 is an error, 1 a warning and any other value plain
// information. It has no parent window and can be used before SDL is initialised, so it suits
// startup failures.
int psx_sdl_message_box(int kind, const char* title, const char* text) {
    const Uint32 flags = kind == 2   ? SDL_MESSAGEBOX_ERROR
                         : kind == 1 ? SDL_MESSAGEBOX_WARNING
                                     : SDL_MESSAGEBOX_INFORMATION;
    return SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr) == 0 ? 0 : -1;
}

// ---- OpenGL contexts ----

void* psx_sdl_gl_context_create(SDL_Window* window) {
    if (!window) {
        // SDL is not called on this path, so the text is set by hand; otherwise failed() would
        // record whatever error was left from before.
        SDL_SetError("no window");
        return failed("SDL_GL_CreateContext", (void*)nullptr);
    }
    SDL_GLContext c = SDL_GL_CreateContext(window);
    return c ? c : failed("SDL_GL_CreateContext", c);
}

// A context is current per thread, so call this on the thread that will draw. A null context
// releases the current one.
int psx_sdl_gl_make_current(SDL_Window* window, void* context) {
    return SDL_GL_MakeCurrent(window, (SDL_GLContext)context) == 0 ? 0 : failed("SDL_GL_MakeCurrent", -1);
}

// The new context shares objects such as textures with the one current on this thread, so that one
// must be made current first. SDL makes the new context current, so callers that go on drawing
// with the old one must call psx_sdl_gl_make_current again.
void* psx_sdl_gl_context_create_shared(SDL_Window* window) {
    if (!window) {
        SDL_SetError("no window");
        return nullptr;
    }
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext c = SDL_GL_CreateContext(window);
    // Reset on success and failure alike, because the attribute would otherwise make later
    // contexts share too.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    return c ? c : failed("SDL_GL_CreateContext(shared)", c);
}

// Needs a current context. 0 is a real answer, a framebuffer without alpha, while -1 means the
// query failed.
int psx_sdl_gl_alpha_bits(void) {
    int bits = 0;
    return SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &bits) == 0 ? bits : -1;
}

void psx_sdl_gl_context_destroy(void* context) {
    if (context) SDL_GL_DeleteContext((SDL_GLContext)context);
}

// Ask after a context is current. A non-null pointer does not prove the driver supports the
// function, so check the version or extension too.
void* psx_sdl_gl_proc(const char* name) { return SDL_GL_GetProcAddress(name); }

// 0 swaps at once, 1 waits for vertical sync and -1 asks for adaptive sync, which some drivers
// refuse. The setting belongs to the current context.
int psx_sdl_gl_set_swap_interval(int interval) { return SDL_GL_SetSwapInterval(interval); }

int psx_sdl_gl_get_swap_interval(void) { return SDL_GL_GetSwapInterval(); }

void psx_sdl_gl_swap(SDL_Window* window) {
    if (window) SDL_GL_SwapWindow(window);
}

// Gives the size in pixels, the unit glViewport needs, which on a high-density window can exceed
// psx_sdl_window_size. A null window gives 0 by 0, and either output may be null.
void psx_sdl_gl_drawable_size(SDL_Window* window, int* w, int* h) {
    int a = 0, b = 0;
    if (window) SDL_GL_GetDrawableSize(window, &a, &b);
    if (w) *w = a;
    if (h) *h = b;
}
