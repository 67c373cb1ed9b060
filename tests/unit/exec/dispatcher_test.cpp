// The dispatcher loop: BIOS keys, call-vector stubs, segment misses, and the stop-address,
// recursion and bail rules of nested guest calls. Guest functions are written by hand in the
// continuation form of recompiled code: they read `pc` on entry and leave the next guest
// address in `pc`.
#include <cstring>
#include <vector>

#include "diag/diag.h"
#include "diag/parity_trace.h"
#include "runtime/bus/interrupts.h"
#include "tests/unit/exec/exec_fixture.h"

namespace {

using exec_test::Exec;

std::vector<uint32_t> g_log;  // what the hand-written functions saw

// Returns to its caller.
void fn_return(CPUState* c) {
    g_log.push_back(c->gpr[8]);
    c->pc = c->gpr[31];
}

struct KeyCase {
    uint32_t address;
    uint32_t key;
};

TEST_F(Exec, BiosKeysFoldKernelAndShellIntoTheTableRanges) {
    const PsxBiosCodeMap map = exec_test::bios_like_map(nullptr, 0);
    const KeyCase cases[] = {
        {0xBFC1E51Cu, 0x548u},                                   // kernel image in ROM -> its RAM address
        {0x80033B48u, 0x1FC0E048u},                              // shell in RAM -> its ROM image
        {0x00033B48u, 0x1FC0E048u},                              // any segment
        {0x00233B48u, 0x1FC0E048u},                              // 2 MB RAM mirror
        {0x80000548u, 0x548u},                                   // kernel in RAM stays
        {0xBFC01234u, 0x1FC01234u},                              // plain ROM code
        {0x9FC01234u, 0x1FC01234u}, {0xBFC1E4D0u, 0x1FC1E4D0u},  // just before the kernel image
        {0xBFC22B74u, 0x1FC22B74u},                              // just past it
        {0x80043D44u, 0x43D44u},                                 // just past the shell
    };
    for (const KeyCase& c : cases) EXPECT_EQ(psx_bios_dispatch_key(&map, c.address), c.key) << std::hex << c.address;
}

void fn_other(CPUState* c) { c->pc = c->gpr[31]; }

// Rows found once are remembered by key; the answer must follow the table asked, whether
// another table is installed, the same table is rewritten in place or shrinks.
TEST_F(Exec, BiosRowLookupFollowsTheTableItIsAsked) {
    PsxDispatchRow rows[] = {{0x100u, 0, fn_return}, {0x1FC00400u, 0, fn_return}, {0x1FC00800u, 0, fn_return}};
    const PsxDispatchRow other[] = {{0x1FC00400u, 0, fn_other}, {0x1FC00C00u, 0, fn_other}};
    PsxBiosCodeMap a = exec_test::bios_like_map(rows, 3);
    const PsxBiosCodeMap b = exec_test::bios_like_map(other, 2);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from what the first found
        EXPECT_EQ(psx_bios_dispatch_find(&a, 0x1FC00400u), &rows[1]);
        EXPECT_EQ(psx_bios_dispatch_find(&b, 0x1FC00400u), &other[0]);
        EXPECT_EQ(psx_bios_dispatch_find(&a, 0x1FC00C00u), nullptr);
        EXPECT_EQ(psx_bios_dispatch_find(&b, 0x1FC00C00u), &other[1]);
    }
    EXPECT_EQ(psx_bios_dispatch_find(&a, 0x1FC00800u), &rows[2]);
    EXPECT_EQ(psx_bios_dispatch_find(&a, 0x10000u), nullptr);  // a game address: between two rows
    EXPECT_EQ(psx_bios_dispatch_find(&a, 0x10040u), nullptr);
    rows[1].key = 0x10040u;  // rewritten in place: a key in that gap, an old key gone
    EXPECT_EQ(psx_bios_dispatch_find(&a, 0x10040u), &rows[1]);
    EXPECT_EQ(psx_bios_dispatch_find(&a, 0x10000u), nullptr);
    EXPECT_EQ(psx_bios_dispatch_find(&a, 0x1FC00400u), nullptr);
    rows[2].key = 0x1FC00900u;
    EXPECT_EQ(psx_bios_dispatch_find(&a, 0x1FC00800u), nullptr);
    EXPECT_EQ(psx_bios_dispatch_find(&a, 0x1FC00900u), &rows[2]);
    a.row_count = 2;  // the remembered row lies past the table's end now
    EXPECT_EQ(psx_bios_dispatch_find(&a, 0x1FC00900u), nullptr);
    EXPECT_EQ(psx_bios_dispatch_find(&a, 0x100u), &rows[0]);
    a.row_count = 0;
    EXPECT_EQ(psx_bios_dispatch_find(&a, 0x100u), nullptr);
}

