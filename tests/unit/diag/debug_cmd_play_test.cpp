// The input, run-control and frame-history command families, each request run as a poll would
// run it; the expected replies are the texts the commands are specified to send, and the
// override getters show what a pad source would be handed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "diag/debug_server.h"
#include "diag/diag.h"
#include "diag/frame_history.h"
#include "diag/run_control.h"
#include "runtime/devices/sio.h"
#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/diag/diag_test_util.h"
#include "tests/unit/exec/json_check.h"

namespace {

using diag_test::has;
using diag_test::run;

// Builds the bare success line. A request without an id is answered with id 0, which is why the
// default is 0. Replies that carry more members, or end in a blank line, are written out in full
// in the tests.
std::string ok(int id = 0) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true}\n"; }
// The text goes between the quotes as it is, with no escaping, so pass only messages that need
// none in JSON.
std::string err(const std::string& text, int id = 0) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// Overrides, the input route and the frame counter outlive a single request, so they are put back
// before each test. The route test depends on this: its first request expects an empty route.
class DebugInputCommands : public ::testing::Test {
protected:
    void SetUp() override {
        run_control_reset();
        // A route's start frame is compared with this counter, so a value left by another test
        // would shift when a route begins.
        s_frame_count = 0;
    }
    void TearDown() override { run_control_reset(); }
};

// Each call of the override getter stands for one poll and uses up one frame of a counted press.
// With no frames key a press lasts two polls: 65519 is returned twice, then -1, meaning no
// override.
TEST_F(DebugInputCommands, PressHoldsForItsPollsAndSetInputReadsHex) {
    EXPECT_EQ(run(R"({"cmd":"press","buttons":65519})"), ok());
    EXPECT_EQ(debug_server_get_input_override(), 65519);
    EXPECT_EQ(debug_server_get_input_override(), 65519);
    EXPECT_EQ(debug_server_get_input_override(), -1);

    // A frames value of 0 means no countdown, so the word stays until clear_input. Five reads go
    // well past the default of two polls. Unlike the word in the next group, this quoted one has a
    // 0x prefix, and press accepts it.
    EXPECT_EQ(run(R"({"cmd":"press","buttons":"0xFFEF","frames":0})"), ok());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
    EXPECT_EQ(run(R"({"cmd":"clear_input"})"), ok());
    EXPECT_EQ(debug_server_get_input_override(), -1);

    // A quoted word without a prefix: hexadecimal text for set_input, no number for press.
    EXPECT_EQ(run(R"({"cmd":"set_input","buttons":"ABCD"})"), ok());
    // 43981 is 0xABCD in decimal. The frame count of 0 shows that set_input holds the word without
    // a countdown.
    EXPECT_TRUE(has(run(R"({"cmd":"pad_status"})"), "\"override\":43981,\"override_frames\":0,"));
    EXPECT_EQ(run(R"({"cmd":"press","buttons":"ABCD","id":4})"), err("missing buttons", 4));
    // A negative word gets the same answer as an absent one.
    EXPECT_EQ(run(R"({"cmd":"press","buttons":-1})"), err("missing buttons"));
    // Port 2 keeps its own word and its own countdown, reported under separate keys. The count
    // still reads 3 because nothing has polled that port since the request.
    EXPECT_EQ(run(R"({"cmd":"press","buttons":"0xABCD","frames":3,"port":2})"), ok());
    EXPECT_TRUE(has(run(R"({"cmd":"pad_status"})"), "\"override_p2\":43981,\"override_p2_frames\":3,"));
}

