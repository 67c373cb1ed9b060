// The contract of recompiled game functions, on the units of contract.S: entry and resume
// selection, safe points at branches, the fall-through call and its nesting count, shared bodies
// and their entry wrappers, jump tables, and the tables' lookups.
#include <csetjmp>
#include <cstring>
#include <vector>

#include "diag/frame_history.h"
#include "generated/recomp_contract_units/recomp_contract_units_funcs.h"
#include "runtime/links/diag_links.h"
#include "runtime/exec/code_links.h"
#include "runtime/exec/recomp_runtime.h"
#include "runtime/exec/safe_point.h"
#include "tests/unit/exec/exec_fixture.h"

namespace {

struct SliceSeen {
    uint32_t block, count, pc;
    int32_t defer;
    uint32_t batch;
};
std::vector<SliceSeen> g_slices;
std::vector<uint32_t> g_checks;
uint32_t g_bail_block;

// Watches on the generated code's neighbours: the block-head slice test, the idle note that
// the safe point makes whenever nothing is pending, and the precise-geometry hooks.
int watch_slice(CPUState* ctx, uint32_t block, uint32_t count, int) {
    g_slices.push_back({block, count, ctx->pc, g_psx_cyc_bb_defer, g_psx_cyc_batch});
    return block == g_bail_block;
}
int idle_skip_on(void) { return 1; }
void watch_idle_note(CPUState*, uint32_t pc) { g_checks.push_back(pc); }

struct HookCall {
    char kind;
    uint32_t word, a, b, c, d;
    uint32_t pending_reg, pending_credit;
};
std::vector<HookCall> g_hooks;

void watch_alu(CPUState* ctx, uint32_t w, uint32_t r, uint32_t a, uint32_t b) {
    g_hooks.push_back({'A', w, r, a, b, 0, ctx->ld_pending_reg, ctx->ld_pending_credit});
}
void watch_load(CPUState*, uint32_t w, uint32_t addr, uint32_t v) { g_hooks.push_back({'L', w, addr, v, 0, 0, 0, 0}); }
void watch_store(CPUState*, uint32_t w, uint32_t addr, uint32_t v) { g_hooks.push_back({'S', w, addr, v, 0, 0, 0, 0}); }
void watch_muldiv(CPUState*, uint32_t w, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt) {
    g_hooks.push_back({'M', w, hi, lo, rs, rt, 0, 0});
}
void watch_cop2(CPUState*, uint32_t w, uint32_t v, uint32_t addr) { g_hooks.push_back({'C', w, v, addr, 0, 0, 0, 0}); }

constexpr PsxCodeLinks kWatchCode = {
    .slice_block = watch_slice,
    .pgxp_load = watch_load,
    .pgxp_store = watch_store,
    .pgxp_alu = watch_alu,
    .pgxp_muldiv = watch_muldiv,
    .pgxp_cop2 = watch_cop2,
};
constexpr SafePointLinks kWatchSafePoint = {
    .idle_skip_enabled = idle_skip_on,
    .idle_note_check = watch_idle_note,
};

}  // namespace

