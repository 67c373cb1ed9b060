// What the polygon, line and rectangle pipelines hand to the backend: rejection, the quad
// split, the rectangle equivalences, culling, and the precise, depth and perspective data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "gpu_test_util.h"
#include "recording_backend.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_ws_link.h"

namespace {

using Lines = std::vector<std::string>;

// Feeds a command as DMA would: each word with its guest address.
void gp0_from(uint32_t address, std::initializer_list<uint32_t> words) {
    // The source address is set anew before each word, so every word is tied to its own guest
    // address. A packet sent from 0x80010000 has its command word there, its second word at
    // 0x80010004 and so on.
    for (uint32_t w : words) {
        gpu_set_gp0_source(address);
        gpu_write_gp0(w);
        address += 4;
    }
}

// Packs a vertex word with x in bits 0 to 10 and y in bits 16 to 26, both cut to 11-bit two's
// complement. vtx(-1, 10) gives 0x000A07FF. The largest positive value that survives is 1023; 1024
// becomes 0x400, which reads back as -1024.
uint32_t vtx(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

// Runs GP0 words through the pipelines with a backend that writes each call to a text log, so the
// tests compare lines of text instead of pixels. Derived fixtures call this SetUp first and then
// change what they need.
class PipelineTest : public ::testing::Test {
protected:
    // The links and correction switches are process-wide, so each test puts them back to off
    // before it starts. The log is cleared last, because installing the backend and opening the
    // drawing area may add entries that belong to no test.
    void SetUp() override {
        fresh_gpu();
        gpu_set_links(nullptr);
        gpu_set_pgxp_render_wanted(0);
        s_texture_correction_enabled = 0;
        s_native_wide_projection_correction = 0;
        // The second argument is 0 here, and 1 in the tests that need the OpenGL renderer. Tests
        // that keep this default therefore also cover what the pipeline does without it.
        gr_install_backend_for_test(recording_backend(), 0);
        full_draw_area();
        rec_log().clear();
    }
    void TearDown() override {
        gpu_set_links(nullptr);
        gpu_set_pgxp_render_wanted(0);
        s_texture_correction_enabled = 0;
        gr_install_backend(nullptr);
    }
    // Keeps the drawing entries and drops state calls such as precise, depth, perspective and
    // semi. Triangles and rectangles match anywhere in the entry, so flat_tri and tex_rect both
    // count, but a line only counts when the entry begins with the word, which leaves shaded lines
    // out.
    static Lines draws() {
        Lines out;
        for (const std::string& s : rec_log())
            if (s.find("tri") != std::string::npos || s.find("rect") != std::string::npos || s.rfind("line", 0) == 0)
                out.push_back(s);
        return out;
    }
};

}  // namespace

TEST_F(PipelineTest, QuadDrawsOnlyItsSmallHalf) {
    // The first half spans x from -600 to 500, which is 1,100 and over the limit of 1,023. The
    // second half spans 500 to 508 and is drawn.
    gp0({0x28F8F8F8u, vtx(-600, 216), vtx(500, 216), vtx(500, 224), vtx(508, 224)});
    // The second half is sent as vertices 2, 1, 3 and not 1, 2, 3, so the expected text starts
    // with 500 224.
    EXPECT_EQ(draws(), Lines{"flat_tri 500 224 500 216 508 224 7FFF"});
    rec_log().clear();
    // The other way round: the second half is the wide one.
    gp0({0x28F8F8F8u, vtx(100, 0), vtx(108, 0), vtx(100, 8), vtx(-1000, 8)});
    // Here the second half runs from -1010 to 20, which is 1,030 and just over the limit, while
    // the first half is 10 wide.
    gp0({0x28F8F8F8u, vtx(10, 0), vtx(20, 0), vtx(10, 8), vtx(-1010, 8)});
    EXPECT_EQ(draws(), (Lines{"flat_tri 100 0 108 0 100 8 7FFF", "flat_tri 10 0 20 0 10 8 7FFF"}));
    // Both halves too wide: nothing, not even a state call.
    rec_log().clear();
    // These corners form a box, and a semi-transparent box otherwise becomes one rectangle. At
    // 1,100 wide both halves are rejected before that choice matters.
    gp0({0x2AF8F8F8u, vtx(-600, 0), vtx(500, 0), vtx(-600, 8), vtx(500, 8)});
    EXPECT_TRUE(rec_log().empty());
}

TEST_F(PipelineTest, FullScreenQuadOutsideNativeWideIsTwoTriangles) {
    // The vertical display range runs from 16 to 256, so the display is 240 lines high and the
    // quad from 0 to 240 covers its full height.
    gp1(0x07000000u | 16u | (256u << 10));
    gp0({0x28000000u, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)});
    EXPECT_EQ(draws(), (Lines{"flat_tri 0 0 320 0 0 240 0000", "flat_tri 0 240 320 0 320 240 0000"}));
}

TEST_F(PipelineTest, TriangleSpanLimits) {
    struct Case {
        int x0, x1, x2, y0, y1, y2;
        bool drawn;
    };
    // The extents may reach 1,023 across and 511 down, and one more in either direction drops the
    // triangle. From -1 to 1023 is 1,024 and is rejected, while -1023 to 0 is 1,023 and is drawn.
    // From -256 to 255 is 511 lines and is drawn, while -256 to 256 is 512 and is not. The x of
    // 1024 does not fit in 11 bits and arrives as -1024, which is also too far from 500.
    const Case cases[] = {
        {0, 500, 1023, 0, 10, 0, true}, {0, 500, 1024, 0, 10, 0, false}, {-1, 500, 1023, 0, 10, 0, false},
        {-1023, 0, -1, 0, 10, 0, true}, {0, 5, 0, 0, 511, 0, true},      {0, 5, 0, 0, 512, 0, false},
        {0, 5, 0, -256, 255, 0, true},  {0, 5, 0, -256, 256, 0, false},
    };
    for (const Case& c : cases) {
        rec_log().clear();
        gp0({0x20F8F8F8u, vtx(c.x0, c.y0), vtx(c.x1, c.y1), vtx(c.x2, c.y2)});
        EXPECT_EQ(draws().size(), c.drawn ? 1u : 0u) << c.x0 << " " << c.x1 << " " << c.x2 << " / " << c.y1;
    }
}

