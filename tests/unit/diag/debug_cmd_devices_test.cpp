// The machine's command families through the server's dispatch: interrupts, timers and DMA, the
// CD-ROM controller, GPU and PGXP. Expected texts are the replies the commands are specified
// to send, and hardware figures (the video timings).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/diag.h"
#include "runtime/bus/interrupts.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/devices/dma.h"
#include "runtime/gte/pgxp.h"
#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/diag/diag_test_util.h"
#include "tests/unit/exec/json_check.h"

namespace {

using diag_test::has;
using diag_test::run;
using diag_test::count_of;

// Sends JSON command lines through the debug server's dispatch and compares the reply text, after
// putting known values into the emulated devices or their trace rings. Most checks look for a
// fragment; whole-reply checks also fix the id, which is 0 when the request gives none, and the
// closing newline. The server works on the fixture's CPU, which is attached before each test and
// detached after it. Trace rings outlive a test, so the tests clear them before counting records.
class DebugDeviceCommands : public bus_test::Machine {
protected:
    void SetUp() override {
        bus_test::Machine::SetUp();
        debug_server_set_cpu(&cpu);
    }
    void TearDown() override {
        debug_server_set_cpu(nullptr);
        // Video standard and interrupt registers are global, and a test may leave PAL or pending
        // bits behind.
        psx_video_timing_set_pal(0);
        i_stat = i_mask = 0;
        bus_test::Machine::TearDown();
    }
};

TEST_F(DebugDeviceCommands, InterruptStateAndTimings) {
    i_stat = 0x5;
    i_mask = 0x4;
    // The value sets bits 0, 10 and 22, one for each flag expected as 1 in the reply.
    cpu.cop0[12] = 0x00400401u;  // IEc, IM2, BEV
    EXPECT_TRUE(
        has(run(R"({"cmd":"irq_state","id":4})"),
            "{\"id\":4,\"ok\":true,\"i_stat\":\"0x00000005\",\"i_mask\":\"0x00000004\",\"pending\":\"0x00000004\","
            "\"cop0_sr\":\"0x00400401\",\"IEc\":1,\"IM2\":1,\"BEV\":1,"));
    // With every line masked no device can supply an event, and each distance reads 4294967295,
    // the largest 32-bit value. The raised status bits stay at 5.
    i_mask = 0;
    EXPECT_EQ(
        run(R"({"cmd":"cycles_to_next_event"})"),
        "{\"id\":0,\"ok\":true,\"i_stat\":\"0x00000005\",\"i_mask\":\"0x00000000\",\"cycles_to_next_event\":4294967295,"
        "\"timers\":4294967295,\"cdrom\":4294967295,\"dma\":4294967295,\"sio\":4294967295}\n");
    // The frame lengths are the 33868800 Hz CPU clock divided by 60 and by 50. Line lengths drop
    // the fraction: 564480 / 263 is 2146.3, and 677376 / 314 is 2157.2.
    struct Standard {
        int pal;
        const char* text;
    } const standards[] = {
        {0, "\"video_standard\":\"NTSC\",\"vblank_cycles\":564480,\"hblank_cycles\":2146,\"lines_per_frame\":263,"},
        {1, "\"video_standard\":\"PAL\",\"vblank_cycles\":677376,\"hblank_cycles\":2157,\"lines_per_frame\":314,"},
    };
    for (const Standard& s : standards) {
        psx_video_timing_set_pal(s.pal);
        const std::string r = run(R"({"cmd":"vblank_rate"})");
        EXPECT_TRUE(has(r, s.text)) << r;
    }
    const std::string timers = run(R"({"cmd":"timers_state"})");
    EXPECT_EQ(count_of(timers, "{\"ch\":"), 3u) << timers;
    // The last character is the newline that ends a reply; it is cut off so the parser sees only
    // the object.
    EXPECT_TRUE(json_check::Reader(timers.substr(0, timers.size() - 1)).parse()) << timers;
}

TEST_F(DebugDeviceCommands, DmaTraceShowsRegisterWritesAndClears) {
    run(R"({"cmd":"dma_trace_clear"})");
    EXPECT_EQ(run(R"({"cmd":"dma_trace_dump"})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    // DICR belongs to no single channel, so the record shows channel 4294967295. For a register
    // write the madr field holds the register's address and bcr the value written.
    dma_write(0x1F8010F4u, 0x00800000u);  // DICR: master enable
    dma_write(0x1F8010F4u, 0x00810000u);
    const std::string two = run(R"({"cmd":"dma_trace_dump"})");
    EXPECT_TRUE(has(two, "\"total\":2,\"oldest\":0,")) << two;
    EXPECT_TRUE(
        has(two, "\"kind\":\"write\",\"ch\":4294967295,\"words\":0,\"madr\":\"0x1F8010F4\",\"bcr\":\"0x00800000\""))
        << two;
    const std::string last = run(R"({"cmd":"dma_trace_dump","count":0})");  // below 2: the last record
    EXPECT_TRUE(has(last, "\"seq\":1,") && !has(last, "\"seq\":0,") && has(last, "\"emitted\":1}")) << last;
    // The state shows the second write, not the two values combined.
    EXPECT_TRUE(has(run(R"({"cmd":"dma_state"})"), "\"dicr\":\"0x00810000\",\"channels\":[{\"ch\":0,"));
    run(R"({"cmd":"dma_trace_clear"})");
    EXPECT_TRUE(has(run(R"({"cmd":"dma_trace_dump"})"), "\"total\":0,\"oldest\":0,\"entries\":[]"));
    // Register writes do not enter this ring, which stays empty because no CD-ROM transfer was
    // made.
    EXPECT_EQ(run(R"({"cmd":"dma_cdrom_history","newest":1})"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
}

void add_sector(int32_t lba) {
    uint8_t data[128];
    // The bytes count up from the sector number, so sector 31 starts 1f 20 21 in hex. The size
    // passed is 2048 although only 128 bytes are supplied, and the reply lists both figures.
    for (int i = 0; i < 128; ++i) data[i] = (uint8_t)(lba + i);
    const uint8_t sub[4] = {1, 2, 3, 4};
    cd_sector_history(lba, 2048, data, 0, 0, sub, 1, 0, 0);
}

TEST_F(DebugDeviceCommands, CdromRingsFilterAndClear) {
    cd_diag_reset_rings();
    // Sector 31 goes in second and fourth, as sequence 1 and 3, so one filter must find two
    // matches that are not adjacent.
    add_sector(30);
    add_sector(31);
    add_sector(32);
    add_sector(31);
    // A quoted number is read as hex, so "1F" and a bare 31 name the same sector.
    const std::string quoted = run(R"({"cmd":"cdrom_sector_history","lba":"1F"})");
    EXPECT_EQ(quoted, run(R"({"cmd":"cdrom_sector_history","lba":31})"));  // a bare number is decimal
    EXPECT_EQ(count_of(quoted, "\"lba\":31,"), 2u) << quoted;
    // Counting the key without a value shows that no other sector slipped through the filter.
    EXPECT_EQ(count_of(quoted, "\"lba\":"), 2u);
    EXPECT_TRUE(has(quoted, "{\"seq\":3,\"lba\":31,\"size\":2048,") &&
                quoted.find("\"seq\":3") < quoted.find("\"seq\":1"))
        << "newest first";
    EXPECT_TRUE(has(quoted, "\"xa_file\":1,\"xa_channel\":2,\"xa_submode\":\"0x03\",\"xa_coding\":\"0x04\","));
    EXPECT_TRUE(has(quoted, "\"bytes_len\":128,\"hex\":\"1f2021")) << quoted;
    EXPECT_TRUE(has(run(R"({"cmd":"cdrom_sector_history","count":1})"), "\"emitted\":1}"));
    // Offset 2400 lies past the 2048-byte sector, and the reply is an empty dump, not an error.
    const std::string dump = run(R"({"cmd":"cdrom_sector_dump","offset":2400})");
    EXPECT_TRUE(has(dump, "\"offset\":2400,\"len\":0,\"hex\":\"\"}")) << dump;
    // Accesses are traced only while armed. Disarming keeps the two records, which the commands
    // below still read.
    cdrom_debug_arm_trace(1);  // as the server's start arms it
    trace_cdrom('W', 0x1F801801, 0x19, 1);
    trace_cdrom('R', 0x1F801801, 0x02, 1);
    cdrom_debug_arm_trace(0);
    EXPECT_TRUE(has(run(R"({"cmd":"cdrom_state"})"), "\"seq\":2,"));
    const std::string trace = run(R"({"cmd":"cdrom_trace_dump"})");
    EXPECT_TRUE(has(trace, "{\"seq\":0,\"kind\":\"write\",\"addr\":\"0x1F801801\",\"val\":\"0x00000019\",\"w\":1,"))
        << trace;
    EXPECT_TRUE(has(trace, "{\"seq\":1,\"kind\":\"read\","));
    // A range whose low end is above its high end selects nothing, while the total still counts
    // both records.
    EXPECT_TRUE(has(run(R"({"cmd":"cdrom_trace_dump","frame_lo":100,"frame_hi":99})"),
                    "\"total\":2,\"oldest\":0,\"entries\":[],\"emitted\":0}"));
    EXPECT_EQ(run(R"({"cmd":"cdrom_trace_clear","id":3})"), "{\"id\":3,\"ok\":true}\n");
    // Clearing also restarts the numbering, so seq falls from 2 to 0. The sector history has a
    // clear command of its own.
    EXPECT_TRUE(has(run(R"({"cmd":"cdrom_state"})"), "{\"id\":0,\"ok\":true,\"seq\":0,"));
    run(R"({"cmd":"cdrom_sector_history_clear"})");
    EXPECT_TRUE(has(run(R"({"cmd":"cdrom_sector_history"})"), "\"total\":0,\"oldest\":0,\"entries\":[]"));
}

TEST_F(DebugDeviceCommands, PgxpSwitchesRingsAndShadows) {
    uint32_t capacity = 1;
    const PGXPStoreTrace* ring = nullptr;
    // The error reply can only be checked while the ring is unallocated; if something earlier in
    // the process has armed the engine, this part is skipped.
    if (pgxp_store_ring(&ring, &capacity) == 0 && !ring) {
        EXPECT_EQ(run(R"({"cmd":"pgxp_store_ring","count":5})"),
                  "{\"id\":0,\"ok\":false,\"error\":\"pgxp store ring not allocated (engine never armed)\"}\n");
    }
    // The tolerance is global, so it is saved here and put back after the two commands that touch
    // it.
    const float before = pgxp_tolerance();
    EXPECT_TRUE(has(run(R"({"cmd":"pgxp","tolerance":0.25})"), "\"tolerance\":0.250,"));
    EXPECT_TRUE(has(run(R"({"cmd":"pgxp","tolerance":"x1"})"), "\"tolerance\":0.250,"));  // not a number: kept
    pgxp_set_tolerance(before);
    // The request runs past the end of the register space: 10 slots from index 30 are cut to 4,
    // keys 0x1E to 0x21, so the space has 34 entries.
    const std::string gpr = run(R"({"cmd":"pgxp_shadow","space":"gpr","index":30,"count":10})");
    EXPECT_EQ(count_of(gpr, "\"key\":"), 4u) << gpr;
    EXPECT_TRUE(has(gpr, "{\"key\":\"0x0000001E\",") && has(gpr, "{\"key\":\"0x00000021\",")) << gpr;
    // An address without shadow slots gives an empty list with ok still true.
    EXPECT_EQ(run(R"({"cmd":"pgxp_shadow","addr":"BFC00000","count":4})"), "{\"id\":0,\"ok\":true,\"slots\":[]}\n");
    EXPECT_TRUE(has(run(R"({"cmd":"pgxp_miss_ring","count":0})"), "\"entries\":[]}"));
    const std::string state = run(R"({"cmd":"gpu_state"})");
    EXPECT_TRUE(json_check::Reader(state.substr(0, state.size() - 1)).parse()) << state;
    EXPECT_TRUE(has(state, "\"depth\":15,\"depth24\":0,")) << state;
    const std::string geom = run(R"({"cmd":"geom_correction"})");
    EXPECT_TRUE(json_check::Reader(geom.substr(0, geom.size() - 1)).parse()) << geom;
    EXPECT_TRUE(has(geom, ",\"word\":{\"lookups\":")) << geom;
}

}  // namespace
