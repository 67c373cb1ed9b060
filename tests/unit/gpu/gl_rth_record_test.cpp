// The render thread's recording backend, present records and frame cost, against a ring whose
// executor only captures records (no OpenGL context needed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "diag/diag.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/thread/render_ring.h"
#include "runtime/gpu/sw/sw_backend.h"

namespace {

// Fixture tests call the recording backend on the test thread, while the ring's consumer thread
// passes each record to a capture function that stores a copy. drained() waits for the ring to
// empty and returns those copies, so it comes before the checks on records. Where the render
// thread's side is tested, captured or hand-made records are fed to gl_rth_exec directly.
// Renderer, widescreen and link state is global, so tests put back much of what they change before
// they end. The last two tests start no ring and check the status text and the frame cost
// counters.
struct Captured {
    RtCmdHeader h;
    std::vector<uint8_t> payload;
};

// Guards g_seen, which the consumer thread fills and the test thread reads.
std::mutex g_lock;
std::vector<Captured> g_seen;
// While non-zero, the consumer spins inside the first record it meets and later ones pile up
// behind it.
std::atomic<int> g_gate{0};
std::vector<uint16_t> g_image(1024 * 512);

void capture_exec(void*, const RtCmdHeader* h, const void* p) {
    // Waits before taking the lock, so a closed gate never blocks a reader of g_seen. rt_drain
    // cannot finish until the gate opens.
    while (g_gate.load()) {}
    std::lock_guard<std::mutex> g(g_lock);
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // Header and payload are copied, so they stay usable after the ring has moved on.
    g_seen.push_back({*h, std::vector<uint8_t>(b, b + h->payload_bytes)});
}
void no_ctx(void*, int32_t) {}

// Gives each test its own running ring with recording switched on and an empty capture list.
class RthRecording : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before rt_start, while no consumer exists, so the lock is not needed.
        g_seen.clear();
        sw_renderer_init(g_image.data());  // immediate calls draw into this without OpenGL
        RtConfig c{32u << 20, 8, capture_exec, no_ctx, nullptr, nullptr};
        ASSERT_EQ(rt_start(&c), 1);
        // Set only after the ring has started; if the ASSERT above fails, SetUp returns with
        // recording still off.
        g_glr.rth_on = 1;  // the guest thread now records
        g_rth.m_wide_w = 0;
        // The display parameters as last sent: the widescreen layer's answers when idle.
        g_rth.e_flat_bd = g_rth.e_vp_w = g_rth.e_bg_full = 0;
    }
    void TearDown() override {
        // Opened before rt_stop, because a test that left early could have the consumer spinning,
        // and the stop would then wait for it forever.
        g_gate.store(0);
        rt_stop();
        g_glr.rth_on = 0;
        g_ws_bd_stretch_on = 0;
        g_rth.m_wide_w = 0;
    }
    std::vector<Captured> drained() {
        // Drains before locking: capture_exec needs the same lock, so holding it here would
        // deadlock.
        rt_drain();
        std::lock_guard<std::mutex> g(g_lock);
        return g_seen;
    }
    const GpuBackend* b = gl_rt_backend();
};

// Reads payload word i at byte offset 4 * i, with no bounds check; callers assert the record count
// or size first where it matters. Word 20, for example, is bytes 80 to 83.
uint32_t word(const Captured& c, int i) {
    uint32_t w;
    std::memcpy(&w, c.payload.data() + 4 * i, 4);
    return w;
}

