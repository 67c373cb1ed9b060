// Primitives per second through GL_BACKEND on Mesa's software renderer at 1x and 4x, beside
// SW_BACKEND at 1x on the same stream. Each iteration draws the stream, then flushes and
// finishes the GPU (a CPU read of video memory forces the batches out and waits for them).
// Needs a display: run under xvfb-run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/gl_bench_stream.h"
#include "platform/sdl_compat.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_backend.h"

namespace {

enum Kind { FLAT, GOURAUD, RECT, LINE, FILL };

uint16_t s_vram[1024 * 512];

const GpuBackend* backend(int gl_scale) {
    if (!gl_scale) {
        SW_BACKEND.init(s_vram);
        SW_BACKEND.set_draw_area(0, 0, 1023, 511);
        return &SW_BACKEND;
    }
    static SDL_Window* w = [] {
        if (psx_sdl_video_init() != 0) return (SDL_Window*)nullptr;
        psx_sdl_gl_core_attributes();
        return psx_sdl_create_window("bench", 64, 64, PSX_SDL_WIN_HIDDEN | PSX_SDL_WIN_OPENGL);
    }();
    if (!w) return nullptr;
    gl_renderer_shutdown();
    const GpuBackend* b = gl_backend_get();
    b->init(s_vram);
    b->set_scale(gl_scale);
    if (!gl_renderer_init_context(w)) return nullptr;
    b->set_draw_area(0, 0, 1023, 511);
    return b;
}

void run(benchmark::State& state, Kind kind, int gl_scale) {
    const GpuBackend* b = backend(gl_scale);
    if (!b) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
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
            }
        }
        benchmark::DoNotOptimize(b->vram_read(0, 0));
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)prims.size());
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
