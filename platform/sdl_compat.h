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

// The program's own main is the entry: tells SDL that no SDL_main wrapper ran.
void psx_sdl_set_main_ready(void);
// A simple message box without a parent window (kind 0 information, 1 warning, 2 error);
// blocks until dismissed. 0 shown, -1 when no box could be shown (no display, for one).
int psx_sdl_message_box(int kind, const char* title, const char* text);

}  // extern "C"

#include <string>

// ---- Presentation: window, displays, renderer, streaming textures, clocks ----
// The presenter speaks SDL3's terms; SDL2 provides them here. Display ids follow SDL3: the
// SDL2 display index i is id i + 1, and 0 means no display.
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

extern "C" {

struct PsxSdlRect {
    int32_t x, y, w, h;
};
struct PsxSdlMode {
    int32_t w, h;
    float refresh_hz;  // 0 when the driver does not say
};

enum PsxSdlWindowFlag : uint32_t {
    PSX_SDL_WIN_HIDDEN = 1u,
    PSX_SDL_WIN_RESIZABLE = 2u,
    PSX_SDL_WIN_OPENGL = 4u,
    PSX_SDL_WIN_BORDERLESS = 8u,
    PSX_SDL_WIN_MAXIMIZED = 16u,
    PSX_SDL_WIN_FULLSCREEN = 32u,
    PSX_SDL_WIN_INPUT_FOCUS = 64u,
    PSX_SDL_WIN_HIGH_DENSITY = 128u,  // SDL2's SDL_WINDOW_ALLOW_HIGHDPI
};

// Starts SDL's video subsystem once; 0 ok, -1 failed (psx_sdl_error says why).
int psx_sdl_video_init(void);
// The window's start: SDL_Init with video and gamepads unless either is already up. 0 ok, -1
// failed (psx_sdl_error says why).
int psx_sdl_host_init(void);
// Video only, for the hidden OpenGL window; 0 ok, -1 failed.
int psx_sdl_init_video_only(void);
// Every subsystem down (SDL_Quit).
void psx_sdl_quit(void);
// A hint by its SDL2 name; `override` gives it override priority. Hints SDL2 does not know are
// set all the same and ignored by SDL.
void psx_sdl_set_hint(const char* name, const char* value, int override);
// The window's icon from w x h RGBA bytes (red first); 0 set, -1 when the surface failed.
int psx_sdl_set_window_icon_rgba(SDL_Window* window, const uint8_t* rgba, int w, int h);
// SDL's error text as it stands: right after a call that failed, why it failed; at any other
// time possibly what an earlier, harmless call left there.
const char* psx_sdl_error(void);
// "operation: SDL's text" of the last start of SDL, its audio or video, a window, renderer,
// texture, display mode or OpenGL context that failed through this layer; empty when none has.
const char* psx_sdl_last_failure(void);
void psx_sdl_forget_failure(void);

SDL_Window* psx_sdl_create_window(const char* title, int w, int h, uint32_t flags);
void psx_sdl_destroy_window(SDL_Window* window);
uint32_t psx_sdl_window_flags(SDL_Window* window);
void psx_sdl_window_position(SDL_Window* window, int* x, int* y);
void psx_sdl_set_window_position(SDL_Window* window, int x, int y);
void psx_sdl_window_size(SDL_Window* window, int* w, int* h);
void psx_sdl_set_window_size(SDL_Window* window, int w, int h);
const char* psx_sdl_window_title(SDL_Window* window);
void psx_sdl_set_window_title(SDL_Window* window, const char* title);
void psx_sdl_restore_window(SDL_Window* window);
void psx_sdl_maximize_window(SDL_Window* window);
// SDL3's SDL_SyncWindow: SDL2 has none, so pending window events are pumped instead.
void psx_sdl_sync_window(SDL_Window* window);
void psx_sdl_set_window_bordered(SDL_Window* window, int bordered);
void psx_sdl_set_window_resizable(SDL_Window* window, int resizable);
// The mode used for exclusive fullscreen (null: the desktop mode); 0 ok, -1 failed.
int psx_sdl_set_window_fullscreen_mode(SDL_Window* window, const PsxSdlMode* mode);
int psx_sdl_set_window_fullscreen(SDL_Window* window, int on);
void psx_sdl_show_cursor(int show);
int psx_sdl_cursor_visible(void);
void psx_sdl_pump_events(void);

uint32_t psx_sdl_display_for_window(SDL_Window* window);
uint32_t psx_sdl_primary_display(void);
int psx_sdl_display_bounds(uint32_t display, PsxSdlRect* out);
int psx_sdl_display_usable_bounds(uint32_t display, PsxSdlRect* out);
int psx_sdl_current_display_mode(uint32_t display, PsxSdlMode* out);
int psx_sdl_desktop_display_mode(uint32_t display, PsxSdlMode* out);
// Fills up to `max` modes; returns how many the display offers (0 when none or unknown).
int psx_sdl_fullscreen_display_modes(uint32_t display, PsxSdlMode* out, int max);
int psx_sdl_closest_fullscreen_mode(uint32_t display, int w, int h, float refresh_hz, PsxSdlMode* out);
// SDL2 reports no pixel density; always 1.
float psx_sdl_display_pixel_density(uint32_t display);

// Core profile 3.3, double buffering, 8 stencil bits.
void psx_sdl_gl_core_attributes(void);

// The default driver; null on failure.
SDL_Renderer* psx_sdl_renderer_create(SDL_Window* window);
void psx_sdl_renderer_destroy(SDL_Renderer* renderer);
int psx_sdl_set_render_vsync(SDL_Renderer* renderer, int on);
void psx_sdl_render_draw_color(SDL_Renderer* renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void psx_sdl_render_clear(SDL_Renderer* renderer);
void psx_sdl_render_present(SDL_Renderer* renderer);
// SDL3's logical presentation in letterbox mode; 0 x 0 switches it off.
void psx_sdl_set_logical_presentation(SDL_Renderer* renderer, int w, int h);
void psx_sdl_logical_presentation(SDL_Renderer* renderer, int* w, int* h);
int psx_sdl_render_output_size(SDL_Renderer* renderer, int* w, int* h);
// Copies integer rectangles as float ones (SDL_RenderTexture); null means the whole area.
int psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const PsxSdlRect* src, const PsxSdlRect* dst);
// The whole render target as tightly packed RGB bytes (red first); release with free(). Null on
// failure.
uint8_t* psx_sdl_render_read_rgb24(SDL_Renderer* renderer, int* w, int* h);

// Streaming ARGB8888 textures.
SDL_Texture* psx_sdl_texture_create(SDL_Renderer* renderer, int w, int h);
void psx_sdl_texture_destroy(SDL_Texture* texture);
int psx_sdl_texture_scale_linear(SDL_Texture* texture, int linear);
int psx_sdl_texture_blend(SDL_Texture* texture, int on);
int psx_sdl_texture_update(SDL_Texture* texture, const PsxSdlRect* rect, const void* pixels, int pitch);
int psx_sdl_texture_lock(SDL_Texture* texture, void** pixels, int* pitch);
void psx_sdl_texture_unlock(SDL_Texture* texture);

// SDL's clocks: milliseconds (SDL_GetTicks64) and the high-resolution counter's frequency
// (the counter itself is psx_sdl_performance_counter).
uint64_t psx_sdl_ticks_ms(void);
uint64_t psx_sdl_perf_frequency(void);

// The keyboard's state by scan code (`count` entries) and the modifier state.
const uint8_t* psx_sdl_keyboard_state(int* count);
uint32_t psx_sdl_modifier_state(void);

// OpenGL contexts on a window made with PSX_SDL_WIN_OPENGL (after psx_sdl_gl_core_attributes).
// Contexts are SDL's, passed as opaque pointers.
void* psx_sdl_gl_context_create(SDL_Window* window);             // made current; null on failure
int psx_sdl_gl_make_current(SDL_Window* window, void* context);  // 0 on success
// A second context sharing objects with the current one; made current. Null on failure.
void* psx_sdl_gl_context_create_shared(SDL_Window* window);
// Alpha bits of the current context's window surface; -1 when the query fails.
int psx_sdl_gl_alpha_bits(void);
void psx_sdl_gl_context_destroy(void* context);
void* psx_sdl_gl_proc(const char* name);
int psx_sdl_gl_set_swap_interval(int interval);  // 0 on success
int psx_sdl_gl_get_swap_interval(void);
void psx_sdl_gl_swap(SDL_Window* window);
void psx_sdl_gl_drawable_size(SDL_Window* window, int* w, int* h);

}  // extern "C"