// Covers the order in which the keys are tested, what an out-of-range value turns into, and which
// parts of the override survive a later request.
TEST_F(DebugInputCommands, SetInputChecksAndClampsItsKeys) {
    const std::string bad_type = "pad_type must be -1 (automatic), 0, 1, or 2";
    // The rows show which complaint wins when several apply. Both press and set_input refuse a
    // pad_type outside -1..2, but with the host layer chosen the same value 3 passes.
    struct Case {
        const char* request;
        std::string reply;
    } cases[] = {
        {R"({"cmd":"set_input"})", err("missing buttons")},
        {R"({"cmd":"set_input","pad_type":3})", err("missing buttons")},  // buttons are tested first
        {R"({"cmd":"set_input","buttons":"FFFF","pad_type":3})", err(bad_type)},
        {R"({"cmd":"press","buttons":1,"pad_type":-2})", err(bad_type)},
        {R"({"cmd":"set_input","buttons":"FFFF","pad_type":3,"layer":"host"})", ok()},  // the type is ignored
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    // The accepted host-layer request also leaves this member at -1, so the host layer is stored
    // apart from the port 1 override.
    EXPECT_TRUE(has(run(R"({"cmd":"pad_status"})"), "\"override\":-1,"));  // the errors changed nothing
    // Stick axes that were not given rest at the centre value 128, and the triggers at 0.
    EXPECT_TRUE(has(run(R"({"cmd":"pad_status"})"),
                    "\"host_layer\":true,\"host_buttons\":\"0xFFFF\",\"host_axes\":[128,128,128,128],"
                    "\"host_lt\":0,\"host_rt\":0}\n"));

    // An axis above the range is clamped, 300 to 255, while the three axes not named take the
    // centre value 128. One given axis is enough to mark the whole set valid.
    run(R"({"cmd":"set_input","buttons":"FFFE","lx":300,"pad_type":2})");
    std::string s = run(R"({"cmd":"pad_status"})");
    EXPECT_TRUE(has(s, "\"override_pad_type\":2,")) << s;
    EXPECT_TRUE(has(s, "\"override_axes\":[255,128,128,128],\"override_axes_valid\":true,")) << s;
    // A negative axis counts as not given, so it is not clamped to 0. With no other axis in the
    // request the set goes back to the centre and is marked not valid, which also shows that the
    // 255 of the previous request is not carried over.
    run(R"({"cmd":"set_input","buttons":"FFFE","lx":-5})");
    s = run(R"({"cmd":"pad_status"})");
    EXPECT_TRUE(has(s, "\"override_axes\":[128,128,128,128],\"override_axes_valid\":false,")) << s;

    // Triggers have the same upper limit as the axes: 400 becomes 255, and 7 is kept.
    run(R"({"cmd":"set_input","buttons":"FFFE","lt":400,"rt":7})");
    run(R"({"cmd":"clear_input"})");  // the triggers stay
    // Both start at 0, so the values checked below must have been written by the getter. It
    // returns 1 while a trigger override exists.
    int32_t lt = 0, rt = 0;
    ASSERT_EQ(debug_server_get_trigger_override(&lt, &rt), 1);
    EXPECT_EQ(lt, 255);
    EXPECT_EQ(rt, 7);
}

// Port 1 or 2 clears that port alone, and 0 clears both. The other rows fix the odd values: 5 acts
// like port 1, and text that is no number acts like 0.
TEST_F(DebugInputCommands, ClearInputByPort) {
    // This request sets port 2 alone; port 1 gets 0xBEEF from a second request inside the loop.
    const char* both = R"({"cmd":"set_input","buttons":"1234","port":2})";
    struct Case {
        const char* clear;
        int32_t p1, p2;
    } cases[] = {
        {R"({"cmd":"clear_input","port":1})", -1, 0x1234}, {R"({"cmd":"clear_input","port":5})", -1, 0x1234},
        {R"({"cmd":"clear_input","port":2})", 0xBEEF, -1}, {R"({"cmd":"clear_input","port":0})", -1, -1},
        {R"({"cmd":"clear_input","port":"x"})", -1, -1},
    };
    // Both ports are set again for every row, so no row sees what the one before it cleared.
    for (const Case& c : cases) {
        run(both);
        run(R"({"cmd":"set_input","buttons":"BEEF"})");
        EXPECT_EQ(run(c.clear), ok());
        // Reads the two ports together, so a clear that touched the wrong one shows up as well as
        // one that did nothing.
        InputOverrideState st;
        debug_server_input_state(&st);
        EXPECT_EQ(st.override_p1, c.p1) << c.clear;
        EXPECT_EQ(st.override_p2, c.p2) << c.clear;
    }
}

// Follows one route through its whole life: refused while empty, filled, played to the end,
// scheduled for later, stopped, extended, cleared and filled to its limit. Each part builds on the
// state left by the one before, so the order of the requests matters.
TEST_F(DebugInputCommands, RoutesPlayStepByStep) {
    EXPECT_EQ(run(R"({"cmd":"input_route_start"})"), err("input route is empty"));
    // Route replies with members end in a blank line, which is why they are spelled out here.
    EXPECT_EQ(run(R"({"cmd":"input_route_append","frames":2,"buttons":"0xFFFE"})"),
              "{\"id\":0,\"ok\":true,\"steps\":1}\n\n");
    EXPECT_EQ(run(R"({"cmd":"input_route_append","frames":3,"buttons":65533})"),
              "{\"id\":0,\"ok\":true,\"steps\":2}\n\n");
    // An absent frames key and a zero give the same error. 65536 is the first value that no longer
    // fits in 16 bits. A refused step must not be stored: the start below still reports two steps.
    struct Bad {
        const char* request;
        const char* error;
    } bad[] = {
        {R"({"cmd":"input_route_append","buttons":1})", "frames must be positive"},
        {R"({"cmd":"input_route_append","frames":0,"buttons":1})", "frames must be positive"},
        {R"({"cmd":"input_route_append","frames":1})", "buttons must be a 16-bit pad word"},
        {R"({"cmd":"input_route_append","frames":1,"buttons":65536})", "buttons must be a 16-bit pad word"},
    };
    for (const Bad& b : bad) EXPECT_EQ(run(b.request), err(b.error)) << b.request;

    // A press with frames 0 would hold with no end. The -1 that closes the expected list below
    // shows it is gone after the route has played.
    run(R"({"cmd":"press","buttons":1,"frames":0})");  // starting the route clears it
    s_frame_count = 40;
    EXPECT_EQ(run(R"({"cmd":"input_route_start","at_frame":10})"),
              "{\"id\":0,\"ok\":true,\"steps\":2,\"start_frame\":40}\n\n");  // in the past: at once
    // Steps cannot be added while the route plays; after the stop further down the same kind of
    // request succeeds.
    EXPECT_EQ(run(R"({"cmd":"input_route_append","frames":1,"buttons":1})"), err("input route is active"));
    // Two polls of the first step, three of the second (65533 is 0xFFFD), then no override. The
    // frame counter stays at 40 throughout, so a started route moves on by polls, not by frames.
    const int32_t want[] = {0xFFFE, 0xFFFE, 65533, 65533, 65533, -1};
    for (int32_t w : want) EXPECT_EQ(debug_server_get_input_override(), w);
    // At the end the index equals the number of steps, one past the last. The steps themselves are
    // kept, so the route can be started again without appending them anew.
    EXPECT_EQ(run(R"({"cmd":"input_route_status"})"),
              "{\"id\":0,\"ok\":true,\"active\":false,\"steps\":2,\"index\":2,\"remaining\":0}\n\n");

    // The counter still stands at 40, so 50 lies ahead and is kept as the start frame. Until then
    // polls report no override.
    EXPECT_EQ(run(R"({"cmd":"input_route_start","at_frame":50})"),
              "{\"id\":0,\"ok\":true,\"steps\":2,\"start_frame\":50}\n\n");
    EXPECT_EQ(debug_server_get_input_override(), -1);  // not yet
    s_frame_count = 50;
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
    EXPECT_EQ(run(R"({"cmd":"input_route_stop"})"), ok());
    // One of the first step's two polls was used before the stop, so the index is 0. Stopping
    // leaves the steps in place but reports nothing remaining.
    EXPECT_EQ(run(R"({"cmd":"input_route_status"})"),
              "{\"id\":0,\"ok\":true,\"active\":false,\"steps\":2,\"index\":0,\"remaining\":0}\n\n");
    EXPECT_EQ(run(R"({"cmd":"input_route_append","frames":1,"buttons":7})"), "{\"id\":0,\"ok\":true,\"steps\":3}\n\n");
    run(R"({"cmd":"input_route_start"})");
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);  // again from the first step

    // The route is playing at this point. Clearing must also end the playback, since the appends
    // that follow would otherwise be refused as active.
    EXPECT_EQ(run(R"({"cmd":"input_route_clear"})"), ok());
    // Fills the route to its capacity, taken from the constant so that the test follows a change
    // of the limit. The assertion ends the test at the first refused step and prints its number.
    for (uint32_t i = 0; i < INPUT_ROUTE_STEPS; ++i)
        ASSERT_TRUE(has(run(R"({"cmd":"input_route_append","frames":1,"buttons":1})"), "\"ok\":true")) << i;
    EXPECT_EQ(run(R"({"cmd":"input_route_append","frames":1,"buttons":1})"), err("input route is full"));
    run(R"({"cmd":"input_route_clear"})");
    EXPECT_EQ(run(R"({"cmd":"input_route_status"})"),
              "{\"id\":0,\"ok\":true,\"active\":false,\"steps\":0,\"index\":0,\"remaining\":0}\n\n");
}

