// The renderer's half of render passes in a real context: a discarded pass gives back every
// surface bit for bit (writes outside its rectangle journaled first), a kept local view keeps
// only its colour, pictures of a generation are kept in phase order and presented late or
// dropped by their age, and a stereo pair is shown side by side while it is fresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gl_window_env.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_render_pass.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/gpu/gpu_backend.h"

namespace {

// Starts the renderer on this one block of video memory, paints known colours, runs passes or eye
// views over them, then reads surfaces, kept pictures or caught windows back to compare. The block
// and the globals g_glr and g_glp outlive a single test, so state is reset at the start of a test
// or put back at its end. A render pass also needs blending on and one capture taken, hence
// bring_up, then blend_one_frame, then gl_renderer_pass_begin.
uint16_t vram[1024 * 512];

// 15-bit colours, five bits a channel with red lowest. Bit 15 is clear in all four, so a fill's
// colour carries no mask bit.
constexpr uint16_t kBlue = 0x7C00, kRed = 0x001F, kGreen = 0x03E0, kWhite = 0x7FFF;

// One snapshot of everything a pass may touch. `hr` holds four bytes a pixel and `stencil` one,
// both at the surface's scale; `raw` and `cpu` are always 1024 x 512.
struct Surfaces {
    std::vector<uint8_t> hr, stencil, raw;
    std::vector<uint16_t> cpu;
};

Surfaces read_all() {
    // Pending draws must reach the surfaces first, or the snapshot would miss them.
    pass_flush_all();
    Surfaces s;
    const int S = g_glr.hr_scale;
    pass_verify_read(g_glr.hr_fbo, 0, 0, 1024 * S, 512 * S, 0, &s.hr);
    pass_verify_read(g_glr.raw_fbo, 0, 0, 1024, 512, 1, &s.raw);
    s.stencil.resize((size_t)1024 * S * 512 * S);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_glr.hr_fbo);
    // The vector has no room for row padding, so rows are packed to the byte; 4 is GL's default
    // and is put back for later reads.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, 1024 * S, 512 * S, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, s.stencil.data());
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    s.cpu.assign(vram, vram + 1024 * 512);
    return s;
}

// Surface pixel (x, y) at the surface's scale, as RGBA.
uint32_t hr_pixel(const Surfaces& s, int x, int y) {
    // x and y are already scaled: at scale 4, native (600, 300) is passed as (2400, 1200). Alpha
    // is left out of the result, so it can be compared with the kRgb constants.
    const size_t i = ((size_t)y * 1024 * g_glr.hr_scale + (size_t)x) * 4;
    return (uint32_t)s.hr[i] | (uint32_t)s.hr[i + 1] << 8 | (uint32_t)s.hr[i + 2] << 16;
}

// Reads one texel by attaching the texture to a temporary framebuffer. Packs it as hr_pixel does,
// red lowest and without alpha, and leaves no read framebuffer bound.
uint32_t tex_pixel(GLuint tex, int x, int y) {
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    uint8_t px[4] = {};
    p_glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    return (uint32_t)px[0] | (uint32_t)px[1] << 8 | (uint32_t)px[2] << 16;
}

// 5-bit channels widen by three bits, as the console's video output does.
constexpr uint32_t kRgbRed = 0x0000F8, kRgbGreen = 0x00F800, kRgbBlue = 0xF80000, kRgbWhite = 0xF8F8F8;

// A fresh renderer at `scale`: blue display area, a red square inside, green outside it.
const GpuBackend* bring_up(int scale) {
    const GpuBackend* gl = gl_test_backend(scale, vram);
    if (!gl) return nullptr;
    // The whole of video memory is drawable, so draws outside the 320 x 240 display are not
    // clipped away.
    gl->set_draw_area(0, 0, 1023, 511);
    gl->fill_rect(0, 0, 320, 240, kBlue);
    gl->fill_rect(16, 16, 16, 16, kRed);
    gl->fill_rect(600, 300, 32, 16, kGreen);
    // g_glp carries over from test to test, so both settings return to a known state here.
    g_glp.verify = -1;
    g_glp.force_refuse = 0;
    return gl;
}

