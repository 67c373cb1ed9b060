// The frame latency ring on a clock the test sets (1 MHz: one tick is one microsecond).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "diag/latency_ring.h"

namespace {

uint64_t g_now = 0;
uint64_t fake_counter() { return g_now; }

class LatencyRing : public ::testing::Test {
protected:
    void SetUp() override {
        latency_ring_reset();
        latency_ring_set_clock(fake_counter, 1000000);
        g_now = 1000;
    }
    void TearDown() override {
        latency_ring_set_clock(nullptr, 0);
        latency_ring_reset();
    }
    static std::string summary(int n) {
        char buf[2048];
        latency_ring_summary_json(buf, sizeof buf, n);
        return buf;
    }
    static std::string dump(int n, int size = 1 << 16) {
        std::string buf((size_t)size, '\0');
        const int len = latency_ring_dump_json(buf.data(), size, n);
        buf.resize((size_t)len);
        return buf;
    }
};

}  // namespace

TEST_F(LatencyRing, MarksOutsideAFrameOrOfUnknownNumberAreIgnored) {
    latency_ring_mark(1);
    latency_ring_restamp_input();
    EXPECT_EQ(dump(0), "[]");
    latency_ring_frame_begin();
    g_now += 5;
    latency_ring_mark(0);
    latency_ring_mark(4);
    latency_ring_mark(2);
    g_now += 7;
    latency_ring_mark(3);
    EXPECT_EQ(dump(0), "[{\"f\":0,\"input\":0.0,\"paced\":-1.0,\"swap_begin\":5.0,\"swap_end\":12.0}]");
}

TEST_F(LatencyRing, SummaryNamesAndStatistics) {
    EXPECT_EQ(summary(0).rfind("{\"backend\":\"?\",\"present_mode\":1,\"frames\":0,", 0), 0u) << summary(0);
    latency_ring_set_backend("opengl-with-a-long-name");
    latency_ring_set_backend(nullptr);
    latency_ring_set_present_mode(0);
    // Inputs 10, 20, 30, 40 and 50 us apart: five frame periods. Pacing 3 us after input.
    const uint64_t gaps[] = {10, 20, 30, 40, 50};
    latency_ring_frame_begin();
    latency_ring_mark(1);
    for (uint64_t gap : gaps) {
        g_now += gap;
        latency_ring_frame_begin();
        g_now += 3;
        latency_ring_mark(1);
        g_now -= 3;
    }
    const std::string s = summary(0);
    EXPECT_EQ(s.rfind("{\"backend\":\"opengl-with-a-l\",\"present_mode\":0,\"frames\":6,", 0), 0u) << s;
    EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":30.0,\"min_us\":10.0,\"max_us\":50.0,\"p50_us\":30.0,"
                     "\"p95_us\":50.0,\"n\":5}"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"input_to_paced\":{\"mean_us\":2.5,\"min_us\":0.0,\"max_us\":3.0,\"p50_us\":3.0,"
                     "\"p95_us\":3.0,\"n\":6}"),
              std::string::npos)
        << "the first frame was paced at its input: " << s;
    EXPECT_NE(s.find("\"swap_block\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,"
                     "\"p95_us\":0.0,\"n\":0}"),
              std::string::npos)
        << "never swapped: " << s;
    EXPECT_EQ(s.back(), '}');
}

TEST_F(LatencyRing, TwoHundredFortyFramesThatNeverSwapped) {
    for (int i = 0; i < 300; ++i) {
        latency_ring_frame_begin();
        g_now += 16683;
    }
    const std::string s = summary(0);
    EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":16683.0,\"min_us\":16683.0,\"max_us\":16683.0,"
                     "\"p50_us\":16683.0,\"p95_us\":16683.0,\"n\":240}"),
              std::string::npos)
        << "the last 240 frames: " << s;
    EXPECT_NE(s.find("\"input_to_swap\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,"
                     "\"p95_us\":0.0,\"n\":0}"),
              std::string::npos)
        << s;
}

TEST_F(LatencyRing, DumpSkipsOverwrittenSlotsAndStopsNearTheBufferEnd) {
    for (int i = 0; i < LATENCY_RING_FRAMES + 4; ++i) {
        latency_ring_frame_begin();
        g_now += 100;
    }
    // Frames 0..3 were overwritten by 4096..4099: the dump starts at frame 4, input 0.0.
    const std::string all = dump(LATENCY_RING_FRAMES + 4, 1 << 20);
    EXPECT_EQ(all.rfind("[{\"f\":4,\"input\":0.0,\"paced\":-1.0,", 0), 0u) << all.substr(0, 120);
    EXPECT_NE(all.find("{\"f\":4099,\"input\":409500.0,"), std::string::npos);
    EXPECT_EQ(all.back(), ']');
    // Entries are about 70 bytes: a 300-byte buffer takes entries while 128 bytes remain.
    const std::string cut = dump(10, 300);
    EXPECT_EQ(cut.back(), ']') << cut;
    EXPECT_LT(cut.size(), 300u);
    const size_t entries = (size_t)std::count(cut.begin(), cut.end(), '{');
    EXPECT_GE(entries, 2u) << cut;
    EXPECT_LT(entries, 10u) << cut;
}
