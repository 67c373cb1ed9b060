// Throughput of the digests over disc-sized data, and the cost of a fiber round trip.
#include "platform/fiber.h"
#include "runtime/cdrom/digest.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Repeatable pseudo-random bytes from a linear congruential generator that wraps at 32 bits. The
// top byte is used because the low bits of such a generator repeat after short periods. The first
// byte is 1,015,568,748 >> 24 = 60.
std::vector<uint8_t> make_data(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 1;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

void BM_Crc32(benchmark::State& state) {
    const auto data = make_data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// One raw CD sector, where the cost per call shows, and 16 MiB, where throughput dominates.
BENCHMARK(BM_Crc32)->Arg(2352)->Arg(16 << 20);

void BM_Sha256(benchmark::State& state) {
    const auto data = make_data(static_cast<size_t>(state.range(0)));
    uint8_t out[32];
    for (auto _ : state) {
        psx_sha256_compute(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(2352)->Arg(16 << 20);

PsxFiber* g_main_fiber;

// Must not return: each switch into this fiber resumes after its last switch out, loops and goes
// straight back. One benchmark iteration is therefore two switches.
void bounce(void*) {
    for (;;) psx_fiber_switch(g_main_fiber);
}

void BM_FiberRoundTrip(benchmark::State& state) {
    g_main_fiber = psx_fiber_convert_thread();
    PsxFiber* other = psx_fiber_create(64 * 1024, bounce, nullptr);
    for (auto _ : state) psx_fiber_switch(other);
    // Runs on the main fiber, while the other is suspended inside its loop.
    psx_fiber_destroy(other);
}
BENCHMARK(BM_FiberRoundTrip);

}  // namespace
