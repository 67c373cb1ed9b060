// The render thread against the immediate OpenGL backend: every GP0 fixture gives the same
// video memory with 1 and 2 frames in flight, with borrows every few frames and a stop in the
// middle of a frame; the start's rules and the present thread's start.
#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "diag/diag.h"
#include "gl_fixture_stream.h"
#include "gl_window_env.h"
#include "render/gl/gl_internal.h"
#include "render/effects/frame_gen.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

std::vector<std::string> fixture_names() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(GPU_FIXTURE_DIR))
        if (e.path().extension() == ".gpu") files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

struct Variant {
    int frames;   // frames in flight
    int stop_at;  // stop the render thread before this step (-1: never)
    const char* what;
    int frame_gen;  // forced frame generation, a present of one of two buffers at every frame end
};

// Runs the stream; a frame ends every four steps and every third frame borrows the context.
// Each expectation reads video memory (a borrow) and notes whether it held.
void run_threaded(const std::vector<Step>& steps, const Variant& v, std::vector<int>* held) {
    int frame = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        if ((int)i == v.stop_at) gl_renderer_render_thread_stop();
        if (s.op == '0')
            for (uint32_t w : s.words) gp0({w});
        else if (s.op == '1')
            gp1(s.words[0]);
        else {
            gl_renderer_sync_cpu();
            held->push_back(px((int)s.words[0], (int)s.words[1]) == s.words[2]);
        }
        if (i % 4 == 3) {
            if (v.frame_gen) gl_renderer_present_vram(0, (frame % 2) * 256, 320, 240, 0, 1);
            if (++frame % 3 == 0) gl_renderer_render_thread_sync("test");
            gl_renderer_render_thread_frame_boundary();
        }
    }
}

class GlRenderThread : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(GlRenderThread, EveryFixtureMatchesTheImmediateBackend) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(GetParam()), 1);
    const std::vector<std::string> files = fixture_names();
    ASSERT_FALSE(files.empty());
    std::vector<uint16_t> ref(1024 * 512);
    for (const std::string& f : files) {
        const std::vector<Step> steps = read_fixture(f);
        // The immediate backend's run, with the render thread never started.
        fresh_gl_gpu();
        std::vector<int> ref_held;
        run_threaded(steps, Variant{0, 0, "immediate"}, &ref_held);
        gl_renderer_sync_cpu();
        std::copy(vram, vram + 1024 * 512, ref.begin());
        const Variant variants[] = {
            {1, -1, "1 frame in flight"},
            {2, -1, "2 frames in flight"},
            {2, (int)steps.size() / 2 + 1, "stopped in the middle of a frame"},
            {2, -1, "frames recorded for frame generation", 1},
        };
        for (const Variant& v : variants) {
            fresh_gl_gpu();
            if (v.frame_gen) {
                setenv("PSX_FRAME_GEN_FORCE", "1", 1);
                gl_renderer_set_frame_generation(1);
                gl_renderer_frame_gen_configure(144.0, 29.97);
            }
            ASSERT_EQ(gl_renderer_render_thread_start(v.frames), 1) << f;
            ASSERT_EQ(gr_active_backend(), gl_rt_backend()) << f;
            std::vector<int> held;
            run_threaded(steps, v, &held);
            gl_renderer_sync_cpu();
            gl_renderer_render_thread_stop();
            if (v.frame_gen) {
                EXPECT_GT(g_fg.flips, 0u) << f;
                gl_renderer_set_frame_generation(0);
                unsetenv("PSX_FRAME_GEN_FORCE");
            }
            EXPECT_EQ(gr_active_backend(), gl_backend_get());
            EXPECT_EQ(held, ref_held) << f << ", " << v.what << ": the expectations that held differ";
            int diffs = 0, first = -1;
            for (int i = 0; i < 1024 * 512; ++i)
                if (vram[i] != ref[i] && !diffs++) first = i;
            EXPECT_EQ(diffs, 0) << f << " at " << GetParam() << "x, " << v.what << ": first at (" << first % 1024 << ","
                                << first / 1024 << ") " << std::hex << vram[first] << " want " << ref[first];
        }
    }
    gr_install_backend(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlRenderThread, ::testing::Values(1, 2));