namespace {

constexpr uint32_t kEntry = 0x80010000u, kNotTaken = 0x8001000Cu, kSkip = 0x80010014u;
constexpr uint32_t kFnB = 0x80010020u, kFnBResume = 0x80010028u;
constexpr uint32_t kFall = 0x80010034u, kFnC = 0x8001003Cu;
constexpr uint32_t kSh1 = 0x8001004Cu, kSh2 = 0x80010058u, kShMid = 0x80010060u;
constexpr uint32_t kReturn = 0x80012340u;

class Recomp : public exec_test::Exec {
protected:
    void SetUp() override {
        static const PsxGameCodeTables* const tables = psx_game_code_tables();  // from the units
        Exec::SetUp();
        ASSERT_NE(tables, nullptr);
        t = tables;
        std::memcpy(g_psx_ram + (t->text_image_base & g_psx_ram_mask), t->text_image, t->text_image_size);
        dirty_ram_register_text_image(t->text_image_base & g_psx_ram_mask, t->text_image, t->text_image_size);
        psx_game_code_set_tables(t);
        g_slices.clear();
        g_checks.clear();
        g_bail_block = 0;
        g_psx_precise_slice = 1;
        g_psx_cyc_bb_defer = 0;
        cpu.gpr[31] = kReturn;
        psx_code_set_links(&kWatchCode);
        psx_safe_point_set_links(&kWatchSafePoint);
    }
    void TearDown() override {
        psx_code_set_links(nullptr);
        psx_safe_point_set_links(nullptr);
        g_psx_precise_slice = 0;
        Exec::TearDown();
    }
    const PsxGameCodeTables* t = nullptr;
};

TEST_F(Recomp, UnknownPcRunsFromTheEntryAndRecordsIt) {
    for (uint32_t pc : {0u, 0x12345678u, kFnBResume /* a key of another function */}) {
        cpu.pc = pc;
        g_psx_last_fn_entry = 0;
        std::memset(cpu.gpr + 8, 0, 5 * 4);
        func_80010000(&cpu);
        EXPECT_EQ(g_psx_last_fn_entry, kEntry) << std::hex << pc;
        EXPECT_EQ(cpu.gpr[8], 5u);
        EXPECT_EQ(cpu.gpr[9], 7u);
        EXPECT_EQ(cpu.gpr[10], 9u);
        EXPECT_EQ(cpu.gpr[12], 13u);
        EXPECT_EQ(cpu.pc, kReturn);
        EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    }
}

TEST_F(Recomp, ResumeKeyContinuesAtItsBlockWithoutTouchingTheEntry) {
    cpu.pc = kSkip;
    g_psx_last_fn_entry = 0xDEADBEEFu;
    func_80010000(&cpu);
    EXPECT_EQ(g_psx_last_fn_entry, 0xDEADBEEFu);
    EXPECT_EQ(cpu.gpr[8], 0u) << "the entry block did not run";
    EXPECT_EQ(cpu.gpr[12], 13u);
    ASSERT_FALSE(g_slices.empty());
    EXPECT_EQ(g_slices[0].block, kSkip);
    EXPECT_EQ(g_slices[0].pc, 0u) << "pc is cleared before the first instruction";
    EXPECT_EQ(cpu.pc, kReturn);
}

TEST_F(Recomp, NotTakenBranchPassesASafePoint) {
    func_80010000(&cpu);
    // The branch's fall-through block, then the return.
    EXPECT_EQ(g_checks, (std::vector<uint32_t>{kNotTaken, kReturn}));
    // Blocks begin with the slice test and its instruction count (a branch counts its delay slot).
    ASSERT_EQ(g_slices.size(), 3u);
    EXPECT_EQ(g_slices[0].block, kEntry);
    EXPECT_EQ(g_slices[0].count, 3u);
    EXPECT_EQ(g_slices[1].block, kNotTaken);
    EXPECT_EQ(g_slices[1].count, 2u);
    EXPECT_EQ(g_slices[2].block, kSkip);
    EXPECT_EQ(g_slices[2].count, 3u);
}

TEST_F(Recomp, CallLeavesWithItsTargetAndResumesAtTheReturnAddress) {
    func_80010020(&cpu);
    EXPECT_EQ(cpu.pc, kFnC);
    EXPECT_EQ(cpu.gpr[31], kFnBResume);
    EXPECT_EQ(g_checks.back(), kFnC);
    cpu.gpr[31] = kReturn;
    cpu.pc = kFnBResume;
    func_80010020(&cpu);
    EXPECT_EQ(cpu.gpr[16], 1u);
    EXPECT_EQ(cpu.pc, kReturn);
}

TEST_F(Recomp, FallThroughCallsTheNextFunctionWithoutFlushing) {
    psx_cyc_batch_flush();
    const uint64_t before = psx_cycle_count;
    func_80010034(&cpu);
    ASSERT_EQ(g_slices.size(), 2u);
    EXPECT_EQ(g_slices[0].block, kFall);
    EXPECT_EQ(g_slices[0].defer, 1);
    EXPECT_EQ(g_slices[1].block, kFnC);
    EXPECT_EQ(g_slices[1].defer, 2) << "the callee runs nested in the caller";
    EXPECT_GT(g_slices[1].batch, 0u) << "the caller's cycles were not flushed at the fall-through";
    EXPECT_EQ(g_checks, (std::vector<uint32_t>{kReturn})) << "no safe point at the fall-through";
    EXPECT_EQ(cpu.gpr[19], 4u);
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_GT(psx_cycle_count, before);
}

TEST_F(Recomp, EpilogueFlushesOnlyWhenTheOutermostFunctionReturns) {
    // The callee's epilogue inside a caller (depth 2 -> 1) keeps the batch; the outermost one
    // (1 -> 0) folds it into the clock. The slice bail leaves through the epilogue alone.
    struct Case {
        int32_t depth_before;
        int32_t depth_after;
        bool flushed;
    };
    for (const Case& c : {Case{1, 1, false}, Case{0, 0, true}}) {
        psx_cyc_batch_flush();
        g_bail_block = kFnC;
        g_psx_cyc_bb_defer = c.depth_before;
        g_psx_cyc_batch = 7;
        g_psx_cyc_batch_limit = 0;
        const uint64_t before = psx_cycle_count;
        cpu.pc = 0;
        func_8001003C(&cpu);
        EXPECT_EQ(g_psx_cyc_bb_defer, c.depth_after);
        EXPECT_EQ(cpu.pc, 0u) << "a bail leaves pc as it was";
        EXPECT_EQ(cpu.gpr[19], 0u) << "the block did not run";
        EXPECT_EQ(g_psx_cyc_batch, c.flushed ? 0u : 7u);
        EXPECT_EQ(psx_cycle_count - before, c.flushed ? 7u : 0u);
    }
    g_psx_cyc_bb_defer = 0;
    psx_cyc_batch_flush();
}

TEST_F(Recomp, FallThroughIntoChangedTextReturnsToTheDispatcher) {
    const uint32_t old = psx_read_word(kFnC + 4);
    psx_write_word(kFnC + 4, 0x24140063u);  // the guest rewrites fn_c: addiu s4, zero, 99
    func_80010034(&cpu);
    EXPECT_EQ(cpu.pc, kFnC);
    EXPECT_EQ(cpu.gpr[19], 0u) << "fn_c was not run natively";
    EXPECT_EQ(cpu.gpr[18], 3u) << "fn_fall itself ran";
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, kFnC), 0);
    psx_write_word(kFnC + 4, old);
}

