// Hot paths of the machine core: instruction issue and charging, timed RAM loads, CPU
// memory access, instruction-cache hits and the device service over a frame.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"

namespace {

CPUState g_cpu;

void fresh_machine() { bench_start_machine(&g_cpu); }

// One non-load instruction inside a recompiled function (batched, no deadline test).
void BM_StepInsideFunction(benchmark::State& state) {
    fresh_machine();
    g_psx_cyc_bb_defer = 1;
    for (auto _ : state) {
        psx_cyc_step(&g_cpu, 0x30);
        if (g_psx_cyc_batch > 4096) psx_cyc_batch_flush();
    }
    g_psx_cyc_bb_defer = 0;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StepInsideFunction);

// One-cycle charges outside functions: batches up to the deadline, services devices.
void BM_ChargeOutsideFunction(benchmark::State& state) {
    fresh_machine();
    for (auto _ : state) psx_cyc_charge(1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChargeOutsideFunction);

void BM_TimedRamWordLoad(benchmark::State& state) {
    fresh_machine();
    g_psx_cyc_bb_defer = 1;
    uint32_t a = 0x80000000u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_cyc_load_word(&g_cpu, a, 8, 0x10));
        a = 0x80000000u | ((a + 4) & 0xFFFFu);
        if (g_psx_cyc_batch > 4096) psx_cyc_batch_flush();
    }
    g_psx_cyc_bb_defer = 0;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimedRamWordLoad);

void BM_BusReadWordRam(benchmark::State& state) {
    fresh_machine();
    uint32_t a = 0x80000000u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_read_word(a));
        a = 0x80000000u | ((a + 4) & 0xFFFFu);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusReadWordRam);

void BM_BusWriteWordRam(benchmark::State& state) {
    fresh_machine();
    uint32_t a = 0x80100000u;
    for (auto _ : state) {
        psx_write_word(a, a);
        a = 0x80100000u | ((a + 4) & 0xFFFFu);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusWriteWordRam);

void BM_IcacheFetchHit(benchmark::State& state) {
    fresh_machine();
    psx_icache_fetch(&g_cpu, 0x80010000u);
    for (auto _ : state) psx_icache_fetch(&g_cpu, 0x80010004u);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IcacheFetchHit);

// A whole NTSC frame of guest time charged in block-sized pieces.
void BM_FrameOfDeviceService(benchmark::State& state) {
    fresh_machine();
    for (auto _ : state) {
        for (uint32_t done = 0; done < 564480; done += 32) psx_advance_cycles(32);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameOfDeviceService);

}  // namespace
