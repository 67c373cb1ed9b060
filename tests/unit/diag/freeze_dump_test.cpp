// Freeze dumps of a real watched thread, blocked in a function of this test, with the watchdog
// driven pass by pass from the test's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "diag/diag.h"
#include "diag/freeze_dump.h"
#include "diag/freeze_watchdog.h"
#include "platform/host_clock.h"
#include "platform/stack_walk.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/exec/boundary_diag.h"
#include "tests/unit/diag/diag_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace {

using diag_test::count_of;
using diag_test::read_file;

FreezeSample g_next{};
void fake_sample(FreezeSample* out) { *out = g_next; }
int64_t fake_wall(void) { return 2000; }

std::atomic<int> g_release{0}, g_blocked{0};
std::atomic<uint64_t> g_return_address{0};

// The return address into blocked_in_known_function is the frame a walk must find.
__attribute__((noinline)) void wait_for_release() {
    g_return_address.store(reinterpret_cast<uint64_t>(__builtin_return_address(0)));
    g_blocked.store(1);
    while (!g_release.load()) psx_host_sleep_micros(1000);
}

__attribute__((noinline)) void blocked_in_known_function() {
    wait_for_release();
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

// The text of one member of a dump, from its key to the start of the next line's key.
std::string member(const std::string& dump, const std::string& key) {
    const size_t at = dump.find("\"" + key + "\":");
    if (at == std::string::npos) return std::string();
    const size_t end = dump.find("\n", at);
    return dump.substr(at, end - at);
}

class FreezeDump : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        freeze_heartbeat_reset();
        freeze_dump_reset();
        const FreezeHeartbeatLinks links = {.sample = fake_sample, .wall_seconds = fake_wall};
        freeze_heartbeat_set_links(&links);
        g_next = FreezeSample{};
        debug_cpu_ptr = nullptr;
        g_release = 0;
        g_blocked = 0;
        watched = std::thread([] {
            freeze_heartbeat_watch_self();
            blocked_in_known_function();
        });
        while (!g_blocked.load()) psx_host_sleep_micros(1000);
    }
    void TearDown() override {
        freeze_heartbeat_reset();  // forgets the watched thread before it ends
        g_release = 1;
        watched.join();
        freeze_dump_reset();
        std::filesystem::current_path(old_cwd);
    }
    void pass(uint64_t frame) {
        g_next.frame = frame;
        g_next.cur_fn += 4;
        freeze_heartbeat_step();
    }
    std::filesystem::path dump(uint32_t seq) const {
        return dir / ("psx_freeze_dump_psx-runtime_2000_" + std::to_string(seq) + ".json");
    }

    test_util::ScratchDir dir{"freeze_dump"};
    std::filesystem::path old_cwd;
    std::thread watched;
};

}  // namespace

TEST_F(FreezeDump, HardFreezeWalksTheBlockedThreadOnce) {
    for (int i = 0; i < 20; ++i) pass(7);
    ASSERT_EQ(freeze_heartbeat_policy()->dumps_written, 1u);
    const std::string d = read_file(dump(0));
    char want[40];
    std::snprintf(want, sizeof want, "\"addr\":\"0x%016" PRIX64 "\"", g_return_address.load());
    const std::string stack = member(d, "main_stack");
    EXPECT_NE(stack.find(want), std::string::npos) << "no frame returns into the known function:\n" << stack;
    EXPECT_NE(stack.find("{\"depth\":0,\"addr\":"), std::string::npos);
    EXPECT_NE(stack.find("\"module\":\""), std::string::npos);
    // The known functions have internal linkage: their names come from the program's own table.
    char named[160];
    std::snprintf(named, sizeof named, "%s,\"symbol\":\"(anonymous namespace)::blocked_in_known_function()\",", want);
    EXPECT_NE(stack.find(named), std::string::npos) << stack.substr(0, 2000);
    EXPECT_EQ(member(d, "main_stack_samples"), "\"main_stack_samples\":[]");
    EXPECT_EQ(member(d, "frame_history"), "\"frame_history\":[],");
    EXPECT_NE(d.find("\"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,"
                     "\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},"),
              std::string::npos);
    // No CPU record is registered: the registers are all zero.
    EXPECT_NE(d.find("\"gpr\":[\"0x00000000\""), std::string::npos);
    const size_t gpr = d.find("\"gpr\":[");
    EXPECT_EQ(count_of(d.substr(gpr, d.find(']', gpr) - gpr), "\"0x00000000\""), 32u);
    EXPECT_EQ(d.substr(d.size() - 2), "}\n");
}

