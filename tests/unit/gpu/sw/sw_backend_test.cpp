// The software backend's state, the enlarged images, transfers and copies, triangles with
// precise vertices and perspective, rectangles and lines at scale, scan-out and the wide
// surfaces.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/gpu/gpu_dirty.h"
#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/gpu/sw/sw_internal.h"

namespace {

// The 1x video memory handed to the backend by pointer. The tests read results from it directly,
// so it must keep its size and address.
std::vector<uint16_t> g_mem(1024 * 512);

// Starts a test from black memory, faithful mode off, the given scale and no wide surface. It
// makes no call for the drawing area, mask bits, modulation, filter or blending.
void reset_backend(int scale = 1) {
    std::fill(g_mem.begin(), g_mem.end(), 0);
    sw_renderer_init(g_mem.data());
    sw_set_faithful_authority(0);
    sw_renderer_set_scale(scale);
    sw_wide_configure(0, 0);
    sw_wide_set_view(0, 0, 0, 0);
}

// Wraps like video memory. Writing through it changes only the 1x array; a test that also needs
// the pixel in the enlarged image goes through a backend call.
uint16_t& at(int x, int y) { return g_mem[(y & 511) * 1024 + (x & 1023)]; }
// Takes coordinates in enlarged pixels and does not wrap. It needs a scale of 2 or more, as there
// is no enlarged image at scale 1.
uint16_t hr(int x, int y) { return g_sw.hr[(size_t)y * g_sw.hr_w + x]; }

// Resets in the destructor because a failing ASSERT returns from the test early, and the next test
// would otherwise inherit the scale and wide surface.
struct Restore {
    ~Restore() { reset_backend(1); }
};

}  // namespace

TEST(SwBackend, ScaleIsClampedAndScaleOneFreesTheImage) {
    Restore r;
    reset_backend();
    // 7 is held at 4, and the call returns the scale in effect: 4 * 1024 = 4096 columns and 4 *
    // 512 = 2048 rows.
    EXPECT_EQ(sw_renderer_set_scale(7), 4);
    EXPECT_EQ(sw_renderer_scale(), 4);
    ASSERT_NE(g_sw.hr, nullptr);
    EXPECT_EQ(g_sw.hr_w, 4096);
    EXPECT_EQ(g_sw.hr_h, 2048);
    sw_renderer_set_scale(1);
    EXPECT_EQ(g_sw.hr, nullptr);
    // Scale 3 comes first so that there is an image to free; 0 then acts as 1.
    sw_renderer_set_scale(3);
    sw_renderer_set_scale(0);
    EXPECT_EQ(g_sw.hr, nullptr);
    EXPECT_EQ(sw_renderer_scale(), 1);
    EXPECT_EQ(g_sw.hr_w, 1024);
}

TEST(SwBackend, FaithfulModeRefusesEnhancements) {
    Restore r;
    reset_backend();
    sw_set_faithful_authority(1);
    // The setter returns the requested value while the getter reports the filter as off. The
    // request is kept, as the getter shows once faithful mode ends.
    EXPECT_EQ(sw_set_texture_filter(1), 1);
    EXPECT_EQ(sw_texture_filter(), 0);
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(g_sw.precise_valid, 0);
    int before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(g_sw.perspective_valid, 0);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);  // counted in faithful mode too
    sw_set_faithful_authority(0);
    EXPECT_EQ(sw_texture_filter(), 1);
    // Turned off by hand, since `reset_backend` makes no filter call.
    sw_set_texture_filter(0);
}

TEST(SwBackend, PerspectiveNeedsThreePositiveWeights) {
    Restore r;
    reset_backend();
    int before = sw_perspective_triangle_count();
    // One zero weight among the three refuses the whole set, and a refused set is not counted,
    // unlike a valid one in faithful mode.
    sw_set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(g_sw.perspective_valid, 0);
    EXPECT_EQ(sw_perspective_triangle_count(), before);
}

