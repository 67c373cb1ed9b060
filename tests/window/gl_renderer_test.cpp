// The OpenGL renderer's context, scale choice, coherence queue, diagnostics, settings and
// batching rules, on a hidden window under Xvfb (Mesa's software renderer).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gl_window_env.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/sw/sw_backend.h"

namespace {

// Gives each test a renderer at scale 1, zeroed video memory and a draw area over the whole 1024 x
// 512 surface. A test that needs another scale brings the renderer up again and repeats init with
// vram_ itself.
class GlRendererTest : public ::testing::Test {
protected:
    // A failed assertion here returns at once and GoogleTest skips the test body, so no test runs
    // without a window or a context. TearDown still runs.
    void SetUp() override {
        ASSERT_NE(gl_test_window(), nullptr) << "no OpenGL window";
        ASSERT_EQ(gl_test_bring_up(1), 1);
        gl_backend_get()->init(vram_);
        gl_backend_get()->set_draw_area(0, 0, 1023, 511);
    }
    // The renderer must not keep a pointer into this fixture.
    void TearDown() override {
        // The sync comes first, while vram_ is still the attached memory; init then points the
        // backend at the program-wide array, which outlives the fixture.
        gl_renderer_sync_cpu();
        gl_backend_get()->init(vram);
    }
    // 1 MiB of 16-bit pixels, zeroed again for each test because GoogleTest constructs a new
    // fixture object every time.
    uint16_t vram_[1024 * 512] = {};
};

}  // namespace

