// Primitives per second through GL_BACKEND on Mesa's software renderer at 1x and 4x, beside
// SW_BACKEND at 1x on the same stream. Each iteration draws the stream, then flushes and
// finishes the GPU (a CPU read of video memory forces the batches out and waits for them).
// Textured triangles and sprites sample an 8-bit page with its palette, also on the full
// programs (`_old_path`) for the specialised programs' gain. The present
// benchmark measures milliseconds per present of a changed 320 x 240 picture into a
// 1920 x 1080 window, beside the same present on the old path. Needs a display: run under xvfb-run -s "-screen 0 1920x1080x24".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/gl_bench_stream.h"
#include "platform/sdl_compat.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_backend.h"

namespace {

enum Kind { FLAT, GOURAUD, RECT, LINE, FILL, TEXTURED, SPRITE };

enum { PAGE = 512 / 64 | 1 << 7, CLUT_X = 768, CLUT_Y = 300 };

uint16_t s_vram[1024 * 512];

// An 8-bit texture page and its palette.
void upload_texture(const GpuBackend* b) {
    std::mt19937 r(77);
    std::vector<uint16_t> tex(128 * 256), clut(256);
    for (uint16_t& t : tex) t = (uint16_t)r();
    for (uint16_t& c : clut) c = (uint16_t)(r() | 1);
    b->vram_transfer_in(512, 0, 128, 256, tex.data());
    b->vram_transfer_in(CLUT_X, CLUT_Y, 256, 1, clut.data());
}

SDL_Window* bench_window(int w, int h) {
    static bool up = [] {
        if (psx_sdl_video_init() != 0) return false;
        psx_sdl_gl_core_attributes();
        return true;
    }();
    if (!up) return nullptr;
    return psx_sdl_create_window("bench", w, h, PSX_SDL_WIN_HIDDEN | PSX_SDL_WIN_OPENGL);
}

const GpuBackend* backend(int gl_scale, SDL_Window* window = nullptr) {
    if (!gl_scale) {
        SW_BACKEND.init(s_vram);
        SW_BACKEND.set_draw_area(0, 0, 1023, 511);
        upload_texture(&SW_BACKEND);
        return &SW_BACKEND;
    }
    static SDL_Window* small = bench_window(64, 64);
    SDL_Window* w = window ? window : small;
    if (!w) return nullptr;
    gl_renderer_shutdown();
    const GpuBackend* b = gl_backend_get();
    b->init(s_vram);
    b->set_scale(gl_scale);
    if (!gl_renderer_init_context(w)) return nullptr;
    b->set_draw_area(0, 0, 1023, 511);
    upload_texture(b);
    return b;
}

// `lean` 0 draws on the full programs, the path before the specialised ones.
void run(benchmark::State& state, Kind kind, int gl_scale, int lean = 1) {
    const GpuBackend* b = backend(gl_scale);
    if (!b) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    gl_renderer_set_lean_programs(lean);
    const std::vector<BenchPrim> prims = bench_prim_stream(2000, 1234, 48);
    for (auto _ : state) {
        for (const BenchPrim& p : prims) {
            switch (kind) {
            case FLAT:
                b->draw_flat_triangle(p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], p.c[0]);
                break;
            case GOURAUD:
                b->draw_gouraud_triangle(p.x[0], p.y[0], p.c[0], p.x[1], p.y[1], p.c[1], p.x[2], p.y[2], p.c[2]);
                break;
            case RECT:
                b->draw_flat_rect(p.x[0], p.y[0], p.w, p.h, p.c[0]);
                break;
            case LINE:
                b->draw_line(p.x[0], p.y[0], p.x[1], p.y[1], p.c[0]);
                break;
            case FILL:
                b->fill_rect(p.x[0] & ~15, p.y[0], (p.w + 15) & ~15, p.h, p.c[0]);
                break;
            case TEXTURED:
                b->draw_textured_triangle(p.x[0], p.y[0], p.c[0] & 255, p.c[0] >> 8 & 255, p.x[1], p.y[1], p.c[1] & 255,
                                          p.c[1] >> 8 & 255, p.x[2], p.y[2], p.c[2] & 255, p.c[2] >> 8 & 255, CLUT_X,
                                          CLUT_Y, PAGE);
                break;
            case SPRITE:
                b->draw_textured_rect(p.x[0], p.y[0], p.w, p.h, p.c[0] & 127, p.c[0] >> 8 & 127, CLUT_X, CLUT_Y, PAGE);
                break;
            }
        }
        benchmark::DoNotOptimize(b->vram_read(0, 0));
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)prims.size());
    gl_renderer_set_lean_programs(1);
}

}  // namespace

#define GL_BENCH(kind)                                                                           \
    BENCHMARK_CAPTURE(run, kind##_sw_1x, kind, 0)->Unit(benchmark::kMillisecond);                \
    BENCHMARK_CAPTURE(run, kind##_gl_1x, kind, 1)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK_CAPTURE(run, kind##_gl_4x, kind, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

GL_BENCH(FLAT)
GL_BENCH(GOURAUD)
GL_BENCH(RECT)
GL_BENCH(LINE)
GL_BENCH(FILL)
GL_BENCH(TEXTURED)
GL_BENCH(SPRITE)
BENCHMARK_CAPTURE(run, TEXTURED_gl_1x_old_path, TEXTURED, 1, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run, SPRITE_gl_1x_old_path, SPRITE, 1, 0)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

// Milliseconds per present: the picture changes before every present, as a game's does, so
// none is skipped.
// `lean` 0 takes the present path as it was before presents were made cheap.
void present(benchmark::State& state, int gl_scale, int lean) {
    static SDL_Window* big = bench_window(1920, 1080);
    const GpuBackend* b = big ? backend(gl_scale, big) : nullptr;
    if (!b) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    gl_renderer_set_lean_programs(lean);
    gl_renderer_set_swap_interval(0);
    uint16_t c = 0;
    for (auto _ : state) {
        b->fill_rect(0, 0, 320, 240, c++ & 0x7FFF);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        benchmark::DoNotOptimize(b->vram_read(0, 0));
    }
    gl_renderer_set_lean_programs(1);
}

}  // namespace

BENCHMARK_CAPTURE(present, into_1920x1080_gl_1x, 1, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(present, into_1920x1080_gl_1x_old_path, 1, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(present, into_1920x1080_gl_4x, 4, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(present, into_1920x1080_gl_4x_old_path, 4, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
