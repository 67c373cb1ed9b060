// The 288-byte GPU record, restoring it into the backend, and render-pass checkpoints.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu_test_util.h"
#include "recording_backend.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_snapshot.h"
#include "runtime/links/diag_links.h"

namespace {

std::vector<uint8_t> save() {
    std::vector<uint8_t> s(gpu_snapshot_bytes());
    gpu_snapshot_write(s.data());
    return s;
}

uint32_t u32_at(const std::vector<uint8_t>& s, size_t o) {
    return (uint32_t)s[o] | ((uint32_t)s[o + 1] << 8) | ((uint32_t)s[o + 2] << 16) | ((uint32_t)s[o + 3] << 24);
}

uint16_t u16_at(const std::vector<uint8_t>& s, size_t o) { return (uint16_t)(s[o] | (s[o + 1] << 8)); }

}  // namespace

TEST(GpuSnapshot, RecordLayout) {
    fresh_gpu();
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    full_draw_area();
    gp0({0xE5000000u | 5u | ((uint32_t)(-3 & 0x7FF) << 11)});
    gp1(0x05000000u | 320u | (8u << 10));
    gp0({0xE2012345u});
    // A shaded polyline in progress leaves its previous vertex at the unaligned offsets.
    gp0({0x58000010u, 0x00070006u, 0x00000020u});
    std::vector<uint8_t> s = save();
    EXPECT_EQ(u32_at(s, 28), 0x12345u);     // texture window
    EXPECT_EQ(u32_at(s, 56), 1023u);        // draw area right
    EXPECT_EQ(u32_at(s, 64), 5u);           // draw offset x
    EXPECT_EQ(u32_at(s, 68), 0xFFFFFFFDu);  // draw offset y
    EXPECT_EQ(u32_at(s, 96), 1u);           // display disabled
    EXPECT_EQ(u32_at(s, 112), 320u);        // display area x
    EXPECT_EQ(u32_at(s, 116), 8u);
    EXPECT_EQ(u32_at(s, 120), 512u);     // horizontal range
    EXPECT_EQ(u32_at(s, 128), 16u);      // vertical range
    EXPECT_EQ(u32_at(s, 140), 4u);       // still in the shaded polyline
    EXPECT_EQ(u32_at(s, 226), 6u + 5u);  // polyline previous x, offset applied
    EXPECT_EQ(u32_at(s, 230), 7u - 3u);
    EXPECT_EQ(u16_at(s, 224), 0x0004u);  // polyline colour (0x20 red -> 4)
    EXPECT_EQ(u32_at(s, 240), 2u);       // vertex and colour seen
    gp0({0x00080008u, 0x55555555u});     // last vertex, then the terminator
    // Two words into a three-word fill.
    gp0({0x02123456u, 0x00400030u});
    s = save();
    EXPECT_EQ(u32_at(s, 140), 1u);           // collecting
    EXPECT_EQ(u32_at(s, 144), 0x02123456u);  // first command word
    EXPECT_EQ(u32_at(s, 148), 0x00400030u);
    EXPECT_EQ(u32_at(s, 208), 2u);           // words collected
    EXPECT_EQ(u32_at(s, 212), 3u);           // words needed
    EXPECT_EQ(u32_at(s, 216), 0xFFFFFFFFu);  // next source address
}

TEST(GpuSnapshot, WrongLengthIsRefusedWithoutChange) {
    fresh_gpu();
    gp0({0xE5000000u | 7u});
    std::vector<uint8_t> s = save();
    gp0({0xE5000000u | 9u});
    std::vector<uint8_t> before = save();
    std::vector<uint8_t> longer(s);
    longer.push_back(0);
    EXPECT_EQ(gpu_snapshot_read(s.data(), 287), 0);
    EXPECT_EQ(gpu_snapshot_read(longer.data(), 289), 0);
    EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
    EXPECT_EQ(save(), before);
    ws_last_3d_stamp = ws_last_ovh_stamp = ws_sust_ovh_stamp = 12345;
    ws_ovh_count = 5;
    EXPECT_EQ(gpu_snapshot_read(s.data(), 288), 1);
    EXPECT_EQ(g_gpu.draw_offset_x, 7);
    EXPECT_EQ(ws_last_3d_stamp, (int32_t)(uint32_t)s_frame_count - 1000);  // reads 1,000 frames old
    EXPECT_EQ(ws_last_ovh_stamp, (int32_t)(uint32_t)s_frame_count - 1000);
    EXPECT_EQ(ws_sust_ovh_stamp, (int32_t)(uint32_t)s_frame_count - 1000);
    EXPECT_EQ(ws_ovh_count, 0);
    EXPECT_EQ(save(), s);
}

