// The always-on diagnostic rings: the event ring and its file, the GPU timeline, the
// unknown-dispatch ring with its counts, the present image ring and the guest cycle profile.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/crash_trace.h"
#include "diag/event_ring.h"
#include "diag/gpu_timeline.h"
#include "diag/guest_cycle_profile.h"
#include "diag/present_image_ring.h"
#include "runtime/bus/cycles.h"
#include "runtime/machine/machine.h"
#include "tests/unit/diag/diag_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace {

using diag_test::read_file;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

unsigned long long seq_of(const std::string& line) {
    const size_t at = line.find("\"seq\":");
    return at == std::string::npos ? ~0ull : std::strtoull(line.c_str() + at + 6, nullptr, 10);
}

}  // namespace

TEST(EventRing, FileHoldsTheLastRecordsOneLineEachInLf) {
    test_util::ScratchDir dir("event_ring");
    event_ring_clear();
    for (uint32_t i = 0; i < 70000; ++i) event_ring_record_aux(EVENT_ENQ, 16, i);
    const std::string path = (dir / "ring.json").string();
    EXPECT_EQ(event_ring_dump_file(path.c_str()), 65536);
    const std::string text = read_file(path);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ASSERT_EQ(text.front(), '[');
    ASSERT_EQ(text.substr(text.size() - 2), "]\n");
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), 65536u);
    EXPECT_EQ(seq_of(lines.front()), 4464u);
    EXPECT_EQ(seq_of(lines.back()), 69999u);
    EXPECT_NE(lines[7].find("\"kind\":\"ENQ\",\"mode\":\"STATIC\""), std::string::npos) << lines[7];
    EXPECT_NE(lines[7].find("\"detail\":16,\"aux\":\"0x00001177\""), std::string::npos) << lines[7];  // 4,471
}

TEST(EventRing, EmptyRingAndShortTailBuffers) {
    test_util::ScratchDir dir("event_ring_empty");
    event_ring_clear();
    const std::string path = (dir / "empty.json").string();
    EXPECT_EQ(event_ring_dump_file(path.c_str()), 0);
    EXPECT_EQ(read_file(path), "[]\n");
    char buf[4096];
    event_ring_dump_json(buf, sizeof buf, 10);
    EXPECT_STREQ(buf, "{\"total\":0,\"events\":[]}");

    event_ring_record(0, 0);  // kind 0 prints as NONE
    for (int i = 0; i < 20; ++i) event_ring_record(EVENT_DEQ, 19);
    const int len = event_ring_dump_json(buf, 1400, 21);
    EXPECT_EQ(len, (int)std::strlen(buf));
    const std::string tail(buf);
    EXPECT_EQ(tail.substr(tail.size() - 2), "]}");  // the list ends early and is still closed
    EXPECT_NE(tail.find("\"kind\":\"NONE\""), std::string::npos);
    EXPECT_LT(tail.rfind("{\"seq\":"), 1400u - 600u) << "a record starts only below size - 600";
    EXPECT_EQ(tail.find("\"seq\":20,"), std::string::npos);
    EXPECT_EQ(event_ring_dump_file("/proc/no/such/folder/ring.json"), -1);
}

TEST(GpuTimeline, FrozenDropsNotesAndOldIndicesAnswerNothing) {
    gpu_timeline_reset();
    for (uint32_t i = 0; i < 32770; ++i) gpu_timeline_note(GPU_TL_FILL, i, 0);
    GpuTimelineRecord r{};
    EXPECT_EQ(gpu_timeline_get(1, &r), 0);  // overwritten
    EXPECT_EQ(gpu_timeline_get(2, &r), 1);
    EXPECT_EQ(r.a, 2);
    EXPECT_EQ(gpu_timeline_get(32770, &r), 0);  // not yet written
    gpu_timeline_set_frozen(1);
    gpu_timeline_note(GPU_TL_VBLANK, 7, 7);
    EXPECT_EQ(gpu_timeline_total(), 32770u);
    gpu_timeline_set_frozen(0);
    gpu_timeline_note(GPU_TL_VBLANK, 8, 0);
    ASSERT_EQ(gpu_timeline_get(32770, &r), 1);
    EXPECT_EQ(r.a, 8);
    EXPECT_STREQ(gpu_timeline_kind_name(8), "disp_capture");
    EXPECT_STREQ(gpu_timeline_kind_name(0), "?");
    EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
    gpu_timeline_reset();
}