// Parses the reply as JSON instead of comparing text, because the pad members depend on the device
// state. Just the presence of the main keys and the values of an untouched override are fixed.
TEST_F(DebugInputCommands, PadStatusIsOneObjectWithTheSerialPortsPads) {
    const std::string s = run(R"({"cmd":"pad_status","id":9})");
    // The reply ends in a blank line; both line ends are cut off before the parser gets the
    // object.
    ASSERT_EQ(s.substr(s.size() - 2), "\n\n");
    const std::string body = s.substr(0, s.size() - 2);
    json_check::Reader r(body);
    ASSERT_TRUE(r.parse()) << s;
    // The reader hands back a number as its text, so the id is compared with a string.
    EXPECT_EQ(r.members().at("id"), "9");
    for (const char* key : {"pad", "slot0", "slot1", "override", "override_axes", "host_rt"})
        EXPECT_EQ(r.members().count(key), 1u) << key;
    EXPECT_TRUE(has(s, "\"override\":-1,\"override_frames\":0,\"override_pad_type\":-1,\"override_p2\":-1,"));
}

// The rows run in order and share one turbo state, so moving a turbo row changes what the later
// ones must answer.
TEST(DebugRunCommands, SavestateTurboAndRefusals) {
    // One text serves every reason for refusing a save state, so the test cannot tell which reason
    // applied.
    const char* refused =
        "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)";
    // Slots run from 0 to 11: 12 is out of range, while -1 counts as missing. The op is matched
    // with its case, so "Save" is refused. For turbo, 5 is stored as 1, and a negative enabled
    // counts as absent, so the on key decides: with -1 and on 0 the result is 0.
    struct Case {
        const char* request;
        std::string reply;
    } cases[] = {
        {R"({"cmd":"savestate","slot":12,"op":"save","id":3})",
         "{\"id\":3,\"ok\":false,\"error\":\"slot 12 out of range (0..11)\"}\n"},
        {R"({"cmd":"savestate","slot":-1,"op":"save"})", err("missing slot")},
        {R"({"cmd":"savestate","op":"save"})", err("missing slot")},
        {R"({"cmd":"savestate","slot":1})", err("missing op")},
        {R"({"cmd":"savestate","slot":1,"op":"Save"})", err("op must be save|load")},
        {R"({"cmd":"savestate","slot":1,"op":"save"})", err(refused)},  // save states are not configured
        {R"({"cmd":"turbo","enabled":5})", "{\"id\":0,\"ok\":true,\"enabled\":1}\n"},
        {R"({"cmd":"turbo_state"})", "{\"id\":0,\"ok\":true,\"enabled\":1}\n"},
        {R"({"cmd":"turbo","enabled":-1,"on":0})", "{\"id\":0,\"ok\":true,\"enabled\":0}\n"},
        {R"({"cmd":"turbo","on":1})", "{\"id\":0,\"ok\":true,\"enabled\":1}\n"},
        {R"({"cmd":"turbo"})", err("missing enabled")},
        {R"({"cmd":"turbo_state"})", "{\"id\":0,\"ok\":true,\"enabled\":1}\n"},  // kept
        {R"({"cmd":"rewind_status"})",
         "{\"id\":0,\"ok\":true,\"enabled\":false,\"open\":false,\"title_blocked\":false,\"snaps\":0}\n\n"},
        {R"({"cmd":"pause","frames":3})",
         err("pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
             "synthesizing a snapshot")},
        {R"({"cmd":"continue"})", err("continue is removed (pause is removed; nothing to resume)")},
        {R"({"cmd":"step"})",
         err("step is removed; query a ring buffer over the window of interest instead of advancing N frames "
             "synchronously")},
        {R"({"cmd":"run_to_frame"})",
         err("run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead")},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    // The comparison stops before the generation number, so this test does not depend on its
    // value. The snapshot reply below is likewise compared up to the depth.
    EXPECT_TRUE(has(run(R"({"cmd":"savestate_status"})"), "{\"id\":0,\"ok\":true,\"generation\":"));
    const std::string snap = run(R"({"cmd":"snapshot_status"})");
    EXPECT_TRUE(has(snap, "{\"id\":0,\"ok\":true,\"callback_active\":false,\"host_call_depth\":")) << snap;
    run_control_reset();
}

// Arms a range, hits it once, arms another and then clears it, reading the state after each step.
// The hit count carries over to the new range, while the registers recorded at the hit do not.
TEST(DebugRunCommands, DirtyBreakRangeKeepsItsHitCount) {
    run_control_reset();
    // The range takes in lo and leaves out hi, so equal bounds make an empty range and are
    // refused. Compared as signed numbers, 80000010 would be negative and lie below 10; the
    // refusal of that row shows an unsigned comparison.
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"cmd":"dirty_break_range","hi":"10"})", "missing lo"},
        {R"({"cmd":"dirty_break_range","lo":"10"})", "missing hi"},
        {R"({"cmd":"dirty_break_range","lo":"10","hi":"10"})", "invalid range"},
        {R"({"cmd":"dirty_break_range","lo":"80000010","hi":"10"})", "invalid range"},  // unsigned
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), err(c.error)) << c.request;
    // Addresses are read as hexadecimal with or without the 0x prefix, and the reply writes both
    // in the same eight-digit form.
    EXPECT_EQ(run(R"({"cmd":"dirty_break_range","lo":"80010000","hi":"0x80010010"})"),
              "{\"id\":0,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010010\"}\n");
    // All registers but 31 are zero, so ra is the one register in the reply that differs from a
    // cleared record.
    CPUState cpu{};
    cpu.gpr[31] = 0x80001234u;
    s_frame_count = 77;
    // The miss comes first: the count of 1 read below proves that it was not counted.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010010u, &cpu), 0);  // hi is outside
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000u, &cpu), 1);
    // One hit disarms the range but keeps its bounds, along with the address, the registers and
    // the frame 77 at which it happened. Paused stays false, so the hit is recorded without
    // stopping the run.
    EXPECT_EQ(run(R"({"cmd":"dirty_break_state"})"),
              "{\"id\":0,\"ok\":true,\"active\":false,\"lo\":\"0x80010000\",\"hi\":\"0x80010010\",\"hits\":1,"
              "\"target\":\"0x80010000\",\"ra\":\"0x80001234\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":"
              "\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":77,\"paused\":false}\n");
    // A new range arms the break again and wipes the recorded address, registers and frame. Hits
    // stays at 1, so a reader must compare counts to see whether the new range has fired.
    run(R"({"cmd":"dirty_break_range","lo":"100","hi":"200"})");
    EXPECT_EQ(run(R"({"cmd":"dirty_break_state"})"),
              "{\"id\":0,\"ok\":true,\"active\":true,\"lo\":\"0x00000100\",\"hi\":\"0x00000200\",\"hits\":1,"
              "\"target\":\"0x00000000\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":"
              "\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":0,\"paused\":false}\n");
    // Clearing disarms the break and leaves the bounds readable.
    EXPECT_EQ(run(R"({"cmd":"dirty_break_clear"})"), ok());
    EXPECT_TRUE(has(run(R"({"cmd":"dirty_break_state"})"), "\"active\":false,\"lo\":\"0x00000100\","));
    // No fixture cleans up after this test, so it puts back the frame counter it set to 77.
    run_control_reset();
    s_frame_count = 0;
}