TEST_F(PipelineTest, SemiTransparentBoxQuadIsOneRectangleInAnyOrder) {
    int corners[4][2] = {{0, 0}, {8, 0}, {0, 4}, {8, 4}};
    // The order has to start sorted, because next_permutation stops after the last arrangement in
    // sorted sequence. From 0, 1, 2, 3 it visits all 4! = 24.
    int order[4] = {0, 1, 2, 3};
    int perms = 0;
    do {
        rec_log().clear();
        gp0({0x2A0000F8u, vtx(corners[order[0]][0] + 40, corners[order[0]][1] + 30),
             vtx(corners[order[1]][0] + 40, corners[order[1]][1] + 30),
             vtx(corners[order[2]][0] + 40, corners[order[2]][1] + 30),
             vtx(corners[order[3]][0] + 40, corners[order[3]][1] + 30)});
        // The result is the same for crossed orders such as 0, 1, 3, 2, where the two triangles
        // would overlap and leave part of the box empty. The colour word has red 0xF8, which is 31
        // in five bits, hence 001F.
        EXPECT_EQ(draws(), Lines{"flat_rect 40 30 8 4 001F"});
        ++perms;
    } while (std::next_permutation(order, order + 4));
    EXPECT_EQ(perms, 24);
    // Opaque: two triangles.
    rec_log().clear();
    gp0({0x280000F8u, vtx(40, 30), vtx(48, 30), vtx(40, 34), vtx(48, 34)});
    EXPECT_EQ(draws(), (Lines{"flat_tri 40 30 48 30 40 34 001F", "flat_tri 40 34 48 30 48 34 001F"}));
    // Semi-transparent but not a box: two triangles.
    rec_log().clear();
    // Only the last corner differs from the box above: its x is 49 where 48 would close the
    // rectangle.
    gp0({0x2A0000F8u, vtx(40, 30), vtx(48, 30), vtx(40, 34), vtx(49, 34)});
    EXPECT_EQ(draws().size(), 2u);
}

TEST_F(PipelineTest, SpriteShapedTexturedQuads) {
    struct Case {
        int ul, ur, vt, vb;
        const char* want;
    };
    // The quad covers 16 x 16 pixels from (32, 8). A texture step of one texel per pixel gives the
    // plain rectangle with its starting u and v. Anything else gives the scaled form, whose last
    // four numbers are left u, top v, right u and bottom v. So 32 texels over 16 pixels ends in 0
    // 0 32 16, and a mirrored u from 16 to 0 ends in 16 0 0 16.
    const Case cases[] = {
        {0, 16, 0, 16, "tex_rect 32 8 16 16 0 0"},
        {0, 32, 0, 16, "tex_rect_scaled 32 8 16 16 0 0 32 16"},
        {16, 0, 0, 16, "tex_rect_scaled 32 8 16 16 16 0 0 16"},
        {0, 16, 20, 4, "tex_rect_scaled 32 8 16 16 0 20 16 4"},
    };
    for (const Case& c : cases) {
        rec_log().clear();
        // Puts u in the low byte and v in the next. The upper half of the second vertex's texture
        // word carries the texture page, which is why a constant is added there and nowhere else.
        auto uv = [](int u, int v) { return (uint32_t)(u & 0xFF) | ((uint32_t)(v & 0xFF) << 8); };
        gp0({0x2C808080u, vtx(32, 8), uv(c.ul, c.vt), vtx(48, 8), uv(c.ur, c.vt) | (0x0108u << 16), vtx(32, 24),
             uv(c.ul, c.vb), vtx(48, 24), uv(c.ur, c.vb)});
        EXPECT_EQ(draws(), Lines{c.want});
    }
    // Listed right to left: the left edge takes the right vertices' u.
    rec_log().clear();
    gp0({0x2C808080u, vtx(48, 8), 16u, vtx(32, 8), 0u | (0x0108u << 16), vtx(48, 24), 16u | (16u << 8), vtx(32, 24),
         16u << 8});
    EXPECT_EQ(draws(), Lines{"tex_rect 32 8 16 16 0 0"});
    // Texture coordinates off the grid: two triangles.
    rec_log().clear();
    // The two vertices on the left edge disagree: the upper one has u 0 and the lower one u 1. No
    // single rectangle can describe that mapping.
    gp0({0x2C808080u, vtx(32, 8), 0u, vtx(48, 8), 16u | (0x0108u << 16), vtx(32, 24), 1u | (16u << 8), vtx(48, 24),
         16u | (16u << 8)});
    EXPECT_EQ(draws().size(), 2u);
}

TEST_F(PipelineTest, LinesAndTheirSizeLimit) {
    // From -1 to 1023 is 1,024 pixels and too wide. The shaded line after it runs from y 0 to 512
    // and is one line too tall. The accepted pair below sits exactly on the limits of 1,023 and
    // 511.
    gp0({0x40F8F8F8u, vtx(-1, 10), vtx(1023, 10)});
    gp0({0x50F8F8F8u, vtx(0, 0), 0x0000F800u, vtx(5, 512)});
    EXPECT_TRUE(draws().empty());
    gp0({0x40F8F8F8u, vtx(0, 10), vtx(1023, 10)});
    gp0({0x5000F800u, vtx(0, 0), 0x000000F8u, vtx(5, 511)});
    EXPECT_EQ(draws(), (Lines{"line 0 10 1023 10"}));  // shaded lines go to their own slot
    // The log has not been cleared since the two rejected lines, so a count of 2 also shows that
    // those left no semi-transparency call behind.
    EXPECT_EQ(rec_lines("semi").size(), 2u);
}

