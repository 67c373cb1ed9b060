// GPU ports: word counts, GP1 commands, GPUSTAT, GPUREAD, polylines, CPU transfers and the
// fatal paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu_test_util.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_snapshot.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/links/diag_links.h"

namespace {

std::string read_report() {
    std::ifstream f("psx_last_run_report.json");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs `body` in a child that must end with status 1 and leave `reason` in the crash report.
template <class Body>
void expect_fatal(Body body, const std::string& reason) {
    std::remove("psx_last_run_report.json");
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(1), "");
    EXPECT_NE(read_report().find(reason), std::string::npos) << reason;
    std::remove("psx_last_run_report.json");
}

// A small repeatable word stream.
struct XorShift {
    uint32_t state;
    uint32_t operator()() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

}  // namespace

TEST(GpuPorts, WordCountsFollowTheCommandTable) {
    struct Range {
        int lo, hi, words;
    };
    // The command table: every opcode range and its word count (-1 polyline, 0 unknown).
    const Range table[] = {
        {0x00, 0x01, 1},  {0x02, 0x02, 3}, {0x03, 0x1F, 1},  {0x20, 0x23, 4}, {0x24, 0x27, 7},  {0x28, 0x2B, 5},
        {0x2C, 0x2F, 9},  {0x30, 0x33, 6}, {0x34, 0x37, 9},  {0x38, 0x3B, 8}, {0x3C, 0x3F, 12}, {0x40, 0x47, 3},
        {0x48, 0x4F, -1}, {0x50, 0x57, 4}, {0x58, 0x5F, -1}, {0x60, 0x63, 3}, {0x64, 0x67, 4},  {0x68, 0x6B, 2},
        {0x6C, 0x6F, 3},  {0x70, 0x73, 2}, {0x74, 0x77, 3},  {0x78, 0x7B, 2}, {0x7C, 0x7F, 3},  {0x80, 0x9F, 4},
        {0xA0, 0xDF, 3},  {0xE0, 0xEF, 1}, {0xF0, 0xFE, 0},  {0xFF, 0xFF, 1},
    };
    int covered = 0;
    for (const Range& r : table) {
        for (int op = r.lo; op <= r.hi; ++op, ++covered) {
            EXPECT_EQ(gp0_command_word_count((uint32_t)op), r.words) << std::hex << op;
            EXPECT_EQ(gpu_gp0_command_word_count((uint32_t)op | 0x1200u), r.words) << std::hex << op;
        }
    }
    EXPECT_EQ(covered, 256);
}

TEST(GpuPorts, StatusAfterResetHasOnlyDisplayOffAndReadyBits) {
    fresh_gpu();
    gp0({0xE1000000u | 0x7FF, 0xE6000003u});
    gp1(0x08000000u | 0x7F);
    gp1(0x04000002u);
    gp1(0x03000000u);
    ASSERT_NE(gpu_read_gpustat(), 0x14800000u);
    gp1(0x00000000u);
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
}

TEST(GpuPorts, StatusReflectsRegisters) {
    fresh_gpu();
    // Page x 5, y 0, mode 1, depth 3, no dither, drawing to the display allowed.
    gp0({0xE1000000u | 0x5A5});
    uint32_t s = gpu_read_gpustat();
    EXPECT_EQ(s & 0x7FF, 0x5A5u);
    gp0({0xE6000002u});
    EXPECT_EQ(gpu_read_gpustat() & (3u << 11), 1u << 12);
    gp1(0x04000003u);
    s = gpu_read_gpustat();
    EXPECT_EQ((s >> 29) & 3, 3u);
    EXPECT_TRUE(s & (1u << 25));
    gp1(0x08000000u | 0x3F);  // hres1 3, vres 1, PAL, 24-bit, interlace
    s = gpu_read_gpustat();
    EXPECT_EQ((s >> 17) & 3, 3u);
    EXPECT_EQ((s >> 19) & 0xF, 0xFu);
}

TEST(GpuPorts, GpureadLatchAnswersInformationRequests) {
    fresh_gpu();
    gp0({0xE2000000u | 0xABCDE, 0xE3000000u | (17u << 10) | 33u, 0xE4000000u | (200u << 10) | 300u,
         0xE5000000u | ((uint32_t)(-3 & 0x7FF) << 11) | 5u});
    struct Case {
        uint32_t gp1;
        uint32_t latch;
    } cases[] = {
        {0x10000007u, 2},
        {0x10000008u, 0},
        {0x10000002u, 0xABCDE},
        {0x10000003u, (17u << 10) | 33u},
        {0x10000004u, (200u << 10) | 300u},
        {0x10000005u, ((uint32_t)(-3 & 0x7FF) << 11) | 5u},
        {0x1F000007u, 2},  // any command 10-1F, selected by the low four bits
    };
    for (const Case& c : cases) {
        gp1(c.gp1);
        EXPECT_EQ(gpu_read_gpuread(), c.latch) << std::hex << c.gp1;
    }
    gp1(0x10000007u);
    gp1(0x10000006u);  // other selectors keep the latch
    EXPECT_EQ(gpu_read_gpuread(), 2u);
}

TEST(GpuPortsDeath, UnknownAndUnimplementedCommandsStopTheRun) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    expect_fatal(
        [] {
            fresh_gpu();
            gp0({0xF5000000u});
        },
        "GPU GP0 unknown command 0xF5 (word 0xF5000000)");
    expect_fatal(
        [] {
            fresh_gpu();
            gp0({0x1F123456u});
        },
        "GPU GP0 unimplemented command 0x1F (word 0x1F123456)");
    expect_fatal(
        [] {
            fresh_gpu();
            gp1(0x20000000u);
        },
        "GPU GP1 unknown command 0x20 (word 0x20000000)");
    expect_fatal(
        [] {
            fresh_gpu();
            gp1(0xFF000001u);
        },
        "GPU GP1 unknown command 0x3F (word 0xFF000001)");
}

