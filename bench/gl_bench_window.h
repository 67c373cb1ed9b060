// The hidden OpenGL window the renderer benchmarks draw in (made on first use; null without a
// display).
#pragma once

#include "platform/sdl_compat.h"

inline SDL_Window* gl_bench_window(int w, int h) {
    static SDL_Window* win = [w, h] {
        if (psx_sdl_video_init() != 0) return (SDL_Window*)nullptr;
        psx_sdl_gl_core_attributes();
        return psx_sdl_create_window("bench", w, h, PSX_SDL_WIN_HIDDEN | PSX_SDL_WIN_OPENGL);
    }();
    return win;
}