TEST(UnknownDispatch, RingAndCountsKeepTheirLimits) {
    crash_trace_reset();
    for (uint32_t i = 0; i < 1024; ++i) psx_unknown_dispatch_record(0x80100000u + i * 4, 0x100000u + i * 4, 0, 0, 0);
    EXPECT_EQ(crash_trace_unknown_unique_count(), 1024u);
    psx_unknown_dispatch_record(0x80200000u, 0x200000u, 1, 2, 3);  // the 1,025th distinct address
    EXPECT_EQ(crash_trace_unknown_seq_get(), 1025u);
    EXPECT_EQ(crash_trace_unknown_unique_count(), 1024u);
    PsxUnknownDispatchRecord r{};
    crash_trace_unknown_get(&r, 1024);
    EXPECT_EQ(r.physical, 0x200000u);
    EXPECT_EQ(r.ra, 1u);
    for (uint32_t s = 0; s < CRASH_TRACE_UNKNOWN_UNIQUE; ++s)
        EXPECT_NE(crash_trace_unknown_unique_get(s).phys, 0x200000u);

    crash_trace_reset();
    psx_unknown_dispatch_record(0x80001000u, 0x1000u, 0, 0, 0);
    psx_unknown_dispatch_record(0xA0001000u, 0x1000u, 0, 0, 0);  // the same physical address twice
    EXPECT_EQ(crash_trace_unknown_unique_count(), 1u);
    EXPECT_EQ(crash_trace_unknown_unique_get((0x1000u >> 2) & 1023).count, 2u);
    for (uint32_t i = 2; i < 70000; ++i) psx_unknown_dispatch_record(0, 0x2000u, 0, 0, 0);
    EXPECT_EQ(crash_trace_unknown_seq_get(), 70000u);
    crash_trace_unknown_get(&r, 69999);
    EXPECT_EQ(r.seq, 69999u);
    crash_trace_reset();
}

