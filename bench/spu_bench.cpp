// SPU rendering and host resampling throughput.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/host_clock.h"
#include "runtime/audio/resampler.h"
#include "runtime/spu/spu.h"

namespace {

uint64_t s_clock;

// The reverb's set-ups: off; on with every address register and most volumes left at zero, so
// that each step's accesses fall on one address and nothing is heard; and a room, its taps
// spread over the work area and its output heard, as a game sets it.
enum Reverb { REVERB_OFF = 0, REVERB_ZEROED = 1, REVERB_ROOM = 2 };

// A room's registers from 0x1F801DC0: all-pass offsets, volumes, then the taps in 8-byte units.
constexpr uint16_t kRoom[32] = {
    0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
    0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305,
    0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x4000, 0x4000,
};

// `voices` voices loop a two-block sample, with reverb for all of them unless it is off.
void setup(int voices, int reverb) {
    s_clock = 0;
    SpuLinks links{};
    links.cycle_count = [] { return s_clock; };
    spu_set_links(&links);
    spu_init();
    spu_catch_up();
    spu_write(0x1F801DA6, 0x1000 / 8);
    for (int i = 0; i < 16; i++) spu_write(0x1F801DA8, i == 0 ? 0x0412 : 0x3C5A + i);
    for (int i = 0; i < 16; i++) spu_write(0x1F801DA8, i == 0 ? 0x0321 : 0xA5C3 - i);
    for (int v = 0; v < voices; v++) {
        uint32_t base = 0x1F801C00 + 16u * (uint32_t)v;
        spu_write(base + 0, 0x1000);
        spu_write(base + 2, 0x1000);
        spu_write(base + 4, 0x0800 + 0x40u * (uint32_t)v);
        spu_write(base + 6, 0x1000 / 8);
        spu_write(base + 8, 0x00FF);
    }
    spu_write(0x1F801D80, 0x3FFF);
    spu_write(0x1F801D82, 0x3FFF);
    spu_write(0x1F801DA2, 0xC000);
    spu_write(0x1F801DFC, 0x4000);
    spu_write(0x1F801DFE, 0x4000);
    if (reverb == REVERB_ROOM) {
        for (uint32_t k = 0; k < 32; k++) spu_write(0x1F801DC0 + 2 * k, kRoom[k]);
        spu_write(0x1F801D84, 0x3000);
        spu_write(0x1F801D86, 0x3000);
    }
    spu_write(0x1F801D98, reverb ? 0xFFFF : 0);
    spu_write(0x1F801D9A, reverb ? 0xFF : 0);
    spu_write(0x1F801DAA, 0x8080);
    spu_write(0x1F801D88, voices >= 16 ? 0xFFFF : (1u << voices) - 1);
    if (voices > 16) spu_write(0x1F801D8A, (1u << (voices - 16)) - 1);
}

// Arguments: voices, the reverb's set-up (Reverb), and the mixer's form (SPU_MIX_BASELINE, SPU_MIX_AVX2).
void BM_SpuRender(benchmark::State& state) {
    if (!spu_use_mix_form((int)state.range(2))) {
        state.SkipWithError("this CPU or build lacks the form");
        return;
    }
    setup((int)state.range(0), (int)state.range(1));
    std::vector<uint32_t> sink(2048);
    for (auto _ : state) {
        s_clock += 768ull * 2048;
        spu_catch_up();
        spu_output_pop(sink.data(), 2048);
    }
    state.SetItemsProcessed(state.iterations() * 2048);
    state.counters["x_realtime"] =
        benchmark::Counter((double)state.iterations() * 2048 / 44100.0, benchmark::Counter::kIsRate);
    spu_set_links(nullptr);
    if (!spu_use_mix_form(SPU_MIX_AVX2)) spu_use_mix_form(SPU_MIX_BASELINE);
}
BENCHMARK(BM_SpuRender)
    ->Args({0, 0, SPU_MIX_AVX2})
    ->Args({8, 0, SPU_MIX_BASELINE})
    ->Args({8, 0, SPU_MIX_AVX2})
    ->Args({24, 0, SPU_MIX_BASELINE})
    ->Args({24, 0, SPU_MIX_AVX2})
    ->Args({24, 1, SPU_MIX_BASELINE})
    ->Args({24, 1, SPU_MIX_AVX2})
    ->Args({24, 2, SPU_MIX_BASELINE})
    ->Args({24, 2, SPU_MIX_AVX2});

// 24 voices with reverb in both forms, a block of each in turn so that the machine's swings fall
// on both alike: each form's multiple of real time from the process's processor time (the bench
// runs one thread), and their ratio.
void BM_SpuFormRatio(benchmark::State& state) {
    if (!spu_use_mix_form(SPU_MIX_AVX2)) {
        state.SkipWithError("this CPU or build lacks the AVX2 form");
        return;
    }
    setup(24, REVERB_ZEROED);
    std::vector<uint32_t> sink(2048);
    double seconds[2] = {0, 0};
    for (auto _ : state) {
        for (int form : {SPU_MIX_BASELINE, SPU_MIX_AVX2}) {
            spu_use_mix_form(form);
            const uint64_t a = psx_host_process_cpu_ns();
            s_clock += 768ull * 2048;
            spu_catch_up();
            const uint64_t b = psx_host_process_cpu_ns();
            spu_output_pop(sink.data(), 2048);
            seconds[form] += 1e-9 * (double)(b - a);
        }
    }
    const double audio = (double)state.iterations() * 2048 / 44100.0;
    state.counters["baseline_x_realtime"] = audio / seconds[SPU_MIX_BASELINE];
    state.counters["avx2_x_realtime"] = audio / seconds[SPU_MIX_AVX2];
    state.counters["avx2_over_baseline"] = seconds[SPU_MIX_BASELINE] / seconds[SPU_MIX_AVX2];
    spu_set_links(nullptr);
    spu_use_mix_form(SPU_MIX_AVX2);
}
BENCHMARK(BM_SpuFormRatio);

void BM_ResamplerPull(benchmark::State& state) {
    rab_config cfg;
    rab_config_defaults(&cfg);
    cfg.input_rate = 44100;
    cfg.output_rate = 48000;
    cfg.target_fill_ms = 30;
    rab_state st;
    rab_init(&st, &cfg);
    std::vector<int16_t> in(2 * 1024, 1000), out(2 * 1024);
    for (auto _ : state) {
        rab_push(&st, in.data(), 941);
        rab_pull(&st, out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    rab_free(&st);
}
BENCHMARK(BM_ResamplerPull);

}  // namespace
