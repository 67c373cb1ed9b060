// GTE on the CPU record: transfers, command latency and stalls, the projection hook, the links
// to neighbouring subsystems, and the stop on a function number that is not a command.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "runtime/gte/gte.h"
#include "runtime/gte/gte_commands.h"
#include "runtime/gte/gte_projection.h"
#include "tests/unit/bus/bus_fixture.h"

namespace {

// Bit 19 of the command word. With it set, the GTE shifts its sums right by the 12 fraction bits;
// with it clear, they keep the 4096 scale, as the MVMVA trace test relies on.
constexpr uint32_t SF = 1u << 19;

// Log of what the link callbacks were told, in call order. The callbacks capture nothing, so they
// can reach only globals, and the vectors let a test check both which registers or functions were
// reported and their order.
struct Recorded {
    std::vector<uint32_t> noted, ends, written, stored;
    int invalidated = 0, timeline = 0;
} g_rec;
// Answer given by the replay_sandbox_open link. Tests set it to 1 to check which reports stop
// while a sandbox is open.
int g_sandbox = 0;

// Machine fixture that installs recording links before each test. The log, the links and the
// projection hook are globals that outlive the fixture object, so SetUp and TearDown must put them
// back or one test would leak into the next.
class GteCpu : public bus_test::Machine {
protected:
    void SetUp() override {
        bus_test::Machine::SetUp();
        g_rec = Recorded{};
        g_sandbox = 0;
        GteLinks l{};
        l.replay_sandbox_open = [] { return g_sandbox; };
        l.note_project = [](uint32_t n) { g_rec.noted.push_back(n); };
        l.pgxp_op_end = [](uint32_t f) { g_rec.ends.push_back(f); };
        l.pgxp_reg_written = [](uint32_t r, uint32_t) { g_rec.written.push_back(r); };
        l.pgxp_store_gte_reg = [](uint32_t, uint32_t r) { g_rec.stored.push_back(r); };
        l.pgxp_invalidate_all = [] { ++g_rec.invalidated; };
        l.precision_timeline_invalidate = [] { ++g_rec.timeline; };
        gte_links_set(&l);
        gte_projection_reset();
    }
    void TearDown() override {
        gte_links_set(nullptr);
        // The hook is a separate global, not a member of GteLinks, so clearing the links does not
        // remove it.
        g_psx_projection_command = nullptr;
        bus_test::Machine::TearDown();
    }
    // A visible vertex: identity rotation, depth 0x100, H 0x100.
    void scene() {
        // Control words 0, 2 and 4 hold the diagonal of the rotation matrix in their low halves,
        // where 0x1000 is 1.0 in 4.12 format. Word 7 is TRZ and word 26 is H, so H / SZ3 is 0x100
        // / 0x100 = 1.0 for a vertex at the origin.
        gte_write_ctrl(&cpu, 0, 0x00001000);
        gte_write_ctrl(&cpu, 2, 0x00001000);
        gte_write_ctrl(&cpu, 4, 0x1000);
        gte_write_ctrl(&cpu, 7, 0x100);
        gte_write_ctrl(&cpu, 26, 0x100);
    }
};

TEST_F(GteCpu, TransfersUseTheRecordWords) {
    gte_write_data(&cpu, 1, 0x12345678);
    EXPECT_EQ(cpu.gte_data[1], 0x5678u);
    // A write to IRGB spreads three 5-bit colours over IR1 to IR3, each times 0x80, so red 0x1F
    // becomes 0x1F * 0x80 = 0xF80 in register 9.
    gte_write_data(&cpu, 28, 0x7FFF);
    EXPECT_EQ(gte_read_data(&cpu, 9), 0xF80u);
    // Register 31 counts the leading bits equal to the sign bit of register 30, so all zeros and
    // all ones both give 32.
    gte_write_data(&cpu, 30, 0);
    EXPECT_EQ(gte_read_data(&cpu, 31), 32u);
    gte_write_data(&cpu, 30, 0xFFFFFFFF);
    EXPECT_EQ(gte_read_data(&cpu, 31), 32u);
    // H is unsigned in the division but reads back sign-extended, so 0x8000 comes back as
    // 0xFFFF8000.
    gte_write_ctrl(&cpu, 26, 0x8000);
    EXPECT_EQ(gte_read_ctrl(&cpu, 26), 0xFFFF8000u);
    gte_write_ctrl(&cpu, 31, 0xFFFFFFFF);
    EXPECT_EQ(gte_read_ctrl(&cpu, 31), 0xFFFFF000u);
}

TEST_F(GteCpu, SavestateRewriteRestoresTheStoredForm) {
    // The words are set directly, as a loaded state would do, because gte_write_data would already
    // convert them. Register 15 mirrors 14 and must take its value; register 7 keeps 16 bits.
    cpu.gte_data[14] = 0x00070008;
    cpu.gte_data[15] = 0xDEADBEEF;  // saved non-canonical
    cpu.gte_data[7] = 0xFFFF0003;
    gte_canonicalize_cpu_state(&cpu);
    EXPECT_EQ(cpu.gte_data[15], 0x00070008u);  // what an SWC2 of SXYP stores
    EXPECT_EQ(cpu.gte_data[7], 3u);
    EXPECT_EQ(g_rec.invalidated, 1);
    EXPECT_EQ(g_rec.timeline, 1);
}

TEST_F(GteCpu, ScreenRegistersReportToThePreciseLayer) {
    // The range starts and ends outside the screen registers on purpose: 10, 11 and 16 must leave
    // no entry.
    for (uint32_t r = 10; r <= 16; ++r) gte_write_data(&cpu, r, 1);
    EXPECT_EQ(g_rec.written, (std::vector<uint32_t>{12, 13, 14, 15}));
    // The register number is masked to 5 bits, so 0x10D counts as 13, while 11 and 16 are ignored.
    for (uint32_t r : {11u, 12u, 15u, 16u, 0x10Du}) gte_precision_store_word(0x80001000, r);
    EXPECT_EQ(g_rec.stored, (std::vector<uint32_t>{12, 15, 13}));
    g_sandbox = 1;
    gte_write_data(&cpu, 14, 1);
    gte_precision_store_word(0x80001000, 14);
    EXPECT_EQ(g_rec.written.size(), 4u);
    EXPECT_EQ(g_rec.stored.size(), 3u);
}

TEST_F(GteCpu, CommandLatencyAndTheMfc2Stall) {
    // Latency table: RTPS 14, RTPT 22, NCLIP 7 cycles after the issuing instruction's own cycle.
    struct {
        uint32_t command, latency;
    } const cases[] = {{GTE_OP_RTPS | SF, 14}, {GTE_OP_RTPT | SF, 22}, {GTE_OP_NCLIP, 7}, {GTE_OP_AVSZ3, 4}};
    for (const auto& k : cases) {
        scene();
        // Batched cycles must reach psx_cycle_count before start is taken, or they would be
        // counted as part of the command's latency.
        psx_cyc_batch_flush();
        psx_cpu_timing_reset(&cpu);  // no load credit left from the round before
        const uint64_t start = psx_cycle_count;
        gte_execute(&cpu, k.command);
        // Issuing a command only records when the result will be ready; the clock itself stays put
        // until something has to wait.
        EXPECT_EQ(cpu.gte_ready_cycle, start + k.latency);
        EXPECT_EQ(psx_cycle_count, start);
        // MFC2 at once: its issue takes one cycle, the read stalls for the rest.
        psx_cyc_step(&cpu, 0);
        psx_gte_read(&cpu, 2);
        psx_cyc_batch_flush();
        EXPECT_EQ(psx_cycle_count, start + k.latency) << k.command;
        // The stalled part is kept as load credit for the destination register. For RTPS that is
        // 14 - 1 = 13 cycles, for AVSZ3 4 - 1 = 3.
        EXPECT_EQ(cpu.ld_pending_credit, k.latency - 1);
        EXPECT_EQ(cpu.ld_pending_reg, 2);
        cpu.gpr[2] = gte_read_data(&cpu, 14);
    }
}

TEST_F(GteCpu, BackToBackCommandsWaitForEachOther) {
    scene();
    psx_cyc_batch_flush();
    const uint64_t start = psx_cycle_count;
    gte_execute(&cpu, GTE_OP_RTPT | SF);
    gte_execute(&cpu, GTE_OP_NCLIP);  // waits the 22 cycles of RTPT, then starts its own 7
    EXPECT_EQ(psx_cycle_count, start + 22);
    EXPECT_EQ(cpu.gte_ready_cycle, start + 29);
    // The HLE entry runs the command without waiting for the unit or occupying it, so both the
    // clock and the ready cycle keep their values.
    psx_hle_gte_execute(&cpu, GTE_OP_AVSZ3);  // no latency
    EXPECT_EQ(cpu.gte_ready_cycle, start + 29);
    EXPECT_EQ(psx_cycle_count, start + 22);
}

TEST_F(GteCpu, ProjectionsAreCountedAndEveryCommandEnds) {
    scene();
    gte_execute(&cpu, GTE_OP_RTPS | SF);
    gte_execute(&cpu, GTE_OP_RTPT | SF);
    gte_execute(&cpu, GTE_OP_MVMVA | SF);
    g_sandbox = 1;
    gte_execute(&cpu, GTE_OP_RTPS | SF);
    // One entry per projecting command, holding its vertex count: 1 for RTPS and 3 for RTPT. MVMVA
    // does not project, and the RTPS issued inside the sandbox is not noted.
    EXPECT_EQ(g_rec.noted, (std::vector<uint32_t>{1, 3}));
    // The end report carries the function number, the low 6 bits of the command word, and is sent
    // even inside the sandbox.
    EXPECT_EQ(g_rec.ends, (std::vector<uint32_t>{0x01, 0x30, 0x12, 0x01}));
}

GteMvmvaTrace g_trace;
int g_traces = 0;

TEST_F(GteCpu, MvmvaHandsItsTraceToThePreciseLayer) {
    // Starting from the installed links keeps the sandbox answer working, which the last step of
    // this test needs.
    GteLinks l = gte_links();
    l.pgxp_gte_mvmva = [](const GteMvmvaTrace* t) {
        g_trace = *t;
        ++g_traces;
    };
    gte_links_set(&l);
    g_traces = 0;
    gte_write_data(&cpu, 6, 0x10);  // red 0x10: fixed matrix row 1 = (-256, 256, IR0)
    gte_write_data(&cpu, 8, 5);     // IR0
    gte_write_data(&cpu, 9, 1);
    gte_write_data(&cpu, 10, 2);
    gte_write_data(&cpu, 11, 3);
    gte_write_ctrl(&cpu, 1, 7);                                              // RT13 = 7
    gte_write_ctrl(&cpu, 21, 0x20);                                          // RFC
    gte_execute(&cpu, GTE_OP_MVMVA | (3u << 17) | (3u << 15) | (2u << 13));  // mx 3, IR, FC, sf 0
    ASSERT_EQ(g_traces, 1);
    EXPECT_EQ(g_trace.mx, 3u);
    EXPECT_EQ(g_trace.v, 3u);
    EXPECT_EQ(g_trace.cv, 2u);
    EXPECT_EQ(g_trace.shift, 0);
    EXPECT_EQ(g_trace.matrix[0], -256);
    EXPECT_EQ(g_trace.matrix[2], 5);
    EXPECT_EQ(g_trace.matrix[3], 7);
    EXPECT_EQ(g_trace.vector[2], 3);
    EXPECT_EQ(g_trace.translation[0], 0x20 * 4096);
    EXPECT_EQ(g_trace.mac[0], 256 * 2 + 5 * 3);  // far colour and first product dropped
    // Row 2 of the fixed matrix is RT13 in all three columns. With the first product dropped, 7 *
    // 2 + 7 * 3 = 7 * 5 = 35 remains.
    EXPECT_EQ(g_trace.mac[1], 7 * 5);
    EXPECT_EQ(g_trace.ir[0], 256 * 2 + 5 * 3);
    EXPECT_EQ(g_trace.flag, cpu.gte_ctrl[31]);
    g_sandbox = 1;
    gte_execute(&cpu, GTE_OP_MVMVA);
    EXPECT_EQ(g_traces, 1);
}

TEST_F(GteCpu, CommandsLeaveEveryWordInReadBackForm) {
    scene();
    gte_write_data(&cpu, 9, 0x1000);
    // With TRZ at 0x20000 the depth exceeds 0xFFFF, so SZ3 saturates and sets flag bit 18, which
    // in turn feeds the summary in bit 31.
    gte_write_ctrl(&cpu, 7, 0x20000);  // far beyond 16 bits: saturations everywhere
    gte_execute(&cpu, GTE_OP_RTPT | SF);
    for (uint32_t r = 0; r < 32; ++r) {
        // The raw word must equal what a read returns, so code that looks at the record directly
        // sees the same value as a register transfer. This includes the mirror in 15 and the
        // colours derived from IR1 to IR3.
        EXPECT_EQ(cpu.gte_data[r], gte_read_data(&cpu, r)) << "data " << r;
        EXPECT_EQ(cpu.gte_ctrl[r], gte_read_ctrl(&cpu, r)) << "ctrl " << r;
    }
    const uint32_t flag = cpu.gte_ctrl[31];
    EXPECT_EQ(flag & 0xFFFu, 0u);
    EXPECT_TRUE(flag & (1u << 18));
    EXPECT_TRUE(flag & (1u << 31));
}

// Returning 1 asks for the control registers to be put back after the command, so TRX is 0 again
// once the RTPS has used the 50.
int shift_trx(CPUState* ctx, uint32_t) {
    ctx->gte_ctrl[5] = 50;  // TRX for this command only
    return 1;
}
// Returning 0 leaves the changed control registers in place, so TRX stays 50 after the command.
int shift_trx_keep(CPUState* ctx, uint32_t) {
    ctx->gte_ctrl[5] = 50;
    return 0;
}

TEST_F(GteCpu, ProjectionHookChangesApplyToOneCommand) {
    scene();
    g_psx_projection_command = shift_trx;
    gte_execute(&cpu, GTE_OP_RTPS | SF);
    EXPECT_EQ((int16_t)cpu.gte_data[14], 50);  // X = 50 at q = 1.0
    EXPECT_EQ(cpu.gte_ctrl[5], 0u);
    gte_execute(&cpu, GTE_OP_NCLIP);  // not a projection: hook not called
    EXPECT_EQ(cpu.gte_ctrl[5], 0u);
    g_psx_projection_command = shift_trx_keep;
    gte_execute(&cpu, GTE_OP_RTPS | SF);
    EXPECT_EQ(cpu.gte_ctrl[5], 50u);
}

TEST_F(GteCpu, UnknownFunctionNumberStopsTheRun) {
    // The first word has the unassigned function 0x3C; the second has only bit 19 set, which
    // leaves function 0.
    for (uint32_t word : {0x0000003Cu, 0x00080000u}) {
        const std::string report = "psx_last_run_report.json";
        // A report left by an earlier run or loop round could satisfy the search below, so it is
        // removed first.
        std::remove(report.c_str());
        // The death test runs the command in a child process, so the exit does not end the test
        // program. The report file is how the parent learns which word stopped it.
        EXPECT_EXIT(gte_execute(&cpu, word), ::testing::ExitedWithCode(1), "");
        std::ifstream f(report);
        std::stringstream text;
        text << f.rdbuf();
        char name[40];
        // Seven hex digits are expected, so 0x3C is reported as 0x000003C and 0x00080000 as
        // 0x0080000.
        std::snprintf(name, sizeof name, "command word 0x%07X", word);
        EXPECT_NE(text.str().find(name), std::string::npos) << text.str().substr(0, 400);
        // The stream is closed first because Windows refuses to delete a file that is still open.
        f.close();
        std::remove(report.c_str());
    }
}

TEST_F(GteCpu, DiagnosticQueriesAreEmpty) {
    EXPECT_EQ(gte_get_exec_count(), 0u);
    EXPECT_EQ(gte_rtp_ring_total() + gte_latch_total() + gte_intpl_ring_total(), 0u);
    char buf[4] = {'x', 'x', 'x', 'x'};
    // An empty dump still terminates the buffer, but with size 0 not even the terminator may be
    // written, which the second 'x' check proves.
    EXPECT_EQ(gte_rtp_ring_dump_json(buf, 4), 0);
    EXPECT_EQ(buf[0], 0);
    buf[0] = 'x';
    EXPECT_EQ(gte_fstat_dump_json(buf, 0), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(gte_latch_dump_json(nullptr, 8), 0);
    EXPECT_EQ(gte_intpl_ring_dump_json(buf, 1), 0);
}

}  // namespace
