// MDEC decoding speed: one video frame's worth of macroblocks through the data path, and the
// vectorised IDCT against the plain reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "runtime/devices/mdec.h"
#include "runtime/devices/mdec_block.h"

namespace {

// Builds one decode command followed by its halfwords, packed two to a word with the earlier one
// in the low half. The fixed, nonzero xorshift seed gives the same stream on each run; a zero seed
// would produce only zeros.
std::vector<uint32_t> make_stream(int macroblocks) {
    uint32_t seed = 7;
    auto rnd = [&]() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    std::vector<uint16_t> d;
    for (int b = 0; b < 6 * macroblocks; b++) {
        d.push_back((uint16_t)((2u << 10) | (rnd() & 0x3FF)));
        int k = 0;
        for (;;) {  // about a dozen coefficients per block, as in typical video
            int run = (int)(rnd() % 8);
            // k is the last filled position of the 64. At k = 60 a run of 2 lands on 63 and is
            // kept, while a run of 3 would land on 64 and ends the block.
            if (k + run + 1 > 63) break;
            k += run + 1;
            d.push_back((uint16_t)(run << 10 | (rnd() & 0x3FF)));
        }
        d.push_back(0xFE00);
    }
    // The packing loop reads d[i + 1], so an odd count needs one more end marker.
    if (d.size() & 1) d.push_back(0xFE00);
    std::vector<uint32_t> w;
    // The low bits carry the number of words after the command. A block has at most 65 halfwords,
    // so 300 macroblocks need at most 58,500 words, which fits in 16 bits.
    w.push_back(0x30000000u | (uint32_t)(d.size() / 2));
    for (size_t i = 0; i < d.size(); i += 2) w.push_back(d[i] | (uint32_t)d[i + 1] << 16);
    return w;
}

void BM_MdecDecodeFrame24(benchmark::State& state) {
    mdec_init();
    mdec_write(0x1F801820, 0x60000000);
    // Each step adds 0x11 to both halfwords. The last word is 0x18B018B0, so no carry crosses from
    // the low half to the high one.
    for (int i = 0; i < 32; i++) mdec_write(0x1F801820, 0x16A116A1u + (uint32_t)i * 0x00110011u);
    const int macroblocks = 300;  // 320 x 240
    std::vector<uint32_t> stream = make_stream(macroblocks);
    // A macroblock is 16 x 16 pixels of 3 bytes, 768 bytes, so the frame takes 57,600 words.
    std::vector<uint32_t> out(768 * macroblocks / 4);
    for (auto _ : state) {
        mdec_dma_write_words(stream.data(), (uint32_t)stream.size());
        benchmark::DoNotOptimize(mdec_dma_read_words(out.data(), (uint32_t)out.size()));
    }
    state.SetItemsProcessed(state.iterations() * macroblocks);
    mdec_shutdown();
}
BENCHMARK(BM_MdecDecodeFrame24);

template <bool kVector>
void BM_Idct(benchmark::State& state) {
    int16_t scale[64], block[64], work[64];
    for (int i = 0; i < 64; i++) scale[i] = (int16_t)((i * 37 % 200 - 100) * 20);
    for (int i = 0; i < 64; i++) block[i] = (int16_t)(i % 5 == 0 ? (i * 97 % 400) - 200 : 0);
    for (auto _ : state) {
        // The transform overwrites its input, so each pass starts from a fresh copy; both variants
        // pay for this copy alike.
        std::memcpy(work, block, sizeof(work));
        if (kVector)
            idct_block_sse2(work, scale);
        else
            idct_block_reference(work, scale);
        benchmark::DoNotOptimize(work);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Idct<true>)->Name("BM_IdctVector");
BENCHMARK(BM_Idct<false>)->Name("BM_IdctReference");

}  // namespace
