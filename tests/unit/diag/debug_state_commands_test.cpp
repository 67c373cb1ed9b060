// The watch, stall-diagnosis, probe and MDEC command families, each request run as a poll would
// run it. Expected replies are the texts the commands are specified to send; the rings they read
// are filled by their owners' own recorders where those are callable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_switches.h"
#include "diag/frontend_links.h"
#include "diag/probes.h"
#include "diag/run_control.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/safe_point.h"
#include "runtime/links/diag_links.h"
#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/bus/fake_devices.h"
#include "tests/unit/diag/diag_test_util.h"
#include "tests/unit/exec/json_check.h"

namespace {

using diag_test::count_of;
using diag_test::has;
using diag_test::run;

// Feeds single request lines to the command code and compares the replies, often character for
// character, with the expected text. The tables, rings and counters behind the commands are shared
// by the whole process, so tests either measure from a starting count, save and restore a global,
// or reset a module when they finish. Rings are filled through their recorders or, for interrupt
// contexts, by hand, and then read back through the commands. Since state carries over, the order
// of the tests and of the requests inside a test matters.
std::string err(int id, const std::string& text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// Runs first: the tables as a fresh server holds them.
TEST(DebugStateCommands, AFreshServerHoldsTheDefaultRanges) {
    const std::string w = run(R"({"cmd":"wtrace_ranges","id":1})");
    // rfind with position 0 can match only at the start, so a result of 0 means the reply begins
    // with this text; anything else gives npos.
    EXPECT_EQ(w.rfind("{\"id\":1,\"ok\":true,\"count\":22,\"ranges\":[{\"slot\":0,\"lo\":\"0x00079EB0\",\"hi\":\"0x00079EC0\"},", 0),
              0u)
        << w;
    EXPECT_TRUE(has(w, ",{\"slot\":21,\"lo\":\"0x00007260\",\"hi\":\"0x00007270\"}]}\n")) << w;
    // The announced count and the entries really listed are checked apart, because a reply could
    // state 22 and list fewer.
    EXPECT_EQ(count_of(w, "\"slot\""), 22u);
    EXPECT_TRUE(has(run(R"({"cmd":"wtrace_stats"})"), "\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":22}"));
    // This reply puts newlines between its entries, where the write table has none; JSON allows
    // them as white space.
    EXPECT_EQ(run(R"({"cmd":"rtrace_ranges","id":2})"),
              "{\"id\":2,\"ok\":true,\"count\":2,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
              "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n");
    // Without a frame key the command only reports. A freeze frame of 0 stands for no freeze, so
    // frozen is 0 whatever the current frame is.
    EXPECT_EQ(run(R"({"cmd":"capture_freeze"})"), "{\"id\":0,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":" +
                                                      std::to_string(static_cast<uint32_t>(s_frame_count)) +
                                                      ",\"frozen\":0}\n");
}

TEST(DebugWatchCommands, RangeTableEdits) {
    // Empties the default ranges, so the slots below count from 0.
    run(R"({"cmd":"wtrace_disarm_all"})");
    EXPECT_EQ(run(R"({"cmd":"wtrace_add","lo":"0x80010000","hi":"A0010100"})"),
              "{\"id\":0,\"ok\":true,\"slot\":0,\"lo\":\"0x00010000\",\"hi\":\"0x00010100\"}\n");  // masked
    // The arm command fills the same table as the add command, and bounds in reverse order are
    // stored as given, not refused or swapped.
    EXPECT_TRUE(has(run(R"({"cmd":"wtrace_arm","lo":"2000","hi":"1000"})"), "\"slot\":1,\"lo\":\"0x00002000\",\"hi\":\"0x00001000\"}"));
    run(R"({"cmd":"wtrace_add","lo":"3000","hi":"3004"})");
    // Slots 0 to 2 are in use, so 3 is the first number past the end.
    EXPECT_EQ(run(R"({"cmd":"wtrace_del","slot":3,"id":4})"), err(4, "invalid slot"));
    EXPECT_EQ(run(R"({"cmd":"wtrace_disarm","slot":-1})"), err(0, "invalid slot"));
    EXPECT_EQ(run(R"({"cmd":"wtrace_del","slot":"x"})"), err(0, "invalid slot"));
    // Deleting closes the gap: the ranges of slots 1 and 2 move down to 0 and 1, as the next
    // listing shows. A slot number noted before a deletion may then name another range.
    EXPECT_EQ(run(R"({"cmd":"wtrace_del","slot":0})"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(run(R"({"cmd":"wtrace_ranges"})"),
              "{\"id\":0,\"ok\":true,\"count\":2,\"ranges\":[{\"slot\":0,\"lo\":\"0x00002000\",\"hi\":\"0x00001000\"},"
              "{\"slot\":1,\"lo\":\"0x00003000\",\"hi\":\"0x00003004\"}]}\n");
    // One range in place of all; equal bounds leave none listed.
    EXPECT_EQ(run(R"({"cmd":"wtrace_range","lo":"5000","hi":"5000"})"),
              "{\"id\":0,\"ok\":true,\"lo\":\"0x00005000\",\"hi\":\"0x00005000\"}\n");
    EXPECT_TRUE(has(run(R"({"cmd":"wtrace_ranges"})"), "\"count\":0,\"ranges\":[]}"));
    // The single-range command needs both bounds and names the one that is absent; a missing bound
    // is not taken as 0.
    EXPECT_EQ(run(R"({"cmd":"wtrace_range","lo":"1"})"), err(0, "missing hi"));
    EXPECT_EQ(run(R"({"cmd":"wtrace_range","hi":"1"})"), err(0, "missing lo"));
    EXPECT_EQ(run(R"({"cmd":"wtrace_add","lo":"1"})"), err(0, "missing hi"));
    // A full table refuses before it looks at the bounds; the whole table still reads as JSON.
    for (int i = 0; i < 64; ++i) run(R"({"cmd":"wtrace_add","lo":"80010000","hi":"80020000"})");
    // Sent without lo and hi on purpose: the answer names the full table and not the missing
    // bound, which shows the order of the two checks.
    EXPECT_EQ(run(R"({"cmd":"wtrace_add"})"), err(0, "max ranges reached"));
    const std::string full = run(R"({"cmd":"wtrace_ranges"})");
    // Parsing the longest listing shows that it was not cut off in the middle of an entry.
    EXPECT_TRUE(json_check::Reader(full).parse()) << full;
    EXPECT_TRUE(has(full, "\"count\":64,")) << full;
    EXPECT_TRUE(has(full, "{\"slot\":63,\"lo\":\"0x00010000\",\"hi\":\"0x00020000\"}]}\n"));
    // The table stays empty from here on; the default ranges are not put back.
    run(R"({"cmd":"wtrace_disarm_all"})");
    EXPECT_TRUE(has(run(R"({"cmd":"wtrace_stats"})"), "\"ranges\":0}"));
}

TEST(DebugWatchCommands, EmptyStoresAnswerTheirEmptyForms) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // These texts hold only while nothing in the process has recorded into the stores. The pc
    // filter is echoed with its segment bits, 0x80010000, and defaults to the full range; the
    // address filter is accepted but not echoed. The resets stand last, so they do not empty
    // anything for the dumps before them.
    const Case cases[] = {
        {R"({"cmd":"wtrace_dump","id":5})",
         R"({"id":5,"ok":true,"total":0,"available":0,"pc_lo":"0x00000000","pc_hi":"0xFFFFFFFF","entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_dump","pc_lo":"0x80010000","addr_lo":"1","count":3})",
         R"({"id":0,"ok":true,"total":0,"available":0,"pc_lo":"0x80010000","pc_hi":"0xFFFFFFFF","entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_boot_dump"})", R"({"id":0,"ok":true,"total":0,"stored":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_boot_summary","max_addrs":4})",
         R"({"id":0,"ok":true,"total":0,"stored":0,"distinct":0,"overflow":false,"entries":[]})"},
        {R"({"cmd":"wtrace_all_dump"})", R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_all_stats"})",
         R"({"id":0,"ok":true,"total":0,"capacity":4194304,"oldest_seq":0,"newest_seq":0})"},
        {R"({"cmd":"wtrace_trans_dump","seq_lo":9})",
         R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"call_focus_dump","func":"80010000"})",
         R"({"id":0,"ok":true,"total":0,"available":0,"oldest":0,"seq_lo":0,"seq_hi":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"call_focus_stats"})",
         R"({"id":0,"ok":true,"total":0,"capacity":1048576,"oldest_seq":0,"newest_seq":0})"},
        {R"({"cmd":"wtrace_reset","id":6})", R"({"id":6,"ok":true})"},
        {R"({"cmd":"wtrace_clear"})", R"({"id":0,"ok":true})"},
        {R"({"cmd":"call_focus_reset"})", R"({"id":0,"ok":true})"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.line), std::string(c.reply) + "\n") << c.line;
}

