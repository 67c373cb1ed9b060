#include "gl_window_env.h"

#include <gtest/gtest.h>

#include "platform/sdl_compat.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_backend.h"

SDL_Window* gl_test_window() {
    static SDL_Window* w = [] {
        if (psx_sdl_video_init() != 0) return (SDL_Window*)nullptr;
        psx_sdl_gl_core_attributes();
        return psx_sdl_create_window("morvex test", 320, 240, PSX_SDL_WIN_HIDDEN | PSX_SDL_WIN_OPENGL);
    }();
    return w;
}

int gl_test_bring_up(int scale, std::string* log) {
    gl_renderer_shutdown();
    gl_backend_get()->set_scale(scale);
    if (log) testing::internal::CaptureStdout();
    int ok = gl_renderer_init_context(gl_test_window());
    if (log) *log = testing::internal::GetCapturedStdout();
    return ok;
}