// In a fresh process (the note is made once per command number for the whole run): the
// first GP1 09-0F of each number is noted on stderr with its word, repeats are not.
TEST(GpuPortsDeath, HarmlessGp1CommandsAreNotedOncePerNumber) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            fresh_gpu();
            ::testing::internal::CaptureStderr();
            gp1(0x09000001u);
            gp1(0x09000000u);
            gp1(0x0F00ABCDu);
            gp1(0x0F000000u);
            gp1(0x09000001u);
            std::string err = ::testing::internal::GetCapturedStderr();
            const std::string want =
                "morvex: GPU GP1 command 0x09 ignored (word 0x09000001)\n"
                "morvex: GPU GP1 command 0x0F ignored (word 0x0F00ABCD)\n";
            std::_Exit(err == want && g_gpu.gp0_state == GP0_IDLE ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GpuPorts, HarmlessCommandsAreIgnored) {
    fresh_gpu();
    full_draw_area();
    uint32_t before = gpu_read_gpustat();
    for (uint32_t op = 0x03; op <= 0x1E; ++op) gp0({op << 24 | 0x123456});
    gp0({0xE0FFFFFFu, 0xFFFFFFFFu});
    for (uint32_t op = 0xE7; op <= 0xEF; ++op) gp0({op << 24});
    for (uint32_t cmd = 0x09; cmd <= 0x0F; ++cmd) gp1(cmd << 24 | 1);
    EXPECT_EQ(gpu_read_gpustat(), before);
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
}

TEST(GpuPorts, DisplayStartListKeepsFourDistinctBases) {
    fresh_gpu();
    g_gpu.ws_fb_n = 0;
    for (uint32_t x : {0u, 320u, 0u, 640u, 960u, 100u}) gp1(0x05000000u | x | (7u << 10));
    ASSERT_EQ(g_gpu.ws_fb_n, 4);
    EXPECT_EQ(g_gpu.ws_fb_base[0], 320u);
    EXPECT_EQ(g_gpu.ws_fb_base[1], 640u);
    EXPECT_EQ(g_gpu.ws_fb_base[2], 960u);
    EXPECT_EQ(g_gpu.ws_fb_base[3], 100u);
    EXPECT_EQ(g_gpu.display_area_x, 100);
    EXPECT_EQ(g_gpu.display_area_y, 7);
    gp1(0x00000000u);  // the list survives a reset
    EXPECT_EQ(g_gpu.ws_fb_n, 4);
}

