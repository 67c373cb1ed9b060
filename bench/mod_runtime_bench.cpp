// The mod runtime at launch: a commit whose derived disc is already in the cache (the patch and
// the sidecar checked, the cue sheet written, no decoding), and the image fingerprint of the
// demo's disc as a cue sheet (its data file's bytes) and as a CHD (every decoded sector); a guest
// function entry with 1,000 plugin entry hooks at other addresses, and with one hook at it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "platform/process.h"
#include "runtime/cdrom/digest.h"

namespace {

using namespace MorvexV4;
namespace fs = std::filesystem;

std::vector<uint8_t> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sha(const std::vector<uint8_t>& b) {
    uint8_t d[32];
    psx_sha256_compute(b.data(), b.size(), d);
    return hex_bytes(std::vector<uint8_t>(d, d + 32));
}

void sha256_file_of(benchmark::State& state, const char* path) {
    std::string digest;
    for (auto _ : state) {
        if (!sha256_file(path, digest)) state.SkipWithError("cannot fingerprint");
        benchmark::DoNotOptimize(digest);
    }
}

void commit_cached_derived_disc(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("morvex_bench_mods_" + std::to_string(psx_process_id()));
    fs::remove_all(root);
    const fs::path mods = root / "mods";
    const fs::path pkg = mods / "installed" / "bench.derived" / "1.0.0";
    fs::create_directories(pkg);
    const fs::path cue = MORVEX_DEMO_CUE;
    const fs::path bin = cue.parent_path() / "demo_disc.bin";
    std::vector<uint8_t> derived = bytes_of(bin);
    for (size_t i = 100000; i < 100064; ++i) derived[i] ^= 0x5A;
    std::ofstream(root / "derived.bin", std::ios::binary)
        .write((const char*)derived.data(), (std::streamsize)derived.size());
    std::string out;
    if (psx_run_capture({"xdelta3", "-e", "-f", "-s", bin.string(), (root / "derived.bin").string(),
                         (pkg / "disc.vcdiff").string()},
                        &out) != 0) {
        state.SkipWithError("xdelta3 could not encode the patch");
        return;
    }
    std::ofstream(pkg / "manifest.toml")
        << "format_version = 7\nid = \"bench.derived\"\nversion = \"1.0.0\"\nname = \"bench\"\n\n[[target]]\n"
           "game_id = \"*\"\n\n[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \""
        << sha(bytes_of(pkg / "disc.vcdiff")) << "\"\noutput_size = " << derived.size() << "\noutput_sha256 = \""
        << sha(derived) << "\"\n";
    std::ofstream(mods / "state.toml") << "format_version = 2\n\n[[package]]\nid = \"bench.derived\"\nenabled = true\n";
    std::string error;
    if (!mod_runtime_initialize(mods, "BENCH", 0, "", &error) || !mod_runtime_commit(cue, &error, true)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!mod_runtime_commit(cue, &error, true)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(mod_runtime_effective_disc_path());
    }
    fs::remove_all(root);
}

void hook_nothing(CPUState*, uint32_t) {}

// 1,000 entry hooks of one plan plugin at 0x80100000 + 16 i; `hit` dispatches to the first.
void function_entry_with_1000_hooks(benchmark::State& state, bool hit) {
    mod_clear_plugins_for_tests();
    for (uint32_t i = 0; i < 1000; ++i)
        mod_register_function_entry_plugin("bench.hooks", 0x80100000u + 16 * i, hook_nothing);
    RuntimeMods& s = mod_state();
    s.initialized = true;
    s.plan = ModResolution{};
    s.plan.ok = true;
    s.plan.plugins.push_back({"bench.hooks", "bench.pkg", "f"});
    mod_runtime_build_hook_tables();
    CPUState cpu{};
    const uint32_t target = hit ? 0x80100000u : 0x80010000u;
    for (auto _ : state) benchmark::DoNotOptimize(psx_mod_function_entry(&cpu, target));
    clear_function_entry_hooks();
    s.plan = ModResolution{};
    s.initialized = false;
}

}  // namespace

BENCHMARK_CAPTURE(function_entry_with_1000_hooks, elsewhere, false);
BENCHMARK_CAPTURE(function_entry_with_1000_hooks, one_at_the_entry, true);
BENCHMARK_CAPTURE(sha256_file_of, demo_cue, MORVEX_DEMO_CUE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sha256_file_of, demo_chd, MORVEX_DEMO_CHD)->Unit(benchmark::kMillisecond);
BENCHMARK(commit_cached_derived_disc)->Unit(benchmark::kMillisecond);
