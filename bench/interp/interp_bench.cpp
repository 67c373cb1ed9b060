// Interpreted guest instructions per host second: the CPU-bound guest program side-loaded
// through the null BIOS backend and run to its verdict, all of it in the interpreter.
#include <vector>

#include "bench/cpu_bound_run.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"

namespace {

// Native wide at 16:9 with every site table full (256 addresses each, none in the program's
// code), so each interpreted instruction pays for the table searches.
void widescreen_on() {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    std::vector<uint32_t> a(256), w(256, 0);
    std::vector<int32_t> v(256, 1);
    for (uint32_t i = 0; i < 256; ++i) a[i] = 0x801F0000u + 4 * i;
    const int32_t n = 256;
    gpu_ws_set_explicit_cull_sites(a.data(), n, a.data(), n, a.data(), n);
    gpu_ws_set_bias_lower_cull_sites(a.data(), n);
    gpu_ws_set_slti_lower_cull_sites(a.data(), n);
    gpu_ws_set_negsub_cull_sites(a.data(), n);
    gpu_ws_set_vxrange_cull_sites(a.data(), n);
    gpu_ws_set_depth_cull_sites(a.data(), n);
    gpu_ws_set_plane_nx_sites(a.data(), n);
    gpu_ws_set_xclip_load_sites(a.data(), n);
    gpu_ws_set_branch_cull_sites(a.data(), n, a.data(), n, a.data(), n);
    gpu_ws_set_clip_edge_x_load_sites(a.data(), n, 320);
    gpu_ws_set_masked_reject_sites(a.data(), w.data(), w.data(), 256);
    gpu_ws_set_cull_keep_sites(a.data(), w.data(), v.data(), n);
    gpu_ws_set_cull_scale_sites(a.data(), w.data(), v.data(), v.data(), n);
    gpu_ws_set_angle_sites(a.data(), w.data(), n);
    gpu_ws_set_signed_x_bound_sites(a.data(), w.data(), n);
    gpu_ws_set_aspect_cone(a.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, n, 0, 0, 0, 0,
                           nullptr);
}

void BM_InterpretedCpuBound(benchmark::State& state) {
    std::optional<Morvex::PS1Executable> exe = bench_load_cpu_bound(state);
    if (!exe) return;
    const bool wide = state.range(0) != 0;
    uint64_t instructions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench_boot_exe(*exe);
        if (wide) widescreen_on();
        g_bench_passed = false;
        const uint64_t before = g_dirty_ram_insns_run;
        state.ResumeTiming();
        bench_run_to_verdict(exe->header.pc0);
        instructions += g_dirty_ram_insns_run - before;
    }
    if (!g_bench_passed) state.SkipWithError("the guest program did not pass");
    state.counters["guest_instructions_per_second"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["guest_instructions"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kAvgIterations);
}
// Argument 0: widescreen off; 1: native wide at 16:9 with 256 sites in every table.
BENCHMARK(BM_InterpretedCpuBound)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The instruction count of one interpreted run, so that the host figure reads as a rate too.
void BM_NativeCpuBound(benchmark::State& state) {
    std::optional<Morvex::PS1Executable> exe = bench_load_cpu_bound(state);
    if (!exe) return;
    bench_boot_exe(*exe);
    const uint64_t before = g_dirty_ram_insns_run;
    bench_run_to_verdict(exe->header.pc0);
    bench_native_cpu_bound(state, g_dirty_ram_insns_run - before);
}
BENCHMARK(BM_NativeCpuBound)->Unit(benchmark::kMillisecond);

}  // namespace
