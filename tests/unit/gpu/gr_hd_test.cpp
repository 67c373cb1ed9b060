// The forwarding layer's notes to the high-definition texture system, seen through a
// recording stand-in for that system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu_test_util.h"

namespace {

// The tests compare this log as a whole, so a missing, extra or reordered call fails them.
std::vector<std::string> g_log;
// The hooks are lambdas without captures, as plain function pointers require, so the answers they
// give live in globals. HdSession puts both back to 1.
int g_active = 1, g_dump = 1;

std::string fmt(const char* what, std::initializer_list<int> v) {
    std::string s = what;
    for (int x : v) s += " " + std::to_string(x);
    return s;
}

const GrHdTextureHooks RECORDER = {
    .active = [] { return g_active; },
    .dump_enabled = [] { return g_dump; },
    .set_vram = [](uint16_t*) { g_log.push_back("set_vram"); },
    .invalidate =
        [](int x, int y, int w, int h) {
            g_log.push_back(fmt("invalidate", {x, y, w, h}));
        },
    .track_upload =
        [](int x, int y, int w, int h, const uint16_t*) {
            g_log.push_back(fmt("track", {x, y, w, h}));
        },
    .begin_upload =
        [](int x, int y, int w, int h) {
            g_log.push_back(fmt("begin_upload", {x, y, w, h}));
        },
    .begin_copy =
        [](int sx, int sy, int dx, int dy, int w, int h) {
            g_log.push_back(fmt("begin_copy", {sx, sy, dx, dy, w, h}));
        },
    .end_copy = [] { g_log.push_back("end_copy"); },
    .observe_draw =
        [](uint16_t page, uint16_t cx, uint16_t cy, const int b[4], uint32_t window, int semi) {
            // The cast is needed because a uint32_t in a braced list of int is a narrowing
            // conversion; the uint16_t values widen without one.
            g_log.push_back(fmt("observe", {page, cx, cy, b[0], b[1], b[2], b[3], (int)window, semi}));
        },
};

// Shares the log with the hooks, so the first word of an entry tells which route a note took.
void note_slot(uint32_t type, int a, int b, int c, int d, int e, int f) {
    g_log.push_back(fmt("note", {(int)type, a, b, c, d, e, f}));
}

struct HdSession {
    HdSession() {
        fresh_gpu();
        gr_set_hd_texture_hooks(&RECORDER);
        g_active = 1;
        g_dump = 1;
        // Cleared last, so that nothing logged during the setup reaches a test.
        g_log.clear();
    }
    ~HdSession() {
        gr_set_hd_texture_hooks(nullptr);
        gr_install_backend_for_test(&SW_BACKEND, 0);
    }
};

}  // namespace

TEST(GrHd, FillIsNotedDirectlyOrThroughTheNoteSlot) {
    HdSession s;
    gr_fill_rect(0, 0, 16, 16, 0x1234);
    EXPECT_EQ(g_log, std::vector<std::string>{"invalidate 0 0 16 16"});
    GpuBackend rt = SW_BACKEND;
    rt.hd_texture_note = note_slot;
    gr_install_backend_for_test(&rt, 1);
    g_log.clear();
    gr_fill_rect(0, 0, 16, 16, 0x1234);
    EXPECT_EQ(g_log, std::vector<std::string>{"note 0 0 0 16 16 0 0"});
}

TEST(GrHd, NothingIsNotedWithoutASession) {
    HdSession s;
    // The hooks stay installed; it is the answer of active() that silences them.
    g_active = 0;
    gr_fill_rect(0, 0, 16, 16, 1);
    gr_copy_rect(0, 0, 16, 0, 4, 4);
    gr_draw_flat_triangle(0, 0, 4, 0, 0, 4, 1);
    gr_vram_upload_commit(0, 0, 1, 1, vram);
    EXPECT_TRUE(g_log.empty());
}

TEST(GrHd, DrawnAreasAreClippedToTheDrawingArea) {
    HdSession s;
    gr_set_draw_area(10, 10, 100, 100);
    gr_draw_flat_rect(0, 0, 0, 5, 1);  // width 0: nothing
    EXPECT_TRUE(g_log.empty());
    // Columns 5 to 14 lose those left of 10, which leaves 10 to 14, a width of 5.
    gr_draw_flat_rect(5, 20, 10, 2, 1);
    // The area's right and bottom edges are inclusive: columns 50 to 100 make 51 and rows 95 to
    // 100 make 6.
    gr_draw_line(50, 95, 120, 105, 1);
    gr_draw_gouraud_triangle(0, 0, 1, 200, 0, 1, 0, 12, 1);
    gr_draw_flat_rect(200, 200, 4, 4, 1);  // wholly outside
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"invalidate 10 20 5 2", "invalidate 50 95 51 6", "invalidate 10 10 91 3"}));
}

TEST(GrHd, CopiesAreBracketedAndUploadsTracked) {
    HdSession s;
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    // The size word asks for 2 by 1 pixels, so the single data word that follows completes the
    // upload.
    gp0({0xA0000000u, (7u << 16) | 6u, (1u << 16) | 2u, 0x00020001u});
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin_copy 1 2 3 4 5 6", "end_copy", "begin_upload 6 7 2 1",
                                               "track 6 7 2 1"}));
    GpuBackend rt = SW_BACKEND;
    rt.hd_texture_note = note_slot;
    gr_install_backend_for_test(&rt, 1);
    g_log.clear();
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    // The note puts the destination first, then the size, then the source, whereas begin_copy
    // starts with the source. Type 4 closes the bracket.
    EXPECT_EQ(g_log, (std::vector<std::string>{"note 3 3 4 5 6 1 2", "note 4 0 0 0 0 0 0"}));
}

TEST(GrHd, TexturedDrawsAreObservedOutsideOpenGl) {
    HdSession s;
    gr_set_texture_window(0x12345);
    gr_set_semi_transparency(1, 2);
    // Ten texels from u 250 run past 255 and wrap to 0, so the observed u range widens to 0 to
    // 255; v covers 0 to 3.
    gr_draw_textured_rect(0, 0, 10, 4, 250, 0, 32, 7, 0x105);
    gr_draw_textured_rect(0, 0, 16, 16, 16, 16, 0, 0, 0x105);
    // Each draw leaves two entries, with its observation first. ASSERT ends the test here on a
    // wrong count, before the indexing below could read out of range.
    ASSERT_EQ(g_log.size(), 4u);
    EXPECT_EQ(g_log[0], fmt("observe", {0x105, 32, 7, 0, 0, 255, 3, 0x12345, 1}));
    EXPECT_EQ(g_log[2], fmt("observe", {0x105, 0, 0, 16, 16, 31, 31, 0x12345, 1}));
    g_dump = 0;
    g_log.clear();
    gr_draw_textured_rect(0, 0, 16, 16, 16, 16, 0, 0, 0x105);
    EXPECT_EQ(g_log, std::vector<std::string>{"invalidate 0 0 16 16"});
    g_dump = 1;
    gr_install_backend_for_test(&SW_BACKEND, 1);  // an OpenGL backend observes itself
    g_log.clear();
    gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 0, 0, 0, 0x105);
    // Vertices at 0 and 16 both count, hence 17 columns and rows.
    EXPECT_EQ(g_log, std::vector<std::string>{"invalidate 0 0 17 17"});
    // HdSession does not undo these two settings itself, so they are put back by hand.
    gr_set_semi_transparency(0, 0);
    gr_set_texture_window(0);
}