TEST(GlRenderThreadStart, FramesRefusalsAndThePresentThread) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    struct Case {
        int asked, limit;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {8, 8}, {20, 8}};
    for (const Case& c : cases) {
        fresh_gl_gpu();
        ASSERT_EQ(gl_renderer_render_thread_start(c.asked), 1) << c.asked;
        RtStats st;
        rt_get_stats(&st);
        EXPECT_EQ(st.max_frames_ahead, c.limit) << c.asked;
        gl_renderer_render_thread_stop();
    }

    fresh_gl_gpu();
    const int before = thread_count();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    EXPECT_EQ(thread_count(), before + 1);
    EXPECT_EQ(gl_renderer_render_thread_start(2), 1) << "already running";
    EXPECT_EQ(thread_count(), before + 1) << "no second thread";
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);

    fresh_gl_gpu();
    gp1(0x08000010u);  // a 24-bit display
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0);
    EXPECT_EQ(gr_active_backend(), gl_backend_get());
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    fresh_gl_gpu();
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "dual authority";
    gl_renderer_set_cpu_auth_dual(0);

    fresh_gl_gpu();
    gl_renderer_set_present_thread(1, 3);
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("morvex: present thread on (3 slots)\n"), std::string::npos) << out;
    // A present goes through the ring to the render thread, which swaps through the present thread.
    gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0x02001F00u, 0x00000000u, 0x00F00140u});
    for (int i = 0; i < 4; ++i) {
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_render_thread_frame_boundary();
    }
    gl_renderer_render_thread_sync("test");
    char json[2048];
    gl_renderer_render_thread_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"presents\":4,"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"present_thread\":{\"active\":1,\"slots\":3,"), std::string::npos) << json;
    gl_renderer_render_thread_stop();
    gl_renderer_set_present_thread(0, 3);
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
    gr_install_backend(nullptr);
}

namespace {

// A save-state menu plane of one colour (0xAARRGGBB words, BGRA bytes) and a screenshot link that
// keeps the window's pixels; the getters note every thread that called them.
std::vector<uint32_t> g_plane(16 * 12, 0xFF3366CCu);
std::vector<std::thread::id> g_getter_threads;
int g_done = 0, g_taken = 0;
std::vector<uint8_t> g_shot;
uint32_t g_shot_w = 0, g_shot_h = 0;
std::string g_shot_path;

int plane_menu(const uint32_t** px, int* w, int* h) {
    g_getter_threads.push_back(std::this_thread::get_id());
    *px = g_plane.data();
    *w = 16;
    *h = 12;
    return 1;
}
void plane_done() { ++g_done; }
int shot_take(char* path, int size) {
    if (g_taken++) return 0;
    std::snprintf(path, (size_t)size, "%s", g_shot_path.c_str());
    return 1;
}
void shot_done(int) {}
int shot_png(FILE*, const uint8_t* rgb, uint32_t w, uint32_t h) {
    g_shot.assign(rgb, rgb + 3u * w * h);
    g_shot_w = w;
    g_shot_h = h;
    return 1;
}

}  // namespace

TEST(GlRenderThreadPresent, OverlayPlanesTravelInTheRecordAndAreDrawn) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    fresh_gl_gpu();
    g_shot_path = (std::filesystem::temp_directory_path() / "rth_plane.png").string();
    GlPresentLinks links{};
    links.menu_image = plane_menu;
    links.osd_present_done = plane_done;
    links.shot_take = shot_take;
    links.shot_done = shot_done;
    links.png_write_rgb = shot_png;
    gl_renderer_set_present_links(&links);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0x02001F00u, 0x00000000u, 0x00F00140u});
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_sync("test");
    gl_renderer_render_thread_stop();
    gl_renderer_set_present_links(nullptr);
    std::filesystem::remove(g_shot_path);

    ASSERT_FALSE(g_getter_threads.empty());
    for (const std::thread::id& t : g_getter_threads)
        EXPECT_EQ(t, std::this_thread::get_id()) << "a presenter getter ran on the render thread";
    EXPECT_EQ(g_done, 1) << "the overlay is handed over once, when the present is recorded";
    ASSERT_GT(g_shot_w, 0u) << "the render thread took no screenshot";
    // The menu plane covers the whole window, opaque, over the red picture.
    for (uint32_t y : {0u, g_shot_h / 2, g_shot_h - 1})
        for (uint32_t x : {0u, g_shot_w / 2, g_shot_w - 1}) {
            const uint8_t* p = &g_shot[3u * (y * g_shot_w + x)];
            EXPECT_EQ((int)p[0], 0x33) << x << "," << y;
            EXPECT_EQ((int)p[1], 0x66) << x << "," << y;
            EXPECT_EQ((int)p[2], 0xCC) << x << "," << y;
        }
    gr_install_backend(nullptr);
}

