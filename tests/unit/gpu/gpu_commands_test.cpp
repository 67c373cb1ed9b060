// GP0 command decoding and bookkeeping, the drawing environment, and the gr_ forwarding
// layer's backend choice, optional slots and texel boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gpu_test_util.h"
#include "runtime/bus/memory.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/links/diag_links.h"

// Feeds command words to a freshly reset GPU and compares the globals, VRAM pixels and counters
// they leave behind with values worked out by hand. Most tests start with fresh_gpu(), send GP0
// words through gp0() and GP1 words through gp1(), then read g_gpu, px() or the ws_ and gp0_
// globals. Reset does not touch s_frame_count, so a test that sets it puts it back to 0. The
// GrLayer tests swap in altered copies of SW_BACKEND and reinstall the original at the end,
// because the installed table is shared by later tests.
TEST(Gp0Decode, VertexWordsAreSigned11Bit) {
    struct Case {
        uint32_t word;
        int32_t x, y;
    } cases[] = {
        {0x04000400u, -1024, -1024}, {0x03FF03FFu, 1023, 1023},
        {0xF800F800u, 0, 0},  // bits 11-15 and 27-31 are ignored
        {0x07FF0001u, 1, -1},        {0x00050FFEu, -2, 5},
    };
    for (const Case& c : cases) {
        int32_t x, y;
        parse_vertex(c.word, &x, &y);
        EXPECT_EQ(x, c.x) << std::hex << c.word;
        EXPECT_EQ(y, c.y) << std::hex << c.word;
    }
}

// Each 8-bit channel loses its low three bits, so 0x07 becomes 0 and 0xF8 becomes 31. Red lands in
// the lowest five bits, and the top byte, which holds the opcode in a command word, has no effect.
TEST(Gp0Decode, ColoursTo15Bit) {
    EXPECT_EQ(gpu_color24_to_15(0x00F8F8F8u), 0x7FFF);
    EXPECT_EQ(gpu_color24_to_15(0x00070707u), 0x0000);
    EXPECT_EQ(gpu_color24_to_15(0xFF0000F8u), 0x001F);
    EXPECT_EQ(gpu_color24_to_15(0x0000F800u), 0x03E0);
    EXPECT_EQ(gpu_color24_to_15(0x00F80000u), 0x7C00);
}

TEST(Gp0Environment, DrawAreaOffsetAndModeFields) {
    fresh_gpu();
    gp0({0xE3000000u | 0x000FFC00u});
    EXPECT_EQ(g_gpu.draw_area_top, 1023);
    EXPECT_EQ(g_gpu.draw_area_left, 0);
    gp0({0xE5000400u});
    EXPECT_EQ(g_gpu.draw_offset_x, -1024);
    EXPECT_EQ(g_gpu.draw_offset_y, 0);
    // Bits 11-21 are all set here, so the y field reads 0x7FF, which is -1 as a signed 11-bit
    // number, while x stays 0.
    gp0({0xE53FF800u});
    EXPECT_EQ(g_gpu.draw_offset_x, 0);
    EXPECT_EQ(g_gpu.draw_offset_y, -1);
    gp0({0xE1003FFFu});  // bits 12-13 are not kept
    EXPECT_EQ(g_gpu.texture_disable, 1);
    // Mask 0x87FF covers status bits 0-10 and bit 15. The last is where the texture-disable bit of
    // the E1 command shows up.
    EXPECT_EQ(gpu_read_gpustat() & 0x87FF, 0x87FFu);
    gp0({0xE2FFFFFFu});
    EXPECT_EQ(g_gpu.texture_window_value, 0xFFFFFu);
}

TEST(Gp0Transfers, SizeZeroMeansWholeMemory) {
    fresh_gpu();
    gp0({0xA0000000u, 0u, 0u});
    EXPECT_EQ(g_gpu.vram_write_w, 1024);
    EXPECT_EQ(g_gpu.vram_write_h, 512);
    // The remaining count is in 32-bit words of two pixels each, so the full 1024 x 512 area needs
    // 262,144 words.
    EXPECT_EQ(g_gpu.vram_write_remaining, 1024u * 512u / 2u);
    // Drops the unfinished upload. Without it the next words would be taken as pixel data instead
    // of a read command.
    gp1(0x01000000u);
    gp0({0xC0000000u, 0u, 0x000003FFu});
    EXPECT_EQ(g_gpu.vram_read_w, 1023);
    EXPECT_EQ(g_gpu.vram_read_h, 512);
    gp1(0x00000000u);
    EXPECT_EQ(g_gpu.vram_read_active, 0);
}