TEST(GpuPorts, VerticalRangeBelowStartGivesNoHeight) {
    fresh_gpu();
    gp1(0x07000000u | (256u << 10) | 16u);
    EXPECT_EQ(g_gpu.s_d24_prev_disp_h, 240);
    gp1(0x07000000u | (10u << 10) | 100u);
    EXPECT_EQ(g_gpu.v_display_y1, 100);
    EXPECT_EQ(g_gpu.v_display_y2, 10);
    EXPECT_EQ(g_gpu.s_d24_prev_disp_h, 240);
}

TEST(GpuPorts, StatusPollingWithoutTheHackLeavesTheFieldFlag) {
    fresh_gpu();
    uint32_t lcf = gpu_read_gpustat() >> 31;
    for (int i = 0; i < 2500; ++i) gpu_read_gpustat();
    EXPECT_EQ(gpu_read_gpustat() >> 31, lcf);
}

TEST(GpuPorts, CpuTransferOfThreePixelsTakesTwoWords) {
    fresh_gpu();
    vram[5 * 1024 + 13] = 0x1234;
    gp0({0xA0000000u, (5u << 16) | 10u, (1u << 16) | 3u});
    EXPECT_EQ(g_gpu.vram_write_remaining, 2u);
    gp0({0x22221111u});
    EXPECT_EQ(g_gpu.gp0_state, GP0_CPU_TO_VRAM);
    gp0({0x44443333u});
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    EXPECT_EQ(px(10, 5), 0x1111);
    EXPECT_EQ(px(11, 5), 0x2222);
    EXPECT_EQ(px(12, 5), 0x3333);
    EXPECT_EQ(px(13, 5), 0x1234);  // the high half of the last word is ignored
    gp0({0xE1000000u});            // the next word is a command again
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
}

TEST(GpuPorts, OnePixelUploadExpectsOneWord) {
    fresh_gpu();
    gp0({0xA0000000u, 0u, (1u << 16) | 1u});
    EXPECT_EQ(g_gpu.vram_write_remaining, 1u);
    gp0({0xBBBBAAAAu});
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    EXPECT_EQ(px(0, 0), 0xAAAA);
}

TEST(GpuPorts, CpuTransferObeysMaskBits) {
    fresh_gpu();
    vram[0] = 0x8001;
    vram[1] = 0x0002;
    gp0({0xE6000002u});  // check
    gp0({0xA0000000u, 0u, (1u << 16) | 2u, 0x00770066u});
    EXPECT_EQ(px(0, 0), 0x8001);
    EXPECT_EQ(px(1, 0), 0x0077);
    gp0({0xE6000001u});  // set
    gp0({0xA0000000u, 0u, (1u << 16) | 2u, 0x00330011u});
    EXPECT_EQ(px(0, 0), 0x8011);
    EXPECT_EQ(px(1, 0), 0x8033);
}

TEST(GpuPorts, Gp1CancelWithHighBitsSetStopsATransfer) {
    fresh_gpu();
    gp0({0xA0000000u, 0u, (4u << 16) | 4u, 0x00010001u});
    EXPECT_EQ(g_gpu.gp0_state, GP0_CPU_TO_VRAM);
    gp1(0x41000000u);
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    EXPECT_EQ(g_gpu.vram_write_remaining, 0u);
    gp0({0x02FFFFFFu, 0u, (1u << 16) | 16u});  // a fill is a command again
    EXPECT_EQ(px(0, 0), 0x7FFF);
}

