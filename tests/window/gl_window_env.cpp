/*
 * Brings up one hidden OpenGL window and the renderer on it, and routes the screenshot hooks into
 * memory so that tests can compare pixels. Backend helpers go through gl_test_bring_up, which
 * first shuts the renderer down, so each call starts from a new context. A shot needs
 * gl_test_catch_shots, then gl_test_shot_next, then a present; the three hooks fill s_shot, which
 * gl_test_shot exposes. The present helpers build a command record and run it at once on the
 * calling thread.
 */
#include "gl_window_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/sdl_compat.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/thread/render_ring.h"

SDL_Window* gl_test_window() {
    // The lambda runs once per process, so a failed start is remembered too: later calls return
    // the same null without trying again.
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

const GpuBackend* gl_test_backend(int scale, uint16_t* vram) {
    // The answer must be exactly 1; any other value from init gives null before vram is touched.
    if (!gl_test_window() || gl_test_bring_up(scale) != 1) return nullptr;
    std::fill(vram, vram + 1024 * 512, (uint16_t)0);
    const GpuBackend* gl = gl_backend_get();
    gl->init(vram);
    gl->set_draw_area(0, 0, 319, 239);
    gl->set_semi_transparency(0, 0);
    gl->set_mask_bits(0, 0);
    return gl;
}

namespace {

GlTestShot s_shot;

int take_shot(char* path, int size) {
    if (!s_shot.pending) return 0;
    // Cleared on taking, so one request catches one present and later presents leave the picture
    // alone.
    s_shot.pending = 0;
    std::snprintf(path, (size_t)size, "/dev/null");  // the writer keeps the rows; nothing is written
    return 1;
}
void shot_done(int ok) { s_shot.done = ok; }
int keep_png(FILE*, const uint8_t* rgb, uint32_t w, uint32_t h) {
    // Copied, because the test reads the picture after the present has returned.
    s_shot.rgb.assign(rgb, rgb + (size_t)w * h * 3);
    s_shot.w = w;
    s_shot.h = h;
    return 1;
}

}  // namespace

GlPresentLinks gl_test_shot_links() {
    GlPresentLinks links{};
    links.shot_take = take_shot;
    links.shot_done = shot_done;
    links.png_write_rgb = keep_png;
    return links;
}

void gl_test_catch_shots() {
    const GlPresentLinks links = gl_test_shot_links();
    gl_renderer_set_present_links(&links);
}

void gl_test_shot_next() {
    s_shot = GlTestShot{};
    s_shot.pending = 1;
}

const GlTestShot& gl_test_shot() { return s_shot; }

const GpuBackend* gl_test_picture_window(uint16_t* vram, int width, int scale) {
    if (!gl_test_window()) return nullptr;
    psx_sdl_set_window_size(gl_test_window(), width, 240);
    if (gl_test_bring_up(scale) != 1) return nullptr;
    const GpuBackend* b = gl_backend_get();
    b->init(vram);
    // Corners are inclusive: 1023 and 511 cover the whole 1024 x 512. Unlike gl_test_backend, vram
    // keeps the caller's contents.
    b->set_draw_area(0, 0, 1023, 511);
    b->set_semi_transparency(0, 0);
    b->set_mask_bits(0, 0);
    gl_test_catch_shots();
    return b;
}

namespace {

void present_record(int op, const uint32_t* args, uint32_t count) {
    uint8_t rec[RTH_PRESENT_HEAD] = {};
    // Arguments start at byte 44 and their count sits at 76, which leaves room for eight words.
    std::memcpy(rec + 44, args, 4 * count);
    std::memcpy(rec + 76, &count, 4);
    RtCmdHeader h{};
    h.op = (int16_t)op;
    h.payload_bytes = sizeof rec;
    gl_rth_exec(nullptr, &h, rec);
}

}  // namespace

void gl_test_present_vram(int x, int y, int w, int h) {
    const uint32_t args[6] = {(uint32_t)x, (uint32_t)y, (uint32_t)w, (uint32_t)h, 0, 1};
    present_record(RTOP_PRESENT_VRAM, args, 6);
}

void gl_test_present_wide(int y) {
    const uint32_t args[4] = {0, (uint32_t)y, 240, 0};
    present_record(RTOP_PRESENT_WIDE_FBO, args, 4);
}
