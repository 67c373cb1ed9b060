// A resident pack of the demo's three data files (OVERLAY.BIN, TILE.TEX, SOUND.BIN) read from the
// effective disc of a committed plan, each with a 16-byte derived blob: built and published into
// an empty cache, and taken from the cache (the file read and verified, the disc's directory
// checked).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mods/mod_runtime.h"
#include "mods/resident_pack_internal.h"
#include "platform/process.h"

namespace {

using namespace MorvexV4;
namespace fs = std::filesystem;

const PSXResidentFileSpec kFiles[3] = {{"OVERLAY.BIN", 0, nullptr}, {"TILE.TEX", 0, nullptr}, {"SOUND.BIN", 0, nullptr}};

int first_16(PSXResidentSink* sink, uint32_t file, const uint8_t* bytes, uint32_t, int, void*) {
    return psx_resident_emit(sink, file, 1, nullptr, bytes, 16);
}

PSXResidentSpec demo_spec() {
    PSXResidentSpec s{};
    s.struct_size = sizeof s;
    s.title = "bench";
    s.format = "demo-files";
    s.files = kFiles;
    s.file_count = 3;
    s.derive = first_16;
    return s;
}

// The demo's disc committed with an empty mods folder, the cache in a folder of this run.
fs::path start(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("morvex_bench_resident_" + std::to_string(psx_process_id()));
    fs::remove_all(root);
    fs::create_directories(root / "mods");
    setenv("PSX_RESIDENT_CACHE", (root / "cache").c_str(), 1);
    std::string error;
    if (!mod_runtime_initialize(root / "mods", "MVRX-00021", 0, "", &error) ||
        !mod_runtime_commit(MORVEX_DEMO_CUE, &error, false))
        state.SkipWithError(("mods: " + error).c_str());
    return root;
}

void report(benchmark::State& state, const PSXResidentPack* pack, const std::string& path) {
    std::error_code ec;
    state.counters["pack_bytes"] = (double)fs::file_size(path, ec);
    state.counters["files"] = (double)psx_resident_file_count(pack);
}

void resident_pack_built(benchmark::State& state) {
    const fs::path root = start(state);
    const PSXResidentSpec spec = demo_spec();
    const PSXResidentPack* pack = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root / "cache");
        state.ResumeTiming();
        pack = psx_resident_prepare(&spec);
        if (!pack) state.SkipWithError("the pack was not built");
    }
    if (pack) report(state, pack, resident_records().back().path);
    fs::remove_all(root);
}

void resident_pack_from_cache(benchmark::State& state) {
    const fs::path root = start(state);
    const PSXResidentSpec spec = demo_spec();
    const PSXResidentPack* pack = psx_resident_prepare(&spec);
    for (auto _ : state) {
        pack = psx_resident_prepare(&spec);
        if (!pack || resident_records().back().state != "verified") state.SkipWithError("the cached pack was not used");
    }
    if (pack) report(state, pack, resident_records().back().path);
    fs::remove_all(root);
}

}  // namespace

BENCHMARK(resident_pack_built)->Unit(benchmark::kMillisecond);
BENCHMARK(resident_pack_from_cache)->Unit(benchmark::kMillisecond);