// The block log's latest record goes into the dump; an empty log, or a record that is not the
// latest (it was being replaced while the dump copied it), gives an empty list.
TEST_F(FreezeDump, TheLatestInterpretedBlockIsListed) {
    boundary_diag_reset_for_tests();
    CPUState cpu{};
    for (uint32_t r = 0; r < 32; ++r) cpu.gpr[r] = 0x300u + r;
    dirty_ram_log_block(&cpu, 0x80100040u);
    dirty_ram_log_block(&cpu, 0x801E2A40u);
    for (int i = 0; i < 20; ++i) pass(7);
    const std::string frame = std::to_string(static_cast<uint32_t>(s_frame_count));
    const std::string d = read_file(dump(0));
    const size_t at = d.find("\n  \"dirty_block\":");  // the section, not the caps member
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(member(d.substr(at + 3), "dirty_block"),
              "\"dirty_block\":[{\"seq\":1,\"target\":\"0x801E2A40\",\"ra\":\"0x0000031F\",\"a0\":\"0x00000304\","
              "\"a1\":\"0x00000305\",\"a2\":\"0x00000306\",\"a3\":\"0x00000307\",\"t0\":\"0x00000308\","
              "\"t1\":\"0x00000309\",\"sp\":\"0x0000031D\",\"frame\":" + frame + "}],");

    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    debug_server_freeze_dump_dirty_block_json(f, 0);  // no room asked for
    g_dirty_ram_block_log_seq = 3;                      // the record is seq 1: not the latest
    debug_server_freeze_dump_dirty_block_json(f, 262144);
    boundary_diag_reset_for_tests();
    debug_server_freeze_dump_dirty_block_json(f, 262144);
    debug_server_freeze_dump_dirty_block_json(nullptr, 262144);
    std::rewind(f);
    char text[64] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, f), 6u);
    EXPECT_STREQ(text, "[][][]");
    std::fclose(f);
}

TEST_F(FreezeDump, SlowFramesSampleTheStackEightTimes) {
    for (int i = 0; i < 20; ++i) pass(i / 4);
    ASSERT_EQ(freeze_heartbeat_last_kind(), (uint32_t)WEDGE_SLOW_FRAMES);
    const std::string d = read_file(dump(0));
    EXPECT_EQ(member(d, "main_stack"), "\"main_stack\":[],");
    const std::string samples = member(d, "main_stack_samples");
    EXPECT_EQ(count_of(samples, "[{\"depth\":0,"), 8u) << samples.substr(0, 400);
}

TEST_F(FreezeDump, SecondDumpTakesSequenceOneAfterAFailedFirst) {
    std::ofstream(dump(0)) << "taken";
    for (int i = 0; i < 20; ++i) pass(3);  // a hard freeze: the first dump fails after taking 0
    EXPECT_EQ(freeze_heartbeat_policy()->dumps_failed, 1u);
    pass(3);  // the next stall sample tries again
    EXPECT_EQ(freeze_heartbeat_policy()->dumps_written, 1u);
    EXPECT_EQ(read_file(dump(0)), "taken");
    EXPECT_NE(read_file(dump(1)).find("\"wedge_kind_name\":\"hard_freeze\""), std::string::npos);
}

TEST_F(FreezeDump, WalkFromTheWatchedThreadItselfIsEmpty) {
    int from_watched = 0;
    g_release = 1;
    watched.join();
    watched = std::thread([&] {
        freeze_heartbeat_watch_self();
        uint64_t frames[8];
        from_watched = psx_stack_walk(frames, 8, 100);
    });
    watched.join();
    EXPECT_EQ(from_watched, -1);
    freeze_heartbeat_reset();
    uint64_t frames[8];
    EXPECT_EQ(psx_stack_walk(frames, 8, 100), -1) << "no thread watched";
    watched = std::thread([] {});
}
