// Presentation effects on Mesa's software renderer: milliseconds per present of a changing 320 x
// 240 picture drawn at 4x into a 1280 x 960 window, with no effect, FXAA, FXAA HQ, bloom and a
// one-pass user chain; per blended pair present of temporal blending; and per dynamic-resolution
// step pair 4x -> 2x -> 4x. Needs a display: run under xvfb-run -s "-screen 0 1280x1024x24".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sdl_compat.h"
#include "render/effects/post_effects.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"

namespace {

uint16_t s_vram[1024 * 512];

SDL_Window* window() {
    static SDL_Window* w = [] {
        if (psx_sdl_video_init() != 0) return (SDL_Window*)nullptr;
        psx_sdl_gl_core_attributes();
        return psx_sdl_create_window("bench", 1280, 960, PSX_SDL_WIN_HIDDEN | PSX_SDL_WIN_OPENGL);
    }();
    return w;
}

// The renderer at 4x with a picture of gradients, additive rectangles (bloom sources) and edges.
const GpuBackend* bring_up(bool dynres = false) {
    SDL_Window* w = window();
    if (!w) return nullptr;
    gl_renderer_shutdown();
    gl_renderer_set_dynamic_resolution(dynres ? 1 : 0, 1);
    const GpuBackend* b = gl_backend_get();
    b->init(s_vram);
    b->set_scale(4);
    if (!gl_renderer_init_context(w)) return nullptr;
    gl_renderer_set_swap_interval(0);
    b->set_draw_area(0, 0, 1023, 511);
    for (int y = 0; y < 240; y += 8)
        for (int x = 0; x < 320; x += 8) b->fill_rect(x, y, 8, 8, (uint16_t)(((x / 8) & 31) | ((y / 8) & 31) << 5));
    return b;
}

void draw_frame(const GpuBackend* b, int frame) {
    b->set_semi_transparency(1, 1);
    b->draw_flat_rect(40 + frame % 64, 60, 80, 60, 0x6318);
    b->set_semi_transparency(0, 0);
    b->draw_flat_triangle(200, 40, 300, 200, 180, 220, (uint16_t)(0x7FFF - (frame & 15)));
}

std::string one_pass_chain() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const std::string glsl = dir + "/morvex_bench_invert.glsl", chain = dir + "/morvex_bench_invert.pfx";
    if (FILE* f = std::fopen(glsl.c_str(), "w")) {
        std::fputs("void main() { o = vec4(1.0 - texture(u_tex, v_uv).rgb, 1.0); }\n", f);
        std::fclose(f);
    }
    if (FILE* f = std::fopen(chain.c_str(), "w")) {
        std::fputs("pfx 1\npass invert\n  shader morvex_bench_invert.glsl\n  input u_tex source\n", f);
        std::fclose(f);
    }
    return chain;
}

enum Effect { NONE, FXAA, FXAA_HQ, BLOOM, CHAIN };

void present(benchmark::State& state, Effect e) {
    const GpuBackend* b = bring_up();
    if (!b) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    const std::string chain = one_pass_chain();
    gl_renderer_set_post_aa(e == FXAA ? 1 : (e == FXAA_HQ ? 2 : 0));
    gl_renderer_set_bloom(e == BLOOM ? 1.0f : 0.0f);
    gl_renderer_set_post_shader(e == CHAIN ? chain.c_str() : nullptr);
    int frame = 0;
    for (auto _ : state) {
        draw_frame(b, frame++);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    }
    gl_renderer_set_post_aa(0);
    gl_renderer_set_bloom(0.0f);
    gl_renderer_set_post_shader(nullptr);
}

// One blended present of two captures, with its swap.
void pair_present(benchmark::State& state) {
    const GpuBackend* b = bring_up();
    if (!b) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    gl_renderer_set_interpolation(1, 60.0, 120, 60.0, 0);
    for (int i = 0; i < 2; ++i) {
        draw_frame(b, i * 7);
        gl_renderer_flush_cpu_uploads();
        interp_capture(g_glr.hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 0, 1);
    }
    float alpha = 0.0f;
    for (auto _ : state) {
        alpha = alpha >= 1.0f ? 0.25f : alpha + 0.25f;
        interp_present_pair(g_glr.interp_tex[0], g_glr.interp_tex[1], alpha, 0);
    }
    gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);
}

// Two steps an iteration: 4x -> 2x and back, each keeping the picture.
void step_pair(benchmark::State& state) {
    const GpuBackend* b = bring_up(true);
    if (!b || gl_renderer_dynamic_resolution_ceiling() != 4) {
        state.SkipWithError("no OpenGL context at 4x (run under xvfb-run)");
        return;
    }
    draw_frame(b, 0);
    for (auto _ : state) {
        gl_renderer_step_internal_scale_now(2);
        gl_renderer_step_internal_scale_now(4);
        b->vram_read(0, 0);  // the GPU's work finished
    }
    gl_renderer_set_dynamic_resolution(0, 1);
}

}  // namespace

BENCHMARK_CAPTURE(present, no_effect_1280x960, NONE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(present, fxaa_1280x960, FXAA)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(present, fxaa_hq_1280x960, FXAA_HQ)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(present, bloom_1280x960, BLOOM)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(present, one_pass_chain_1280x960, CHAIN)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pair_present)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(step_pair)->Unit(benchmark::kMillisecond)->UseRealTime();
