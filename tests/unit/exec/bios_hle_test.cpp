// BIOS high-level emulation front: the start-up plan, the event tier on an EvCB table in guest
// RAM, boot skip of the shell and the call ring.
#include <string>

#include "runtime/bus/interrupts.h"
#include "runtime/exec/bios_hle.h"
#include "tests/unit/exec/exec_fixture.h"

namespace {

using exec_test::Exec;

constexpr uint32_t kTable = 0x80007400u;
constexpr uint32_t kAnchor = 0x00000728u;
uint32_t g_handler_calls, g_handler_ra, g_handler_phase;

void event_handler(CPUState* c) {
    g_handler_calls += 1;
    g_handler_ra = c->gpr[31];
    g_handler_phase = static_cast<uint32_t>(g_exec_phase);
    c->pc = c->gpr[31];
}

// A handler that uses the argument registers for itself, as compiled C code may.
void clobbering_handler(CPUState* c) {
    g_handler_calls += 1;
    c->gpr[4] = 0x12345678u;
    c->gpr[5] = 0x9ABCDEF0u;
    c->pc = c->gpr[31];
}

class Hle : public Exec {
protected:
    void SetUp() override {
        Exec::SetUp();
        static const PsxDispatchRow rows[] = {{0x6000u, 0, event_handler}, {0x6100u, 0, clobbering_handler}};
        use_rows(rows, 2);
        image_.deliver_event_ret = kAnchor;
        image_.shell_entry_phys = 0x30000u;
        // Activation turns the front off, so every test on this fixture configures it afterwards;
        // the image's fields are set first.
        psx_bios_activate(&backend_);
        psx_bios_hle_reset_ring_for_tests();
        g_handler_calls = 0;
        g_handler_ra = 0;
        // The table's address is kept at 0x120 and its size in bytes at 0x124: 4 * 28 = 112 for
        // four blocks.
        poke(0x80000120u, kTable);
        poke(0x80000124u, 4 * 28);
    }
    // A block is 28 bytes, of which the first five words are written; block 2 starts at
    // 0x80007438. In these tests status 0 is free, 0x1000 disabled, 0x2000 enabled and 0x4000
    // delivered, while mode 0x1000 calls the handler and 0x2000 marks the status.
    void evcb(uint32_t i, uint32_t cls, uint32_t status, uint32_t spec, uint32_t mode, uint32_t handler) {
        const uint32_t e = kTable + i * 28;
        poke(e, cls);
        poke(e + 4, status);
        poke(e + 8, spec);
        poke(e + 12, mode);
        poke(e + 16, handler);
    }
    uint32_t status(uint32_t i) { return peek(kTable + i * 28 + 4); }
    // One B0 call through the hook: answers whether it was carried out, v0 and the cycles charged.
    int b0(uint32_t f, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t* v0, uint64_t* cycles) {
        // The function number travels in t1 and the arguments in a0 to a3. v0 starts with a marker
        // value, so a call that is not carried out can be seen to have left it alone.
        cpu.gpr[9] = f;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        cpu.gpr[31] = 0x80010100u;
        cpu.gpr[2] = 0x5A5A5A5Au;
        // Cycles collect in a batch before they reach the clock. Flushing here keeps earlier ones
        // out of the count, and flushing after the call brings its own in.
        psx_cyc_batch_flush();
        const uint64_t before = psx_get_cycle_count();
        const int handled = g_psx_bios_hle_hook ? g_psx_bios_hle_hook(&cpu, 0xB0u) : 0;
        psx_cyc_batch_flush();
        *cycles = psx_get_cycle_count() - before;
        *v0 = cpu.gpr[2];
        return handled;
    }
};

TEST(HlePlan, RequestsBecomeFlags) {
    struct Case {
        PsxBiosHleRequest in;
        PsxBiosHlePlan out;
    };
    const Case cases[] = {
        // tier, keep intro, skip, anchor, shell, entry known
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},  // the event tier implies boot skip unless the intro is kept
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},
        {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},  // no anchor: tier unavailable, boot skip still on
        {{0, 0, 1, 0, 0, 1}, {0, 0, 0, 1}},  // no shell: boot skip unavailable
        {{0, 0, 1, 0, 1, 0}, {0, 0, 0, 0}},  // entry unknown: nothing about boot skip
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Starting from 9 shows that the plan writes all four flags, zeros included.
        PsxBiosHlePlan p{9, 9, 9, 9};
        psx_bios_hle_plan(&p, &c.in);
        EXPECT_EQ(p.event_tier_on, c.out.event_tier_on);
        EXPECT_EQ(p.boot_skip_on, c.out.boot_skip_on);
        EXPECT_EQ(p.event_tier_unavailable, c.out.event_tier_unavailable);
        EXPECT_EQ(p.boot_skip_unavailable, c.out.boot_skip_unavailable);
    }
}