// Guards the width boundary: 0x3FF must copy 1023 pixels, neither 1022 nor a full row. Column 1022
// receives its source value 1023, and column 1023 of the target row stays 0.
TEST(Gp0Transfers, CopyOfWidth1023) {
    fresh_gpu();
    for (int x = 0; x < 1024; ++x) vram[x] = (uint16_t)(x + 1);
    gp0({0x80000000u, 0u, 1u << 16, (1u << 16) | 0x3FFu});
    EXPECT_EQ(px(0, 1), 1);
    EXPECT_EQ(px(1022, 1), 1023);
    EXPECT_EQ(px(1023, 1), 0);
}

TEST(Gp0Entry, GouraudPolygonsMarkTheFrameOnce) {
    fresh_gpu();
    full_draw_area();
    s_frame_count = 41;
    // A harmless first command of frame 41 clears the mark, so the 1 seen below can only come from
    // the polygons.
    gp0({0xE1000000u});
    EXPECT_EQ(s_bg_phase_over, 0);
    uint32_t before = gp0_opcode_count[0x30];
    for (int i = 0; i < 2; ++i) gp0({0x30000000u, 0u, 0x10u, 0x00000010u, 0x10u, 0x00100000u});
    EXPECT_EQ(gp0_opcode_count[0x30], before + 2);
    EXPECT_EQ(s_bg_phase_over, 1);
    EXPECT_EQ(ws_last_3d_stamp, 41);
    s_frame_count = 42;
    gp0({0xE1000000u});  // the first command of the next frame clears the mark
    EXPECT_EQ(s_bg_phase_over, 0);
    EXPECT_EQ(s_bg_phase_frame, 42);
    s_frame_count = 0;
}

TEST(Gp0Entry, CommandsCountInTheirClass) {
    fresh_gpu();
    // The counters keep running from test to test, so only the differences from these starting
    // values are checked.
    uint64_t nop = gp0_nop_count, fill = gp0_fill_count, copy = gp0_copy_count, env = gp0_env_count,
             draw = gp0_draw_count;
    // Only two of these four words add to the no-op count, as the expected 2 below shows.
    gp0({0x00000000u, 0x01000000u, 0x03000000u, 0xE7000000u});
    gp0({0x02000000u, 0u, 0u});
    gp0({0x80000000u, 0u, 0u, 0x00010001u});
    gp0({0xE1000000u, 0xE6000000u});
    gp0({0x68000000u, 0u});
    // 0x55555555 ends the polyline. Without a terminator the command would go on taking words as
    // vertices.
    gp0({0x48000000u, 0u, 0u, 0x55555555u});  // polylines count as draws
    EXPECT_EQ(gp0_nop_count - nop, 2u);
    EXPECT_EQ(gp0_fill_count - fill, 1u);
    EXPECT_EQ(gp0_copy_count - copy, 1u);
    EXPECT_EQ(gp0_env_count - env, 2u);
    EXPECT_EQ(gp0_draw_count - draw, 2u);
}

namespace {
// Index 1 counts openings and index 0 closings. It is a global because the backend slot takes a
// plain function pointer, which cannot carry captured state.
int g_upload_window_calls[2];
void count_window(int open) { g_upload_window_calls[open ? 1 : 0]++; }
}  // namespace

TEST(GrLayer, OptionalSlotsAreSkipped) {
    GpuBackend table = SW_BACKEND;
    table.render_wide_display = nullptr;
    table.wide_clear = nullptr;
    gr_install_backend_for_test(&table, 0);
    EXPECT_EQ(gr_wide_supported(), 0);
    uint32_t out[4];
    EXPECT_EQ(gr_render_wide_display(out, 16, 0, 0, 1), 0);
    gr_wide_clear(0, 0, 1, 0);  // nothing happens
    gr_install_backend_for_test(&SW_BACKEND, 0);
    EXPECT_EQ(gr_wide_supported(), 1);
}