TEST_F(RthRecording, PayloadsAndOperationNumbers) {
    b->vram_transfer_in(5, 6, 0, 4, nullptr);  // width 0: no pixels follow
    const uint16_t px[6] = {1, 2, 3, 4, 5, 6};
    b->vram_transfer_in(7, 8, 3, 2, px);
    b->set_dither(5);
    b->fill_rect(1, 2, 3, 4, 0xBEEF);
    b->set_perspective_triangle(1, 0.5f, 2.0f, 4.0f);
    b->draw_shaded_line(1, 2, 0x7FFF, 3, 4, 0x8001);
    const auto s = drained();
    ASSERT_EQ(s.size(), 6u);
    // Sizes are whole words plus any pixels. A transfer has four words, 16 bytes, and then width *
    // height * 2: 3 * 2 * 2 = 12 makes 28, while width 0 leaves 16 and allows a null pointer.
    struct Want {
        int op;
        uint32_t bytes;
    } want[] = {{RTOP_VRAM_TRANSFER_IN, 16}, {RTOP_VRAM_TRANSFER_IN, 28},         {RTOP_SET_DITHER, 4},
                {RTOP_FILL_RECT, 20},        {RTOP_SET_PERSPECTIVE_TRIANGLE, 16}, {RTOP_DRAW_SHADED_LINE, 24}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s[i].h.op, want[i].op) << i;
        EXPECT_EQ(s[i].h.payload_bytes, want[i].bytes) << i;
    }
    EXPECT_EQ(word(s[0], 2), 0u);
    EXPECT_EQ(std::memcmp(s[1].payload.data() + 16, px, sizeof px), 0);
    EXPECT_EQ(word(s[2], 0), 1u) << "the dither word is the argument's truth value";
    EXPECT_EQ(word(s[3], 4), 0xBEEFu) << "16-bit colours are stored zero-extended";
    EXPECT_EQ(word(s[4], 2), 0x40000000u) << "floats are stored as IEEE singles";
    EXPECT_EQ(word(s[5], 5), 0x8001u);
}

// Answers every guest read with 40, so the tagging code needs no memory behind the CPU state.
uint32_t anchor_word(uint32_t) { return 40; }

// The current command comes from a packet that the anchor hook tagged for this frame.
void make_tagged_current() {
    constexpr uint32_t kPacket = 0x80010000u;
    CPUState cpu{};
    cpu.gpr[4] = kPacket;
    cpu.read_word = anchor_word;
    ws_anchor_addr = 0x80001000u;
    psx_ws_sprite_tag(&cpu);
    // The command word follows the packet's first word, so its source is 0x80010004 while the tag
    // was made for 0x80010000.
    g_gpu.gp0_cmd_source_addr = kPacket + 4;
}

