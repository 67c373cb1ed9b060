// Overlay dispatch costs: a valid unchanged candidate (index probe, page-generation sums, native
// call), a miss-cache hit, and one whole-library load of 100 functions; and the main thread's
// share of an evidence snapshot (RAM and bitmap copies, page mask).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_machine.h"
#include "runtime/bus/memory.h"
#include "runtime/cdrom/digest.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_internal.h"
#include "runtime/overlay/overlay_loader.h"

namespace fs = std::filesystem;

namespace {

CPUState s_cpu;

struct Setup {
    fs::path root;
    std::string lib;
    Setup() {
        bench_start_machine(&s_cpu);
        std::random_device rd;
        root = fs::temp_directory_path() / ("morvex_ovl_bench_" + std::to_string(rd()));
        fs::create_directories(root / "lib");
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        lib = (root / "lib" / "00100000_00000001.so").string();
        fs::copy_file(OVL_LIB100, lib);
        std::string manifest;
        const uint32_t words[3] = {0x24820001u, 0x03E00008u, 0u};  // addiu v0, a0, 1; jr ra; nop
        for (uint32_t i = 0; i < 100; ++i) {
            const uint32_t at = 0x100000u + 16 * i;
            std::memcpy(g_psx_ram + at, words, sizeof words);
            char line[80];
            std::snprintf(line, sizeof line, "F %08X %08X\nR %08X C\n", 0x80000000u | at, crc32_compute(words, 12),
                          0x80000000u | at);
            manifest += line;
        }
        std::ofstream(root / "lib" / "00100000_00000001.ranges") << manifest;
        overlay_loader_init((root / "cache").c_str(), "BENCH", 0);
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_LoadLibrary100(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        // Every round loads afresh: the loaded-path table is emptied behind the loader's back.
        g_ovl->nloaded = 0;
        g_ovl->cand_n = 0;
        g_ovl->ndlls = 0;
        g_ovl->range_link_n = 0;
        std::memset(g_ovl->range_head, 0xFF, sizeof g_ovl->range_head);
        std::memset(g_ovl->range_tail, 0xFF, sizeof g_ovl->range_tail);
        std::memset(g_ovl->idx_key, 0, sizeof g_ovl->idx_key);
        benchmark::DoNotOptimize(load_one_dll(s.lib.c_str(), nullptr));
    }
}
BENCHMARK(BM_LoadLibrary100);

void BM_DispatchValidCandidate(benchmark::State& state) {
    Setup& s = setup();
    if (g_ovl->cand_n == 0) load_one_dll(s.lib.c_str(), nullptr);
    int64_t native = 0;
    for (auto _ : state) {
        s_cpu.gpr[4] = 1;
        native += overlay_loader_dispatch(&s_cpu, 0x80100000u);
    }
    state.counters["native_share"] = static_cast<double>(native) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DispatchValidCandidate);

void BM_DispatchMissCacheHit(benchmark::State& state) {
    setup();
    overlay_loader_dispatch(&s_cpu, 0x80180000u);  // nothing there: the miss is remembered
    int64_t native = 0;
    for (auto _ : state) native += overlay_loader_dispatch(&s_cpu, 0x80180000u);
    state.counters["native_share"] = static_cast<double>(native) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DispatchMissCacheHit);

// What autocapture and a preserve before a disc load cost the main thread: the snapshot only; the
// file work happens on a writer thread.
void BM_CaptureSnapshotMainThread(benchmark::State& state) {
    setup();
    for (uint32_t off = 0x100000u; off < 0x140000u; off += 64)
        g_dirty_ram_exec_pc_bitmap[off >> 7] |= 1u << ((off >> 2) & 31);
    for (auto _ : state) {
        CaptureSnapshot* s = capture_snapshot_create(0, g_psx_ram_size);
        benchmark::DoNotOptimize(s);
        capture_snapshot_free(s);
    }
    state.counters["us_per_snapshot"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CaptureSnapshotMainThread)->Unit(benchmark::kMicrosecond);

}  // namespace