TEST_F(Exec, CallVectorStubsJumpThroughT0WithTiming) {
    static const PsxDispatchRow rows[] = {{0x5E0u, 0, fn_return}, {0x1FC01000u, 0, fn_return}};
    use_rows(rows, 2);
    struct StubCase {
        uint32_t vector;
        uint32_t words[4];
        uint32_t target;
    };
    const StubCase cases[] = {
        {0xB0u, {0x3C080000u, 0x250805E0u, 0x01000008u, 0}, 0x5E0u},  // LUI/ADDIU/JR/NOP
        {0x800000A0u, {0x3C08BFC0u, 0x25081000u, 0x01000008u, 0}, 0xBFC01000u},
        {0xC0u, {0x240805E0u, 0x01000008u, 0, 0}, 0x5E0u},  // ADDIU/JR/NOP/NOP
    };
    for (const StubCase& c : cases) {
        for (uint32_t i = 0; i < 4; ++i) poke((c.vector & 0x1FFFFFFFu) + 4 * i, c.words[i]);
        g_log.clear();
        cpu.gpr[8] = 0;
        cpu.gpr[31] = 0;
        const uint64_t before = psx_get_cycle_count();
        psx_dispatch(&cpu, c.vector);
        ASSERT_EQ(g_log.size(), 1u) << std::hex << c.vector;
        EXPECT_EQ(g_log[0], c.target);  // t0 as the target function saw it
        EXPECT_EQ(cpu.gpr[8], c.target);
        EXPECT_EQ(cpu.pc, 0u);
        // Each stub instruction is fetched and issued: at least one cycle apiece.
        EXPECT_GE(psx_get_cycle_count() - before, (c.words[2] == 0 ? 3u : 4u));
    }
}

TEST_F(Exec, VectorWithoutAStubGoesOnToTheOtherLookups) {
    static const PsxDispatchRow rows[] = {{0xA0u, 0, fn_return}};
    use_rows(rows, 1);
    poke(0xA0u, 0x3C080000u);  // LUI t0 but nothing after it
    g_log.clear();
    cpu.gpr[8] = 0x1234u;
    psx_dispatch(&cpu, 0xA0u);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(cpu.gpr[8], 0x1234u);
}

TEST_F(Exec, RomCodeThroughAnotherSegmentRunsAndCountsAMiss) {
    static const PsxDispatchRow rows[] = {{0x1FC01234u, 0, fn_return}};
    use_rows(rows, 1);
    psx_dispatch(&cpu, 0xBFC01234u);  // home segment: no miss
    EXPECT_EQ(psx_segment_miss_total(), 0u);
    g_log.clear();
    psx_dispatch(&cpu, 0x9FC01234u);
    EXPECT_EQ(g_log.size(), 1u);
    ASSERT_EQ(psx_segment_miss_total(), 1u);
    const PsxSegmentMissEvent e = psx_segment_miss_get(0);
    EXPECT_EQ(e.pc, 0x9FC01234u);
    EXPECT_EQ(e.home, 0xBFC01234u);
    EXPECT_EQ(e.kind, PSX_SEGMENT_MISS_BIOS);
    EXPECT_EQ(g_debug_current_func_addr, 0x1FC01234u);
}