TEST(GpuPorts, UploadStagingWrapsAtTheRightEdge) {
    fresh_gpu();
    gp0({0xA0000000u, 768u, (2u << 16) | 512u});
    for (int i = 0; i < 512; ++i) gp0({(uint32_t)((2 * i + 1) << 16 | (2 * i))});
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    EXPECT_EQ(px(768, 0), 0);
    EXPECT_EQ(px(1023, 0), 255);
    EXPECT_EQ(px(0, 0), 256);
    EXPECT_EQ(px(255, 0), 511);
    EXPECT_EQ(px(255, 1), 1023);
    EXPECT_EQ(vram_write_pixels[0], 0);
    EXPECT_EQ(vram_write_pixels[256], 256);
    EXPECT_EQ(vram_write_pixels[1023], 1023);
}

TEST(GpuPorts, ReadBackServesTwoPixelsPerWord) {
    fresh_gpu();
    for (int i = 0; i < 3; ++i) vram[100 * 1024 + 1022 + i - (i == 2 ? 1024 : 0)] = (uint16_t)(0x100 + i);
    gp0({0xC0000000u, (100u << 16) | 1022u, (1u << 16) | 3u});
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x01010100u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00000102u);  // the read ends after the third pixel
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x00000102u);  // the latch repeats
}

TEST(GpuPorts, UploadHistoryKeepsTheFirst128) {
    fresh_gpu();
    a0_history_count = 0;
    for (int i = 0; i < 129; ++i) gp0({0xA0000000u, (uint32_t)i, (1u << 16) | 1u, 0x1234u});
    EXPECT_EQ(a0_history_count, 128);
    EXPECT_EQ(a0_capture_slot, -1);
    EXPECT_EQ(px(128, 0), 0x1234);
    EXPECT_EQ(a0_history[127].x, 127);
    EXPECT_EQ(a0_history[127].data[0], 0x1234u);
    EXPECT_EQ(a0_history[127].data_words, 1u);
}

TEST(GpuPolyline, TerminatorCountsOnlyAfterTwoVertices) {
    fresh_gpu();
    full_draw_area();
    // 0x55555555 as the first vertex is the point (-683, -683); the segment from it to (0, 0)
    // spans 683 lines and is skipped; (0, 0) to (5, 5) is drawn.
    gp0({0x480000F8u, 0x55555555u, 0x00000000u, 0x00050005u});
    EXPECT_EQ(g_gpu.gp0_state, GP0_POLYLINE_MONO);
    gp0({0x55555555u});
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    EXPECT_EQ(px(0, 0), 0x001F);
    EXPECT_EQ(px(3, 3), 0x001F);
    EXPECT_EQ(px(5, 5), 0x001F);
}

TEST(GpuPolyline, OversizedSegmentIsSkippedButMovesTheVertex) {
    fresh_gpu();
    full_draw_area();
    gp0({0xE5000000u | ((uint32_t)(-200 & 0x7FF) << 11)});
    // (0,0), (0,600), (10,600) drawn 200 lines higher: the first segment spans 600 lines.
    gp0({0x480000F8u, 0x00000000u, (600u << 16) | 0u, (600u << 16) | 10u, 0x50005000u});
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    EXPECT_EQ(px(0, 100), 0);
    EXPECT_EQ(px(0, 399), 0);
    EXPECT_EQ(px(0, 400), 0x001F);
    EXPECT_EQ(px(10, 400), 0x001F);
}

TEST(GpuPolyline, ShadedPolylineTakesCommandColourFirst) {
    fresh_gpu();
    full_draw_area();
    // Red at (0,0), then green at (4,0), then blue at (4,4).
    gp0({0x580000F8u, 0x00000000u, 0x0000F800u, 0x00000004u, 0x00F80000u, 0x00040004u, 0x55555555u});
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    EXPECT_EQ(px(0, 0), 0x001F);
    EXPECT_EQ(px(4, 0), 0x03E0);
    EXPECT_EQ(px(2, 0), (uint16_t)(16 | (15 << 5)));  // 31 + (2 * -31) / 4, 0 + (2 * 31) / 4
    EXPECT_EQ(px(4, 4), 0x7C00);
}

