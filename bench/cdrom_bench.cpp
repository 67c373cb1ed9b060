// CD-ROM controller throughput: XA sector decoding and resampling, and a whole data read
// (instant mode) from sector due to DMA words, per sector.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_xa.h"

namespace {

// Builds the sound groups of one XA sector, 18 of 128 bytes. The first 16 bytes of a group are its
// block parameters, so they are kept legal: the low nibble (shift) stays in 0..12 and bits 4-5
// (filter) in 0..3. The rest is free sample data. A fixed seed gives the same input on every run.
std::vector<uint8_t> random_groups(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> g(18 * 128);
    for (int k = 0; k < 18; k++)
        for (int i = 0; i < 128; i++) g[k * 128 + i] = (uint8_t)(i < 16 ? (rng() % 13) | ((rng() % 4) << 4) : rng());
    return g;
}

void BM_XaSector(benchmark::State& state) {
    const int stereo = (int)state.range(0);
    const int rate = state.range(1) ? 18900 : 37800;
    auto groups = random_groups(7);
    // Sized for the largest case, mono at 18,900 Hz: 18 groups x 8 blocks x 28 samples = 4,032 in,
    // and 4,032 x 44,100 / 18,900 = 9,408 out, with two values for each.
    static int16_t in[4032 * 2], out[9408 * 2];
    int32_t hl[2] = {0, 0}, hr[2] = {0, 0};
    const uint8_t vol[4] = {0x70, 0x10, 0x10, 0x70};
    for (auto _ : state) {
        int n = cdrom_xa_decode_sector(groups.data(), stereo, hl, hr, in);
        int m = cdrom_xa_resample(in, n, rate, out);
        cdrom_apply_volume(out, m, vol);
        benchmark::DoNotOptimize(out[m - 1]);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("sectors");
}
// The second argument is a flag and not a rate: {1, 0} is stereo at 37,800 Hz, {0, 1} is mono at
// 18,900 Hz.
BENCHMARK(BM_XaSector)->Args({1, 0})->Args({0, 1});

// Guest clock that the controller reads through its cycle_count link. At namespace scope, the
// lambda can read it without a capture.
uint64_t s_now;

void BM_DataSectorRead(benchmark::State& state) {
    const std::string path = (std::filesystem::temp_directory_path() / "morvex_cdrom_bench.iso").string();
    {
        std::vector<uint8_t> img(4096 * 2048, 0x5A);
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(img.data(), 1, img.size(), f);
        fclose(f);
    }
    CdromLinks links{};
    links.cycle_count = [] { return s_now; };
    cdrom_set_links(&links);
    cdrom_init(path.c_str());
    cdrom_set_speed(0);
    cdrom_set_instant_rate(4096);
    auto w = [](uint32_t a, uint8_t v) { cdrom_write(0x1F801800 + a, v); };
    // Clears the interrupt flags through bank 1 of the ports. It leaves bank 1 selected, so bank 0
    // has to be chosen again before the next parameter or command.
    auto ack = [&] {
        w(0, 1);
        w(3, 0x1F);
    };
    w(0, 0);
    w(2, 0x00), w(2, 0x02), w(2, 0x00), w(1, 0x02);  // Setloc 00:02:00
    ack();
    w(0, 0);
    w(1, 0x06);  // ReadN
    ack();
    uint64_t sectors = 0;
    for (auto _ : state) {
        for (;;) {
            // Jumps straight to the next interrupt. A distance of 0 still moves one cycle, or the
            // loop could spin without time passing. The clock and the controller must move by the
            // same amount.
            uint32_t d = cdrom_cycles_to_irq(0xFF);
            s_now += d ? d : 1;
            cdrom_advance(d ? d : 1);
            w(0, 1);
            if (cdrom_read(0x1F801803) & 7) break;
        }
        w(0, 0);
        // Requests the sector data, which the DMA reads below then drain. The request is dropped
        // while bank 0 is still selected, since ack() switches banks.
        w(3, 0x80);
        uint32_t sum = 0;
        while (cdrom_dma_ready()) sum += cdrom_dma_read();
        benchmark::DoNotOptimize(sum);
        w(3, 0x00);
        ack();
        // The image holds 4,096 sectors; going back to its start after 4,000 leaves 96 spare for
        // any read ahead.
        if (++sectors % 4000 == 0) {  // stay inside the image
            w(0, 0);
            w(2, 0x00), w(2, 0x02), w(2, 0x00), w(1, 0x02);
            ack();
            w(0, 0);
            w(1, 0x06);
            ack();
        }
    }
    state.SetItemsProcessed(state.iterations());
    cdrom_set_speed(1);
    cdrom_set_links(nullptr);
    std::filesystem::remove(path);
}
BENCHMARK(BM_DataSectorRead);

}  // namespace