// Adds the frame history to the bus test machine. The history, the snapshot slots and the frame
// counter are cleared on both sides of a test, so frame numbers start at 0 in each.
class DebugHistoryCommands : public bus_test::Machine {
protected:
    void SetUp() override {
        bus_test::Machine::SetUp();
        frame_history_reset();
        frame_snapshots_clear();
        s_frame_count = 0;
        // Recording a frame takes the registers from the processor this points to; the tests set
        // cop0 and gpr values in it and read them back through the commands.
        debug_cpu_ptr = &cpu;
    }
    void TearDown() override {
        // The pointer is dropped before the base class takes the machine down, so it never refers
        // to a processor that is no longer set up.
        debug_cpu_ptr = nullptr;
        frame_history_reset();
        frame_snapshots_clear();
        s_frame_count = 0;
        bus_test::Machine::TearDown();
    }
};

// Nothing is recorded here, so every frame asked for is absent. A bad key is an error, whereas an
// absent frame in a window is a normal entry.
TEST_F(DebugHistoryCommands, EmptyHistoryAndWindowLimits) {
    // Oldest and newest are 0 both for an empty history and for one holding just frame 0; count
    // tells them apart.
    EXPECT_EQ(run(R"({"cmd":"history"})"), "{\"id\":0,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"get_frame","frame":0})"), err("frame not in buffer"));
    EXPECT_EQ(run(R"({"cmd":"get_frame","frame":-1})"), err("missing frame"));
    // Finding no failure is a success with frame -1, not an error.
    EXPECT_EQ(run(R"({"cmd":"first_failure"})"),
              "{\"id\":0,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n");
    // Both ends belong to the window, so 10 to 210 is 201 frames and one too many. The window 10
    // to 209 further down is exactly 200 and passes.
    EXPECT_EQ(run(R"({"cmd":"frame_range","start":10,"end":210})"), err("max 200 frames per request"));
    EXPECT_EQ(run(R"({"cmd":"frame_timeseries","start":10})"), err("missing start/end"));
    EXPECT_EQ(run(R"({"cmd":"frame_range","start":-1,"end":3})"), err("missing start/end"));
    // An end before the start gives an empty list, not an error.
    EXPECT_EQ(run(R"({"cmd":"frame_range","start":10,"end":5})"), "{\"id\":0,\"ok\":true,\"frames\":[]}\n");
    const std::string full = run(R"({"cmd":"frame_range","start":10,"end":209})");
    // Counts the entries by searching for their marker, each search starting one character after
    // the last match.
    size_t n = 0;
    for (size_t at = full.find("\"available\":false"); at != std::string::npos;
         at = full.find("\"available\":false", at + 1))
        ++n;
    EXPECT_EQ(n, 200u);
    EXPECT_TRUE(has(full, "[{\"frame\":10,\"available\":false},{\"frame\":11,"));
    // In the time series an absent frame is a plain null, so a position in the array still maps to
    // start plus index.
    EXPECT_EQ(run(R"({"cmd":"frame_timeseries","start":3,"end":4})"), "{\"id\":0,\"ok\":true,\"ts\":[null,null]}\n");
}

