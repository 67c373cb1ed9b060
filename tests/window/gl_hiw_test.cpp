// High-resolution window tiles: which tile a displayed range gets, and copies between tiles
// and the surface, against the software rasteriser's enlarged image. A GPU limit of 2048
// keeps the surface at 1x and draws 4x into the tiles (each at most 512 columns wide).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_window_env.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/sw/sw_backend.h"

namespace {

uint16_t s_vram[1024 * 512];

class GlWindowTiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(gl_test_window(), nullptr) << "no OpenGL window";
        setenv("PSX_GL_MAX_DIM", "2048", 1);
        int up = gl_test_bring_up(4);
        unsetenv("PSX_GL_MAX_DIM");
        ASSERT_EQ(up, 1);
        ASSERT_EQ(g_glr.hiw, 1);
        ASSERT_EQ(g_glr.out_scale, 4);
        gl = gl_backend_get();
        gl->init(s_vram);
        gl->set_draw_area(0, 0, 1023, 511);
    }
    const GpuBackend* gl = nullptr;
};

struct Ask {
    int x0, x1;
    int tile_x0, tile_x1;  // -1: no tile
    const char* printed;   // the whole output of the call
};

// Runs the requests in order on one context.
void run_asks(const Ask* asks, int n) {
    for (int i = 0; i < n; ++i) {
        const Ask& a = asks[i];
        testing::internal::CaptureStdout();
        const HiwTile* t = hiw_ensure(a.x0, a.x1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, a.printed) << "[" << a.x0 << "," << a.x1 << ")";
        if (a.tile_x0 < 0) {
            EXPECT_EQ(t, nullptr) << "[" << a.x0 << "," << a.x1 << ")";
            continue;
        }
        ASSERT_NE(t, nullptr) << "[" << a.x0 << "," << a.x1 << ")";
        EXPECT_EQ(t->x0, a.tile_x0) << "[" << a.x0 << "," << a.x1 << ")";
        EXPECT_EQ(t->x1, a.tile_x1) << "[" << a.x0 << "," << a.x1 << ")";
    }
}

}  // namespace

TEST_F(GlWindowTiles, RangesAreClampedAndRoundedToSixtyFourColumns) {
    const Ask asks[] = {
        {500, 500, -1, -1, ""},
        // All of video memory is 4096 pixels wide at 4x, past the limit.
        {-8, 1100, -1, -1,
         "morvex: GL high-resolution window [0,1024) at 4x does not fit beside 0 tiles (GPU limit 2048, 2048 MiB "
         "budget); that display presents at 1x\n"},
        {10, 330, 0, 384, "morvex: GL high-resolution window x=[0,384) at 4x: 1536x2048 (24 MiB; 1 tile)\n"},
        {20, 300, 0, 384, ""},
        // Grows by merging while the union fits.
        {400, 420, 0, 448, "morvex: GL high-resolution window x=[0,448) at 4x: 1792x2048 (28 MiB; 1 tile)\n"},
    };
    run_asks(asks, (int)(sizeof asks / sizeof asks[0]));
    EXPECT_EQ(g_glr.hiw_n, 1);
}

TEST_F(GlWindowTiles, AtMostFourTilesAndOneRefusalMessage) {
    const Ask asks[] = {
        {0, 40, 0, 64, "morvex: GL high-resolution window x=[0,64) at 4x: 256x2048 (4 MiB; 1 tile)\n"},
        // The union with the first tile would be too wide: a tile of its own beside it.
        {900, 960, 896, 960, "morvex: GL high-resolution window x=[896,960) at 4x: 256x2048 (4 MiB; 2 tiles)\n"},
        // Only the overlapping tile is merged.
        {60, 100, 0, 128, "morvex: GL high-resolution window x=[0,128) at 4x: 512x2048 (8 MiB; 2 tiles)\n"},
        {600, 620, 576, 640, "morvex: GL high-resolution window x=[576,640) at 4x: 256x2048 (4 MiB; 3 tiles)\n"},
        {700, 710, 640, 768, "morvex: GL high-resolution window x=[640,768) at 4x: 512x2048 (8 MiB; 4 tiles)\n"},
        {300, 310, -1, -1,
         "morvex: GL high-resolution window [256,320) at 4x does not fit beside 4 tiles (GPU limit 2048, 2048 MiB "
         "budget); that display presents at 1x\n"},
        {400, 410, -1, -1, ""},
    };
    run_asks(asks, (int)(sizeof asks / sizeof asks[0]));
    EXPECT_EQ(g_glr.hiw_n, 4);
}

