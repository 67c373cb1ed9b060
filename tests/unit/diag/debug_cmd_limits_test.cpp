// Every command of the table, asked with numbers at the ends of what a request can carry: the
// largest and smallest 64-bit values, a number too long for any of them (read as the largest),
// -1, 0, the 32-bit edges, and windows whose start lies above their end. Each request must be
// answered with a reply and the next one served: no handler loops over a client's range without
// a bound, overflows its arithmetic or its buffers (the sanitizer build runs this too), or stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/diag.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/machine/machine.h"
#include "tests/unit/diag/diag_test_util.h"

namespace {

namespace fs = std::filesystem;

// The keys the command handlers read, numbers and addresses alike (an address key given a bare
// number reads it as decimal). "cmd" and "id" are set by the request itself.
const char* const kKeys[] = {
    "action", "adaptive", "addr", "addr_hi", "addr_lo", "address", "after", "aniso", "arm", "at_frame", "base_x",
    "before", "buttons", "byte_seq", "changed_only", "clear", "clut", "count", "cpu_mode", "culling", "cyc_hi",
    "cyc_lo", "den", "disarm", "dump", "enable", "enabled", "end", "exact", "excl", "extra", "fn", "frame",
    "frame_hi", "frame_lo", "frame_min", "frame_trip", "frames", "from", "geometry", "h", "hi", "horizon", "index",
    "key", "kind", "layer", "lazy", "lba", "lba_hi", "lba_lo", "len", "lo", "lt", "lx", "ly", "m", "max_entries",
    "mode", "n", "newest", "nth", "num", "offset", "on", "only_b7c", "overwrite", "pad_type", "pass", "pc", "pc_hi",
    "pc_lo", "pct", "port", "position_fallback", "preserve_projection", "projection_correction", "quillon", "raw",
    "recenter", "record_only", "reload", "replacements", "reset", "reset_on_load", "route", "rt", "rx", "ry",
    "scale", "seq", "seq_hi", "seq_lo", "sequence", "set", "since", "skip", "slot", "src", "start", "stk_kb",
    "strength", "sub", "t", "tag_rects", "tail", "tap", "target", "target_hi", "target_lo", "texture", "thr",
    "thresh", "threshold", "to", "tolerance", "top", "transitions", "val", "validate", "value", "w", "warmup",
    "window", "x", "x0", "x1", "y", "y0", "y1",
};

// The first key of each pair opens a window that the second closes.
const char* const kWindows[][2] = {
    {"start", "end"},   {"lo", "hi"},           {"from", "to"},         {"frame_lo", "frame_hi"},
    {"seq_lo", "seq_hi"}, {"addr_lo", "addr_hi"}, {"pc_lo", "pc_hi"},     {"target_lo", "target_hi"},
    {"lba_lo", "lba_hi"}, {"cyc_lo", "cyc_hi"},   {"x0", "x1"},           {"y0", "y1"},
};

// Commands left out, with the reason.
const std::set<std::string> kLeftOut = {
    "quit",  // ends the process
};

struct Ask {
    std::string line, why;
};

std::string every_key(const std::string& cmd, const char* value) {
    std::string line = "{\"cmd\":\"" + cmd + "\",\"id\":7";
    for (const char* k : kKeys) line += std::string(",\"") + k + "\":" + value;
    return line + "}";
}

std::string windows(const std::string& cmd, const char* low, const char* high) {
    std::string line = "{\"cmd\":\"" + cmd + "\",\"id\":7";
    for (const auto& w : kWindows) line += std::string(",\"") + w[0] + "\":" + low + ",\"" + w[1] + "\":" + high;
    return line + "}";
}

std::vector<Ask> asks_for(const std::string& cmd) {
    std::vector<Ask> out;
    const char* values[][2] = {
        {"9223372036854775807", "the largest 64-bit number"},
        {"999999999999999999999999", "a number past every type, read as the largest"},
        {"-9223372036854775808", "the smallest 64-bit number"},
        {"-1", "minus one"},
        {"0", "zero"},
        {"2147483647", "the largest 32-bit signed number"},
        {"4294967295", "the largest 32-bit unsigned number"},
        {"4294967296", "one past 32 bits"},
        {"\"0x7FFFFFFFFFFFFFFF\"", "the largest number as quoted hexadecimal"},
        {"\"-1\"", "minus one quoted"},
    };
    for (const auto& v : values) out.push_back({every_key(cmd, v[0]), v[1]});
    out.push_back({windows(cmd, "9223372036854775807", "9223372036854775807"), "a window at the largest number"});
    out.push_back({windows(cmd, "9223372036854775807", "0"), "a window from the largest number down to 0"});
    out.push_back({windows(cmd, "1000", "10"), "a window whose start lies above its end"});
    out.push_back({windows(cmd, "-9223372036854775808", "9223372036854775807"), "the widest window"});
    out.push_back({windows(cmd, "4294967295", "4294967296"), "a window across the 32-bit edge"});
    return out;
}

// Ends the process, naming the request, when a request has not been answered in time: a stuck
// handler must fail this test with its name, not hold the test run until its time-out.
class HangGuard {
public:
    HangGuard() : thread_([this] { watch(); }) {}
    ~HangGuard() {
        {
            std::lock_guard<std::mutex> l(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void asking(const std::string& what) {
        std::lock_guard<std::mutex> l(m_);
        what_ = what;
        ++serial_;
        cv_.notify_all();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> l(m_);
        while (!done_) {
            const uint64_t seen = serial_;
            if (!cv_.wait_for(l, std::chrono::seconds(60), [&] { return done_ || serial_ != seen; })) {
                std::fprintf(stderr, "no answer within a minute to %s\n", what_.c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::string what_;
    uint64_t serial_ = 0;
    bool done_ = false;
    std::thread thread_;
};

// The whole machine, as the program runs it, in a scratch working folder for the files the
// commands write.
class CommandLimits : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::path(::testing::TempDir()) / "debug_cmd_limits";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        MachineOptions m{};
        machine_start(&m, &cpu_);
        cpu_.pc = 0x80010000u;
        debug_server_set_cpu(&cpu_);
    }
    void TearDown() override {
        debug_server_set_cpu(nullptr);
        machine_stop();
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    CPUState cpu_{};
    fs::path old_, dir_;
};

}  // namespace

TEST_F(CommandLimits, EveryCommandAnswersNumbersAtTheLimits) {
    size_t families = 0, asked = 0;
    const DebugCommandFamily* const* all = debug_command_families(&families);
    HangGuard guard;
    for (size_t f = 0; f < families; ++f) {
        for (size_t c = 0; c < all[f]->count; ++c) {
            const std::string cmd = all[f]->commands[c].name;
            if (kLeftOut.count(cmd)) continue;
            // A command that answers nothing at all (one does) answers nothing here either.
            guard.asking(cmd + " without keys");
            const bool silent = diag_test::run("{\"cmd\":\"" + cmd + "\",\"id\":7}").empty();
            for (const Ask& a : asks_for(cmd)) {
                guard.asking(cmd + ": " + a.why);
                const std::string reply = diag_test::run(a.line);
                ++asked;
                if (silent) {
                    EXPECT_EQ(reply, "") << cmd << ": " << a.why;
                    continue;
                }
                ASSERT_FALSE(reply.empty()) << cmd << ": " << a.why;
                EXPECT_EQ(reply[0], '{') << cmd << ": " << a.why << "\n" << reply.substr(0, 300);
            }
            // The server still serves the next request.
            EXPECT_EQ(diag_test::run(R"({"cmd":"ping","id":3})").rfind("{\"id\":3,\"ok\":true", 0), 0u) << "after " << cmd;
        }
    }
    EXPECT_GT(asked, 3000u) << "the sweep reached the whole table";
}

// The two frame-window commands at the edges, answered at once with an error or a window the
// history answers frame by frame (nothing is recorded here, so no frame is available).
TEST_F(CommandLimits, FrameWindowsAtTheEdges) {
    struct Case {
        const char* cmd;
        const char* start;
        const char* end;
        const char* want;
        const char* why;
    } cases[] = {
        {"frame_range", "9223372036854775807", "9223372036854775807",
         "{\"id\":1,\"ok\":true,\"frames\":[{\"frame\":9223372036854775807,\"available\":false}]}",
         "one frame at the largest number"},
        {"frame_range", "99999999999999999999", "99999999999999999999",
         "{\"id\":1,\"ok\":true,\"frames\":[{\"frame\":9223372036854775807,\"available\":false}]}",
         "a larger number is read as the largest"},
        {"frame_timeseries", "9223372036854775807", "9223372036854775807", "{\"id\":1,\"ok\":true,\"ts\":[null]}",
         "one frame at the largest number"},
        {"frame_timeseries", "9223372036854775800", "9223372036854775807",
         "{\"id\":1,\"ok\":true,\"ts\":[null,null,null,null,null,null,null,null]}", "the last eight numbers"},
        {"frame_range", "9223372036854775807", "0", "{\"id\":1,\"ok\":true,\"frames\":[]}", "start above end"},
        {"frame_timeseries", "10", "5", "{\"id\":1,\"ok\":true,\"ts\":[]}", "start above end"},
        {"frame_range", "0", "9223372036854775807", "{\"id\":1,\"ok\":false,\"error\":\"max 200 frames per request\"}",
         "the widest window"},
        {"frame_timeseries", "-9223372036854775808", "5", "{\"id\":1,\"ok\":false,\"error\":\"missing start/end\"}",
         "a negative start"},
        {"frame_range", "5", "-1", "{\"id\":1,\"ok\":false,\"error\":\"missing start/end\"}", "a negative end"},
    };
    HangGuard guard;
    for (const Case& c : cases) {
        guard.asking(std::string(c.cmd) + ": " + c.why);
        const std::string line = std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":1,\"start\":" + c.start +
                                 ",\"end\":" + c.end + "}";
        EXPECT_EQ(diag_test::run(line), std::string(c.want) + "\n") << c.cmd << ": " << c.why;
    }
}