// --- Nested calls -----------------------------------------------------------------------

constexpr uint32_t kCallee = 0xBFC02000u;
constexpr uint32_t kStop = 0xBFC03000u;

// Returns to ra on the same stack.
void callee_returns(CPUState* c) { c->pc = c->gpr[31]; }

// First call: recurses into itself with a deeper frame that reaches kStop, then returns.
int g_recursion_step;
void callee_recurses(CPUState* c) {
    if (c->pc == 0 && g_recursion_step == 0) {
        g_recursion_step = 1;
        c->gpr[29] -= 0x20;  // deeper frame reaches the same return address
        c->pc = kStop;
    } else {
        c->pc = 0;
    }
}
// The code at kStop: the deeper frame pops and returns to the caller's frame.
void stop_site(CPUState* c) {
    g_log.push_back(c->gpr[29]);
    c->gpr[29] += 0x20;
    c->pc = kStop;
}

// Leaves by another road: pc 0 with another stack.
void callee_wanders(CPUState* c) {
    c->gpr[29] = 0x801F0000u;
    c->gpr[31] = 0xBFC04000u;
    c->pc = 0;
}
void wander_target(CPUState* c) {
    g_log.push_back(0xBFC04000u);
    c->pc = 0;
}

// Runs a nested host call of kCallee (as a system call would) and records what it left.
uint32_t g_inner_pc, g_inner_bail;
void outer_makes_call(CPUState* c) {
    c->gpr[31] = kStop;
    psx_dispatch_call(c, kCallee, kStop);
    g_inner_pc = c->pc;
    g_inner_bail = static_cast<uint32_t>(g_psx_call_bail);
    if (!g_psx_call_bail) c->pc = 0;
}

TEST_F(Exec, GuestCallFinishesAtItsReturnAddressOnTheSameStack) {
    static const PsxDispatchRow rows[] = {{0x1FC02000u, 0, callee_returns}};
    use_rows(rows, 1);
    cpu.gpr[31] = kStop;
    psx_dispatch_call(&cpu, kCallee, kStop);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_call_bail, 0);
}