TEST(SwBackend, DrawAreaIsClampedToVideoMemory) {
    Restore r;
    reset_backend();
    // Each of the four edges is out of range, so each must be pulled to its own limit.
    sw_set_draw_area(-5, -1, 2000, 600);
    int l, t, rr, b;
    sw_get_draw_area(&l, &t, &rr, &b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(rr, 1023);
    EXPECT_EQ(b, 511);
}

TEST(SwBackend, FillWrapsBothWaysAndReachesTheEnlargedImage) {
    Restore r;
    reset_backend(2);
    // The drawing area misses the rectangle and the mask check would protect its first pixel. The
    // fill has to ignore both to pass.
    sw_set_draw_area(100, 100, 101, 101);
    sw_set_mask_bits(0, 1);
    at(1016, 510) = 0x8000;
    sw_fill_rect(1016, 510, 16, 4, 0x1234);
    // 16 columns from 1016 are 1016 to 1023 and then 0 to 7; four rows from 510 are 510, 511, 0
    // and 1. The checks after this loop look just outside each end.
    for (int y : {510, 511, 0, 1})
        for (int x : {1016, 1023, 0, 7}) EXPECT_EQ(at(x, y), 0x1234) << x << "," << y;
    EXPECT_EQ(at(8, 0), 0);
    EXPECT_EQ(at(1015, 510), 0);
    EXPECT_EQ(at(0, 2), 0);
    EXPECT_EQ(hr(2 * 1016, 2 * 510), 0x1234);
    // The last enlarged pixel of the wrapped corner (7, 1): 2 * 7 + 1 = 15 and 2 * 1 + 1 = 3.
    EXPECT_EQ(hr(15, 3), 0x1234);
    EXPECT_EQ(hr(16, 3), 0);
}

// Fills of every width class a row is stored in (single pixels, eights, runs of 32 and what is
// left over), each pixel of the rectangle set and none beside it.
TEST(SwBackend, FillsOfEachWidthSetTheirPixelsOnly) {
    Restore r;
    reset_backend(1);
    const struct {
        int x, w;
    } cases[] = {
        {5, 1},     // one pixel
        {3, 7},     // fewer than eight
        {8, 8},     // one eight
        {9, 9},     // an eight and one overlapping it
        {1, 31},    // eights and a last overlapping one
        {64, 32},   // one run of 32
        {2, 33},    // a run and an overlapping eight
        {100, 77},  // runs, eights and the rest
        {0, 1024},  // the whole row
        {1000, 24}, // ends at the last column
    };
    for (const auto& c : cases) {
        // The rows above and below get the same background, so a store that spills in any
        // direction changes a 0x5555.
        for (int x = 0; x < 1024; ++x) at(x, 7) = at(x, 8) = at(x, 9) = 0x5555;
        sw_fill_rect(c.x, 8, c.w, 1, 0x1234);
        for (int x = 0; x < 1024; ++x) {
            const uint16_t want = x >= c.x && x < c.x + c.w ? 0x1234 : 0x5555;
            // ASSERT stops at the first wrong pixel; a fault in a wide fill would otherwise report
            // hundreds of them.
            ASSERT_EQ(at(x, 8), want) << "fill at " << c.x << " of " << c.w << ", pixel " << x;
            ASSERT_EQ(at(x, 7), 0x5555);
            ASSERT_EQ(at(x, 9), 0x5555);
        }
    }
}

TEST(SwBackend, CopyWithMaskCheckSkipsMaskedPixelsAndTheirBlocks) {
    Restore r;
    reset_backend(2);
    // Written through the backend and not `at`, because the copy is checked in the enlarged image
    // as well.
    sw_vram_write(0, 0, 0x0011);
    sw_vram_write(1, 0, 0x0022);
    sw_vram_write(10, 5, 0x8001);
    sw_set_mask_bits(0, 1);
    sw_copy_rect(0, 0, 10, 5, 2, 1);
    EXPECT_EQ(at(10, 5), 0x8001);
    EXPECT_EQ(hr(20, 10), 0x8001);
    // (21, 11) is the far corner of the 2 by 2 block of pixel (10, 5), so the whole block was
    // kept.
    EXPECT_EQ(hr(21, 11), 0x8001);
    EXPECT_EQ(at(11, 5), 0x0022);
    EXPECT_EQ(hr(22, 10), 0x0022);
    EXPECT_EQ(hr(23, 11), 0x0022);
    // Now only mask set is on: 0x0011 arrives as 0x8011 in both images.
    sw_set_mask_bits(1, 0);
    sw_copy_rect(0, 0, 20, 5, 1, 1);
    EXPECT_EQ(at(20, 5), 0x8011);
    EXPECT_EQ(hr(41, 11), 0x8011);
}

TEST(SwBackend, WholeTransferInRebuildsTheEnlargedImage) {
    Restore r;
    reset_backend(3);
    std::vector<uint16_t> src(1024 * 512);
    // A scattered pattern, so that a shifted row or column would not match by chance as it could
    // with a plain colour.
    for (size_t i = 0; i < src.size(); ++i) src[i] = (uint16_t)(i * 2654435761u >> 17);
    sw_vram_transfer_in(0, 0, 1024, 512, src.data());
    EXPECT_EQ(g_mem, src);
    for (int y : {0, 1, 255, 511})
        for (int x : {0, 3, 700, 1023})
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) ASSERT_EQ(hr(3 * x + l, 3 * y + k), src[y * 1024 + x]) << x << "," << y;
}

