// A hidden OpenGL window shared by the renderer tests, and bring-up at a chosen scale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The hidden window (made on first use); null when no display or no OpenGL.
struct SDL_Window;
SDL_Window* gl_test_window();
// Tears the renderer down and brings it up again at `scale`; returns init's answer and, when
// `log` is given, what it printed.
int gl_test_bring_up(int scale, std::string* log = nullptr);
// Brings the renderer up at `scale` on `vram` (cleared) with a 320 x 240 drawing area, no
// semi-transparency and no mask bits; the backend, or null when that failed.
struct GpuBackend;
const GpuBackend* gl_test_backend(int scale, uint16_t* vram);

// Screenshots caught before the swap: after gl_test_catch_shots() the next present's window
// picture (rows top first, RGB) lands in gl_test_shot() once gl_test_shot_next() asked for it;
// done is 1 when the present reported the shot written.
struct GlTestShot {
    int pending, done;
    std::vector<uint8_t> rgb;
    uint32_t w, h;
};
void gl_test_catch_shots();
// The present links that catch them, for a caller that fills other slots too.
struct GlPresentLinks;
GlPresentLinks gl_test_shot_links();
void gl_test_shot_next();
const GlTestShot& gl_test_shot();
// The renderer at `scale` (1x unless asked) in a `width` x 240 window on `vram`, drawing anywhere
// in video memory, with no semi-transparency, no mask bits and screenshots caught; null when that
// failed.
const GpuBackend* gl_test_picture_window(uint16_t* vram, int width = 320, int scale = 1);
// Presents executed at once through the render thread's executor: the video-memory rectangle, or
// the native-wide frame whose 240 rows start at row y.
void gl_test_present_vram(int x, int y, int w, int h);
void gl_test_present_wide(int y);