TEST(GlContext, ComesUpWithItsStartLines) {
    std::string log;
    ASSERT_EQ(gl_test_bring_up(1, &log), 1);
    EXPECT_NE(log.find("morvex: OpenGL context created ("), std::string::npos) << log;
    EXPECT_NE(log.find("morvex: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, "
                       "GPU copy/upload)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("morvex: GL textured batching = LLE\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("clamped"), std::string::npos) << "scale 1 prints no scale message";
}

TEST(GlContext, BudgetAndWindowEnvironmentAtScale8) {
    // llvmpipe's limit is 16384: scale 8 fits the device but not a 64 MiB budget.
    setenv("PSX_GL_VRAM_BUDGET_MB", "64", 1);
    std::string log;
    ASSERT_EQ(gl_test_bring_up(8, &log), 1);
    EXPECT_NE(log.find("morvex: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture "
                       "16384, budget 64 MiB); keeping VRAM at 1x and the displayed area at 7x "
                       "(high-resolution window)\n"),
              std::string::npos)
        << log;
    // With the window forbidden, the same request and budget now lower the scale itself: 8x
    // becomes 4x, and scale() reports 4.
    setenv("PSX_GL_HIRES_WINDOW", "0", 1);
    ASSERT_EQ(gl_test_bring_up(8, &log), 1);
    EXPECT_NE(log.find("morvex: GL internal scale 8x clamped to 4x (memory budget ; GPU max texture 16384, "
                       "budget 64 MiB)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(gl_backend_get()->scale(), 4);
    // The environment belongs to the process, so both variables must be gone before the last
    // bring-up, or they would also shape the context that later tests use.
    unsetenv("PSX_GL_HIRES_WINDOW");
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
    ASSERT_EQ(gl_test_bring_up(1), 1);
}

TEST(GlContext, WindowWithoutOpenGLIsRefused) {
    // Shut down first, so that the refusal is met without an existing context.
    gl_renderer_shutdown();
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_context(nullptr), 0);
    std::string log = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the message begins the output.
    EXPECT_EQ(log.rfind("morvex: GL context creation failed (", 0), 0u) << log;
    ASSERT_EQ(gl_test_bring_up(1), 1);
}

TEST(GlScale, ChoiceTable) {
    // A request, device texture limit, budget in MiB and window setting (null for unset), then the
    // expected whole-VRAM scale, output scale, window flag and reason code. For example, 16x needs
    // a surface 1024 x 16 = 16384 wide; a limit of 8192 stops the full surface at 8x, so the
    // window carries the request while VRAM stays at 1x.
    struct Case {
        int req, dim;
        uint64_t budget_mib;
        const char* hires;
        int hr, out, hiw, reason;
        const char* why;
    } cases[] = {
        {1, 16384, 2048, nullptr, 1, 1, 0, 0, "the start value"},
        {32, 16384, 2048, nullptr, 1, 32, 1, 0, "the window reaches the request"},
        {32, 16384, 2048, "0", 16, 16, 0, 3, "window forbidden: 32x fails the texture limit and the budget"},
        {16, 8192, 2048, nullptr, 1, 16, 1, 0, "full surface stops at 8x, the window takes 16x"},
        {8, 16384, 64, nullptr, 1, 7, 1, 1, "budget: full 4x, window 7x below the request"},
        {8, 16384, 64, "0", 4, 4, 0, 2, "budget clamp without the window"},
        {4, 16384, 0, nullptr, 4, 4, 0, 0, "no budget"},
        {40, 0, 0, "0", 32, 32, 0, 4, "above the ceiling"},
        {3, 16384, 2048, "1", 1, 3, 1, 0, "window forced"},
    };
    for (const Case& c : cases) {
        // Discards whatever the call prints. GoogleTest allows one stdout capture at a time, so
        // each must be ended before the next case starts one.
        testing::internal::CaptureStdout();
        GlScaleChoice r = gl_scale_choose(c.req, c.dim, c.budget_mib * 1048576ull, c.hires);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.hr_scale, c.hr) << c.why;
        EXPECT_EQ(r.out_scale, c.out) << c.why;
        EXPECT_EQ(r.hiw, c.hiw) << c.why;
        EXPECT_EQ(r.reason, c.reason) << c.why;
    }
}

// The text is a whole number of MiB. Unset, empty or partly numeric text gives the default of 2048
// MiB, while "0" is a real value and must not fall back to it. The last two rows pin the upper
// end: 16777217 is still taken, but a number one digit longer gives the default. The shifts need
// 64-bit operands, as the larger results do not fit in 32 bits.
TEST(GlScale, BudgetVariable) {
    const uint64_t def = 2147483648ull;
    struct {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {nullptr, def},
        {"", def},
        {"abc", def},
        {"12x", def},
        {"0", 0},
        {"64", 64ull << 20},
        {"16777216", 16777216ull << 20},
        {"16777217", 16777217ull << 20},
        {"167772170", def},
    };
    for (const auto& c : cases) EXPECT_EQ(gl_budget_parse(c.text), c.bytes) << (c.text ? c.text : "(unset)");
}

// Video memory wraps at 1024 columns and 512 rows, and the corners are inclusive. From x 1000, a
// width of 100 covers 24 columns up to 1023 and the other 76 at 0 to 75. Crossing both edges gives
// four pieces, the upper row of pieces first and left to right; an empty transfer queues nothing.
TEST_F(GlRendererTest, TransferQueuesItsWrappedPieces) {
    struct Case {
        int x, y, w, h;
        int n;
        GlRect want[4];
    } cases[] = {
        {1000, 0, 100, 1, 2, {{1, 1000, 0, 1023, 0}, {1, 0, 0, 75, 0}}},
        {0, 500, 1, 20, 2, {{1, 0, 500, 0, 511}, {1, 0, 0, 0, 7}}},
        {1020, 510, 8, 4, 4, {{1, 1020, 510, 1023, 511}, {1, 0, 510, 3, 511}, {1, 1020, 0, 1023, 1}, {1, 0, 0, 3, 1}}},
        {5, 5, 0, 3, 0, {}},
    };
    for (const Case& c : cases) {
        // Dropping the count forgets the previous case's pieces without uploading them.
        g_glr.up_nrects = 0;
        up_add_transfer(c.x, c.y, c.w, c.h);
        ASSERT_EQ(g_glr.up_nrects, c.n) << c.x << "," << c.y;
        for (int i = 0; i < c.n; ++i) {
            const GlRect& r = g_glr.up_rects[i];
            EXPECT_EQ(r.x0, c.want[i].x0);
            EXPECT_EQ(r.y0, c.want[i].y0);
            EXPECT_EQ(r.x1, c.want[i].x1);
            EXPECT_EQ(r.y1, c.want[i].y1);
        }
    }
    g_glr.up_nrects = 0;
}

TEST_F(GlRendererTest, SeventeenthDisjointUploadFlushesOnce) {
    // Starts from an empty queue, so that exactly 16 more rectangles fill it.
    flush_cpu_upload();
    uint64_t flushes_before = 0;
    uint64_t seq = gl_renderer_coh_total();
    // Each rectangle is five columns wide with a gap of five to the next, so none can merge and
    // each takes its own entry.
    for (int i = 0; i < 16; ++i) up_add(i * 10, 0, i * 10 + 4, 4);
    EXPECT_EQ(g_glr.up_nrects, 16);
    EXPECT_EQ(gl_renderer_coh_total(), seq) << "nothing uploaded yet";
    up_add(500, 100, 504, 104);
    EXPECT_EQ(g_glr.up_nrects, 1) << "the queue was applied, then the 17th added";
    GlCoherenceRecord r;
    // Only records made since seq was read are looked at. Applying the queue leaves one flush
    // record per rectangle, hence 16 for a single pass over a full queue.
    for (uint64_t i = seq; i < gl_renderer_coh_total(); ++i) {
        ASSERT_TRUE(gl_renderer_coh_get(i, &r));
        if (r.kind == GL_COH_FLUSH) ++flushes_before;
    }
    EXPECT_EQ(flushes_before, 16u);
    // Merging: same rows touching, contained, containing.
    g_glr.up_nrects = 0;
    // Inclusive corners make 9 and 10 neighbours, so the first two join as 0 to 19. The third lies
    // inside that and adds nothing; the later 0 to 100 swallows the entry.
    up_add(0, 0, 9, 9);
    up_add(10, 0, 19, 9);
    up_add(2, 2, 3, 3);
    EXPECT_EQ(g_glr.up_nrects, 1);
    EXPECT_EQ(g_glr.up_rects[0].x1, 19);
    up_add(0, 0, 100, 100);
    EXPECT_EQ(g_glr.up_nrects, 1);
    EXPECT_EQ(g_glr.up_rects[0].x1, 100);
    g_glr.up_nrects = 0;
}

TEST_F(GlRendererTest, PeekRefusesOutOfRangeAndDeferredPeekDelivers) {
    // Holds the one accepted request, which is 8 x 1 and ends exactly at the last column: 1016 + 8
    // = 1024. The refused ones pass an edge (1020 + 8 = 1028, 510 + 3 = 513), start below zero or
    // are empty.
    uint16_t buf[8] = {};
    struct {
        int x, y, w, h, ok;
    } cases[] = {
        {1020, 0, 8, 1, 0}, {0, 0, 0, 1, 0}, {-1, 0, 1, 1, 0}, {0, 510, 1, 3, 0}, {1016, 511, 8, 1, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(gl_renderer_fbo_peek(c.x, c.y, c.w, c.h, buf), c.ok) << c.x << "," << c.y;
    // The values must come back bit for bit, including 0x8001 with its top bit set, which is not
    // part of the colour.
    const uint16_t pixels[4] = {0x1234, 0x8001, 0x7FFF, 0x0421};
    gl_backend_get()->vram_transfer_in(40, 30, 4, 1, pixels);
    uint16_t out[4] = {};
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(40, 30, 4, 1, out), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], pixels[i]);
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(1020, 0, 8, 1, out), 0);
}