namespace {

// The whole wide target of base 0, W columns by 512 rows; empty when it cannot be read.
std::vector<uint32_t> wide_dump(const GpuBackend* b, int W) {
    std::vector<uint32_t> all((size_t)W * 512);
    uint32_t w = 0, h = 0;
    if (b->wide_dump_full(all.data(), (int)all.size(), &w, &h, 0) != W * 512) all.clear();
    return all;
}

// Native-wide calls through a backend table; returns the whole target of base 0.
std::vector<uint32_t> wide_sequence(const GpuBackend* b) {
    enum { W = 426, M = 53 };
    b->set_draw_area(0, 0, 319, 239);
    b->wide_configure(W, M);
    b->wide_set_view(1, 0, 0, 0);
    b->wide_set_target(0);
    b->wide_clear(0, 0, 240, 0x001F);
    b->draw_flat_triangle(-40, 0, -10, 0, -40, 100, 0x03E0);
    b->draw_flat_rect(300, 20, 60, 30, 0x7C00);
    b->wide_clear_margins(0, 150, 20, 0x7FFF, 3);
    b->wide_disable_target();
    b->draw_flat_rect(0, 0, 8, 8, 0x1234);  // no wide target: only the 4:3 surface
    std::vector<uint32_t> all = wide_dump(b, W);
    b->wide_configure(0, 0);
    return all;
}

}  // namespace

TEST(GlRenderThreadWide, NativeWideTargetsThroughTheRingMatchTheImmediateBackend) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    fresh_gl_gpu();
    const std::vector<uint32_t> direct = wide_sequence(gl_backend_get());
    ASSERT_FALSE(direct.empty());
    fresh_gl_gpu();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const std::vector<uint32_t> threaded = wide_sequence(gl_backend_get());
    gl_renderer_render_thread_stop();
    ASSERT_EQ(threaded.size(), direct.size());
    size_t differ = 0;
    for (size_t i = 0; i < direct.size(); ++i) differ += direct[i] != threaded[i];
    EXPECT_EQ(differ, 0u) << "pixels of the wide target that differ";
    gr_install_backend(nullptr);
}

namespace {

// Window pixels caught by the screenshot link of whichever thread presents.
std::vector<uint8_t> g_wide_shot;
uint32_t g_wide_w = 0, g_wide_h = 0;
int g_wide_pending = 0;
int wide_shot_take(char* path, int size) {
    if (!g_wide_pending) return 0;
    g_wide_pending = 0;
    std::snprintf(path, (size_t)size, "%s", g_shot_path.c_str());
    return 1;
}
int wide_shot_png(FILE*, const uint8_t* rgb, uint32_t w, uint32_t h) {
    g_wide_shot.assign(rgb, rgb + 3u * w * h);
    g_wide_w = w;
    g_wide_h = h;
    return 1;
}

}  // namespace