TEST_F(Recomp, SharedBodyRunsEachEntryAndResumesByPc) {
    cpu.gpr[2] = 0;
    func_8001004C(&cpu);
    EXPECT_EQ(cpu.gpr[2], 1u) << "sh1 branches past sh2's additions";
    EXPECT_EQ(g_psx_last_fn_entry, kSh1);
    EXPECT_EQ(cpu.pc, kReturn);

    cpu.gpr[2] = 0;
    func_80010058(&cpu);
    EXPECT_EQ(cpu.gpr[2], 6u);
    EXPECT_EQ(g_psx_last_fn_entry, kSh2);

    cpu.gpr[2] = 40;
    cpu.pc = kShMid;  // a block of the range, reached through a wrapper
    func_80010058(&cpu);
    EXPECT_EQ(cpu.gpr[2], 40u);
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(g_psx_last_fn_entry, kSh2) << "the wrapper records its entry on a resume too";
    EXPECT_EQ(g_psx_cyc_bb_defer, 0) << "bodies and wrappers leave the nesting count alone";
}

TEST_F(Recomp, SharedBodyRefusesAForeignEntry) {
    psx_cyc_batch_flush();
    const uint64_t before = psx_get_cycle_count();
    for (uint32_t entry : {kSh1 + 4, kFnC, 0u}) {
        cpu.pc = kShMid;
        cpu.gpr[2] = 77;
        psx_alias_body_8001004C(&cpu, entry);
        EXPECT_EQ(cpu.pc, 0u) << std::hex << entry;
        EXPECT_EQ(cpu.gpr[2], 77u);
    }
    EXPECT_EQ(psx_get_cycle_count(), before) << "nothing is charged";
    EXPECT_TRUE(g_slices.empty());
}

