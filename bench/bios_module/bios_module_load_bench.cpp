// Loading a built BIOS module from the cache: open, interface checks, init with both tables and
// registration. Each iteration loads a fresh copy, so the loader maps a library it has not seen.
// The module path comes from MORVEX_BENCH_BIOS_MODULE (bios_module_bench.py sets it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/bios/bios_module.h"
#include "runtime/bios/bios_registry.h"

namespace {

void BM_LoadModuleFromCache(benchmark::State& state) {
    const char* module = std::getenv("MORVEX_BENCH_BIOS_MODULE");
    if (!module) {
        state.SkipWithError("MORVEX_BENCH_BIOS_MODULE names no module");
        return;
    }
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(module).parent_path() / "load_copies";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        psx_bios_registry_reset_for_tests(nullptr, 0);
        const fs::path copy = dir / ("m" + std::to_string(n++) + ".so");
        fs::copy_file(module, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all, fs::perm_options::replace);
        char msg[512] = "";
        state.ResumeTiming();
        const psx_bios_backend* b = psx_bios_module_load(copy.c_str(), msg, sizeof msg);
        state.PauseTiming();
        if (!b) {
            state.SkipWithError(msg);
            break;
        }
        state.ResumeTiming();
    }
    psx_bios_registry_reset_for_tests(nullptr, 0);
    fs::remove_all(dir);
}
BENCHMARK(BM_LoadModuleFromCache)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
