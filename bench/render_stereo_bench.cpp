// The renderer's share of one stereo pair on Mesa's software renderer: two eyes over a 320 x 240
// rectangle, each with its backups, a few draws, its capture and rollback, then the pair's
// publication, at internal scales 1 and 4 (no guest code runs: the machine's share is timed by
// render_pass_bench). Needs a display: run under xvfb-run -s "-screen 0 1280x1024x24".
#include <benchmark/benchmark.h>

#include "bench/gl_bench_window.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_render_pass.h"
#include "runtime/gpu/gpu_backend.h"

namespace {

uint16_t s_vram[1024 * 512];

const GpuBackend* bring_up(int scale) {
    SDL_Window* w = gl_bench_window(640, 480);
    if (!w) return nullptr;
    gl_renderer_shutdown();
    const GpuBackend* b = gl_backend_get();
    b->init(s_vram);
    b->set_scale(scale);
    if (!gl_renderer_init_context(w)) return nullptr;
    b->set_draw_area(0, 0, 1023, 511);
    for (int y = 0; y < 240; y += 8)
        for (int x = 0; x < 320; x += 8) b->fill_rect(x, y, 8, 8, (uint16_t)(((x / 8) & 31) | ((y / 8) & 31) << 5));
    return b;
}

void BM_StereoPair(benchmark::State& state) {
    const GpuBackend* b = bring_up((int)state.range(0));
    if (!b || gl_renderer_stereo_unavailable() != 0) {
        state.SkipWithError("no OpenGL context for stereo pairs");
        return;
    }
    const int32_t views[2][3] = {{-32, 0, 0}, {32, 0, 0}};
    uint64_t pair = 0;
    for (auto _ : state) {
        for (int eye = 0; eye < 2; ++eye) {
            gl_renderer_stereo_begin(0, 0, 320, 240, 0);
            for (int i = 0; i < 8; ++i)
                b->draw_flat_triangle(20 + i * 30 + eye * 4, 40, 60 + i * 30, 200, 10 + i * 30, 220,
                                      (uint16_t)(0x7C1F - i));
            gl_renderer_stereo_end(eye, 1);
        }
        if (!gl_renderer_stereo_publish(++pair, 0, views)) {
            state.SkipWithError("pair not published");
            return;
        }
        p_glFinish();
    }
    state.SetLabel(std::to_string(state.range(0)) + "x");
}
BENCHMARK(BM_StereoPair)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