// A present or read-out of the displayed area comes from its tile at the output scale.
TEST_F(GlWindowTiles, ReadOutOfTheDisplayedAreaComesFromTheTile) {
    gl->fill_rect(0, 0, 320, 240, 0x001F);
    std::vector<uint32_t> px(320 * 4 * 240 * 4);
    int w = 0, h = 0;
    ASSERT_EQ(gl_read_display_argb(0, 0, 320, 240, px.data(), 320 * 16, (int)px.size(), &w, &h), 320 * 4 * 240 * 4);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);
    ASSERT_EQ(g_glr.hiw_n, 1);
    EXPECT_EQ(g_glr.hiw_t[0].x1, 320);
    EXPECT_EQ(px[0] & 0xF8F8F8u, 0xF80000u);
    GlScaleInfo si;
    gl_renderer_scale_info(&si);
    EXPECT_EQ(si.tile_x, 0);
    EXPECT_EQ(si.tile_w, 320);
    EXPECT_EQ(si.tile_out_w, 1280);
    EXPECT_EQ(si.tile_out_h, 2048);
    EXPECT_EQ(si.tile_count, 1);
    EXPECT_EQ(si.tile_grows, 1);
    EXPECT_EQ(si.tile_mib, 20);  // 320 columns x 4096 bytes x 4 x 4
    // Columns no tile can hold are refused, not read at 1x.
    EXPECT_EQ(gl_read_display_argb(0, 0, 1024, 1, px.data(), 1024 * 16, (int)px.size(), nullptr, nullptr), 0);
}

// Copies within a tile keep its 4x detail; copies from columns no tile holds bring their 1x
// picture enlarged (rectangles here, which enlarge exactly).
TEST_F(GlWindowTiles, CopiesMatchTheEnlargedSoftwareImage) {
    struct Copy {
        const char* what;
        int sx, sy, dx, dy, w, h;
    } copies[] = {
        {"inside, apart", 10, 10, 130, 140, 100, 100},
        {"inside, overlapping down and right", 10, 10, 30, 25, 120, 100},
        {"inside, overlapping up and left", 40, 40, 20, 30, 120, 100},
        {"from outside the tile", 600, 20, 50, 60, 80, 50},
        {"across the tile's end", 150, 100, 200, 120, 100, 40},
        {"half from outside", 220, 10, 20, 150, 80, 60},
    };
    ASSERT_NE(hiw_ensure(0, 256), nullptr);
    enum { K = 4, W = 256 * K };
    std::vector<uint16_t> sw_img(1024 * 512);
    std::vector<uint32_t> a((size_t)W * W), b((size_t)W * W);
    for (const Copy& c : copies) {
        const GpuBackend* backs[2] = {&SW_BACKEND, gl};
        uint16_t* imgs[2] = {sw_img.data(), s_vram};
        for (int n = 0; n < 2; ++n) {
            const GpuBackend* g = backs[n];
            sw_renderer_rebind_vram(imgs[n]);
            if (n == 0) sw_renderer_set_scale(K);
            g->set_draw_area(0, 0, 1023, 511);
            g->set_mask_bits(0, 0);
            g->set_semi_transparency(0, 0);
            g->fill_rect(0, 0, 1024, 512, 0x0421);
            g->draw_flat_triangle(10, 10, 120, 31, 43, 117, 0x001F);
            g->draw_gouraud_triangle(130, 5, 0x7C00, 250, 60, 0x03E0, 170, 200, 0x001F);
            g->draw_flat_rect(600, 20, 40, 30, 0x7FE0);
            g->draw_flat_rect(250, 0, 20, 80, 0x7C1F);
            g->copy_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
            if (n == 0) {
                ASSERT_EQ(sw_render_display_hires(a.data(), W * 4, 0, 0, 256, 256), W * W);
                sw_renderer_set_scale(1);
            }
        }
        ASSERT_EQ(gl_read_display_argb(0, 0, 256, 256, b.data(), W * 4, W * W, nullptr, nullptr), W * W);
        int faults = 0;
        size_t first = 0;
        for (size_t i = 0; i < a.size(); ++i)
            if ((a[i] & 0xF8F8F8u) != (b[i] & 0xF8F8F8u) && !faults++) first = i;
        EXPECT_EQ(faults, 0) << c.what << ": first at (" << first % W << "," << first / W << ") gl " << std::hex
                             << (b[first] & 0xFFFFFFu) << " sw " << (a[first] & 0xFFFFFFu);
    }
    sw_renderer_rebind_vram(s_vram);
}