// The wide present travels as a record and the render thread shows the wide target: margins
// from the target beside the 4:3 centre from the surface, without the guest borrowing the thread.
TEST(GlRenderThreadWide, AWidePresentIsRecordedAndShowsTheMargins) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    fresh_gl_gpu();
    setenv("PS1_BRINDLE_FILL_SCREEN", "1", 1);
    g_shot_path = (std::filesystem::temp_directory_path() / "rth_wide.png").string();
    GlPresentLinks links{};
    links.shot_take = wide_shot_take;
    links.shot_done = shot_done;
    links.png_write_rgb = wide_shot_png;
    gl_renderer_set_present_links(&links);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const GpuBackend* b = gl_backend_get();
    b->wide_configure(426, 53);
    b->wide_set_target(0);
    b->wide_clear(0, 0, 240, 0x7C00);      // blue margins
    b->fill_rect(0, 0, 320, 240, 0x001F);  // a red 4:3 centre
    RtStats before;
    rt_get_stats(&before);
    EXPECT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 0) << "no target predicted for this base";
    g_wide_pending = 1;
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    RtStats after;
    rt_get_stats(&after);
    EXPECT_EQ(after.acquires, before.acquires) << "the wide present borrowed the render thread";
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_sync("test");
    char json[2048];
    gl_renderer_render_thread_json(json, sizeof json);
    b->wide_configure(0, 0);
    gl_renderer_render_thread_stop();
    gl_renderer_set_present_links(nullptr);
    unsetenv("PS1_BRINDLE_FILL_SCREEN");
    std::filesystem::remove(g_shot_path);
    EXPECT_NE(std::string(json).find("\"presents\":1,"), std::string::npos) << json;
    ASSERT_EQ(g_wide_w, 320u) << "the render thread took no screenshot";
    // 426 columns fill the 320-column window: the 53-column margins become about 40.
    const int row = 120;
    for (int x : {0, 30, 290, 319}) {
        const uint8_t* p = &g_wide_shot[((size_t)row * g_wide_w + (size_t)x) * 3];
        EXPECT_EQ((p[0] >> 3) * 1000 + (p[1] >> 3) * 100 + (p[2] >> 3), 31) << "margin column " << x;
    }
    for (int x : {50, 160, 270}) {
        const uint8_t* p = &g_wide_shot[((size_t)row * g_wide_w + (size_t)x) * 3];
        EXPECT_EQ((p[0] >> 3) * 1000 + (p[1] >> 3) * 100 + (p[2] >> 3), 31000) << "centre column " << x;
    }
    gr_install_backend(nullptr);
}

namespace {

// The high-definition module as both routes reach it: the forwarding layer's hooks without the
// render thread, the renderer's links through it. Each call is noted with the thread and, for a
// landed upload, the first pixel of the image the module is bound to at that moment.
struct HdCall {
    std::vector<int> v;
    std::thread::id thread;
};
std::vector<HdCall> g_hd;
uint16_t* g_hd_image = nullptr;
void hd_note(std::vector<int> v) { g_hd.push_back({std::move(v), std::this_thread::get_id()}); }
int hd_active() { return 1; }
int hd_no_dump() { return 0; }
void hd_set(uint16_t* v) { g_hd_image = v; }
void hd_inval(int x, int y, int w, int h) { hd_note({0, x, y, w, h}); }
void hd_track(int x, int y, int w, int h, const uint16_t*) {
    hd_note({1, x, y, w, h, g_hd_image ? g_hd_image[y * 1024 + x] : -1});
}
void hd_begin_up(int x, int y, int w, int h) { hd_note({2, x, y, w, h}); }
void hd_begin_copy(int sx, int sy, int dx, int dy, int w, int h) { hd_note({3, sx, sy, dx, dy, w, h}); }
void hd_end_copy() { hd_note({4}); }
void hd_observe(uint16_t, uint16_t, uint16_t, const int[4], uint32_t, int) {}

void hd_stream() {
    gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u});
    gp0({0x02001F00u, 0x00000000u, 0x00100010u});               // fill 16 x 16 at (0,0)
    gp0({0xA0000000u, 0x00200040u, 0x00010002u, 0x7C00001Fu});  // upload 2 x 1 to (64,32)
    gp0({0x80000000u, 0x00200040u, 0x00400080u, 0x00010002u});  // copy it to (128,64)
    gp0({0x60FF0000u, 0x000A000Au, 0x00040004u});               // a 4 x 4 rectangle at (10,10)
}

}  // namespace