// Temporal blending following guest flips, with one capture of the display.
void blend_one_frame() {
    // Mode 2 is the hold mode, whose in-between frames come from render passes. The capture made
    // by the present sets the size that pass pictures must have, and its picture becomes phase 0
    // of the next generation.
    gl_renderer_set_interpolation(1, 60.0, 120, 60.0, 2);
    gl_renderer_set_interpolation_source(1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
}

TEST(GlRenderPass, DiscardedPassGivesBackEverySurfaceBitForBit) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    const GpuBackend* gl = bring_up(4);
    ASSERT_NE(gl, nullptr);
    blend_one_frame();
    ASSERT_EQ(gl_renderer_pass_unavailable(), 0u);
    const Surfaces before = read_all();
    // Both counters are running totals, so only their change over the pass is checked.
    const uint64_t journaled = gl_renderer_pass_journaled(), leaks = gl_renderer_pass_leaks();

    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    gl->fill_rect(32, 32, 64, 64, kWhite);
    gl->draw_flat_triangle(100, 100, 200, 110, 150, 200, kRed);
    gl->fill_rect(600, 300, 8, 8, kWhite);  // outside: journaled, then drawn
    gl->vram_write(900, 400, kWhite);       // outside: journaled
    gl->fill_rect(604, 302, 2, 2, kRed);    // inside what the first journal entry saved
    pass_flush_all();
    EXPECT_EQ(hr_pixel(read_all(), 600 * 4, 300 * 4), kRgbWhite) << "the outside write was made";
    // The second argument 0 discards the pass; with 1 its picture would be kept under the phase
    // given first.
    gl_renderer_pass_end(0, 0);

    // Three writes fall outside the rectangle but only two are journaled. The 2 x 2 fill at (604,
    // 302) lies within columns 600 to 607 and rows 300 to 307, whose contents from before the pass
    // are already saved.
    EXPECT_EQ(gl_renderer_pass_journaled() - journaled, 2u);
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    const Surfaces after = read_all();
    EXPECT_TRUE(after.hr == before.hr) << "high-resolution colour";
    EXPECT_TRUE(after.stencil == before.stencil) << "stencil";
    EXPECT_TRUE(after.raw == before.raw) << "raw video memory";
    EXPECT_TRUE(after.cpu == before.cpu) << "1x video memory";
    unsetenv("PSX_RENDER_PASS_VERIFY");
}

TEST(GlRenderPass, RefusedBeginsChangeNothing) {
    const GpuBackend* gl = bring_up(2);
    ASSERT_NE(gl, nullptr);
    RenderPassGlDiag d{};
    gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 1u) << "no blending";
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 0);
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_status");
    blend_one_frame();
    // Each row breaks one condition: a zero width; 1000 + 25 = 1025, one column past the 1024;
    // half the capture's width; and joining a generation when none is open.
    struct Case {
        int x, y, w, h, open;
        const char* reason;
    } cases[] = {
        {0, 0, 0, 240, 1, "rect_range"},
        {1000, 0, 25, 10, 1, "rect_range"},
        {0, 0, 160, 240, 1, "capture_size"},      // pictures must be the blended capture's size
        {0, 0, 320, 240, 0, "generation_state"},  // no generation opened yet
    };
    for (const Case& c : cases) {
        // Gives each row the same start, with no generation left for the last one to join.
        render_pass_gen_reset();
        EXPECT_EQ(gl_renderer_pass_begin(c.x, c.y, c.w, c.h, c.open, 1, 0), 0) << c.reason;
        gl_renderer_pass_begin_diag(&d);
        EXPECT_STREQ(d.reason, c.reason);
        EXPECT_EQ(g_glr.pass_active, 0);
    }
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    // Rectangle and size are valid here, so it is the pass still open that refuses this begin.
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 0), 0);
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_active") << "one at a time";
    gl_renderer_pass_end(0, 0);
    gl_renderer_pass_force_refuse(1);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 2u);
    gl_renderer_pass_force_refuse(0);
}