TEST_F(Recomp, JumpTableCasesStayInTheFunction) {
    const uint32_t base = 0x80010068u;
    for (uint32_t sel = 0; sel < 4; ++sel) {
        g_checks.clear();
        cpu.gpr[4] = sel;
        cpu.gpr[3] = 0;
        cpu.pc = 0;
        func_80010068(&cpu);
        EXPECT_EQ(cpu.pc, kReturn) << sel;
        EXPECT_EQ(cpu.gpr[3], sel < 3 ? 100u + sel : 0u) << sel;
        if (sel < 3) {
            // The case block's safe point comes straight after the table jump, in this function.
            ASSERT_GE(g_checks.size(), 2u);
            EXPECT_EQ(g_checks[1], base + 40 + 8 * sel) << sel;
        }
    }
}

TEST_F(Recomp, TablesMapEntriesAndResumePointsOnly) {
    struct Case {
        uint32_t address;
        int entry, native;
    };
    const Case cases[] = {
        {kEntry, 1, 1},      {kFnBResume, 1, 1},  {kFnBResume - 4, 0, 0},  // a delay slot
        {kEntry + 2, 0, 0},  {0xA0010000u, 0, 0}, {0x00010000u, 0, 0},     // other segments
        {0x8000FFFCu, 0, 0}, {kShMid, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(psx_game_is_function_entry(c.address), c.entry) << std::hex << c.address;
        EXPECT_EQ(psx_game_text_native_ok(c.address), c.native) << std::hex << c.address;
    }
    // Every row is an entry (resume 0) or a block resuming at its own address.
    for (uint32_t i = 0; i < t->row_count; ++i) {
        const PsxGameDispatchRow& r = t->rows[i];
        EXPECT_TRUE(r.resume == 0 || r.resume == r.address) << std::hex << r.address;
        if (i) {
            EXPECT_LT(t->rows[i - 1].address, r.address);
        }
        ASSERT_LT(r.first_range, t->range_count - 1);
        const PsxGameCodeRange& g = t->ranges[r.first_range];
        EXPECT_TRUE(r.address >= g.start && r.address < g.start + g.length) << std::hex << r.address;
    }
    EXPECT_EQ(t->ranges[t->range_count - 1].length, 0u);
}

TEST_F(Recomp, DispatchEnterEntryRowsWithPcZeroAndResumeRowsWithTheirAddress) {
    fntrace_set_game_range(kEntry, 0);
    cpu.gpr[16] = 0;
    cpu.gpr[31] = 0;  // fn_b's return ends the dispatch
    g_psx_last_fn_entry = 0x1111u;
    psx_dispatch(&cpu, kFnBResume);
    EXPECT_EQ(cpu.gpr[16], 1u) << "resumed after the call";
    EXPECT_EQ(g_psx_last_fn_entry, 0x1111u) << "resume rows leave the entry alone";
    EXPECT_GT(g_psx_game_native_dispatches, 0u);
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, kFnC);
    EXPECT_EQ(g_psx_last_fn_entry, kFnC);
}