// ---- the window queue ----

namespace {

enum { K = 4, TW = 256 * K };

// The same drawing on the software rasteriser at 4x and on OpenGL, then the tile's first 256
// columns and rows against the software's enlarged image: the differing pixels (top five bits
// of each channel), with the first of them described.
int tile_faults(const GpuBackend* gl, void (*draw)(const GpuBackend*), std::string* first) {
    static std::vector<uint16_t> sw_img(1024 * 512);
    std::vector<uint32_t> a((size_t)TW * TW), b((size_t)TW * TW);
    const GpuBackend* backs[2] = {&SW_BACKEND, gl};
    uint16_t* imgs[2] = {sw_img.data(), s_vram};
    for (int n = 0; n < 2; ++n) {
        sw_renderer_rebind_vram(imgs[n]);
        if (n == 0) sw_renderer_set_scale(K);
        backs[n]->set_draw_area(0, 0, 1023, 511);
        backs[n]->set_mask_bits(0, 0);
        backs[n]->set_semi_transparency(0, 0);
        backs[n]->fill_rect(0, 0, 1024, 512, 0x0421);
        draw(backs[n]);
        if (n == 0) {
            EXPECT_EQ(sw_render_display_hires(a.data(), TW * 4, 0, 0, 256, 256), TW * TW);
            sw_renderer_set_scale(1);
        }
    }
    EXPECT_EQ(gl_read_display_argb(0, 0, 256, 256, b.data(), TW * 4, TW * TW, nullptr, nullptr), TW * TW);
    sw_renderer_rebind_vram(s_vram);
    int faults = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] & 0xF8F8F8u) != (b[i] & 0xF8F8F8u) && !faults++) {
            char t[96];
            std::snprintf(t, sizeof t, "(%zu,%zu) gl %06X sw %06X", i % TW, i / TW, b[i] & 0xFFFFFFu, a[i] & 0xFFFFFFu);
            *first = t;
        }
    return faults;
}

