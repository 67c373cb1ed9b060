// The guest program's data through the MDEC's DMA word paths, without the guest: the device
// must produce the pixels the independent model computed.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/devices/mdec.h"
#include "tests/guest/mdec/mdec_data.h"

namespace {

TEST(MdecModelData, DmaDecodeMatchesModel) {
    mdec_init();
    mdec_write(0x1F801824, 0x60000000);
    // Both table uploads travel as one block, each command word directly ahead of its table, so
    // the device has to find the second command by counting off the first table's words.
    std::vector<uint32_t> in = {0x60000000};
    in.insert(in.end(), mdec_scale_upload, mdec_scale_upload + mdec_scale_upload_words);
    in.push_back(0x40000001);
    in.insert(in.end(), mdec_quant_upload, mdec_quant_upload + mdec_quant_upload_words);
    ASSERT_EQ(mdec_dma_write_words(in.data(), (uint32_t)in.size()), in.size());
    struct Case {
        uint32_t cmd;
        const unsigned* want;
        int words;
    } cases[] = {
        {0x30000000, mdec_expected24, mdec_expected24_words},
        {0x3E000000, mdec_expected15, mdec_expected15_words},
    };
    for (const Case& c : cases) {
        // The stream's length in words is ORed into the command, so it must match what is appended
        // next.
        std::vector<uint32_t> cmd = {c.cmd | (uint32_t)mdec_stream_words};
        cmd.insert(cmd.end(), mdec_stream, mdec_stream + mdec_stream_words);
        ASSERT_EQ(mdec_dma_write_words(cmd.data(), (uint32_t)cmd.size()), cmd.size());
        ASSERT_TRUE(mdec_dma_read_ready());
        // One word more than expected is requested, so the returned count shows where the output
        // ends: with 384 words due, 385 are asked for and 384 must come back.
        std::vector<uint32_t> out((size_t)c.words + 1, 0);
        EXPECT_EQ(mdec_dma_read_words(out.data(), (uint32_t)out.size()), (uint32_t)c.words);
        for (int i = 0; i < c.words; i++)
            ASSERT_EQ(out[i], c.want[i]) << std::hex << c.cmd << " word " << std::dec << i;
    }
    mdec_shutdown();
}

}  // namespace
