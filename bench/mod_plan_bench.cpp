// The mod plan: resolving 50 packages of 200 guarded writes each, every write overlapping its
// neighbours and those of the other packages (they agree, so all are kept and every pair is
// checked), and loading a 64 MiB "file" donor with its SHA-256 checked.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_plan.h"
#include "runtime/cdrom/digest.h"

namespace {

using namespace MorvexV4;

// Fills the catalog once, outside the timed loop, so that only resolve is measured. The packages
// differ in id and in the offset of their writes.
void resolve_overlapping(benchmark::State& state) {
    ModPackageManager m;
    for (int k = 0; k < 50; ++k) {
        ModPackage p;
        p.id = "bench." + std::to_string(100 + k);
        p.version = "1.0.0";
        p.targets.push_back({"*", "", ""});
        ModFeature f;
        f.id = "main";
        f.default_enabled = true;
        p.features.push_back(f);
        for (int i = 0; i < 200; ++i) {
            ModPatch w;
            w.feature = "main";
            // Writes are 8 bytes long and 4 apart, so each shares 4 bytes with the next. Packages
            // are shifted by 0, 2, 4 or 6 bytes: write 0 of package 2 starts at 0x80010004,
            // exactly where write 1 of package 0 does.
            w.address = 0x80010000u + uint64_t(i) * 4 + uint64_t(k % 4) * 2;
            w.expected.assign(8, 0);
            // The value depends on the byte's address alone, which is what makes overlapping
            // writes agree. The byte at 0x80010004 is 4 * 13 = 52 in whichever write holds it.
            for (uint64_t b = 0; b < 8; ++b) w.replace.push_back(uint8_t((w.address + b) * 13));
            p.patches.push_back(std::move(w));
        }
        // The move happens inside the assignment, after p.id has been read for the key, so the id
        // is still intact there.
        m.catalog[p.id]["1.0.0"] = std::move(p);
    }
    size_t writes = 0;
    for (auto _ : state) {
        const ModResolution plan = m.resolve("BENCH", "", "");
        if (!plan.ok) state.SkipWithError(plan.errors.front().c_str());
        writes = plan.writes.size();
    }
    state.counters["writes_kept"] = double(writes);
}

void load_file_donor(benchmark::State& state) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "morvex_plan_bench_donor.bin";
    std::vector<uint8_t> bytes(64u << 20);
    // Keeps bits 24 to 31 of the product: i = 1 gives 0x9E and i = 2 gives 0x3C.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 2654435761u >> 24);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loop reads it.
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    const std::string sha = hex_bytes(std::vector<uint8_t>(digest, digest + 32));
    for (auto _ : state) {
        // Declared inside the loop so that each load starts with an empty pointer and drops its
        // reference before the next.
        std::shared_ptr<const std::vector<uint8_t>> loaded;
        std::string error;
        if (!load_mod_media(path, "file", bytes.size(), sha, loaded, &error)) state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(resolve_overlapping)->Unit(benchmark::kMillisecond);
BENCHMARK(load_file_donor)->Unit(benchmark::kMillisecond);