TEST(GpuPorts, TwentyFourBitDisplayMarksWideUploadsAndHeightChanges) {
    fresh_gpu();
    gp1(0x08000010u);  // 24-bit display
    gp1(0x07000000u | (256u << 10) | 16u);
    gp0({0xA0000000u, 100u, (1u << 16) | 300u});
    for (int i = 0; i < 150; ++i) gp0({0u});
    EXPECT_EQ(g_gpu.s_d24_upload_x1, 400);
    gp0({0xA0000000u, 900u, (1u << 16) | 256u});  // ends past the right edge: 1024
    for (int i = 0; i < 128; ++i) gp0({0u});
    EXPECT_EQ(g_gpu.s_d24_upload_x1, 1024);
    gp1(0x07000000u | (216u << 10) | 16u);  // another height resets the mark and holds
    EXPECT_EQ(g_gpu.s_d24_upload_x1, 0);
    EXPECT_EQ(g_gpu.s_d24_present_hold, 3);
    gp0({0xA0000000u, 0u, (1u << 16) | 256u});  // no mark while the hold runs
    for (int i = 0; i < 128; ++i) gp0({0u});
    EXPECT_EQ(g_gpu.s_d24_upload_x1, 0);
    gp1(0x08000000u);  // leaving 24-bit resets the mark as well
    EXPECT_EQ(g_gpu.s_d24_upload_x1, 0);
}

TEST(GpuPorts, DisplayOffClearsWideMarginsInNativeWideMode) {
    fresh_gpu();
    sw_wide_configure(400, 40);
    g_gpu.ws_fb_n = 0;
    gp1(0x05000000u);  // frame buffer at x 0
    uint16_t* s = sw_wide_set_target(0);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 400 * 512; ++i) s[i] = 0x1234;
    gp1(0x03000000u);  // display on
    ws_mode = 2;
    ws_clear_reveal = 1;
    gp1(0x03000001u);  // turning it off clears both margins of every remembered frame buffer
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[39], 0);
    EXPECT_EQ(s[40], 0x1234);
    EXPECT_EQ(s[359], 0x1234);
    EXPECT_EQ(s[360], 0);
    EXPECT_EQ(s[511 * 400 + 399], 0);
    s[0] = 0x1234;
    gp1(0x03000001u);  // already off: nothing more
    EXPECT_EQ(s[0], 0x1234);
    ws_mode = 0;
    ws_clear_reveal = 0;
    sw_wide_configure(0, 0);
}

TEST(GpuPorts, UploadHistoryRecordsTheGuestContext) {
    fresh_gpu();
    a0_history_count = 0;
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFFF0u;  // four words below the end of 2 MB of RAM
    cpu.gpr[31] = 0x80012345u;
    cpu.gpr[17] = 17;
    cpu.gpr[18] = 18;
    cpu.gpr[4] = 4;
    cpu.gpr[5] = 5;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t w = 0xA0 + i;
        std::memcpy(g_psx_ram + 0x1FFFF0 + 4 * i, &w, 4);
    }
    CPUState* saved = debug_cpu_ptr;
    debug_cpu_ptr = &cpu;
    g_debug_current_func_addr = 0x80031000u;
    gp0({0xA0000000u, 0u, (1u << 16) | 1u, 0u});
    debug_cpu_ptr = saved;
    const GpuA0Record& r = a0_history[0];
    EXPECT_EQ(r.func_addr, 0x80031000u);
    EXPECT_EQ(r.sp, 0x801FFFF0u);
    EXPECT_EQ(r.ra, 0x80012345u);
    EXPECT_EQ(r.r17_r18, 17u | (18ull << 32));
    EXPECT_EQ(r.r4_r5, 4u | (5ull << 32));
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(r.stack[i], 0xA0 + i);
    EXPECT_EQ(r.stack[4], 0u);  // past the end of RAM: not read
}