TEST_F(Recomp, HooksGetTheValuesBeforeTheInstructionAndItsResult) {
    const uint32_t buf = 0x80020000u;
    psx_write_word(buf, 0xAABBCCDDu);
    cpu.gpr[4] = buf;
    cpu.gpr[8] = 0x12345678u;  // t0
    cpu.gpr[9] = 0x00000003u;  // t1
    cpu.cop0[PSX_COP0_SR] = 0x0000040Cu;
    g_hooks.clear();
    g_pgxp_active = 1;
    func_800100AC(&cpu);
    g_pgxp_active = 0;
    ASSERT_EQ(g_hooks.size(), 7u);
    const uint32_t sum = 0x1234567Bu;
    // ADDU: result, rs and rt as they were before.
    EXPECT_EQ(g_hooks[0].kind, 'A');
    EXPECT_EQ(g_hooks[0].a, sum);
    EXPECT_EQ(g_hooks[0].b, 0x12345678u);
    EXPECT_EQ(g_hooks[0].c, 3u);
    // SB writes the low byte; the hook gets the whole register.
    EXPECT_EQ(g_hooks[1].kind, 'S');
    EXPECT_EQ(g_hooks[1].a, buf);
    EXPECT_EQ(g_hooks[1].b, sum);
    EXPECT_EQ(psx_read_word(buf), 0xAABBCC7Bu);
    // MULT: new hi and lo, then the operands.
    EXPECT_EQ(g_hooks[2].kind, 'M');
    const uint64_t prod = uint64_t{sum} * 3u;
    EXPECT_EQ(g_hooks[2].a, static_cast<uint32_t>(prod >> 32));
    EXPECT_EQ(g_hooks[2].b, static_cast<uint32_t>(prod));
    EXPECT_EQ(g_hooks[2].c, sum);
    EXPECT_EQ(g_hooks[2].d, 3u);
    // LUI passes 0, 0; SLL passes rt and the shift amount.
    EXPECT_EQ(g_hooks[3].a, 0x12340000u);
    EXPECT_EQ(g_hooks[3].b, 0u);
    EXPECT_EQ(g_hooks[3].c, 0u);
    EXPECT_EQ(g_hooks[4].a, 0x30u);
    EXPECT_EQ(g_hooks[4].b, 3u);
    EXPECT_EQ(g_hooks[4].c, 4u);
    // LWL at buf + 1 merges the aligned word's low half into t1's high half.
    EXPECT_EQ(g_hooks[5].kind, 'L');
    EXPECT_EQ(g_hooks[5].a, buf + 1);
    EXPECT_EQ(g_hooks[5].b, 0xCC7B0003u);
    EXPECT_EQ(cpu.gpr[9], 0xCC7B0003u);
    // MFC0 of SR: its value, and t4 is the load in flight with no credit.
    EXPECT_EQ(g_hooks[6].kind, 'A');
    EXPECT_EQ(g_hooks[6].a, 0x40Cu);
    EXPECT_EQ(g_hooks[6].pending_reg, 12u);
    EXPECT_EQ(g_hooks[6].pending_credit, 0u);
    EXPECT_EQ(cpu.gpr[12], 0x40Cu);
    EXPECT_EQ(cpu.pc, kReturn);
}

jmp_buf g_stop_jmp;
uint32_t g_store_pc_seen;
// A write that ends the program from inside the store, as a fatal stop would.
void stopping_write_byte(uint32_t, uint32_t) {
    g_store_pc_seen = g_debug_last_store_pc;
    longjmp(g_stop_jmp, 1);
}

TEST_F(Recomp, StorePublishesItsAddressBeforeTheWriteThatStopsTheProgram) {
    cpu.gpr[4] = 0x80020000u;
    g_debug_last_store_pc = 0;
    g_store_pc_seen = 0;
    const PsxWriteFn saved = cpu.write_byte;
    cpu.write_byte = stopping_write_byte;
    if (setjmp(g_stop_jmp) == 0) {
        func_800100AC(&cpu);
        ADD_FAILURE() << "the store did not reach the write callback";
    }
    cpu.write_byte = saved;
    // hooks_fn: ADDU at 0x800100AC, then the SB at 0x800100B0.
    EXPECT_EQ(g_store_pc_seen, 0x800100B0u);
    EXPECT_EQ(g_debug_last_store_pc, 0x800100B0u);
}