TEST(SwBackend, TransfersWrapAndCopyPixelsAsTheyAre) {
    Restore r;
    reset_backend();
    // Both mask rules are on and the first target pixel is masked. The data still lands unchanged:
    // 0x8001 replaces the masked pixel and 0x0002 gains no bit 15.
    sw_set_mask_bits(1, 1);
    at(1023, 511) = 0x8000;
    const uint16_t in[4] = {0x8001, 0x0002, 0x0003, 0x0004};
    // Two by two pixels from the last column of the last row fall on the four corners of memory,
    // which shows the source order is row by row.
    sw_vram_transfer_in(1023, 511, 2, 2, in);
    EXPECT_EQ(at(1023, 511), 0x8001);
    EXPECT_EQ(at(0, 511), 0x0002);
    EXPECT_EQ(at(1023, 0), 0x0003);
    EXPECT_EQ(at(0, 0), 0x0004);
    uint16_t out[4] = {};
    sw_vram_transfer_out(1023, 511, 2, 2, out);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 4), std::vector<uint16_t>(in, in + 4));
}

TEST(SwBackend, CollinearTexturedTriangleDrawsNothingAndConsumesState) {
    Restore r;
    reset_backend();
    at(0, 0) = 0x7FFF;  // texel under every coordinate of a 15-bit page at 0
    // The precise vertices are given in 16.16 and lie on the same line as the integer ones.
    sw_set_precise_triangle(1, 0, 0, 2 << 16, 2 << 16, 4 << 16, 4 << 16);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    sw_draw_textured_triangle(0, 0, 0, 0, 2, 2, 0, 0, 4, 4, 0, 0, 0, 0, 0x100);
    // Both sets of values belong to one triangle. They must be used up even when it draws nothing,
    // or the next triangle would take them.
    EXPECT_EQ(g_sw.precise_valid, 0);
    EXPECT_EQ(g_sw.perspective_valid, 0);
    EXPECT_EQ(at(2, 2), 0);
}

TEST(SwBackend, UnitPerspectiveWeightsGiveTheAffineTexels) {
    Restore r;
    reset_backend();
    // Values 1 to 4096, each used once and none 0, so a wrong texel shows and no texel is
    // transparent. Page 0x108 starts at column 8 * 64 = 512.
    for (int u = 0; u < 64; ++u)
        for (int v = 0; v < 64; ++v) at(512 + u, v) = (uint16_t)(1 + u + 64 * v);
    auto draw = [](bool persp) {
        if (persp) sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
        sw_draw_textured_triangle(0, 100, 3, 5, 90, 120, 60, 9, 20, 190, 10, 61, 0, 0, 0x108);
        // Set again because the first triangle used up the weights.
        if (persp) sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
        sw_draw_textured_triangle(200, 100, 0, 0, 290, 100, 63, 0, 200, 190, 0, 63, 0, 0, 0x108);
    };
    sw_set_color_modulation(128, 128, 128, 0);
    draw(false);
    std::vector<uint16_t> affine = g_mem;
    // Clears only the area drawn into. The texture at column 512 has to survive for the second
    // pass and for the comparison of the whole memory.
    for (int y = 100; y < 200; ++y)
        for (int x = 0; x < 300; ++x) at(x, y) = 0;
    draw(true);
    EXPECT_EQ(g_mem, affine);
}