TEST(GlRenderPass, KeptLocalViewKeepsColourOnly) {
    gl_renderer_set_cpu_auth_dual(1);
    const GpuBackend* gl = bring_up(2);
    ASSERT_NE(gl, nullptr);
    const Surfaces before = read_all();
    // Drops the marks made by the painting in bring_up, so those checked at the end come from the
    // view alone.
    std::memset(g_glr.present_dirty, 0, sizeof g_glr.present_dirty);
    ASSERT_EQ(gl_renderer_local_view_unavailable(), 0u);
    ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 320, 240), 1);
    // Makes the draw change the stencil as well as the colour; otherwise the check that the
    // stencil is given back would prove nothing.
    gl->set_mask_bits(1, 0);
    gl->draw_flat_rect(40, 40, 32, 32, kRed);
    gl->set_mask_bits(0, 0);
    pass_flush_all();
    const Surfaces during = read_all();
    // Native (50, 50), inside the red square, at scale 2: row 100 x 2048 + column 100 = 204900.
    // The stencil has one byte a pixel, so there is no factor of four.
    const size_t at = ((size_t)50 * 2 * 1024 * 2 + 50 * 2);
    ASSERT_NE(during.stencil[at], before.stencil[at]) << "the draw set the mask bit";
    const uint64_t commits = g_glp.local_commits;
    ASSERT_EQ(gl_renderer_local_view_end(1), 1);
    const Surfaces after = read_all();
    EXPECT_EQ(hr_pixel(after, 50 * 2, 50 * 2), kRgbRed) << "colour kept";
    EXPECT_EQ(after.stencil[at], before.stencil[at]) << "stencil given back";
    EXPECT_TRUE(after.cpu == before.cpu) << "1x video memory given back";
    // Indexed by row, then column, in tiles of 16 pixels: 320 x 240 covers 20 columns and 15 rows,
    // so [14][19] is the last tile marked.
    EXPECT_EQ(g_glr.present_dirty[0][0], 1) << "the rectangle is marked";
    EXPECT_EQ(g_glr.present_dirty[14][19], 1);
    EXPECT_EQ(g_glr.present_dirty[15][20], 0) << "nothing beyond it";
    EXPECT_EQ(g_glp.local_commits, commits + 1);
    EXPECT_EQ(gl_renderer_local_view_end(1), 0) << "none open";
    gl_renderer_set_cpu_auth_dual(0);
}

TEST(GlRenderPass, GenerationKeepsPicturesByPhaseThenAges) {
    const GpuBackend* gl = bring_up(1);
    ASSERT_NE(gl, nullptr);
    blend_one_frame();
    // The passes run out of phase order (last, first, middle), so the sorted order checked below
    // cannot come from the order of insertion.
    const struct {
        uint32_t alpha;
        uint16_t colour;
        uint32_t rgb;
    } passes[] = {{49152, kWhite, kRgbWhite}, {16384, kRed, kRgbRed}, {32768, kGreen, kRgbGreen}};
    bool open = true;
    for (const auto& p : passes) {
        ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, open, 1, 0), 1);
        // Only the first pass opens a generation; the next two join it.
        open = false;
        gl->fill_rect(0, 0, 320, 240, p.colour);
        gl_renderer_pass_end(p.alpha, 1);
    }
    const int slot = g_glp.write;
    const RenderPassGeneration& g = g_glp.gen[slot];
    // Three passes give four pictures, since the blue capture from blend_one_frame stands at phase
    // 0.
    ASSERT_EQ(g.count, 4u);
    const uint32_t phases[] = {0, 16384, 32768, 49152};
    const uint32_t colours[] = {kRgbBlue, kRgbRed, kRgbGreen, kRgbWhite};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g.phases[i], phases[i]) << i;
        EXPECT_EQ(tex_pixel(g_glp.gen_tex[slot][i], 100, 100), colours[i]) << "picture " << i;
    }

    // The flip moves the written generation to pending, and the next interval makes it current.
    // Presents draw from the current one, so this order matters.
    render_pass_gen_on_flip(0, 0, 0, 320, 240);
    ASSERT_EQ(g_glp.pending, slot);
    gl_test_catch_shots();  // a PNG writer that keeps the rows
    const std::string dir = std::string(testing::TempDir()) + "pass_dump";
    std::filesystem::create_directories(dir);
    // Armed before the interval starts, because that is when the files are written. The budget of
    // one generation is then used up.
    ASSERT_EQ(gl_renderer_pass_dump_arm(dir.c_str(), 1), 1);
    const uint64_t start = 1000000, span = 16666;
    render_pass_gen_on_interval(start, start + span);
    for (const char* name : {"/g000_00_a00000.png", "/g000_01_a16384.png", "/g000_02_a32768.png",
                             "/g000_03_a49152.png"})
        EXPECT_TRUE(std::filesystem::exists(dir + name)) << name;
    EXPECT_EQ(g_glp.dump_left, 0);
    ASSERT_EQ(g_glp.cur, slot);
    RenderPassDiag d0{}, d{};
    gl_renderer_pass_diag(&d0);
    EXPECT_EQ(d0.frame_images, 4u);
    // The product is taken before the division: 16666 x 11 / 10 = 18332, past the one span the
    // pictures were made for. The limit of four spans is inclusive: 66664 is still shown, while
    // 16666 x 41 / 10 = 68330 expires the generation and clears its `valid`.
    EXPECT_EQ(pass_gen_present(start + span * 11 / 10), 1) << "1.1 spans: the last picture, late";
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.late_presents, d0.late_presents + 1);
    EXPECT_EQ(d.pass_presents, d0.pass_presents + 1);
    EXPECT_EQ(pass_gen_present(start + span * 4), 1) << "4 spans: still shown";
    EXPECT_EQ(pass_gen_present(start + span * 41 / 10), 0) << "beyond 4 spans: expired";
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.expired, d0.expired + 1);
    EXPECT_EQ(g_glp.gen[slot].valid, 0);
}