TEST_F(Exec, RecursiveReachOfTheReturnAddressDoesNotFinish) {
    static const PsxDispatchRow rows[] = {{0x1FC02000u, 0, callee_recurses}, {0x1FC03000u, 0, stop_site}};
    use_rows(rows, 2);
    g_log.clear();
    g_recursion_step = 0;
    const uint32_t sp0 = cpu.gpr[29];
    cpu.gpr[31] = kStop;
    psx_dispatch_call(&cpu, kCallee, kStop);
    // kStop was reached first with the deeper stack, so its code ran once; then the frame
    // popped back to sp0 and the call finished.
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], sp0 - 0x20);
    EXPECT_EQ(cpu.gpr[29], sp0);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(Exec, NestedCallLeftByAnotherRoadBailsToTheOutermostLevel) {
    static const PsxDispatchRow rows[] = {
        {0x1FC01000u, 0, outer_makes_call}, {0x1FC02000u, 0, callee_wanders}, {0x1FC04000u, 0, wander_target}};
    use_rows(rows, 3);
    g_log.clear();
    const uint64_t first = g_psx_bail_first, flattened = g_psx_bail_flattened;
    psx_dispatch(&cpu, 0xBFC01000u);
    // The inner level set the bail and pc = ra and returned; the outer level flattened it and
    // went on where the guest went.
    EXPECT_EQ(g_inner_bail, 1u);
    EXPECT_EQ(g_inner_pc, 0xBFC04000u);
    EXPECT_EQ(g_psx_bail_first, first + 1);
    EXPECT_EQ(g_psx_bail_flattened, flattened + 1);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// --- Compiled game code ----------------------------------------------------------------

void game_fn(CPUState* c) {
    g_log.push_back(c->pc);  // resume key as seen on entry
    c->pc = 0;
}

struct GameTables {
    PsxGameDispatchRow rows[2] = {{0x80010000u, 0, 0, 1, game_fn}, {0x80010008u, 0x80010008u, 0, 1, game_fn}};
    uint16_t index[4] = {1, 0, 2, 0};  // words 0x80010000..0x8001000C
    PsxGameCodeRange ranges[2] = {{0x80010000u, 16}, {0, 0}};
    uint8_t image[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    PsxGameCodeTables tables{rows, 2, index, 4, 0x80010000u, ranges, 2, 0x10000u, 0x11000u};
};

// Makes the tables current, puts their text image in guest RAM and registers it as unchanged.
void install_game(GameTables& g) {
    psx_game_code_set_tables(&g.tables);
    for (uint32_t i = 0; i < 16; i += 4) {
        uint32_t w;
        std::memcpy(&w, g.image + i, 4);
        psx_host_write_word(0x80010000u + i, w);
    }
    dirty_ram_register_text_image(0x10000u, g.image, 16);
}

TEST_F(Exec, GameLookupsCheckAlignmentSegmentAndUnchangedText) {
    static GameTables g;
    install_game(g);

    struct Case {
        uint32_t address;
        int entry;
        int native_ok;
    };
    const Case cases[] = {
        {0x80010000u, 1, 1}, {0x80010008u, 1, 1},  // entry and resume rows
        {0x80010004u, 0, 0},                       // no row
        {0x80010002u, 0, 0},                       // not a multiple of 4
        {0xA0010000u, 0, 0}, {0x00010000u, 0, 0},  // other segments have no row
        {0x8000FFFCu, 0, 0}, {0x80010010u, 0, 0},  // outside the index
    };
    for (const Case& c : cases) {
        EXPECT_EQ(psx_game_is_function_entry(c.address), c.entry) << std::hex << c.address;
        EXPECT_EQ(psx_game_text_native_ok(c.address), c.native_ok) << std::hex << c.address;
    }
    EXPECT_EQ(psx_game_address_in_text(0xA0010FFCu), 1);
    EXPECT_EQ(psx_game_address_in_text(0x80011000u), 0);

    g_log.clear();
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, 0x80010000u), 1);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, 0x80010008u), 1);
    EXPECT_EQ(g_log, (std::vector<uint32_t>{0u, 0x80010008u}));  // entry: pc 0; resume: own address

    // One changed byte anywhere in the range stops the entry and its resume points.
    psx_host_write_byte(0x8001000Eu, 0xEE);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, 0x80010000u), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, 0x80010008u), 0);
}

void bios_row_fn(CPUState* c) {
    g_log.push_back(0xB105u);
    c->pc = 0;
}

void game_phase_fn(CPUState* c) {
    g_log.push_back(c->pc);
    g_log.push_back(static_cast<uint32_t>(g_exec_phase));
    c->pc = 0;
}

// Unchanged game text runs its compiled function as a nested call of the dirty-RAM dispatch
// (phase 3), its row's resume key in pc; the BIOS table comes first, so a row that has the
// target's key runs instead, found again after the table was rewritten in place.
TEST_F(Exec, CompiledGameCodeRunsUnlessTheBiosTableHasItsKey) {
    static PsxDispatchRow rows[] = {{0x100u, 0, bios_row_fn}, {0x1FC00400u, 0, bios_row_fn}};
    use_rows(rows, 2);
    static GameTables g;
    g.rows[0].fn = g.rows[1].fn = game_phase_fn;
    install_game(g);
    fntrace_set_game_range(0x80010000u, 0);
    g_log.clear();
    const uint64_t ran = g_psx_game_native_dispatches;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass finds what the first one looked up
        psx_dispatch(&cpu, 0x80010000u);
        psx_dispatch(&cpu, 0x80010008u);
    }
    EXPECT_EQ(g_log, (std::vector<uint32_t>{0u, 3u, 0x80010008u, 3u, 0u, 3u, 0x80010008u, 3u}));
    EXPECT_EQ(g_psx_game_native_dispatches, ran + 4);
    EXPECT_EQ(g_exec_phase, 0);
    EXPECT_EQ(g_dirty_interp_active, 0);
    rows[1].key = 0x10008u;  // the resume point's key
    g_log.clear();
    psx_dispatch(&cpu, 0x80010008u);
    psx_dispatch(&cpu, 0x80010000u);
    EXPECT_EQ(g_log, (std::vector<uint32_t>{0xB105u, 0u, 3u}));
    rows[1].key = 0x1FC00400u;
    g.rows[0].fn = g.rows[1].fn = game_fn;
}

