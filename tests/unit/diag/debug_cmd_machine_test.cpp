// The command families that read the machine's own records: serial port and memory cards, SPU,
// guest threads, dirty RAM, control-flow traces, card transactions and kernel events. Each
// request runs as a poll would run it; the records come from the devices' own recorders (the
// serial port driven the way the BIOS drives it) and the expected texts are the commands' own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/diag.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/devices/memcard_file.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/sio_diag.h"
#include "runtime/exec/boundary_diag.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/scheduler.h"
#include "runtime/spu/spu.h"
#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/devices/sio_harness.h"
#include "tests/unit/diag/diag_test_util.h"
#include "tests/unit/exec/json_check.h"

namespace fs = std::filesystem;

namespace {

using diag_test::count_of;
using diag_test::has;
using diag_test::run;

// The reply's pieces joined: one JSON object however many lines it was sent in.
std::string joined(const std::string& reply) {
    // A valid JSON string cannot hold a raw line break, so dropping them joins the pieces without
    // changing any value.
    std::string s;
    for (char c : reply)
        if (c != '\n') s += c;
    return s;
}

// Every number that follows `key` in the text, in order.
std::vector<long long> numbers_after(const std::string& text, const std::string& key) {
    std::vector<long long> v;
    // The search goes on one character past the last hit. std::stoll stops at the first non-digit
    // and throws when no number follows the key, so this suits bare decimal values: on a quoted
    // one it fails, and on a bare 0x10 it would give 0.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        v.push_back(std::stoll(text.substr(at + key.size())));
    return v;
}

// A fresh working directory with two card images, and a serial port with a pad.
class SerialCommands : public ::testing::Test {
protected:
    // The folder carries the test's name, so tests of this fixture do not share card images, and
    // what an earlier run left there is removed first. The commands use relative paths, so the
    // working folder has to be the scratch one.
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::path(::testing::TempDir()) /
               ("dbg_sio_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        sio_init();
        sio_set_pad_connected(0, 1);
        memcard_init_slots((dir_ / "cards").c_str(), nullptr);
        // The interrupt status is a global, cleared here so that no request raised by an earlier
        // test is still pending.
        i_stat = 0;
    }
    // The process leaves the folder before it is deleted; otherwise the next fixture would ask for
    // a current path that no longer exists.
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // The bytes a console sends to read one card sector: address 0x81, command 0x52, two bytes for
    // the card's id, then the sector number, high byte first (0x0123 goes out as 0x01, 0x23). The
    // rest are zeros sent to clock the answer out: 10 + 128 data + 2 closing bytes = 140 in all.
    static std::vector<uint8_t> read_cmd(uint16_t sector) {
        std::vector<uint8_t> s = {0x81, 0x52, 0x00, 0x00, static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector),
                                  0x00, 0x00, 0x00, 0x00};
        s.resize(s.size() + 128 + 2, 0x00);
        return s;
    }
    fs::path old_, dir_;
};