TEST(SwBackend, PreciseVerticesApplyToTheEnlargedImageOfOneTriangle) {
    Restore r;
    reset_backend(2);
    // Integer vertices (0,0) (4,0) (0,4); precise x of vertex 1 is 5.5 -> 11 at scale 2.
    sw_set_precise_triangle(1, 0, 0, (5 << 16) | 0x8000, 0, 0, 4 << 16);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    EXPECT_EQ(at(3, 0), 0x7FFF);  // the 1x image uses the integer vertices
    EXPECT_EQ(at(4, 0), 0);
    EXPECT_EQ(hr(10, 0), 0x7FFF);  // the enlarged image reaches column 10 (right end 11)
    EXPECT_EQ(hr(11, 0), 0);
    // The right end is 2 * 104 = 208, exclusive. Leftover precise vertices would have put this
    // triangle near column 0.
    sw_draw_flat_triangle(100, 0, 104, 0, 100, 4, 0x001F);  // no precise vertices now
    EXPECT_EQ(hr(207, 0), 0x001F);
    EXPECT_EQ(hr(208, 0), 0);
}

TEST(SwBackend, GouraudRedToBlueStaysInRange) {
    Restore r;
    reset_backend();
    sw_draw_gouraud_triangle(0, 0, 0x001F, 200, 7, 0x7C00, 13, 180, 0x001F);
    for (int y = 0; y < 181; ++y)
        for (int x = 0; x < 201; ++x) {
            uint16_t p = at(x, y);
            // No vertex has green, so a green bit can only come from red passing 31. In the same
            // way bit 15 would show blue passing 31.
            EXPECT_EQ((p >> 5) & 31, 0) << x << "," << y;
            EXPECT_EQ(p & 0x8000, 0);
        }
}

TEST(SwBackend, LinesAtScaleAndOnTheWideSurface) {
    Restore r;
    reset_backend(2);
    sw_set_draw_area(10, 0, 1023, 511);
    sw_wide_configure(400, 40);
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    // A point left of the drawing area: not written at 1x nor at scale, but on the wide
    // surface between the pads (column (5 + 40) x 2).
    sw_draw_line(5, 3, 5, 3, 0x7FFF);
    EXPECT_EQ(at(5, 3), 0);
    EXPECT_EQ(hr(10, 6), 0);
    const uint16_t* surf = g_sw.wide_cur;
    // Surface row length at scale 2: 400 * 2.
    int W = 800;
    EXPECT_EQ(surf[6 * W + 90], 0x7FFF);
    EXPECT_EQ(surf[7 * W + 91], 0x7FFF);
    // Inside the area the 1x pixel and its 2 x 2 block are written.
    sw_draw_line(20, 3, 20, 3, 0x001F);
    EXPECT_EQ(at(20, 3), 0x001F);
    EXPECT_EQ(hr(40, 6), 0x001F);
    EXPECT_EQ(hr(41, 7), 0x001F);
}

TEST(SwBackend, TexturedRectangleAtScale3WritesTexelBlocks) {
    Restore r;
    reset_backend(3);
    // Texel values differ from each other and from 0, as a texel of 0 would not be drawn.
    at(0, 0) = 0x0001;
    at(1, 0) = 0x0002;
    sw_set_color_modulation(128, 128, 128, 0);
    sw_draw_textured_rect(50, 50, 2, 1, 0, 0, 0, 0, 0x100);
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
            EXPECT_EQ(hr(150 + l, 150 + k), 0x0001);
            // Three columns belong to each texel, so the second starts at 150 + 3 = 153.
            EXPECT_EQ(hr(153 + l, 150 + k), 0x0002);
        }
}

