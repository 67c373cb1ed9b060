// The translation layer's dispatch hook, per call: with both modes off, with translations applied
// and no argument in the table, and with a0 rewritten at every call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "content/text_xlate.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kText = 0x80050000u;  // "DEMO: title hi %u\n", the demo's own format
constexpr uint32_t kHit = 0x80051000u;   // "DEMO: card empty\n", translated

// A translations folder with 1,000 entries, "DEMO: card empty\n" among them.
void load_tables(bool off) {
    text_xlate_reset();
    const fs::path root = fs::temp_directory_path() / ("morvex_xlate_bench_" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "translations");
    std::ofstream f(root / "translations" / "bench.toml");
    f << "[[entry]]\nsrc_hex = \"44454d4f3a206361726420656d7074790a\"\nen = \"Hi!\"\n";
    char src[32];
    for (int i = 1; i < 1000; ++i) {
        std::snprintf(src, sizeof src, "%08x", 0x4D565800 + i);
        f << "[[entry]]\nsrc_hex = \"" << src << "\"\nen = \"Line " << i << "\"\n";
    }
    f.close();
    text_xlate_init(off ? nullptr : root.c_str(), "en");
    fs::remove_all(root);
}

void prepare_ram(CPUState* cpu) {
    uint8_t* ram = memory_get_ram_ptr();
    std::memcpy(ram + (kText & 0x1FFFFF), "DEMO: title hi %u\n", 19);
    std::memcpy(ram + (kHit & 0x1FFFFF), "DEMO: card empty\n", 18);
    *cpu = CPUState{};
    cpu->gpr[29] = 0x801FFE00u;
    cpu->gpr[31] = 0x80012000u;
}

// a0 the string, then what calls commonly pass beside it: a count, zero and a stack address.
void call_once(CPUState* cpu, uint32_t a0) {
    cpu->gpr[4] = a0;
    cpu->gpr[5] = 16;
    cpu->gpr[6] = 0;
    cpu->gpr[7] = 0x801FFE40u;
    text_xlate_on_dispatch(cpu, 0x80011000u);
    benchmark::DoNotOptimize(cpu->gpr[4]);
}

// Dispatches of `a0` per iteration, with translations applied or not.
void dispatch_loop(benchmark::State& state, bool applied, uint32_t a0) {
    CPUState cpu;
    prepare_ram(&cpu);
    load_tables(!applied);
    for (auto _ : state) call_once(&cpu, a0);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_XlateDispatchOff(benchmark::State& state) { dispatch_loop(state, false, kText); }
void BM_XlateDispatchNoHit(benchmark::State& state) { dispatch_loop(state, true, kText); }
void BM_XlateDispatchRewrite(benchmark::State& state) { dispatch_loop(state, true, kHit); }
BENCHMARK(BM_XlateDispatchOff);
BENCHMARK(BM_XlateDispatchNoHit);
BENCHMARK(BM_XlateDispatchRewrite);

}  // namespace