TEST(GpuSnapshot, UploadResumesAtTheSavedColumnAndRow) {
    fresh_gpu();
    // 4 x 2 upload at (100, 50); three words land row 0 and the first two pixels of row 1.
    gp0({0xA0000000u, (50u << 16) | 100u, (2u << 16) | 4u, 0x00020001u, 0x00040003u, 0x00060005u});
    std::vector<uint8_t> s = save();
    EXPECT_EQ(u16_at(s, 252), 2u);  // column
    EXPECT_EQ(u16_at(s, 254), 1u);  // row
    fresh_gpu();
    gr_install_backend_for_test(recording_backend(), 0);
    rec_log().clear();
    ASSERT_EQ(gpu_snapshot_read(s.data(), 288), 1);
    EXPECT_EQ(rec_lines("upload_open"), std::vector<std::string>{"upload_open 1"});
    gp0({0x00080007u});
    EXPECT_EQ(px(102, 51), 7);
    EXPECT_EQ(px(103, 51), 8);
    EXPECT_EQ(px(100, 51), 0);  // written before the save, into the video memory not restored here
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    gr_install_backend(nullptr);
}

TEST(GpuSnapshot, HalfCollectedCommandCompletesAfterLoading) {
    fresh_gpu();
    full_draw_area();
    gp0({0x60F8F8F8u, 0x00050004u});
    std::vector<uint8_t> s = save();
    fresh_gpu();
    ASSERT_EQ(gpu_snapshot_read(s.data(), 288), 1);
    gp0({0x00020003u});
    EXPECT_EQ(px(4, 5), 0x7FFF);
    EXPECT_EQ(px(6, 6), 0x7FFF);
    EXPECT_EQ(px(7, 5), 0);
}

TEST(GpuSnapshot, LoadingBringsTheBackendInLine) {
    fresh_gpu();
    gp0({0xE3000000u | 8u | (4u << 10), 0xE4000000u | 200u | (100u << 10), 0xE5000000u | 3u | (2u << 11), 0xE2000421u,
         0xE6000003u, 0xE1000240u});
    std::vector<uint8_t> s = save();
    fresh_gpu();
    gr_install_backend_for_test(recording_backend(), 0);
    rec_log().clear();
    ASSERT_EQ(gpu_snapshot_read(s.data(), 288), 1);
    std::vector<std::string> want = {"area 8 4 200 100", "offset 3 2", "window 00421", "mask 1 1",
                                     "semi 0 2",         "dither 1",   "upload_open 0"};
    EXPECT_EQ(rec_log(), want);
    // The first draw after loading uses the loaded mask state.
    gp0({0x68F8F8F8u, 0x00000000u});
    EXPECT_EQ(px(8, 4), 0);  // outside: (3, 2) is left of the area
    gp0({0x68F8F8F8u, 0x00030006u});
    EXPECT_EQ(px(9, 5), 0xFFFF);  // mask bit set by the loaded E6 state
    gr_install_backend(nullptr);
}

TEST(GpuSnapshot, CheckpointRestoresOnce) {
    fresh_gpu();
    gp0({0xE5000000u | 10u});
    gpustat_poll_count = 5;
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    gp0({0xE5000000u | 20u});
    gpustat_poll_count = 9;
    gr_install_backend_for_test(recording_backend(), 0);
    rec_log().clear();
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(g_gpu.draw_offset_x, 10);
    EXPECT_EQ(gpustat_poll_count, 5u);
    std::vector<std::string> want = {"window 00000", "area 0 0 0 0", "offset 10 0", "mask 0 0", "dither 0"};
    EXPECT_EQ(rec_log(), want);
    gp0({0xE5000000u | 30u});
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(g_gpu.draw_offset_x, 30);
    gr_install_backend(nullptr);
}

TEST(GpuSnapshot, DigestCoversRegistersAndPollCountNotVideoMemory) {
    fresh_gpu();
    uint64_t h0 = gpu_pass_state_hash();
    EXPECT_NE(h0, 0u);
    vram[1234] = 0x5555;
    EXPECT_EQ(gpu_pass_state_hash(), h0);
    gpustat_poll_count += 1;
    uint64_t h1 = gpu_pass_state_hash();
    EXPECT_NE(h1, h0);
    gpustat_poll_count -= 1;
    EXPECT_EQ(gpu_pass_state_hash(), h0);
    gp0({0xE5000001u});
    EXPECT_NE(gpu_pass_state_hash(), h0);

    // FNV-1a over the record from the packet-guard start value, then the poll count.
    std::vector<uint8_t> s = save();
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint8_t b : s) h = (h ^ b) * 0x100000001B3ull;
    h = (h ^ gpustat_poll_count) * 0x100000001B3ull;
    EXPECT_EQ(gpu_pass_state_hash(), h);
}