TEST(SwBackend, StretchedRectangleRepeatsAndMirrors) {
    Restore r;
    reset_backend();
    // The + 1 keeps texel 0 from being transparent.
    for (int u = 0; u < 16; ++u) at(u, 0) = (uint16_t)(u + 1);
    sw_set_color_modulation(128, 128, 128, 0);
    // Eight texels over 16 pixels: each is shown twice, so j = 5 shows texel 2, whose value is 3.
    sw_draw_textured_rect_scaled(100, 10, 16, 1, 0, 0, 8, 1, 0, 0, 0x100);
    for (int j = 0; j < 16; ++j) EXPECT_EQ(at(100 + j, 10), j / 2 + 1) << j;
    sw_draw_textured_rect_scaled(100, 11, 8, 1, 8, 0, 0, 1, 0, 0, 0x100);
    // u = 8 + j x (0 - 8) / 8 = 8 - j
    for (int j = 0; j < 8; ++j) EXPECT_EQ(at(100 + j, 11), 8 - j + 1) << j;
}

TEST(SwBackend, SemiTransparentFlatRectangleBlendsEveryPixel) {
    Restore r;
    reset_backend();
    for (int x = 0; x < 4; ++x) at(x, 0) = 10;
    sw_set_semi_transparency(1, 0);
    sw_draw_flat_rect(0, 0, 4, 1, 20);
    // Mode 0 averages: (10 + 20) / 2 = 15. A pixel that was skipped would still be 10, and one
    // drawn without blending would be 20.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(x, 0), 15);
    sw_set_semi_transparency(0, 0);
}

TEST(SwBackend, FlatRectangleAcrossTheFrameBufferFillsTheWideSurfaceBetweenPads) {
    Restore r;
    reset_backend();
    sw_wide_configure(400, 40);  // guest width 320
    sw_wide_set_view(1, 0, 8, 8);
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    // Shifted by the margin alone, these 320 columns would cover 40 to 359. Because the rectangle
    // spans the whole frame buffer, it fills 8 to 391, up to the pads.
    sw_draw_flat_rect(0, 0, 320, 2, 0x7FFF);
    const uint16_t* s = g_sw.wide_cur;
    EXPECT_EQ(s[7], 0);
    EXPECT_EQ(s[8], 0x7FFF);
    EXPECT_EQ(s[391], 0x7FFF);
    EXPECT_EQ(s[392], 0);
    // Row 1 starts at entry 400 and row 2 at 800; the height of 2 ends before row 2.
    EXPECT_EQ(s[400 + 200], 0x7FFF);
    EXPECT_EQ(s[800 + 200], 0);
}

TEST(SwScanout, PixelConversion) {
    EXPECT_EQ(sw_pixel_to_argb(0x7FFF), 0xFFFFFFFFu);
    EXPECT_EQ(sw_pixel_to_argb(0x001F), 0xFFFF0000u);
    // Bit 15 has no effect on the shown colour: the result is opaque black.
    EXPECT_EQ(sw_pixel_to_argb(0x8000), 0xFF000000u);
    EXPECT_EQ(sw_pixel_to_argb(0x03E0), 0xFF00FF00u);
    EXPECT_EQ(sw_pixel_to_argb(0x0010 << 10), 0xFF000084u);  // 16 -> 128 | 4
}