// Records are addressed by a running sequence number, not by a slot. After 70000 records the
// oldest one kept is 70000 - 65536 = 4464 past base; the one before it has been overwritten, and
// number 70000 has not been written yet. The kept record's x0 is 4464 & 1023 = 368, which shows
// that the slot holds the right record.
TEST_F(GlRendererTest, CoherenceRingKeepsTheLast65536) {
    uint64_t base = gl_renderer_coh_total();
    for (int i = 0; i < 70000; ++i) coh_record(GL_COH_DRAW, i & 1023, 0, 0, 0);
    GlCoherenceRecord r;
    EXPECT_TRUE(gl_renderer_coh_get(base + 4464, &r));
    EXPECT_EQ(r.x0, 4464 & 1023);
    EXPECT_TRUE(gl_renderer_coh_get(base + 69999, &r));
    EXPECT_FALSE(gl_renderer_coh_get(base + 4463, &r));
    EXPECT_FALSE(gl_renderer_coh_get(base + 70000, &r));
    EXPECT_STREQ(gl_renderer_coh_kind_name(GL_COH_COPY_SRC), "copy_src");
}

TEST_F(GlRendererTest, PackOfASurfaceTexel) {
    // Empties the upload queue first, so that no waiting upload can land over the texel after the
    // clear.
    flush_cpu_upload();
    hr_begin(0);
    // glClear obeys the scissor box, so only texel (0, 0) changes.
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(0, 0, 1, 1);
    p_glClearColor(1.0f, 0.0f, 0.5f, 0.6f);
    p_glClear(GL_COLOR_BUFFER_BIT);
    draw_reset();
    uint16_t out = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, &out), 1);
    EXPECT_EQ(out, 0xC01F);
}