TEST(GpuSnapshot, CosimCopies) {
    fresh_gpu();
    std::vector<uint8_t> a(gpu_cosim_snapshot_bytes());
    EXPECT_EQ(a.size(), 288u);
    EXPECT_EQ(gpu_cosim_snapshot_write(a.data()), 1);
    EXPECT_EQ(a, save());
    char buf[32];
    int n = gpu_cosim_dump(buf, sizeof(buf));
    EXPECT_EQ(n, (int)std::strlen(buf));
    EXPECT_LT(n, 32);
    EXPECT_EQ(std::string(buf).rfind(" texpage_x 0", 0), 0u);
}

namespace {

void put_at(std::vector<uint8_t>& s, size_t o, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[o + i] = (uint8_t)(v >> (8 * i));
}

// Four by two upload at (100, 50) with three words sent: column 2 of row 1, one word to go.
std::vector<uint8_t> mid_upload() {
    fresh_gpu();
    gp0({0xA0000000u, (50u << 16) | 100u, (2u << 16) | 4u, 0x00020001u, 0x00040003u, 0x00060005u});
    return save();
}

}  // namespace

// Registers the GPU cannot hold; each bounds a drawing or copy loop once the GPU runs.
TEST(GpuSnapshot, RefusesValuesOutsideTheRegistersWithoutChange) {
    struct Damage {
        const char* what;
        size_t offset;
        uint32_t value;
        int bytes;
    };
    const Damage cases[] = {
        {"texture page x 16", 0, 16, 4},
        {"draw area right 1024", 56, 1024, 4},
        {"draw offset x 1024", 64, 1024, 4},
        {"draw offset y -1025", 68, (uint32_t)-1025, 4},
        {"draw offset x near the top of int", 64, 0x7FFFFFF0u, 4},
        {"display area y 512", 116, 512, 4},
        {"GP0 state 5", 140, 5, 4},
        {"17 command words", 212, 17, 4},
        {"polyline vertex past 11 bits plus offset", 226, 4000, 4},
        {"upload x 1024", 244, 1024, 2},
        {"upload width 1025", 248, 1025, 2},
        {"upload height 513", 250, 513, 2},
        {"upload width and height 65535", 248, 0xFFFFFFFFu, 4},
        {"upload column at the width", 252, 4, 2},
        {"upload row at the height while open", 254, 2, 2},
        {"more words to come than pixels", 256, 5, 4},
        {"open upload with no words to come", 256, 0, 4},
        {"download width 1025", 268, 1025, 2},
    };
    const std::vector<uint8_t> good = mid_upload();
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = good;
        put_at(bad, d.offset, d.value, d.bytes);
        EXPECT_EQ(gpu_snapshot_read(bad.data(), 288), 0);
        EXPECT_EQ(save(), good);
    }
    // The edges the registers do reach are kept.
    std::vector<uint8_t> edge = good;
    put_at(edge, 64, (uint32_t)-1024, 4);
    put_at(edge, 68, 1023, 4);
    put_at(edge, 56, 1023, 4);
    EXPECT_EQ(gpu_snapshot_read(edge.data(), 288), 1);
}

// The restored upload size used to reach the copy into the 1024 x 512 staging buffer.
TEST(GpuSnapshot, RefusedUploadSizeLeavesTheUploadToFinishInBounds) {
    std::vector<uint8_t> bad = mid_upload();
    put_at(bad, 248, 0xFFFFu, 2);
    put_at(bad, 250, 0xFFFFu, 2);
    put_at(bad, 252, 0, 4);
    ASSERT_EQ(gpu_snapshot_read(bad.data(), 288), 0);
    gp0({0x00080007u});
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    EXPECT_EQ(px(102, 51), 7);
    EXPECT_EQ(px(103, 51), 8);
}

// An offset past 11 bits used to overflow the polyline's next vertex, pass the length check
// and send the line stepper through about 2^32 points.
TEST(GpuSnapshot, RefusedDrawOffsetKeepsPolylinesShort) {
    fresh_gpu();
    full_draw_area();
    gp0({0x48FFFFFFu, 0x00050005u});  // white mono polyline, first vertex (5, 5)
    std::vector<uint8_t> bad = save();
    put_at(bad, 64, 0x7FFFFFF0u, 4);
    ASSERT_EQ(gpu_snapshot_read(bad.data(), 288), 0);
    gp0({0x00050009u, 0x55555555u});  // to (9, 5), then the terminator
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    for (int x = 5; x <= 9; ++x) EXPECT_NE(px(x, 5), 0) << x;
    EXPECT_EQ(px(10, 5), 0);
}