TEST(SwScanout, DisplayWrapsAndHighResolutionSizes) {
    Restore r;
    reset_backend();
    at(1022, 7) = 1;
    at(1023, 7) = 2;
    at(0, 7) = 3;
    at(1, 7) = 4;
    uint32_t out[4];
    // The pitch is in bytes, 4 pixels of 4 bytes, and the result is the number of pixels written.
    EXPECT_EQ(sw_render_display(out, 16, 1022, 7, 4, 1), 4);
    EXPECT_EQ(out[0], sw_pixel_to_argb(1));
    EXPECT_EQ(out[3], sw_pixel_to_argb(4));
    std::vector<uint32_t> big(640 * 480);
    // At scale 1 the result has the 1x size, 320 * 240 = 76800. At scale 2 the same call gives 640
    // * 480 = 307200, so the buffer is sized for the larger one.
    EXPECT_EQ(sw_render_display_hires(big.data(), 640 * 4, 0, 0, 320, 240), 76800);
    sw_renderer_set_scale(2);
    sw_fill_rect(0, 0, 16, 16, 0x001F);
    EXPECT_EQ(sw_render_display_hires(big.data(), 640 * 4, 0, 0, 320, 240), 307200);
    // The 16 by 16 fill covers 32 by 32 output pixels, so (31, 31) is its last pixel and (32, 32)
    // lies outside.
    EXPECT_EQ(big[31 * 640 + 31], 0xFFFF0000u);
    EXPECT_EQ(big[32 * 640 + 32], 0xFF000000u);
    EXPECT_EQ(sw_render_display(out, 16, 0, 0, 0, 1), 0);
}

TEST(SwWide, FourFrameBuffersAtMost) {
    Restore r;
    reset_backend();
    sw_wide_configure(400, 40);
    for (int key : {0, 320, 640, 960}) EXPECT_NE(sw_wide_set_target(key), nullptr) << key;
    // A fifth key gets no surface, but its base is still recorded as the current one. Keys that
    // already have a slot go on working.
    EXPECT_EQ(sw_wide_set_target(100), nullptr);
    EXPECT_EQ(g_sw.wide_cur_base, 100);
    EXPECT_NE(sw_wide_set_target(320), nullptr);
    sw_wide_configure(420, 50);  // another width resets the slots
    EXPECT_NE(sw_wide_set_target(100), nullptr);
}

TEST(SwWide, SameWidthKeepsContentsAndClearsFollowTheMargin) {
    Restore r;
    reset_backend();
    sw_wide_configure(400, 40);
    uint16_t* s = sw_wide_set_target(0);
    ASSERT_NE(s, nullptr);
    sw_wide_clear(0, 0, 1, 0x1111);
    sw_wide_configure(400, 20);
    // Changing only the margin keeps the surface, so the pointer `s` stays usable in the rest of
    // this test.
    EXPECT_EQ(sw_wide_set_target(0), s);
    EXPECT_EQ(s[399], 0x1111);
    sw_wide_clear_margins(0, 1, 1, 0x2222, 3);
    // With margin 20 the cleared columns are 0 to 19 and 380 to 399; the checks on row 1 take the
    // inner end of each side and its neighbour.
    EXPECT_EQ(s[400 + 19], 0x2222);
    EXPECT_EQ(s[400 + 20], 0);
    EXPECT_EQ(s[400 + 380], 0x2222);
    EXPECT_EQ(s[400 + 379], 0);
    sw_wide_configure(400, 0);
    sw_wide_clear_margins(0, 2, 1, 0x3333, 3);  // no margin: nothing
    // Two margins of 200 leave no frame buffer columns between them. This and the zero margin are
    // both checked below on row 2, which starts at entry 800.
    sw_wide_configure(400, 200);
    sw_wide_clear_margins(0, 2, 1, 0x3333, 3);  // margins of half the width: nothing
    for (int c = 0; c < 400; ++c) ASSERT_EQ(s[800 + c], 0) << c;
}