TEST(DebugWatchCommands, BootRingsReportTheSwitch) {
    setenv("PSX_WTRACE_BOOT_RANGES", "100-200,zz", 1);
    // The environment is read again on each call, so the variable can change between requests of
    // one process.
    debug_switches_read_late();
    // The second range is bad, so the list is refused whole and env_ranges is 0. The one range
    // still counted does not come from the variable.
    EXPECT_EQ(run(R"({"cmd":"wtrace_boot_stats"})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,\"ranges\":1,"
              "\"full\":false,\"env_ranges\":0,\"env_error\":\"range 2: expected hex lo-hi\"}\n");
    setenv("PSX_WTRACE_BOOT_RANGES", "100-200,300-400", 1);
    debug_switches_read_late();
    // The same range plus the two from the variable make 3, and the error text of the earlier list
    // is gone.
    EXPECT_EQ(run(R"({"cmd":"wtrace_trans_stats"})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":3,"
              "\"env_ranges\":2,\"env_error\":\"\"}\n");
    unsetenv("PSX_WTRACE_BOOT_RANGES");
    // Reading once more after the variable is removed drops its ranges, so later tests do not
    // inherit them.
    debug_switches_read_late();
}

class DebugWatchSlots : public bus_test::Machine {
protected:
    void SetUp() override {
        bus_test::Machine::SetUp();
        // The fakes go in after the machine is set up and come out before it is torn down.
        fake_dev::install();
    }
    void TearDown() override {
        for (int i = 0; i < 8; ++i) run(R"({"cmd":"unwatch","addr":"80001000"})");
        for (int i = 0; i < 8; ++i) run("{\"cmd\":\"unwatch\",\"addr\":\"" + std::to_string(0x80001000 + i) + "\"}");
        fake_dev::uninstall();
        bus_test::Machine::TearDown();
    }
};

TEST_F(DebugWatchSlots, EightSlotsLowestFirst) {
    EXPECT_EQ(run(R"({"cmd":"watch"})"), err(0, "missing addr"));
    EXPECT_EQ(run(R"({"cmd":"unwatch"})"), err(0, "missing addr"));
    for (int i = 0; i < 8; ++i) {
        // Sent without quotes, 0x80001000 goes out as 2147487744. Bare numbers are read as
        // decimal, so the reply shows the hexadecimal address again.
        const std::string addr = std::to_string(0x80001000 + i);  // a bare decimal number
        char want[96];
        std::snprintf(want, sizeof want, "{\"id\":0,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}\n", i, 0x80001000u + i);
        EXPECT_EQ(run("{\"cmd\":\"watch\",\"addr\":" + addr + "}"), want);
    }
    // All eight slots are taken, and a ninth address is refused rather than replacing the oldest.
    EXPECT_EQ(run(R"({"cmd":"watch","addr":"1F800000","id":9})"), err(9, "all watchpoint slots full (max 8)"));
    // 0x1003 is the physical address of the byte watched in slot 3 as 0x80001003, but the slots
    // are compared on the full address.
    EXPECT_EQ(run(R"({"cmd":"unwatch","addr":"1003"})"), err(0, "watchpoint not found"));  // exact, not masked
    EXPECT_EQ(run(R"({"cmd":"unwatch","addr":"80001003"})"), "{\"id\":0,\"ok\":true}\n");
    // The freed slot 3 is the lowest one open. The address is already in slot 0, and a second
    // watch on it is allowed.
    EXPECT_TRUE(has(run(R"({"cmd":"watch","addr":"80001000"})"), "\"slot\":3,\"addr\":\"0x80001000\"}"));
    // Slot 0 and slot 3 hold the same address: one unwatch frees slot 0 only.
    run(R"({"cmd":"unwatch","addr":"80001000"})");
    // Landing in slot 0 proves that the unwatch above removed the lower of the two equal entries.
    EXPECT_TRUE(has(run(R"({"cmd":"watch","addr":"80001FFF"})"), "\"slot\":0,"));
    // This one finds the copy in slot 3; the same request after it has nothing left to remove.
    EXPECT_EQ(run(R"({"cmd":"unwatch","addr":"80001000"})"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(run(R"({"cmd":"unwatch","addr":"80001000"})"), err(0, "watchpoint not found"));
    run(R"({"cmd":"unwatch","addr":"80001FFF"})");
    // Plain memory is peeked: no device is read or brought up to date.
    EXPECT_TRUE(fake_dev::g_log.empty());
    EXPECT_TRUE(fake_dev::g_advances.empty());
}

TEST(DebugProbeCommands, ArmingAndClearingThePcTable) {
    // A cached-segment pc and its physical twin are one probe.
    EXPECT_EQ(run(R"({"cmd":"pc_probe_arm","pcs":"0x80044580,0x44580","id":3})"),
              "{\"id\":3,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"quillon\":0}\n");
    const std::string one = run(R"({"cmd":"pc_probe_dump"})");
    EXPECT_EQ(one,
              "{\"id\":0,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n"
              "{\"pc\":\"0x00044580\",\"count\":0,\"t0_zero\":0,\"t0_nonzero\":0,\"last_t0\":\"0x00000000\","
              "\"last_fp\":\"0x00000000\",\"last_v0\":\"0x00000000\",\"last_mode\":\"0x00000000\","
              "\"last_depth\":\"0x00000000\",\"last_ot_base\":\"0x00000000\",\"last_ot_index\":\"0x00000000\","
              "\"last_frame\":0}\n],\"samples\":[\n]}\n");
    EXPECT_TRUE(has(run(R"({"cmd":"pc_probe_arm","quillon":1})"), "\"n_pcs\":9,\"sample_max\":32,\"quillon\":1}"));
    // The sample limit is kept within 1 to 64: 0 becomes 1 here, and 500 becomes 64 in the next
    // request. A negative quillon is echoed unchanged and gives nine pcs, as 1 does.
    EXPECT_TRUE(has(run(R"({"cmd":"pc_probe_arm","quillon":-4,"n":0})"), "\"n_pcs\":9,\"sample_max\":1,\"quillon\":-4}"));
    // The pcs may be separated by a blank as well as by a comma.
    EXPECT_TRUE(has(run(R"({"cmd":"pc_probe_arm","quillon":2,"n":500,"pcs":"0x1000 0x2000"})"),
                    "\"n_pcs\":10,\"sample_max\":64,\"quillon\":2}"));
    // With quillon 0 and no pcs there is nothing to arm, so the request is refused.
    EXPECT_EQ(run(R"({"cmd":"pc_probe_arm","quillon":0,"n":7})"),
              err(0, "pc_probe_arm needs pcs=... and/or quillon=1..5"));
    // The refusal also disarms the table armed by the request before it; the old probes do not
    // stay live.
    EXPECT_EQ(pc_probe_table()->armed, 0u);
    EXPECT_EQ(pc_probe_table()->sample_max, 7u);  // kept even when refused
    run(R"({"cmd":"pc_probe_arm","pcs":"0x1000"})");
    EXPECT_EQ(run(R"({"cmd":"pc_probe_clear"})"), "{\"id\":0,\"ok\":true}\n");
    // The limit of 7 left by the refused request is gone after the next arm and clear: the dump
    // shows 32 again.
    EXPECT_EQ(run(R"({"cmd":"pc_probe_dump"})"),
              "{\"id\":0,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n"
              "],\"samples\":[\n]}\n");
    // Puts the probe module back for the next test, which relies on just two read ranges being
    // present.
    probes_reset();
}

TEST(DebugProbeCommands, ReadRangesTracesAndTheFreezeFrame) {
    // Slots 0 and 1 hold the default ranges, so six more fill the table of eight. The lo bound
    // loses its segment bits: 0x9F801100 is stored as 0x1F801100.
    for (int i = 2; i < 8; ++i)
        EXPECT_TRUE(has(run(R"({"cmd":"rtrace_arm","lo":"0x9F801100","hi":"1F801130"})"),
                        "\"slot\":" + std::to_string(i) + ",\"lo\":\"0x1F801100\",\"hi\":\"0x1F801130\"}"));
    // No bounds are given, yet the answer is about the full table: as with the write ranges, room
    // is checked first.
    EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":2})"), err(2, "max ranges reached"));
    EXPECT_TRUE(has(run(R"({"cmd":"rtrace_stats"})"), "\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":8}"));
    const std::string ranges = run(R"({"cmd":"rtrace_ranges"})");
    EXPECT_TRUE(json_check::Reader(ranges).parse()) << ranges;
    EXPECT_EQ(count_of(ranges, "\"slot\""), 8u);
    // The three dumps share one empty form and do not echo the filters. It holds as long as no
    // access was recorded.
    for (const char* cmd : {"mmio_dump", "rtrace_dump", "gp1_dump"})
        EXPECT_EQ(run(std::string("{\"cmd\":\"") + cmd + "\",\"addr\":\"1F801810\",\"count\":4,\"newest\":1}"),
                  "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n")
            << cmd;
    const uint64_t saved = s_frame_count;
    // One frame before the freeze frame, so the first request sets 100 and still reports frozen 0.
    s_frame_count = 99;
    EXPECT_EQ(run(R"({"cmd":"capture_freeze","frame":100})"),
              "{\"id\":0,\"ok\":true,\"freeze_frame\":100,\"cur_frame\":99,\"frozen\":0}\n");
    s_frame_count = 100;
    // A negative frame leaves the stored 100 alone. The freeze begins on the frame itself, not on
    // the one after it.
    EXPECT_TRUE(has(run(R"({"cmd":"capture_freeze","frame":-3})"), "\"freeze_frame\":100,\"cur_frame\":100,\"frozen\":1}"));
    s_frame_count = 0x100000064ull;  // the low 32 bits are compared
    // 0x100000064 cut to 32 bits is 0x64, which is 100, so the frame reads as the freeze frame
    // although the full count is far higher.
    EXPECT_TRUE(has(run(R"({"cmd":"capture_freeze"})"), "\"cur_frame\":100,\"frozen\":1}"));
    // Unlike a negative value, an explicit 0 is stored and lifts the freeze.
    EXPECT_TRUE(has(run(R"({"cmd":"capture_freeze","frame":0})"), "\"freeze_frame\":0,\"cur_frame\":100,\"frozen\":0}"));
    s_frame_count = saved;
}

TEST(DebugStallCommands, CdromTimingTailAndSectorFilter) {
    // Other code may have recorded sectors before this test, so sequence numbers are checked
    // relative to this total.
    const uint64_t base = cdrom_timing_total();
    if (base == 0) {
        EXPECT_EQ(run(R"({"cmd":"cdrom_timing_dump","tail":0})"), "{\"id\":0,\"ok\":true,\"total\":0,\"entries\":[\n]}\n\n");
    }
    for (int i = 0; i < 20; ++i) {
        // Record i has due cycle 1000 + i, buffer cycle 1010 + i and sector 10 + i, so the flagged
        // record, i = 6, is sector 16 with 1006 and 1016.
        const uint64_t seq = cd_timing_open(1000 + i, 1010 + i, 10 + i);
        cd_timing_flag(seq, i == 6 ? CD_TIMING_ANNOUNCED | CD_TIMING_LOST | CD_TIMING_EXPOSED : 0);
    }
    // Both sector bounds are inclusive, so equal bounds pick out a single sector.
    const std::string one = run(R"({"cmd":"cdrom_timing_dump","lba_lo":16,"lba_hi":16})");
    EXPECT_EQ(count_of(one, "\"seq\""), 1u) << one;
    EXPECT_TRUE(has(one, "\n{\"seq\":" + std::to_string(base + 6) + ",\"lba\":16,")) << one;
    EXPECT_TRUE(has(one, ",\"due\":1006,\"buffer\":1016,\"irq_arm\":0,\"intc\":0,")) << one;
    // The three flags set on this record come back as data, lost and intc_seen; the others shown
    // stay 0.
    EXPECT_TRUE(has(one, "\"data\":1,\"dma\":0,\"pended\":0,\"lost\":1,\"irq_armed\":0,\"intc_seen\":1}\n]}\n\n")) << one;
    const std::string tail = run(R"({"cmd":"cdrom_timing_dump","tail":3})");
    EXPECT_EQ(count_of(tail, "\"seq\""), 3u);
    // The tail is taken from the newest end but listed oldest first, so the last of the 20
    // records, sector 29, closes it.
    EXPECT_TRUE(has(tail, "\n,{\"seq\":" + std::to_string(base + 19) + ",\"lba\":29,"));
    EXPECT_TRUE(json_check::Reader(run(R"({"cmd":"cdrom_timing_dump","tail":99999})")).parse());
}

TEST(DebugStallCommands, FreezeCheckEchoesItsWindow) {
    struct Case {
        const char* line;
        const char* window;
    };
    // The window defaults to 256 and is held within 1 to 65536, and the reply shows the value
    // really used rather than the one requested.
    const Case cases[] = {{R"({"cmd":"freeze_check"})", "\"window\":256,"},
                          {R"({"cmd":"freeze_check","window":0})", "\"window\":1,"},
                          {R"({"cmd":"freeze_check","window":100000})", "\"window\":65536,"}};
    for (const Case& c : cases) {
        const std::string r = run(c.line);
        EXPECT_TRUE(has(r, c.window)) << r;
        EXPECT_TRUE(has(r, ",\"nestgate_iec\":0,\"hist\":[]}\n")) << r;
        json_check::Reader j(r);
        ASSERT_TRUE(j.parse()) << r;
        EXPECT_EQ(j.members().size(), 66u);  // id, ok and the 64 keys
    }
}

TEST(DebugStallCommands, WatchedWordRing) {
    const uint64_t saved = g_d44_seq;
    // The counter is both the total and the next sequence number, so 0 makes the ring read as
    // empty.
    g_d44_seq = 0;
    for (uint32_t i = 0; i < 5; ++i) d44_note(i, i + 1);
    const std::string few = run(R"({"cmd":"d44_ring"})");
    EXPECT_EQ(count_of(few, "\"seq\""), 5u);
    EXPECT_TRUE(has(few, "{\"id\":0,\"ok\":true,\"total\":5,\"entries\":[{\"seq\":0,")) << few;
    EXPECT_TRUE(has(few, "\"old\":\"0x00000004\",\"new\":\"0x00000005\",")) << few;
    // These bring the total to 40. The dump shows the newest 32, so the first entry has sequence
    // 40 - 32 = 8 and the last 39.
    for (uint32_t i = 5; i < 40; ++i) d44_note(i, i + 1);
    const std::string many = run(R"({"cmd":"d44_ring"})");
    EXPECT_EQ(count_of(many, "\"seq\""), 32u);
    EXPECT_TRUE(has(many, "\"total\":40,\"entries\":[{\"seq\":8,")) << many;
    EXPECT_TRUE(has(many, ",{\"seq\":39,")) << many;
    EXPECT_TRUE(json_check::Reader(many).parse());
    g_d44_seq = saved;
}

TEST(DebugStallCommands, InterruptContextsAndTotals) {
    const PsxSafePointStats saved_stats = g_psx_safe_point_stats;
    const uint64_t saved_seq = g_irqctx_seq;
    // The totals and the ring counter are globals of the runtime, so this test works on zeroed
    // ones and puts the saved values back at the end.
    g_psx_safe_point_stats = PsxSafePointStats{};
    g_irqctx_seq = 0;
    const std::string fresh = run(R"({"cmd":"irq_exc_stats"})");
    EXPECT_TRUE(has(fresh, "\"deliveries\":0,\"exits\":0,\"exc_cycles\":0,\"src\":{\"vblank\":{\"n\":0,\"cyc\":0},"
                           "\"gpu\":{\"n\":0,\"cyc\":0},"))
        << fresh;
    EXPECT_TRUE(has(fresh, ",\"lightpen\":{\"n\":0,\"cyc\":0},\"sw\":{\"n\":0,\"cyc\":0}}}\n")) << fresh;
    EXPECT_EQ(count_of(fresh, "{\"n\":"), 12u);
    // Index 2 is the third source in the order of the reply: vblank, gpu, cdrom.
    g_psx_safe_point_stats.src_deliveries[2] = 7;
    g_psx_safe_point_stats.src_cycles[2] = 900;
    EXPECT_TRUE(has(run(R"({"cmd":"irq_exc_stats"})"), "\"cdrom\":{\"n\":7,\"cyc\":900},"));
    // Three contexts of frames 5, 6 and 7.
    g_irqctx_seq = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        // Clearing the record first makes the fields not set here read as 0, such as the cycle
        // expected below.
        g_irqctx_ring[i] = PsxIrqCtxRecord{};
        g_irqctx_ring[i].seq = i;
        g_irqctx_ring[i].frame = 5 + i;
        g_irqctx_ring[i].epc = 0x80010000u + i;
    }
    g_irqctx_seq = 3;
    // The total counts what was recorded, not what passed the filter, so it stays 3 when no entry
    // matches.
    EXPECT_EQ(run(R"({"cmd":"irqctx_ring","frame_lo":8})"), "{\"id\":0,\"ok\":true,\"total\":3,\"entries\":[],\"emitted\":0}\n");
    // Both frame bounds are inclusive: 6 to 6 gives the one context of frame 6.
    const std::string six = run(R"({"cmd":"irqctx_ring","frame_lo":6,"frame_hi":6})");
    EXPECT_TRUE(has(six, "\"entries\":[{\"seq\":1,\"cycle\":0,\"frame\":6,")) << six;
    EXPECT_TRUE(has(six, "\"real_epc\":\"0x80010001\",")) << six;
    EXPECT_TRUE(has(six, "],\"emitted\":1}\n")) << six;
    // A count limits the listing from the newest end, so 1 gives sequence 2 and not 0.
    EXPECT_TRUE(has(run(R"({"cmd":"irqctx_ring","count":1})"), "[{\"seq\":2,"));
    g_irqctx_seq = saved_seq;
    g_psx_safe_point_stats = saved_stats;
}

class DebugDispatchRings : public bus_test::Machine {};

TEST_F(DebugDispatchRings, NewestDispatchesAndStackDomains) {
    // Both rings may already hold entries from earlier dispatches, so the test remembers where
    // they stand.
    const uint64_t disp0 = g_disp_tail_seq, sp0 = g_spdom_seq;
    cpu.gpr[31] = 0x80011111u;
    const uint32_t sps[] = {0x801FFF00u, 0x801FFF00u, 0x800EFF00u, 0x800EFE00u};
    for (int i = 0; i < 4; ++i) {
        cpu.gpr[29] = sps[i];
        psx_cycle_count += 10;
        fntrace_record(&cpu, 0x80020000u + 4u * static_cast<uint32_t>(i));
    }
    const std::string newest = run(R"({"cmd":"disp_ring","count":1})");
    EXPECT_TRUE(has(newest, "\"total\":" + std::to_string(disp0 + 4) + ",\"entries\":[{\"seq\":" +
                                std::to_string(disp0 + 3) + ",\"cycle\":"))
        << newest;
    // The fourth dispatch, i = 3, has target 0x80020000 + 4 * 3 = 0x8002000C.
    EXPECT_TRUE(has(newest, "\"target\":\"0x8002000C\",\"ra\":\"0x80011111\",\"sp\":\"0x800EFE00\"}]}\n")) << newest;
    // A count of 0 is raised to 1 instead of giving an empty list.
    EXPECT_EQ(count_of(run(R"({"cmd":"disp_ring","count":0})"), "\"seq\""), 1u);
    // A large count gives what the ring can hold or, if fewer were ever recorded, all of them.
    EXPECT_EQ(count_of(run(R"({"cmd":"disp_ring","count":500})"), "\"seq\""),
              std::min<uint64_t>(disp0 + 4, PSX_DISP_TAIL_SIZE));
    // The move from 0x801F.... to 0x800E.... is one change of 64 KiB region.
    ASSERT_GE(g_spdom_seq, sp0 + 1);
    const std::string sp = run(R"({"cmd":"sp_ring","count":1})");
    // The third dispatch, i = 2, is the first with a stack at 0x800E...., so its target 0x80020008
    // is named. The fourth moves the stack within that region and adds no entry.
    EXPECT_TRUE(has(sp, "\"prev_sp\":\"0x801FFF00\",\"new_sp\":\"0x800EFF00\",\"target\":\"0x80020008\",")) << sp;
}

TEST(DebugStallCommands, GpuDmaHoldsWithoutAnyHold) {
    DmaHoldStats s{};
    // The expected numbers come from the DMA code itself, so the checks hold whether or not
    // earlier tests caused holds.
    const uint64_t total = dma_debug_get_gpu_hold(&s, nullptr);
    const std::string stats = run(R"({"cmd":"dma_hold_stats"})");
    EXPECT_TRUE(has(stats, ",\"count\":" + std::to_string(s.holds) + ",")) << stats;
    const std::string ring = run(R"({"cmd":"dma_hold_ring","count":0})");
    EXPECT_TRUE(has(ring, "{\"id\":0,\"ok\":true,\"total\":" + std::to_string(total) + ",\"entries\":[")) << ring;
    EXPECT_TRUE(json_check::Reader(ring).parse()) << ring;
}

TEST(DebugStallCommands, CycleWatchPointAndRegion) {
    EXPECT_EQ(run(R"({"cmd":"cyc_watch","end":"1000"})"), err(0, "cyc_watch requires pc"));
    // Without an end the watch is in point mode: region is 0, the end reads as 0, and the hit
    // limit defaults to 16.
    EXPECT_EQ(run(R"({"cmd":"cyc_watch","pc":"80012340"})"),
              "{\"id\":0,\"ok\":true,\"anchor\":\"0x80012340\",\"anchor_phys\":\"0x00012340\",\"end\":\"0x00000000\","
              "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":16}\n");
    // The hit limit is capped at 1024.
    EXPECT_TRUE(has(run(R"({"cmd":"cyc_watch","pc":"80012340","n":5000})"), "\"max_hits\":1024}"));
    // Point mode, two hits: the third arrival disarms without a record.
    run(R"({"cmd":"cyc_watch","pc":"80012340","n":2})");
    for (int i = 0; i < 3; ++i) {
        psx_cycle_count += 100;
        // This call reports an arrival at a pc to the cycle watch. The segment bits do not matter:
        // the hit is listed under 0x00012340.
        debug_server_dirty_break_maybe_pause(0x80012340u, nullptr);
    }
    const std::string point = run(R"({"cmd":"cyc_watch_dump"})");
    EXPECT_TRUE(has(point, "\"region\":0,\"armed\":0,\"max_hits\":2,\"hits\":2,\"entries\":[\n{\"hit_index\":0,"
                           "\"pc\":\"0x00012340\",\"cycles\":"))
        << point;
    EXPECT_EQ(count_of(point, "hit_index"), 2u);
    // Region mode: the end seen before the anchor counts nothing.
    EXPECT_TRUE(has(run(R"({"cmd":"cyc_watch","pc":"80012340","end":"A0012400","n":3})"),
                    "\"end\":\"0xA0012400\",\"end_phys\":\"0x00012400\",\"region\":1,\"max_hits\":3}"));
    const uint32_t path[] = {0x12400, 0x12340, 0x12400};
    // The anchor is reached at 1000 and the end at 1250, so the hit is 250 cycles long. The end at
    // 100 comes before any anchor and is ignored.
    const uint64_t at[] = {100, 1000, 1250};
    const uint64_t start = psx_cycle_count;
    for (int i = 0; i < 3; ++i) {
        psx_cycle_count = start + at[i];
        debug_server_dirty_break_maybe_pause(path[i], nullptr);
    }
    const std::string region = run(R"({"cmd":"cyc_watch_dump"})");
    // The hit is listed under the pc of the end, not of the anchor, and the watch stays armed with
    // one hit of three.
    EXPECT_TRUE(has(region, "\"armed\":1,\"max_hits\":3,\"hits\":1,\"entries\":[\n{\"hit_index\":0,\"pc\":\"0x00012400\","
                            "\"cycles\":250}\n]}\n"))
        << region;
    EXPECT_EQ(run(R"({"cmd":"cyc_watch_clear"})"), "{\"id\":0,\"ok\":true}\n");
    // Clearing zeroes the addresses, the mode and the hits, but the limit of 3 from the last
    // request remains.
    EXPECT_EQ(run(R"({"cmd":"cyc_watch_dump"})"),
              "{\"id\":0,\"ok\":true,\"anchor\":\"0x00000000\",\"anchor_phys\":\"0x00000000\",\"end\":\"0x00000000\","
              "\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":0,\"max_hits\":3,\"hits\":0,\"entries\":[\n]}\n");
    run_control_reset();
}

// The callback below takes no argument of the test's, so the path reaches it through this global.
// The pointer it hands out is good until the string is next assigned.
std::string g_path;
void fake_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold, const char** path) {
    *auto_skip = 1;
    *no_xa_hold = 0;
    *total_table = 0x800A0000u;
    *movie_id = 0x800A0004u;
    *path = g_path.c_str();
}

TEST(DebugMdecCommands, StateAndEmptyTrace) {
    // The zeros expected below, the command word among them, need a freshly reset decoder.
    mdec_reset();
    const std::string state = run(R"({"cmd":"mdec_state","id":4})");
    EXPECT_EQ(state.rfind("{\"id\":4,\"ok\":true,\"command\":\"0x00000000\",\"expected_halfwords\":0,\"input_count\":0,", 0),
              0u)
        << state;
    EXPECT_TRUE(has(state, "\"busy\":0,")) << state;
    EXPECT_TRUE(has(state, "\"decode_macroblocks\":0,\"decode_blocks\":0,")) << state;
    EXPECT_TRUE(has(state, "\"dma_read_underflows\":0,\"trace_total\":0}\n")) << state;
    EXPECT_TRUE(json_check::Reader(state).parse());
    EXPECT_EQ(run(R"({"cmd":"mdec_trace"})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    // Sequence numbers in quotes are decimal, unlike addresses: "100" reads as 100. The upper
    // bound is cut to the total, here 0, while the lower bound is echoed as given.
    EXPECT_EQ(run(R"({"cmd":"mdec_trace","seq_lo":"100","seq_hi":"200","count":99999})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":100,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_TRUE(has(run(R"({"cmd":"mdec_trace","seq_lo":100})"), "\"seq_lo\":100,"));  // bare: decimal
    EXPECT_EQ(run(R"({"cmd":"mdec_trace_clear"})"), "{\"id\":0,\"ok\":true}\n");
}

TEST(DebugMdecCommands, FmvStateEscapesTheConfigurationPath) {
    // With no frontend linked the reply still has every key, with the text (null) for the path and
    // zeros for the rest.
    diag_set_frontend_links(nullptr);
    const std::string none = run(R"({"cmd":"fmv_state"})");
    EXPECT_EQ(none.rfind("{\"id\":0,\"ok\":true,\"config_path\":\"(null)\",\"auto_skip_fmv\":0,\"fmv_skip_no_xa_hold\":0,"
                         "\"fmv_skip_total_table\":\"0x00000000\",\"fmv_skip_movie_id\":\"0x00000000\",",
                         0),
              0u)
        << none;
    EXPECT_TRUE(json_check::Reader(none).parse()) << none;
    DiagFrontendLinks links{};
    links.fmv_config = fake_fmv_config;
    diag_set_frontend_links(&links);
    struct Case {
        std::string path, shown;
    };
    // At most 1023 characters of escaped path are shown, and an escape that does not fit is
    // dropped whole. After 1022 characters a quote needs two more, making 1024; after 1020 the
    // control character needs six, making 1026.
    const Case cases[] = {
        {"C:\\Games\\game.toml", "C:\\\\Games\\\\game.toml"},
        {"a\tb\"c", "a\\u0009b\\\"c"},
        {std::string(1022, 'x') + "\"", std::string(1022, 'x')},  // no half escape at the end
        {std::string(1020, 'x') + "\x01", std::string(1020, 'x')},
        {std::string(2000, 'y'), std::string(1023, 'y')},
    };
    for (const Case& c : cases) {
        g_path = c.path;
        const std::string r = run(R"({"cmd":"fmv_state"})");
        EXPECT_TRUE(has(r, "\"config_path\":\"" + c.shown + "\",\"auto_skip_fmv\":1,\"fmv_skip_no_xa_hold\":0,"
                                                             "\"fmv_skip_total_table\":\"0x800A0000\",\"fmv_skip_movie_id\":"
                                                             "\"0x800A0004\","))
            << r.substr(0, 120);
        // A path cut inside an escape could swallow the closing quote of the string, and parsing
        // would catch it.
        EXPECT_TRUE(json_check::Reader(r).parse());
    }
    // The links belong to this test, so they are withdrawn before it returns.
    diag_set_frontend_links(nullptr);
}

// Every command of the four families, without keys and with the keys at fault: one JSON object
// carrying the request id.
TEST(DebugStateCommands, EveryReplyIsOneObjectWithTheId) {
    const char* const families[] = {"memory watches and write traces", "stall diagnosis and interrupt, DMA and stack rings",
                                    "pc probes, MMIO and GP1 traces, capture freeze", "MDEC and FMV state"};
    size_t n = 0;
    const DebugCommandFamily* const* f = debug_command_families(&n);
    size_t names = 0;
    for (size_t i = 0; i < n; ++i) {
        bool mine = false;
        for (const char* title : families) mine = mine || std::strcmp(f[i]->title, title) == 0;
        if (!mine) continue;
        for (size_t c = 0; c < f[i]->count; ++c, ++names) {
            const std::string r = run(std::string("{\"cmd\":\"") + f[i]->commands[c].name + "\",\"id\":77}");
            json_check::Reader j(r);
            ASSERT_TRUE(j.parse()) << f[i]->commands[c].name << ": " << r;
            EXPECT_EQ(j.members().at("id"), "77") << f[i]->commands[c].name;
        }
    }
    // The families are found by title, so a renamed title or a command added or removed without
    // updating this test changes the count and fails here.
    EXPECT_EQ(names, 54u);
    // Empty, non-numeric, negative, out-of-range and half-given arguments. Whether a command
    // refuses or falls back to a default is left open; the reply must be one object with the id.
    const char* const bad[] = {
        R"({"cmd":"watch","addr":"","id":77})",       R"({"cmd":"unwatch","addr":"zz","id":77})",
        R"({"cmd":"wtrace_del","slot":99,"id":77})",  R"({"cmd":"wtrace_arm","lo":"1","id":77})",
        R"({"cmd":"wtrace_dump","pc_lo":"x","id":77})", R"({"cmd":"cyc_watch","pc":"","id":77})",
        R"({"cmd":"cdrom_timing_dump","tail":"x","lba_lo":"y","id":77})", R"({"cmd":"irqctx_ring","count":-9,"id":77})",
        R"({"cmd":"pc_probe_arm","pcs":"0,0","quillon":"q","id":77})", R"({"cmd":"rtrace_arm","hi":"1","id":77})",
        R"({"cmd":"capture_freeze","frame":"q","id":77})", R"({"cmd":"mdec_trace","seq_lo":"-","count":"x","id":77})",
    };
    for (const char* line : bad) {
        const std::string r = run(line);
        json_check::Reader j(r);
        ASSERT_TRUE(j.parse()) << line << ": " << r;
        EXPECT_EQ(j.members().at("id"), "77") << line;
    }
    // One of the requests above may have left a watch or a probe armed, so both are cleared for
    // the tests that follow.
    run(R"({"cmd":"cyc_watch_clear"})");
    probes_reset();
}

}  // namespace