TEST_F(RthRecording, DrawFlagsCarryTheWidescreenDecision) {
    gpu_ws_configure(16, 9, 0, 0, 1);  // tags are kept only with widening on
    // In the expected flags, bit 0 means the stretch applies and bit 1 is the tag outside phase
    // mode. In phase mode the class sits from bit 2 up instead: class 1 gives 1 + (1 << 2) = 5,
    // and class 2 gives 1 + (2 << 2) = 9.
    struct Case {
        int wide_w, stretch, phase_mode, phase_backdrop, edges, tagged, phase_over;
        int flags;
        const char* why;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, "wide rendering off"},
        {0, 1, 0, 0, 0, 1, 0, 0, "stretch on but no wide width"},
        {368, 0, 0, 0, 0, 1, 0, 0, "backdrop stretch off"},
        {368, 1, 0, 0, 0, 0, 0, 1, "an untagged primitive"},
        {368, 1, 0, 0, 0, 1, 0, 3, "a tagged primitive"},
        {368, 1, 1, 1, 0, 0, 0, 5, "phase mode: still in the backdrop phase, class 1"},
        {368, 1, 1, 1, 0, 0, 1, 1, "phase mode: a 3D command ended the phase, class 0"},
        {368, 1, 1, 0, 0, 1, 0, 5, "phase mode without the phase switch: the tag is the class"},
        {368, 1, 1, 0, 1, 0, 0, 9, "phase mode with textured edges: class 2"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        s_frame_count = 10 + i;  // a new frame: the backdrop phase starts over
        g_rth.m_wide_w = c.wide_w;
        g_ws_bd_stretch_on = c.stretch;
        g_ws_bd_phase_mode = c.phase_mode;
        gpu_ws_set_nw_phase_backdrop(c.phase_backdrop);
        gpu_ws_set_nw_textured_edges(c.edges, 0);
        // Reset first, so a tagged source from the previous case does not carry over;
        // make_tagged_current sets it again where wanted.
        g_gpu.gp0_cmd_source_addr = GPU_SOURCE_NONE;
        if (c.tagged) make_tagged_current();
        // Command byte 0x24 is a textured triangle and 0x20 a flat one; the textured-edges case
        // needs the former.
        g_gpu.gp0_cmd_buf[0] = c.edges ? 0x24000000u : 0x20000000u;
        // Has to come after the new frame number, which would otherwise start the phase again.
        if (c.phase_over) ws_bg_phase_note(0x30);
        b->draw_flat_triangle(0, 0, 4, 0, 0, 4, 1);
    }
    g_rth.m_wide_w = 368;
    // Recorded with a wide width and the stretch still on, so its zero flags come from the kind of
    // record and not from the state.
    b->fill_rect(0, 0, 4, 4, 1);  // not a draw record
    // Shared state is put back before the first ASSERT, which could end the test early.
    g_gpu.gp0_cmd_source_addr = GPU_SOURCE_NONE;
    g_gpu.gp0_cmd_buf[0] = 0;
    ws_anchor_addr = 0;
    g_ws_bd_phase_mode = 1;
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_set_nw_textured_edges(0, 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    ws_tags_reset();
    std::vector<Captured> s = drained();
    // Changing the switches between draws can add display parameter records; without them there is
    // one record per case plus the fill.
    std::erase_if(s, [](const Captured& c) { return c.h.op == RTOP_DISPLAY_PARAMS; });
    ASSERT_EQ(s.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(s[i].h.flags, cases[i].flags) << cases[i].why;
    EXPECT_EQ(s.back().h.flags, 0);
}

// The display parameters go into the ring once per change while a wide width is recorded, ahead
// of the draw that needs them.
TEST_F(RthRecording, DisplayParametersAreSentWhenTheyChange) {
    // No real answer is -1, so the first draw with a wide width must find a difference and send.
    g_rth.e_flat_bd = g_rth.e_vp_w = g_rth.e_bg_full = -1;  // as the start leaves them
    b->draw_flat_rect(0, 0, 4, 4, 1);  // no wide width: nothing to send
    g_rth.m_wide_w = 368;
    b->draw_flat_rect(0, 0, 4, 4, 1);  // the first draw sends them
    b->draw_flat_rect(0, 0, 4, 4, 1);
    gpu_ws_set_nw_flat_backdrop(1);
    b->set_dither(1);  // any recorded operation notices the change
    b->draw_flat_rect(0, 0, 4, 4, 1);
    gpu_ws_set_nw_flat_backdrop(0);
    g_rth.m_wide_w = 0;
    b->draw_flat_rect(0, 0, 4, 4, 1);
    const auto s = drained();
    // 13 is the flat rectangle, 33 the display parameters and 41 the dither. The second 33 comes
    // ahead of the dither, the first operation after the switch. Turning the backdrop off again
    // adds no third one, because the wide width is 0 by then.
    const int ops[] = {13, 33, 13, 13, 33, 41, 13, 13};
    ASSERT_EQ(s.size(), std::size(ops));
    for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].h.op, ops[i]) << i;
    // Three words: flat backdrop, viewport width and full background.
    ASSERT_EQ(s[1].h.payload_bytes, 12u);
    EXPECT_EQ(word(s[1], 0), 0u);
    EXPECT_EQ(word(s[4], 0), 1u) << "flat backdrop on";
    EXPECT_EQ(word(s[4], 1), 0u) << "no split-screen viewport";
    EXPECT_EQ(word(s[4], 2), 0u) << "no full background composite";
    // The executor keeps them for the render thread's answers.
    gl_rth_exec(nullptr, &s[4].h, s[4].payload.data());
    EXPECT_EQ(g_rth.s_flat_bd, 1);
    // Replaying the older record second shows that the value is overwritten in both directions,
    // from 1 back to 0.
    gl_rth_exec(nullptr, &s[1].h, s[1].payload.data());
    EXPECT_EQ(g_rth.s_flat_bd, 0);
}

TEST_F(RthRecording, NothingReachesTheRingWhileTheGuestHoldsTheContext) {
    rt_acquire("test");
    // Counted after the acquire, so anything the acquire itself may record is not mistaken for a
    // leaked draw.
    RtStats before;
    rt_get_stats(&before);
    // These three calls are carried out at once, with the software renderer drawing into g_image.
    b->fill_rect(0, 0, 4, 4, 0x1234);
    b->draw_flat_rect(8, 8, 2, 2, 0x4321);
    b->set_dither(1);
    RtStats after;
    rt_get_stats(&after);
    EXPECT_EQ(after.records, before.records);
    rt_release();
    // Recording resumes with the release: this one call adds exactly one record.
    b->set_dither(1);
    rt_get_stats(&after);
    EXPECT_EQ(after.records, before.records + 1);
}

