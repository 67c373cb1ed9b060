// The render ring with an empty executor (records and bytes per second), and the guest thread's
// time per frame through GL_RT_BACKEND (1 and 2 frames in flight) and through GL_BACKEND, on
// Mesa's software renderer: for a seeded primitive stream given to the backend, and for a GP0
// fixture stream given to the GPU's port, which also runs on the full programs of the path
// before the specialised ones; and the demo's own frame of a round with its present into the
// window. The OpenGL part needs a display: run under xvfb-run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/gl_bench_stream.h"
#include "platform/host_clock.h"
#include "platform/sdl_compat.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

void empty_exec(void*, const RtCmdHeader*, const void*) {}
void no_ctx(void*, int32_t) {}

void BM_RingEmptyExecutor(benchmark::State& state) {
    const uint32_t payload = (uint32_t)state.range(0);
    RtConfig c{32u << 20, 8, empty_exec, no_ctx, nullptr, nullptr};
    if (!rt_start(&c)) {
        state.SkipWithError("ring did not start");
        return;
    }
    uint64_t n = 0;
    for (auto _ : state) {
        void* p = rt_cmd_begin(1, 0, payload);
        std::memset(p, 0x5A, payload);
        rt_cmd_commit();
        if ((++n & 1023) == 0) rt_frame_end();
    }
    rt_stop();
    state.SetItemsProcessed((int64_t)n);
    state.SetBytesProcessed((int64_t)(n * ((payload + 31u) & ~15u)));
}
BENCHMARK(BM_RingEmptyExecutor)->Arg(0)->Arg(28)->Arg(76)->Arg(4096)->UseRealTime();

uint16_t s_vram[1024 * 512];

bool bring_up() {
    static SDL_Window* w = [] {
        if (psx_sdl_video_init() != 0) return (SDL_Window*)nullptr;
        psx_sdl_gl_core_attributes();
        return psx_sdl_create_window("bench", 64, 64, PSX_SDL_WIN_HIDDEN | PSX_SDL_WIN_OPENGL);
    }();
    if (!w) return false;
    gl_renderer_shutdown();
    gl_backend_get()->init(s_vram);
    gl_backend_get()->set_scale(1);
    if (!gl_renderer_init_context(w)) return false;
    gl_backend_get()->set_draw_area(0, 0, 1023, 511);
    return true;
}

// Nothing waits for the GPU inside a run, so llvmpipe may still hold many frames of work; draw
// them before the next run starts, outside its timing, or every run pays for the one before.
void drain() { gl_renderer_sync_cpu(); }

// One frame: 1,500 Gouraud triangles, 500 rectangles and a fill, then the frame's end.
void guest_frame(benchmark::State& state, int frames_in_flight) {
    if (!bring_up()) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    gr_install_backend_for_test(gl_backend_get(), 1);
    if (frames_in_flight && !gl_renderer_render_thread_start(frames_in_flight)) {
        state.SkipWithError("the render thread did not start");
        return;
    }
    const GpuBackend* b = gl_backend_get();
    const std::vector<BenchPrim> prims = bench_prim_stream(2000, 99, 32);
    for (auto _ : state) {
        b->fill_rect(0, 0, 320, 240, 0x1234);
        for (size_t i = 0; i < prims.size(); ++i) {
            const BenchPrim& p = prims[i];
            if (i % 4 == 3)
                b->draw_flat_rect(p.x[0], p.y[0], p.w, p.h, p.c[0]);
            else
                b->draw_gouraud_triangle(p.x[0], p.y[0], p.c[0], p.x[1], p.y[1], p.c[1], p.x[2], p.y[2], p.c[2]);
        }
        if (frames_in_flight)
            gl_renderer_render_thread_frame_boundary();
        else
            gl_renderer_flush_cpu_uploads();
    }
    drain();
    gl_renderer_render_thread_stop();
    gr_install_backend_for_test(nullptr, 0);
}

// The GP0 and GP1 words of a fixture file, each with its port (expectations are dropped).
// Words after a line "frame" go to `frame` when it is given; the others are the set-up.
struct PortWord {
    bool gp1;
    uint32_t word;
};
std::vector<PortWord> fixture_words(const std::string& path, std::vector<PortWord>* frame = nullptr) {
    std::ifstream in(path);
    std::vector<PortWord> out;
    std::vector<PortWord>* to = &out;
    std::string line, op;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        if (!(ss >> op)) continue;
        if (op == "frame" && frame) to = frame;
        if (op != "gp0" && op != "gp1") continue;
        uint32_t w;
        while (ss >> std::hex >> w) to->push_back({op == "gp1", w});
    }
    return out;
}
std::vector<PortWord> fixture_words(const char* name) { return fixture_words(std::string(GPU_FIXTURE_DIR) + "/" + name); }

