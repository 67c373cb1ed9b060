// The disc patches on every sector the drive reads: a raw Form 1 sector of the demo's disc with
// nothing to patch while the plan patches 200 other sectors (the common case), the same with
// no disc patch in the plan, and a sector that gets one guarded write.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "runtime/cdrom/iso_reader.h"

namespace {

using namespace MorvexV4;

constexpr uint32_t kQuiet = 16;    // the volume descriptor: no patch lands there
constexpr uint32_t kPatched = 30;  // one of the sectors the plan writes

// Installs a plan of `sectors` user writes (sectors 20 and up) and as many raw overlays (sectors
// 300 and up) against the demo's disc, with the drive's patches enabled; false when it cannot.
bool start_plan(uint32_t sectors, uint8_t* raw_sector, std::string* error) {
    RuntimeMods& s = mod_state();
    s.initialized = true;
    s.disc_path = MORVEX_DEMO_CUE;
    PS1::ISOReader reader;
    if (!reader.Open(s.disc_path.string())) {
        *error = "cannot open the demo's disc";
        return false;
    }
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, '0');
    uint8_t user[2048];
    for (uint32_t i = 0; i < sectors; ++i) {
        if (!reader.ReadSector(20 + i, user)) {
            *error = "cannot read the demo's disc";
            return false;
        }
        ModResolution::Write w;
        w.target = ModPatchTarget::disc_user;
        w.address = uint64_t(20 + i) * 2048 + 100;
        w.expected.assign(user + 100, user + 104);
        w.replacement = {'m', 'o', 'd', 's'};
        plan.writes.push_back(w);
        ModResolution::Overlay o;
        o.target = ModPatchTarget::disc_raw;
        o.offset = uint64_t(300 + i) * 2352 + 200;
        o.payload.assign(16, 0x5A);
        plan.overlays.push_back(o);
    }
    if (!install_plan(plan, false, false, error)) return false;
    mod_runtime_enable_disc_patches();
    return reader.ReadRawSector(kQuiet, raw_sector);
}

void patch_sector(benchmark::State& state, uint32_t sectors, uint32_t lba) {
    uint8_t stock[2352], buf[2352];
    std::string error;
    if (!start_plan(sectors, stock, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    PS1::ISOReader reader;
    reader.Open(mod_state().disc_path.string());
    reader.ReadRawSector(lba, stock);
    std::memcpy(buf, stock, sizeof buf);
    const bool restore = lba == kPatched;  // its guard needs the stock bytes again each time
    for (auto _ : state) {
        if (restore) std::memcpy(buf, stock, sizeof buf);
        benchmark::DoNotOptimize(mod_runtime_patch_disc_sector(lba, 1, buf, sizeof buf));
        benchmark::ClobberMemory();
    }
}

void BM_PatchQuietSector(benchmark::State& state) { patch_sector(state, 200, kQuiet); }
void BM_PatchQuietSectorWithoutDiscPatches(benchmark::State& state) { patch_sector(state, 0, kQuiet); }
void BM_PatchOneWrite(benchmark::State& state) { patch_sector(state, 200, kPatched); }

BENCHMARK(BM_PatchQuietSector);
BENCHMARK(BM_PatchQuietSectorWithoutDiscPatches);
BENCHMARK(BM_PatchOneWrite);

}  // namespace