TEST_F(GlRendererTest, StateOperations) {
    const GpuBackend* b = gl_backend_get();
    struct {
        int in, want;
    } scales[] = {{0, 1}, {40, 32}, {5, 5}};
    for (const auto& c : scales) {
        // The request is held within 1 to 32 and only stored.
        b->set_scale(c.in);
        EXPECT_EQ(g_glr.req_scale, c.want);
        EXPECT_EQ(b->scale(), 1) << "the effective scale stays until the context applies the request";
    }
    b->set_texture_filter(7);
    EXPECT_EQ(b->texture_filter(), 0);
    EXPECT_EQ(sw_texture_filter(), 1) << "7 is not 0, so the software filter is on";
    b->set_texture_filter(0);
    // One of the three values is zero, so the perspective data is not accepted.
    b->set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(g_glr.pq_valid, 0);
    // Positions are in 1/65536 of a pixel, so 1 << 16 puts the first corner at x 1.0. The next
    // draw uses the state up, so it cannot move a later primitive.
    b->set_precise_triangle(1, 1 << 16, 0, 0, 0, 0, 0);
    b->draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
    EXPECT_EQ(g_glr.pc_valid, 0) << "precise state is one-shot";
}

TEST_F(GlRendererTest, CheckBitOnRebuildsStencilOffDoesNot) {
    const GpuBackend* b = gl_backend_get();
    // Starts with checking off, so that the next call is certain to be an off-to-on change, the
    // one that must rebuild the stencil.
    b->set_mask_bits(0, 0);
    uint64_t n = g_glr.stencil_rebuilds;
    b->set_mask_bits(0, 1);
    EXPECT_EQ(g_glr.stencil_rebuilds, n + 1);
    b->set_mask_bits(0, 0);
    EXPECT_EQ(g_glr.stencil_rebuilds, n + 1);
}

// Three vertices a triangle make 2730 x 3 = 8190, the most a batch takes. The flush happens when
// the next triangle arrives, not when the batch becomes full, so the count then restarts at 3.
TEST_F(GlRendererTest, FullBatchFlushesBeforeThe2731stTriangle) {
    const GpuBackend* b = gl_backend_get();
    b->set_semi_transparency(0, 0);
    flush_batches(SITE_SETTING);
    for (int i = 0; i < 2730; ++i) b->draw_flat_triangle(0, 0, 2, 0, 0, 2, 0x1F);
    EXPECT_EQ(g_glr.fb_n, 8190);
    b->draw_flat_triangle(0, 0, 2, 0, 0, 2, 0x1F);
    EXPECT_EQ(g_glr.fb_n, 3);
    flush_batches(SITE_SETTING);
}

