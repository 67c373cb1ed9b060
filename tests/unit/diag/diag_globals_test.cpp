// The shared diagnostic globals: the CPU record's readers before and after registration, and
// the frame counter that stamps records from the BIOS load on.
#include <gtest/gtest.h>

#include "diag/crash_trace.h"
#include "diag/diag.h"
#include "diag/gpu_timeline.h"
#include "diag/guest_cycle_profile.h"
#include "runtime/bus/cycles.h"
#include "runtime/machine/machine.h"

// Writes process-wide diagnostic globals by hand, lets CPU registration or machine start act on
// them, and reads them back through the diagnostic readers and record logs. Both tests share that
// state with other tests in the same program, so they end with resets.
TEST(DiagGlobals, GuestRegistersReadZeroUntilACpuIsRegistered) {
    debug_cpu_ptr = nullptr;
    EXPECT_EQ(debug_guest_ra(), 0u);
    EXPECT_EQ(debug_guest_sp(), 0u);
    CPUState cpu{};
    cpu.gpr[31] = 0x80012344u;
    cpu.gpr[29] = 0x801FFFF0u;
    debug_server_set_cpu(&cpu);
    EXPECT_EQ(debug_cpu_ptr, &cpu);
    EXPECT_EQ(debug_guest_ra(), 0x80012344u);
    EXPECT_EQ(debug_guest_sp(), 0x801FFFF0u);
    EXPECT_EQ(psx_cycle_sample_hook, gcp_record) << "registering the CPU installs the cycle profile";
    EXPECT_EQ(debug_server_get_tcp_stall_ms(), 0u);
    EXPECT_EQ(debug_server_get_tcp_drops(), 0u);
    EXPECT_EQ(g_psx_last_block, 0u);
    // The registered record is a local of this test, so the pointer must be cleared before `cpu`
    // goes out of scope.
    debug_cpu_ptr = nullptr;
    guest_cycle_profile_reset();
}

TEST(DiagGlobals, EveryBiosLoadRestartsTheFrameCounter) {
    CPUState cpu{};
    MachineOptions m{};
    m.leave_out = MACHINE_SPU | MACHINE_CDROM | MACHINE_CARDS;
    // A non-zero start makes the restart visible: a counter left alone would still read 41.
    s_frame_count = 41;
    machine_start(&m, &cpu);
    EXPECT_EQ(s_frame_count, 0u);
    crash_trace_reset();
    gpu_timeline_reset();
    psx_unknown_dispatch_record(0x80001000u, 0x1000u, 0, 0, 0);
    gpu_timeline_note(GPU_TL_VBLANK, 0, 0);
    PsxUnknownDispatchRecord u{};
    crash_trace_unknown_get(&u, 0);
    EXPECT_EQ(u.frame, 0u) << "before the first presented vertical blank";
    s_frame_count += 3;  // as the presenter counts
    gpu_timeline_note(GPU_TL_VBLANK, 0, 0);
    GpuTimelineRecord t{};
    // Index 1 is the second note since the reset; the first was made before the counter moved from
    // 0 to 3.
    ASSERT_EQ(gpu_timeline_get(1, &t), 1);
    EXPECT_EQ(t.frame, 3u);
    machine_start(&m, &cpu);  // a second BIOS load
    EXPECT_EQ(s_frame_count, 0u);
    machine_stop();
    crash_trace_reset();
    gpu_timeline_reset();
}