TEST_F(SerialCommands, CardImagesAndBufferDumps) {
    const std::string st = run(R"({"cmd":"mc_status","id":4})");
    // The text stops before the value of "dirty", so the test does not fix whether a new image
    // counts as unsaved.
    EXPECT_EQ(st.rfind("{\"id\":4,\"ok\":true,\"slot0\":{\"present\":true,\"dirty\":", 0), 0u) << st;
    EXPECT_TRUE(has(st, "card1.mcd\",\"magic\":\"MC\",\"magic_hex\":\"4D43\"}")) << st;
    struct Case {
        const char* line;
        const char* want;
    };
    // A card image holds 131072 bytes. Offset 131073 fails the range check, while 131072 passes it
    // and then finds nothing to read, hence the different error. The last case reads the "MC" that
    // begins a formatted card, in lower-case digits.
    const Case cases[] = {
        {R"({"cmd":"card_buffer_dump","slot":2})", "{\"id\":0,\"ok\":false,\"error\":\"bad slot\"}\n"},
        {R"({"cmd":"card_buffer_dump","offset":-1})", "{\"id\":0,\"ok\":false,\"error\":\"bad offset\"}\n"},
        {R"({"cmd":"card_buffer_dump","offset":131073})", "{\"id\":0,\"ok\":false,\"error\":\"bad offset\"}\n"},
        {R"({"cmd":"card_buffer_dump","len":0})", "{\"id\":0,\"ok\":false,\"error\":\"bad len\"}\n"},
        {R"({"cmd":"card_buffer_dump","offset":131072})",
         "{\"id\":0,\"ok\":false,\"error\":\"slot empty or read failed\"}\n"},
        {R"({"cmd":"card_buffer_dump","slot":1,"len":2})",
         "{\"id\":0,\"ok\":true,\"slot\":1,\"offset\":0,\"len\":2,\"hex\":\"4d43\"}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.line), c.want) << c.line;
    // 131072 - 131000 leaves 72 bytes, so the 256 asked for are cut to 72 and the reply states the
    // shortened length.
    const std::string tail = run(R"({"cmd":"card_buffer_dump","offset":131000,"len":256})");
    EXPECT_TRUE(has(tail, "\"offset\":131000,\"len\":72,\"hex\":\"")) << tail;
    // After the 7 characters of the "hex" key come 144 digits, two for each of the 72 bytes, and
    // then the closing quote, brace and line end.
    EXPECT_EQ(tail.size(), tail.find("\"hex\":\"") + 7 + 144 + 3);
    // A card that is not present reads as absent.
    fs::remove_all(dir_ / "cards");
    // A plain file now stands where the card folder should be, so the images can be neither found
    // nor created and both slots come up empty.
    std::ofstream(dir_ / "cards") << "not a folder";
    memcard_init_slots((dir_ / "cards").c_str(), nullptr);
    EXPECT_TRUE(has(run(R"({"cmd":"mc_status"})"), "\"slot0\":{\"present\":false,"));
    EXPECT_TRUE(has(run(R"({"cmd":"card_buffer_dump"})"), "slot empty or read failed"));
}

TEST_F(SerialCommands, ByteTraceWindowsAndTransactions) {
    // The port's byte total when the test starts; the totals below are counted from it instead of
    // from zero.
    const uint32_t base = numbers_after(run(R"({"cmd":"sio_trace","count":1})"), "\"total\":")[0];
    const std::vector<uint8_t> bytes = read_cmd(0);
    sio_harness::run(0, bytes);
    // A count of 0 is raised to 1, so the reply holds the newest byte. Sequences start at 0, which
    // makes that one total - 1, and its value is the last zero of the read command.
    const std::string one = run(R"({"cmd":"sio_trace","count":0})");  // at least the newest entry
    EXPECT_TRUE(has(one, "\"total\":" + std::to_string(base + bytes.size()) + ",\"count\":1,\"entries\":[\n")) << one;
    EXPECT_TRUE(has(one, "{\"seq\":" + std::to_string(base + bytes.size() - 1) + ",\"tx\":\"0x00\"")) << one;
    // A count far above the total returns what the ring holds. The equality needs the ring to
    // still have each byte since sequence 0, so it must not have wrapped by this point.
    const std::string all = run(R"({"cmd":"sio_trace","count":2000000})");
    EXPECT_EQ(count_of(all, "{\"seq\":"), base + bytes.size());
    // 5 - 8 would fall below zero, so the window starts at 0; it ends at 5 + 2 = 7 with both ends
    // included, which gives eight entries.
    const std::string first = run(R"({"cmd":"sio_trace_window","seq":5,"before":8,"after":2})");
    EXPECT_EQ(numbers_after(first, "{\"seq\":"), (std::vector<long long>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(has(first, "],\"emitted\":8}\n")) << first;
    const std::string last = run(R"({"cmd":"sio_trace_window","seq":100000,"before":1})");
    EXPECT_TRUE(has(last, "],\"emitted\":0}\n")) << last;  // beyond the newest record: nothing before it either
    EXPECT_EQ(run(R"({"cmd":"sio_trace_window"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing seq\"}\n");
    const std::string txns = run(R"({"cmd":"card_txn_dump"})");
    // The 140 bytes form one closed transaction. A slot_filter of -1 is what the reply shows when
    // the request names no slot.
    EXPECT_TRUE(has(txns, "\"open\":false,\"slot_filter\":-1,\"count\":1,\"entries\":[\n")) << txns;
    EXPECT_TRUE(has(txns, "\"cmd\":\"0x52\"")) << txns;
    EXPECT_TRUE(has(txns, "\"end_reason\":\"success\"")) << txns;
    EXPECT_TRUE(has(run(R"({"cmd":"card_txn_dump","slot":1})"), "],\"emitted\":0}\n"));
    // An open transaction comes last, marked live.
    sio_harness::run(1, {0x81, 0x52, 0x00}, true);
    const std::string open = run(R"({"cmd":"card_txn_dump"})");
    EXPECT_TRUE(has(open, "\"open\":true,")) << open;
    // The finished read on slot 0 is the one entry that is not live; the three bytes sent to slot
    // 1 make the other.
    EXPECT_EQ(count_of(open, "\"live\":false"), 1u);
    EXPECT_GT(open.find("\"live\":true"), open.find("\"live\":false"));
    EXPECT_TRUE(has(open, "],\"emitted\":2}\n"));
    // The filter applies to the open transaction too: with slot 0 asked for, the live one on slot
    // 1 is left out.
    EXPECT_TRUE(has(run(R"({"cmd":"card_txn_dump","slot":0})"), "],\"emitted\":1}\n"));
    // The port's state outlives the test, so the transaction left open above is ended here.
    sio_harness::deselect();
}

// One card read fills the interrupt ring. The windows are then checked against the full dump
// instead of fixed numbers, since the byte sequences depend on what the port did before.
TEST_F(SerialCommands, InterruptRingAndHandoffs) {
    sio_harness::run(0, read_cmd(0));
    const std::string dump = joined(run(R"({"cmd":"sio_irq_dump","count":1048576})"));
    const std::vector<long long> seqs = numbers_after(dump, "\"byte_seq\":");
    ASSERT_FALSE(seqs.empty()) << dump;
    EXPECT_EQ(count_of(dump, "\"src\":\"pad\""), 0u);
    // A source filter that none of these interrupts matches still gets a well-formed, empty reply.
    EXPECT_TRUE(has(run(R"({"cmd":"sio_irq_dump","src":2})"), "],\"emitted\":0}\n"));
    // The window: byte sequences 0 .. 3 + 16 when before reaches below zero.
    const long long at = seqs[seqs.size() / 2];
    const std::string win = joined(run("{\"cmd\":\"sio_irq_window\",\"byte_seq\":" + std::to_string(at) +
                                       ",\"before\":8,\"after\":16}"));
    // Counts the dump's interrupts that the window should return: both ends belong to it and the
    // lower one stops at 0. For a middle sequence of 70 that is 62 to 86; for 5 it is 0 to 21.
    // Each comparison adds 0 or 1.
    size_t want = 0;
    for (long long s : seqs) want += s >= (at > 8 ? at - 8 : 0) && s <= at + 16;
    EXPECT_EQ(numbers_after(win, "\"byte_seq\":").size(), want + 1) << win;  // the header's byte_seq too
    // No "after" is sent, so its default of 16 applies and the upper end is 3 + 16 = 19.
    const std::string low = joined(run(R"({"cmd":"sio_irq_window","byte_seq":3,"before":8})"));
    // The search starts at "entries" because the header repeats the requested byte_seq, which is
    // not a record.
    for (long long s : numbers_after(low.substr(low.find("\"entries\"")), "\"byte_seq\":")) EXPECT_LE(s, 19);
    // A negative sequence is answered like an absent one, while the 0 sent in the loop below is a
    // valid sequence.
    EXPECT_EQ(run(R"({"cmd":"sio_irq_window","byte_seq":-2})"), "{\"id\":0,\"ok\":false,\"error\":\"missing byte_seq\"}\n");
    for (const char* cmd : {"sio_pc_window", "sio_ctrl_reg_window"}) {
        EXPECT_EQ(run(std::string("{\"cmd\":\"") + cmd + "\"}"), "{\"id\":0,\"ok\":false,\"error\":\"missing byte_seq\"}\n");
        // The two line ends that close this text belong to the reply. Comparisons here are byte
        // for byte, so a handler that sends one more or one fewer fails.
        EXPECT_EQ(run(std::string("{\"cmd\":\"") + cmd + "\",\"byte_seq\":0}"),
                  "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":0,\"entries\":[\n],\"emitted\":0}\n\n");
    }
    // A negative count becomes 0 here, where sio_trace raises a 0 to 1; the commands do not share
    // one rule for the low end.
    EXPECT_TRUE(has(run(R"({"cmd":"card_handoff","count":-3})"), "\"count\":0,\"entries\":[\n]}\n"));
    // The reply never goes above 256 entries, whatever count is asked for.
    EXPECT_LE(count_of(run(R"({"cmd":"card_handoff","count":500})"), "{\"kind\":"), 256u);
    // An address bound alone turns the filter on. The count shown is the default of 200, the limit
    // on entries and not the number found.
    EXPECT_EQ(run(R"({"cmd":"card_trace_dump","addr_lo":"100"})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"count\":200,\"filtered\":1,\"entries\":[]}\n\n");
    EXPECT_EQ(run(R"({"cmd":"card_read_summary_reset"})"), "{\"id\":0,\"ok\":true}\n\n");
    EXPECT_EQ(run(R"({"cmd":"card_read_summary"})"), "{\"id\":0,\"ok\":true,\"count\":0,\"cap\":32,\"entries\":[]}\n");
    const std::string pace = run(R"({"cmd":"pace_state"})");
    EXPECT_TRUE(has(pace, "\"sio_model\":\"cycle_paced\",\"sio_quantum_cycles\":64,")) << pace;
    // Before a first burst there is no break reason to give, and the reply says so with a text in
    // place of a null.
    EXPECT_TRUE(has(run(R"({"cmd":"sio_burst_stats"})"), "\"last_iters\":0,\"last_break_reason\":\"n/a\"}\n"));
}

// The first request and the table at the end expect recorders that nothing has written to yet, so
// other tests in this process must leave these rings empty.
TEST(GuestTraceCommands, ThreadContextRingAndEmptyTraces) {
    EXPECT_EQ(run(R"({"cmd":"thread_ctx_ring"})"), "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n\n");
    // 300 saves and restores, written as the scheduler writes them.
    for (uint32_t n = 0; n < 300; ++n) {
        // Record n goes to slot n modulo the ring size, and the counter is then set to n + 1, the
        // next sequence to be written. The reply derives its total and its oldest entry from that
        // counter, so it must move with each record.
        PsxThreadCtxRecord& r = g_thread_ctx_ring[n % PSX_SCHED_RING_SIZE];
        // Frame, operation and tcb are derived from n, so one entry of the reply shows whether the
        // right record was read: even numbers are saves, odd ones restores.
        r = PsxThreadCtxRecord{n, n / 2, static_cast<uint8_t>(n & 1), 0x800E0000u + n, 0x80010000u, 0x801FFF00u, 0, 0, 0};
        g_thread_ctx_ring_seq = n + 1;
    }
    const std::string all = run(R"({"cmd":"thread_ctx_ring","count":1000})");
    // With 300 written and 256 kept, the oldest entry is 300 - 256 = 44. Its frame is 22, and 44
    // is even, so it is a save.
    EXPECT_EQ(all.rfind("{\"id\":0,\"ok\":true,\"total\":300,\"available\":256,\"entries\":[{\"seq\":44,\"frame\":22,\"op\":\"save\"", 0),
              0u)
        << all.substr(0, 200);
    EXPECT_EQ(count_of(all, "{\"seq\":"), 256u);
    // The newest entry is 299: frame 149 after integer division, odd and so a restore, with 299 =
    // 0x12B added to the tcb base.
    EXPECT_TRUE(has(all, "{\"seq\":299,\"frame\":149,\"op\":\"restore\",\"tcb\":\"0x800E012B\""));
    // A count of 0 returns no entries here, yet total and available still describe the ring.
    EXPECT_EQ(run(R"({"cmd":"thread_ctx_ring","count":0})"),
              "{\"id\":0,\"ok\":true,\"total\":300,\"available\":256,\"entries\":[]}\n\n");
    // With the counter back at 0 the ring reads as empty, although the old records are still in
    // its slots.
    g_thread_ctx_ring_seq = 0;
    struct Case {
        const char* line;
        const char* want;
    };
    // Requests on empty recorders. A missing byte_seq is an error while a byte_seq of 0 is a real
    // position, so the handler has to tell absent from zero.
    const Case cases[] = {
        {R"({"cmd":"restore_trace_window"})", "{\"id\":0,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {R"({"cmd":"restore_trace_window","byte_seq":0})",
         "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":0,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"sreg_trace_stats","id":2})", "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n"},
        {R"({"cmd":"sreg_trace_find"})", "{\"id\":0,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n"},
        {R"({"cmd":"thread_trace","tcb":"0x800E0000"})",
         "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n"},
        {R"({"cmd":"probe_trace"})", "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {R"({"cmd":"probe_clear","id":5})", "{\"id\":5,\"ok\":true}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.line), c.want) << c.line;
}

TEST(SpuCommands, SoundRamEventsAndTheSoundFile) {
    spu_init();
    uint8_t* ram = spu_get_ram();
    // Marks the last 16 bytes of the 512 KiB of sound RAM, 0x7FFF0 to 0x7FFFF, so that a read
    // across the end shows exactly where it was cut.
    for (uint32_t i = 0; i < 16; ++i) ram[0x7FFF0 + i] = static_cast<uint8_t>(0xA0 + i);
    const std::string end = run(R"({"cmd":"spu_ram","addr":"0x7FFF0","len":64})");
    EXPECT_EQ(end, "{\"id\":0,\"ok\":true,\"addr\":\"0x7FFF0\",\"len\":16,\"hex\":\"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\"}\n");
    // The address one past the end is answered with zero bytes and no error; it is not wrapped to
    // the start.
    EXPECT_EQ(run(R"({"cmd":"spu_ram","addr":"0x80000"})"), "{\"id\":0,\"ok\":true,\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\"}\n");
    // A negative length is raised to 1, and below a length of 10000 is cut to 4096, so a request
    // cannot ask for an unbounded reply.
    EXPECT_TRUE(has(run(R"({"cmd":"spu_ram","addr":"0x7FFF0","len":-4})"), "\"len\":1,\"hex\":\"A0\"}"));
    EXPECT_TRUE(has(run(R"({"cmd":"spu_ram","len":10000})"), "\"len\":4096,"));
    EXPECT_EQ(run(R"({"cmd":"spu_events_reset"})"), "{\"id\":0,\"ok\":true}\n\n");
    EXPECT_EQ(run(R"({"cmd":"spu_events"})"), "{\"id\":0,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n");
    // The sound chip has 24 voices, and each is listed whether or not it is playing.
    EXPECT_EQ(count_of(run(R"({"cmd":"spu_voices"})"), "{\"v\":"), 24u);
    // This command names its error key "err" where the others in these tests use "error"; clients
    // that read it depend on that.
    EXPECT_EQ(run(R"({"cmd":"audio_wav","id":3})"), "{\"id\":3,\"ok\":false,\"err\":\"missing path\"}\n");
    const fs::path old = fs::current_path();
    const fs::path dir = fs::path(::testing::TempDir()) / "dbg_spu_wav";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    // One text covers a bad tap, a bad path and an empty ring. A path that climbs out of the
    // folder, tried next, is refused with a text of its own.
    EXPECT_EQ(run(R"({"cmd":"audio_wav","path":"out.wav","tap":0})"),
              "{\"id\":0,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n");
    EXPECT_EQ(run(R"({"cmd":"audio_wav","path":"../out.wav"})"), "{\"id\":0,\"ok\":false,\"err\":\"bad path\"}\n");
    fs::current_path(old);
    fs::remove_all(dir);
}

TEST(CallTraceCommands, ArmedTargetsAndTheEntryTrace) {
    fntrace_reset_for_tests();
    EXPECT_EQ(run(R"({"cmd":"fntrace_arm"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing target\"}\n");
    // Targets are read as hexadecimal with or without the 0x, so the next request names the same
    // address and the armed count stays at 1.
    EXPECT_EQ(run(R"({"cmd":"fntrace_arm","target":"80010000"})"),
              "{\"id\":0,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n");
    EXPECT_EQ(run(R"({"cmd":"fntrace_arm","target":"0x80010000"})"),
              "{\"id\":0,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n");
    // The decimal digits are read as hexadecimal: i = 1 sends "80010010", which arms 0x80010010.
    // Steps of ten give 40 distinct addresses; with the one armed above that is 41 for a table of
    // 32, and the first ones are kept.
    for (uint32_t i = 1; i <= 40; ++i) run("{\"cmd\":\"fntrace_arm\",\"target\":\"" + std::to_string(80010000 + i * 10) + "\"}");
    EXPECT_TRUE(has(run(R"({"cmd":"fntrace_armed"})"), "{\"id\":0,\"ok\":true,\"count\":32,\"targets\":[\"0x80010000\",\"0x80010010\","));
    // Target 0 is not armed; it empties the list.
    EXPECT_EQ(run(R"({"cmd":"fntrace_arm","target":"0x0"})"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(run(R"({"cmd":"fntrace_armed"})"), "{\"id\":0,\"ok\":true,\"count\":0,\"targets\":[]}\n");
    // Fifteen entries, every function armed.
    run(R"({"cmd":"fntrace_arm","target":"FFFFFFFF"})");
    CPUState cpu{};
    for (uint32_t i = 0; i < 15; ++i) {
        // Register 6 is a2 in the MIPS calling convention. It carries the call's number, which
        // ties each record to its sequence.
        cpu.gpr[6] = i;
        fntrace_record(&cpu, 0x80020000u + 4 * i);
    }
    // The upper bound is brought down from 20 to the total of 15 and is itself left out, so 10 to
    // 14 remain, oldest first. Entry 10 has target 0x80020000 + 4 * 10 = 0x80020028 and an a2 of
    // 0xA.
    const std::string win = run(R"({"cmd":"fntrace_dump","seq_lo":10,"seq_hi":20})");
    EXPECT_TRUE(has(win, "\"total\":15,\"available\":15,\"seq_lo\":10,\"seq_hi\":15,")) << win;
    EXPECT_EQ(numbers_after(win, "{\"seq\":"), (std::vector<long long>{10, 11, 12, 13, 14}));
    EXPECT_TRUE(has(win, "\"target\":\"0x80020028\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":\"0x0000000A\""));
    // Without a sequence window the dump runs from the newest entry backwards, the opposite order
    // to the window above.
    EXPECT_EQ(numbers_after(run(R"({"cmd":"fntrace_dump","count":3})"), "{\"seq\":"), (std::vector<long long>{14, 13, 12}));
    // The upper target bound is left out: 0x80020008 and 0x8002000C are calls 2 and 3, and
    // 0x80020010 is not listed.
    EXPECT_EQ(numbers_after(run(R"({"cmd":"fntrace_dump","target_lo":"80020008","target_hi":"80020010"})"), "{\"seq\":"),
              (std::vector<long long>{3, 2}));
    EXPECT_EQ(run(R"({"cmd":"fntrace_clear"})"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_TRUE(has(run(R"({"cmd":"fntrace_dump"})"), "\"total\":0,\"available\":0,\"seq_lo\":0,\"seq_hi\":0,"));
    // The clear above emptied the records; this also drops the armed target, which would otherwise
    // keep recording in later tests.
    fntrace_reset_for_tests();
}

TEST(CallTraceCommands, UnknownDispatchTtyAndHle) {
    for (int i = 0; i < 5; ++i) psx_unknown_dispatch_record(0x80030000u, 0x30000u, 0, 0, 0);
    psx_unknown_dispatch_record(0x80040000u, 0x40000u, 0, 0, 0);
    const std::string sum = run(R"({"cmd":"unknown_dispatch_log"})");
    // The text stops before the count, so the test does not depend on how many dispatches were
    // recorded earlier in the process. What it fixes is that the address recorded five times comes
    // before the one recorded once.
    EXPECT_TRUE(has(sum, "\"summary\":[{\"phys\":\"0x00030000\",\"count\":"));
    EXPECT_LT(sum.find("0x00030000"), sum.find("0x00040000"));
    EXPECT_EQ(run(R"({"cmd":"unknown_dispatch_log","tail":-1})"), sum);  // rebuilt from the ring: the same counts
    const std::string tail = run(R"({"cmd":"unknown_dispatch_log","tail":1})");
    // A tail of 1 lists the newest record, the single dispatch to 0x80040000, under its full
    // address and its physical one.
    EXPECT_TRUE(has(tail, "\"tail\":1,\"entries\":[{\"seq\":")) << tail;
    EXPECT_TRUE(has(tail, "\"addr\":\"0x80040000\",\"phys\":\"0x00040000\"")) << tail;
    psx_guest_tty_reset();
    for (char c : std::string("hello\n")) psx_guest_tty_putchar(c);
    // Without a tail the whole text is returned. The tail of 0 further down returns none of it, so
    // the handler must keep an absent key apart from a zero.
    EXPECT_EQ(run(R"({"cmd":"guest_tty_dump"})"), "{\"id\":0,\"ok\":true,\"total\":6,\"tail\":6,\"hex\":\"68656c6c6f0a\"}\n\n");
    EXPECT_EQ(run(R"({"cmd":"guest_tty_dump","tail":2})"), "{\"id\":0,\"ok\":true,\"total\":6,\"tail\":2,\"hex\":\"6f0a\"}\n\n");
    EXPECT_EQ(run(R"({"cmd":"guest_tty_dump","tail":0})"), "{\"id\":0,\"ok\":true,\"total\":6,\"tail\":0,\"hex\":\"\"}\n\n");
    EXPECT_TRUE(has(run(R"({"cmd":"bioscall_dump","index":5})"), "\"counts\":[]}\n"));
    // The start lies above the total of 0: it is echoed and the list is empty, so the distance
    // between the two must not be taken as a count of entries.
    EXPECT_TRUE(has(run(R"({"cmd":"hle_dump","tail":10,"since":5})"), "\"total\":0,\"start\":5,\"entries\":[],\"truncated\":0}"));
}

// The dirty RAM logs and the per-pc table are globals, so they are reset both before and after
// each test. The dump commands write below the working folder, which is why each test gets its
// own.
class DirtyRamCommands : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::path(::testing::TempDir()) /
               ("dbg_dirty_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        dirty_ram_reset_for_tests();
        boundary_diag_reset_for_tests();
    }
    void TearDown() override {
        dirty_ram_reset_for_tests();
        boundary_diag_reset_for_tests();
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path old_, dir_;
};

TEST_F(DirtyRamCommands, TableSelectionAndEmptyLogs) {
    // The records are put straight into separate slots, with gaps between them, so the command has
    // to scan the table and cannot stop at the first empty slot.
    g_dirty_ram_pc_table[7] = DirtyRamPcEntry{0x00010000u, 3, 30, 1, 0xABCD, 1, 0x80001234u};
    g_dirty_ram_pc_table[9] = DirtyRamPcEntry{0x00010040u, 2, 10, 1, 0, 0, 0};
    g_dirty_ram_pc_table[11] = DirtyRamPcEntry{0x00010080u, 0, 0, 0, 0, 0, 0};  // never hit
    // The table holds physical addresses while the bounds arrive as 0x80010000 and 80010041; the
    // match shows that the segment bits are removed before comparing.
    const std::string all = run(R"({"cmd":"dirty_ram_stats","lo":"0x80010000","hi":"80010041"})");
    EXPECT_TRUE(has(all, "\"per_pc\":[{\"pc\":\"0x00010000\",\"hits\":3,\"insns\":30,\"entries\":1,\"occ_crc\":\"0x0000ABCD\","
                         "\"occ_ok\":1,\"ext_ra\":\"0x80001234\"},{\"pc\":\"0x00010040\""))
        << all;
    EXPECT_TRUE(has(all, "\"per_pc_matching\":2,\"per_pc_skipped\":0,\"per_pc_emitted\":2,")) << all;
    // No address window here, and still two entries match, so the third is dropped for its zero
    // hits. A skip of 5 is reported as 2, the number that could be skipped.
    EXPECT_TRUE(has(run(R"({"cmd":"dirty_ram_stats","skip":5})"), "\"per_pc\":[],\"per_pc_matching\":2,\"per_pc_skipped\":2,\"per_pc_emitted\":0,"));
    EXPECT_TRUE(json_check::Reader(joined(all)).parse());
    EXPECT_EQ(run(R"({"cmd":"dirty_block_log","target_lo":"80000000"})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x80000000\",\"target_hi\":\"0xFFFFFFFF\","
              "\"entries\":[],\"emitted\":0}\n\n");
    EXPECT_TRUE(has(run(R"({"cmd":"dirty_insn_log","changed_only":1})"), "\"changed_only\":1,\"entries\":[],\"emitted\":0}\n\n"));
}

TEST_F(DirtyRamCommands, DumpFilesStayUnderTheFolder) {
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file"})"),
              "{\"id\":0,\"ok\":true,\"file\":\"morvex-diag/dirty_insn_log.json\",\"entries\":0}\n\n");
    std::stringstream text;
    text << std::ifstream("morvex-diag/dirty_insn_log.json").rdbuf();
    // An empty log still gives a valid JSON array, so a reader of the file needs no special case.
    EXPECT_EQ(text.str(), "[]\n");
    // The request escapes a quote inside the path, so the file's name really contains one, and the
    // reply must escape it again to stay valid JSON. The folder "runs" does not exist yet and is
    // made on the way.
    EXPECT_TRUE(has(run(R"({"cmd":"dirty_block_dump_file","path":"runs/a\"b.json"})"), "\"file\":\"morvex-diag/runs/a\\\"b.json\""));
    EXPECT_TRUE(fs::exists("morvex-diag/runs/a\"b.json"));
    const char* bad = "{\"id\":0,\"ok\":false,\"error\":\"bad path\"}\n\n";
    // The default name was written at the start of this test. A second dump to it is refused, with
    // the same text as a path that leaves the folder.
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file"})"), bad);  // the file is kept
    EXPECT_EQ(run(R"({"cmd":"dirty_block_dump_file","path":"../x.json"})"), bad);
    // From inside morvex-diag, "../x.json" would land here in the working folder, so this is the
    // place to look for it.
    EXPECT_FALSE(fs::exists("x.json"));
    // A folder on the way is made, so only a folder that cannot be written fails the open.
    fs::create_directories("morvex-diag/ro");
    fs::permissions("morvex-diag/ro", fs::perms::owner_read | fs::perms::owner_exec);
    const bool writable = static_cast<bool>(std::ofstream("morvex-diag/ro/probe"));  // a superuser writes anyway
    // Permission bits do not bind a superuser, so the failed open can be checked only when the
    // probe could not be written.
    if (!writable) {
        EXPECT_EQ(run(R"({"cmd":"dirty_block_dump_file","path":"ro/x.json"})"),
                  "{\"id\":0,\"ok\":false,\"error\":\"open failed\"}\n\n");
    }
    // The write permission is given back so that TearDown can delete whatever the folder holds.
    fs::permissions("morvex-diag/ro", fs::perms::owner_all);
}

TEST_F(DirtyRamCommands, BlockEntryLogAndItsFile) {
    CPUState cpu{};
    // Each register holds 0x100 plus its own number, so a swapped column shows at once: ra is
    // register 31 and prints 0x11F, sp is 29 and prints 0x11D.
    for (uint32_t r = 0; r < 32; ++r) cpu.gpr[r] = 0x100u + r;
    dirty_ram_log_block(&cpu, 0x80100000u);
    dirty_ram_log_block(&cpu, 0x80100110u);
    // Both blocks count in the total, but one record is available: the log keeps the latest, which
    // has sequence 1.
    EXPECT_EQ(run(R"({"cmd":"dirty_block_log"})"),
              "{\"id\":0,\"ok\":true,\"total\":2,\"available\":1,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\","
              "\"entries\":[{\"seq\":1,\"target\":\"0x80100110\",\"ra\":\"0x0000011F\",\"a0\":\"0x00000104\","
              "\"a1\":\"0x00000105\",\"a2\":\"0x00000106\",\"a3\":\"0x00000107\",\"sp\":\"0x0000011D\","
              "\"t0\":\"0x00000108\",\"t1\":\"0x00000109\",\"t2\":\"0x0000010A\",\"frame\":" +
                  std::to_string(static_cast<uint32_t>(s_frame_count)) + "}],\"emitted\":1}\n\n");
    // The bound is one above the recorded target, so the entry is filtered out while total and
    // available stay as they were.
    EXPECT_TRUE(has(run(R"({"cmd":"dirty_block_log","target_lo":"80100111"})"),
                    "\"total\":2,\"available\":1,\"target_lo\":\"0x80100111\",\"target_hi\":\"0xFFFFFFFF\",\"entries\":[],\"emitted\":0}"));
    EXPECT_TRUE(has(run(R"({"cmd":"dirty_flow_log"})"), "\"total\":0,\"available\":0,"));
    EXPECT_EQ(run(R"({"cmd":"dirty_block_dump_file"})"),
              "{\"id\":0,\"ok\":true,\"file\":\"morvex-diag/dirty_block_log.json\",\"entries\":1}\n\n");
    std::stringstream text;
    text << std::ifstream("morvex-diag/dirty_block_log.json").rdbuf();
    // The file has the same values as the reply in another order: sp follows t2 here and stands
    // before t0 there.
    EXPECT_EQ(text.str(), "[{\"seq\":1,\"target\":\"0x80100110\",\"ra\":\"0x0000011F\",\"a0\":\"0x00000104\",\"a1\":\"0x00000105\","
                          "\"a2\":\"0x00000106\",\"a3\":\"0x00000107\",\"t0\":\"0x00000108\",\"t1\":\"0x00000109\","
                          "\"t2\":\"0x0000010A\",\"sp\":\"0x0000011D\",\"frame\":" +
                              std::to_string(static_cast<uint32_t>(s_frame_count)) + "}]\n");
}

// The transfer log and the marked-instruction log answer from their counters and their latest
// records; the marked record carries its pc, target, frame and transferred value, and reads 0 in
// the registers a marker does not keep.
TEST_F(DirtyRamCommands, TransferAndMarkedInstructionLogs) {
    CPUState cpu{};
    for (uint32_t r = 0; r < 32; ++r) cpu.gpr[r] = 0x200u + r;
    dirty_ram_log_flow(&cpu, 0x80100010u, 0x80100200u);
    dirty_ram_log_flow(&cpu, 0x80100210u, 0x80012340u);
    const std::string frame = std::to_string(static_cast<uint32_t>(s_frame_count));
    // Two transfers are counted and the latest is shown, with its source, its target and the
    // registers at that moment (a0 is register 4, so 0x204).
    EXPECT_EQ(run(R"({"cmd":"dirty_flow_log"})"),
              "{\"id\":0,\"ok\":true,\"total\":2,\"available\":1,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\","
              "\"entries\":[{\"seq\":1,\"pc\":\"0x80100210\",\"target\":\"0x80012340\",\"ra\":\"0x0000021F\","
              "\"a0\":\"0x00000204\",\"a1\":\"0x00000205\",\"a2\":\"0x00000206\",\"a3\":\"0x00000207\","
              "\"sp\":\"0x0000021D\",\"frame\":" + frame + "}],\"emitted\":1}\n\n");
    EXPECT_TRUE(has(run(R"({"cmd":"dirty_flow_log","target_hi":"80012340"})"),
                    "\"total\":2,\"available\":1,\"target_lo\":\"0x00000000\",\"target_hi\":\"0x80012340\",\"entries\":[],"
                    "\"emitted\":0}"))
        << "the filter is on the target, its upper bound left out";

    // The transfers above do not touch the marked-instruction log, which keeps its own counter.
    EXPECT_TRUE(has(run(R"({"cmd":"dirty_insn_log"})"), "\"total\":0,\"available\":0,"));
    dirty_ram_log_marker(0x80100300u, 0x80100400u, 1);
    dirty_ram_log_marker(0x80100500u, 0x80100600u, 0);
    const std::string zero = "\"0x00000000\"";
    // The reply and the dump file share this run of fields, so the expected text is built once and
    // used for both.
    const std::string regs = "\"before_s0\":" + zero + ",\"after_s0\":" + zero + ",\"sp\":" + zero + ",\"ra\":" + zero +
                             ",\"v0\":" + zero + ",\"v1\":" + zero + ",\"a0\":" + zero + ",\"a1\":" + zero + ",\"a2\":" + zero +
                             ",\"a3\":" + zero + ",\"t0\":" + zero + ",\"t1\":" + zero + ",\"t2\":" + zero;
    const std::string head = "{\"seq\":1,\"pc\":\"0x80100500\",\"insn\":" + zero + ",\"next_pc\":" + zero +
                             ",\"target\":\"0x80100600\"," + regs;
    // Between t2 and frame the reply adds at, k0, k1 and the task words, which the file leaves
    // out. The 0 passed to the second marker comes back as "transferred".
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_log","id":4})"),
              "{\"id\":4,\"ok\":true,\"total\":2,\"available\":1,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
              "\"changed_only\":0,\"entries\":[" + head + ",\"at\":" + zero + ",\"k0\":" + zero + ",\"k1\":" + zero +
                  ",\"current_tcb\":" + zero + ",\"task_ptr\":" + zero + ",\"task_mode\":" + zero +
                  ",\"task_submode\":" + zero + ",\"frame\":" + frame + ",\"transferred\":0}],\"emitted\":1}\n\n");
    EXPECT_TRUE(has(run(R"({"cmd":"dirty_insn_log","changed_only":1})"), "\"total\":2,\"available\":1,"))
        << "total counts the log even when its record is filtered";
    EXPECT_TRUE(has(run(R"({"cmd":"dirty_insn_log","changed_only":1})"), "\"entries\":[],\"emitted\":0}"))
        << "a marker keeps no s0 that changed";
    EXPECT_TRUE(has(run(R"({"cmd":"dirty_insn_log","pc_lo":"80100501"})"), "\"entries\":[],\"emitted\":0}"));
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file"})"),
              "{\"id\":0,\"ok\":true,\"file\":\"morvex-diag/dirty_insn_log.json\",\"entries\":1}\n\n");
    std::stringstream text;
    text << std::ifstream("morvex-diag/dirty_insn_log.json").rdbuf();
    EXPECT_EQ(text.str(), "[" + head + ",\"frame\":" + frame + ",\"transferred\":0}]\n");
    // A frozen log keeps its sequence.
    g_insn_log_frozen = 1;
    // While the flag is set a marker is dropped without being counted, so the total stays at 2.
    dirty_ram_log_marker(0x80100700u, 0x80100800u, 1);
    EXPECT_TRUE(has(run(R"({"cmd":"dirty_insn_log"})"), "\"total\":2,"));
    // The flag is a global and is lowered by hand so that later tests can log again.
    g_insn_log_frozen = 0;
}

// The emulated machine with its CPU made known to the debug server. The pointer is set after the
// base has built the machine and cleared before the base takes it down, so the server does not
// hold a CPU that is gone.
class KernelEventCommands : public bus_test::Machine {
protected:
    void SetUp() override {
        bus_test::Machine::SetUp();
        debug_server_set_cpu(&cpu);
    }
    void TearDown() override {
        debug_server_set_cpu(nullptr);
        bus_test::Machine::TearDown();
    }
    // Writes a word into guest RAM byte by byte, lowest first, as the little-endian guest reads
    // it: 0x80009000 is stored as 00 90 00 80. The position is an offset into RAM, not a guest
    // address.
    void put_word(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) psx_ram[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

TEST_F(KernelEventCommands, EventBlocksFromGuestRam) {
    // The kernel keeps the address of its event table at 0x120 and the table's size in bytes at
    // 0x124. The address 0x80009000 is RAM offset 0x9000, where the entries are written next.
    put_word(0x120, 0x80009000u);
    for (uint32_t i = 0; i < 2; ++i) put_word(0x9000 + 28 * i, 0xF0000010u + i);
    // An entry is 28 bytes long and its handler address sits at offset 16.
    put_word(0x9000 + 16, 0x80012340u);
    struct Case {
        uint32_t size, entries;
    };
    // The count is the size divided by 28: 27 bytes hold no whole entry, 56 hold two, and 2800
    // would hold 100 but are cut to 32.
    for (const Case& c : {Case{27, 0}, Case{56, 2}, Case{2800, 32}}) {
        put_word(0x124, c.size);
        const std::string r = run(R"({"cmd":"evcb_snapshot","id":6})");
        EXPECT_TRUE(has(r, "\"evcb_total_bytes\":" + std::to_string(c.size) + ",\"entry_count\":" + std::to_string(c.entries)))
            << r;
        EXPECT_EQ(count_of(r, "{\"i\":"), c.entries);
        EXPECT_TRUE(json_check::Reader(joined(r)).parse()) << r;
    }
    put_word(0x124, 56);
    const std::string two = run(R"({"cmd":"evcb_snapshot"})");
    EXPECT_TRUE(has(two, "{\"i\":0,\"class\":\"0xF0000010\",\"status\":\"0x00000000\",\"spec\":\"0x00000000\",\"mode\":\"0x00000000\","
                         "\"fhandler\":\"0x80012340\"}"))
        << two;
    EXPECT_TRUE(has(two, "\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\","));
    // A table at the end of RAM: the entry that would run past it reads as zeros.
    put_word(0x120, 0x801FFFE0u);
    // Entry 0 covers 0x1FFFE0 to 0x1FFFFB and still fits. Entry 1 starts at 0x1FFFFC and would run
    // past the end of the 2 MB at 0x200000.
    put_word(0x1FFFE0, 0x12345678u);
    const std::string edge = run(R"({"cmd":"evcb_snapshot"})");
    EXPECT_TRUE(has(edge, "{\"i\":0,\"class\":\"0x12345678\"")) << edge;
    EXPECT_TRUE(has(edge, "{\"i\":1,\"class\":\"0x00000000\"")) << edge;
    debug_server_set_cpu(nullptr);
    // The snapshot reads guest memory through the CPU and is refused without one; the walk
    // counters that follow are still answered.
    EXPECT_EQ(run(R"({"cmd":"evcb_snapshot"})"), "{\"id\":0,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
    EXPECT_EQ(run(R"({"cmd":"evcb_walk_stats"})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,\"pending_active\":0,"
              "\"ring_cap\":4096,\"max_entries\":32}\n\n");
}

TEST_F(KernelEventCommands, InterruptMaskWrites) {
    interrupt_write_mask_masked(0x80, 0x7FF, 2);
    interrupt_write_mask_masked(0x01, 0x7FF, 2);  // clears line 7
    interrupt_write_mask_masked(0x05, 0x7FF, 4);
    const std::string newest = run(R"({"cmd":"imask_trace","count":0})");
    EXPECT_TRUE(has(newest, "\"count\":1,\"entries\":[\n{\"old\":\"0x001\",\"new\":\"0x005\",")) << newest;
    // A count of 3 spans the three writes and the filter keeps the one that cleared bit 7. The 2
    // that write passed as its last argument comes back as "w".
    const std::string cleared = run(R"({"cmd":"imask_trace","count":3,"only_b7c":1})");
    EXPECT_EQ(count_of(cleared, "{\"old\":"), 1u) << cleared;
    EXPECT_TRUE(has(cleared, "{\"old\":\"0x080\",\"new\":\"0x001\",\"func\":")) << cleared;
    EXPECT_TRUE(has(cleared, "\"w\":2,\"b7s\":0,\"b7c\":1,")) << cleared;
}

// Every command of these families, without keys and with bad keys: one JSON object with the
// request id, however many lines it was sent in.
TEST(MachineCommandTable, EveryReplyIsOneObjectWithTheId) {
    // Families are recognised by the name of their first command, so putting another command first
    // in one of them takes the whole family out of this test, which the total at the end then
    // reports.
    const std::set<std::string> firsts = {"sio_state",       "spu_status",  "restore_trace", "dirty_ram_stats",
                                          "fntrace_arm",     "card_trace_dump", "evcb_snapshot"};
    size_t families = 0, seen = 0;
    const DebugCommandFamily* const* f = debug_command_families(&families);
    const fs::path old = fs::current_path();
    const fs::path dir = fs::path(::testing::TempDir()) / "dbg_machine_table";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Some of these commands write files, so the sweep runs in a scratch folder.
    fs::current_path(dir);
    for (size_t i = 0; i < families; ++i) {
        if (!firsts.count(f[i]->commands[0].name)) continue;
        for (size_t c = 0; c < f[i]->count; ++c, ++seen) {
            const std::string name = f[i]->commands[c].name;
            // The second set sends a word for a number, a lone minus sign, a slot that does not
            // exist and an absolute path. Such values may be refused, but the refusal must also be
            // one object with the id.
            for (const std::string& keys : {std::string(), std::string(",\"count\":\"x\",\"seq\":\"-\",\"slot\":9,\"path\":\"/abs\"")}) {
                const std::string r = run("{\"cmd\":\"" + name + "\",\"id\":77" + keys + "}");
                const std::string text = joined(r);
                json_check::Reader reader(text);
                ASSERT_TRUE(reader.parse()) << name << keys << ": " << r.substr(0, 300);
                EXPECT_EQ(reader.members().at("id"), "77") << name;
            }
        }
    }
    // The working folder is put back first, so that the process is not left standing in a deleted
    // one.
    fs::current_path(old);
    fs::remove_all(dir);
    // The exact total catches a family that was not matched by its first command. It has to be
    // changed whenever a command is added to or taken from these families.
    EXPECT_EQ(seen, 64u);
}

}  // namespace