// Opening an upload always sets a0_open, but it borrows the context only under HD native
// authority, so both settings are tried.
TEST_F(RthRecording, UploadOpenFlagAndTheHdAuthorityBorrow) {
    b->vram_upload_open(1);
    EXPECT_EQ(g_rth.a0_open, 1);
    EXPECT_FALSE(rt_held()) << "no HD native authority: nothing to borrow for";
    b->vram_upload_open(0);
    EXPECT_EQ(g_rth.a0_open, 0);
    g_rth.vram_pub = g_image.data();  // the borrow binds the guest image
    g_glr.hd_native_authority = 1;
    b->vram_upload_open(1);
    // Switched off as soon as the upload is open; the borrow already made stays in place.
    g_glr.hd_native_authority = 0;
    EXPECT_TRUE(rt_held());
    RtAcquireEvent ev[1];
    ASSERT_EQ(rt_acquire_events(ev, 1), 1);
    EXPECT_STREQ(ev[0].reason, "hd_upload");
    // The test ends the borrow itself, so the ring is recording again before the upload is closed.
    rt_release();
    b->vram_upload_open(0);
    g_rth.vram_pub = nullptr;
}

TEST_F(RthRecording, WideTargetPredictionInTheMirror) {
    g_glr.raster_ok = 1;  // the prediction runs only with a pipeline; nothing here draws
    const int max_dim = g_glr.gl_max_dim;
    g_glr.gl_max_dim = 0;
    g_rth.m_scale = 1;
    b->wide_configure(368, 24);
    EXPECT_EQ(g_rth.m_wide_w, 368);
    EXPECT_EQ(g_rth.m_wide_off, 24);
    // Bases 0, 240, 100 and 200 take the four slots, and the repeated 0 finds its own again. 300
    // then has nowhere to go, so the current target becomes 0.
    const int bases[] = {0, 240, 0, 100, 200, 300};
    const int cur[] = {1, 1, 1, 1, 1, 0};  // a fifth distinct base finds no free slot
    for (int i = 0; i < 6; ++i) {
        b->wide_set_target(bases[i]);
        EXPECT_EQ(g_rth.m_cur, cur[i]) << i;
    }
    b->wide_disable_target();
    EXPECT_EQ(g_rth.m_cur, 0);
    b->wide_configure(320, 16);  // a new width forgets every target
    for (int base : g_rth.m_base) EXPECT_EQ(base, -1);
    b->wide_clear_margins(7, 0, 10, 0x1234, 3);
    EXPECT_EQ(g_rth.m_base[0], 7) << "a margin clear claims a slot";
    g_glr.gl_max_dim = 1024;  // 320 x 4 is past the limit: no target can exist
    g_rth.m_scale = 4;
    // Only base 7 holds a slot here, so the refusal comes from the size, 320 * 4 = 1280 against
    // 1024, and not from a full table.
    b->wide_set_target(9);
    EXPECT_EQ(g_rth.m_cur, 0);
    b->wide_configure(0, 0);
    EXPECT_EQ(g_rth.m_wide_w, 0);
    // Restored before the ASSERT on the record count, so a failure there cannot leave these limits
    // to later tests.
    g_glr.gl_max_dim = max_dim;
    g_glr.raster_ok = 0;
    const auto s = drained();
    ASSERT_EQ(s.size(), 12u) << "every call is recorded";
    // One configure, six targets, the disable, a configure, the margin clear, a target and a last
    // configure. Targets the mirror refused are in the ring as well.
    const int ops[] = {22, 24, 24, 24, 24, 24, 24, 25, 22, 27, 24, 22};
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(s[i].h.op, ops[i]) << i;
}

TEST_F(RthRecording, ProjectedTriangleRecord) {
    double tri[24];
    // Values from -1.0 to 4.75 in steps of 0.25 are exact and all different, so a swapped or
    // rounded coordinate shows up in the byte comparison.
    for (int i = 0; i < 24; ++i) tri[i] = 0.25 * i - 1.0;
    gl_renderer_draw_projected_triangle(tri, 0x1F, 0x3C0, 0x1FF, 1, 2, 1);
    const auto s = drained();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].h.op, RTOP_PROJECTED_TRIANGLE);
    ASSERT_EQ(s[0].h.payload_bytes, 216u) << "the 192-byte vertex record and six words";
    EXPECT_EQ(std::memcmp(s[0].payload.data(), tri, sizeof tri), 0);
    const uint32_t tail[6] = {0x1F, 0x3C0, 0x1FF, 1, 2, 1};
    // The 24 doubles take 192 bytes, or 48 words, so the first integer is word 48.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(word(s[0], 48 + i), tail[i]) << i;
}

