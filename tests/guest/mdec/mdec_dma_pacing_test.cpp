// The guest program's data through DMA channels 0 and 1 on the machine's clock: the input
// moves one word per cycle, the output one word per 14 cycles, and the pixels are the ones
// the independent model computed.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/timers.h"
#include "tests/guest/mdec/mdec_data.h"
#include "tests/unit/bus/bus_fixture.h"

namespace {

constexpr uint32_t kIn = 0x10000, kOut = 0x40000;

class MdecDma : public bus_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        timers_init();
        dma_init();
        mdec_init();
    }
    void TearDown() override {
        mdec_shutdown();
        Machine::TearDown();
    }
    DmaAsyncTransfer transfer(int ch) {
        DmaDebugState st;
        dma_debug_get_state(&st);
        return st.mdec[ch];
    }
    bool busy(int ch) { return psx_read_word(0xBF801088u + 16u * ch) & (1u << 24); }
};

TEST_F(MdecDma, PacedDecodeMatchesTheModel) {
    psx_write_word(0xBF801824u, 0x60000000u);  // both DMA requests
    std::vector<uint32_t> tables = {0x60000000u};
    tables.insert(tables.end(), mdec_scale_upload, mdec_scale_upload + mdec_scale_upload_words);
    tables.push_back(0x40000001u);
    tables.insert(tables.end(), mdec_quant_upload, mdec_quant_upload + mdec_quant_upload_words);
    for (uint32_t w : tables) psx_write_word(0xBF801820u, w);

    const uint32_t in_words = 1u + (uint32_t)mdec_stream_words;
    psx_write_word(0x80000000u | kIn, 0x30000000u | (uint32_t)mdec_stream_words);
    for (int i = 0; i < mdec_stream_words; ++i) psx_write_word(0x80000000u | (kIn + 4 + 4 * i), mdec_stream[i]);
    const uint32_t out_words = (uint32_t)mdec_expected24_words;
    ASSERT_EQ(out_words % 32u, 0u);

    psx_write_word(0xBF8010F0u, 0x07654321u | 0x88u);
    psx_write_word(0xBF8010F4u, (1u << 23) | (3u << 16));
    psx_write_word(0xBF801080u, kIn);
    psx_write_word(0xBF801084u, (in_words << 16) | 1u);
    psx_write_word(0xBF801088u, 0x01000201u);
    psx_write_word(0xBF801090u, kOut);
    psx_write_word(0xBF801094u, ((out_words / 32u) << 16) | 32u);
    psx_write_word(0xBF801098u, 0x01000200u);

    // Input: one word per cycle.
    psx_advance_cycles(10);
    EXPECT_EQ(transfer(0).remaining_words, in_words - 10u);
    // Let the input finish and the output start flowing, then time the output.
    uint32_t guard = 0;
    while (busy(0) && ++guard < 100000) psx_advance_cycles(1);
    while (transfer(1).remaining_words == out_words && ++guard < 200000) psx_advance_cycles(1);
    ASSERT_LT(guard, 200000u);
    const uint32_t left = transfer(1).remaining_words;
    ASSERT_GT(left, 20u);
    psx_advance_cycles(140);
    EXPECT_EQ(left - transfer(1).remaining_words, 10u);

    while (busy(1) && ++guard < 400000) psx_advance_cycles(64);
    EXPECT_FALSE(busy(1));
    EXPECT_EQ(psx_read_word(0xBF8010F4u) >> 24, 0x80u | 0x03u);  // both flags, master
    EXPECT_EQ(i_stat & (1u << 3), 1u << 3);
    for (uint32_t i = 0; i < out_words; ++i)
        ASSERT_EQ(psx_read_word(0x80000000u | (kOut + 4 * i)), mdec_expected24[i]) << "word " << i;
    EXPECT_EQ(psx_read_word(0xBF801090u), kOut + 4 * out_words);
}

}  // namespace