TEST(BiosCalls, SameCallSharesOneCountSlot) {
    crash_trace_reset();
    psx_bioscall_record(0xA0, 0x3F, 1, 2, 3, 4, 5, 6);
    psx_bioscall_record(0xA0, 0x3F, 9, 9, 9, 9, 9, 9);
    psx_bioscall_record(0xB0, 0x3F, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(crash_trace_bioscall_unique_count(), 2u);
    const PsxBiosCallCount c = crash_trace_bioscall_unique_get(((0xA0u >> 2) ^ (0x3Fu * 433u)) & 2047u);
    EXPECT_EQ(c.count, 2u);
    PsxBiosCallRecord r{};
    crash_trace_bioscall_get(&r, 1);
    EXPECT_EQ(r.a0, 9u);
    crash_trace_reset();
}

TEST(CallEntryProfile, FragmentHasItsShapeAndCutsLikeSnprintf) {
    char buf[512];
    const int n = ce_profile_json(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,\"base\":"
                 "\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
    EXPECT_EQ(n, (int)std::strlen(buf));
    char small[10];
    EXPECT_EQ(ce_profile_json(small, sizeof small), n);
    EXPECT_STREQ(small, "{\"cur_fra");
}

TEST(PresentImageRing, ThumbnailWidths) {
    struct Case {
        int w, h, want;
    } cases[] = {
        {640, 480, 160}, {4000, 100, 720},  // clamped to 720
        {1, 1000, 1},                       // at least 1
        {320, 240, 160}, {0, 240, 0},       {320, -1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(present_image_ring_thumb_w(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(PresentImageRing, ArgbGradientReadsBackAsItsBoxAverage) {
    present_image_ring_reset();
    const int W = 640, H = 480;
    std::vector<uint32_t> src((size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src[(size_t)y * W + x] = 0xFF000000u | (uint32_t)(x % 256) << 16 | (uint32_t)(y % 256) << 8 | 0xFFu;
    present_image_ring_push_argb(77, src.data(), W, H, W);
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(present_image_ring_get_rgb(77, &rgb, &w, &h), 1);
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 120);
    // Each thumbnail pixel averages a 4 x 4 block: x and y run 4k..4k+3, whose mean truncates
    // to 4k+1; RGB565 keeps 5, 6 and 5 bits.
    int bad = 0;
    for (int i = 0; i < 120; ++i) {
        for (int j = 0; j < 160; ++j) {
            const uint8_t* p = rgb + ((size_t)i * 160 + j) * 3;
            const int r = (4 * j) % 256 + 1, g = (4 * i) % 256 + 1;
            if (p[0] != (r & 0xF8) || p[1] != (g & 0xFC) || p[2] != 0xF8) ++bad;
        }
    }
    EXPECT_EQ(bad, 0);
    std::free(rgb);
    EXPECT_EQ(present_image_ring_get_rgb(78, &rgb, &w, &h), 0);

    present_image_ring_set_frozen(1);
    present_image_ring_push_argb(79, src.data(), W, H, W);
    present_image_ring_set_frozen(0);
    uint32_t lo = 0, hi = 0;
    int n = 0;
    EXPECT_EQ(present_image_ring_span(&lo, &hi, &n), 1);
    EXPECT_EQ(lo, 77u);
    EXPECT_EQ(present_image_ring_sequence_span(nullptr, nullptr), 1u);
    present_image_ring_reset();
}

TEST(PresentImageRing, ScaledPushKeepsRowOrderOrFlipsIt) {
    present_image_ring_reset();
    std::vector<uint8_t> rows((size_t)2 * 120 * 4);
    for (int k = 0; k < 120; ++k) rows[(size_t)k * 8] = rows[(size_t)k * 8 + 4] = (uint8_t)(k * 2);
    present_image_ring_push(1, rows.data(), 2, 8, 0);
    present_image_ring_push(2, rows.data(), 2, 8, 1);
    uint8_t *a = nullptr, *b = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(present_image_ring_get_rgb(1, &a, &w, &h), 1);
    ASSERT_EQ(present_image_ring_get_rgb(2, &b, &w, &h), 1);
    EXPECT_EQ(a[10 * 6], (20 >> 3) << 3);
    EXPECT_EQ(b[10 * 6], (218 >> 3) << 3);  // row 10 from source row 109
    std::free(a);
    std::free(b);
    present_image_ring_push(3, rows.data(), 0, 8, 0);    // width out of range
    present_image_ring_push(3, rows.data(), 721, 8, 0);  // too
    uint32_t newest = 0;
    present_image_ring_sequence_span(nullptr, &newest);
    EXPECT_EQ(newest, 2u);
    present_image_ring_reset();
}

namespace {

class GuestCycleProfile : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_GCP_PERIOD");
        guest_cycle_profile_reset();
    }
    void TearDown() override {
        unsetenv("PSX_GCP_PERIOD");
        guest_cycle_profile_reset();
        machine_stop();
    }
};

}  // namespace

TEST_F(GuestCycleProfile, PeriodSwitch) {
    EXPECT_EQ(guest_cycle_profile_install(), 4096u);
    guest_cycle_profile_reset();
    setenv("PSX_GCP_PERIOD", "", 1);
    EXPECT_EQ(guest_cycle_profile_install(), 4096u);
    guest_cycle_profile_reset();
    setenv("PSX_GCP_PERIOD", "0x100", 1);
    EXPECT_EQ(guest_cycle_profile_install(), 256u);
    guest_cycle_profile_reset();
    setenv("PSX_GCP_PERIOD", "0", 1);
    EXPECT_EQ(guest_cycle_profile_install(), 0u);
    EXPECT_EQ(psx_cycle_sample_period, 0u);
}

TEST_F(GuestCycleProfile, DeviceServiceSamplesElapsedPeriodsOnce) {
    CPUState cpu{};
    MachineOptions m{};
    m.leave_out = MACHINE_SPU | MACHINE_CDROM | MACHINE_CARDS;
    machine_start(&m, &cpu);
    ASSERT_EQ(guest_cycle_profile_install(), 4096u);
    psx_advance_cycles_slow(3 * 4096 + 100);  // three periods since cycle 0
    psx_devices_service_to_now();
    ASSERT_EQ(guest_cycle_profile_total(), 1u);
    GuestCycleSample s{};
    ASSERT_EQ(guest_cycle_profile_get(0, &s), 1);
    EXPECT_EQ(s.weight, 3u);
    EXPECT_EQ(s.cycle, 3u * 4096 + 100);

    // A clock moved back re-arms the next sample a period ahead instead of sampling at once.
    psx_cycle_count = 1000;
    psx_devices_service_to_now();
    EXPECT_EQ(guest_cycle_profile_total(), 1u);
    psx_advance_cycles_slow(4096);
    psx_devices_service_to_now();
    EXPECT_EQ(guest_cycle_profile_total(), 2u);
}

TEST_F(GuestCycleProfile, RingKeepsTheLastSamplesAndWritesCsv) {
    for (uint32_t i = 0; i < 600000; ++i) gcp_record(i * 4096ull, 1);
    EXPECT_EQ(guest_cycle_profile_oldest(), 75712u);
    GuestCycleSample s{};
    EXPECT_EQ(guest_cycle_profile_get(75711, &s), 0);
    EXPECT_EQ(guest_cycle_profile_get(75712, &s), 1);
    EXPECT_EQ(guest_cycle_profile_get(600000, &s), 0);
    EXPECT_EQ(guest_cycle_profile_capacity(), 524288u);

    test_util::ScratchDir dir("gcp_csv");
    const std::string path = (dir / "gcp.csv").string();
    uint64_t rows = 9, sum = 9;
    ASSERT_EQ(guest_cycle_profile_write_csv(path.c_str(), 5, 6, &rows, &sum), 1);  // every sample is frame 0
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(read_file(path), "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n");
    ASSERT_EQ(guest_cycle_profile_write_csv(path.c_str(), 0, 0, &rows, &sum), 1);
    EXPECT_EQ(rows, 524288u);
    const std::vector<std::string> lines = split_lines(read_file(path));
    ASSERT_EQ(lines.size(), 524289u);
    EXPECT_EQ(lines[1], "75712,310116352,0,1,0,0,00000000,00000000,00000000,00000000,00000000");
    EXPECT_EQ(guest_cycle_profile_write_csv("/proc/no/such/folder/gcp.csv", 0, 0, nullptr, nullptr), 0);
}