TEST_F(RthRecording, DrawAreaIsAnsweredFromTheMirror) {
    b->set_draw_area(10, 20, 300, 200);
    int x1, y1, x2, y2;
    // Asked without draining: the answer must not depend on how far the render thread has got.
    b->get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 10);
    EXPECT_EQ(y1, 20);
    EXPECT_EQ(x2, 300);
    EXPECT_EQ(y2, 200);
    g_rth.m_scale = 3;
    EXPECT_EQ(b->scale(), 3);
}

std::vector<uint32_t> g_menu(640 * 480, 0xFF00FF00u);
// Offers the menu picture through the out parameters; returning 1 says that there is one. Its
// pixels take 640 * 480 * 4 = 1,228,800 bytes.
int menu_image(const uint32_t** px, int* w, int* h) {
    *px = g_menu.data();
    *w = 640;
    *h = 480;
    return 1;
}
int g_osd_done = 0;
void osd_done() { ++g_osd_done; }
int osd_wants() { return 1; }
float half_slide() { return 0.5f; }

TEST_F(RthRecording, PresentRecordSizes) {
    const GlRthPlane none[4] = {};
    EXPECT_EQ(rth_present_record_bytes(none), 80u);
    const GlRthPlane menu[4] = {{}, {}, {}, {g_menu.data(), 640, 480}};
    EXPECT_EQ(rth_present_record_bytes(menu), 80u + 1228800u);
    const uint32_t args[6] = {0, 0, 320, 240, 1, 1};
    // Recorded before any links are set, so it carries the 80-byte head alone.
    ASSERT_EQ(rth_record_present(RTOP_PRESENT_VRAM, 6, args), 1);
    GlPresentLinks links{};
    links.menu_image = menu_image;
    links.osd_needs_present = osd_wants;
    links.osd_present_done = osd_done;
    links.rewind_slide = half_slide;
    gl_renderer_set_present_links(&links);
    g_osd_done = 0;
    ASSERT_EQ(rth_record_present(RTOP_PRESENT_VRAM, 6, args), 1);
    EXPECT_EQ(g_osd_done, 1) << "the overlay is handed over when the present is recorded";
    // Unhooked before the ASSERT below, so the test's callbacks do not stay installed if it fails.
    gl_renderer_set_present_links(nullptr);
    const auto s = drained();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].h.payload_bytes, 80u);
    EXPECT_EQ(s[1].h.payload_bytes, 80u + 1228800u);
    // The planes form a bit mask, and the menu is the fourth: 1 << 3 = 8. Its width is in word 5
    // and its height in word 9. The head is 20 words long, so the pixels start at word 20.
    EXPECT_EQ(word(s[1], 1), 8u) << "only the save-state menu plane";
    EXPECT_EQ(word(s[1], 5), 640u);
    EXPECT_EQ(word(s[1], 9), 480u);
    EXPECT_EQ(word(s[1], 19), 6u) << "argument count";
    EXPECT_EQ(word(s[1], 0), 1u) << "the OSD asked for a present";
    EXPECT_EQ(word(s[1], 10), 0x3F000000u) << "rewind slide 0.5 as a single";
    EXPECT_EQ(word(s[1], 20), 0xFF00FF00u) << "the menu's first pixel follows the head";
    EXPECT_EQ(word(s[1], 20), 0xFF00FF00u) << "the plane's pixels follow the head";
}

TEST_F(RthRecording, AStalePresentIsSkippedButNeverTwiceInARow) {
    // The consumer stays inside the dither record, so the three frame ends below cannot be
    // consumed and the count of frames ahead holds still.
    g_gate.store(1);  // the consumer stops at the first record: frames pile up
    b->set_dither(0);
    for (int i = 0; i < 3; ++i) rt_frame_end();
    ASSERT_EQ(rt_frames_ahead(), 2);
    uint8_t payload[80] = {};
    RtCmdHeader h{96, RTOP_PRESENT_VRAM, 0, 80, 0};
    const uint64_t stale0 = g_rth.presents_stale.load();
    // Cleared so that the first present may be skipped; that skip then forces the second one
    // through.
    g_rth.skipped_last = 0;
    // Called from the test thread, since the consumer is held at the gate.
    gl_rth_exec(nullptr, &h, payload);
    EXPECT_EQ(g_rth.presents_stale.load(), stale0 + 1);
    gl_rth_exec(nullptr, &h, payload);  // still two ahead, but the last one was skipped
    EXPECT_EQ(g_rth.presents_stale.load(), stale0 + 1);
    g_gate.store(0);
}