// Draws, a fill and a copy over them, and draws again, with blending, mask bits and a sprite:
// a tile that took a queued draw after the fill or the copy shows it wrongly on top.
void interleaved_scene(const GpuBackend* g) {
    std::vector<uint16_t> tex(32 * 32);
    for (int i = 0; i < 32 * 32; ++i) tex[(size_t)i] = (uint16_t)(0x8000 * ((i >> 3) & 1) | (i * 37 & 0x7FFF));
    g->vram_transfer_in(512, 0, 32, 32, tex.data());
    g->draw_flat_triangle(10, 10, 120, 31, 43, 117, 0x001F);
    g->fill_rect(32, 32, 48, 40, 0x7C00);
    g->set_semi_transparency(1, 1);
    g->draw_gouraud_triangle(20, 40, 0x7C00, 150, 60, 0x03E0, 60, 140, 0x001F);
    g->set_semi_transparency(0, 0);
    g->copy_rect(0, 0, 100, 120, 90, 80);
    g->set_mask_bits(1, 0);
    g->draw_textured_rect(60, 150, 32, 32, 0, 0, 0, 0, 512 / 64 | 2 << 7);
    g->set_mask_bits(0, 1);
    g->draw_flat_rect(50, 140, 80, 60, 0x03E0);
    g->set_mask_bits(0, 0);
    g->copy_rect(40, 130, 150, 20, 100, 90);
}

// Three hundred overlapping opaque triangles, each its own batch (the set-mask bit changes every
// time), so that the queue is full before its records are replayed.
void many_records_scene(const GpuBackend* g) {
    for (int i = 0; i < 300; ++i) {
        g->set_mask_bits(i & 1, 0);
        int x = (i * 7) % 200, y = (i * 13) % 200;
        g->draw_flat_triangle(x, y, x + 50, y + 5, x + 10, y + 40, (uint16_t)(i * 2731 & 0x7FFF));
    }
    g->set_mask_bits(0, 0);
}

}  // namespace