TEST(GrLayer, UploadWindowFollowsTheTransfer) {
    fresh_gpu();
    GpuBackend table = SW_BACKEND;
    table.vram_upload_open = count_window;
    gr_install_backend_for_test(&table, 0);
    g_upload_window_calls[0] = g_upload_window_calls[1] = 0;
    // The size word asks for 2 x 1 pixels, so the window opens with the command and the single
    // data word that follows both fills and closes it.
    gp0({0xA0000000u, 0u, 0x00010002u});
    EXPECT_EQ(g_upload_window_calls[1], 1);
    gp0({0x00020001u});
    EXPECT_EQ(g_upload_window_calls[0], 1);
    EXPECT_EQ(px(1, 0), 2);
    // A 4 x 1 upload needs two data words and gets one, so it is still open when the cancel
    // arrives.
    gp0({0xA0000000u, 0u, 0x00010004u, 0x00020001u});
    gp1(0x01000000u);  // cancelling closes the window
    EXPECT_EQ(g_upload_window_calls[0], 2);
    gr_install_backend_for_test(&SW_BACKEND, 0);
}

TEST(GrLayer, TexelBoxesOfRectanglesAndTriangles) {
    int box[4];
    // The box is min u, min v, max u, max v, both ends inclusive. The range 250-260 crosses texel
    // 255, where coordinates wrap, so the whole 0-255 span is reported in u.
    gr_hd_rect_box(250, 0, 260, 4, box);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[2], 255);
    gr_hd_rect_box(16, 0, 32, 4, box);
    EXPECT_EQ(box[0], 16);
    EXPECT_EQ(box[2], 31);
    EXPECT_EQ(box[1], 0);
    EXPECT_EQ(box[3], 3);
    // Perspective is state set ahead of a triangle, so it is switched off here to get the plain
    // affine box.
    gr_set_perspective_triangle(0, 0, 0, 0);
    const int x[3] = {0, 16, 0}, y[3] = {0, 0, 16}, u[3] = {0, 16, 0}, v[3] = {5, 5, 5};
    // Texel 16 belongs to the edge at x = 16, which is not drawn, so u ends at 15. A constant v
    // must keep its single texel 5 and not shrink to an empty range.
    gr_hd_triangle_box(x, y, u, v, box);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[2], 15);
    EXPECT_EQ(box[1], 5);
    EXPECT_EQ(box[3], 5);
}

TEST(GrLayer, PerspectiveFlagNeedsPositiveWeights) {
    gr_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(gr_hd_perspective(), 1);
    // One zero weight is enough to refuse the request, even though the caller asked for
    // perspective.
    gr_set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(gr_hd_perspective(), 0);
    sw_set_perspective_triangle(0, 0, 0, 0);
}

namespace {
// Packs signed coordinates as GP0 vertices, y in the high half. Masking to 11 bits keeps the sign
// bit: vtx(-5, 3) gives 0x000307FB.
uint32_t vtx(int32_t x, int32_t y) { return ((uint32_t)(y & 0x7FF) << 16) | ((uint32_t)x & 0x7FF); }
}  // namespace

TEST(Gp0Entry, CensusRecordsDrawingCommandsAndWrapsAfterTwoMillion) {
    fresh_gpu();
    full_draw_area();
    s_frame_count = 7;
    uint8_t* sp = memory_get_scratchpad_ptr();
    // The camera values are signed 16-bit and little-endian, so the bytes FE FF below read back as
    // -2.
    sp[0x176] = 0x34, sp[0x177] = 0x12;  // camera x 0x1234
    sp[0x186] = 0xFE, sp[0x187] = 0xFF;  // camera y -2
    ASSERT_EQ(ws_census, nullptr);
    ASSERT_EQ(gpu_ws_census_set(1), 1);
    gp0({0xE3000010u});  // drawing area from column 16: environment commands are not recorded
    // Gouraud triangle: vertices at words 1, 3, 5.
    gp0({0x30000000u, vtx(-5, 3), 0x10u, vtx(40, 3), 0x10u, vtx(12, 30)});
    gp0({0x02000000u, 0u, 0x00010001u});  // fills are not drawing commands
    ASSERT_NE(ws_census, nullptr);
    ASSERT_EQ(gpu_ws_census_seq(), 1u);
    // Refers into the live buffer, so these checks must come before the wrap below overwrites
    // record 0.
    const WsCensusRecord& r = ws_census[0];
    EXPECT_EQ(r.frame, 7u);
    EXPECT_EQ(r.src_addr, GPU_SOURCE_NONE);
    EXPECT_EQ(r.cam_x, 0x1234);
    EXPECT_EQ(r.cam_y, -2);
    EXPECT_EQ(r.x, -5);
    EXPECT_EQ(r.y, 3);
    EXPECT_EQ(r.xmin, -5);
    EXPECT_EQ(r.xmax, 40);
    EXPECT_EQ(r.base_x, 16);
    EXPECT_EQ(r.opcode, 0x30);
    EXPECT_EQ(r.tagged, 0);

    // Record 2,097,152 lands on record 0.
    for (uint32_t i = 1; i < WS_CENSUS_RECORDS; ++i) {
        gpu_write_gp0(0x68000000u);
        gpu_write_gp0(vtx(1, 1));
    }
    // One polygon plus WS_CENSUS_RECORDS - 1 rectangles fill the buffer exactly, so record 0 still
    // holds the polygon. The next command is the first to replace it.
    EXPECT_EQ(gpu_ws_census_seq(), (uint64_t)WS_CENSUS_RECORDS);
    EXPECT_EQ(ws_census[0].opcode, 0x30);
    gp0({0x68000000u, vtx(77, 9)});
    EXPECT_EQ(gpu_ws_census_seq(), (uint64_t)WS_CENSUS_RECORDS + 1);
    EXPECT_EQ(ws_census[0].opcode, 0x68);
    EXPECT_EQ(ws_census[0].x, 77);
    EXPECT_EQ(ws_census[0].xmin, 77);
    EXPECT_EQ(ws_census[0].xmax, 77);
    EXPECT_EQ(ws_census[1].opcode, 0x68);
    EXPECT_EQ(ws_census[1].x, 1);

    // Recording stops before the buffer is freed, so no later command can write to it. The null
    // pointer and zero sequence let the census start over.
    gpu_ws_census_set(0);
    std::free(ws_census);
    ws_census = nullptr;
    ws_census_seq = 0;
    sp[0x176] = sp[0x177] = sp[0x186] = sp[0x187] = 0;
    s_frame_count = 0;
}