TEST_F(Hle, EventTierNeedsTheImagesAnchor) {
    psx_bios_hle_configure(1, 0);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    EXPECT_NE(g_psx_bios_hle_hook, nullptr);
    // Handlers are called with this address in ra. Without it the tier stays off: no hook is
    // installed and the name falls back to LLE.
    image_.deliver_event_ret = 0;
    psx_bios_activate(&backend_);  // activation turns the front off
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    psx_bios_hle_configure(1, 0);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
    EXPECT_EQ(psx_bios_hle_enabled(), 0u);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

TEST_F(Hle, OpenEventTakesTheFirstFreeBlockOrAnswersAllOnes) {
    psx_bios_hle_configure(1, 0);
    for (uint32_t i = 0; i < 4; ++i) evcb(i, 0, 0x2000u, 0, 0, 0);
    evcb(2, 0, 0, 0, 0, 0);
    uint32_t v0;
    uint64_t cycles;
    // The search reads blocks 0, 1 and 2, so it costs 40 + 6 * 3 = 58 cycles. The handle is
    // 0xF1000000 plus the index, and the new block starts disabled. The failed call below searches
    // all four, for 64 cycles.
    ASSERT_EQ(b0(8, 0xF2000003u, 2, 0x2000u, 0x6000u, &v0, &cycles), 1);
    EXPECT_EQ(v0, 0xF1000002u);
    EXPECT_EQ(cycles, 40u + 6u * 3u);
    EXPECT_EQ(peek(kTable + 2 * 28), 0xF2000003u);
    EXPECT_EQ(peek(kTable + 2 * 28 + 8), 2u);
    EXPECT_EQ(peek(kTable + 2 * 28 + 12), 0x2000u);
    EXPECT_EQ(peek(kTable + 2 * 28 + 16), 0x6000u);
    EXPECT_EQ(status(2), 0x1000u);
    // Now full.
    ASSERT_EQ(b0(8, 1, 2, 3, 4, &v0, &cycles), 1);
    EXPECT_EQ(v0, 0xFFFFFFFFu);
    EXPECT_EQ(cycles, 40u + 6u * 4u);
}

TEST_F(Hle, TestEnableDisableAndCloseChangeTheStatus) {
    psx_bios_hle_configure(1, 0);
    evcb(1, 5, 0x4000u, 6, 0x2000u, 0);
    evcb(3, 5, 0, 6, 0x2000u, 0);
    uint32_t v0;
    uint64_t cycles;
    ASSERT_EQ(b0(11, 0xF1000001u, 0, 0, 0, &v0, &cycles), 1);
    EXPECT_EQ(v0, 1u);
    EXPECT_EQ(status(1), 0x2000u);
    EXPECT_EQ(cycles, 40u);
    b0(11, 0xF1000001u, 0, 0, 0, &v0, &cycles);
    EXPECT_EQ(v0, 0u);
    struct Case {
        uint32_t f, index, v0, status, cycles;
    };
    // The rows run in order on one table: block 1 goes from 0x2000 to 0x1000, back to 0x2000, then
    // to 0 when closed. Block 3 is free, and the calls on it still answer 1.
    const Case cases[] = {
        {13, 1, 1, 0x1000u, 40}, {12, 1, 1, 0x2000u, 40}, {12, 3, 1, 0, 40},  // a free block stays free
        {13, 3, 1, 0, 40},       {9, 1, 1, 0, 36},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(b0(c.f, 0xF1000000u | c.index, 0, 0, 0, &v0, &cycles), 1);
        EXPECT_EQ(v0, c.v0) << c.f;
        EXPECT_EQ(status(c.index), c.status) << c.f;
        EXPECT_EQ(cycles, c.cycles) << c.f;
    }
}

TEST_F(Hle, DeliverEventMarksOrCallsOnlyMatchingEnabledBlocks) {
    psx_bios_hle_configure(1, 0);
    evcb(0, 0xF2000003u, 0x2000u, 2, 0x2000u, 0);        // marked
    evcb(1, 0xF2000003u, 0x1000u, 2, 0x2000u, 0);        // disabled: untouched
    evcb(2, 0xF2000003u, 0x2000u, 2, 0x1000u, 0x6000u);  // handler called
    evcb(3, 0xF2000003u, 0x2000u, 4, 0x2000u, 0);        // other spec
    uint32_t v0;
    uint64_t cycles;
    // Class, spec and enabled status must all match. Block 0 is marked because of its mode; block
    // 2 runs its handler and stays enabled. The floor of 36 + 12 * 4 = 84 cycles covers the four
    // blocks searched.
    ASSERT_EQ(b0(7, 0xF2000003u, 2, 0, 0, &v0, &cycles), 1);
    EXPECT_EQ(v0, 0u);
    EXPECT_EQ(status(0), 0x4000u);
    EXPECT_EQ(status(1), 0x1000u);
    EXPECT_EQ(status(2), 0x2000u);
    EXPECT_EQ(status(3), 0x2000u);
    EXPECT_EQ(g_handler_calls, 1u);
    EXPECT_EQ(g_handler_ra, kAnchor);
    EXPECT_EQ(g_handler_phase, 3u);
    EXPECT_EQ(cpu.gpr[31], 0x80010100u);  // the caller's ra is back
    EXPECT_GE(cycles, 36u + 12u * 4u);    // plus whatever the handler ran
}

TEST_F(Hle, DeliverEventMatchesLaterBlocksWithTheArgumentsOfTheCall) {
    psx_bios_hle_configure(1, 0);
    evcb(0, 0xF0000011u, 0x2000u, 0x20u, 0x1000u, 0x6100u);
    evcb(1, 0xF0000011u, 0x2000u, 0x20u, 0x1000u, 0x6100u);
    evcb(2, 0xF0000011u, 0x2000u, 0x20u, 0x2000u, 0);
    evcb(3, 0x12345678u, 0x2000u, 0x9ABCDEF0u, 0x2000u, 0);  // matches only the clobbered registers
    uint32_t v0;
    uint64_t cycles;
    // The first handler call overwrites a0 and a1. A search that used them from then on would miss
    // blocks 1 and 2 and mark block 3; two handler calls and a mark on block 2 show that the
    // original arguments were kept.
    ASSERT_EQ(b0(7, 0xF0000011u, 0x20u, 0, 0, &v0, &cycles), 1);
    EXPECT_EQ(g_handler_calls, 2u);
    EXPECT_EQ(status(2), 0x4000u);
    EXPECT_EQ(status(3), 0x2000u);
}

TEST_F(Hle, MalformedTablesAndOtherFunctionsGoToTheBios) {
    psx_bios_hle_configure(1, 0);
    uint32_t v0;
    uint64_t cycles;
    struct Case {
        uint32_t base, size, f;
    };
    // 114716 bytes are 4097 whole blocks, so that size is refused for being too large, while 27 is
    // less than one block. The last three rows have a good table but functions the tier leaves to
    // the BIOS.
    const Case cases[] = {{0, 112, 8},       {kTable, 27, 8},  {kTable, 114716, 8},
                          {kTable, 112, 10}, {kTable, 112, 6}, {kTable, 112, 14}};
    for (const Case& c : cases) {
        poke(0x80000120u, c.base);
        poke(0x80000124u, c.size);
        EXPECT_EQ(b0(c.f, 0, 0, 0, 0, &v0, &cycles), 0) << c.size << " " << c.f;
        EXPECT_EQ(v0, 0x5A5A5A5Au);
    }
}

TEST_F(Hle, RepeatedIdenticalCallsShareOneRecord) {
    psx_bios_hle_configure(1, 0);
    uint32_t v0;
    uint64_t cycles;
    for (int i = 0; i < 3; ++i) b0(0x3F, 1, 2, 3, 4, &v0, &cycles);
    // The sequence counts records, not calls: three equal calls leave it at 1 with repeat 3.
    // Numbering starts at 0, so after the differing call records 0 and 1 exist and 2 is null.
    ASSERT_EQ(psx_hle_ring_seq(), 1u);
    const PsxHleCallRecord* r = psx_hle_ring_entry(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->vector, 0xB0u);
    EXPECT_EQ(r->function, 0x3Fu);
    EXPECT_EQ(r->repeat, 3u);
    EXPECT_EQ(r->outcome, 0u);
    EXPECT_EQ(r->a3, 4u);
    b0(0x3F, 1, 2, 3, 5, &v0, &cycles);  // one argument differs: a new record
    EXPECT_EQ(psx_hle_ring_seq(), 2u);
    EXPECT_EQ(psx_hle_ring_entry(2), nullptr);
}

TEST_F(Hle, ShellIsSkippedOnceWithBootSkip) {
    psx_bios_hle_configure(0, 1);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1u);
    cpu.gpr[2] = 7;
    // Here the second argument is the shell's entry address, not a call vector. The first call is
    // answered with v0 = 0 in place of running the shell, and is recorded with outcome 2.
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu, 0x30000u), 1);
    EXPECT_EQ(cpu.gpr[2], 0u);
    const PsxHleCallRecord* r = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->outcome, 2u);
    EXPECT_EQ(r->vector, 0x30000u);
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu, 0x30000u), 0);  // the second call runs the shell
    // Without the event tier, B0 calls are logged and passed on.
    uint32_t v0;
    uint64_t cycles;
    EXPECT_EQ(b0(8, 0, 0, 0, 0, &v0, &cycles), 0);
}

}  // namespace
