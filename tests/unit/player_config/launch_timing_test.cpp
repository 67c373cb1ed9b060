/*
 * The tests open and close timing scopes and read back the entries these leave in a ring shared by
 * the whole process. An entry is written when its scope ends, so entries come in order of ending,
 * while the parent ids tell how the scopes were nested on one thread. Because the ring outlives a
 * test, checks look at the newest entries or count from a total taken beforehand. The last test
 * checks separately when a frame scope writes its end stamp.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "config/launch_timing.h"
#include "main/frontend/present_reports.h"
#include "main/frontend/runtime_perf_scope.h"

namespace {

using MorvexV4::HostLaunchTimingScope;

// The snapshot copies at most n entries, the newest ones, with the oldest of them first, and
// returns how many it copied. The vector is cut to that number so that unused slots are not
// mistaken for entries.
std::vector<HostLaunchTimingEntry> newest(uint32_t n) {
    std::vector<HostLaunchTimingEntry> out(n);
    out.resize(host_launch_timing_snapshot(out.data(), n, nullptr, nullptr));
    return out;
}

TEST(LaunchTiming, NestedScopesKnowTheirParent) {
    uint64_t outer_id, inner_id;
    {
        HostLaunchTimingScope outer(HOST_LAUNCH_COMMIT);
        outer_id = outer.id();
        {
            HostLaunchTimingScope inner(HOST_LAUNCH_DISC_HASH, "pkg", "feat");
            inner_id = inner.id();
            // Success has to be stated: the outer scope never calls set_ok, and its entry below
            // has ok 0.
            inner.set_ok(true);
        }
        // This scope opens after inner has ended, so its parent must be outer again and not the
        // finished inner.
        HostLaunchTimingScope again(HOST_LAUNCH_RESOLVE);
        // A scope on another thread never takes this thread's scope as its parent.
        std::thread([] { HostLaunchTimingScope other(HOST_LAUNCH_OVERLAY_WORKER); }).join();
    }
    // The inner braces close first, then the joined thread's scope, then again before outer, as
    // C++ destroys locals in reverse order.
    std::vector<HostLaunchTimingEntry> e = newest(4);
    ASSERT_EQ(e.size(), 4u);
    // Entries are written when scopes end: inner, other thread, again, outer.
    EXPECT_EQ(e[0].scope_id, inner_id);
    EXPECT_EQ(e[0].parent_id, outer_id);
    EXPECT_EQ(e[0].ok, 1u);
    EXPECT_STREQ(e[0].package, "pkg");
    EXPECT_STREQ(e[0].feature, "feat");
    EXPECT_EQ(e[1].stage, (uint32_t)HOST_LAUNCH_OVERLAY_WORKER);
    EXPECT_EQ(e[1].parent_id, 0u);
    EXPECT_EQ(e[2].stage, (uint32_t)HOST_LAUNCH_RESOLVE);
    EXPECT_EQ(e[2].parent_id, outer_id);
    EXPECT_EQ(e[3].scope_id, outer_id);
    EXPECT_EQ(e[3].parent_id, 0u);
    EXPECT_EQ(e[3].ok, 0u);
    // Outer's entry comes last but carries the earlier start time, since the start is taken when a
    // scope opens.
    EXPECT_LE(e[3].start_us, e[0].start_us);
    EXPECT_EQ(e[1].seq + 1, e[2].seq);
}

TEST(LaunchTiming, LabelsOfSixtyThreeCharactersFit) {
    // A label field holds 63 characters and the closing zero. The 64 letters q lose their last one
    // and set labels_truncated, while the 63 letters p fit exactly.
    std::string l63(63, 'p'), l64(64, 'q');
    { HostLaunchTimingScope s(HOST_LAUNCH_PLUGIN_CALLBACK, l63.c_str(), nullptr); }
    { HostLaunchTimingScope s(HOST_LAUNCH_PLUGIN_CALLBACK, nullptr, l64.c_str()); }
    std::vector<HostLaunchTimingEntry> e = newest(2);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(std::string(e[0].package), l63);
    EXPECT_EQ(e[0].labels_truncated, 0u);
    EXPECT_EQ(std::string(e[1].feature), std::string(63, 'q'));
    EXPECT_EQ(e[1].labels_truncated, 1u);
    // A null label is stored as an empty string.
    EXPECT_STREQ(e[1].package, "");
}

TEST(LaunchTiming, RingKeepsTheNewest256) {
    uint64_t before = 0;
    // A null buffer with room for 0 entries is allowed and serves to read the total alone.
    host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
    // Other tests of this process may have written entries first: seq counts from there.
    for (int i = 0; i < 300; ++i) HostLaunchTimingScope s(HOST_LAUNCH_SAVE_STATE);
    std::vector<HostLaunchTimingEntry> all(300);
    uint64_t total = 0, lost = 0;
    uint32_t n = host_launch_timing_snapshot(all.data(), 300, &total, &lost);
    EXPECT_EQ(n, 256u);
    EXPECT_EQ(total, before + 300);
    // Lost is the total less the 256 kept: before + 300 - 256 = before + 44. The oldest entry kept
    // therefore has seq before + 45, as seq counts from 1.
    EXPECT_EQ(lost, before + 44);
    EXPECT_EQ(all[0].seq, before + 45);
    EXPECT_EQ(all[255].seq, before + 300);
    for (uint32_t i = 1; i < n; ++i) EXPECT_EQ(all[i].seq, all[i - 1].seq + 1);

    HostLaunchTimingEntry ten[10];
    EXPECT_EQ(host_launch_timing_snapshot(ten, 10, nullptr, nullptr), 10u);
    // Ten slots get the ten newest, before + 291 to before + 300, not the start of the ring.
    EXPECT_EQ(ten[0].seq, before + 291);
    EXPECT_EQ(ten[9].seq, before + 300);
    // Cleared so that the values from the first call cannot satisfy the checks after the next one.
    total = lost = 0;
    EXPECT_EQ(host_launch_timing_snapshot(ten, 0, &total, &lost), 0u);
    EXPECT_EQ(total, before + 300);
    EXPECT_EQ(lost, before + 44);
}

// Stages are passed as plain numbers, so a name that moves to another number fails here. 15 is the
// last valid stage and 16 must give "unknown" instead of reading past the names.
TEST(LaunchTiming, StageNames) {
    EXPECT_STREQ(host_launch_timing_stage_name(0), "provider_commit");
    EXPECT_STREQ(host_launch_timing_stage_name(11), "overlay_worker");
    EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
}

TEST(RuntimePerfFrame, StampsOnlyWhenTheDiagnosticsAreOn) {
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile. Unset, "0" and empty must mean off alike.
    for (const char* value : {static_cast<const char*>(nullptr), "0", ""}) {
        if (value)
            setenv("PSX_RUNTIME_PERF_DIAG", value, 1);
        else
            unsetenv("PSX_RUNTIME_PERF_DIAG");
        g_runtime_perf = {};
        // 77 is a marker set after the reset, which would wipe it. If it survives the scope's end,
        // no stamp was written.
        g_runtime_perf.frame_end_stamp = 77;
        { RuntimePerfFrameScope scope; }
        EXPECT_EQ(g_runtime_perf.frame_end_stamp, 77u) << (value ? value : "unset");
    }
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    g_runtime_perf = {};
    g_runtime_perf.frame_end_stamp = 77;
    { RuntimePerfFrameScope scope; }
    // The same process has just run with the variable off, so the setting must be looked up again
    // and not remembered from the first scope.
    EXPECT_NE(g_runtime_perf.frame_end_stamp, 77u);
    unsetenv("PSX_RUNTIME_PERF_DIAG");
}

}  // namespace