// SDL's idea of the program's folder, with a trailing separator; empty when unknown.
std::string psx_sdl_base_path(void);

// ---- Input: gamepads, keyboard, mouse mode and host events (SDL2 under SDL3's names) ----
// Gamepads are addressed by joystick instance id, as SDL3 does; SDL2's device indexes stay
// inside this file. Button and axis numbers are SDL3's: buttons 0..14 match SDL2, and 21..25
// (SDL3's extra misc buttons) are never held here. Event timestamps are nanoseconds.

#include <string>

struct PsxSdlGamepad;  // an open SDL game controller

// Brings up SDL's gamepad and event subsystems; 0 on success, -1 with psx_sdl_error() set.
int psx_sdl_input_init(void);
void psx_sdl_input_quit(void);

// Instance ids of the connected joysticks in SDL's order; at most `max` are written.
int psx_sdl_joystick_ids(int32_t* out, int max);
bool psx_sdl_is_gamepad(int32_t instance_id);
// GUID text of a connected joystick, empty when unknown.
std::string psx_sdl_joystick_guid_text(int32_t instance_id);
// Null on failure. Opening an already open pad returns the same handle with one more reference.
PsxSdlGamepad* psx_sdl_gamepad_open(int32_t instance_id);
PsxSdlGamepad* psx_sdl_gamepad_from_id(int32_t instance_id);
void psx_sdl_gamepad_close(PsxSdlGamepad* pad);
bool psx_sdl_gamepad_connected(PsxSdlGamepad* pad);
int32_t psx_sdl_gamepad_instance(PsxSdlGamepad* pad);  // -1 without a joystick
std::string psx_sdl_gamepad_guid_text(PsxSdlGamepad* pad);
const char* psx_sdl_gamepad_name(PsxSdlGamepad* pad);  // null when unnamed
bool psx_sdl_gamepad_button(PsxSdlGamepad* pad, int button);
int psx_sdl_gamepad_axis(PsxSdlGamepad* pad, int axis);
bool psx_sdl_gamepad_has_axis(PsxSdlGamepad* pad, int axis);
// 0 on success, -1 when the pad refuses (psx_sdl_error() says why).
int psx_sdl_gamepad_rumble(PsxSdlGamepad* pad, uint16_t low, uint16_t high, uint32_t ms);
// Name of a connected joystick's gamepad, null when it has none.
const char* psx_sdl_gamepad_name_for_id(int32_t instance_id);
// SDL's own names of gamepad buttons and axes ("a", "leftx"); null for an unknown number.
const char* psx_sdl_gamepad_button_name(int button);
const char* psx_sdl_gamepad_axis_name(int axis);
// -1 when SDL does not know the name. Buttons take SDL3's names ("south", "east", "west",
// "north", "right_paddle1" ...) as well as SDL2's ("a", "b", "paddle1" ...), in any letter case.
int psx_sdl_gamepad_button_from_string(const char* name);
int psx_sdl_gamepad_axis_from_string(const char* name);