namespace {

// A right triangle with 8-pixel legs whose corners are x, y, u, v. Page 0x108 is 15-bit direct
// colour at x 512, so the palette position is not read and the texels lie clear of the drawn area.
void tex_tri(const GpuBackend* b, int x = 0) {
    b->draw_textured_triangle(x, 0, 0, 0, x + 8, 0, 8, 0, x, 8, 0, 8, 0, 480, 0x108);
}

// The first of the nine counters is not a flush reason, so reason k is at index 1 + k and k must
// stay within 0 to 7.
uint64_t tex_reason(int k) {
    uint64_t d[9];
    gl_renderer_batch_diag(d);
    return d[1 + k];
}

}  // namespace

TEST_F(GlRendererTest, TexturedBatchKeepsDrawingOrderAndFillsTo8190) {
    const GpuBackend* b = gl_backend_get();
    b->set_semi_transparency(0, 0);
    flush_batches(SITE_SETTING);
    // Flat, textured, flat: each starts its own batch, in order.
    b->draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x1F);
    EXPECT_EQ(g_glr.fb_n, 3);
    // At most one of the two batches holds vertices at a time: starting one kind flushes the
    // other, which is what keeps the drawing order.
    tex_tri(b);
    EXPECT_EQ(g_glr.fb_n, 0);
    EXPECT_EQ(g_glr.tb_n, 3);
    b->draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x1F);
    EXPECT_EQ(g_glr.tb_n, 0);
    EXPECT_EQ(g_glr.fb_n, 3);
    flush_batches(SITE_SETTING);
    // Read after the flush above, so that reason 6 can change only through the batch filling up.
    // It stays put at 8190 vertices and rises by one with the triangle after that.
    uint64_t cap = tex_reason(6);
    for (int i = 0; i < 2730; ++i) tex_tri(b);
    EXPECT_EQ(g_glr.tb_n, 8190);
    EXPECT_EQ(tex_reason(6), cap);
    tex_tri(b);
    EXPECT_EQ(g_glr.tb_n, 3);
    EXPECT_EQ(tex_reason(6), cap + 1);
    flush_batches(SITE_SETTING);
}

// Each textured flush is counted and timed; the timing covers the flush and ends with it.
TEST_F(GlRendererTest, TexturedFlushesAreCountedAndTimed) {
    const GpuBackend* b = gl_backend_get();
    flush_batches(SITE_SETTING);
    GlBatchCounters before{}, after{};
    gl_renderer_batch_counters(&before);
    // These two triangles share one batch and so one flush; the single triangle after them makes
    // the second.
    tex_tri(b);
    tex_tri(b, 20);
    flush_batches(SITE_SETTING);
    tex_tri(b);
    flush_batches(SITE_SETTING);
    gl_renderer_batch_counters(&after);
    EXPECT_EQ(after.textured_flushes, before.textured_flushes + 2);
    EXPECT_GT(after.textured_flush_ms, before.textured_flush_ms);
    EXPECT_EQ(g_glr.cw_flush_depth, 0);
    EXPECT_EQ(after.queued, before.queued) << "no window tiles at 1x";
}