// Records five frames with one snapshot slot active, marks three as verified, and reads everything
// back. The slots and registers must be set before recording, because each frame stores what it
// finds at that moment.
TEST_F(DebugHistoryCommands, RecordedFramesSnapshotsAndFailures) {
    ASSERT_EQ(frame_history_alloc(), 1);
    // Every byte equals the low byte of its own address, so the hex text read back tells which
    // address it came from: 0x80002010 gives 10.
    for (uint32_t i = 0; i < 256; ++i) psx_ram[0x2000 + i] = static_cast<uint8_t>(i);
    EXPECT_EQ(run(R"({"cmd":"set_snapshot","slot":4,"addr":"1"})"), err("invalid slot (0-3)"));
    EXPECT_EQ(run(R"({"cmd":"set_snapshot","slot":0})"), err("missing addr"));
    EXPECT_EQ(run(R"({"cmd":"set_snapshot","slot":2,"addr":"80002010"})"),
              "{\"id\":0,\"ok\":true,\"slot\":2,\"addr\":\"0x80002010\"}\n");
    // Address 0 is accepted and switches the slot off, as the active value of 0 in the listing
    // shows.
    EXPECT_EQ(run(R"({"cmd":"set_snapshot","slot":1,"addr":"0"})"),
              "{\"id\":0,\"ok\":true,\"slot\":1,\"addr\":\"0x00000000\"}\n");
    EXPECT_EQ(run(R"({"cmd":"get_snapshots"})"),
              "{\"id\":0,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":1,"
              "\"addr\":\"0x00000000\",\"active\":0},{\"slot\":2,\"addr\":\"0x80002010\",\"active\":1},{\"slot\":3,"
              "\"addr\":\"0x00000000\",\"active\":0}]}\n");
    // These two values are not zero, so they stand out in the recorded frames below.
    cpu.cop0[PSX_COP0_SR] = 0x40000401u;
    cpu.gpr[5] = 0x55u;
    char pad[8];
    // The pad word is read from the serial port at run time, so the test makes no assumption about
    // the idle value. Two characters of prefix, four digits and the end mark fit in the eight
    // bytes.
    std::snprintf(pad, sizeof pad, "0x%04X", sio_get_pad_buttons());
    const std::string p = pad;
    // Recording moves the frame number on by itself: the test never touches the counter, and the
    // frames come out as 0 to 4.
    for (int i = 0; i < 5; ++i) debug_server_record_frame();
    // The arguments are frame, result and difference count. Frame 2 passes, 3 and 4 fail, and 0
    // and 1 stay unverified.
    frame_history_set_verify(2, 1, 0);
    frame_history_set_verify(3, 0, 17);
    frame_history_set_verify(4, 0, 9);
    EXPECT_EQ(run(R"({"cmd":"history"})"), "{\"id\":0,\"ok\":true,\"count\":5,\"oldest\":0,\"newest\":4}\n");
    // The oldest failure is reported, frame 3 with 17 differences, and the unverified frames
    // before it do not count as failures.
    EXPECT_EQ(run(R"({"cmd":"first_failure"})"), "{\"id\":0,\"ok\":true,\"frame\":3,\"diff_count\":17}\n");
    // The start is given as quoted text and still read as a number. Frame 5 has not been recorded,
    // so it is listed as unavailable instead of shortening the list.
    EXPECT_EQ(
        run(R"({"cmd":"frame_range","start":"3","end":5})"),
        "{\"id\":0,\"ok\":true,\"frames\":[{\"frame\":3,\"verify\":0,\"sr\":\"0x40000401\",\"i_stat\":\"0x00000000\","
        "\"pad\":\"" +
            p + "\"},{\"frame\":4,\"verify\":0,\"sr\":\"0x40000401\",\"i_stat\":\"0x00000000\",\"pad\":\"" + p +
            "\"},{\"frame\":5,\"available\":false}]}\n");
    // A frame that was never verified answers -1, which is different from 0, a failed one.
    const std::string f = run(R"({"cmd":"get_frame","frame":1,"id":6})");
    json_check::Reader r(f);
    ASSERT_TRUE(r.parse()) << f;
    EXPECT_TRUE(
        has(f, "{\"id\":6,\"ok\":true,\"frame\":1,\"verify_pass\":-1,\"diff_count\":0,\"cop0_sr\":\"0x40000401\","));
    // Registers are listed by number from 0, so the 0x55 put in register 5 is the sixth entry.
    EXPECT_TRUE(has(f,
                    "\"last_func\":\"(no tracking)\",\"gpr\":[\"0x00000000\",\"0x00000000\",\"0x00000000\","
                    "\"0x00000000\",\"0x00000000\",\"0x00000055\","));

    // The copy of slot 2 holds 128 bytes, 0x80002010 to 0x8000208F. A length of 0 is raised to 1,
    // and the last byte can be read alone but not with one more. The request at FFFFFFFF checks
    // that an end address wrapping past 32 bits is not mistaken for one inside a copy.
    struct Read {
        const char* request;
        std::string reply;
    } reads[] = {
        {R"({"cmd":"read_frame_ram","frame":2,"addr":"80002010","len":4})",
         "{\"id\":0,\"ok\":true,\"frame\":2,\"addr\":\"0x80002010\",\"len\":4,\"hex\":\"10111213\"}\n"},
        {R"({"cmd":"read_frame_ram","frame":2,"addr":"8000208F","len":0})",
         "{\"id\":0,\"ok\":true,\"frame\":2,\"addr\":\"0x8000208F\",\"len\":1,\"hex\":\"8f\"}\n"},
        {R"({"cmd":"read_frame_ram","frame":2,"addr":"8000208F","len":2})",
         err("address not in any snapshot region for this frame")},  // runs past the copy's end
        {R"({"cmd":"read_frame_ram","frame":2,"addr":"FFFFFFFF","len":500})",
         err("address not in any snapshot region for this frame")},
        {R"({"cmd":"read_frame_ram","frame":9,"addr":"80002010"})", err("frame not in buffer")},
        {R"({"cmd":"read_frame_ram","frame":2})", err("missing addr")},
        {R"({"cmd":"read_frame_ram","addr":"1"})", err("missing frame")},
    };
    for (const Read& c : reads) EXPECT_EQ(run(c.request), c.reply) << c.request;
    // A length above the limit is cut to 128, which is exactly the whole copy when read from its
    // first byte.
    const std::string all = run(R"({"cmd":"read_frame_ram","frame":2,"addr":"80002010","len":500})");
    EXPECT_TRUE(has(all, "\"len\":128,\"hex\":\"101112")) << all;

    // A snapshot changed now is seen only by frames recorded afterwards.
    run(R"({"cmd":"set_snapshot","slot":2,"addr":"80002080"})");
    // This becomes frame 5, whose copy starts at 0x80002080 and so contains 0x80002090. The copy
    // in frame 4 ended at 0x8000208F, and the same read fails there.
    debug_server_record_frame();
    EXPECT_TRUE(has(run(R"({"cmd":"read_frame_ram","frame":5,"addr":"80002090","len":1})"), "\"hex\":\"90\""));
    EXPECT_EQ(run(R"({"cmd":"read_frame_ram","frame":4,"addr":"80002090","len":1})"),
              err("address not in any snapshot region for this frame"));
}

}  // namespace