// A block's entry tests the exact-path switches as one group: each, set by its own name, must
// be seen there.
TEST(ExactSwitches, EachSwitchSetByItsNameTurnsTheGroupOn) {
    const struct {
        int32_t* name;
        int32_t on;
        const char* what;
    } cases[] = {
        {&g_pgxp_active, 1, "precise geometry"},
        {&g_psx_precise_slice, 1, "precise interrupt slices"},
        {&g_event_step_conservative, 1, "conservative event stepping"},
        {&g_ls_replay_active, 1, "load/store shadow replay"},
        {&psx_in_device_service, 1, "inside the device service"},
        {&g_ls_mode, 2, "load/store verifier replaying"},
        {&g_ds_recording, 1, "data shards recording"},
        {&g_psx_read_watch_exact, 1, "RAM read watch"},
    };
    ASSERT_TRUE(psx_exact_switches_off());
    for (const auto& c : cases) {
        *c.name = c.on;
        EXPECT_FALSE(psx_exact_switches_off()) << c.what;
        *c.name = 0;
        EXPECT_TRUE(psx_exact_switches_off()) << c.what;
    }
}

// A fast copy's line miss is the general fetch's miss (3 cycles plus one per word fetched from
// pc to the line's end, 4 uncached, the pending batch and the copy's own k cycles folded in,
// the selected credit spent); the copy goes on only where its load-delay state and what its
// entry test found still hold, with its k cycles taken back out of the clock.
TEST_F(Recomp, AFastCopysMissChargesAsTheGeneralFetchAndGoesOnWhereItsTestsHold) {
    struct Row {
        const char* what;
        uint32_t pc, batch, k, terms;
        uint8_t credit0;     // ld_credit[0] as the miss finds it
        bool cached;         // pc's tag already in place
        int32_t icache;      // g_psx_icache_active
        bool due;            // the charge reaches the device deadline
        int32_t load_delay;  // g_psx_load_delay as a service leaves it
        bool goes_on;
        uint64_t clock;           // psx_cycle_count gained
        uint32_t batch_after, limit_after;  // the limit set to 77 before
    } rows[] = {
        {"word 2 misses: 5 cycles and the batch charged, k taken back", 0x80010008u, 3, 2, 0, 0, false, 1, false, 1,
         true, 3 + 5, 0, 0},
        {"nothing batched: the limit stays", 0x80010008u, 0, 0, 0, 0, false, 1, false, 1, true, 5, 0, 77},
        {"word 0 fetches the whole line", 0x80010010u, 0, 1, 0, 0, false, 1, false, 1, true, 7, 0, 0},
        {"uncached: 4 cycles", 0xA0010008u, 3, 2, 0, 0, false, 1, false, 1, true, 3 + 4, 0, 0},
        {"credit 0 not spent: the general copy's state, k charged", 0x80010008u, 3, 2, PSX_MISS_CREDIT0, 1, false, 1,
         false, 1, false, 3 + 2 + 5, 0, 0},
        {"credit 0 spent, as the test asks", 0x80010008u, 3, 2, PSX_MISS_CREDIT0, 0, false, 1, false, 1, true, 3 + 5, 0,
         0},
        {"the line cached: nothing charged, the batch left", 0x80010008u, 3, 2, 0, 0, true, 1, false, 1, false, 0, 5,
         77},
        {"the cache model off: nothing charged", 0x80010008u, 3, 2, 0, 0, false, 0, false, 1, false, 0, 5, 77},
        {"the devices served, the timing kept", 0x80010008u, 3, 2, PSX_MISS_DELAY_ON, 0, false, 1, true, 1, true,
         3 + 5, 0, 0},
        {"the devices served, the load delay gone", 0x80010008u, 3, 2, PSX_MISS_DELAY_ON, 0, false, 1, true, 0, false,
         3 + 2 + 5, 0, 0},
    };
    const int32_t icache = g_psx_icache_active, load_delay = g_psx_load_delay;
    g_psx_precise_slice = 0;  // a fast copy runs with every exact-path switch off
    for (const Row& r : rows) {
        psx_icache_reset();
        psx_cpu_timing_reset(&cpu);
        psx_devices_service_to_now();
        g_psx_icache_active = r.icache;
        g_psx_load_delay = r.due ? r.load_delay : 1;
        g_psx_cyc_bb_defer = 1;
        cpu.ld_credit[0] = r.credit0;
        const uint32_t slot = (r.pc & 0xFFCu) >> 2;
        if (r.cached) g_psx_icache_tv[slot] = r.pc;
        g_psx_cyc_batch = r.batch;
        g_psx_cyc_batch_limit = 77;
        const uint64_t before = psx_cycle_count;
        const uint32_t miss = r.pc >= 0xA0000000u ? 4u : 7u - ((r.pc >> 2) & 3u);  // 3 + words fetched
        const uint64_t charged = before + r.batch + r.k + miss;
        psx_next_service_cycle = r.due ? charged : charged + 1000;
        EXPECT_EQ(psx_recomp_fast_miss(&cpu, r.pc, r.k, r.terms), r.goes_on) << r.what;
        EXPECT_EQ(psx_cycle_count - before, r.clock) << r.what;
        EXPECT_EQ(g_psx_cyc_batch, r.batch_after) << r.what;
        EXPECT_EQ(g_psx_cyc_batch_limit, r.limit_after) << r.what;
        EXPECT_EQ(psx_devices_synced_cycle(), r.due ? charged : before) << r.what;
        const bool missed = r.icache == 1 && !r.cached;
        if (missed && r.pc < 0xA0000000u) {
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t word = (r.pc & 0xFFFFFFF0u) | (4 * i);
                const uint32_t want = word | (word < r.pc ? 2u : 0u);  // the words before pc not valid
                EXPECT_EQ(g_psx_icache_tv[(word & 0xFFCu) >> 2], want) << r.what << " word " << i;
            }
        } else if (!r.cached) {
            EXPECT_EQ(g_psx_icache_tv[slot], 1u) << r.what;  // tags untouched
        }
        EXPECT_EQ(cpu.ld_credit_sel, 0) << r.what;
    }
    g_psx_icache_active = icache;
    g_psx_load_delay = load_delay;
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
}