TEST(GpuPorts, RandomWordStreamsKeepThePortConsistent) {
    // Random words of every kind except the ones that stop the run; checks that the
    // collector and both transfers stay within their bounds (memory errors show under ASan).
    fresh_gpu();
    full_draw_area();
    XorShift next{12345u};
    for (int i = 0; i < 40000; ++i) {
        if ((next() & 63) == 0) {
            uint32_t c = next() & 0x1F;
            if (c <= 0x08 || c >= 0x10) gp1((c << 24) | (next() & 0xFFFFFF));
        }
        uint32_t w = next();
        if (g_gpu.gp0_state == GP0_IDLE) {
            uint32_t op = w >> 24;
            if (op == 0x1F || (op >= 0xF0 && op <= 0xFE)) w &= 0x00FFFFFFu;
            if (op >= 0xA0 && op <= 0xBF && (next() & 7)) w = 0xE1000000u | (w & 0x7FF);  // fewer uploads
        }
        gp0({w});
        if ((next() & 31) == 0) gpu_read_gpuread();
        ASSERT_GE(g_gpu.gp0_state, 0);
        ASSERT_LE(g_gpu.gp0_state, 4);
        ASSERT_LE(g_gpu.gp0_words_collected, 16u);
        ASSERT_LE(g_gpu.vram_write_col, 1024);
    }
    gp1(0x00000000u);
}

// Runs of words (as the DMA walker hands them over) against the same words one at a time:
// commands cut anywhere between runs, polylines and CPU transfers end in the same registers,
// source addresses and video memory, and the madr word holds the last word's address.
TEST(GpuPorts, RunsOfWordsMatchWordByWord) {
    std::vector<uint32_t> words = {
        0xE1000000u | 0x20Fu, 0x2CFFFFFFu, 0x00100010u, 0x7FC00000u, 0x00100040u, 0x00080000u,
        0x00400010u, 0x00001000u, 0x00400040u, 0x00001010u,  // textured quad
        0x380000FFu, 0x00200020u, 0x0000FF00u, 0x00200060u, 0x00FF0000u, 0x00600020u, 0x00FFFFFFu,
        0x00600060u,                                          // shaded quad
        0x48FF00FFu, 0x00050005u, 0x00500005u, 0x00500050u, 0x55555555u,  // polyline
        0xA0000000u, 0x00300030u, 0x00020003u, 0x11112222u, 0x33334444u, 0x55556666u,  // upload
        0x02123456u, 0x00800080u, 0x00100010u,                                       // fill
        0x60808080u, 0x00700070u, 0x00080008u,                                       // rectangle
    };
    XorShift next{777u};
    for (int i = 0; i < 64; ++i) words.push_back(words[next() % words.size()]);
    constexpr uint32_t kBase = 0x1000;
    fresh_gpu();
    full_draw_area();
    for (uint32_t k = 0; k < words.size(); ++k) {
        gpu_set_gp0_source(kBase + 4 * k);
        gpu_write_gp0(words[k]);
    }
    uint8_t want[GPU_SNAPSHOT_BYTES];
    gpu_snapshot_write(want);
    const std::vector<uint16_t> want_vram(vram, vram + 1024 * 512);
    for (uint32_t cut : {1u, 2u, 3u, 7u, 16u, 0u}) {
        SCOPED_TRACE(cut);
        fresh_gpu();
        full_draw_area();
        uint32_t madr = 0;
        for (uint32_t k = 0; k < words.size();) {
            uint32_t n = cut ? cut : 1 + next() % 9;
            if (n > words.size() - k) n = (uint32_t)words.size() - k;
            gpu_write_gp0_words(words.data() + k, kBase + 4 * k, n, &madr);
            k += n;
        }
        EXPECT_EQ(madr, kBase + 4 * (uint32_t)(words.size() - 1));
        uint8_t got[GPU_SNAPSHOT_BYTES];
        gpu_snapshot_write(got);
        EXPECT_EQ(0, std::memcmp(want, got, sizeof got));
        EXPECT_TRUE(std::equal(want_vram.begin(), want_vram.end(), vram));
    }
}
