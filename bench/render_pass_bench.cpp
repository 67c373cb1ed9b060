// One render-pass transaction on a 2 MB machine with the GPU and devices: its begin (renderer
// side and checkpoint), guest callback, end and restore, as the transaction's own averages
// measure them, over a renderer that takes every pass and draws nothing.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_machine.h"
#include "render/effects/render_pass_links.h"
#include "render/effects/render_pass_txn.h"
#include "runtime/links/effects_links.h"

namespace {

uint32_t ready() { return 0; }
int begin(int, int, int, int, int, uint32_t, int) { return 1; }
void end(uint32_t, int) {}

// A callback that touches a little of RAM, as re-run render code does.
int touch(CPUState*, void*, uint32_t) {
    for (uint32_t i = 0; i < 4096; i += 4) g_psx_ram[0x100000 + i] ^= 1;
    return 1;
}

void BM_RenderPassTransaction(benchmark::State& state) {
    CPUState cpu{};
    bench_start_machine(&cpu, MACHINE_GPU | MACHINE_DEVICES);
    static constexpr RenderPassLinks kRenderer = {.pass_unavailable = ready, .pass_begin = begin, .pass_end = end};
    render_pass_set_links(&kRenderer);
    render_pass_install_links();
    render_pass_reset_for_tests();
    const RenderPassRequest r{16, 32768, 0, 0, 320, 240};
    for (auto _ : state) benchmark::DoNotOptimize(render_transaction(&cpu, &r, touch, nullptr, RENDER_PASS_KIND_PASS));
    RenderPassStats s{};
    render_pass_get_stats(&s);
    state.counters["begin_ms"] = s.avg_begin_ms;
    state.counters["guest_ms"] = s.avg_guest_ms;
    state.counters["end_ms"] = s.avg_end_ms;
    state.counters["restore_ms"] = s.avg_restore_ms;
    state.counters["pass_ms"] = s.avg_pass_ms;
    render_pass_set_links(nullptr);
    effects_set_links(nullptr);
    machine_stop();
}
BENCHMARK(BM_RenderPassTransaction)->Unit(benchmark::kMicrosecond);

}  // namespace
