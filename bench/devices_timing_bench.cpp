// Root counters, DMA and the idle detector on their hot paths: counter spans with events,
// the ordering-table clear, a GPU linked-list walk under the CPU hold, and a quiet safe-point
// observation of the idle detector.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"
#include "runtime/bus/device_ports.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/exec/idle_skip.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/timers.h"

namespace {

CPUState g_cpu;

// Root counters, DMA, MDEC and the serial port.
void fresh_machine() { bench_start_machine(&g_cpu, MACHINE_DEVICES); }

// Spans of 2,048 cycles over three counters: dot clock, hblank and /8, one with an event
// every 1,000 ticks.
void BM_TimersAdvanceSpan(benchmark::State& state) {
    fresh_machine();
    timers_write(0x1F801108u, 1000);
    timers_write(0x1F801104u, 0x0158u);  // dot clock, reset + IRQ at target, repeat
    timers_write(0x1F801114u, 0x0100u);
    timers_write(0x1F801124u, 0x0200u);
    for (auto _ : state) {
        timers_advance(2048);
        benchmark::DoNotOptimize(timers[0].count);
        i_stat = 0;
    }
    state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_TimersAdvanceSpan);

// Ordering-table clear of 4,096 entries (words per second).
void BM_OrderingTableClear(benchmark::State& state) {
    fresh_machine();
    dma_write(0x1F8010F0u, 0x08000000u);
    for (auto _ : state) {
        dma_write(0x1F8010E0u, 0x104000u);
        dma_write(0x1F8010E4u, 4096);
        dma_write(0x1F8010E8u, 0x11000002u);
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_OrderingTableClear);

void drop_gp0(uint32_t) {}
void drop_source(uint32_t) {}

// A linked list of 1,024 nodes of 4 words each, walked while the CPU is held (steps per second).
void BM_GpuLinkedListWalk(benchmark::State& state) {
    fresh_machine();
    g_psx_device_ops.gpu_write_gp0 = drop_gp0;
    g_psx_device_ops.gpu_set_gp0_source = drop_source;
    g_psx_device_ops.gpu_write_gp0_words = psx_device_gp0_words_by_word;
    const uint32_t base = 0x80100000u;
    for (uint32_t n = 0; n < 1024; ++n) {
        const uint32_t node = base + n * 20;
        const uint32_t next = n + 1 < 1024 ? ((node + 20) & 0xFFFFFFu) : 0xFFFFFFu;
        psx_write_word(node, (4u << 24) | next);
        for (uint32_t k = 1; k <= 4; ++k) psx_write_word(node + 4 * k, k);
    }
    dma_write(0x1F8010F0u, 0x00000800u);
    for (auto _ : state) {
        dma_write(0x1F8010A0u, base & 0xFFFFFFu);
        dma_write(0x1F8010A8u, 0x01000401u);
    }
    psx_device_ops_reset();
    state.SetItemsProcessed(state.iterations() * 1024 * 5);
}
BENCHMARK(BM_GpuLinkedListWalk);

// The idle detector's common path: the same resume address with a changing register.
void BM_IdleObservationQuiet(benchmark::State& state) {
    fresh_machine();
    g_idle_skip_enabled = 1;
    uint32_t r = 0;
    for (auto _ : state) {
        g_cpu.gpr[9] = ++r;  // two registers change: never a pattern, never a skip
        g_cpu.gpr[10] = r;
        psx_advance_cycles(12);
        psx_idle_note_check(&g_cpu, 0x80010040u);
    }
    g_idle_skip_enabled = 0;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdleObservationQuiet);

}  // namespace