TEST(SwWide, ScanOutRepeatsTheLastRowAndDumpNeedsRoom) {
    Restore r;
    reset_backend();
    sw_wide_configure(8, 2);
    uint16_t* s = sw_wide_set_target(0);
    ASSERT_NE(s, nullptr);
    s[511 * 8 + 3] = 0x001F;
    std::vector<uint32_t> out(8 * 3);
    // Three rows of 8 pixels are counted although only rows 510 and 511 exist. The pitch of 32 is
    // 8 pixels of 4 bytes.
    EXPECT_EQ(sw_render_wide_display(out.data(), 32, 0, 510, 3), 24);
    EXPECT_EQ(out[8 + 3], 0xFFFF0000u);
    EXPECT_EQ(out[16 + 3], 0xFFFF0000u);                              // row 512 repeats row 511
    EXPECT_EQ(sw_render_wide_display(out.data(), 32, 320, 0, 1), 0);  // no surface for the key
    std::vector<uint32_t> dump(8 * 512);
    uint32_t w = 0, h = 0;
    // One pixel too few: nothing is reported and the width stays 0.
    EXPECT_EQ(sw_wide_dump_full(dump.data(), 8 * 512 - 1, &w, &h, 0), 0);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(sw_wide_dump_full(dump.data(), 8 * 512, &w, &h, 0), 8 * 512);
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(h, 512u);
    EXPECT_EQ(dump[511 * 8 + 3], 0xFFFF0000u);
}

TEST(DirtyRows, TrackingOffReportsEverything) {
    gpu_vram_dirty_set_tracking(0);
    gpu_vram_dirty_mark_row_impl(3);
    // With tracking off there is no record of changes, so all 512 rows count as dirty, whatever
    // was marked.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
}

TEST(DirtyRows, TrackingCountsMarkedRows) {
    Restore r;
    reset_backend();
    gpu_vram_dirty_set_tracking(1);
    // Switching tracking on starts with every row dirty; only after a clear do the counts reflect
    // marks.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    sw_draw_line(7, 511, 7, 511, 0x7FFF);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 1u);
    // One bit per row in 64-bit words: row 511 is 7 * 64 + 63, the top bit of word 7.
    EXPECT_TRUE(gpu_vram_dirty_mask()[7] >> 63);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_row_impl(515);
    // Rows wrap at 512, so 515 marks row 3.
    EXPECT_EQ(gpu_vram_dirty_mask()[0], 1ull << 3);
    gpu_vram_dirty_mark_rect(0, 0, 0, 5);  // width 0: nothing
    EXPECT_EQ(gpu_vram_dirty_row_count(), 1u);
    // 600 rows wrap onto rows already marked, so the count stops at 512.
    gpu_vram_dirty_mark_rect(0, 0, 1, 600);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    gpu_vram_dirty_clear();
    sw_fill_rect(0, 510, 16, 4, 1);  // rows 510, 511, 0, 1
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
    gpu_vram_dirty_set_tracking(0);
}

TEST(SwWide, PrimitivesLandOnTheWideSurfaceShiftedByMarginAndView) {
    Restore r;
    reset_backend();
    sw_wide_configure(400, 40);
    sw_wide_set_view(1, 5, 0, 0);  // d = 5 + 40 - 320 = -275
    ASSERT_NE(sw_wide_set_target(320), nullptr);
    for (int u = 0; u < 32; ++u) at(u, 0) = (uint16_t)(u + 1);
    sw_set_color_modulation(128, 128, 128, 0);
    sw_draw_gouraud_triangle(330, 10, 0x001F, 420, 30, 0x03E0, 340, 90, 0x7C00);
    sw_draw_textured_triangle(500, 100, 0, 0, 560, 100, 31, 0, 500, 130, 0, 0, 0, 0, 0x100);
    sw_draw_textured_rect(330, 200, 32, 3, 0, 0, 0, 0, 0x100);
    const uint16_t* s = g_sw.wide_cur;
    int differences = 0, drawn = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 320; x < 720; ++x) {
            // The same offset of -275: x = 320 reads column 45, and from x = 675 on the pixel
            // falls past the surface and is skipped.
            int wx = x - 275;
            uint16_t want = at(x, y);
            if (y == 0 && x < 352) continue;  // the texture itself
            if (wx < 0 || wx >= 400) continue;
            if (s[y * 400 + wx] != want) ++differences;
            if (want) ++drawn;
        }
    EXPECT_EQ(differences, 0);
    // Two empty images would also have no differences, so the count makes sure that the primitives
    // were drawn.
    EXPECT_GT(drawn, 1000);
}
