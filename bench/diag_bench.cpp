// The diagnostics that run on every guest event or every watchdog pass: ns per event-ring
// record, GPU timeline note, armed device-trace note and disarmed parity write note, and µs per
// freeze-watchdog pass with its status-file replacement (in a scratch folder).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "diag/device_trace.h"
#include "diag/diag.h"
#include "diag/event_ring.h"
#include "diag/freeze_watchdog.h"
#include "diag/gpu_timeline.h"
#include "diag/parity_trace.h"

namespace {

void BM_EventRingRecord(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) event_ring_record(EVENT_ENQ, ++i & 0xFF);
    benchmark::DoNotOptimize(event_ring_total());
}
BENCHMARK(BM_EventRingRecord);

void BM_GpuTimelineNote(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        ++i;
        gpu_timeline_note(GPU_TL_FILL, i, i);
    }
    benchmark::DoNotOptimize(gpu_timeline_total());
}
BENCHMARK(BM_GpuTimelineNote);

void BM_DeviceTraceNoteArmed(benchmark::State& state) {
    device_trace_arm(1);
    uint32_t i = 0;
    for (auto _ : state) {
        ++i;
        device_trace_note(i % 11, i);
    }
    device_trace_arm(0);
    benchmark::DoNotOptimize(device_trace_total());
}
BENCHMARK(BM_DeviceTraceNoteArmed);

void BM_ParityNoteWriteDisarmed(benchmark::State& state) {
    parity_trace_arm(0);
    uint32_t a = 0;
    for (auto _ : state) {
        parity_trace_note_write(a, 4, a);
        a = (a + 4) & 0x1FFFFC;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ParityNoteWriteDisarmed);

void BM_WatchdogPassWithStatusFile(benchmark::State& state) {
    const std::filesystem::path old = std::filesystem::current_path();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("morvex_diag_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    freeze_heartbeat_reset();
    for (auto _ : state) {
        s_frame_count += 6;  // a healthy game: no dump
        freeze_heartbeat_step();
    }
    freeze_heartbeat_reset();
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
    state.SetLabel("us per pass");
}
BENCHMARK(BM_WatchdogPassWithStatusFile)->Unit(benchmark::kMicrosecond);

}  // namespace