// Flushed batches wait in the queue with their own state; what reads or changes the tiles
// replays them first, once.
TEST_F(GlWindowTiles, QueueHoldsFlushedDrawsUntilTheTilesAreUsed) {
    ASSERT_NE(hiw_ensure(0, 256), nullptr);
    flush_batches(SITE_SETTING);
    ASSERT_EQ(g_glr.hq_n, 0u);
    const uint64_t cmds = g_glr.hq_cmds, flushes = g_glr.hq_flushes;
    gl->set_semi_transparency(1, 1);
    gl->set_mask_bits(1, 0);
    gl->draw_flat_triangle(0, 0, 20, 0, 0, 20, 0x001F);
    gl->draw_flat_triangle(30, 0, 50, 0, 30, 20, 0x001F);
    gl->draw_textured_rect(0, 30, 16, 16, 0, 0, 0, 0, 512 / 64 | 2 << 7);  // flushes the two triangles
    gl->draw_flat_triangle(0, 60, 20, 60, 0, 80, 0x03E0);                  // flushes the sprite
    ASSERT_EQ(g_glr.hq_n, 2u);
    EXPECT_EQ(g_glr.hq_cmds, cmds + 2);
    EXPECT_EQ(g_glr.hq_flushes, flushes);
    const HiwQueueRecord& flat = g_glr.hq[0];
    EXPECT_EQ(flat.kind, HIW_UNTEXTURED);
    EXPECT_EQ(flat.count, 6u);
    EXPECT_EQ(flat.blend, 1);
    EXPECT_EQ(flat.mask_set, 1);
    EXPECT_EQ(flat.mask_check, 0);
    EXPECT_EQ(flat.depth, 0);
    EXPECT_EQ(flat.first, 0u);
    EXPECT_EQ(flat.wide_fbo, 0u);
    const int area[4] = {0, 0, 1023, 511};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(flat.area[i], area[i]);
    const HiwQueueRecord& sprite = g_glr.hq[1];
    EXPECT_EQ(sprite.kind, HIW_TEXTURED);
    EXPECT_EQ(sprite.count, 6u);
    EXPECT_EQ(sprite.blend, 4) << "additive without the check bit is the dual-source class";
    EXPECT_EQ(sprite.first, 6u * 6u);
    EXPECT_EQ(sprite.tex[0], g_glr.raw_tex);
    EXPECT_EQ(sprite.tex[1], g_glr.raw_tex);
    EXPECT_EQ(sprite.tex[2], g_glr.up_tex) << "no replacement image";
    EXPECT_EQ(g_glr.hq_vn, 6u * 6u + 6u * 27u);

    // A drawing area beside the tile: its draws are not queued.
    gl->set_draw_area(300, 0, 600, 200);
    ASSERT_EQ(g_glr.hq_n, 3u) << "the area change flushed the last triangle under the old area";
    gl->draw_flat_triangle(300, 0, 340, 0, 300, 40, 0x7C00);
    flush_flat_batch_impl();
    EXPECT_EQ(g_glr.hq_n, 3u);
    gl->set_draw_area(0, 0, 1023, 511);

    gl->set_mask_bits(0, 0);
    gl->set_semi_transparency(0, 0);
    gl->fill_rect(200, 200, 16, 16, 0);
    EXPECT_EQ(g_glr.hq_flushes, flushes + 1);
    EXPECT_EQ(g_glr.hq_n, 0u);
    EXPECT_EQ(g_glr.hq_vn, 0u);
    gl->fill_rect(200, 200, 16, 16, 0);
    EXPECT_EQ(g_glr.hq_flushes, flushes + 1) << "an empty queue is not flushed";

    // Every place that reads or changes the tiles flushes a queued draw, once.
    std::vector<uint16_t> pixels(16 * 16, 0x1234);
    std::vector<uint32_t> out(64 * 64);
    struct Trigger {
        const char* what;
        void (*run)(const GpuBackend*, const uint16_t*, uint32_t*);
    } triggers[] = {
        {"fill", [](const GpuBackend* g, const uint16_t*, uint32_t*) { g->fill_rect(100, 100, 16, 16, 0x1F); }},
        {"copy", [](const GpuBackend* g, const uint16_t*, uint32_t*) { g->copy_rect(0, 0, 100, 100, 8, 8); }},
        {"upload",
         [](const GpuBackend* g, const uint16_t* p, uint32_t*) {
             g->vram_transfer_in(100, 100, 16, 16, p);
             gl_renderer_flush_cpu_uploads();
         }},
        {"read-out", [](const GpuBackend*, const uint16_t*,
                        uint32_t* o) { gl_read_display_argb(0, 0, 16, 16, o, 64 * 4, 64 * 64, nullptr, nullptr); }},
        {"read-back to the CPU image", [](const GpuBackend*, const uint16_t*, uint32_t*) { gl_renderer_sync_cpu(); }},
        {"setting", [](const GpuBackend*, const uint16_t*,
                       uint32_t*) { gl_renderer_set_accurate_blending(gl_renderer_accurate_blending()); }},
        {"check bit on",
         [](const GpuBackend* g, const uint16_t*, uint32_t*) {
             g->set_mask_bits(0, 1);
             g->set_mask_bits(0, 0);
         }},
    };
    for (const Trigger& t : triggers) {
        gl->draw_flat_triangle(0, 0, 20, 0, 0, 20, 0x001F);
        flush_flat_batch_impl();
        ASSERT_EQ(g_glr.hq_n, 1u) << t.what;
        const uint64_t before = g_glr.hq_flushes;
        t.run(gl, pixels.data(), out.data());
        EXPECT_EQ(g_glr.hq_flushes, before + 1) << t.what;
        EXPECT_EQ(g_glr.hq_n, 0u) << t.what;
    }
}

TEST_F(GlWindowTiles, DrawsKeepTheirOrderAroundFillsAndCopies) {
    ASSERT_NE(hiw_ensure(0, 256), nullptr);
    std::string first;
    EXPECT_EQ(tile_faults(gl, interleaved_scene, &first), 0) << "first at " << first;
    EXPECT_EQ(tile_faults(gl, many_records_scene, &first), 0) << "first at " << first;
    EXPECT_GE(g_glr.hq_cmds, 300u);
}

