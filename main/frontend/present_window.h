// The game window and the presentation path without OpenGL: the initial window size, the
// fullscreen switch, the software renderer with its streaming texture and CPU scan-out buffer,
// 24-bit (movie) staging, the adaptive display aspect, the software present and the reset of
// the presenter's run state. Main thread only.
#pragma once

#include <cstdint>

#include "platform/sdl_compat.h"

struct GpuDisplayInfo;

struct PsxWindowFullscreen {
    int32_t mode;  // 0 windowed, 1 borderless over the display, 2 exclusive
    int32_t x, y, width, height;
    uint8_t was_maximized, was_bordered, was_resizable, cursor_was_visible;
};
extern PsxWindowFullscreen s_window_fullscreen;

// The game window (windowed mode only), and the hidden window of the hidden OpenGL mode; null
// when not created. The host bring-up makes them and the shutdown destroys them.
extern SDL_Window* sdl_window;
extern SDL_Window* s_headless_gl_window;

extern uint32_t* sdl_pixel_buf;  // ARGB8888, opaque
extern uint64_t sdl_pixel_buf_capacity;
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern int sdl_texture_width, sdl_texture_height;
extern int g_logical_w;
extern int g_present_slow_count;

// Where the presenter hands a finished frame to SDL; tests watch presents through the slot.
// Null restores SDL's present.
struct PresentSdlLinks {
    void (*render_present)(SDL_Renderer* renderer);
};
void present_sdl_set_links(const PresentSdlLinks* links);
void present_sdl_render_present(SDL_Renderer* renderer);

// Writes the window size for an aspect; a width of 0 or less asks for the automatic size.
void clamp_window_aspect(int* width, int* height, int num, int den);
// The same rule against given usable bounds (null: none could be read).
void clamp_window_aspect_in(int* width, int* height, int num, int den, const PsxSdlRect* usable);
// 0 ok, -1 failed (the record's mode is unchanged).
int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* record, int mode);
// The window's display's pixel height (primary display without a window); 0 when unknown.
unsigned psx_sdl_display_pixel_height(SDL_Window* window);
void configure_core_gl_context_attributes(void);
SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, unsigned vsync_request, unsigned flags);
// False when the buffer could not grow (the old one stays).
bool ensure_sdl_pixel_buf_capacity(uint64_t pixels);
// 0 ok, -1 failed (the old texture stays).
int ensure_sdl_present_texture(int w, int h);

// After a snapshot load: no cut-over blank pending; the gap flag and the previous MDEC state take
// the given values (-1 keeps one).
void depth24_cutover_restart(int saw_gap, int prev_mdec);
void depth24_cutover_tick(int depth24);
void depth24_stage_scanout(const GpuDisplayInfo* display, uint32_t* buffer, uint32_t width);

// Follows the window's shape with the display aspect (when adaptive view is on).
void adaptive_display_aspect_tick(void);

// The software present's destination in output pixels, for a frame of w x h pixels with
// `present_lines` guest lines and the 4:3 flag; the logical form applies when the output size is
// unknown (output_w or output_h 0).
PsxSdlRect sw_present_destination(int present_lines, int aspect43, int scale, int output_w, int output_h);
// The texture rectangle the last software present drew and where it drew it in the window, for
// a pause loop to show that frame again; false when no frame is held since the session began.
bool sw_present_held_rects(PsxSdlRect* src, PsxSdlRect* dst);
// The software present of one CPU frame; the queued screenshot is taken from it.
void sw_present_frame(const uint32_t* pixels, int w, int h, int present_lines, int aspect43, int depth24,
                      const GpuDisplayInfo* display);
// The optional two-frame blend (PSX_FRAME_BLEND) of a software-path frame.
void frame_blend_apply(uint32_t* pixels, uint64_t count);
// The slow-present rule: driver vsync goes off after three presents over 250 ms in a row.
void present_note_duration(uint64_t ticks, uint64_t frequency);

void present_session_reset(void);
// Test support: PSX_FRAME_BLEND, PS1_BRINDLE_FILL_SCREEN and PS1_BRINDLE_OUTPUT_ASPECT are read
// again, and the blend forgets its previous frame.
void present_window_reset_switches_for_tests(void);
