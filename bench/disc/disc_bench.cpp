// Sequential sector reads through the disc reader (cue sheet and CHD per codec), and the
// parity regeneration that CD codecs run for sectors stored without it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "runtime/cdrom/cd_sector.h"
#include "runtime/cdrom/iso_reader.h"

namespace {

// Opens one fixture and reads it from the first sector to the last in each iteration, so the time
// of an iteration grows with the image. Compare containers and codecs by bytes per second, which
// takes the sector count into account.
void read_all_raw(benchmark::State& state, const std::string& name) {
    PS1::ISOReader r;
    if (!r.Open(std::string(MORVEX_DISC_FIXTURES) + "/" + name)) {
        state.SkipWithError("fixture missing");
        return;
    }
    uint8_t raw[2352];
    const uint32_t n = r.GetSectorCount();
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < n; ++lba) benchmark::DoNotOptimize(r.ReadRawSector(lba, raw));
    }
    // The cast comes first so that the whole product is computed in 64 bits; 1,000 sectors, for
    // example, add 2,352,000 bytes per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 2352);
    state.counters["sectors"] = n;
}

void BM_CueRawSequential(benchmark::State& s) { read_all_raw(s, "mixed.cue"); }
void BM_ChdRawSequential_cdzl(benchmark::State& s) { read_all_raw(s, "mixed_cdzl.chd"); }
void BM_ChdRawSequential_cdlz(benchmark::State& s) { read_all_raw(s, "mixed_cdlz.chd"); }
void BM_ChdRawSequential_cdfl(benchmark::State& s) { read_all_raw(s, "mixed_cdfl.chd"); }
void BM_ChdRawSequential_none(benchmark::State& s) { read_all_raw(s, "mixed_none.chd"); }
void BM_ChdRawSequential_cooked_mode1(benchmark::State& s) { read_all_raw(s, "iso.chd"); }

// Regenerates the parity in place over one buffer, so no copying is timed. Since 31 is odd, the
// fill runs through all 256 byte values before it repeats. The byte kept alive, 2351, is the last
// of the sector's parity.
void BM_SectorParity(benchmark::State& state) {
    uint8_t sector[2352];
    for (int i = 0; i < 2352; ++i) sector[i] = uint8_t(i * 31);
    for (auto _ : state) {
        cd_sector_ecc_generate(sector);
        benchmark::DoNotOptimize(sector[2351]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2352);
}

}  // namespace

BENCHMARK(BM_CueRawSequential);
BENCHMARK(BM_ChdRawSequential_cdzl);
BENCHMARK(BM_ChdRawSequential_cdlz);
BENCHMARK(BM_ChdRawSequential_cdfl);
BENCHMARK(BM_ChdRawSequential_none);
BENCHMARK(BM_ChdRawSequential_cooked_mode1);
BENCHMARK(BM_SectorParity);