// High-definition notes reach the module in the GPU's order through the render thread's records,
// on the render thread, after the upload has landed in the image it is bound to.
TEST(GlRenderThreadHd, NotesReachTheModuleInOrderOnTheRenderThread) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    GrHdTextureHooks hooks{hd_active,   hd_no_dump,    hd_set,      hd_inval,  hd_track,
                           hd_begin_up, hd_begin_copy, hd_end_copy, hd_observe};
    GlHdTextureLinks links{};
    links.bind_vram = hd_set;
    links.invalidate = hd_inval;
    links.track_upload = hd_track;
    links.begin_upload = hd_begin_up;
    links.begin_copy = hd_begin_copy;
    links.end_copy = hd_end_copy;
    gr_set_hd_texture_hooks(&hooks);
    gl_renderer_set_hd_texture_links(&links);
    // The Part's meanings for this stream, in the GPU's order.
    const std::vector<std::vector<int>> want = {
        {0, 0, 0, 16, 16},           // the fill overwrites its rectangle
        {2, 64, 32, 2, 1},           // the upload begins
        {1, 64, 32, 2, 1, 0x001F},   // and lands: its first pixel is in the bound image
        {3, 64, 32, 128, 64, 2, 1},  // the copy from (64,32) to (128,64) begins
        {4},                         // and ends
        {0, 10, 10, 4, 4},           // the rectangle overwrites its area
    };
    for (int threaded = 0; threaded < 2; ++threaded) {
        fresh_gl_gpu();
        g_hd.clear();
        if (threaded) {
            ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        }
        hd_stream();
        gl_renderer_render_thread_frame_boundary();
        gl_renderer_render_thread_sync("test");
        gl_renderer_render_thread_stop();
        std::vector<std::vector<int>> got;
        for (const HdCall& c : g_hd) got.push_back(c.v);
        EXPECT_EQ(got, want) << (threaded ? "through the render thread" : "direct");
        for (const HdCall& c : g_hd)
            EXPECT_EQ(c.thread == std::this_thread::get_id(), !threaded)
                << "note " << c.v[0] << ", threaded " << threaded;
    }
    gr_set_hd_texture_hooks(nullptr);
    gl_renderer_set_hd_texture_links(nullptr);
    gr_install_backend(nullptr);
}

namespace {

// Holds the render thread inside a recorded note until the guest side has moved on.
std::atomic<int> g_hold{0};
void hold_begin_upload(int, int, int, int) {
    while (g_hold.load()) std::this_thread::yield();
}

// Three flat triangles whose backdrop decision the guest's state changes between draws: the
// first in the backdrop phase, the second after a 3D command has ended it, the third with the
// flat backdrop switch on. The switch is off again before the target is read. Returns the whole
// target of base 0.
std::vector<uint32_t> backdrop_sequence(const GpuBackend* b, bool gate, bool hold) {
    enum { W = 426, M = 53 };
    ++s_frame_count;  // a new frame: the backdrop phase starts over
    gpu_ws_set_nw_phase_backdrop(gate);
    gpu_ws_set_nw_flat_backdrop(0);
    if (hold) {
        g_hold.store(1);
        b->hd_texture_note(2, 0, 0, 1, 1, 0, 0);
    }
    b->set_draw_area(0, 0, 319, 239);
    b->wide_configure(W, M);
    b->wide_set_target(0);
    b->wide_clear(0, 0, 240, 0x0000);
    b->draw_flat_triangle(20, 0, 60, 0, 20, 60, 0x03E0);
    ws_bg_phase_note(0x30);
    b->draw_flat_triangle(100, 80, 140, 80, 100, 140, 0x7C00);
    gpu_ws_set_nw_flat_backdrop(gate);
    b->draw_flat_triangle(200, 160, 240, 160, 200, 220, 0x001F);
    gpu_ws_set_nw_flat_backdrop(0);
    gpu_ws_set_nw_phase_backdrop(0);
    g_hold.store(0);
    std::vector<uint32_t> all = wide_dump(b, W);
    b->wide_disable_target();
    b->wide_configure(0, 0);
    return all;
}

}  // namespace