TEST_F(RthRecording, AWidePresentIsRecordedOnlyForAPredictedTarget) {
    g_rth.m_wide_w = 426;
    // Slots filled by hand: 0 and 240 count as existing targets, and -1 marks a free slot.
    const int bases[4] = {0, 240, -1, -1};
    std::memcpy(g_rth.m_base, bases, sizeof bases);
    EXPECT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 0) << "no target for this base: the caller falls back";
    EXPECT_EQ(gl_renderer_present_wide_fbo(240, 8, 224, 1), 1);
    EXPECT_FALSE(rt_held()) << "a recorded wide present does not borrow the render thread";
    g_rth.m_wide_w = 0;
    // Base 0 does have a slot, so this refusal comes from the zero width alone.
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "wide rendering off";
    for (int& b : g_rth.m_base) b = -1;
    const auto s = drained();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].h.op, RTOP_PRESENT_WIDE_FBO);
    EXPECT_EQ(s[0].h.payload_bytes, 80u);
    const uint32_t args[4] = {240, 8, 224, 1};
    // The arguments start at word 11 of the head, after the rewind slide in word 10.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(word(s[0], 11 + i), args[i]) << i;
    EXPECT_EQ(word(s[0], 19), 4u) << "argument count";
}

// High-definition notes as the module receives them; `on_render` notes the thread.
std::vector<std::vector<int>> g_hd_calls;
// Each hook stores its note kind first and then its arguments, so one list shows both order and
// content. Of the pixel pointer only its presence is kept.
void hd_track(int x, int y, int w, int h, const uint16_t* px) { g_hd_calls.push_back({1, x, y, w, h, px != nullptr}); }
void hd_begin_up(int x, int y, int w, int h) { g_hd_calls.push_back({2, x, y, w, h}); }
// Takes the source point first, while the note has the destination first and the source last.
void hd_begin_copy(int sx, int sy, int dx, int dy, int w, int h) { g_hd_calls.push_back({3, sx, sy, dx, dy, w, h}); }
void hd_end_copy() { g_hd_calls.push_back({4}); }
void hd_invalidate(int x, int y, int w, int h) { g_hd_calls.push_back({0, x, y, w, h}); }

TEST_F(RthRecording, HdNotesTravelAsRecordsAndReachTheModuleByKind) {
    GlHdTextureLinks links{};
    links.track_upload = hd_track;
    links.begin_upload = hd_begin_up;
    links.begin_copy = hd_begin_copy;
    links.end_copy = hd_end_copy;
    links.invalidate = hd_invalidate;
    gl_renderer_set_hd_texture_links(&links);
    g_hd_calls.clear();
    // The slot's arguments: type, then x, y, w, h and the copy's source point.
    const int notes[][7] = {
        {2, 16, 32, 64, 8, 0, 0},      // upload begins
        {1, 16, 32, 64, 8, 0, 0},      // upload landed
        {3, 100, 200, 5, 6, 300, 7},   // copy to (100,200) from (300,7) begins
        {4, 0, 0, 0, 0, 0, 0},         // copy ends
        {0, 1, 2, 3, 4, 0, 0},         // area overwritten
        {9, 5, 6, 7, 8, 0, 0},         // an unknown kind invalidates the rectangle too
    };
    for (const auto& n : notes) b->hd_texture_note((uint32_t)n[0], n[1], n[2], n[3], n[4], n[5], n[6]);
    // capture_exec only stores records, so no hook can run before the replay below.
    EXPECT_TRUE(g_hd_calls.empty()) << "recorded notes wait for the render thread";
    const auto s = drained();
    ASSERT_EQ(s.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s[i].h.op, RTOP_HD_TEXTURE_NOTE) << i;
        ASSERT_EQ(s[i].h.payload_bytes, 28u) << i;
        for (int k = 0; k < 7; ++k) EXPECT_EQ((int)word(s[i], k), notes[i][k]) << i << " word " << k;
    }
    for (const Captured& c : s) gl_rth_exec(nullptr, &c.h, c.payload.data());
    // The copy note (100, 200, 5, 6, 300, 7) arrives as (300, 7, 100, 200, 5, 6). The landed
    // upload ends in 0 because the record carries no pixels, and kind 9 arrives as an
    // invalidation, kind 0.
    const std::vector<std::vector<int>> want = {
        {2, 16, 32, 64, 8}, {1, 16, 32, 64, 8, 0}, {3, 300, 7, 100, 200, 5, 6}, {4}, {0, 1, 2, 3, 4}, {0, 5, 6, 7, 8},
    };
    EXPECT_EQ(g_hd_calls, want);
    // While the guest holds the context the note goes straight to the module.
    g_hd_calls.clear();
    rt_acquire("test");
    b->hd_texture_note(3, 1, 2, 3, 4, 5, 6);
    rt_release();
    // The direct path reorders the copy in the same way: (1, 2, 3, 4, 5, 6) becomes (5, 6, 1, 2,
    // 3, 4).
    EXPECT_EQ(g_hd_calls, (std::vector<std::vector<int>>{{3, 5, 6, 1, 2, 3, 4}}));
    gl_renderer_set_hd_texture_links(nullptr);
}