TEST_F(PipelineTest, RectangleSizesAndCulling) {
    struct Case {
        std::vector<uint32_t> words;
        const char* want;  // null: nothing drawn
    };
    // The size word holds the width in its low half and the height in its high half, so 0x02000800
    // asks for 2,048 x 512. The flat rectangle is cut to 1023 x 511, while the textured ones of
    // that width or of 1,024 draw nothing. A zero width or height also draws nothing. The fixed
    // sizes 1, 8 and 16 take no size word, so their packets are one word shorter.
    const Case cases[] = {
        {{0x60F8F8F8u, vtx(0, 0), 0x02000800u}, "flat_rect 0 0 1023 511 7FFF"},
        {{0x64808080u, vtx(0, 0), 0u, 0x02000800u}, nullptr},
        {{0x64808080u, vtx(0, 0), 0u, 0x00050400u}, nullptr},
        {{0x60F8F8F8u, vtx(0, 0), 0x00010000u}, nullptr},
        {{0x60F8F8F8u, vtx(0, 0), 0x00000001u}, nullptr},
        {{0x64808080u, vtx(3, 4), 0x00000201u, 0x00060005u}, "tex_rect 3 4 5 6 1 2"},
        {{0x68F8F8F8u, vtx(7, 9)}, "flat_rect 7 9 1 1 7FFF"},
        {{0x6C808080u, vtx(7, 9), 0x00000102u}, "tex_rect 7 9 1 1 2 1"},
        {{0x70F8F8F8u, vtx(7, 9)}, "flat_rect 7 9 8 8 7FFF"},
        {{0x74808080u, vtx(7, 9), 0u}, "tex_rect 7 9 8 8 0 0"},
        {{0x78F8F8F8u, vtx(7, 9)}, "flat_rect 7 9 16 16 7FFF"},
        {{0x7C808080u, vtx(7, 9), 0u}, "tex_rect 7 9 16 16 0 0"},
    };
    for (const Case& c : cases) {
        rec_log().clear();
        for (uint32_t w : c.words) gp0({w});
        EXPECT_EQ(draws(), c.want ? Lines{c.want} : Lines{}) << std::hex << c.words[0];
    }
    // A small drawing area at (100, 100)-(199, 199) with offset (100, 100).
    gp0({0xE3000000u | 100u | (100u << 10), 0xE4000000u | 199u | (199u << 10), 0xE5000000u | 100u | (100u << 11)});
    // Coordinates gain the offset of 100 before they are tested against the inclusive range 100 to
    // 199. An 8-pixel rectangle at -8 covers 92 to 99 and is dropped, while at -7 it covers 93 to
    // 100 and is kept. A start at 99 lands on 199 and is kept, while 100 lands on 200 and is
    // dropped. The rule depends on the command: a flat 16 x 16 sprite outside the area still
    // reaches the backend, but the same size sent through the variable-size command is culled.
    const Case culled[] = {
        {{0x68F8F8F8u, vtx(-1, 5)}, nullptr},                        // one flat pixel outside: dropped
        {{0x6C808080u, vtx(-1, 5), 0u}, "tex_rect 99 105 1 1 0 0"},  // textured: left to the backend
        {{0x70F8F8F8u, vtx(-8, 0)}, nullptr},
        {{0x70F8F8F8u, vtx(-7, 0)}, "flat_rect 93 100 8 8 7FFF"},
        {{0x78F8F8F8u, vtx(-100, 0)}, "flat_rect 0 100 16 16 7FFF"},  // 16 x 16 flat: never culled
        {{0x7C808080u, vtx(-100, 0), 0u}, nullptr},
        {{0x60F8F8F8u, vtx(100, 0), 0x00100010u}, nullptr},
        {{0x60F8F8F8u, vtx(99, 99), 0x00100010u}, "flat_rect 199 199 16 16 7FFF"},
        {{0x20F8F8F8u, vtx(-10, 0), vtx(-1, 0), vtx(-5, 5)}, nullptr},
        {{0x20F8F8F8u, vtx(-10, 0), vtx(0, 0), vtx(-5, 5)}, "flat_tri 90 100 100 100 95 105 7FFF"},
        {{0x40F8F8F8u, vtx(0, 100), vtx(50, 100)}, nullptr},
    };
    for (const Case& c : culled) {
        rec_log().clear();
        for (uint32_t w : c.words) gp0({w});
        EXPECT_EQ(draws(), c.want ? Lines{c.want} : Lines{}) << std::hex << c.words[0] << " " << c.words[1];
    }
}

TEST_F(PipelineTest, WithoutCorrectionsEveryTriangleClearsPreciseData) {
    gp0({0x20F8F8F8u, vtx(0, 0), vtx(10, 0), vtx(0, 10)});
    gp0({0x38000000u, vtx(0, 0), 0u, vtx(10, 0), 0u, vtx(0, 10), 0u, vtx(10, 10)});
    gp0({0x24808080u, vtx(0, 0), 0u, vtx(10, 0), 0u, vtx(0, 10), 0u});
    Lines precise = rec_lines("precise");
    // One flat triangle, two halves of the shaded quad and one textured triangle make four. The
    // clearing is done per triangle, so that no precise data from an earlier one stays in force.
    ASSERT_EQ(precise.size(), 4u);
    for (const std::string& s : precise) EXPECT_EQ(s, "precise 0 0 0 0 0 0 0");
    // The textured triangle clears perspective twice: before its precise data and again.
    EXPECT_EQ(rec_lines("perspective").size(), 5u);
    EXPECT_TRUE(rec_lines("depth").empty());
}

namespace {

// Precise shadow of three vertex words at 0x80010004, 0x8001000C, 0x80010014 (packet keys
// 0x10004...), with depths 100, 200 and 400.
int fake_load_word(uint32_t address, uint32_t, int32_t* px, int32_t* py, uint16_t* depth) {
    // These keys are the guest addresses without the 0x80000000 segment, so the lookup for weights
    // must strip it first. The vertex words of a textured triangle lie 8 bytes apart, because a
    // texture word follows each.
    static const uint32_t keys[3] = {0x10004u, 0x1000Cu, 0x10014u};
    static const uint16_t z[3] = {100, 200, 400};
    for (int i = 0; i < 3; ++i)
        if (address == keys[i]) {
            *px = 0;
            *py = 0;
            *depth = z[i];
            return 1;
        }
    // For any other address the outputs stay unwritten and the result says there is no shadow. The
    // packet sent from 0x80020000 relies on this.
    return 0;
}

}  // namespace