// Relative mouse mode is global in SDL2; 0 on success.
int psx_sdl_set_relative_mouse(bool on);

enum PsxHostEventType : uint32_t {
    PSX_HOST_EV_OTHER = 0,
    PSX_HOST_EV_QUIT,
    PSX_HOST_EV_KEY_DOWN,
    PSX_HOST_EV_KEY_UP,
    PSX_HOST_EV_GAMEPAD_ADDED,
    PSX_HOST_EV_GAMEPAD_REMOVED,
    PSX_HOST_EV_GAMEPAD_BUTTON_DOWN,
    PSX_HOST_EV_GAMEPAD_BUTTON_UP,
    PSX_HOST_EV_GAMEPAD_AXIS,
    PSX_HOST_EV_MOUSE_MOTION,
    PSX_HOST_EV_MOUSE_BUTTON_DOWN,
    PSX_HOST_EV_MOUSE_BUTTON_UP,
    PSX_HOST_EV_MOUSE_WHEEL,
    PSX_HOST_EV_WINDOW_FOCUS_LOST,
};

struct PsxHostEvent {
    uint32_t type;  // PsxHostEventType
    uint64_t timestamp_ns;
    int32_t key;         // key events: SDL key code
    int32_t scancode;    // key events: SDL scan code
    uint16_t mod;        // key events: modifier state
    uint8_t repeat;      // key events: auto-repeat
    int32_t which;       // gamepad events: joystick instance id
    int32_t button;      // gamepad and mouse buttons
    int32_t axis;        // gamepad axis events
    int32_t value;       // gamepad axis value
    float x, y, dx, dy;  // mouse motion and wheel
};

