// Savestate costs: a raw in-memory snapshot (the self-check's and the pre-load backup) with
// three video-memory rows changed since the last one, and a slot save and load through files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/gpu/gpu_dirty.h"
#include "runtime/machine/machine.h"
#include "savestate/boot_state.h"
#include "tests/unit/scratch_dir.h"

namespace {

// Both benchmarks save from this one CPU state, and the slot benchmark also loads back into it.
CPUState s_cpu;

// Starts the machine on the first call only. Both benchmarks call this, and the library may run a
// benchmark function several times while it settles the iteration count, so without the flag the
// machine would be started again.
void start() {
    static bool started = false;
    if (started) return;
    started = true;
    MachineOptions m{};
    machine_start(&m, &s_cpu);
    s_cpu.pc = 0x80010000u;
    gpu_vram_dirty_set_tracking(1);
}

void BM_RawSnapshotThreeDirtyRows(benchmark::State& state) {
    start();
    uint8_t* buf = nullptr;
    size_t len = 0;
    boot_state_save_buffer_raw(&s_cpu, 0, 0x80010000u, &buf, &len);  // fills the mirror
    std::free(buf);
    for (auto _ : state) {
        // Marks rows 100 to 102 again before each save, so that each timed save has the same three
        // rows to pick up; no pixel is written.
        gpu_vram_dirty_mark_rows(100, 3);
        if (!boot_state_save_buffer_raw(&s_cpu, 0, 0x80010000u, &buf, &len)) state.SkipWithError("save failed");
        std::free(buf);
    }
    state.counters["bytes"] = static_cast<double>(len);
    // Both row counters describe the last save alone.
    state.counters["rows_copied"] = boot_state_last_vram_dirty_rows();
    state.counters["incremental"] = boot_state_last_vram_incremental();
}
BENCHMARK(BM_RawSnapshotThreeDirtyRows)->Unit(benchmark::kMicrosecond);

void BM_SlotSaveAndLoad(benchmark::State& state) {
    start();
    test_util::ScratchDir dir("savestate_bench");
    const std::string path = (dir / "slot.pst").string();
    double bytes = 0;
    for (auto _ : state) {
        // The load reads the file this save has just written, so a pass times the pair.
        if (!boot_state_save(&s_cpu, 0, 0x80010000u, path.c_str())) state.SkipWithError("save failed");
        if (!boot_state_load(path.c_str(), 0, 0x80010000u, &s_cpu)) state.SkipWithError("load failed");
        bytes = static_cast<double>(std::filesystem::file_size(path));
    }
    state.counters["file_bytes"] = bytes;
}
BENCHMARK(BM_SlotSaveAndLoad)->Unit(benchmark::kMillisecond);

}  // namespace