TEST_F(PipelineTest, PerspectiveWeightsFromDepths) {
    GpuLinks links{};
    links.precision_load_word = fake_load_word;
    gpu_set_links(&links);
    gpu_texture_correction_set(1);
    // The counters run for the whole process, so the test takes a copy first and checks only the
    // differences.
    uint64_t before[5];
    gpu_texture_correction_stats(&before[0], &before[1], &before[2], &before[3], &before[4]);
    gp0_from(0x80010000u, {0x24808080u, vtx(0, 0), 0u, vtx(10, 0), 0u, vtx(0, 10), 0u});
    Lines p = rec_lines("perspective");
    ASSERT_FALSE(p.empty());
    // The first number says that weights are present. Each weight is the smallest depth divided by
    // the vertex's own: 100/100, 100/200 and 100/400. Only the last entry is looked at, because a
    // textured triangle clears perspective before it sets it.
    EXPECT_EQ(p.back(), "perspective 1 1 0.5 0.25");

    // The same command stored by the CPU has no guest words behind it.
    rec_log().clear();
    gp0({0x24808080u, vtx(0, 0), 0u, vtx(10, 0), 0u, vtx(0, 10), 0u});
    for (const std::string& s : rec_lines("perspective")) EXPECT_EQ(s, "perspective 0 0 0 0");
    EXPECT_EQ(rec_lines("precise"), Lines{"precise 0 0 0 0 0 0 0"});

    // A word without a depth stops the weights.
    rec_log().clear();
    gp0_from(0x80010000u, {0x24808080u, vtx(0, 0), 0u, vtx(10, 0), 0u, vtx(0, 10), 0u});
    gp0_from(0x80020000u, {0x24808080u, vtx(0, 0), 0u, vtx(10, 0), 0u, vtx(0, 10), 0u});
    // The packet just before this one did get weights, so the final zeros show that they are not
    // carried over to the next triangle.
    EXPECT_EQ(rec_lines("perspective").back(), "perspective 0 0 0 0");

    uint64_t after[5];
    gpu_texture_correction_stats(&after[0], &after[1], &after[2], &after[3], &after[4]);
    // The four textured triangles so far are split by outcome: two with weights, one written by
    // the CPU and one without depths, which adds up to 4.
    EXPECT_EQ(after[0] - before[0], 4u);  // calls
    EXPECT_EQ(after[1] - before[1], 2u);  // given weights
    EXPECT_EQ(after[2] - before[2], 0u);
    EXPECT_EQ(after[3] - before[3], 1u);  // not from guest memory
    EXPECT_EQ(after[4] - before[4], 1u);  // without depths

    gpu_texture_correction_set(0);
    // This packet was given weights twice above, so the switch is the only thing that can stop it
    // now.
    gp0_from(0x80010000u, {0x24808080u, vtx(0, 0), 0u, vtx(10, 0), 0u, vtx(0, 10), 0u});
    gpu_texture_correction_stats(&after[0], &after[1], &after[2], &after[3], &after[4]);
    EXPECT_EQ(after[2] - before[2], 1u);  // correction off
}

namespace {

// The hooks that fill these lists are lambdas without captures, so the results have to be kept
// outside the test body. The test empties them first.
std::vector<PgxpTriangleDetail> g_details;
std::vector<int> g_found;

// Every vertex has a precise position half a pixel right and a quarter down, depth 50 + x.
int fake_precise_vertex(uint32_t address, uint32_t, int32_t x, int32_t y, int32_t* px, int32_t* py, uint16_t* depth) {
    // This address marks a word that did not come from guest memory. The fake then hands back the
    // integer position in 16.16 fixed point with depth 0, and reports nothing found.
    if (address == 0xFFFFFFFFu) {
        *px = x << 16;
        *py = y << 16;
        *depth = 0;
        return 0;
    }
    *px = (x << 16) + 0x8000;
    *py = (y << 16) + 0x4000;
    *depth = (uint16_t)(50 + x);
    return 2;
}

}  // namespace

TEST_F(PipelineTest, PreciseVerticesCarryTheDrawOffset) {
    g_details.clear();
    g_found.clear();
    GpuLinks links{};
    links.geometry_correction_enabled = [] { return 1; };
    links.get_precise_vertex = fake_precise_vertex;
    links.note_triangle = [](int n) { g_found.push_back(n); };
    links.note_triangle_detail = [](const PgxpTriangleDetail* r) { g_details.push_back(*r); };
    gpu_set_links(&links);
    gpu_set_pgxp_render_wanted(1);
    gp0({0xE5000000u | 100u | (50u << 11)});
    // A shaded triangle alternates colour and vertex words, so its vertices are words 1, 3 and 5
    // of the packet. The detail record below must name the same positions.
    gp0_from(0x80010000u, {0x30000000u, vtx(10, 20), 0u, vtx(30, 20), 0u, vtx(10, 40)});
    // 10.5 + 100 = 110.5, 20.25 + 50 = 70.25 ...
    EXPECT_EQ(rec_lines("precise"), Lines{"precise 1 6E8000 464000 828000 464000 6E8000 5A4000"});
    // The depths are 50 plus x, which gives 60, 80 and 60 for x of 10, 30 and 10. The lookup
    // therefore receives the coordinates before the draw offset; with it the first would be 160.
    EXPECT_EQ(rec_lines("depth").back(), "depth 1 60 80 60");
    // The hook receives the number of vertices found, not the sum of the lookup results. Each
    // lookup returned 2, which would have added up to 6.
    ASSERT_EQ(g_found, std::vector<int>{3});
    ASSERT_EQ(g_details.size(), 1u);
    const PgxpTriangleDetail& d = g_details[0];
    EXPECT_EQ(d.source, 0x80010000u);
    EXPECT_EQ(d.opcode, 0x30);
    EXPECT_EQ(d.word_index[0], 1);
    EXPECT_EQ(d.word_index[1], 3);
    EXPECT_EQ(d.word_index[2], 5);
    EXPECT_EQ(d.found[0], 2);
    // The integer coordinates in the record are those of the packet, without the offset, while
    // precise_x below includes it: 0x6E8000 is 110.5, from 10.5 + 100.
    EXPECT_EQ(d.x[1], 30);
    EXPECT_EQ(d.y[2], 40);
    EXPECT_EQ(d.word[1], vtx(30, 20));
    EXPECT_EQ(d.precise_x[0], 0x6E8000);
    EXPECT_EQ(d.depth[1], 80);

    // Written by the CPU: nothing is found, so the precise triangle is cleared.
    rec_log().clear();
    gp0({0x30000000u, vtx(10, 20), 0u, vtx(30, 20), 0u, vtx(10, 40)});
    EXPECT_EQ(rec_lines("precise"), Lines{"precise 0 0 0 0 0 0 0"});
    EXPECT_EQ(g_found.back(), 0);
}

