// The debug server over real loopback connections, with a thread of the test standing in for
// the emulation thread's polls, and the switches its start reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_switches.h"
#include "diag/diag.h"
#include "platform/socket.h"

namespace {

// Drives a debug server over loopback sockets: a client sends one line and reads until the server
// closes, while a thread of the test calls debug_server_poll, which runs the commands. Without
// that thread a request stays unserved, which plays the part of a frozen emulator. g_served counts
// the runs of echo_len, slow and big, so a test can tell a command that ran from a reply that
// merely arrived. The fixture sets limits and commands and starts a fresh server for each test;
// the two switch tests at the end need no server.
std::atomic<int> g_served{0};

// Commands of the test, looked up after the table.
void cmd_echo_len(int32_t id, const char* line) {
    g_served++;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"len\":%zu}", id, std::strlen(line));
}
void cmd_slow(int32_t id, const char*) {
    g_served++;
    // Longer than the server waits under the short limits of the busy test, so the busy reply goes
    // out while this command is still asleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slow\":1}", id);
}
void cmd_big(int32_t id, const char*) {
    g_served++;
    const std::string line(64 * 1024 - 1, 'b');
    // Sending adds a newline to each line, which makes every one exactly 64 KiB.
    for (int i = 0; i < 64; ++i) debug_server_send_line(line.c_str());  // 4 MiB
    send_ok(id);
}
void cmd_flood(int32_t id, const char*) {
    const std::string line(1024 * 1024, 'f');
    // With its newline a line takes 1,048,577 bytes. The limit test expects 63 of the 70 to be
    // kept, so the loop must run past that point.
    for (int i = 0; i < 70; ++i) debug_server_send_line(line.c_str());
    send_ok(id);  // short, but after a dropped line: dropped too
}
void cmd_stop(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"stopping\":1}", id);
    // Shuts the server down from inside a poll, with the reply above not yet delivered to the
    // client.
    debug_server_shutdown();
}
const DebugCommand kTestCommands[] = {
    {"echo_len", cmd_echo_len}, {"slow", cmd_slow}, {"big", cmd_big}, {"flood", cmd_flood}, {"stop", cmd_stop},
};

int32_t server_port() {
    int32_t running = 0, port = 0, err = 0;
    debug_server_get_status(&running, &port, &err);
    return running ? port : -1;
}