std::vector<std::pair<uint32_t, uint32_t>> g_reads;

// While the debug server watches RAM word reads, compiled loads reach the bus, which tells the
// watch of each, with the timing a fast copy would otherwise take.
TEST_F(Recomp, WordLoadsReachTheReadWatch) {
    const uint32_t buf = 0x80020000u;
    psx_write_word(buf, 0x11111111u);
    psx_write_word(buf + 4, 0x22222222u);
    DiagLinks links{};
    links.debug_server_trace_ram_read_watch = [](uint32_t off, uint32_t value) { g_reads.emplace_back(off, value); };
    diag_set_links(&links);
    const int32_t load_delay = g_psx_load_delay;
    g_psx_precise_slice = 0;
    g_psx_load_delay = 1;
    g_psx_cyc_bb_defer = 1;
    for (const bool watched : {false, true}) {
        debug_server_set_read_watch(watched ? 0x20000u : 0, watched ? 0x20008u : 0);
        psx_cpu_timing_reset(&cpu);
        g_reads.clear();
        cpu.gpr[4] = buf;
        cpu.gpr[31] = kReturn;
        func_800100D0(&cpu);
        EXPECT_EQ(cpu.gpr[2], 0x33333333u) << watched;
        EXPECT_EQ(cpu.pc, kReturn) << watched;
        if (watched) {
            const std::vector<std::pair<uint32_t, uint32_t>> want = {{0x20000u, 0x11111111u}, {0x20004u, 0x22222222u}};
            EXPECT_EQ(g_reads, want);
        }
    }
    debug_server_set_read_watch(0, 0);
    diag_set_links(nullptr);
    g_psx_load_delay = load_delay;
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
}

}  // namespace