TEST_F(PipelineTest, PreciseSpriteQuadsAreDrawnAsTriangles) {
    // This count and the list below are static so that the hooks can reach them without captures.
    static int precise_count = 4;
    static std::vector<int> bypass;
    bypass.clear();
    GpuLinks links{};
    links.geometry_correction_enabled = [] { return 1; };
    links.probe_precise_vertex = [](uint32_t address, uint32_t, int32_t, int32_t) {
        // Vertex words are 8 bytes apart, so the third vertex at 0x80010014 gives 16 / 8 = 2. With
        // precise_count at 2, only the first two vertices are reported as precise.
        int index = (int)((address - 0x80010004u) / 8);  // vertex words 1, 3, 5, 7
        return index < precise_count ? 2 : 0;
    };
    links.note_rect_bypass = [](int all) { bypass.push_back(all); };
    gpu_set_links(&links);
    // Its corners and texture coordinates match one texel per pixel, so without precise data it
    // becomes a single tex_rect. Any other result must come from the probe.
    auto quad = [] {
        gp0_from(0x80010000u, {0x2C808080u, vtx(32, 8), 0u, vtx(48, 8), 16u | (0x0108u << 16), vtx(32, 24), 16u << 8,
                               vtx(48, 24), 16u | (16u << 8)});
    };
    quad();
    // All four vertices have a precise position, which a rectangle could not carry, so the quad is
    // sent as two triangles.
    EXPECT_EQ(draws().size(), 2u);
    precise_count = 2;
    rec_log().clear();
    quad();
    EXPECT_EQ(draws(), Lines{"tex_rect 32 8 16 16 0 0"});
    precise_count = 0;
    rec_log().clear();
    quad();
    EXPECT_EQ(draws(), Lines{"tex_rect 32 8 16 16 0 0"});
    // The hook is told 1 when all four vertices are precise and 0 when only some are. The last
    // quad, with none, does not call it, which is why there are two entries for three quads.
    EXPECT_EQ(bypass, (std::vector<int>{1, 0}));
}

TEST_F(PipelineTest, ModBankTriangleNeedsTheOpenGLRenderer) {
    GpuLinks links{};
    // Only a packet of nine words gets a bank, which is the length of the shaded textured
    // triangle: three groups of colour, vertex and texture word.
    links.mod_texture_packet_bank = [](uint32_t, const uint32_t*, uint32_t count) { return count == 9 ? 0x0102u : 0u; };
    gpu_set_links(&links);
    gp0_from(0x80010000u, {0x34808080u, vtx(0, 0), 0u, 0u, vtx(10, 0), 0u, 0u, vtx(0, 10), 0u});
    // The fixture's backend is installed with 0 as its second argument. A triangle that has been
    // given a bank is then dropped rather than drawn without its replacement texture.
    EXPECT_TRUE(draws().empty());
    // The quad form never asks for a bank.
    gp0_from(0x80010000u, {0x3C808080u, vtx(0, 0), 0u, 0u, vtx(10, 0), 0u, 0u, vtx(0, 10), 0u, 0u, vtx(10, 10), 0u});
    EXPECT_EQ(draws().size(), 2u);
}

TEST_F(PipelineTest, ShadedQuadCapture) {
    gpu_arm_shaded_quad_capture();
    gp0({0xE5000000u | 4u});
    // One quad more than the capture holds, so the count of 32 read below shows that it stops when
    // full and does not wrap.
    for (int i = 0; i < 33; ++i)
        gp0({0x38112233u, vtx(0, 0), 0x00445566u, vtx(10, 0), 0x00778899u, vtx(0, 10), 0xFFAABBCCu, vtx(10, 10)});
    const SqCapRecord* buf = nullptr;
    EXPECT_EQ(gpu_get_shaded_quad_capture(&buf), 32u);
    // The captured x includes the draw offset: 10 + 4 = 14.
    EXPECT_EQ(buf[0].x[1], 14);
    EXPECT_EQ(buf[0].y[3], 10);
    EXPECT_EQ(buf[0].c[0], 0x112233u);
    // Colours are stored as 24 bits. The top byte is removed, whether it is the command 0x38 in
    // the first word or the stray 0xFF here.
    EXPECT_EQ(buf[0].c[3], 0xAABBCCu);
    gp0({0x38112233u, vtx(0, 0), 0x00445566u, vtx(10, 0), 0x00778899u, vtx(0, 10), 0xFFAABBCCu, vtx(10, 10)});
    EXPECT_EQ(sq_cap_count, 32u);  // disarmed by the read
}

// ---- switches and read-outs ----

TEST(GpuDiag, PreciseGeometryFollowsItsUsers) {
    static std::vector<int> calls;
    static int geometry = 0;
    calls.clear();
    GpuLinks links{};
    links.geometry_correction_enabled = [] { return geometry; };
    links.pgxp_set_enabled = [](int on) {
        calls.push_back(on);
        return on;
    };
    // Adding 10 lets both hooks share one list: 10 and 11 are projection tracking switched off and
    // on, 0 and 1 are the precise geometry switch.
    links.pgxp_set_projection_tracking = [](int on) { calls.push_back(10 + on); };
    gpu_set_links(&links);
    geometry = 1;
    gpu_texture_correction_set(1);
    gpu_texture_correction_set(0);  // geometry correction still wants it
    geometry = 0;
    gpu_texture_correction_set(0);
    psx_mod_set_native_wide_projection_correction(1);
    // The starting value of 99 makes the 0 read back prove that the call wrote it.
    uint64_t vertices = 99;
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(&vertices), 1);
    EXPECT_EQ(vertices, 0u);
    psx_mod_set_native_wide_projection_correction(0);
    // The first two entries are 1 because geometry correction still needs the data when texture
    // correction goes off. The 0 follows once neither wants it. Switching the wide projection
    // correction on gives 11 and then 1, and switching it off gives 10 and then 0, so tracking is
    // set before the precise geometry switch is worked out again.
    EXPECT_EQ(calls, (std::vector<int>{1, 1, 0, 11, 1, 10, 0}));
    EXPECT_EQ(gpu_texture_correction_enabled(), 0);
    EXPECT_EQ(psx_mod_texture_banks_supported(), 0);
    // These tests have no fixture to clean up after them, so the hooks are removed by hand.
    gpu_set_links(nullptr);
}

TEST(GpuDiag, ReadBackHistoryKeepsTheLast256) {
    fresh_gpu();
    uint64_t start = gpu_get_c0_total();
    for (int i = 0; i < 300; ++i) {
        // Each command reads back a single pixel at x = i, so x identifies the entry later. The
        // GPUREAD after it takes the one word of data, which lets the next command start on an
        // idle transfer.
        gp0({0xC0000000u, (uint32_t)i, 0x00010001u});
        gpu_read_gpuread();
    }
    uint64_t total = gpu_get_c0_total();
    ASSERT_GE(total - start, 300u);
    EXPECT_EQ(gpu_get_c0_count(), 256u);
    uint32_t x, y, w, h, f, sp, r17, w0, w1, n;
    // Index 0 is the oldest held: read number total - 255.
    ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, &f, &sp, &r17, &w0, &w1, &n), 1);
    EXPECT_EQ(x, (uint32_t)(299 - 255));
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(gpu_get_c0_history(255, &x, &y, &w, &h, &f, &sp, &r17, &w0, &w1, &n), 1);
    EXPECT_EQ(x, 299u);
    // Valid indices run from 0 to 255. One past the end and a negative index both return 0.
    EXPECT_EQ(gpu_get_c0_history(256, &x, &y, &w, &h, &f, &sp, &r17, &w0, &w1, &n), 0);
    EXPECT_EQ(gpu_get_c0_history(-1, &x, &y, &w, &h, &f, &sp, &r17, &w0, &w1, &n), 0);
    EXPECT_EQ(gpu_get_c0_frame(-1), 0u);
}