// 1 with the next pending event, 0 when the queue is empty. Events SDL3 does not name come back
// as PSX_HOST_EV_OTHER.
int psx_sdl_poll_event(PsxHostEvent* ev);
// Puts an event back at the end of the queue; quit, key and gamepad add/remove events only.
// 0 on success.
int psx_sdl_push_event(const PsxHostEvent* ev);

// Waits up to timeout_ms for an event; 1 with it, 0 on timeout.
int psx_sdl_wait_event(PsxHostEvent* ev, int timeout_ms);
// A blocking information box parented to `window` (may be null) with one button per label;
// the chosen index, -1 when closed or when the box cannot be shown.
int psx_sdl_message_box(void* window, const char* title, const char* text, const char* const* buttons, int count);

// Codes SDL2 and SDL3 share (checked against SDL's own in sdl_compat.cpp).
inline constexpr int32_t PSX_SDLK_RETURN = '\r', PSX_SDLK_ESCAPE = 27, PSX_SDLK_SPACE = ' ';
inline constexpr int32_t PSX_SDLK_C = 'c', PSX_SDLK_EQUALS = '=', PSX_SDLK_MINUS = '-';
inline constexpr int32_t PSX_SDLK_F1 = 0x4000003A, PSX_SDLK_F2 = 0x4000003B, PSX_SDLK_F5 = 0x4000003E,
                         PSX_SDLK_F7 = 0x40000040, PSX_SDLK_F8 = 0x40000041, PSX_SDLK_F9 = 0x40000042;
inline constexpr int32_t PSX_SDLK_RIGHT = 0x4000004F, PSX_SDLK_LEFT = 0x40000050, PSX_SDLK_DOWN = 0x40000051,
                         PSX_SDLK_UP = 0x40000052, PSX_SDLK_KP_ENTER = 0x40000058, PSX_SDLK_DELETE = 0x7F,
                         PSX_SDLK_BACKSPACE = 8, PSX_SDLK_PAGEUP = 0x4000004B, PSX_SDLK_PAGEDOWN = 0x4000004E;
inline constexpr int32_t PSX_SCANCODE_L = 15, PSX_SCANCODE_RETURN = 40, PSX_SCANCODE_SPACE = 44,
                         PSX_SCANCODE_KP_ENTER = 88;
inline constexpr uint16_t PSX_KMOD_LSHIFT = 0x1, PSX_KMOD_RSHIFT = 0x2, PSX_KMOD_LCTRL = 0x40, PSX_KMOD_RCTRL = 0x80,
                          PSX_KMOD_LALT = 0x100, PSX_KMOD_RALT = 0x200, PSX_KMOD_LGUI = 0x400, PSX_KMOD_RGUI = 0x800;
inline constexpr uint16_t PSX_KMOD_SHIFT = 0x3, PSX_KMOD_CTRL = 0xC0, PSX_KMOD_ALT = 0x300, PSX_KMOD_GUI = 0xC00;

// Virtual gamepads for tests: a standard pad of 15 buttons and 6 axes. Pads with one name,
// vendor and product share one GUID. The rumble callback receives the motor speeds.
typedef int (*PsxSdlVirtualRumbleFn)(void* user, uint16_t low, uint16_t high);
int32_t psx_sdl_virtual_gamepad_attach(const char* name, uint16_t vendor, uint16_t product,
                                       PsxSdlVirtualRumbleFn rumble, void* user);  // instance id or -1
int psx_sdl_virtual_gamepad_detach(int32_t instance_id);
int psx_sdl_virtual_gamepad_button(int32_t instance_id, int button, bool down);
int psx_sdl_virtual_gamepad_axis(int32_t instance_id, int axis, int16_t value);
// Lets SDL take in attached, detached and changed virtual pads.
void psx_sdl_input_update(void);
// ---- end of input block ----