// With the window queue unable to grow, every draw goes to the tiles at once, in order; and a
// queue that stops growing when full flushes itself before the draw it cannot take.
TEST_F(GlWindowTiles, WithTheQueueUnableToGrowPrimitivesAreStillDrawn) {
    ASSERT_NE(hiw_ensure(0, 256), nullptr);
    ASSERT_EQ(g_glr.hq_cap, 0u) << "the teardown gave the queue's memory back";
    g_glr.hq_refuse_growth = 1;
    std::string first;
    EXPECT_EQ(tile_faults(gl, interleaved_scene, &first), 0) << "first at " << first;
    EXPECT_EQ(tile_faults(gl, many_records_scene, &first), 0) << "first at " << first;
    EXPECT_EQ(g_glr.hq_cmds, 0u);
    EXPECT_EQ(g_glr.hq_cap, 0u);

    // Grown once (256 records), then full.
    g_glr.hq_refuse_growth = 0;
    gl->draw_flat_triangle(0, 0, 20, 0, 0, 20, 0x001F);
    flush_flat_batch_impl();
    ASSERT_EQ(g_glr.hq_cap, 256u);
    g_glr.hq_refuse_growth = 1;
    const uint64_t flushes = g_glr.hq_flushes;
    EXPECT_EQ(tile_faults(gl, many_records_scene, &first), 0) << "first at " << first;
    EXPECT_GT(g_glr.hq_flushes, flushes + 1) << "the full queue was flushed before a draw went at once";
    EXPECT_EQ(g_glr.hq_cap, 256u);
    g_glr.hq_refuse_growth = 0;
}

// While the window is on, the line quads of a batch carry line records: on the surface each run
// of consecutive quads is drawn as lines, whose diamond-exit rule leaves out the last pixel of a
// line; the tiles get the quads, which cover the line's end pixels too (a line from x 10 to 20
// is the quad from 10.0 to 21.0), exactly at the output scale.
TEST_F(GlWindowTiles, LineRunsAreLinesOnTheSurfaceAndQuadsInTheTiles) {
    ASSERT_NE(hiw_ensure(0, 256), nullptr);
    gl->fill_rect(0, 0, 256, 256, 0);
    flush_batches(SITE_SETTING);
    gl->draw_line(10, 5, 20, 5, 0x001F);                           // quad at 0
    gl->draw_line(30, 2, 30, 12, 0x001F);                          // quad at 6, the same run
    gl->draw_flat_triangle(100, 100, 120, 100, 100, 120, 0x03E0);  // 12 to 14
    gl->draw_line(40, 20, 50, 20, 0x001F);                         // quad at 15, a run of its own
    ASSERT_EQ(g_glr.fb_n, 21);
    ASSERT_EQ(g_glr.fbl_n, 3);
    const int at[3] = {0, 6, 15};
    const float ends[3][4] = {{10, 5, 20, 5}, {30, 2, 30, 12}, {40, 20, 50, 20}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(g_glr.fbl_at[k], at[k]) << k;
        EXPECT_EQ(g_glr.fbl[k][0].x, ends[k][0]) << k;
        EXPECT_EQ(g_glr.fbl[k][0].y, ends[k][1]) << k;
        EXPECT_EQ(g_glr.fbl[k][1].x, ends[k][2]) << k;
        EXPECT_EQ(g_glr.fbl[k][1].y, ends[k][3]) << k;
    }
    flush_flat_batch_impl();
    EXPECT_EQ(g_glr.fbl_n, 0);
    ASSERT_EQ(g_glr.hq_n, 1u);
    EXPECT_EQ(g_glr.hq[0].count, 21u) << "the tiles get the quads, not the lines";

    std::vector<uint16_t> one(64 * 32);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 64, 32, one.data()), 1);
    std::vector<uint32_t> tile(256 * 128);
    ASSERT_EQ(gl_read_display_argb(0, 0, 64, 32, tile.data(), 256 * 4, 256 * 128, nullptr, nullptr), 256 * 128);
    struct Probe {
        const char* what;
        int x, y;  // 1x on the surface, output pixels in the tile
        bool lit;
    } surface[] =
        {
            {"first pixel", 10, 5, true},        {"last but one", 19, 5, true},   {"end pixel", 20, 5, false},
            {"vertical start", 30, 2, true},     {"vertical end", 30, 12, false}, {"second run", 49, 20, true},
            {"second run's end", 50, 20, false},
        },
      tiles[] = {
          {"left edge", 40, 20, true},
          {"end pixel", 83, 23, true},
          {"past the end", 84, 21, false},
          {"before the start", 39, 21, false},
          {"above", 40, 19, false},
          {"below", 40, 24, false},
          {"vertical end", 123, 51, true},
          {"past the vertical", 121, 52, false},
          {"second run's end", 203, 83, true},
          {"past the second run", 204, 81, false},
      };
    for (const Probe& p : surface) EXPECT_EQ(one[(size_t)p.y * 64 + (size_t)p.x] == 0x001F, p.lit) << p.what;
    for (const Probe& p : tiles)
        EXPECT_EQ((tile[(size_t)p.y * 256 + (size_t)p.x] & 0xF8F8F8u) == 0xF80000u, p.lit) << "tile, " << p.what;
}