TEST(GpuDiag, UploadHistoryReadOuts) {
    fresh_gpu();
    // The history is kept across tests in the same process. The new entry is therefore found at
    // the old count, and the test is skipped when too little room is left for it.
    int32_t first = gpu_get_a0_count();
    if (first >= 127) GTEST_SKIP() << "history already full in this process";
    // The position word holds x 5 in its low half and y 7 in its high half. Six pixels of two
    // bytes need three data words, which is the count expected in n below.
    gp0({0xA0000000u, (7u << 16) | 5u, (1u << 16) | 6u, 0x11112222u, 0x33334444u, 0x55556666u});
    ASSERT_EQ(gpu_get_a0_count(), first + 1);
    uint32_t x, y, w, h, w0, w1, n;
    ASSERT_EQ(gpu_get_a0_history(first, &x, &y, &w, &h, &w0, &w1, &n), 1);
    EXPECT_EQ(x, 5u);
    EXPECT_EQ(y, 7u);
    EXPECT_EQ(w, 6u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(w0, 0x11112222u);
    EXPECT_EQ(w1, 0x33334444u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(gpu_get_a0_history(first + 1, &x, &y, &w, &h, &w0, &w1, &n), 0);
    EXPECT_EQ(gpu_get_a0_history(-1, &x, &y, &w, &h, &w0, &w1, &n), 0);
    uint32_t f, sp, ra, r17, stack[10], r18, r4, r5, frame;
    EXPECT_EQ(gpu_get_a0_extra(first, &f, &sp, &ra, &r17, stack), 1);
    EXPECT_EQ(gpu_get_a0_src(first, &r18, &r4, &r5, &frame), 1);
    EXPECT_EQ(gpu_get_a0_extra(first + 1, &f, &sp, &ra, &r17, stack), 0);
    EXPECT_EQ(gpu_get_a0_src(first + 1, &r18, &r4, &r5, &frame), 0);
}

TEST(GpuDiag, CountersAndEnvironment) {
    fresh_gpu();
    full_draw_area();
    gp0({0xE5000000u | 3u | (4u << 11)});
    GpuDrawAreaInfo a;
    gpu_get_draw_area(&a);
    EXPECT_EQ(a.right, 1023);
    EXPECT_EQ(a.bottom, 511);
    EXPECT_EQ(a.offset_x, 3);
    EXPECT_EQ(a.offset_y, 4);
    vram[5 * 1024 + 6] = 0x1234;
    EXPECT_EQ(gpu_vram_peek(6, 5), 0x1234);
    // An x of 1024 would fall on the start of the next row if it were only added to the index. The
    // read-out returns 0 outside the 1024 x 512 area instead.
    EXPECT_EQ(gpu_vram_peek(1024, 5), 0);
    EXPECT_EQ(gpu_vram_peek(6, 512), 0);
    EXPECT_EQ(gpu_get_vram_bytes(), 1048576u);
    EXPECT_EQ(gpu_get_vram_ptr(), vram);
    // The index 0x1E5 is compared further down with 0xE5, so it has to be reduced to its low byte
    // to name the same counter.
    uint32_t before = gpu_get_opcode_count(0x1E5);
    uint64_t nop0, fill0, draw0, env0, copy0, nop1, fill1, draw1, env1, copy1;
    gpu_get_gp0_stats(&nop0, &fill0, &draw0, &env0, &copy0);
    uint64_t words0 = gpu_get_gp0_count();
    // One command of each class: environment (1 word), no-operation (1), one-pixel rectangle (2),
    // fill (3) and VRAM copy (4), which makes the 11 words checked below. The fill has zero size
    // and is counted all the same.
    gp0({0xE5000000u, 0x00000000u, 0x68000000u, 0u, 0x02000000u, 0u, 0u, 0x80000000u, 0u, 0u, 0x00010001u});
    EXPECT_EQ(gpu_get_opcode_count(0xE5), before + 1);
    gpu_get_gp0_stats(&nop1, &fill1, &draw1, &env1, &copy1);
    EXPECT_EQ(nop1 - nop0, 1u);
    EXPECT_EQ(fill1 - fill0, 1u);
    EXPECT_EQ(draw1 - draw0, 1u);
    EXPECT_EQ(env1 - env0, 1u);
    EXPECT_EQ(copy1 - copy0, 1u);
    EXPECT_EQ(gpu_get_gp0_count() - words0, 11u);
    EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);
    // Both start at 7 so that the zero sum shows they were overwritten.
    uint32_t f0 = 7, f1 = 7;
    gpu_gp0_ring_frame_span(&f0, &f1);
    EXPECT_EQ(f0 + f1, 0u);
}

TEST(GpuDiag, CensusDumpWithoutRingWritesNothing) {
    std::string path = (std::filesystem::temp_directory_path() / "gpu_census_absent.csv").string();
    // A file left by an earlier run would make the final check fail, so it is removed first.
    std::filesystem::remove(path);
    ASSERT_EQ(ws_census, nullptr);
    EXPECT_EQ(gpu_ws_census_dump(0, 100, path.c_str()), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(GpuDiag, CensusDumpRows) {
    std::vector<WsCensusRecord> ring(WS_CENSUS_RECORDS);
    ws_census = ring.data();
    // The sequence number counts all records written, so the next slot is its remainder: 2. Slot 2
    // is therefore the oldest and slot 1 the newest, and the dump must start in the middle of the
    // ring to list frame 5 before frame 6.
    ws_census_seq = WS_CENSUS_RECORDS + 2;  // wrapped: the oldest held is record 2
    ring[2] = WsCensusRecord{5, 0x80012340u, -1, 2, 3, 4, 5, 6, 7, 0x2C, 1};
    ring[1] = WsCensusRecord{6, 0x80012344u, 0, 0, 0, 0, 0, 0, 0, 0x64, 0};  // newest
    ring[3] = WsCensusRecord{99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};              // outside the frames
    std::string path = (std::filesystem::temp_directory_path() / "gpu_census.csv").string();
    uint32_t rows = gpu_ws_census_dump(1, 10, path.c_str());
    // The pointer refers to a local vector, so it is cleared before the first ASSERT. A failing
    // ASSERT leaves the test at once and would otherwise leave the global pointing at freed
    // memory.
    ws_census = nullptr;
    ws_census_seq = 0;
    // Every other record is frame 0, outside 1..10.
    EXPECT_EQ(rows, 2u);
    std::FILE* fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char line[128];
    ASSERT_NE(std::fgets(line, sizeof(line), fp), nullptr);
    EXPECT_STREQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
    ASSERT_NE(std::fgets(line, sizeof(line), fp), nullptr);
    EXPECT_STREQ(line, "5,0x80012340,-1,2,3,4,5,6,7,0x2C,1\n");
    ASSERT_NE(std::fgets(line, sizeof(line), fp), nullptr);
    EXPECT_STREQ(line, "6,0x80012344,0,0,0,0,0,0,0,0x64,0\n");
    std::fclose(fp);
    std::filesystem::remove(path);
    EXPECT_EQ(gpu_ws_census_dump(0, 1, "/nonexistent-dir/x.csv"), 0u);  // no ring any more
}

namespace {

struct FgCall {
    // For each vertex, first holds value 0 of the chosen candidate, mid its values 2 to 4 and
    // sixth its value 5. Value 1, the id, is used for matching and is not passed on. mid is laid
    // out vertex by vertex, so mid[3] belongs to the second vertex.
    uint32_t first[3], mid[9], sixth[3];
    int32_t x[3], y[3];
};
std::vector<FgCall> g_fg_calls;
std::vector<int> g_fg_set;
std::vector<int> g_wide_notes;
int g_fg_enabled = 0;

// The id is the second value and the key the fifth. The rest are derived from the tag, so a result
// such as 31 can be traced to the candidate with tag 30.
GteFgCandidate cand(uint32_t id, uint32_t key, uint32_t tag) {
    return GteFgCandidate{{tag, id, tag + 1, tag + 2, key, tag + 3}};
}

// Vertex words by x: 1 -> one candidate (id 7, key 100); 2 -> ids 9 and 7; 3 -> ids 3 and 4
// with keys 90 and 105; 4 -> ids 5 and 6 with keys 95 and 105 (equally far: the first);
// anything else -> none.
int fake_fg_lookup(uint32_t word, GteFgCandidate out[2]) {
    // The low 11 bits of a vertex word are its x, so a test picks the candidates by choosing x.
    // The word is the one from the packet, before the draw offset.
    switch (word & 0x7FF) {
    case 1:
        out[0] = cand(7, 100, 10);
        return 1;
    case 2:
        out[0] = cand(9, 0, 20);
        out[1] = cand(7, 0, 30);
        return 2;
    case 3:
        out[0] = cand(3, 90, 40);
        out[1] = cand(4, 105, 50);
        return 2;
    case 4:
        out[0] = cand(5, 95, 60);
        out[1] = cand(6, 105, 70);
        return 2;
    default:
        return 0;
    }
}

}  // namespace

TEST_F(PipelineTest, FrameGenerationSourcesUnderTheOpenGLRenderer) {
    g_fg_calls.clear();
    g_fg_set.clear();
    g_wide_notes.clear();
    g_fg_enabled = 0;
    // Static because the backend stays installed until TearDown, which runs after the test body
    // and its locals are gone. It starts as a copy of the recording backend, so the slots not
    // replaced here still write to the log.
    static GpuBackend opengl;
    opengl = *recording_backend();
    opengl.note_wide_triangle_recovery = [](int wide) { g_wide_notes.push_back(wide); };
    opengl.frame_generation = [] { return 1; };
    opengl.fg_source = [](const uint32_t* f, const uint32_t* m, const uint32_t* s, const int32_t* x, const int32_t* y) {
        FgCall c;
        for (int i = 0; i < 3; ++i) {
            c.first[i] = f[i];
            c.sixth[i] = s[i];
            c.x[i] = x[i];
            c.y[i] = y[i];
        }
        for (int i = 0; i < 9; ++i) c.mid[i] = m[i];
        g_fg_calls.push_back(c);
    };
    gr_install_backend_for_test(&opengl, 1);
    GpuLinks links{};
    // The switch starts at off, and the set hook below turns it on. The pipeline is expected to do
    // this on the first triangle, and that triangle must already deliver its sources.
    links.fg_source_enabled = [] { return g_fg_enabled; };
    links.fg_source_set = [](int on) {
        g_fg_set.push_back(on);
        g_fg_enabled = on;
    };
    links.fg_source_lookup = fake_fg_lookup;
    gpu_set_links(&links);
    gp0({0xE5000000u | 10u});
    gp0({0x20F8F8F8u, vtx(1, 0), vtx(2, 0), vtx(3, 9)});
    gp0({0x20F8F8F8u, vtx(1, 0), vtx(4, 0), vtx(5, 9)});
    gp0({0x20F8F8F8u, vtx(2, 0), vtx(3, 0), vtx(5, 9)});
    // A single entry for three triangles: once the source reports that it is on, it is not
    // switched on again.
    EXPECT_EQ(g_fg_set, std::vector<int>{1});
    EXPECT_EQ(g_wide_notes, (std::vector<int>{0, 0, 0}));
    ASSERT_EQ(g_fg_calls.size(), 3u);
    // Vertex 2 shares id 7 with the single candidate of vertex 1: its second candidate.
    // Vertex 3 shares nothing: key 105 is nearer 100 than 90 is.
    const FgCall& a = g_fg_calls[0];
    EXPECT_EQ(a.first[0], 10u);
    EXPECT_EQ(a.first[1], 30u);
    EXPECT_EQ(a.first[2], 50u);
    EXPECT_EQ(a.mid[3], 31u);
    EXPECT_EQ(a.mid[5], 0u);  // the fifth value of the chosen candidate
    EXPECT_EQ(a.sixth[2], 53u);
    EXPECT_EQ(a.x[0], 11);
    EXPECT_EQ(a.y[2], 9);
    // Equally far: the first candidate stays; no candidates: zeros.
    const FgCall& b = g_fg_calls[1];
    EXPECT_EQ(b.first[1], 60u);
    EXPECT_EQ(b.first[2], 0u);
    EXPECT_EQ(b.sixth[2], 0u);
    // Two double-candidate vertices without a single partner: zeros.
    const FgCall& c = g_fg_calls[2];
    // With no vertex that has exactly one candidate there is nothing to compare ids or keys with,
    // so both ambiguous vertices are left at zero rather than guessed.
    EXPECT_EQ(c.first[0], 0u);
    EXPECT_EQ(c.first[1], 0u);
}

namespace {

// Precise shadow of the three vertex words of a flat triangle at 0x80010000 (words 1 to 3).
struct ShadowPoint {
    int32_t px, py;
    uint16_t z;
};
ShadowPoint g_shadow[3];

int fake_shadow(uint32_t address, uint32_t, int32_t* px, int32_t* py, uint16_t* z) {
    // A flat triangle has its vertex words next to each other, hence the division by 4. The full
    // address is expected here, unlike in fake_load_word, whose keys have no segment. An address
    // below the first wraps to a large index, and the check that follows turns it away.
    uint32_t i = (address - 0x80010004u) / 4;
    if (address < 0x80010004u || i >= 3 || (address & 3)) return 0;
    *px = g_shadow[i].px;
    *py = g_shadow[i].py;
    *z = g_shadow[i].z;
    return 1;
}

// Converts to 16.16 fixed point: 10.25 becomes 0xA4000 and -1.0 becomes 0xFFFF0000.
int32_t fx(double v) { return (int32_t)(v * 65536.0); }

// Sets up a triangle that the normal size limit rejects but whose precise positions justify
// drawing it. Each test then removes one condition, or none, and looks at whether it is still
// drawn.
class NativeWideTest : public PipelineTest {
protected:
    void SetUp() override {
        // The base class must go first, because it installs the backend with 0, removes the links
        // and switches the correction off, which would undo the lines below.
        PipelineTest::SetUp();
        gr_install_backend_for_test(recording_backend(), 1);
        ws_mode = 2;
        s_native_wide_projection_correction = 1;
        GpuLinks links{};
        links.precision_load_word = fake_shadow;
        links.ws_present_native_43 = [] { return 0; };
        links.ws_nw_configured_offset = [] { return (int32_t)64; };
        gpu_set_links(&links);
        // The third point lies at x 1300 but reaches the packet as 1023, the largest value a
        // vertex word can hold. The second has a precise y of 10.25 against a packet y of 10, a
        // difference that is accepted.
        g_shadow[0] = {fx(-1.0), fx(10.0), 100};
        g_shadow[1] = {fx(500.0), fx(10.25), 100};
        g_shadow[2] = {fx(1300.0), fx(20.0), 100};
    }
    void TearDown() override {
        ws_mode = 0;
        s_native_wide_projection_correction = 0;
        PipelineTest::TearDown();
    }
    // Decoded x -1, 500 and 1023: 1,024 across.
    static void triangle(uint32_t source = 0x80010000u) {
        gp0_from(source, {0x20F8F8F8u, vtx(-1, 10), vtx(500, 10), vtx(1023, 20)});
    }
};

}  // namespace

TEST_F(NativeWideTest, PreciseExtentLiftsTheSizeLimit) {
    triangle();
    // The same x values, -1, 500 and 1023, are rejected in TriangleSpanLimits. Here the precise
    // data shows that 1023 is a clamped position, so the triangle is kept.
    EXPECT_EQ(draws().size(), 1u);
    // The clamped vertex keeps its precise x for the renderer, offset included.
    Lines p = rec_lines("precise");
    ASSERT_EQ(p.size(), 1u);
    char want[96];
    // Only x is taken from the shadow. The second vertex is expected with y 10.0, the packet's
    // value, although its shadow says 10.25.
    std::snprintf(want, sizeof(want), "precise 1 %X %X %X %X %X %X", (uint32_t)fx(-1.0), (uint32_t)fx(10.0),
                  (uint32_t)fx(500.0), (uint32_t)fx(10.0), (uint32_t)fx(1300.0), (uint32_t)fx(20.0));
    EXPECT_EQ(p[0], want);
    uint64_t vertices = 0;
    gpu_ws_native_wide_projection_correction(&vertices);
    // Only the vertex whose x was clamped is counted, not all three.
    EXPECT_EQ(vertices, 1u);
}

TEST_F(NativeWideTest, ExceptionNeedsEveryPointToAgree) {
    struct Case {
        const char* name;
        int point;
        ShadowPoint value;
    };
    // Each case spoils one point and that alone must bring the normal limit back. A packet x of
    // 1023 needs a precise x that is not below it, so 1022.5 fails. The y of 11 against 10 is a
    // whole line off, depth 0 means no depth, and an unclamped x of -1 may not be paired with -2.
    const Case cases[] = {
        {"precise x short of the clamp", 2, {fx(1022.5), fx(20.0), 100}},
        {"precise y on another line", 1, {fx(500.0), fx(11.0), 100}},
        {"no depth", 0, {fx(-1.0), fx(10.0), 0}},
        {"precise x beyond 4,096", 2, {fx(4096.0), fx(20.0), 100}},
        {"unclamped x disagrees", 0, {fx(-2.0), fx(10.0), 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The point is put back after each case, so every case starts from a triangle that would
        // be drawn.
        ShadowPoint saved = g_shadow[c.point];
        g_shadow[c.point] = c.value;
        rec_log().clear();
        triangle();
        EXPECT_TRUE(draws().empty());
        g_shadow[c.point] = saved;
    }
    rec_log().clear();
    gp0({0x20F8F8F8u, vtx(-1, 10), vtx(500, 10), vtx(1023, 20)});  // written by the CPU
    EXPECT_TRUE(draws().empty());
    rec_log().clear();
    // Starts from the links in force and changes one hook, so a wide offset of 0 is the only
    // difference from the accepted setup.
    GpuLinks links = g_gpu_links;
    links.ws_nw_configured_offset = [] { return (int32_t)0; };
    gpu_set_links(&links);
    triangle();
    EXPECT_TRUE(draws().empty());
    // The offset goes back to 64 before the backend is changed, so the last rejection can only
    // come from the renderer argument of 0.
    links.ws_nw_configured_offset = [] { return (int32_t)64; };
    gpu_set_links(&links);
    gr_install_backend_for_test(recording_backend(), 0);
    rec_log().clear();
    triangle();
    EXPECT_TRUE(draws().empty());
}
