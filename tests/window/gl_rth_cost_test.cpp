// What a guest frame costs the render thread, under a real context with GL timer queries. The
// timer switch holds for the whole run, so ctest runs this once as it is and once with
// PSX_DYNRES_GPU_TIMER=0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "gl_fixture_stream.h"
#include "gl_window_env.h"
#include "render/effects/frame_gen.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

bool timer_on() {
    const char* v = std::getenv("PSX_DYNRES_GPU_TIMER");
    return !v || v[0] != '0';
}

struct Costs {
    uint64_t frames, cost, cpu, gpu, gpu_frames, dropped;
};
Costs costs() {
    uint64_t c[6];
    gl_renderer_render_thread_costs(c);
    return {c[0], c[1], c[2], c[3], c[4], c[5]};
}

// How many frames a test may run while the GPU catches up (the results come in at the GPU's
// pace, not after a fixed number of frames).
constexpr int kPatience = 1000000;

// One measured guest frame: a fill opens it, the boundary closes it.
void frames(int n) {
    for (int i = 0; i < n; ++i) {
        gp0({0x020000FFu, 0x00000000u, 0x00400040u});
        gl_renderer_render_thread_frame_boundary();
    }
}
// Waits for everything recorded without lending the context inside a frame.
void settle() {
    gl_renderer_render_thread_sync("test");
    gl_renderer_render_thread_frame_boundary();  // hands the thread back
}

class GlRthFrameCost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(gl_test_window(), nullptr);
        // Once per run: the timer queries belong to the context that measured first.
        static const int up = gl_test_bring_up(1);
        ASSERT_EQ(up, 1);
        fresh_gl_gpu();
        gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u});
        gl_renderer_render_thread_measure(1);
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    }
    void TearDown() override {
        gl_renderer_render_thread_measure(0);
        gl_renderer_render_thread_stop();
        gr_install_backend(nullptr);
    }
};

}  // namespace

TEST_F(GlRthFrameCost, GpuFramesFollowTheTimerSwitch) {
    const Costs c0 = costs();
    frames(10);
    settle();
    if (!timer_on()) {
        const Costs c = costs();
        EXPECT_EQ(c.frames - c0.frames, 10u) << "CPU-only frames are counted when they close";
        EXPECT_EQ(c.gpu_frames, 0u);
        EXPECT_EQ(c.gpu, 0u);
        return;
    }
    // GPU results are never waited for: a later frame harvests them once the GPU is done with
    // them. Lending the context between frames flushes it, as a swap would.
    for (int i = 0; i < kPatience && costs().gpu_frames == c0.gpu_frames; ++i) {
        frames(1);
        settle();
    }
    const Costs c = costs();
    EXPECT_GT(c.gpu_frames, c0.gpu_frames) << "no GPU-timed frame was harvested";
    EXPECT_GT(c.gpu, c0.gpu);
    EXPECT_LE(c.gpu_frames - c0.gpu_frames, c.frames - c0.frames);
}

// A frame during which the guest borrowed the context is dropped, and the GPU slots still
// waiting at that moment go with it: they are never counted. Every measured frame ends counted,
// dropped, discarded or still waiting, and GPU results are never in at their own frame's end.
TEST_F(GlRthFrameCost, ALentFrameIsDroppedWithTheSlotsStillWaiting) {
    auto lent_frame = [] {
        gp0({0x020000FFu, 0x00000000u, 0x00400040u});
        gl_renderer_render_thread_sync("test");  // lends the context inside the open frame
        gl_renderer_render_thread_frame_boundary();
        rt_drain();
    };
    lent_frame();  // from here on nothing waits
    const Costs c0 = costs();
    int64_t measured = 0, discarded = 0;
    auto unaccounted = [&] {
        const Costs c = costs();
        return measured - (int64_t)(c.frames - c0.frames) - (int64_t)(c.dropped - c0.dropped) - discarded;
    };
    for (int r = 0; r < 5; ++r) {
        frames(1);
        ++measured;
        rt_drain();
        const int64_t waiting = unaccounted();
        const uint64_t dropped = costs().dropped;
        lent_frame();
        ++measured;
        EXPECT_EQ(costs().dropped, dropped + 1) << "the lent frame is dropped";
        discarded += waiting;
        frames(1);
        ++measured;
        settle();
    }
    // Frames until the GPU has caught up: at most the newest may still wait.
    for (int i = 0; i < kPatience && unaccounted() > 1; ++i) {
        frames(1);
        ++measured;
        settle();
    }
    const int64_t left = unaccounted();
    if (timer_on()) {
        ASSERT_GE(discarded, 2) << "no GPU slot was seen waiting at a lent frame, or one was counted after it";
    } else {
        EXPECT_EQ(discarded, 0) << "CPU-only frames are counted when they close";
    }
    EXPECT_GE(left, 0) << "slots waiting at a lent frame were counted later";
    EXPECT_LE(left, timer_on() ? 1 : 0) << "the GPU never caught up";
}

// After a frame's present has gone to the swap the render thread only waits for the frame's end,
// so that time is no part of the frame's cost. Mesa's software renderer counts the wall time
// between two passes in a query that spans them, so a segment left open across the swap would
// count the nap. With frame generation the nap holds in-between frames and the kept real frame's
// swap.
TEST_F(GlRthFrameCost, TheNapAfterThePresentIsNoPartOfTheFrame) {
    constexpr int kFrames = 3;
    // Long beside a frame's own work even on a loaded machine or under a sanitizer, so that
    // half the naps tells a counted nap from a slow frame.
    constexpr auto kNap = std::chrono::milliseconds(200);
    constexpr uint64_t kNapNs = 200000000;
    struct Case {
        bool frame_gen;
        const char* what;
    } cases[] = {{false, "presents swapped at once"}, {true, "frame generation at 144 Hz"}};
    for (const Case& k : cases) {
        settle();
        if (k.frame_gen) {
            setenv("PSX_FRAME_GEN_FORCE", "1", 1);
            gl_renderer_set_frame_generation(1);
            gl_renderer_frame_gen_configure(144.0, 59.94);
        }
        const Costs c0 = costs();
        for (int i = 0; i < kFrames; ++i) {
            const uint32_t y = (uint32_t)(i % 2) * 256;
            gp0({0x020000FFu, y << 16, 0x00400040u});
            gl_renderer_present_vram(0, (int)y, 320, 240, 0, 1);
            std::this_thread::sleep_for(kNap);
            gl_renderer_render_thread_frame_boundary();
        }
        settle();
        auto waiting = [&] {
            const Costs c = costs();
            return c.frames < c0.frames + kFrames || (timer_on() && c.gpu_frames < c0.gpu_frames + kFrames);
        };
        for (int i = 0; i < kPatience && waiting(); ++i) {
            frames(1);
            settle();
        }
        const Costs c = costs();
        if (k.frame_gen) {
            gl_renderer_set_frame_generation(0);
            unsetenv("PSX_FRAME_GEN_FORCE");
        }
        EXPECT_EQ(c.dropped, c0.dropped) << k.what << ": no frame lent its context";
        EXPECT_GE(c.frames - c0.frames, (uint64_t)kFrames) << k.what;
        // Each measured frame napped once; its own work is a small fill and a present.
        EXPECT_LT(c.cost - c0.cost, kFrames * kNapNs / 2) << k.what;
        if (timer_on()) {
            EXPECT_LT(c.gpu - c0.gpu, kFrames * kNapNs / 2) << k.what;
        }
    }
}