TEST_F(GlRendererTest, BlendModesShareTheDualSourceClassOnlyWithoutChecking) {
    const GpuBackend* b = gl_backend_get();
    // Two blend modes, whether mask checking is on, and whether the second triangle should join
    // the first one's batch.
    struct Row {
        int mode_a, mode_b, check, shared;
    } rows[] = {
        {1, 3, 0, 1},                // class 4 for both
        {1, 3, 1, 0},                // checking: classes 1 and 3
        {0, 1, 0, 1}, {2, 2, 0, 1},  // subtractive: class 2, never 4, but equal classes join
        {1, 2, 0, 0},
    };
    for (const Row& r : rows) {
        flush_batches(SITE_SETTING);
        b->set_mask_bits(0, r.check);
        b->set_semi_transparency(1, r.mode_a);
        tex_tri(b, 0);
        // Read before the second triangle, which may replace the batch and its class.
        int cls_a = g_glr.tb_semi;
        b->set_semi_transparency(1, r.mode_b);
        tex_tri(b, 100);  // apart, so two-pass classes may share a batch
        // Six vertices mean that the second triangle joined; otherwise it flushed the first and
        // the count is 3.
        EXPECT_EQ(g_glr.tb_n == 6, r.shared == 1) << r.mode_a << "/" << r.mode_b << " check " << r.check;
        // The condition covers both tests before the question mark: checking or subtraction keeps
        // the mode as its own class, and the other modes become class 4.
        int want = r.check || r.mode_a == 2 ? r.mode_a : 4;
        EXPECT_EQ(cls_a, want) << r.mode_a << " check " << r.check;
        b->set_mask_bits(0, 0);
    }
    b->set_semi_transparency(0, 0);
    flush_batches(SITE_SETTING);
}

// A two-pass class runs its first pass over the whole batch before the second, which gives the
// wrong blend where primitives overlap. These cover columns 0 to 8 and 4 to 12, so the first must
// be flushed before the second is queued.
TEST_F(GlRendererTest, OverlappingTwoPassPrimitivesDoNotShareABatch) {
    const GpuBackend* b = gl_backend_get();
    flush_batches(SITE_SETTING);
    b->set_semi_transparency(1, 2);
    tex_tri(b, 0);
    tex_tri(b, 4);
    EXPECT_EQ(g_glr.tb_n, 3) << "the second subtractive triangle overlaps the first";
    b->set_semi_transparency(0, 0);
    flush_batches(SITE_SETTING);
}

// Textures and palettes are sampled from the packed copy of video memory. An entry drawn by OpenGL
// is missing there until the waiting batch has been flushed and the surface packed, so both must
// happen before the triangle is queued.
TEST_F(GlRendererTest, PaletteRowDrawnSinceThePackFlushesAndPacks) {
    const GpuBackend* b = gl_backend_get();
    b->set_semi_transparency(0, 0);
    flush_batches(SITE_SETTING);
    gl_renderer_sync_cpu();
    ASSERT_FALSE(g_glr.pack_dirty.valid);
    // A palette entry drawn by OpenGL; the 8-bit page at x 512 is clean.
    b->draw_flat_rect(10, 480, 1, 1, 0x7C00);
    EXPECT_TRUE(g_glr.pack_dirty.valid);
    // The palette row starts at (0, 480), so the entry drawn at x 10 belongs to it. Packing clears
    // the dirty area, which then grows again only by this triangle, at rows 0 to 8.
    b->draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 480, 0x88);
    // Only the new triangle's own area is left to pack.
    EXPECT_LT(g_glr.pack_dirty.y1, 480) << "the palette was sampled without packing";
    EXPECT_EQ(g_glr.tb_n, 3);
    flush_batches(SITE_SETTING);
}

TEST_F(GlRendererTest, LineAfterBloomSourceTriangleStartsItsOwnBatch) {
    // Runs at 2x, unlike the fixture, so init has to be repeated for the new context.
    ASSERT_EQ(gl_test_bring_up(2), 1);
    gl_backend_get()->init(vram_);
    gl_renderer_set_bloom(0.5f);
    const GpuBackend* b = gl_backend_get();
    // The precise corners equal the whole-pixel ones drawn below; 8 << 16 is 8.0. With the depths
    // that follow, they mark the triangle as a bloom source.
    b->set_precise_triangle(1, 0, 0, 8 << 16, 0, 0, 8 << 16);
    b->set_depth_triangle(1, 100.0f, 100.0f, 100.0f);
    b->draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x1F);
    ASSERT_EQ(g_glr.fb_n, 3);
    ASSERT_EQ(g_glr.fb_b3d, 1);
    b->draw_line(0, 10, 20, 10, 0x3E0);
    // A line is queued as two triangles, six vertices. Had it joined the batch, the count would be
    // 9 and it would carry the triangle's bloom class.
    EXPECT_EQ(g_glr.fb_n, 6) << "the line did not join the triangle's batch";
    EXPECT_EQ(g_glr.fb_b3d, 0);
    EXPECT_EQ(g_glr.fb_gate, 0);
    flush_batches(SITE_SETTING);
    // The setting outlives this test's fixture, so it is put back to off.
    gl_renderer_set_bloom(0.0f);
}

