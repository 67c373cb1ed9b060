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
// picture (rows top first, RGB) lands in gl_test_shot() once gl_test_shot_next() asked for it.
struct GlTestShot {
    int pending, done;
    std::vector<uint8_t> rgb;
    uint32_t w, h;
};
void gl_test_catch_shots();
void gl_test_shot_next();
const GlTestShot& gl_test_shot();
