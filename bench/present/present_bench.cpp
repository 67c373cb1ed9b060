// The software path's CPU work per presented frame: the scan-out of the displayed area into
// the pixel buffer plus 60 FPS smoothing, for 320x240 and 640x480 pictures at scan-out scale 1
// and 2. The picture changes every second frame, as a 30 fps game's does. The time column is
// microseconds per frame.
#include <benchmark/benchmark.h>

#include "main/frontend/present_cadence.h"
#include "main/frontend/present_driver.h"
#include "main/frontend/present_window.h"
#include "main/shell/host_shell.h"
#include "main/shell/video_settings.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/sw/sw_backend.h"

namespace {

void setup_display(int width, int scale) {
    gr_install_backend(nullptr);
    sw_renderer_set_scale(scale);
    gpu_init();
    uint16_t* v = gpu_get_vram();
    for (uint32_t i = 0; i < 1024 * 512; i++) v[i] = (uint16_t)((i * 2654435761u) >> 17);
    gpu_write_gp1(width == 640 ? 0x08000007u : 0x08000001u);  // 640 interlaced (480 lines) or 320
    gpu_write_gp1(0x06000000u | 608u | (3168u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    // The high-resolution surface follows video-memory writes; fill it from the picture.
    gr_vram_transfer_in(0, 0, 1024, 512, v);
}

void BM_ScanoutAndSmoothing(benchmark::State& state) {
    const int width = (int)state.range(0), scale = (int)state.range(1);
    setup_display(width, scale);
    g_settings.video_scale = scale;
    g_settings.smooth_60fps = 1;
    smooth_60_reset();
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    ensure_sdl_pixel_buf_capacity((uint64_t)scale * scale * d.width * d.height);
    uint16_t* v = gpu_get_vram();
    uint64_t frame = 0;
    for (auto _ : state) {
        if ((frame++ & 1) == 0) {
            v[0] ^= 0x1F;  // a new game frame every second vertical blank
            gr_vram_write(0, 0, v[0]);
        }
        int rows = 0;
        const int row_px = present_cpu_scanout(&d, scale, d.height, &rows);
        smooth_60_present(sdl_pixel_buf, (uint32_t)row_px, (uint32_t)rows, 1);
        benchmark::DoNotOptimize(sdl_pixel_buf[0]);
    }
    g_settings.smooth_60fps = 0;
}

}  // namespace

BENCHMARK(BM_ScanoutAndSmoothing)
    ->ArgNames({"width", "scale"})
    ->Args({320, 1})
    ->Args({320, 2})
    ->Args({640, 1})
    ->Args({640, 2})
    ->Unit(benchmark::kMicrosecond);