// The backdrop gate of a triangle inside the 4:3 centre of a wide target stays with it: the line
// drawn next starts a batch of its own, with the gate clear.
TEST_F(GlRendererTest, LineAfterGatedTriangleStartsItsOwnBatch) {
    ASSERT_EQ(gl_test_bring_up(2), 1);
    const GpuBackend* b = gl_backend_get();
    b->init(vram_);
    // 426 is the 320-pixel picture plus a margin of 53 on each side.
    b->wide_configure(426, 53);
    b->wide_set_target(0);
    // The gate by place alone, without the widescreen layer's backdrop phase.
    const int32_t phase = g_ws_bd_phase_mode;
    g_ws_bd_phase_mode = 0;
    b->draw_flat_triangle(60, 20, 90, 20, 60, 50, 0x1F);
    // The gate is decided while the triangle is queued, so the global can be restored before the
    // checks; later tests then see its old value.
    g_ws_bd_phase_mode = phase;
    ASSERT_EQ(g_glr.fb_n, 3);
    ASSERT_EQ(g_glr.fb_gate, 1) << "the triangle lies inside the centre";
    b->draw_line(60, 60, 90, 60, 0x3E0);
    EXPECT_EQ(g_glr.fb_n, 6) << "the line did not join the triangle's batch";
    EXPECT_EQ(g_glr.fb_gate, 0);
    flush_batches(SITE_SETTING);
    // Turns the wide target off again for the tests that follow.
    b->wide_configure(0, 0);
}

// The class pair of a textured primitive under each policy; the build's is the first.
TEST(GlBatchPolicy, ClassTable) {
    // A blend of -1 is opaque and 0 to 3 are the blend modes. Each expected pair is the class and
    // the flag that refuses batching. Opaque primitives never get that flag, even from a bank that
    // may not batch.
    struct Case {
        int blend, check, batchable;
        GlBatchClass lle, hle;
        const char* why;
    } cases[] = {
        {-1, 0, 1, {-1, 0}, {4, 0}, "opaque: its own class; the other policy batches all but subtraction"},
        {-1, 1, 1, {-1, 0}, {-1, 0}, "opaque, checking"},
        {-1, 0, 0, {-1, 0}, {4, 0}, "opaque is never refused batching"},
        {0, 0, 1, {4, 0}, {4, 0}, "average: one dual-source pass"},
        {1, 0, 1, {4, 0}, {4, 0}, "add"},
        {3, 0, 1, {4, 0}, {4, 0}, "quarter add"},
        {2, 0, 1, {2, 0}, {2, 0}, "subtract keeps its two passes"},
        {1, 1, 1, {1, 0}, {1, 0}, "checking keeps the blend's own class"},
        {3, 1, 1, {3, 0}, {3, 0}, "quarter add, checking"},
        {0, 0, 0, {4, 1}, {4, 0}, "a bank that may not batch"},
        {2, 1, 0, {2, 1}, {2, 1}, "subtract from such a bank"},
    };
    for (const Case& c : cases) {
        GlBatchClass l = gl_batch_policy_lle(c.blend, c.check, c.batchable);
        GlBatchClass h = gl_batch_policy_hle(c.blend, c.check, c.batchable);
        // The build's own classifier must agree with the LLE policy row by row. Selecting the
        // other policy would change these expectations and the name checked at the end.
        GlBatchClass k = gl_batch_classify(c.blend, c.check, c.batchable);
        EXPECT_EQ(l.cls, c.lle.cls) << c.why;
        EXPECT_EQ(l.not_batchable, c.lle.not_batchable) << c.why;
        EXPECT_EQ(h.cls, c.hle.cls) << c.why;
        EXPECT_EQ(h.not_batchable, c.hle.not_batchable) << c.why;
        EXPECT_EQ(k.cls, c.lle.cls) << c.why;
        EXPECT_EQ(k.not_batchable, c.lle.not_batchable) << c.why;
    }
    EXPECT_STREQ(gl_batch_policy_name(), "LLE");
}