TEST(GlRenderPass, WithdrawnPictureLeavesItsGeneration) {
    const GpuBackend* gl = bring_up(1);
    ASSERT_NE(gl, nullptr);
    blend_one_frame();
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    gl_renderer_pass_end(16384, 1);
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 0), 1);
    gl_renderer_pass_end(32768, 1);
    // Removes the picture at index 1 and closes the gap: phases 0, 16384, 32768 become 0, 32768.
    gl_renderer_pass_withdraw(16384);
    const RenderPassGeneration& g = g_glp.gen[g_glp.write];
    ASSERT_EQ(g.count, 2u);
    EXPECT_EQ(g.phases[1], 32768u);
}

TEST(GlRenderPass, StereoPairSideBySideWhileFresh) {
    ASSERT_NE(gl_test_picture_window(vram), nullptr);
    const GpuBackend* gl = gl_backend_get();
    gl->fill_rect(0, 0, 320, 240, kBlue);
    // With blending on, presents would hand their frames to the blend instead of drawing them
    // directly.
    gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);
    // The present count is later compared with an absolute 1, so it has to start from zero.
    gl_renderer_stereo_reset();
    ASSERT_EQ(gl_renderer_stereo_unavailable(), 0u);
    const std::string dir = std::string(testing::TempDir()) + "stereo_dump";
    std::filesystem::create_directories(dir);
    EXPECT_EQ(gl_renderer_stereo_dump_arm(std::string(400, 'd').c_str(), 3), 0) << "400 characters: refused";
    // A request for 150 is cut to 100, and the return value is the number granted.
    EXPECT_EQ(gl_renderer_stereo_dump_arm(dir.c_str(), 150), 100);
    const uint16_t eyes[2] = {kRed, kGreen};
    // Both eyes draw over the same rectangle in turn, and each end keeps its picture in the
    // staging pair. The display itself stays blue, as the stale present at the end shows.
    for (int eye = 0; eye < 2; ++eye) {
        ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
        gl->fill_rect(0, 0, 320, 240, eyes[eye]);
        ASSERT_EQ(gl_renderer_stereo_end(eye, 1), 1);
    }
    const int32_t views[2][3] = {{-32, 0, 0}, {32, 0, 0}};
    // The present lambda below overwrites this global counter, so its value is kept and put back
    // at the end.
    const uint64_t cycle = psx_cycle_count;
    ASSERT_EQ(gl_renderer_stereo_publish(7, cycle, views), 1);
    EXPECT_TRUE(std::filesystem::exists(dir + "/p000007_left.png"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/p000007_right.png"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/p000007_sbs.png"));
    StereoCaptureRecord rec[4];
    ASSERT_EQ(gl_renderer_stereo_capture_records(rec, 4), 1);
    EXPECT_EQ(rec[0].view[1][0], 32);
    EXPECT_EQ(gl_renderer_stereo_publish(8, cycle, views), 0) << "the staging pair is empty";
    ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    // The refused value leaves mode 1 in force, which the presents below rely on.
    EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);

    auto present = [](uint64_t frames_old) {
        psx_cycle_count = 5000000 + frames_old * g_psx_vblank_cycles;
        gl_test_shot_next();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        return gl_test_shot();
    };
    // Pins the pair's age to the base the lambda counts from, so `frames_old` is exactly its age
    // in guest frames.
    g_glp.pair[g_glp.pair_current].guest_cycle = 5000000;
    StereoPublished pub{};
    // The lambda returns a copy, which the reference keeps alive, so the second present does not
    // overwrite this shot.
    const GlTestShot& fresh = present(24);
    gl_renderer_stereo_diag(&pub);
    EXPECT_EQ(pub.presents, 1u) << "24 frames old: shown";
    ASSERT_EQ(fresh.w, 320u);
    auto rgb = [](const GlTestShot& s, int x, int y) {
        const uint8_t* p = s.rgb.data() + ((size_t)y * s.w + x) * 3;
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
    };
    // Two 4:3 pictures side by side are 8:3, so at 320 wide they are 120 rows high. Row 120 falls
    // inside them and row 10 in the black band above.
    EXPECT_EQ(rgb(fresh, 80, 120), kRgbRed) << "left eye on the left";
    EXPECT_EQ(rgb(fresh, 240, 120), kRgbGreen) << "right eye on the right";
    EXPECT_EQ(rgb(fresh, 160, 10), 0u) << "letterboxed to twice the aspect";
    const GlTestShot& stale = present(25);
    gl_renderer_stereo_diag(&pub);
    EXPECT_EQ(pub.presents, 1u) << "25 frames old: the guest frame";
    EXPECT_EQ(rgb(stale, 160, 120), kRgbBlue);
    // Puts the guest clock back for the tests that follow.
    psx_cycle_count = cycle;
    gl_renderer_stereo_reset();
}