TEST(Gp0Entry, FourOverhangingPolygonsStampTheFrame) {
    s_frame_count = 100;
    fresh_gpu();
    full_draw_area();
    EXPECT_EQ(ws_last_ovh_stamp, -900);
    EXPECT_EQ(ws_sust_ovh_stamp, -900);
    EXPECT_EQ(ws_ovh_frame, -1);
    // Each form reaches 30 pixels left of the screen with one vertex only; for the quads it is
    // the last vertex, so the extent must step over the texture and colour words.
    auto overhangs = [](int n) {
        const uint32_t far = vtx(-30, 20);
        // The forms add up: overhangs(3) sends the first three polygons, overhangs(4) all four.
        if (n > 0) gp0({0x20000000u, vtx(10, 0), vtx(20, 0), far});
        if (n > 1) gp0({0x30000000u, vtx(10, 0), 0x10u, vtx(20, 0), 0x10u, far});
        if (n > 2) gp0({0x2C000000u, vtx(10, 0), 0u, vtx(20, 0), 0u, vtx(10, 8), 0u, far, 0u});
        if (n > 3) gp0({0x3C000000u, vtx(10, 0), 0u, 0x10u, vtx(20, 0), 0u, 0x10u, vtx(10, 8), 0u, 0x10u, far, 0u});
    };
    // Not counted: 24 pixels is not beyond the limit, rectangles and lines are no polygons.
    gp0({0x20000000u, vtx(-24, 0), vtx(20, 0), vtx(0, 20)});
    gp0({0x60000000u, vtx(-30, 0), 0x00040004u});
    gp0({0x40000000u, vtx(-30, 0), vtx(20, 0)});
    overhangs(3);
    EXPECT_EQ(ws_ovh_frame, 100);
    EXPECT_EQ(ws_ovh_count, 3);
    EXPECT_EQ(ws_last_ovh_stamp, -900);  // three do not stamp
    // The count goes on within the same frame, 3 + 4 = 7, and passing four stamps it. The
    // sustained stamp stays old because no frame before this one overhung.
    overhangs(4);
    EXPECT_EQ(ws_ovh_count, 7);
    EXPECT_EQ(ws_last_ovh_stamp, 100);
    EXPECT_EQ(ws_sust_ovh_stamp, -900);

    s_frame_count = 101;  // a second frame in a row stamps the sustained overhang
    overhangs(4);
    EXPECT_EQ(ws_ovh_prev, 7);
    EXPECT_EQ(ws_ovh_count, 4);
    EXPECT_EQ(ws_last_ovh_stamp, 101);
    EXPECT_EQ(ws_sust_ovh_stamp, 101);

    s_frame_count = 103;  // after a gap the previous count is not carried
    overhangs(1);
    EXPECT_EQ(ws_ovh_prev, 0);
    EXPECT_EQ(ws_ovh_count, 1);
    EXPECT_EQ(ws_last_ovh_stamp, 101);
    s_frame_count = 0;
}
