// GP0 command throughput through the ports: commands per second for small primitives, where
// decoding, rejection, culling and state calls weigh as much as the pixels. Each command is
// written word by word with its guest address, as DMA hands it over.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_machine.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_snapshot.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/links/diag_links.h"

namespace {

uint32_t vtx(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

void setup() {
    gr_install_backend(nullptr);
    gpu_init();
    for (uint32_t w : {0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u, 0xE1000108u}) {
        gpu_set_gp0_source(GPU_SOURCE_NONE);
        gpu_write_gp0(w);
    }
}

// 256 commands of one kind at random places, 8 pixels across.
std::vector<uint32_t> stream(uint32_t op) {
    std::mt19937 rng(5);
    std::vector<uint32_t> out;
    for (int i = 0; i < 256; ++i) {
        int x = (int)(rng() % 1000), y = (int)(rng() % 500);
        switch (op) {
        case 0x20:
            out.insert(out.end(), {0x20102030u, vtx(x, y), vtx(x + 8, y), vtx(x, y + 8)});
            break;
        case 0x38:
            out.insert(out.end(), {0x38102030u, vtx(x, y), 0x00302010u, vtx(x + 8, y), 0x00203010u, vtx(x, y + 8),
                                   0x00102030u, vtx(x + 8, y + 8)});
            break;
        case 0x2C:  // sprite-shaped: drawn as one rectangle
            out.insert(out.end(), {0x2C808080u, vtx(x, y), 0u, vtx(x + 8, y), 8u | (0x0108u << 16), vtx(x, y + 8),
                                   8u << 8, vtx(x + 8, y + 8), 8u | (8u << 8)});
            break;
        case 0x74:
            out.insert(out.end(), {0x74808080u, vtx(x, y), 0u});
            break;
        default:
            out.insert(out.end(), {0x68102030u, vtx(x, y)});
            break;
        }
    }
    return out;
}

void BM_Commands(benchmark::State& state) {
    setup();
    std::vector<uint32_t> words = stream((uint32_t)state.range(0));
    for (auto _ : state) {
        uint32_t addr = 0x80100000u;
        for (uint32_t w : words) {
            gpu_set_gp0_source(addr);
            gpu_write_gp0(w);
            addr += 4;
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * 256);
}
BENCHMARK(BM_Commands)->Arg(0x20)->Arg(0x38)->Arg(0x2C)->Arg(0x74)->Arg(0x68);

// The same streams as packets in guest RAM, each behind a list header, with the widescreen
// layer off (mode 0) or native wide at 16:9 with every packet tagged as a right-hand HUD piece
// (mode 2), so that each primitive pays for its tag lookups, guard hash and transforms.
void BM_CommandsWidescreen(benchmark::State& state) {
    CPUState cpu{};
    bench_start_machine(&cpu, MACHINE_GPU);
    setup();
    for (uint32_t w : {0x03000000u, 0x08000001u, 0x05000000u}) gpu_write_gp1(w);
    const uint32_t op = (uint32_t)state.range(0);
    const int mode = (int)state.range(1);
    const std::vector<uint32_t> words = stream(op);
    const size_t per = words.size() / 256;
    s_frame_count = 100;
    gpu_ws_set_full_2d(mode == 2);
    gpu_ws_configure(16, 9, 0, 0, mode);
    std::vector<uint32_t> packets;
    uint32_t addr = 0x100000u;
    for (size_t i = 0; i < words.size(); i += per) {
        psx_write_word(0x80000000u | addr, ((uint32_t)per << 24) | 0xFFFFFFu);
        for (size_t k = 0; k < per; ++k) psx_write_word(0x80000000u | (addr + 4 + 4 * (uint32_t)k), words[i + k]);
        if (mode == 2) gpu_ws_tag_hud_prim(addr, 1);
        packets.push_back(addr);
        addr += 4 + 4 * (uint32_t)per;
    }
    for (auto _ : state) {
        size_t w = 0;
        for (uint32_t p : packets)
            for (size_t k = 0; k < per; ++k, ++w) {
                gpu_set_gp0_source(p + 4 + 4 * (uint32_t)k);
                gpu_write_gp0(words[w]);
            }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * 256);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    s_frame_count = 0;
    machine_stop();
}
BENCHMARK(BM_CommandsWidescreen)->ArgsProduct({{0x20, 0x38, 0x74, 0x68}, {0, 2}});

void BM_VblankTick(benchmark::State& state) {
    setup();
    for (auto _ : state) gpu_vblank_tick();
}
BENCHMARK(BM_VblankTick);

void BM_SnapshotRoundTrip(benchmark::State& state) {
    setup();
    uint8_t buf[GPU_SNAPSHOT_BYTES];
    for (auto _ : state) {
        gpu_snapshot_write(buf);
        benchmark::DoNotOptimize(gpu_snapshot_read(buf, sizeof(buf)));
    }
}
BENCHMARK(BM_SnapshotRoundTrip);

}  // namespace
