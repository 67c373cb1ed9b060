// The machine-facing command families (GPU and GTE history, quit and dispatch statistics,
// the overlay loader and capture, the event ring and instruction watches, the disc), each
// command run as a poll would run it; expected replies are the texts the commands are specified
// to send.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/diag.h"
#include "diag/frontend_links.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/exec/boundary_diag.h"
#include "runtime/exec/crash_report.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/segment_miss.h"
#include "runtime/overlay/overlay_loader.h"
#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/diag/diag_test_util.h"
#include "tests/unit/exec/json_check.h"

namespace fs = std::filesystem;

namespace {

using diag_test::count_of;
using diag_test::has;
using diag_test::read_file;
using diag_test::run;

// A reply sent in pieces is one JSON text once its line ends are taken out.
std::string joined(const std::string& reply) {
    std::string s;
    // A JSON string cannot hold a raw newline, so dropping them leaves the reply's values as they
    // were sent.
    for (char c : reply)
        if (c != '\n') s += c;
    return s;
}

// What the quit command asked of the frontend; the turbo switches and load records a fake
// presenter keeps.
struct FakeFrontend {
    std::string quit_origin;
    DiagTurboState turbo{};
    // A record's index is its sequence number: fake_total gives the size as the total, and
    // fake_edge looks up by position.
    std::vector<DiagLoadTransition> edges;
};
// Plain functions without a context argument serve as the links, so their state has to be global.
// SetUp assigns a fresh value, which keeps one test's switches and records out of the next.
FakeFrontend g_fe;

// Keeps the origin and returns instead of exiting, so the test process lives on to check the reply
// and the recorded text.
void fake_quit(const char* origin) { g_fe.quit_origin = origin; }
void fake_turbo_get(DiagTurboState* out) { *out = g_fe.turbo; }
// A value other than 0 or 1 leaves its switch as it is, so one call can change one switch and pass
// something out of range for the other. For example, (0, -1) turns loads off and leaves the sink
// alone.
void fake_turbo_set(int loads, int sink) {
    if (loads == 0 || loads == 1) g_fe.turbo.loads_enabled = loads;
    if (sink == 0 || sink == 1) g_fe.turbo.audio_sink_enabled = sink;
}
uint64_t fake_total() { return g_fe.edges.size(); }
int fake_edge(uint64_t seq, DiagLoadTransition* out) {
    // Sequence numbers start at 0, so with three records 0 to 2 are found. From 3 on the result is
    // 0 and *out is untouched.
    if (seq >= g_fe.edges.size()) return 0;
    *out = g_fe.edges[seq];
    return 1;
}

// A machine (RAM, BIOS, CPU record), a fake presenter and a fresh working directory.
class MachineCommands : public bus_test::Machine {
protected:
    // The base machine is set up first, and then its CPU record is handed to the debug server. The
    // commands read registers through that pointer, so TearDown takes it back before the base
    // class tears the machine down.
    void SetUp() override {
        bus_test::Machine::SetUp();
        debug_server_set_cpu(&cpu);
        g_fe = FakeFrontend{};
        // Static storage keeps the address passed to diag_set_frontend_links valid after SetUp
        // returns.
        static const DiagFrontendLinks kLinks = {
            .quit_exit = fake_quit,
            .turbo_get = fake_turbo_get,
            .turbo_set = fake_turbo_set,
            .load_transition_total = fake_total,
            .load_transition_get = fake_edge,
        };
        diag_set_frontend_links(&kLinks);
        old_ = fs::current_path();
        // The test's own name is part of the path, so two tests of this fixture do not share a
        // directory.
        dir_ = fs::path(::testing::TempDir()) /
               (std::string("debug_cmd_machine_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an aborted run would change results: overlay_dump lists a file already
        // there as not written, and event_ring_dump refuses to replace its file.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The commands write below the relative directory morvex-diag, so changing the working
        // directory keeps their output inside the test's own tree.
        fs::current_path(dir_);
    }
    void TearDown() override {
        // The working directory has to move out first, because some platforms refuse to remove a
        // directory that is in use as the current one.
        fs::current_path(old_);
        fs::remove_all(dir_);
        diag_set_frontend_links(nullptr);
        debug_server_set_cpu(nullptr);
        bus_test::Machine::TearDown();
    }
    fs::path old_, dir_;
};

// Walks the registered families and runs each command of the six named ones with nothing but an
// id. This shows that a command copes with absent arguments and still returns one parsable object
// carrying the id, be it a success or an error.
TEST_F(MachineCommands, EveryCommandAnswersOneObjectWithItsId) {
    const char* const families[] = {"GPU command history and GTE",
                                    "quit, dispatch statistics and function traces",
                                    "overlay loader",
                                    "overlay capture and compilation",
                                    "event ring and instruction watches",
                                    "disc, CD-ROM timing and turbo loading"};
    size_t count = 0, seen = 0;
    const DebugCommandFamily* const* f = debug_command_families(&count);
    for (size_t i = 0; i < count; ++i) {
        bool mine = false;
        // Families are matched by title text, so renaming one drops its commands from the walk.
        // The total at the end then fails instead of the test passing with less covered.
        for (const char* title : families) mine = mine || std::strcmp(f[i]->title, title) == 0;
        if (!mine) continue;
        for (size_t c = 0; c < f[i]->count; ++c) {
            const std::string name = f[i]->commands[c].name;
            const std::string reply = joined(run("{\"cmd\":\"" + name + "\",\"id\":77}"));
            json_check::Reader r(reply);
            EXPECT_TRUE(r.parse()) << name << ": " << reply;
            // The count check comes before at(), which would throw on a reply without an id and
            // end the test before the command's name is printed.
            EXPECT_EQ(r.members().count("id") ? r.members().at("id") : "", "77") << name;
            ++seen;
        }
    }
    // One term per family, in the order of the titles above, 69 in total. Adding or removing a
    // command in one of these families means changing its term.
    EXPECT_EQ(seen, 12u + 14 + 18 + 4 + 11 + 10);
    EXPECT_EQ(g_fe.quit_origin, "tcp_quit");  // quit ran with the rest
}

// Whole replies are compared, so wording, field order and the closing newline are all fixed here.
// A request without an id is answered with id 0, a negative frame counts as a missing one, and
// paths that are absolute or contain a parent step, even in the middle as in a/../b, are refused.
TEST_F(MachineCommands, ErrorsInTheCommandsOwnForm) {
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {R"({"cmd":"gpu_frame_dump","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {R"({"cmd":"gpu_frame_dump","frame":-2})", "{\"id\":0,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {R"({"cmd":"overlay_native_event_granularity"})",
         "{\"id\":0,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n"},
        {R"({"cmd":"overlay_static_entries"})",
         "{\"id\":0,\"ok\":false,\"error\":\"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)\"}\n"},
        {R"({"cmd":"disc_select","n":1})", "{\"id\":0,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n"},
        {R"({"cmd":"overlay_fp_dump","path":"../fp.json"})", "{\"id\":0,\"ok\":false,\"error\":\"bad path\"}\n"},
        {R"({"cmd":"event_ring_dump","path":"/tmp/ring.json"})", "{\"id\":0,\"ok\":false,\"error\":\"bad path\"}\n"},
        {R"({"cmd":"overlay_dump","dir":"a/../b"})", "{\"id\":0,\"ok\":false,\"error\":\"bad path\"}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
}

TEST_F(MachineCommands, GpuRingAndGteReadOuts) {
    // Nothing has been drawn yet, so the ring reports capacity 0 along with total 0, while
    // max_words is 12 even then.
    EXPECT_EQ(run(R"({"cmd":"gpu_ring_stats"})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"gpu_frame_dump","frame":5})"),
              "{\"id\":0,\"ok\":true,\"frame\":5,\"count\":0,\"max_words\":12,\"entries\":[]}\n");
    EXPECT_EQ(run(R"({"cmd":"gte_ring_dump","count":0})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n");
    // A negative offset is raised to 0. An offset may also be a string, where 0x10 is read as
    // hexadecimal and comes back as 16.
    EXPECT_TRUE(has(run(R"({"cmd":"gte_intpl_dump","offset":-4})"), "\"offset\":0,\"entries\":[]}"));
    EXPECT_TRUE(has(run(R"({"cmd":"gte_intpl_dump","offset":"0x10"})"), "\"offset\":16,"));
    // Three registers get values unlike one another, so a shifted index or swapped banks would
    // show in the reply.
    cpu.gte_ctrl[24] = 0x00A00000u;
    cpu.gte_ctrl[31] = 0x80001000u;
    cpu.gte_data[0] = 0x12345678u;
    const std::string gte = run(R"({"cmd":"gte_state","id":4})");
    EXPECT_EQ(gte.rfind("{\"id\":4,\"ok\":true,\"gte_exec\":0,\"gte_ctrl\":[", 0), 0u) << gte;
    // Control register 24 is the 25th word, register 31 the last control word, then the data.
    const size_t ctrl = gte.find("\"gte_ctrl\":[");
    // The search text is 12 characters long, so this starts at the first control word.
    std::string words = gte.substr(ctrl + 12);
    // Each pass cuts through the next comma. After 24 passes register 24 stands in front, and its
    // text is 12 characters with the quotes: 0x plus eight digits makes 10, and two quotes.
    for (int i = 0; i < 24; ++i) words = words.substr(words.find(',') + 1);
    EXPECT_EQ(words.substr(0, 12), "\"0x00A00000\"");
    EXPECT_TRUE(has(gte, "\"0x80001000\"],\"gte_data\":[\"0x12345678\","));
    // 32 control and 32 data registers give 64 quoted words, so no other field of the reply may be
    // written as a hexadecimal string.
    EXPECT_EQ(count_of(gte, "\"0x"), 64u);
    // With the CPU record withdrawn the command has to answer with an error instead of reading
    // through a null pointer.
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(run(R"({"cmd":"gte_state"})"), "{\"id\":0,\"ok\":false,\"error\":\"no cpu\"}\n");
}

TEST_F(MachineCommands, QuitRecordsItsOriginAndAnswersFirst) {
    EXPECT_EQ(run(R"({"cmd":"quit","id":9})"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(g_fe.quit_origin, "tcp_quit");
    // The origin must also reach the crash report's own record, not just the frontend's quit link.
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "tcp_quit");
}

TEST_F(MachineCommands, DispatchChecksAndSegmentMisses) {
    EXPECT_EQ(run(R"({"cmd":"dispatch_check","addr":"0"})"),
              "{\"id\":0,\"ok\":true,\"addr\":\"0x00000000\",\"found\":true,\"total\":0}\n\n");
    EXPECT_TRUE(has(run(R"({"cmd":"dispatch_check","addr":"0x80010000"})"), "\"addr\":\"0x80010000\",\"found\":false,"));
    // A JSON number is taken as decimal: 4096 is echoed as 0x00001000.
    EXPECT_TRUE(has(run(R"({"cmd":"dispatch_check","addr":4096})"), "\"addr\":\"0x00001000\","));
    // The miss records outlive a single test, so they are cleared here for exact totals and again
    // at the end for whatever runs next.
    psx_segment_miss_reset();
    for (uint32_t i = 0; i < 3; ++i) psx_segment_miss_record(0x80010000u + 4 * i, 0x00010000u + 4 * i, 1, 2, 7 + i);
    // Repeats the first pair of addresses with another last argument. It adds to the total but not
    // to the unique count, giving 4 and 3, and the summary shows count 2 for that pc.
    psx_segment_miss_record(0x80010000u, 0x00010000u, 1, 2, 11);
    // Asking for 10 with four recorded gives four, and the tail field reports the number sent, not
    // the number asked for.
    const std::string tail = run(R"({"cmd":"segment_misses","tail":10})");
    EXPECT_TRUE(has(tail, "\"total\":4,\"unique\":3,\"tail\":4,\"entries\":[{\"seq\":0,\"pc\":\"0x80010000\"")) << tail;
    EXPECT_EQ(count_of(tail, "\"seq\":"), 4u);
    EXPECT_EQ(tail.substr(tail.size() - 4), "]}\n\n");
    const std::string two = run(R"({"cmd":"segment_misses","tail":2})");
    EXPECT_TRUE(has(two, "\"tail\":2,\"entries\":[{\"seq\":2,")) << two;  // the last two, oldest first
    const std::string summary = run(R"({"cmd":"segment_misses"})");
    EXPECT_TRUE(has(summary, "\"summary\":[{\"pc\":\"0x80010000\",\"home\":\"0x00010000\",\"count\":2,\"kind\":\"game\"}"))
        << summary;
    psx_segment_miss_reset();
}

TEST_F(MachineCommands, FunctionTraceFilterAndEmptyRings) {
    // The filter persists between commands, so both ends are set first. The next command gives lo
    // alone and relies on hi still being 0xFFFFFFFF.
    run(R"({"cmd":"fn_filter","lo":"0","hi":"0xFFFFFFFF"})");
    EXPECT_EQ(run(R"({"cmd":"fn_filter","lo":"1000"})"),
              "{\"id\":0,\"ok\":true,\"lo\":\"0x00001000\",\"hi\":\"0xFFFFFFFF\",\"active\":1}\n\n");
    // Both number forms in one request: 4096 as a JSON number is decimal and the string 2000 is
    // hexadecimal, so the window becomes 0x1000 to 0x2000.
    EXPECT_EQ(run(R"({"cmd":"fn_filter","lo":4096,"hi":"2000"})"),
              "{\"id\":0,\"ok\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00002000\",\"active\":1}\n\n");
    EXPECT_EQ(run(R"({"cmd":"fn_disable"})"), "{\"id\":0,\"ok\":true,\"active\":0}\n\n");
    // fn_disable clears the active flag but keeps the window. Setting hi alone brings lo 0x1000
    // back and makes the filter active again.
    EXPECT_TRUE(has(run(R"({"cmd":"fn_filter","hi":"3000"})"), "\"lo\":\"0x00001000\",\"hi\":\"0x00003000\",\"active\":1"));
    EXPECT_TRUE(has(run(R"({"cmd":"fn_stats"})"),
                    "\"entry_capacity\":262144,\"exit_capacity\":262144,\"filter_lo\":\"0x00001000\","
                    "\"filter_hi\":\"0x00003000\",\"active\":1,"));
    // The string 0x20 comes back as the decimal 32. On an empty ring seq_lo may lie above seq_hi,
    // and the result is an empty list, not an error.
    EXPECT_EQ(run(R"({"cmd":"fn_entry_dump","seq_lo":"0x20","id":2})"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":32,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"fn_entry_tail","count":100000})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"fn_clear"})"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(run(R"({"cmd":"dispatch_tail","count":4})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[\n]}\n\n");
}

TEST_F(MachineCommands, NativeBlockListAndLoaderSwitches) {
    // The block list persists between commands, so it is emptied first and the counts below start
    // from zero.
    run(R"({"cmd":"overlay_native_block","clear":1})");
    run(R"({"cmd":"overlay_native_block","addr":"80012340"})");
    // 80012340 and 00012340 name the same RAM through different address segments. The list stores
    // the address without the segment bits, so the second add finds the first and the count stays
    // 1.
    const std::string twin = run(R"({"cmd":"overlay_native_block","addr":"00012340"})");
    EXPECT_EQ(twin, "{\"id\":0,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00012340\"]}\n\n");
    // One entry is already listed, so these 64 further addresses make 65 adds. The list stops at
    // 64.
    for (uint32_t i = 1; i <= 64; ++i)
        run("{\"cmd\":\"overlay_native_block\",\"addr\":\"" + std::to_string(0x100000 + 4 * i) + "\"}");
    const std::string full = run(R"({"cmd":"overlay_native_block"})");
    EXPECT_TRUE(has(full, "\"count\":64,")) << full;
    EXPECT_EQ(count_of(full, "\"0x"), 64u);
    // With both arguments in one request the clear takes effect before the add. The other order
    // would leave count 0.
    EXPECT_EQ(run(R"({"cmd":"overlay_native_block","clear":1,"addr":"0x80020000"})"),
              "{\"id\":0,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00020000\"]}\n\n");
    run(R"({"cmd":"overlay_native_block","clear":1})");

    // Zero and negative limits are both raised to 1.
    for (const char* n : {"0", "-5"})
        EXPECT_EQ(run(std::string("{\"cmd\":\"overlay_irq_ratelimit\",\"n\":") + n + "}"),
                  "{\"id\":0,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n")
            << n;
    EXPECT_TRUE(has(run(R"({"cmd":"overlay_irq_suppress_off"})"), "\"irq_suppress\":0,\"was_suppressed\":0}"));

    // The mode is a global read outside this test, so its value is saved here and put back after
    // the checks.
    const int32_t step = g_event_step_conservative;
    // The comparison is case sensitive: Conservative with a capital is not the conservative mode
    // and selects normal, which sets the step to 0.
    EXPECT_TRUE(has(run(R"({"cmd":"overlay_native_event_granularity","mode":"Conservative"})"), "\"normal\""));
    EXPECT_EQ(g_event_step_conservative, 0);
    EXPECT_TRUE(has(run(R"({"cmd":"overlay_native_event_granularity","mode":"conservative"})"), "\"conservative\""));
    EXPECT_EQ(g_event_step_conservative, 1);
    g_event_step_conservative = step;

    // The probe address loses its segment bits, and with nothing probed yet the result fields show
    // their starting values: -2 for ci, -1 for chosen_nranges, crc_matched and outcome.
    EXPECT_EQ(run(R"({"cmd":"overlay_cps_probe","addr":"80031000"})"),
              "{\"id\":0,\"ok\":true,\"probe_pc\":\"0x00031000\",\"count\":0,\"chosen_addr\":\"0x00000000\",\"ci\":-2,"
              "\"chosen_nranges\":-1,\"cands_in_range\":0,\"crc_matched\":-1,\"outcome\":-1}\n\n");
    overlay_loader_cps_probe_set(0);
    const std::string status = run(R"({"cmd":"overlay_loader_status"})");
    const std::string text = joined(status);
    json_check::Reader r(text);
    ASSERT_TRUE(r.parse()) << status;
    EXPECT_EQ(r.members().at("regions"), r.members().at("loads"));
    // Seven zeros plus the load count make eight digits, so this comparison holds while loads is a
    // single digit.
    EXPECT_EQ(r.members().at("r0_fn_hi"), "\"0x0000000" + r.members().at("loads") + "\"");
}

// RAM pages 0x98..0x9A and the last two pages dirty; 0x98 and 0x9A hold the same bytes as the
// last two do, so the runs [0x98, 0x9A] and [0x1FE, 0x1FF] differ and one page run repeats.
TEST_F(MachineCommands, OverlayDumpWritesEachDirtyRun) {
    uint8_t* ram = memory_get_ram_ptr();
    ASSERT_NE(ram, nullptr);
    // One bit stands for one 4096-byte page, 32 to a word, so words * 32 - 1 is the last page the
    // bitmap covers.
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    std::vector<uint32_t> bitmap(words, 0);
    auto mark = [&](uint32_t page) { bitmap[page / 32] |= 1u << (page % 32); };
    // Pages 0x98 to 0x9A touch and form one run. 0xA0 and 0xA2 are kept apart by the clean page
    // 0xA1, and with the last page that makes four runs.
    for (uint32_t p : {0x98u, 0x99u, 0x9Au, 0xA0u, 0xA2u}) mark(p);
    mark(words * 32 - 1);
    for (uint32_t i = 0; i < 3 * 4096; ++i) ram[0x98000 + i] = static_cast<uint8_t>(i * 7);
    // Pages 0xA0 and 0xA2 get equal contents, so their dumps should share one file name even
    // though the addresses differ.
    std::memset(ram + 0xA0000, 0x5A, 4096);
    std::memset(ram + 0xA2000, 0x5A, 4096);
    std::memset(ram + (words * 32 - 1) * 4096, 0x33, 4096);
    // Installs the whole bitmap at once, replacing whatever was marked before, so the runs are
    // exactly the pages chosen above.
    dirty_ram_set_bitmap_words(bitmap.data(), words);

    const std::string r = run(R"({"cmd":"overlay_dump"})");
    const std::string text = joined(r);
    json_check::Reader check(text);
    ASSERT_TRUE(check.parse()) << r;
    EXPECT_EQ(count_of(r, "\"addr\":"), 4u) << r;
    EXPECT_TRUE(has(r, "{\"addr\":\"0x00098000\",\"size\":12288,")) << r;
    const std::string last = "\"addr\":\"0x" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", (words * 32 - 1) * 4096);
        return std::string(b);
    }() + "\",\"size\":4096,";
    EXPECT_TRUE(has(r, last)) << r;
    // The two equal pages: one file name, two entries, both written.
    const size_t a = r.find("\"addr\":\"0x000A0000\""), b = r.find("\"addr\":\"0x000A2000\"");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    // The 22 characters cover the key, colon and opening quote (8), the 12-character name, and the
    // closing quote and comma.
    const std::string fa = r.substr(r.find("\"file\":", a), 22), fb = r.substr(r.find("\"file\":", b), 22);
    EXPECT_EQ(fa, fb);
    EXPECT_FALSE(has(r, "\"written\":false"));
    // The file of the first run holds its bytes.
    const size_t at = r.find("\"file\":\"", r.find("0x00098000")) + 8;
    const std::string file = r.substr(at, 12);
    const std::string bytes = read_file(fs::path("morvex-diag") / "overlays" / file);
    ASSERT_EQ(bytes.size(), 12288u) << file;
    EXPECT_EQ(std::memcmp(bytes.data(), ram + 0x98000, 12288), 0);
    // A second dump keeps the files there: each is listed as not written.
    EXPECT_EQ(count_of(run(R"({"cmd":"overlay_dump"})"), "\"written\":false"), 4u);
    // lo at 0xA1000 leaves out the first run and page 0xA0, so page 0xA2 and the last page remain.
    EXPECT_EQ(count_of(run(R"({"cmd":"overlay_dump","overwrite":1,"lo":"0xA1000"})"), "\"addr\":"), 2u);
    // The range is compared as given, without dropping segment bits: 0x80000000 lies above the
    // pages and the list is empty.
    EXPECT_EQ(run(R"({"cmd":"overlay_dump","lo":"0x80000000"})"), "{\"id\":0,\"ok\":true,\"regions\":[]}\n\n");
    // A regular file stands where the directory would go. The stream does not create parents, so
    // this relies on the earlier dumps having made morvex-diag.
    std::ofstream(fs::path("morvex-diag") / "plain").put('x');
    EXPECT_EQ(run(R"({"cmd":"overlay_dump","dir":"plain"})"), "{\"id\":0,\"ok\":false,\"error\":\"bad path\"}\n");
    // The text before the size field is 50 characters when the last page is the first region
    // listed, so the position also proves that no other region precedes it.
    EXPECT_EQ(run(R"({"cmd":"overlay_dump","dir":"made/here","lo":"0x1FF000"})").find("\"size\":4096,"), 50u);
    EXPECT_TRUE(fs::is_directory(fs::path("morvex-diag") / "made" / "here"));
    // The bitmap is global, so the pages are marked clean again for later tests.
    std::vector<uint32_t> clean(words, 0);
    dirty_ram_set_bitmap_words(clean.data(), words);
}

TEST_F(MachineCommands, CallReturnRingAndWatches) {
    // hi is exclusive, so a window with hi equal to lo holds no address. The command accepts it
    // but reports it as not armed.
    EXPECT_EQ(run(R"({"cmd":"callret_watch","lo":"1000","hi":"1000"})"),
              "{\"id\":0,\"ok\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00001000\",\"armed\":false,"
              "\"note\":\"empty window (hi <= lo) - NOT recording\"}\n\n");
    run(R"({"cmd":"callret_watch","lo":"80010000","hi":"80020000"})");
    // Record k sits in slot k mod 64; 100 recorded calls leave records 36..99.
    for (uint32_t k = 0; k < 100; ++k) g_callret_ring[k % CALLRET_RING].frame = k;
    g_callret_seq = 100;
    const std::string ring = run(R"({"cmd":"callret_watch"})");
    EXPECT_TRUE(has(ring, "\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"total\":100,\"entries\":[{"
                          "\"cyc\":0,\"f\":36,"))
        << ring;
    EXPECT_EQ(count_of(ring, "\"cyc\":"), 64u);
    EXPECT_TRUE(has(ring, "\"f\":99,") && !has(ring, "\"f\":35,"));
    // A lo without its hi must change nothing: the earlier window stays armed and the 100 records
    // stay counted.
    const std::string refused = run(R"({"cmd":"callret_watch","lo":"80030000"})");
    EXPECT_TRUE(has(refused, "\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\"")) << refused;
    EXPECT_EQ(g_callret_seq, 100u);
    // A lo of 0 is the exception to the rule that lo needs hi. It disarms the watch and resets
    // both the upper bound and the record count.
    EXPECT_TRUE(has(run(R"({"cmd":"callret_watch","lo":"0"})"), "\"note\":\"disarmed (legacy lo=0 spelling"));
    EXPECT_EQ(g_callret_hi, 0u);
    EXPECT_EQ(g_callret_seq, 0u);

    EXPECT_EQ(run(R"({"cmd":"insn_freeze","addr":"80012340"})"),
              "{\"id\":0,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":1}\n\n");
    EXPECT_TRUE(has(run(R"({"cmd":"insn_freeze_status"})"), "\"freeze_addr\":\"0x00012340\",\"nth\":1,\"count\":0,"));
    // The watch addresses are globals, so this one is switched off directly to keep it from acting
    // in later tests.
    g_insn_freeze_addr = 0;
    run(R"({"cmd":"s3_smear_watch","lo":"100","hi":"200","excl":"150"})");
    // Marks a capture as present by hand, so the next two commands can show that a plain query
    // keeps it and lo 0 discards it.
    g_s3_smear_valid = 1;
    const std::string s3 = run(R"({"cmd":"s3_smear_watch"})");  // no lo: reported as it stands
    EXPECT_TRUE(has(s3, "\"armed\":true,\"lo\":\"0x00000100\",\"hi\":\"0x00000200\",\"excl\":\"0x00000150\",\"valid\":1,"))
        << s3;
    run(R"({"cmd":"s3_smear_watch","lo":"0"})");
    EXPECT_EQ(g_s3_smear_valid, 0u);
    // The watched value is compared data, not an address to look up, so it keeps its upper bits
    // where insn_freeze drops them.
    const std::string snap = run(R"({"cmd":"ra_load_watch","value":"80045678"})");
    EXPECT_TRUE(has(snap, "\"watch\":\"0x80045678\",\"valid\":0,")) << snap;
    EXPECT_TRUE(has(snap, "\"regs\":{\"zero\":\"0x00000000\",\"at\":") && has(snap, "\"ra\":\"0x00000000\"}}\n"));
    g_ra_load_watch = 0;
    EXPECT_TRUE(has(run(R"({"cmd":"event_ring_tail","n":0})"), "{\"id\":0,\"ok\":true,\"ring\":{\"total\":"));
    // Clearing first makes the entry count in the dump below exactly 0.
    EXPECT_EQ(run(R"({"cmd":"event_ring_clear"})"), "{\"id\":0,\"ok\":true,\"cleared\":true}\n\n");
    EXPECT_EQ(run(R"({"cmd":"event_ring_dump"})"), "{\"id\":0,\"ok\":true,\"file\":\"event_ring.json\",\"entries\":0}\n\n");
    EXPECT_EQ(run(R"({"cmd":"event_ring_dump"})"), "{\"id\":0,\"ok\":false,\"error\":\"bad path\"}\n");  // kept
}

TEST_F(MachineCommands, DiscLogRosterAndTurbo) {
    std::vector<uint8_t> sector(2048, 0xAB);
    // Four sectors go to the same destination and differ in their disc position. The log reads
    // below ask for a tail of 4, so entries from earlier reads stay out of the results.
    for (int32_t lba : {500, 1000, 1500, 2500}) ASSERT_EQ(dma_host_cdrom_write(0x10000, sector.data(), 2048, lba), 1);
    const std::string all = joined(run(R"({"cmd":"cd_read_log","tail":4})"));
    EXPECT_TRUE(has(all, "\"count\":4,\"entries\":[{\"lba\":500,\"dest\":\"0x00010000\",\"size\":2048},")) << all;
    // The bounds 1000 and 2000 filter within the tail: 500 and 2500 drop out, 1000 and 1500
    // remain.
    const std::string range = joined(run(R"({"cmd":"cd_read_log","tail":4,"lba_lo":1000,"lba_hi":2000})"));
    EXPECT_TRUE(has(range, "\"entries\":[{\"lba\":1000,\"dest\":\"0x00010000\",\"size\":2048},{\"lba\":1500,")) << range;
    EXPECT_EQ(count_of(range, "\"lba\":"), 2u);
    // With max_entries 0 the list is empty while count still gives the four entries of the tail.
    const std::string none = joined(run(R"({"cmd":"cd_read_log","tail":4,"max_entries":0})"));
    EXPECT_TRUE(has(none, "\"count\":4,\"entries\":[]}")) << none;

    // The rate is global, so it is saved here and put back after the two checks. A request for
    // 10000 is capped at 4096, and 0 still reports 4096.
    const int32_t rate = cdrom_get_instant_rate();
    EXPECT_EQ(run(R"({"cmd":"cdrom_instant_rate","n":10000})"), "{\"id\":0,\"ok\":true,\"instant_max_per_frame\":4096}\n\n");
    EXPECT_EQ(run(R"({"cmd":"cdrom_instant_rate","n":0})"), "{\"id\":0,\"ok\":true,\"instant_max_per_frame\":4096}\n\n");
    cdrom_set_instant_rate(rate);

    // One path holds quotes and the other a backslash, to prove that both are escaped in the
    // reply.
    const char* paths[] = {"/discs/one \"a\".cue", "/discs/two\\b.cue"};
    cdrom_disc_roster_set(paths, 2, 1);
    const std::string roster = run(R"({"cmd":"disc_select","n":0})");
    EXPECT_TRUE(has(roster, "{\"id\":0,\"ok\":true,\"count\":2,\"selected\":1,\"discs\":[\"/discs/one \\\"a\\\".cue\","
                            "\"/discs/two\\\\b.cue\"],\"has_disc\":"))
        << roster;
    // An index past the roster's end is refused, yet the reply still carries the roster's count.
    EXPECT_TRUE(has(run(R"({"cmd":"disc_select","n":5})"), "{\"id\":0,\"ok\":false,\"count\":2,"));
    // Empties the roster again, since the error test expects disc_select to find none registered.
    cdrom_disc_roster_set(nullptr, 0, 0);

    // The values are positional, so they depend on the field order of DiagTurboState. 42, 4 and 6
    // are distinct so that a mixed-up field shows in the reply.
    g_fe.turbo = DiagTurboState{1, 42, 0, 0, 4, 6};
    // 2 is neither on nor off, so the switch stays at 1. The following 0 does change it.
    EXPECT_TRUE(has(run(R"({"cmd":"turbo_loads","n":2})"), "\"enabled\":1,"));
    EXPECT_TRUE(has(run(R"({"cmd":"turbo_loads","n":0})"), "\"enabled\":0,"));
    EXPECT_TRUE(has(run(R"({"cmd":"turbo_loads"})"), "\"wall_multiplier\":4,\"release_frames\":6,\"turbo_frames\":42}"));
    EXPECT_TRUE(has(run(R"({"cmd":"turbo_audio_sink","n":1})"), "\"enabled\":1,\"active\":0,"));
    // Record i has frame 10 + i and time 100 * i, so the newest, sequence 2, is frame 12 at 200
    // ms. A count of 0 is raised to 1 and returns that record alone.
    for (uint32_t i = 0; i < 3; ++i) g_fe.edges.push_back(DiagLoadTransition{10 + i, 100 * i, 7, 1, 1, 0});
    EXPECT_EQ(joined(run(R"({"cmd":"load_transitions","count":0})")),
              "{\"id\":0,\"ok\":true,\"total\":3,\"edges\":[{\"seq\":2,\"frame\":12,\"host_ms\":200,\"read\":1,\"load\":1,"
              "\"turbo\":0,\"load_run\":7}]}");
    EXPECT_TRUE(has(run(R"({"cmd":"cdrom_timing","reset":2})"), "{\"id\":0,\"ok\":true,\""));
}

}  // namespace