// The backdrop decision belongs to the moment of the draw: the render thread replays it from the
// record, so a stream replayed after the guest's state has changed draws what the immediate
// backend drew.
TEST(GlRenderThreadWide, TheBackdropDecisionTravelsWithTheDraw) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    GlHdTextureLinks links{};
    links.begin_upload = hold_begin_upload;
    gl_renderer_set_hd_texture_links(&links);
    fresh_gl_gpu();
    const std::vector<uint32_t> plain = backdrop_sequence(gl_backend_get(), false, false);
    fresh_gl_gpu();
    const std::vector<uint32_t> direct = backdrop_sequence(gl_backend_get(), true, false);
    ASSERT_FALSE(direct.empty());
    ASSERT_EQ(plain.size(), direct.size());
    size_t stretched = 0;
    for (size_t i = 0; i < direct.size(); ++i) stretched += direct[i] != plain[i];
    ASSERT_GT(stretched, 0u) << "the backdrop gate changed nothing: the test shows no fault";
    fresh_gl_gpu();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const std::vector<uint32_t> threaded = backdrop_sequence(gl_backend_get(), true, true);
    gl_renderer_render_thread_stop();
    gl_renderer_set_hd_texture_links(nullptr);
    ASSERT_EQ(threaded.size(), direct.size());
    size_t differ = 0;
    for (size_t i = 0; i < direct.size(); ++i) differ += direct[i] != threaded[i];
    EXPECT_EQ(differ, 0u) << "pixels of the wide target that differ";
    gr_install_backend(nullptr);
}

namespace {

int netplay_on() { return 1; }
void set_netplay(bool on) {
    GpuLinks l{};
    l.netplay_active = netplay_on;
    gpu_set_links(on ? &l : nullptr);
}
void set_depth24(bool on) { gp1(on ? 0x08000010u : 0x08000000u); }
void set_dual(bool on) { gl_renderer_set_cpu_auth_dual(on); }

const char* newest_reason() {
    RtAcquireEvent ev[1];
    return rt_acquire_events(ev, 1) ? ev[0].reason : "";
}
uint64_t records() {
    RtStats st;
    rt_get_stats(&st);
    return st.records;
}

}  // namespace

// A frame boundary that finds the configuration ineligible borrows the render thread (unless a
// call on the way borrowed it already); the guest thread then draws itself until a boundary finds
// it eligible again and hands it back.
TEST(GlRenderThreadStart, AnIneligibleFrameBorrowsAndAnEligibleOneHandsBack) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    fresh_gl_gpu();
    set_netplay(true);
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "netplay refuses the start";
    set_netplay(false);
    const struct {
        const char* what;
        void (*set)(bool);
        const char* reason;
    } cases[] = {
        {"a 24-bit display", set_depth24, "depth24"},       // the next recorded call borrows first
        {"dual authority", set_dual, "set_cpu_auth_dual"},  // the setter borrows itself
        {"netplay", set_netplay, "ineligible"},
    };
    for (const auto& c : cases) {
        fresh_gl_gpu();
        gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u});
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1) << c.what;
        gl_renderer_render_thread_frame_boundary();
        EXPECT_FALSE(rt_held()) << c.what;
        c.set(true);
        gl_renderer_render_thread_frame_boundary();
        EXPECT_TRUE(rt_held()) << c.what;
        EXPECT_STREQ(newest_reason(), c.reason) << c.what;
        const uint64_t before = records();
        gp0({0x020000FFu, 0x00000000u, 0x00080008u});  // a red 8 x 8 fill at (0,0)
        EXPECT_EQ(records(), before) << c.what << ": the held frame is drawn on the guest thread";
        gl_renderer_render_thread_frame_boundary();
        EXPECT_TRUE(rt_held()) << c.what << ": still ineligible, so still held";
        c.set(false);
        gp0({0x0200FF00u, 0x00000010u, 0x00080008u});  // a green 8 x 8 fill at (16,0), still held
        EXPECT_EQ(records(), before) << c.what;
        gl_renderer_render_thread_frame_boundary();
        EXPECT_FALSE(rt_held()) << c.what << ": eligible again, so handed back";
        gp0({0x02FF0000u, 0x00000020u, 0x00080008u});  // a blue 8 x 8 fill at (32,0)
        EXPECT_GT(records(), before) << c.what << ": drawing is recorded again";
        gl_renderer_sync_cpu();
        EXPECT_EQ(px(0, 0), 0x001F) << c.what << ": what the guest drew while holding survived the hand-back";
        EXPECT_EQ(px(16, 0), 0x03E0) << c.what;
        EXPECT_EQ(px(32, 0), 0x7C00) << c.what;
        gl_renderer_render_thread_stop();
    }
    gr_install_backend(nullptr);
}