TEST(GlSettings, StoredValues) {
    // Values very close to 1 snap to exactly 1, and larger ones stop at 3.
    gl_renderer_set_post_gamma(1.004f);
    EXPECT_EQ(gl_renderer_get_post_gamma(), 1.0f);
    gl_renderer_set_post_gamma(10.0f);
    EXPECT_EQ(gl_renderer_get_post_gamma(), 3.0f);
    gl_renderer_set_post_gamma(1.0f);
    // A zero denominator is refused in favour of 4:3; the return value is the numerator in force.
    EXPECT_EQ(gl_renderer_set_display_aspect(16, 0), 4);
    EXPECT_EQ(g_glr.aspect_den, 3);
    gl_renderer_set_texture_lod(1, 40);
    EXPECT_EQ(gl_renderer_anisotropy(), 16);
    gl_renderer_set_texture_lod(0, 1);
    // The variable wins over the value passed in and is read when the setter runs, so it must be
    // set before the call. After it is removed, the setter runs again to store a real 0.
    setenv("PSX_BLOOM", "0.8", 1);
    gl_renderer_set_bloom(0.0f);
    EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 0.8f);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1) << "bloom classes primitives";
    unsetenv("PSX_BLOOM");
    gl_renderer_set_bloom(0.0f);
    // An unknown mode is stored as 0 although the call returns 1, so the getter is what shows the
    // result.
    EXPECT_EQ(gl_renderer_set_post_aa(7), 1);
    EXPECT_EQ(gl_renderer_post_aa(), 0);
    gl_renderer_set_dithering(3);
    EXPECT_EQ(gl_renderer_dithering(), 0);
    gl_renderer_set_dithering(2);
    EXPECT_EQ(gl_renderer_dithering(), 2);
    gl_renderer_set_dithering(1);
    // A strength above 1 is stored as 1.
    gl_renderer_set_scanlines(1, 4.0f);
    float strength = 0;
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
    EXPECT_EQ(strength, 1.0f);
    gl_renderer_set_scanlines(0, 0.5f);
}

TEST(GlDiag, SitesAndScaleInfo) {
    uint32_t sites[3];
    uint64_t counts[3];
    // The last argument is the arrays' capacity, and the returned count must not exceed it.
    EXPECT_LE(gl_renderer_batch_sites(1, sites, counts, 3), 3);
    GlScaleInfo info = {};
    ASSERT_EQ(gl_test_bring_up(2), 1);
    EXPECT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.requested, 2);
    EXPECT_EQ(info.output, 2);
    // The surface is the 1024-column video memory at the requested 2x.
    EXPECT_EQ(info.surface_w, 2048);
    EXPECT_EQ(info.device_dim, 16384);
    gl_renderer_shutdown();
    // The structure still holds the values from the 2x context, so the zeros below show that a
    // refused query overwrites them.
    EXPECT_EQ(gl_renderer_scale_info(&info), 0);
    EXPECT_EQ(info.output, 0);
    EXPECT_EQ(info.surface_w, 0);
    // Other tests in the same process expect a live context, so the shutdown is undone.
    ASSERT_EQ(gl_test_bring_up(1), 1);
}