// In window mode a draw's wide pass waits in the queue too, with its target, offset and rows:
// the wide picture (margins from the replays, centre from the tile) equals the software
// rasteriser's enlarged wide picture, mask bits included.
TEST_F(GlWindowTiles, WideTargetGetsItsQueuedDrawsInOrder) {
    enum { WIDE_W = 426, MARGIN = 53, W = WIDE_W * K, H = 240 * K };
    ASSERT_NE(hiw_ensure(0, 320), nullptr);
    std::vector<uint16_t> sw_img(1024 * 512, 0);
    std::vector<uint32_t> a((size_t)W * H), b((size_t)W * H);
    const GpuBackend* backs[2] = {&SW_BACKEND, gl};
    uint16_t* imgs[2] = {sw_img.data(), s_vram};
    std::vector<uint32_t>* outs[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        const GpuBackend* g = backs[k];
        sw_renderer_rebind_vram(imgs[k]);
        if (k == 0) sw_renderer_set_scale(K);
        g->set_draw_area(0, 0, 319, 239);
        g->wide_configure(WIDE_W, MARGIN);
        g->wide_set_target(0);
        g->set_mask_bits(0, 0);
        g->wide_clear(0, 0, 240, 0x0421);
        g->fill_rect(0, 0, 320, 240, 0x0421);
        g->draw_flat_triangle(-40, 0, 100, 0, -40, 100, 0x001F);
        g->set_mask_bits(1, 0);
        g->draw_flat_rect(-50, 120, 120, 40, 0x03E0);
        g->set_mask_bits(0, 1);
        g->draw_flat_triangle(-53, 90, 200, 140, 300, 230, 0x7C00);
        g->set_mask_bits(0, 0);
        g->draw_flat_rect(250, 20, 110, 30, 0x7FFF);
        if (k == 1) {
            EXPECT_GT(g_glr.hq_n, 0u);
            EXPECT_EQ(g_glr.hq[0].wide_fbo, g_glr.wide_cur);
            EXPECT_EQ(g_glr.hq[0].xoff, MARGIN);
        }
        ASSERT_EQ(g->render_wide_display(outs[k]->data(), W * 4, 0, 0, 240), W * H);
        g->wide_configure(0, 0);
        if (k == 0) sw_renderer_set_scale(1);
    }
    sw_renderer_rebind_vram(s_vram);
    int faults = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] & 0xF8F8F8u) != (b[i] & 0xF8F8F8u) && !faults++)
            ADD_FAILURE() << "first at (" << i % W << "," << i / W << ") sw " << std::hex << a[i] << " gl " << b[i];
    EXPECT_EQ(faults, 0);
}