// The text is built in pieces, and writing ends at the first one that does not fit, returning the
// length that piece needed. With room for one byte, that is the length of the first piece.
TEST(RthJson, AOneByteBufferAnswersTheFirstPieceLength) {
    char big[4096];
    const int full = gl_renderer_render_thread_json(big, sizeof big);
    ASSERT_GT(full, 0);
    ASSERT_LT(full, (int)sizeof big);
    // Filled with a letter, so the terminator checked below must have been written by the call.
    char one[1] = {'x'};
    const int first = gl_renderer_render_thread_json(one, 1);
    EXPECT_EQ(one[0], '\0');
    ASSERT_LT(first, full);
    // The full text cut at that length has to be exactly the first piece, ending in the comma
    // before "acquires".
    const std::string text(big, (size_t)first);
    EXPECT_EQ(text.rfind("\"active\":", 0), 0u);
    EXPECT_NE(text.find("\"presents_stale\":"), std::string::npos) << text;
    EXPECT_EQ(text.back(), ',');
    EXPECT_EQ(std::string(big).find("\"acquires\":"), (size_t)first) << "the second piece starts where the first ends";
    EXPECT_NE(std::string(big).find("\"present_thread\":{\"active\":0,"), std::string::npos);
}

TEST(RthFrameCost, CpuOnlyTimingTaintAndExclusions) {
    setenv("PSX_DYNRES_GPU_TIMER", "0", 1);
    gl_renderer_render_thread_measure(1);
    // The counters run on across frames, so most checks compare two snapshots. Entry 0 counts
    // measured frames, 1 adds up their cost, 4 counts GPU-timed frames and 5 the dropped ones.
    uint64_t c0[6], c1[6];
    gl_renderer_render_thread_costs(c0);
    rthf_open_if_wanted();
    rthf_close();
    gl_renderer_render_thread_costs(c1);
    EXPECT_EQ(c1[0], c0[0] + 1) << "one frame measured";
    EXPECT_EQ(c1[4], 0u) << "no GPU frames with the timer switched off";
    rthf_open_if_wanted();
    // Falls between open and close, so it spoils this frame alone; the next one is measured again.
    rthf_taint();  // the context was lent during the frame
    rthf_close();
    uint64_t c2[6];
    gl_renderer_render_thread_costs(c2);
    EXPECT_EQ(c2[0], c1[0]);
    EXPECT_EQ(c2[5], c1[5] + 1) << "the lent frame is dropped";
    rthf_open_if_wanted();
    // An hour in nanoseconds, far above the time between open and close. The cost has to stop at
    // 0, since an unsigned subtraction would wrap to a huge value.
    rthf_add_swap_ns(3600ull * 1000000000ull);  // more swap time than the frame's wall time
    rthf_close();
    uint64_t c3[6];
    gl_renderer_render_thread_costs(c3);
    EXPECT_EQ(c3[0], c2[0] + 1);
    EXPECT_EQ(c3[1], c2[1]) << "such a frame costs 0";
    // With measuring off, the open below starts no frame, and the close has to cope with that.
    gl_renderer_render_thread_measure(0);
    rthf_open_if_wanted();
    rthf_close();
    uint64_t c4[6];
    gl_renderer_render_thread_costs(c4);
    EXPECT_EQ(c4[0], c3[0]) << "nothing is measured when not wanted";
}

}  // namespace