namespace {

// What a stream showed the guest: GPUREAD words and display read-outs, in order.
struct Seen {
    std::vector<uint32_t> reads;
    std::vector<uint32_t> display;
};

void read_back(Seen* s, int x, int y, int w, int h) {
    gp0({0xC0000000u, ((uint32_t)y << 16) | (uint32_t)x, ((uint32_t)h << 16) | (uint32_t)w});
    for (int i = 0; i < (w * h + 1) / 2; ++i) s->reads.push_back(gpu_read_gpuread());
}
void show(Seen* s) {
    std::vector<uint32_t> out(320 * 240);
    gr_render_display(out.data(), 320 * 4, 0, 0, 320, 240);
    s->display.insert(s->display.end(), out.begin(), out.end());
}

// The display turns 24-bit in the middle of a frame, with drawing, an upload, a read-back
// through GPUREAD and a display read-out on either side; the next frame turns it back.
Seen depth_switch_stream() {
    Seen s;
    gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u});
    gp0({0x02402010u, 0x00000000u, 0x00F00140u});                                         // fill the screen
    gp0({0x300000FFu, 0x00100010u, 0x0000FF00u, 0x001000A0u, 0x00FF0000u, 0x00A00050u});  // gouraud
    show(&s);
    gl_renderer_render_thread_frame_boundary();
    gp0({0x6000FF00u, 0x00100100u, 0x00080008u});  // recorded: the thread is back
    gp1(0x08000010u);                              // 24-bit from here on
    gp0({0xA0000000u, 0x00200020u, 0x00020006u, 0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u, 0x12345678u,
         0x9ABCDEF0u});                            // 6 x 2 halfwords at (32,32)
    gp0({0x60FF8040u, 0x00400080u, 0x00200030u});  // a rectangle
    read_back(&s, 30, 30, 10, 4);
    show(&s);
    gl_renderer_render_thread_frame_boundary();
    gp0({0x6000FFFFu, 0x00800040u, 0x00100010u});
    gp1(0x08000000u);                                           // back to 15-bit
    gp0({0x200000FFu, 0x00C00010u, 0x00C00060u, 0x00E80030u});  // a flat triangle
    read_back(&s, 0, 0, 8, 2);
    show(&s);
    gl_renderer_render_thread_frame_boundary();
    gp0({0x0200FF00u, 0x00100100u, 0x00100010u});  // recorded again
    read_back(&s, 256, 16, 4, 2);
    show(&s);
    gl_renderer_render_thread_frame_boundary();
    return s;
}

}  // namespace

// Borrows under "depth24" and "vram_read" in the middle of a frame keep the picture, the read-back
// words and the display read-outs those of the immediate backend.
TEST(GlRenderThreadDepth24, ASwitchToTwentyFourBitsAndReadBacksMidFrame) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    fresh_gl_gpu();
    gp1(0x03000000u);  // display on
    const Seen direct = depth_switch_stream();
    gl_renderer_sync_cpu();
    const std::vector<uint16_t> ref(vram, vram + 1024 * 512);
    for (int frames : {1, 2}) {
        fresh_gl_gpu();
        gp1(0x03000000u);
        ASSERT_EQ(gl_renderer_render_thread_start(frames), 1);
        const Seen threaded = depth_switch_stream();
        RtAcquireEvent ev[64];
        const int n = rt_acquire_events(ev, 64);
        std::vector<std::string> reasons;
        for (int i = 0; i < n; ++i) reasons.push_back(ev[i].reason ? ev[i].reason : "");
        gl_renderer_sync_cpu();
        gl_renderer_render_thread_stop();
        for (const char* want : {"depth24", "vram_read", "render_display"})
            EXPECT_TRUE(std::find(reasons.begin(), reasons.end(), want) != reasons.end())
                << frames << " frames in flight: no borrow under " << want;
        EXPECT_EQ(threaded.reads, direct.reads) << frames << " frames in flight";
        EXPECT_TRUE(threaded.display == direct.display) << frames << " frames in flight: the display read-outs differ";
        int diffs = 0;
        for (int i = 0; i < 1024 * 512; ++i) diffs += vram[i] != ref[i];
        EXPECT_EQ(diffs, 0) << frames << " frames in flight";
    }
    gr_install_backend(nullptr);
}
