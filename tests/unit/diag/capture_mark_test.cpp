// Wide captures and capture marks on a booted machine (display on at 320 x 240), in a scratch
// working folder. A backend whose wide compositor paints a known picture stands in for the
// renderer where a picture must be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/capture_mark.h"
#include "diag/frame_history.h"
#include "diag/gpu_timeline.h"
#include "diag/present_image_ring.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_ws.h"
#include "tests/unit/gpu/ws_machine.h"
#include "tests/unit/diag/diag_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace {

using diag_test::read_file;

// Takes capture marks and wide pictures on a started machine and checks which files appear and
// whether the diagnostic rings stop recording. A mark freezes the rings and tries to write a
// picture named after the current frame; further marks do nothing until a release. File names are
// relative, so each test runs inside its own scratch folder. The rings, frame counter and backend
// are global and are put back at the end.
class CaptureMark : public ::testing::Test {
protected:
    void SetUp() override {
        ws_start_machine(&cpu);
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        capture_mark_reset();
        gpu_timeline_reset();
        present_image_ring_reset();
    }
    void TearDown() override {
        capture_mark_reset();
        gpu_timeline_reset();
        present_image_ring_reset();
        frame_history_reset();
        debug_cpu_ptr = nullptr;
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        // The installed backend points at a member of this fixture, so it is removed before the
        // fixture is destroyed. The working folder is likewise restored before the scratch folder
        // object goes away.
        gr_install_backend_for_test(nullptr, 0);
        std::filesystem::current_path(old_cwd);
        s_frame_count = 0;
        machine_stop();
    }
    void engage_wide() {
        // Copies the software backend and replaces only the wide compositor. Going from 4:3 to
        // 16:9 widens 320 to about 426.7, which gives the 106 extra columns asserted below.
        wide = SW_BACKEND;
        wide.render_wide_display = diag_test::paint_wide;
        gr_install_backend_for_test(&wide, 0);
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, 2);
        ASSERT_EQ(ws_nw_extra(), 106);
    }
    CPUState cpu{};
    GpuBackend wide{};
    test_util::ScratchDir dir{"capture_mark"};
    std::filesystem::path old_cwd;
};

}  // namespace

TEST_F(CaptureMark, WithoutNativeWideTheMarkStillFreezesTheRings) {
    s_frame_count = 12;
    debug_server_capture_mark();
    CaptureMarkState st{};
    debug_server_capture_state(&st);
    EXPECT_EQ(st.frozen, 1u);
    EXPECT_EQ(st.count, 1u);
    EXPECT_EQ(st.frame, 12u);
    EXPECT_EQ(st.wide_ok, 0u);
    // The path is filled in even though no picture was written, so wide_ok is what tells whether
    // the file exists.
    EXPECT_STREQ(st.wide_path, "capture_mark_12_wide.png");
    EXPECT_FALSE(std::filesystem::exists(dir / "capture_mark_12_wide.png"));
    EXPECT_EQ(gpu_timeline_frozen(), 1);
    EXPECT_EQ(present_image_ring_frozen(), 1);
    // A record offered while frozen is dropped, not queued: the total stays 0.
    gpu_timeline_note(GPU_TL_VBLANK, 0, 0);
    EXPECT_EQ(gpu_timeline_total(), 0u);

    s_frame_count = 13;
    debug_server_capture_mark();  // before the release: nothing changes
    debug_server_capture_state(&st);
    EXPECT_EQ(st.count, 1u);
    EXPECT_EQ(st.frame, 12u);
    EXPECT_STREQ(write_wide_png("x.png", nullptr, nullptr), "native-wide not engaged (extra=0; need a wide game frame)");

    // While frozen the display ring takes no frames; released, it takes them again.
    ASSERT_EQ(frame_history_alloc(), 1);
    debug_cpu_ptr = &cpu;
    // Frame 20 is refused by the frozen ring, yet the call still advances the frame counter. That
    // is why the next call, after the release, lands in slot 21.
    s_frame_count = 20;
    debug_server_record_frame();
    EXPECT_EQ(display_ring_slot(20 % DISPLAY_RING_SLOTS)->frame, 0u);
    debug_server_capture_release();
    EXPECT_EQ(gpu_timeline_frozen(), 0);
    EXPECT_EQ(present_image_ring_frozen(), 0);
    debug_server_record_frame();
    const DisplayRingSlot* slot = display_ring_slot(21 % DISPLAY_RING_SLOTS);
    EXPECT_EQ(slot->frame, 21u);
    EXPECT_EQ(slot->valid, 1u);
    EXPECT_EQ(slot->info.width, 320u);
    GpuTimelineRecord r{};
    ASSERT_EQ(gpu_timeline_get(0, &r), 1);
    EXPECT_EQ(r.kind, GPU_TL_DISP_CAPTURE);
}

TEST_F(CaptureMark, WidePictureIsANewFileOnly) {
    engage_wide();
    uint32_t w = 0, h = 0;
    ASSERT_EQ(write_wide_png("wide.png", &w, &h), nullptr);
    EXPECT_EQ(w, 426u);  // 320 + 106 at scale 1
    EXPECT_EQ(h, 240u);
    const std::string png = read_file(dir / "wide.png");
    // A PNG signature takes 8 bytes and the header chunk 25, so a file with any content after them
    // exceeds 33.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(1, 3), "PNG");

    std::ofstream(dir / "taken.png") << "old";
    EXPECT_STREQ(write_wide_png("taken.png", nullptr, nullptr), "cannot open file");
    EXPECT_EQ(read_file(dir / "taken.png"), "old");
    // The link's target does not exist, so a check that followed the link would find the name
    // free. The write must refuse the link itself and not create the target.
    std::filesystem::create_symlink(dir / "elsewhere.png", dir / "link.png");
    EXPECT_STREQ(write_wide_png("link.png", nullptr, nullptr), "cannot open file");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.png")) << "a link is never followed";

    // A mark whose picture name exists already still freezes, and leaves that file alone.
    s_frame_count = 7;
    std::ofstream(dir / "capture_mark_7_wide.png") << "older mark";
    debug_server_capture_mark();
    CaptureMarkState st{};
    debug_server_capture_state(&st);
    EXPECT_EQ(st.wide_ok, 0u);
    EXPECT_EQ(st.frozen, 1u);
    EXPECT_EQ(read_file(dir / "capture_mark_7_wide.png"), "older mark");
    // Without this release the next mark would be ignored and the state would still describe frame
    // 7.
    debug_server_capture_release();
    s_frame_count = 8;
    debug_server_capture_mark();
    debug_server_capture_state(&st);
    EXPECT_EQ(st.wide_ok, 1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "capture_mark_8_wide.png"));
}