// One request per connection; everything until the server closes it.
std::string request(const std::string& line) {
    int err = 0;
    // Needs a running server: server_port gives -1 otherwise, and the cast would turn that into
    // port 65535.
    const PsxSocket c = psx_socket_connect_loopback(static_cast<uint16_t>(server_port()), &err);
    // A text no server sends, so a failed connection cannot pass for a connection closed without a
    // reply, which returns an empty string.
    if (c == PSX_SOCKET_INVALID) return "<no connection>";
    psx_socket_send(c, line.data(), line.size(), &err);
    std::string got;
    char buf[65536];
    while (psx_socket_wait_readable(c, 20000) == 1) {
        const long n = psx_socket_recv(c, buf, sizeof buf, &err);
        // Zero is the server's close and a negative value an error; both end the reply with what
        // has arrived so far.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    psx_socket_close(c);
    return got;
}

class DebugServer : public ::testing::Test {
protected:
    void SetUp() override {
        debug_commands_set_extra(kTestCommands, sizeof kTestCommands / sizeof kTestCommands[0]);
        debug_server_set_limits(30, 1000, 5000);
        ASSERT_EQ(debug_server_start(0), 1);
        ASSERT_GT(server_port(), 0);
        // Reset for every test, because the counter outlives the fixture.
        g_served = 0;
    }
    void TearDown() override {
        // The poller goes first, so that no poll runs during the shutdown or after the test
        // commands are withdrawn.
        stop_polling();
        debug_server_shutdown();
        psx_socket_set_links(nullptr);
        debug_commands_set_extra(nullptr, 0);
    }
    void start_polling() {
        // Set before the thread exists; otherwise its loop could see false and end at once.
        polling_ = true;
        poller_ = std::thread([this] {
            while (polling_) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stop_polling() {
        polling_ = false;
        // The check lets a test stop polling itself and TearDown call this again; a thread still
        // joinable when the fixture is destroyed would end the process.
        if (poller_.joinable()) poller_.join();
    }
    std::atomic<bool> polling_{false};
    std::thread poller_;
};

const std::string kBusy = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

TEST_F(DebugServer, ALongLineIsServedAsItsFirst8191Characters) {
    start_polling();
    // A bare line names its command by its first 63 characters, trailing blanks removed.
    const std::string line = "echo_len" + std::string(10000 - 8, ' ');
    // The text has no newline: the server takes the line as complete once it is 8191 characters
    // long, instead of waiting for the rest.
    EXPECT_EQ(request(line), "{\"id\":0,\"ok\":true,\"len\":8191}\n");
    // Neither the carriage return nor the newline reaches the command, hence 8 and not 9 or 10.
    EXPECT_EQ(request("echo_len\r\n"), "{\"id\":0,\"ok\":true,\"len\":8}\n");
}

TEST_F(DebugServer, AnUnservedRequestGetsTheBusyReplyAndTheNextClientItsOwn) {
    // Nothing polls yet, so the first request can only run out of time.
    debug_server_set_limits(2, 50, 0);
    const std::string busy = request("{\"cmd\":\"echo_len\",\"id\":1}\n");
    EXPECT_EQ(busy, kBusy);
    EXPECT_EQ(busy.size(), 40u);
    // The withdrawn request is never served, and a slow command's late reply goes nowhere.
    start_polling();
    EXPECT_EQ(request("{\"cmd\":\"slow\",\"id\":2}\n"), kBusy);
    // The slow command may still be asleep on the polling thread. The longer limits let the next
    // request wait for it instead of getting the busy reply too.
    debug_server_set_limits(30, 1000, 0);
    EXPECT_EQ(request("{\"cmd\":\"echo_len\",\"id\":3}\n"), "{\"id\":3,\"ok\":true,\"len\":25}\n");
    // The slow command and the echo with id 3. A count of 3 would mean the withdrawn request with
    // id 1 had run after all.
    EXPECT_EQ(g_served.load(), 2);
}

TEST_F(DebugServer, AClientThatSendsNoWholeLineInTimeIsClosed) {
    // The third limit is the one under test. Zeros in the first two do not mean no waiting, since
    // the last request here is still served.
    debug_server_set_limits(0, 0, 200);
    start_polling();
    EXPECT_EQ(request("echo_len"), "");  // no newline, and the client keeps the connection open
    EXPECT_EQ(g_served.load(), 0);
    EXPECT_EQ(request("echo_len\n"), "{\"id\":0,\"ok\":true,\"len\":8}\n");
}

TEST_F(DebugServer, TheIoThreadAnswersPingAndBadLinesItself) {
    // No polls: the emulation thread is never needed for these.
    EXPECT_EQ(request("{\"cmd\":\"ping\",\"id\":7}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    // Broken JSON is refused before any command is looked up. Like the ping above, the reply
    // carries id 0, whatever the request held.
    EXPECT_EQ(request("{\"cmd\":\n"), "{\"id\":0,\"ok\":false,\"error\":\"bad request\"}\n");
    start_polling();
    EXPECT_EQ(request("{\"cmd\":\"x\",\"note\":\"ping\"}\n"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(request("\n"), "");
}

TEST_F(DebugServer, APollNeverWaitsForAClientThatDoesNotRead) {
    int err = 0;
    const PsxSocket c = psx_socket_connect_loopback(static_cast<uint16_t>(server_port()), &err);
    ASSERT_NE(c, PSX_SOCKET_INVALID);
    psx_socket_send(c, "big\n", 4, &err);
    const auto start = std::chrono::steady_clock::now();
    // The polls run on this thread, so the command has returned by the time the loop sees the
    // count change. Ten seconds bound the wait.
    while (g_served.load() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(g_served.load(), 1);
    // The reply is still on its way (the client reads nothing); polls go on at once.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) debug_server_poll();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    psx_socket_close(c);
}

TEST_F(DebugServer, AReplyCutAtItsLimitSaysSo) {
    static char out[256];
    const size_t len = debug_server_run_line("{\"cmd\":\"flood\",\"id\":4}", out, sizeof out);
    const size_t line = 1024 * 1024 + 1;
    // 63 lines of 1,048,577 bytes plus the 46 bytes of the notice give 66,060,397. The length
    // returned is that of the whole reply, far more than the 256 bytes of the buffer.
    EXPECT_EQ(len, 63 * line + std::strlen("{\"id\":4,\"ok\":false,\"error\":\"reply truncated\"}\n"));
    static char small[64];
    debug_server_run_line("{\"cmd\":\"echo_len\",\"id\":5}", small, sizeof small);
    EXPECT_STREQ(small, "{\"id\":5,\"ok\":true,\"len\":25}\n");  // the next reply starts clean
}

int other_user(const PsxSocketEndpoint*, const PsxSocketEndpoint*, uint32_t* uid) {
    *uid = psx_process_uid() + 1;
    return 1;
}
int unknown_user(const PsxSocketEndpoint*, const PsxSocketEndpoint*, uint32_t*) { return 0; }

TEST_F(DebugServer, OnlyConnectionsOfThisUserAreServed) {
    start_polling();
    const struct {
        PsxSocketUidLookup lookup;
        const char* line;
    } cases[] = {
        {other_user, "morvex: debug server refused a connection from another user\n"},
        // An owner the kernel no longer knows (the client closed first) is no one's, not another user's.
        {unknown_user, "morvex: debug server refused a connection whose owner could not be established\n"},
    };
    for (const auto& c : cases) {
        PsxSocketLinks links{c.lookup};
        psx_socket_set_links(&links);
        // Capturing ends as soon as the request returns, so the server has to write its message
        // before it closes the connection.
        testing::internal::CaptureStderr();
        EXPECT_EQ(request("echo_len\n"), "");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.line);
    }
    EXPECT_EQ(g_served.load(), 0);
    psx_socket_set_links(nullptr);  // the kernel's own tables: this test's user
    EXPECT_EQ(request("echo_len\n"), "{\"id\":0,\"ok\":true,\"len\":8}\n");
}

TEST_F(DebugServer, ACommandThatStopsTheServerStillSendsItsReply) {
    start_polling();
    EXPECT_EQ(request("{\"cmd\":\"stop\",\"id\":6}\n"), "{\"id\":6,\"ok\":true,\"stopping\":1}\n");
    // Joins the poller, so the shutdown made inside the command is finished before the status is
    // read.
    stop_polling();  // the command has returned
    EXPECT_EQ(server_port(), -1);
}

TEST(DebugSwitches, WriteRingRangeLists) {
    struct Case {
        const char* text;
        int ok, count;
        const char* error;
    };
    // Bounds are hexadecimal with or without 0x and are compared without their segment bits:
    // 0x80000100 becomes 0x100, equal to its hi, and is refused. One bad range voids the whole
    // list, so the count is 0 even where range 1 was good.
    const Case cases[] = {
        {"0x100-0x200", 1, 1, ""},
        {" 100 - 200 , 0xA0000300-0xA0000400", 1, 2, ""},
        {"0x100-0x200,zz", 0, 0, "range 2: expected hex lo-hi"},
        {"0x100-0x200,", 0, 0, "range 2: expected hex lo-hi"},
        {"0x300-0x200", 0, 0, "range 1: hi must exceed lo (physical)"},
        {"0x80000100-0x100", 0, 0, "range 1: hi must exceed lo (physical)"},  // the same physical address
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10", 1, 8, ""},
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", 0, 0, "more than 8 ranges"},
    };
    for (const Case& c : cases) {
        // Left uninitialised, so the parser must set the count and the error text on failure as
        // well as on success.
        DebugBootRanges r;
        EXPECT_EQ(debug_wtrace_boot_ranges_parse(c.text, &r), c.ok) << c.text;
        EXPECT_EQ(r.count, c.count) << c.text;
        EXPECT_STREQ(r.error, c.error) << c.text;
    }
    DebugBootRanges r;
    ASSERT_EQ(debug_wtrace_boot_ranges_parse("0xA0000300-0xA0000400", &r), 1);
    EXPECT_EQ(r.lo[0], 0x300u);
    EXPECT_EQ(r.hi[0], 0x400u);
}

TEST(DebugSwitches, FunctionFilter) {
    struct Case {
        const char* text;
        int active;
        uint32_t lo, hi;
    };
    // Unlike the range lists, bare digits are decimal here and addresses keep their segment bits.
    // A refused text leaves the filter inactive with the widest bounds, 0 to 0xFFFFFFFF.
    const Case cases[] = {
        {"0x80010000,0x80020000", 1, 0x80010000u, 0x80020000u},
        {"100 - 200", 1, 100, 200},
        {"0x10 ; 0x20", 1, 0x10, 0x20},
        {"0x20:0x10", 0, 0, 0xFFFFFFFFu},  // hi must exceed lo
        {"0x10 0x20", 0, 0, 0xFFFFFFFFu},  // no separator
        {"0x10,", 0, 0, 0xFFFFFFFFu},
        {"", 0, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        DebugFnFilter f;
        debug_fn_filter_parse(c.text, &f);
        EXPECT_EQ(f.active, c.active) << c.text;
        EXPECT_EQ(f.lo, c.lo) << c.text;
        EXPECT_EQ(f.hi, c.hi) << c.text;
    }
}

}  // namespace