void port_words(const std::vector<PortWord>& words) {
    for (const PortWord& p : words) {
        if (p.gp1) {
            gpu_write_gp1(p.word);
        } else {
            gpu_set_gp0_source(GPU_SOURCE_NONE);
            gpu_write_gp0(p.word);
        }
    }
}

// One frame: the whole fixture through the GPU's ports, then the frame's end.
void fixture_frame(benchmark::State& state, int frames_in_flight, int lean = 1) {
    const std::vector<PortWord> words = fixture_words("textured_rects.gpu");
    if (words.empty()) {
        state.SkipWithError("fixture missing");
        return;
    }
    if (!bring_up()) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    gr_install_backend_for_test(gl_backend_get(), 1);
    gl_renderer_set_lean_programs(lean);
    gpu_init();
    if (frames_in_flight && !gl_renderer_render_thread_start(frames_in_flight)) {
        state.SkipWithError("the render thread did not start");
        return;
    }
    for (auto _ : state) {
        port_words(words);
        if (frames_in_flight)
            gl_renderer_render_thread_frame_boundary();
        else
            gl_renderer_flush_cpu_uploads();
    }
    drain();
    state.counters["words"] = (double)words.size();
    gl_renderer_render_thread_stop();
    gl_renderer_set_lean_programs(1);
    gr_install_backend_for_test(nullptr, 0);
}

// One frame of the demo in a round, as the game sends it (its floor, gem, player and score),
// after its textures and colour tables: the render thread replays it at 1x and presents the
// shown buffer into a 640 x 480 window with smoothing, as the demo's window shows it, and
// swaps. With one frame in flight the guest waits for the render thread, so the time is the
// render thread's per frame; cpu_ms counts every thread (Mesa's rasterisers too).
void BM_DemoFrameRenderThread(benchmark::State& state) {
    std::vector<PortWord> frame;
    const std::vector<PortWord> setup = fixture_words(DEMO_FRAME_FIXTURE, &frame);
    if (setup.empty() || frame.empty() || !frame.back().gp1 || (frame.back().word >> 24) != 0x05) {
        state.SkipWithError("fixture missing or without its display start");
        return;
    }
    static SDL_Window* win = [] {
        if (psx_sdl_video_init() != 0) return (SDL_Window*)nullptr;
        psx_sdl_gl_core_attributes();
        return psx_sdl_create_window("bench 640x480", 640, 480, PSX_SDL_WIN_HIDDEN | PSX_SDL_WIN_OPENGL);
    }();
    gl_renderer_shutdown();
    const GpuBackend* b = gl_backend_get();
    b->init(s_vram);
    b->set_scale(1);
    if (!win || !gl_renderer_init_context(win)) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    gl_renderer_set_swap_interval(0);
    gr_install_backend_for_test(gl_backend_get(), 1);
    gpu_init();
    port_words(setup);
    if (!gl_renderer_render_thread_start(1)) {
        state.SkipWithError("the render thread did not start");
        return;
    }
    const uint32_t start = frame.back().word;
    const int dx = (int)(start & 0x3FF), dy = (int)((start >> 10) & 0x1FF);
    auto one = [&] {
        port_words(frame);
        gl_renderer_present_vram(dx, dy, 320, 240, 1, 0);
        gl_renderer_render_thread_frame_boundary();
    };
    for (int i = 0; i < 3; ++i) one();  // programs compiled, surfaces made
    const uint64_t c0 = psx_host_process_cpu_ns();
    for (auto _ : state) one();
    drain();
    state.counters["cpu_ms"] = (double)(psx_host_process_cpu_ns() - c0) * 1e-6 / (double)state.iterations();
    state.counters["words"] = (double)frame.size();
    gl_renderer_render_thread_stop();
    gr_install_backend_for_test(nullptr, 0);
}
BENCHMARK(BM_DemoFrameRenderThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GuestFrameImmediate(benchmark::State& state) { guest_frame(state, 0); }
void BM_GuestFrameRenderThread(benchmark::State& state) { guest_frame(state, (int)state.range(0)); }
BENCHMARK(BM_GuestFrameImmediate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GuestFrameRenderThread)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FixtureFrameImmediate(benchmark::State& state) { fixture_frame(state, 0); }
void BM_FixtureFrameRenderThread(benchmark::State& state) { fixture_frame(state, (int)state.range(0)); }
BENCHMARK(BM_FixtureFrameImmediate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FixtureFrameRenderThread)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same frame on the full programs, the path before the specialised ones.
void BM_FixtureFrameRenderThreadOldPath(benchmark::State& state) { fixture_frame(state, 1, 0); }
BENCHMARK(BM_FixtureFrameRenderThreadOldPath)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
