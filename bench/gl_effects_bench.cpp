// Presentation effects on Mesa's software renderer: milliseconds per present of a changing 320 x
// 240 picture drawn at 4x into a 1280 x 960 window, with no effect, FXAA, FXAA HQ, bloom and a
// one-pass user chain; per blended pair present of temporal blending; and per dynamic-resolution
// step pair 4x -> 2x -> 4x; and per in-between frame of frame generation (a redrawn plane of 560
// keyed triangles) at 1x and 4x, and both methods interleaved at 1x with their ratio. Needs a display: run under xvfb-run -s "-screen 0 1280x1024x24".
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/gl_bench_window.h"
#include "platform/host_clock.h"
#include "platform/sdl_compat.h"
#include "render/effects/frame_gen.h"
#include "render/effects/reprojection.h"
#include "render/effects/post_effects.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

uint16_t s_vram[1024 * 512];

SDL_Window* window() { return gl_bench_window(1280, 960); }

// The renderer (at 4x unless asked) with a picture of gradients, additive rectangles (bloom sources) and edges.
const GpuBackend* bring_up(bool dynres = false, int scale = 4) {
    SDL_Window* w = window();
    if (!w) return nullptr;
    gl_renderer_shutdown();
    gl_renderer_set_dynamic_resolution(dynres ? 1 : 0, 1);
    const GpuBackend* b = gl_backend_get();
    b->init(s_vram);
    b->set_scale(scale);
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

void exec(int op, const void* payload, uint32_t bytes) {
    RtCmdHeader h{};
    h.op = (int16_t)op;
    h.payload_bytes = bytes;
    gl_rth_exec(nullptr, &h, payload);
}

void present_record(int y) {
    uint8_t rec[RTH_PRESENT_HEAD] = {};
    const uint32_t args[6] = {0, (uint32_t)y, 320, 240, 0, 1}, count = 6;
    std::memcpy(rec + 44, args, sizeof args);
    std::memcpy(rec + 76, &count, 4);
    exec(RTOP_PRESENT_VRAM, rec, sizeof rec);
}

// A plane of 20 x 14 cells at depth 1000 in keyed flat triangles, `shift` units sideways.
void plane(int y0, int shift) {
    const uint32_t area[4] = {0, (uint32_t)y0, 319, (uint32_t)y0 + 239}, fill[5] = {0, (uint32_t)y0, 320, 240, 0};
    exec(RTOP_SET_DRAW_AREA, area, sizeof area);
    exec(RTOP_FILL_RECT, fill, sizeof fill);
    for (int j = 0; j < 14; ++j)
        for (int i = 0; i < 20; ++i)
            for (int t = 0; t < 2; ++t) {
                const int ci[2][3] = {{0, 1, 0}, {1, 1, 0}}, cj[2][3] = {{0, 0, 1}, {0, 1, 1}};
                uint32_t src[21] = {}, tri[7], pc[7] = {1};
                for (int k = 0; k < 3; ++k) {
                    const int vx = -800 + 80 * (i + ci[t][k]) + shift, vy = -560 + 80 * (j + cj[t][k]);
                    const double sx = 160 + 0.256 * vx, sy = 120 + 0.256 * vy + y0;
                    src[k] = 1 + (uint32_t)(i + ci[t][k]) + 100u * (uint32_t)(j + cj[t][k]);
                    src[3 + 2 * k] = (uint32_t)std::lround(sx), src[4 + 2 * k] = (uint32_t)std::lround(sy);
                    src[9 + 3 * k] = (uint32_t)vx, src[10 + 3 * k] = (uint32_t)vy, src[11 + 3 * k] = 1000;
                    src[18 + k] = 256;
                    tri[2 * k] = src[3 + 2 * k], tri[2 * k + 1] = src[4 + 2 * k];
                    pc[1 + 2 * k] = (uint32_t)std::lround(sx * 65536), pc[2 + 2 * k] = (uint32_t)std::lround(sy * 65536);
                }
                tri[6] = ((i + j) & 1) ? 0x001F : 0x7C00;
                exec(RTOP_FG_SOURCE, src, sizeof src);
                exec(RTOP_SET_PRECISE_TRIANGLE, pc, sizeof pc);
                exec(RTOP_DRAW_FLAT_TRIANGLE, tri, sizeof tri);
            }
}

// One in-between frame, with its swap, of a pair whose real frames were drawn beforehand; the
// second argument is the method (0 redraw, 1 reprojection).
void in_between(benchmark::State& state) {
    const GpuBackend* b = bring_up(false, (int)state.range(0));
    if (!b || g_glr.hr_scale != (int)state.range(0)) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_frame_generation_method((int)state.range(1));
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(300.0, 59.94);  // nine in-between frames a pair
    ReprojectionStats rp0;
    rp_stats(&rp0);
    present_record(0);
    present_record(256);
    int f = 0;
    uint64_t generated = 0;
    for (auto _ : state) {
        if (!g_fgr.pending || g_fgr.k > g_fgr.n) {
            state.PauseTiming();
            for (int i = 0; i < 2 || !g_fgr.pending; ++i, ++f) {
                plane(256 * (f & 1), 40 * (f & 1));
                present_record(256 * (f & 1));
                present_record(256 * (f & 1));
            }
            p_glFinish();
            state.ResumeTiming();
        }
        const uint64_t before = g_fg.generated.load();
        gl_rth_fg_tick(nullptr, g_fgr.due);
        p_glFinish();
        generated += g_fg.generated.load() - before;
    }
    state.counters["generated"] = (double)generated;
    state.counters["gen_cpu_ms"] = g_fg.gen_cpu_ms;
    state.counters["gen_gpu_ms"] = g_fg.gen_gpu_ms;
    ReprojectionStats rp;
    rp_stats(&rp);
    state.counters["reprojected"] = (double)(rp.frames - rp0.frames);
    state.counters["rp_z_ms"] = rp.t_z_ms;
    state.counters["rp_w_ms"] = rp.t_w_ms;
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_frame_generation_method(0);
    unsetenv("PSX_FRAME_GEN_FORCE");
}

// Both methods on the same scene at 1x, interleaved: each iteration shows one in-between frame by
// redraw and one by reprojection, each of a pair drawn for it beforehand, timed on the host clock
// up to the GPU's finish. Counters: the mean milliseconds of each and reprojection / redraw, on
// the clock and in processor time, and the depth map's cost that each pair's first in-between
// frame by reprojection adds.
void in_between_methods(benchmark::State& state) {
    const GpuBackend* b = bring_up(false, 1);
    if (!b || g_glr.hr_scale != 1) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(300.0, 59.94);
    double ms[2] = {0, 0}, cpu[2] = {0, 0}, depth_ms = 0;
    uint64_t shown[2] = {0, 0}, depth_maps = 0;
    int f = 0;
    for (auto _ : state) {
        double took = 0;
        for (int method = 0; method < 2; ++method) {
            gl_renderer_set_frame_generation_method(method);
            for (int i = 0; i < 3 || !g_fgr.pending; ++i, ++f) {
                plane(256 * (f & 1), 40 * (f & 1));
                present_record(256 * (f & 1));
                present_record(256 * (f & 1));
            }
            p_glFinish();
            if (method == 1) {
                // The pair's depth map was built by its first in-between frame, drawn with the pair.
                ReprojectionStats rp;
                rp_stats(&rp);
                depth_ms += rp.t_z_ms;
                depth_maps += rp.t_z_ms > 0;
            }
            const uint64_t before = g_fg.generated.load();
            const uint64_t t0 = rt_now_ns(), c0 = psx_host_process_cpu_ns();
            gl_rth_fg_tick(nullptr, g_fgr.due);
            p_glFinish();
            const double t = (double)(rt_now_ns() - t0) * 1e-6;
            if (g_fg.generated.load() > before) {
                ms[method] += t;
                cpu[method] += (double)(psx_host_process_cpu_ns() - c0) * 1e-6;
                shown[method] += 1;
            }
            took += t;
        }
        state.SetIterationTime(took * 1e-3);
    }
    const double redraw = shown[0] ? ms[0] / (double)shown[0] : 0, reproject = shown[1] ? ms[1] / (double)shown[1] : 0;
    state.counters["redraw_ms"] = redraw;
    state.counters["reproject_ms"] = reproject;
    state.counters["reproject_per_redraw"] = redraw > 0 ? reproject / redraw : 0;
    // Processor time of every thread (the driver's rasteriser threads included): steadier than
    // the clock where other work shares the machine.
    const double redraw_cpu = shown[0] ? cpu[0] / (double)shown[0] : 0, reproject_cpu = shown[1] ? cpu[1] / (double)shown[1] : 0;
    state.counters["redraw_cpu_ms"] = redraw_cpu;
    state.counters["reproject_cpu_ms"] = reproject_cpu;
    state.counters["reproject_per_redraw_cpu"] = redraw_cpu > 0 ? reproject_cpu / redraw_cpu : 0;
    // Paid once a pair by its first in-between frame, which the timed one follows: the depth map,
    // the judging of its cells with their read-back and the warp's index buffer.
    state.counters["reproject_depth_ms"] = depth_maps ? depth_ms / (double)depth_maps : 0;
    state.counters["shown_redraw"] = (double)shown[0];
    state.counters["shown_reproject"] = (double)shown[1];
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_frame_generation_method(0);
    unsetenv("PSX_FRAME_GEN_FORCE");
}

}  // namespace

BENCHMARK(in_between_methods)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

BENCHMARK(in_between)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(present, no_effect_1280x960, NONE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(present, fxaa_1280x960, FXAA)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(present, fxaa_hq_1280x960, FXAA_HQ)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(present, bloom_1280x960, BLOOM)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(present, one_pass_chain_1280x960, CHAIN)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pair_present)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(step_pair)->Unit(benchmark::kMillisecond)->UseRealTime();