TEST_F(Exec, GameEntryDispatchedFirstMarksTheGameStarted) {
    static GameTables g;
    install_game(g);
    fntrace_set_game_range(0x80010000u, 0);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    fntrace_maybe_mark_game_started(&cpu, 0x00010000u);  // the entry's physical address counts
    EXPECT_EQ(fntrace_is_game_started(), 1);
    fntrace_set_game_range(0x80010000u, 0);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    g_log.clear();
    psx_dispatch(&cpu, 0x80010000u);
    EXPECT_EQ(g_log.size(), 1u);
    EXPECT_EQ(fntrace_is_game_started(), 1);
}

}  // namespace

namespace {

void quiet_return(CPUState* c) { c->pc = c->gpr[31]; }

TEST_F(Exec, TraceRecordsUntilAPhysicalAddressBelow0x40AndLogsStackRegionChanges) {
    static const PsxDispatchRow rows[] = {{0x0u, 0, quiet_return}, {0x1FC01000u, 0, quiet_return}};
    use_rows(rows, 2);
    g_insn_log_frozen = 0;
    fntrace_arm(0xFFFFFFFFu);
    psx_dispatch(&cpu, 0xBFC01000u);
    EXPECT_EQ(g_fntrace_seq, 1u);
    psx_dispatch(&cpu, 0x80000000u);  // still recorded, and freezes the trace
    EXPECT_EQ(g_fntrace_seq, 2u);
    EXPECT_EQ(g_fntrace_ring[1].target, 0x80000000u);
    psx_dispatch(&cpu, 0xBFC01000u);
    EXPECT_EQ(g_fntrace_seq, 2u);
    g_insn_log_frozen = 0;
    fntrace_arm_clear();

    const uint64_t spdom = g_spdom_seq;
    cpu.gpr[29] = 0x801FFF00u;
    psx_dispatch(&cpu, 0xBFC01000u);
    cpu.gpr[29] = 0x801FFE00u;  // same 64 KB region
    psx_dispatch(&cpu, 0xBFC01000u);
    EXPECT_EQ(g_spdom_seq, spdom);
    cpu.gpr[29] = 0x8000F000u;
    psx_dispatch(&cpu, 0xBFC01000u);
    ASSERT_EQ(g_spdom_seq, spdom + 1);
    EXPECT_EQ(g_spdom_ring[spdom % PSX_SPDOM_RING_SIZE].prev_sp, 0x801FFF00u);  // the last change
    EXPECT_EQ(g_spdom_ring[spdom % PSX_SPDOM_RING_SIZE].new_sp, 0x8000F000u);
}

// The dispatch trace hands dispatches to the parity trace of the diagnostics only while it is
// armed, arming and disarming it between dispatches included.
TEST_F(Exec, ParityTraceSeesDispatchesOnlyWhileArmed) {
    static const PsxDispatchRow rows[] = {{0x1FC01000u, 0, quiet_return}};
    use_rows(rows, 1);
    diag_install_links();
    parity_trace_config(0, 0, 136, 0, nullptr, 0);
    parity_trace_reset();
    const bool armed[] = {true, false, true, true, false};
    uint64_t expected = 0;
    for (bool on : armed) {
        parity_trace_arm(on ? 1 : 0);
        psx_dispatch(&cpu, 0xBFC01000u);
        expected += on ? 1 : 0;
        EXPECT_EQ(parity_trace_total(), expected) << "armed " << on;
    }
    parity_trace_arm(0);
    parity_trace_reset();
    diag_set_links(nullptr);
}

}  // namespace