TEST(GlRenderPass, DumpFolderTooLongIsRefused) {
    const std::string long_dir(400, 'g');
    gl_renderer_pass_dump_arm(long_dir.c_str(), 5);
    EXPECT_EQ(g_glp.dump_left, 0);
    // Dropping one character gives 399, the longest folder accepted here. The empty name comes
    // last, when there is a count of 5 for it to clear.
    gl_renderer_pass_dump_arm(long_dir.substr(1).c_str(), 5);
    EXPECT_EQ(g_glp.dump_left, 5);
    gl_renderer_pass_dump_arm("", 5);
    EXPECT_EQ(g_glp.dump_left, 0);
}

}  // namespace

namespace {

TEST(GlRenderPass, HeadsetEntriesRefuseDuringAPassAndWithoutTheBackEnd) {
    const GpuBackend* gl = bring_up(1);
    ASSERT_NE(gl, nullptr);
    EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0) << "the back end is not built in";
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
    // The same call succeeds once the eye view has ended, so the open pass is the sole cause of
    // this refusal.
    EXPECT_EQ(psx_mod_openxr_enable(0), 0) << "refused while a pass is open";
    OpenXrInput in{};
    // The caller states the size of its structure before the call.
    in.size = sizeof in;
    EXPECT_EQ(psx_mod_openxr_input(&in), 0);
    ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1);
    EXPECT_EQ(psx_mod_openxr_enable(0), 1);
    EXPECT_EQ(psx_mod_openxr_input(&in), 1);
    EXPECT_EQ(psx_mod_openxr_begin(1024, 512, 90.0), 0) << "no frame begins";
    EXPECT_EQ(psx_mod_openxr_end(1), 0);
}

}  // namespace
