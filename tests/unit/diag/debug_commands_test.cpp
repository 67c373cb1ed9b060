// The debug command table and its families, each command run as a poll would run it; the
// expected replies are the texts the commands are specified to send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "diag/debug_commands.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/diag.h"
#include "diag/guest_cycle_profile.h"
#include "diag/parity_trace.h"
#include "runtime/bus/interrupts.h"
#include "runtime/devices/sio_diag.h"
#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/bus/fake_devices.h"
#include "tests/unit/diag/diag_test_util.h"

namespace fs = std::filesystem;

namespace {

using diag_test::count_of;
using diag_test::has;
using diag_test::run;


TEST(DebugCommandTable, HoldsEveryFamilyWithUniqueNames) {
    size_t families = 0;
    const DebugCommandFamily* const* f = debug_command_families(&families);
    struct Row {
        const char* first;
        size_t count;
    };
    // One row per family, in table order: its first command and its number of commands.
    const Row rows[] = {{"phase_profile", 8}, {"starv_ring", 11}, {"parity_dump", 7}, {"frame", 10},
                       {"set_input", 9},     {"rewind_status", 13}, {"history", 8},
                       {"screenshot", 13},   {"video_info", 5},     {"gpu_state", 7},
                       {"irq_state", 8},     {"cdrom_state", 8},    {"ws_aspect_cone_site", 16},
                       {"vram_peek", 10},    {"post_aa", 12},       {"mod_counters", 14},
                       {"render_pass_stats", 10},
                       {"sio_state", 14},     {"spu_status", 8},       {"restore_trace", 12}, {"dirty_ram_stats", 7},
                       {"fntrace_arm", 10},   {"card_trace_dump", 9},  {"evcb_snapshot", 4},
                       {"watch", 26},         {"cdrom_timing_dump", 12}, {"pc_probe_arm", 12}, {"mdec_state", 4},
                       {"gpu_opcodes", 12}, {"quit", 14},
                       {"overlay_loader_status", 18}, {"overlay_dump", 4}, {"event_ring_dump", 11},
                       {"cd_read_log", 10}};
    // Stops the test here when a family was added or removed, since the loop below indexes rows by
    // the table's own count.
    ASSERT_EQ(families, sizeof rows / sizeof rows[0]);
    std::set<std::string> names;
    size_t total = 0;
    for (size_t i = 0; i < families; ++i) {
        EXPECT_STREQ(f[i]->commands[0].name, rows[i].first) << f[i]->title;
        EXPECT_EQ(f[i]->count, rows[i].count) << f[i]->title;
        for (size_t c = 0; c < f[i]->count; ++c) {
            names.insert(f[i]->commands[c].name);
            EXPECT_EQ(debug_command_find(f[i]->commands[c].name), f[i]->commands[c].handler);
        }
        total += f[i]->count;
    }
    size_t want = 0;
    for (const Row& r : rows) want += r.count;
    EXPECT_EQ(total, want);
    EXPECT_EQ(names.size(), total);  // no name twice
    EXPECT_EQ(debug_command_find("read_ram"), debug_command_find("dump_ram"));
    EXPECT_EQ(debug_command_find("wtrace_arm"), debug_command_find("wtrace_add"));
    EXPECT_EQ(debug_command_find("wtrace_disarm"), debug_command_find("wtrace_del"));
    EXPECT_EQ(debug_command_find("wtrace_reset"), debug_command_find("wtrace_clear"));
    // The lookup takes the exact name: case counts, and a prefix is not enough.
    EXPECT_EQ(debug_command_find("Frame"), nullptr);
    EXPECT_EQ(debug_command_find("fram"), nullptr);
    EXPECT_EQ(run(R"({"cmd":"Frame","id":12})"), "{\"id\":12,\"ok\":false,\"error\":\"unknown command\"}\n");
}

TEST(DebugSwitchCommands, ReportTheStateAfterTheirChanges) {
    const std::string warm = run(R"({"cmd":"warm_cd_route","enable":0})");
    EXPECT_TRUE(has(warm, "\"active\":0,")) << warm;
    EXPECT_TRUE(has(warm, "\"active_route\":-1,")) << warm;
    EXPECT_EQ(warm.substr(warm.size() - 3), "}\n\n");  // the stats end a line of their own
    // The first reply is the yardstick, so the test does not depend on the switch's default.
    const std::string before = run(R"({"cmd":"idle_skip"})");
    EXPECT_EQ(run(R"({"cmd":"idle_skip","enable":2})"), before);  // not 0 or 1: only a report
    EXPECT_EQ(run(R"({"cmd":"starv_ring","count":5,"kind":3})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
    EXPECT_TRUE(has(run("ping"), "\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0,"));
    const std::string xlate = run(R"({"cmd":"xlate","id":2})");
    // rfind with position 0 can match only at the start, so this is a starts-with test; the
    // register and card transaction tests use it too.
    EXPECT_EQ(xlate.rfind("{\"id\":2,\"ok\":true,\"xlate\":{\"lang\":", 0), 0u) << xlate;
}

TEST(DebugProfileCommands, EmptySamplersAndProfiles) {
    // The profile is process-wide, so anything earlier tests sampled has to go before the zero
    // totals below can hold.
    guest_cycle_profile_reset();
    // A window outside 1 to 62 is pulled to the nearer end, not refused.
    EXPECT_TRUE(has(run(R"({"cmd":"phase_profile","window":0})"), "\"window_s\":1,"));
    EXPECT_TRUE(has(run(R"({"cmd":"phase_profile","window":100})"), "\"window_s\":62,"));
    const std::string empty = run(R"({"cmd":"gcp_ring","path":""})");
    EXPECT_TRUE(has(empty, "\"total\":0,\"capacity\":524288,\"oldest_frame\":0,\"newest_frame\":0,\"oldest_cycle\":0,"
                           "\"newest_cycle\":0}\n"))
        << empty;
    // A range with its low end above its high end selects no frames; it gives an empty table, not
    // an error.
    const std::string none = run(R"({"cmd":"gcp_ring","key":"block","frame_lo":10,"frame_hi":5})");
    EXPECT_TRUE(has(none, "\"key\":\"block\",\"rows\":0,\"weight\":0,\"drops\":0,\"top\":[]}")) << none;
    EXPECT_EQ(run(R"({"cmd":"vk_perf","id":1})"), "{\"id\":1,\"ok\":true,\"vk_perf\":[]}\n");
    EXPECT_EQ(run(R"({"cmd":"host_profile"})"),
              "{\"id\":0,\"ok\":true,\"supported\":0,\"seq\":0,\"image_base\":\"0x0\",\"samples\":0,\"unbinned\":0,"
              "\"top\":[]}\n");
    EXPECT_TRUE(has(run(R"({"cmd":"phase_hot","set":"static"})"), "\"set\":\"static\""));
    EXPECT_TRUE(has(run(R"({"cmd":"phase_hot","set":"x"})"), "\"set\":\"native\""));
}

// Gives the same words on any call, so entries recorded through it can differ only in the
// arguments of the record call. It ignores the CPU, which lets the test pass a null one.
uint32_t same_word_read(CPUState*, uint32_t address) { return address == 0x108u ? 0x110u : 0x55u; }

TEST(DebugTraceCommands, ParityTransitionsFoldRepeats) {
    const uint32_t watch[1] = {0x800CD3F8u};
    parity_trace_config(0, 0, 136, 0, watch, 1);
    parity_trace_reset();
    const std::string empty = run(R"({"cmd":"parity_dump"})");
    EXPECT_EQ(empty, "{\"id\":0,\"ok\":true,\"total\":0,\"armed\":0,\"frozen\":0,\"count\":0,\"entries\":[],\"emitted\":0}\n\n");
    parity_trace_arm(1);
    // Five kind-0 entries alike in what they watch (their pcs differ), then two kind-1 ones.
    for (uint32_t i = 0; i < 5; ++i) parity_trace_record(0, 0x80010000u + 4 * i, 1, 2, 3, same_word_read, nullptr);
    for (int i = 0; i < 2; ++i) parity_trace_record(1, 0x80020000u, 1, 2, 3, same_word_read, nullptr);
    parity_trace_arm(0);
    // Folding joins the five kind-0 entries into one with reps 5 although their pcs differ. The
    // two kind-1 entries stay apart, though alike, so 1 + 2 = 3 are emitted.
    const std::string folded = run(R"({"cmd":"parity_dump","transitions":1})");
    EXPECT_EQ(count_of(folded, "\"reps\":5,\"kind\":\"dispatch\""), 1u) << folded;
    EXPECT_EQ(count_of(folded, "\"reps\":1,"), 2u) << folded;
    EXPECT_TRUE(has(folded, "],\"emitted\":3}\n\n"));
    const std::string all = run(R"({"cmd":"parity_dump","count":0})");  // below 2: one entry
    EXPECT_TRUE(has(all, "\"total\":7,\"armed\":0,\"frozen\":0,\"count\":1,")) << all;
    parity_trace_config(0, 0, 136, 0, nullptr, 0);
    parity_trace_reset();
}

TEST(DebugTraceCommands, ProbeWatchListKeepsThirtyTwo) {
    std::string targets;
    // The addresses go out in decimal, 16 bytes apart: 0x80010000 is sent as 2147549184.
    for (int i = 0; i < 40; ++i) targets += (i ? "," : "") + std::to_string(0x80010000 + 16 * i);
    const std::string r = run("{\"cmd\":\"xprobe_watch\",\"targets\":\"" + targets + "\"}");
    EXPECT_TRUE(has(r, "\"count\":32,\"watching\":[\"0x00010000\",")) << r;  // masked to physical
    EXPECT_EQ(count_of(r, "\"0x"), 32u);
    EXPECT_FALSE(has(r, "note"));
    const std::string cleared = run(R"({"cmd":"xprobe_watch","targets":""})");
    EXPECT_TRUE(has(cleared, "\"count\":0,\"watching\":[],\"note\":\"no targets watched")) << cleared;
    EXPECT_EQ(run(R"({"cmd":"xprobe_arm"})"), "{\"id\":0,\"ok\":true,\"frame_trip\":0,\"stk_kb\":0,\"warmup\":0}\n");
}

class DebugMemoryCommands : public bus_test::Machine {
protected:
    // The base machine comes up first, then the fake devices, then the debug server's CPU pointer.
    // TearDown goes the other way, so the server does not keep a pointer to the CPU of a finished
    // test.
    void SetUp() override {
        bus_test::Machine::SetUp();
        fake_dev::install();
        debug_server_set_cpu(&cpu);
    }
    void TearDown() override {
        debug_server_set_cpu(nullptr);
        fake_dev::uninstall();
        bus_test::Machine::TearDown();
    }
};

TEST_F(DebugMemoryCommands, ReadsAndWrites) {
    psx_ram[0x1000] = 0x12;
    psx_ram[0x1001] = 0x34;
    // A quoted address is hexadecimal with or without 0x, a bare number is decimal; "1000" and
    // 4096 therefore name the same byte.
    const std::string quoted = run(R"({"cmd":"read_ram","addr":"1000","len":2})");
    EXPECT_EQ(quoted, "{\"id\":0,\"ok\":true,\"addr\":\"0x00001000\",\"len\":2,\"hex\":\"1234\"}\n");
    EXPECT_EQ(run(R"({"cmd":"read_ram","addr":4096,"len":2})"), quoted);  // the same place in decimal
    EXPECT_EQ(run(R"({"cmd":"dump_ram","addr":"0x1000","len":2})"), quoted);
    EXPECT_TRUE(has(run(R"({"cmd":"read_ram","addr":"1000","len":0})"), "\"len\":1,\"hex\":\"12\"}"));
    EXPECT_TRUE(has(run(R"({"cmd":"read_ram","addr":"1000","len":-5})"), "\"len\":1,"));
    const std::string head = "{\"id\":0,\"ok\":true,\"addr\":\"0x00000000\",\"len\":2097152,\"hex\":\"";
    // A byte takes two hex digits, and the closing quote, brace and newline add 3 characters. The
    // length asked for, 100000000, is cut to the 2097152 bytes of RAM.
    EXPECT_EQ(run(R"({"cmd":"read_ram","addr":"0","len":100000000})").size(), head.size() + 2 * 2097152 + 3);
    EXPECT_EQ(run(R"({"cmd":"read_ram","id":8})"), "{\"id\":8,\"ok\":false,\"error\":\"missing addr\"}\n");
    // The segment bits of 80001002 are dropped, giving RAM offset 0x1002, and of the value 0x1FF
    // only the low byte is stored.
    EXPECT_EQ(run(R"({"cmd":"write_ram","addr":"80001002","val":"1FF"})"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(psx_ram[0x1002], 0xFF);
    EXPECT_EQ(run(R"({"cmd":"write_ram","val":"1"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}\n");
    EXPECT_EQ(run(R"({"cmd":"write_ram","addr":"1"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing val\"}\n");
    // A count of 0 reads one word. Its bytes, lowest address first, are 12 34 FF 00, which as a
    // little-endian word is 0x00FF3412.
    EXPECT_EQ(run(R"({"cmd":"mem_words","addr":"0x80001000","count":0})"),
              "{\"id\":0,\"ok\":true,\"addr\":\"0x80001000\",\"words\":[\"0x00FF3412\"]}\n");
    EXPECT_EQ(count_of(run(R"({"cmd":"mem_words","addr":"0","count":1000})"), "\"0x"), 257u);  // 256 and the address
}

TEST_F(DebugMemoryCommands, PlainMemoryIsPeekedAndDeviceRegistersReadLikeTheGuest) {
    // Cycles owed to the devices: a read through the CPU path brings them up to date first.
    fake_dev::g_event_in = 100000;
    // The next device event is put 100000 cycles away, so the 10 charged next are owed but do not
    // bring the devices up to date by themselves.
    psx_devices_recompute_deadline();
    psx_cyc_charge(10);
    // Cached RAM, scratchpad, BIOS and uncached RAM. Reading them has no side effect on the guest,
    // so both commands must leave the device log and the list of advances empty.
    for (const char* at : {"80001000", "1F800010", "BFC00100", "A0001000"}) {
        run(std::string("{\"cmd\":\"read_ram\",\"addr\":\"") + at + "\",\"len\":8}");
        run(std::string("{\"cmd\":\"mem_words\",\"addr\":\"") + at + "\",\"count\":2}");
        EXPECT_TRUE(fake_dev::g_log.empty()) << at;
        EXPECT_TRUE(fake_dev::g_advances.empty()) << at;
    }
    // The BIOS image the fixture writes holds (i * 7 + 3) & 0xFF at i.
    EXPECT_TRUE(has(run(R"({"cmd":"read_ram","addr":"BFC00100","len":2})"), "\"hex\":\"030a\""));
    i_stat = 0x5;
    // The interrupt status register has to return the two bits just set. The advance list was
    // empty until this read, so an entry in it proves the catch-up.
    EXPECT_TRUE(has(run(R"({"cmd":"mem_words","addr":"0x1F801070","count":1})"), "[\"0x00000005\"]"));
    EXPECT_FALSE(fake_dev::g_advances.empty());  // caught up
    EXPECT_TRUE(has(run(R"({"cmd":"read_ram","addr":"0x1F801070","len":1})"), "\"hex\":\"05\""));
    // Cleared so that the count below covers one request. It must be exactly 1: a register whose
    // read has effects may not be read twice.
    fake_dev::g_log.clear();
    run(R"({"cmd":"mem_words","addr":"0x1F801100","count":1})");
    // A timer register, read with its effects.
    EXPECT_EQ(std::count(fake_dev::g_log.begin(), fake_dev::g_log.end(), "timers_read 1f801100"), 1);
}

TEST_F(DebugMemoryCommands, RegistersAndFrames) {
    // Register 31 is the last of the list, so its value followed by the closing bracket also shows
    // where the list ends.
    cpu.gpr[31] = 0x80012345u;
    cpu.cop0[12] = 0x40000001u;
    const std::string r = run(R"({"cmd":"get_registers","id":3})");
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"frame\":", 0), 0u);
    EXPECT_TRUE(has(r, "\"0x80012345\"],\"hi\":")) << r;
    EXPECT_TRUE(has(r, "\"cop0_sr\":\"0x40000001\"")) << r;
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(run(R"({"cmd":"get_registers","id":3})"), "{\"id\":3,\"ok\":false,\"error\":\"no cpu\"}\n");
    EXPECT_TRUE(has(run(R"({"cmd":"record_frame","frame":-7})"), "\"armed_frame\":-1,"));
    EXPECT_TRUE(has(run(R"({"cmd":"record_frame_dump"})"), "\"frame\":-1,\"total\":0,"));
    EXPECT_EQ(run(R"({"cmd":"frame_fingerprint","reset_on_load":1})"), "{\"id\":0,\"ok\":true,\"armed\":1}\n");
    EXPECT_EQ(run(R"({"cmd":"frame_fingerprint","frame_lo":10,"frame_hi":5})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n\n");
}

// The folder and the names a client may give, in a fresh working directory.
class DebugFiles : public ::testing::Test {
protected:
    // The folder is named after the running test, so tests of different names run side by side do
    // not share one, and leftovers of an interrupted run are removed first.
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::path(::testing::TempDir()) /
               (std::string("debug_files_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path old_, dir_;
};

TEST_F(DebugFiles, NamesStayUnderTheFolder) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {"gcp.csv", true}, {"runs/one/gcp.csv", true}, {"../x.csv", false}, {"/tmp/x.csv", false},
        {"a/../b", false}, {"a//b", false},          {"./a", false},       {"", false},
        {"a\x01", false},  {"dir/", false},           {"a\\..\\b", false},
    };
    char out[256];
    for (const Case& c : cases) EXPECT_EQ(debug_files_path(c.name, false, out, sizeof out), c.ok ? 1 : 0) << c.name;
    ASSERT_EQ(debug_files_path("gcp.csv", false, out, sizeof out), 1);
    EXPECT_STREQ(out, "morvex-diag/gcp.csv");
    EXPECT_EQ(fs::status(DEBUG_FILES_DIR).permissions() & fs::perms::all, fs::perms::owner_all);
    // Subfolders in an accepted name are created while the path is built, although no file has
    // been written there.
    EXPECT_TRUE(fs::is_directory("morvex-diag/runs/one"));
    std::ofstream("morvex-diag/gcp.csv") << "kept";
    EXPECT_EQ(debug_files_path("gcp.csv", false, out, sizeof out), 0);  // an existing file is kept
    EXPECT_EQ(debug_files_path("gcp.csv", true, out, sizeof out), 1);
    // The link's target does not exist, and the link is still refused, both as the file and as a
    // folder on the way; overwrite does not lift this.
    fs::create_symlink(dir_ / "elsewhere", "morvex-diag/link");
    EXPECT_EQ(debug_files_path("link", true, out, sizeof out), 0);
    EXPECT_EQ(debug_files_path("link/x", true, out, sizeof out), 0);
    // gcp_ring refuses the same names and writes nothing.
    EXPECT_TRUE(has(run(R"({"cmd":"gcp_ring","path":"../x.csv"})"), "\"error\":\"bad path\""));
    EXPECT_TRUE(has(run(R"({"cmd":"gcp_ring","path":"/tmp/x.csv"})"), "\"error\":\"bad path\""));
    EXPECT_FALSE(fs::exists(dir_ / "x.csv"));
}

TEST_F(DebugFiles, AFolderOthersCouldChangeIsRefused) {
    char out[256];
    fs::create_directory("morvex-diag");
    // The mode becomes 0702: everything for the owner plus write for others. That one foreign
    // write bit is enough for a refusal.
    fs::permissions("morvex-diag", fs::perms::owner_all | fs::perms::others_write);
    EXPECT_EQ(debug_files_path("a.csv", false, out, sizeof out), 0);
    // fs::remove deletes only an empty folder, so the refused call can have left nothing in it.
    fs::remove("morvex-diag");
    fs::create_directory("real");
    // The target is an ordinary folder, but a link standing in the folder's place is refused all
    // the same.
    fs::create_directory_symlink("real", "morvex-diag");
    EXPECT_EQ(debug_files_path("a.csv", false, out, sizeof out), 0);
}

}  // namespace

namespace {

SioCardTxnRecord g_txn;
void cmd_txn(int32_t, const char*) { emit_card_txn_json(&g_txn, true); }
const DebugCommand kTxnCommand[] = {{"txn", cmd_txn}};

TEST(DebugSharedHelpers, WordArraysStayClosedInAFullBuffer) {
    const uint32_t words[] = {1, 2, 3, 4};
    char buf[40];
    size_t pos = 0;
    append_word_array(buf, sizeof buf, &pos, words, 4);
    // After the bracket and two words of 12 characters with a comma between them, pos is 26, past
    // 40 - 16 = 24, so the third word is left out. The closing bracket still fits and brings pos
    // to 27.
    EXPECT_STREQ(buf, "[\"0x00000001\",\"0x00000002\"]");  // a third word would start past 40 - 16
    EXPECT_EQ(pos, std::strlen(buf));
    char big[128] = "x";
    pos = 1;
    append_word_array(big, sizeof big, &pos, words, 0);
    EXPECT_STREQ(big, "x[]");
}

TEST(DebugSharedHelpers, FunctionTraceDumpArguments) {
    FnDumpArgs a;
    fn_dump_parse("{}", &a);
    EXPECT_EQ(a.seq_lo, 0u);
    EXPECT_EQ(a.seq_hi, 0u);
    EXPECT_EQ(a.addr_lo, 0u);
    EXPECT_EQ(a.addr_hi, 0xFFFFFFFFu);
    EXPECT_EQ(a.count, 256u);
    // Addresses given as text are hexadecimal with 0x, 0X or neither, and a count of 0 is raised
    // to 1. The upper limit, 2048, is tried below with 5000.
    fn_dump_parse(R"({"seq_lo":"0x10","seq_hi":300,"addr_lo":"80010000","addr_hi":"0X80020000","count":0})", &a);
    EXPECT_EQ(a.seq_lo, 16u);
    EXPECT_EQ(a.seq_hi, 300u);  // a bare number is decimal
    EXPECT_EQ(a.addr_lo, 0x80010000u);
    EXPECT_EQ(a.addr_hi, 0x80020000u);
    EXPECT_EQ(a.count, 1u);
    fn_dump_parse(R"({"count":5000})", &a);
    EXPECT_EQ(a.count, 2048u);
}

TEST(DebugSharedHelpers, CardTransactionsSpanManyLines) {
    // Adds the test's table so that the runs below find "txn" by name. The last line takes it out
    // again, so later tests see the ordinary commands alone.
    debug_commands_set_extra(kTxnCommand, 1);
    g_txn = SioCardTxnRecord{};
    g_txn.seq = 7;
    g_txn.slot = 1;
    g_txn.command = 0x52;
    g_txn.sector = 0x3F;
    g_txn.end_kind = 4;
    g_txn.byte_count = 300;  // more than the 256 bytes kept
    // The reply gives the byte count as 300, but the arrays must stop at the 256 bytes kept and
    // not follow that count.
    for (int i = 0; i < 256; ++i) g_txn.sent[i] = g_txn.replies[i] = static_cast<uint8_t>(i);
    const std::string r = run("txn");
    EXPECT_EQ(r.rfind("{\"txn_seq\":7,\"slot\":1,\"cmd\":\"0x52\",\"sector\":\"0x003F\",\"bytes\":300,", 0), 0u) << r;
    EXPECT_TRUE(has(r, "\"end_reason\":\"abort_slot\",\"terminal_state\":0,\"live\":true,\"tx\":[\n"));
    // One newline after the header, 256 for the sent bytes, one between the arrays, 256 for the
    // replies and one at the end make 515. Bytes after the first start with their comma, as the
    // 0xFF line shows.
    EXPECT_EQ(count_of(r, "\n"), 1u + 256 + 1 + 256 + 1);
    EXPECT_TRUE(has(r, "\n,\"0xFF\"\n]}\n"));
    g_txn.end_kind = 9;
    EXPECT_TRUE(has(run("txn"), "\"end_reason\":\"unknown\""));
    debug_commands_set_extra(nullptr, 0);
}

}  // namespace
