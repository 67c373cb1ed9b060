// The interpreter's quiet path (register operations, branches, and loads and stores of RAM and
// the scratchpad, run with the clock held by the run) against its general path, which any hook
// switch selects, and the stores the quiet path must still leave to the bus.
#include <cstring>
#include <vector>

#include "mods/mod_runtime.h"
#include "runtime/bus/text_guard.h"
#include "runtime/links/diag_links.h"
#include "tests/unit/interp/interp_fixture.h"

namespace {

using interp_test::Interp;
using interp_test::kJrRa;
using interp_test::kNop;

constexpr uint32_t kCode = 0x80020000u, kData = 0x80040000u, kReturn = 0x80030000u;
constexpr uint32_t kScratch = 0x1F800000u;

// Three rounds of a loop with loads and stores of every width to RAM and the scratchpad, a
// loaded value used at once and later, a multiply between (the general path), and a
// conditional branch, J and JR, each with a delay slot. a0: data, a1: scratchpad, t8: the JR
// target (kCode + 0x60), t9: the round count.
const std::initializer_list<uint32_t> kLoop = {
    0x8C880000u,  // 00: lw t0, 0(a0)
    0x01084821u,  // 04: addu t1, t0, t0
    0x848A0006u,  // 08: lh t2, 6(a0)
    0x908B0009u,  // 0C: lbu t3, 9(a0)
    0x808C000Bu,  // 10: lb t4, 11(a0)
    0x948D000Eu,  // 14: lhu t5, 14(a0)
    0x888E0011u,  // 18: lwl t6, 17(a0)
    0x988E0014u,  // 1C: lwr t6, 20(a0)
    0xAC890020u,  // 20: sw t1, 32(a0)
    0xA48A0024u,  // 24: sh t2, 36(a0)
    0xA08B0027u,  // 28: sb t3, 39(a0)
    0x8CAF0000u,  // 2C: lw t7, 0(a1)
    0xACB90004u,  // 30: sw t9, 4(a1)
    0x90B00005u,  // 34: lbu s0, 5(a1)
    0x01090018u,  // 38: mult t0, t1
    0x0000A012u,  // 3C: mflo s4
    0x24840004u,  // 40: addiu a0, a0, 4
    0x2739FFFFu,  // 44: addiu t9, t9, -1
    0x1720FFEDu,  // 48: bne t9, zero, 00
    0x8C910000u,  // 4C: lw s1, 0(a0)
    0x08008016u,  // 50: j 58
    0x00119080u,  // 54: sll s2, s1, 2
    0x03000008u,  // 58: jr t8
    kNop,         // 5C
    kJrRa,        // 60
    0x02519821u,  // 64: addu s3, s2, s1
};

// Three rounds of a loop in the last words of kCode's page, a JR to the page's kuseg alias, and
// a JR in the page's last word, whose delay slot is on the next page. t8: the first JR's target,
// t9: the round count.
const std::initializer_list<uint32_t> kPageEnd = {
    0x2739FFFFu,  // FE0: addiu t9, t9, -1
    0x01394821u,  // FE4: addu t1, t1, t9
    0x1720FFFDu,  // FE8: bne t9, zero, FE0
    0x254A0001u,  // FEC: addiu t2, t2, 1
    0x03000008u,  // FF0: jr t8
    0x256B0001u,  // FF4: addiu t3, t3, 1
    0x00096040u,  // FF8: sll t4, t1, 1
    kJrRa,        // FFC
    0x012C9821u,  // 1000: addu s3, t1, t4
};

// Twelve rounds of a RAM load whose credit the next independent instructions spend before its
// register is used, and a byte load used at once, then a taken branch back: the issue step goes
// from a credit in hand to none left and back at every round. t9: the round count.
const std::initializer_list<uint32_t> kCredit = {
    0x8C880000u,  // 00: lw t0, 0(a0)
    0x25290001u,  // 04: addiu t1, t1, 1
    0x254A0002u,  // 08: addiu t2, t2, 2
    0x256B0003u,  // 0C: addiu t3, t3, 3
    0x258C0004u,  // 10: addiu t4, t4, 4
    0x25AD0005u,  // 14: addiu t5, t5, 5
    0x25CE0006u,  // 18: addiu t6, t6, 6
    0x01E87821u,  // 1C: addu t7, t7, t0
    0x90900003u,  // 20: lbu s0, 3(a0)
    0x00108840u,  // 24: sll s1, s0, 1
    0x2739FFFFu,  // 28: addiu t9, t9, -1
    0x1720FFF4u,  // 2C: bne t9, zero, 00
    0x24840004u,  // 30: addiu a0, a0, 4
    kJrRa,        // 34
    kNop,         // 38
};

// Four rounds of loads whose register is read by the next instruction, by the one after, by the
// third, and after their credit ran out; a scratchpad load (no credit) read by a store two
// later; two loads back to back, the first read by a store; a load two before the loop's branch,
// whose credit the branch and its slot spend; and a load in the branch's delay slot whose
// register the branch target reads at once. t9: the round count.
const std::initializer_list<uint32_t> kUses = {
    0x02D5B021u,  // 00: addu s6, s6, s5
    0x8C880000u,  // 04: lw t0, 0(a0)
    0x01284821u,  // 08: addu t1, t1, t0
    0x8C890004u,  // 0C: lw t1, 4(a0)
    0x254A0001u,  // 10: addiu t2, t2, 1
    0x01695821u,  // 14: addu t3, t3, t1
    0x8C8A0008u,  // 18: lw t2, 8(a0)
    0x256B0001u,  // 1C: addiu t3, t3, 1
    0x258C0001u,  // 20: addiu t4, t4, 1
    0x014C6821u,  // 24: addu t5, t2, t4
    0x948C000Cu,  // 28: lhu t4, 12(a0)
    0x25AD0001u,  // 2C: addiu t5, t5, 1
    0x25CE0001u,  // 30: addiu t6, t6, 1
    0x25CE0001u,  // 34: addiu t6, t6, 1
    0x25CE0001u,  // 38: addiu t6, t6, 1
    0x25CE0001u,  // 3C: addiu t6, t6, 1
    0x25CE0001u,  // 40: addiu t6, t6, 1
    0x01EC7821u,  // 44: addu t7, t7, t4
    0x8CB00000u,  // 48: lw s0, 0(a1)
    0x26310001u,  // 4C: addiu s1, s1, 1
    0x26310001u,  // 50: addiu s1, s1, 1
    0xACB00008u,  // 54: sw s0, 8(a1)
    0x8C920010u,  // 58: lw s2, 16(a0)
    0x8C930014u,  // 5C: lw s3, 20(a0)
    0x26940001u,  // 60: addiu s4, s4, 1
    0xAC920040u,  // 64: sw s2, 64(a0)
    0x0293A021u,  // 68: addu s4, s4, s3
    0x8C97001Cu,  // 6C: lw s7, 28(a0)
    0x2739FFFFu,  // 70: addiu t9, t9, -1
    0x1720FFE2u,  // 74: bne t9, zero, 00
    0x8C950018u,  // 78: lw s5, 24(a0)
    kJrRa,        // 7C
    kNop,         // 80
};

// Three rounds of a loop that replaces its own first instruction after running it (t0: the new
// word, t8: kCode), so that the later rounds must run the new word.
const std::initializer_list<uint32_t> kSelfStore = {
    0x25290001u,  // 00: addiu t1, t1, 1 (then addiu t1, t1, 16)
    0xAF080000u,  // 04: sw t0, 0(t8)
    0x2739FFFFu,  // 08: addiu t9, t9, -1
    0x1720FFFCu,  // 0C: bne t9, zero, 00
    kNop,         // 10
    kJrRa,        // 14
    kNop,         // 18
};

// A loop of two instructions and a branch, at each of three distances from the entry, whose
// runs meet the 4096th instruction of a dispatch (a branch and its slot count as one) on each of
// its words in turn. t9: the round count.
const std::initializer_list<uint32_t> kLong0 = {
    0x2739FFFFu,  // 00: addiu t9, t9, -1
    0x254A0001u,  // 04: addiu t2, t2, 1
    0x1720FFFDu,  // 08: bne t9, zero, 00
    0x25290001u,  // 0C: addiu t1, t1, 1
    kJrRa,        // 10
    kNop,         // 14
};
const std::initializer_list<uint32_t> kLong1 = {kNop, 0x2739FFFFu, 0x254A0001u, 0x1720FFFDu, 0x25290001u, kJrRa, kNop};
const std::initializer_list<uint32_t> kLong2 = {kNop,        kNop,        0x2739FFFFu, 0x254A0001u,
                                                0x1720FFFDu, 0x25290001u, kJrRa,       kNop};

struct Program {
    uint32_t at;
    std::initializer_list<uint32_t> words;
    uint32_t jr_target;
    uint32_t rounds = 3;
};
const Program kLoopProgram{kCode, kLoop, kCode + 0x60};
const Program kPageEndProgram{kCode + 0xFE0, kPageEnd, (kCode + 0xFF8) & 0x1FFFFFFFu};
const Program kCreditProgram{kCode, kCredit, 0, 12};
const Program kSelfStoreProgram{kCode, kSelfStore, kCode};
const Program kUsesProgram{kCode, kUses, 0, 4};

// What a run leaves behind that either path could get wrong.
struct Outcome {
    uint32_t gpr[32], hi, lo, pc;
    uint8_t credit[33], credit_sel, last_reg, pending_reg;
    uint32_t pending_credit;
    uint64_t cycles, synced, deadline, instructions, stores, checks;
    uint32_t batch, limit, maintenance, polls;
    uint8_t data[96], scratch[16];
    uint32_t tags[1024], executed[32];
};

void expect_same(const Outcome& a, const Outcome& b, const char* what) {
    for (uint32_t r = 0; r < 32; ++r) EXPECT_EQ(a.gpr[r], b.gpr[r]) << what << " r" << r;
    EXPECT_EQ(a.hi, b.hi) << what;
    EXPECT_EQ(a.lo, b.lo) << what;
    EXPECT_EQ(a.pc, b.pc) << what;
    EXPECT_EQ(0, std::memcmp(a.credit, b.credit, sizeof a.credit)) << what;
    EXPECT_EQ(a.credit_sel, b.credit_sel) << what;
    EXPECT_EQ(a.last_reg, b.last_reg) << what;
    EXPECT_EQ(a.pending_reg, b.pending_reg) << what;
    EXPECT_EQ(a.pending_credit, b.pending_credit) << what;
    EXPECT_EQ(a.cycles, b.cycles) << what;
    EXPECT_EQ(a.batch, b.batch) << what;
    EXPECT_EQ(a.limit, b.limit) << what;
    EXPECT_EQ(a.synced, b.synced) << what << ": the devices serviced at another cycle";
    EXPECT_EQ(a.deadline, b.deadline) << what;
    EXPECT_EQ(a.instructions, b.instructions) << what;
    EXPECT_EQ(a.stores, b.stores) << what;
    EXPECT_EQ(a.checks, b.checks) << what << ": safe points";
    EXPECT_EQ(a.maintenance, b.maintenance) << what;
    EXPECT_EQ(a.polls, b.polls) << what << ": maintenance polls";
    EXPECT_EQ(0, std::memcmp(a.data, b.data, sizeof a.data)) << what;
    EXPECT_EQ(0, std::memcmp(a.scratch, b.scratch, sizeof a.scratch)) << what;
    EXPECT_EQ(0, std::memcmp(a.tags, b.tags, sizeof a.tags)) << what << ": instruction cache";
    EXPECT_EQ(0, std::memcmp(a.executed, b.executed, sizeof a.executed)) << what;
}

uint32_t s_polls;
void count_poll() { ++s_polls; }

class QuietPath : public Interp {
protected:
    void SetUp() override {
        Interp::SetUp();
        psx_safe_point_add_maintenance_poll(count_poll);  // once: it is not added again
        saved_ = Saved{g_psx_icache_active, g_psx_load_delay, g_psx_poll_proof, interrupts_get_cycles_since_vblank()};
    }
    void TearDown() override {
        g_psx_icache_active = saved_.icache;
        g_psx_load_delay = saved_.load_delay;
        g_psx_poll_proof = saved_.poll_proof;
        g_psx_mod_instruction_hooks = 0;
        g_psx_cyc_bb_defer = 0;
        Interp::TearDown();
    }

    struct Switches {
        int32_t icache, load_delay, defer;
        uint32_t batch;  // cycles compiled code left batched
        const char* what;
    };

    // What a run reads or leaves, put back as a boot leaves it: a boot (or a full reset of the
    // interpreter's tables) for each of the many runs below would take far longer.
    void fresh() {
        psx_cycles_reset_for_boot();
        // The vertical blank comes nearer by every run; near enough, it would lower the deadline
        // the last service leaves in one run and not in the next.
        interrupts_set_cycles_since_vblank(saved_.since_vblank);
        psx_icache_reset();
        psx_safe_point_reset();
        dirty_ram_ld_delay_discard();
        dirty_ram_irq_ambient_resync_after_restore();
        for (uint32_t page = (kCode & 0x1FFFFFFFu) >> 12, n = 0; n < 2; ++page, ++n) {
            std::memset(&g_dirty_ram_exec_pc_bitmap[page << 5], 0, 128);
            g_dirty_ram_exec_page_bitmap[page >> 5] &= ~(1u << (page & 31));
        }
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.hi = cpu.lo = 0;
        cpu.cop0[PSX_COP0_SR] = 0;
        psx_cpu_timing_reset(&cpu);
    }

    // Runs the loop afresh, on the general path or not, with the devices due `due` cycles after
    // the start (0: as booted).
    // maintenance_from: the safe point's maintenance count to start from (0: as booted).
    Outcome run(bool general, const Switches& s, uint64_t due, const Program& p = kLoopProgram,
                uint32_t maintenance_from = 0) {
        fresh();
        if (maintenance_from) g_psx_safe_point.fast_maintenance = maintenance_from;
        code(p.at, p.words);
        for (uint32_t i = 0; i < 96; i += 4) poke(kData + i, 0x8091A2B3u * (i + 1));
        for (uint32_t i = 0; i < 16; ++i) psx_scratchpad[i] = static_cast<uint8_t>(0x40 + 7 * i);
        cpu.gpr[8] = 0x25290010u;  // addiu t1, t1, 16
        cpu.gpr[4] = kData;
        cpu.gpr[5] = kScratch;
        cpu.gpr[24] = p.jr_target;
        cpu.gpr[25] = p.rounds;
        cpu.gpr[31] = kReturn;
        g_psx_icache_active = s.icache;
        g_psx_load_delay = s.load_delay;
        g_psx_poll_proof = 0;
        g_psx_cyc_bb_defer = s.defer;
        g_psx_cyc_batch = s.batch;
        g_psx_cyc_batch_limit = s.batch ? 64 : 0;
        if (due) psx_next_service_cycle = psx_cycle_count + due;
        const uint64_t stores = g_guest_store_count, checks = g_psx_safe_point_stats.path_entry,
                       instructions = g_dirty_ram_insns_run;
        const uint32_t maintenance = g_psx_safe_point.fast_maintenance, polls = s_polls;
        g_psx_mod_instruction_hooks = general ? 1 : 0;  // a hook that does nothing
        EXPECT_EQ(dirty_ram_dispatch(&cpu, p.at, 0), 1);
        g_psx_mod_instruction_hooks = 0;

        Outcome o{};
        std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
        o.hi = cpu.hi;
        o.lo = cpu.lo;
        o.pc = cpu.pc;
        std::memcpy(o.credit, cpu.ld_credit, sizeof o.credit);
        o.credit_sel = cpu.ld_credit_sel;
        o.last_reg = cpu.ld_last_reg;
        o.pending_reg = cpu.ld_pending_reg;
        o.pending_credit = cpu.ld_pending_credit;
        o.cycles = psx_cycle_count;
        o.batch = g_psx_cyc_batch;
        o.limit = g_psx_cyc_batch_limit;
        o.synced = psx_devices_synced_cycle();
        o.deadline = psx_next_service_cycle;
        o.instructions = g_dirty_ram_insns_run - instructions;
        o.stores = g_guest_store_count - stores;
        o.checks = g_psx_safe_point_stats.path_entry - checks;
        o.maintenance = g_psx_safe_point.fast_maintenance - maintenance;
        o.polls = s_polls - polls;
        std::memcpy(o.data, g_psx_ram + (kData & 0x1FFFFFu), sizeof o.data);
        std::memcpy(o.scratch, psx_scratchpad, sizeof o.scratch);
        std::memcpy(o.tags, g_psx_icache_tv, sizeof o.tags);
        std::memcpy(o.executed, &g_dirty_ram_exec_pc_bitmap[((kCode & 0x1FFFFFFFu) >> 12) << 5], sizeof o.executed);
        return o;
    }

    // Both paths with the devices due after each step-th cycle up to last in turn: false, with the
    // cycle named, at the first where they differ.
    bool same_whenever_due(const Switches& s, const Program& p, uint64_t last, uint64_t step = 1,
                           uint32_t maintenance_from = 0) {
        for (uint64_t due = 0; due <= last; due += step) {
            const Outcome general = run(true, s, due, p, maintenance_from),
                          quiet = run(false, s, due, p, maintenance_from);
            expect_same(general, quiet, s.what);
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "devices due after " << due << " cycles, maintenance from " << maintenance_from;
                return false;
            }
        }
        return true;
    }

    struct Saved {
        int32_t icache, load_delay, poll_proof;
        uint32_t since_vblank;
    } saved_{};
};

// The devices come due at every cycle of the run in turn, so that each charge of each kind meets
// its deadline once.
TEST_F(QuietPath, RunsAsTheGeneralPathDoes) {
    const Switches cases[] = {
        {1, 1, 0, 0, "cache and load delay"},
        {0, 1, 0, 0, "no cache"},
        {1, 0, 0, 0, "untimed loads"},
        {1, 1, 1, 0, "inside a compiled function: loads' charges batch without a limit"},
        {0, 1, 0, 3, "a batch compiled code left"},
    };
    for (const Switches& s : cases) {
        const Outcome plain = run(false, s, 0);
        ASSERT_EQ(plain.pc, kReturn) << s.what;
        ASSERT_GT(plain.cycles, 100u) << s.what;
        const uint64_t last = plain.cycles + 2;
        if (!same_whenever_due(s, kLoopProgram, last, &s == cases ? 1 : 3)) return;
    }
}

std::vector<std::pair<uint32_t, uint32_t>> s_recorded;
void record_word(uint32_t address, uint32_t value) { s_recorded.emplace_back(address, value); }
void record_half(uint32_t address, uint32_t value) { s_recorded.emplace_back(address, value & 0xFFFFu); }
void record_byte(uint32_t address, uint32_t value) { s_recorded.emplace_back(address, value & 0xFFu); }

// The quiet path finds its records again after a branch to another segment's view of its page,
// and leaves a delay slot on the next page to the general path.
TEST_F(QuietPath, RunsAsTheGeneralPathDoesAtThePageEnd) {
    const Switches cases[] = {
        {1, 1, 0, 0, "cache and load delay"},
        {0, 1, 0, 0, "no cache"},
    };
    for (const Switches& s : cases) {
        const Outcome plain = run(false, s, 0, kPageEndProgram);
        ASSERT_EQ(plain.pc, kReturn) << s.what;
        // t1 = 2 + 1 + 0, t2 one per round, t4 = t1 << 1, s3 = t1 + t4 from the slot on the next page.
        ASSERT_EQ(plain.gpr[9], 3u) << s.what;
        ASSERT_EQ(plain.gpr[10], 3u) << s.what;
        ASSERT_EQ(plain.gpr[11], 1u) << s.what;
        ASSERT_EQ(plain.gpr[12], 6u) << s.what;
        ASSERT_EQ(plain.gpr[19], 9u) << s.what;
        if (!same_whenever_due(s, kPageEndProgram, plain.cycles + 2)) return;
    }
}

// Load credits spent and cleared, and the quiet path's safe points counted where their
// maintenance poll falls: on a later round, on the first, and on none.
TEST_F(QuietPath, SpendsCreditsAndCountsSafePointsAsTheGeneralPathDoes) {
    const Switches cases[] = {
        {1, 1, 0, 0, "cache and load delay"},
        {0, 1, 0, 3, "a batch compiled code left"},
    };
    const uint32_t starts[] = {PSX_SAFE_POINT_MAINTENANCE_PERIOD - 5, PSX_SAFE_POINT_MAINTENANCE_PERIOD - 1, 0};
    for (const Switches& s : cases) {
        for (const uint32_t start : starts) {
            const Outcome plain = run(false, s, 0, kCreditProgram, start);
            ASSERT_EQ(plain.pc, kReturn) << s.what;
            ASSERT_EQ(plain.gpr[14], 72u) << s.what;  // t6: 6 per round
            ASSERT_EQ(plain.gpr[4], kData + 48) << s.what;
            if (!same_whenever_due(s, kCreditProgram, plain.cycles + 2, 2, start)) return;
        }
    }
}

// Load credits spent one by one, cleared by a use at each distance from the load, across a
// branch and from a delay slot, with the devices due at every cycle and the safe points'
// maintenance polled on a later round, on the first and on none.
TEST_F(QuietPath, SpendsAndClearsEachLoadsCreditAsTheGeneralPathDoes) {
    const Switches cases[] = {
        {1, 1, 0, 0, "cache and load delay"},
        {0, 1, 0, 0, "no cache"},
        {0, 1, 1, 0, "inside a compiled function: loads' charges batch without a limit"},
        {0, 1, 0, 3, "a batch compiled code left"},
    };
    const uint32_t starts[] = {PSX_SAFE_POINT_MAINTENANCE_PERIOD - 3, PSX_SAFE_POINT_MAINTENANCE_PERIOD - 1, 0};
    for (const Switches& s : cases) {
        for (const uint32_t start : starts) {
            const Outcome plain = run(false, s, 0, kUsesProgram, start);
            ASSERT_EQ(plain.pc, kReturn) << s.what;
            ASSERT_EQ(plain.gpr[14], 20u) << s.what;  // t6: 5 per round
            ASSERT_EQ(plain.gpr[17], 8u) << s.what;   // s1: 2 per round
            if (!same_whenever_due(s, kUsesProgram, plain.cycles + 2, 1, start)) return;
        }
    }
}

// A load or store at an address its width does not allow raises the address error the general
// path raises, and the dispatch ends at the vector; the widths that allow any address run on.
TEST_F(QuietPath, RaisesEachWidthsAddressErrorAsTheGeneralPathDoes) {
    const Switches s{1, 1, 0, 0, "cache and load delay"};
    struct Case {
        uint32_t word;
        uint32_t offset;  // the address less a0
        uint32_t code;    // the exception code (4 a load's, 5 a store's; 0 none)
        const char* what;
    };
    const Case cases[] = {
        {0x848A0001u, 1, 4, "lh t2, 1(a0)"},  {0x948A0003u, 3, 4, "lhu t2, 3(a0)"}, {0x8C8A0002u, 2, 4, "lw t2, 2(a0)"},
        {0x8C8A0001u, 1, 4, "lw t2, 1(a0)"},  {0xA48A0001u, 1, 5, "sh t2, 1(a0)"},  {0xAC8A0002u, 2, 5, "sw t2, 2(a0)"},
        {0x808A0001u, 1, 0, "lb t2, 1(a0)"},  {0x908A0003u, 3, 0, "lbu t2, 3(a0)"}, {0x888A0001u, 1, 0, "lwl t2, 1(a0)"},
        {0x988A0003u, 3, 0, "lwr t2, 3(a0)"}, {0xA08A0001u, 1, 0, "sb t2, 1(a0)"},
    };
    for (const Case& c : cases) {
        // addiu t1, t1, 1; the case; addiu t3, t3, 1; jr ra; nop
        const Program p{kCode, {0x25290001u, c.word, 0x256B0001u, kJrRa, kNop}, 0, 1};
        const Outcome general = run(true, s, 0, p);
        cpu.cop0[PSX_COP0_CAUSE] = cpu.cop0[PSX_COP0_EPC] = cpu.cop0[8] = 0;
        const Outcome quiet = run(false, s, 0, p);
        expect_same(general, quiet, c.what);
        EXPECT_EQ(quiet.gpr[9], 1u) << c.what;
        EXPECT_EQ(quiet.gpr[11], c.code ? 0u : 1u) << c.what << ": the word after it ran";
        if (c.code) {
            EXPECT_EQ(quiet.pc, 0x80000080u) << c.what;
            EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], c.code << 2) << c.what;
            EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode + 4) << c.what;
            EXPECT_EQ(cpu.cop0[8], kData + c.offset) << c.what << ": BadVaddr";
        } else {
            EXPECT_EQ(quiet.pc, kReturn) << c.what;
        }
    }
}

// An address error in a branch's delay slot is the branch's: EPC the branch, Cause.BD set, and
// the run goes to the vector, neither to the branch's target nor on past the slot.
TEST_F(QuietPath, RaisesADelaySlotsAddressErrorAtItsBranch) {
    const Switches s{1, 1, 0, 0, "cache and load delay"};
    constexpr uint32_t kTarget = kCode + 0x18;
    struct Case {
        uint32_t branch, slot;
        uint32_t code;  // the exception code (0 none)
        bool taken;
        const char* what;
    };
    const Case cases[] = {
        {0x10000004u, 0x8C8A0002u, 4, true, "beq zero, zero; lw t2, 2(a0)"},
        {0x14000004u, 0x8C8A0002u, 4, false, "bne zero, zero; lw t2, 2(a0)"},
        {0x10000004u, 0xAC8A0002u, 5, true, "beq zero, zero; sw t2, 2(a0)"},
        {0x10000004u, 0x848A0001u, 4, true, "beq zero, zero; lh t2, 1(a0)"},
        {0x08000000u | ((kTarget >> 2) & 0x03FFFFFFu), 0xA48A0001u, 5, true, "j; sh t2, 1(a0)"},
        {0x03000008u, 0x8C8A0002u, 4, true, "jr t8; lw t2, 2(a0)"},
        {0x10000004u, 0x8C8A0004u, 0, true, "beq zero, zero; lw t2, 4(a0)"},
        {0x14000004u, 0xAC8A0004u, 0, false, "bne zero, zero; sw t2, 4(a0)"},
    };
    for (const Case& c : cases) {
        // addiu t1, t1, 1; the branch; its slot; addiu t3, t3, 1; jr ra; nop;
        // the target: addiu t4, t4, 1; jr ra; nop
        const Program p{kCode, {0x25290001u, c.branch, c.slot, 0x256B0001u, kJrRa, kNop, 0x258C0001u, kJrRa, kNop},
                        kTarget, 1};
        cpu.cop0[PSX_COP0_CAUSE] = cpu.cop0[PSX_COP0_EPC] = cpu.cop0[8] = 0;
        const Outcome general = run(true, s, 0, p);
        const uint32_t general_cause = cpu.cop0[PSX_COP0_CAUSE], general_epc = cpu.cop0[PSX_COP0_EPC];
        cpu.cop0[PSX_COP0_CAUSE] = cpu.cop0[PSX_COP0_EPC] = cpu.cop0[8] = 0;
        const Outcome quiet = run(false, s, 0, p);
        expect_same(general, quiet, c.what);
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], general_cause) << c.what;
        EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], general_epc) << c.what;
        EXPECT_EQ(quiet.gpr[9], 1u) << c.what;
        if (c.code) {
            EXPECT_EQ(quiet.pc, 0x80000080u) << c.what;
            EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x80000000u | (c.code << 2)) << c.what << ": BD and the code";
            EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode + 4) << c.what << ": EPC is the branch";
            EXPECT_EQ(cpu.cop0[8], kData + (c.slot & 3u)) << c.what << ": BadVaddr";
            EXPECT_EQ(quiet.gpr[11], 0u) << c.what << ": the word after the slot ran";
            EXPECT_EQ(quiet.gpr[12], 0u) << c.what << ": the branch's target ran";
        } else {
            EXPECT_EQ(quiet.pc, kReturn) << c.what;
            EXPECT_EQ(quiet.gpr[11], c.taken ? 0u : 1u) << c.what;
            EXPECT_EQ(quiet.gpr[12], c.taken ? 1u : 0u) << c.what;
            EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0u) << c.what;
        }
    }
}

// Runs stop following branches at every 4096th instruction of the dispatch where the general
// path's do, whichever of the loop's words each falls on.
TEST_F(QuietPath, StopsFollowingAtTheDispatchsCountAsTheGeneralPathDoes) {
    const Switches s{1, 1, 0, 0, "cache and load delay"};
    struct Case {
        Program p;
        const char* what;
    };
    const Case cases[] = {
        {{kCode, kLong0, 0, 20000}, "the loop at the entry"},
        {{kCode, kLong1, 0, 20000}, "one word on"},
        {{kCode, kLong2, 0, 20000}, "two words on"},
    };
    for (const Case& c : cases) {
        const Outcome general = run(true, s, 0, c.p), quiet = run(false, s, 0, c.p);
        EXPECT_EQ(quiet.pc, kReturn) << c.what;
        EXPECT_EQ(quiet.gpr[9], c.p.rounds) << c.what;  // t1: one per round
        expect_same(general, quiet, c.what);
    }
}

// A word the loop stores over its own code runs in the next round, not the record of the old one.
TEST_F(QuietPath, RunsTheWordItsOwnStoreLeft) {
    const Switches cases[] = {
        {0, 1, 0, 0, "no cache"},
        {1, 1, 0, 0, "cache and load delay"},
    };
    for (const Switches& s : cases) {
        const Outcome plain = run(false, s, 0, kSelfStoreProgram);
        ASSERT_EQ(plain.pc, kReturn) << s.what;
        if (s.icache == 0) {
            EXPECT_EQ(plain.gpr[9], 1u + 16u + 16u) << s.what;  // fetched from RAM every round
        }
        if (!same_whenever_due(s, kSelfStoreProgram, plain.cycles + 2)) return;
    }
}

// A stretch that stores into its own page while the page's executed bit is off (its words kept,
// as the overlay loader leaves a page), then runs a word there for the first time, which sets the
// bit: its next store to the page reaches the bus, which forgets the page's executed words.
TEST_F(QuietPath, StoresAfterTheRunMarksTheirPageExecutedReachTheBus) {
    // sw t0, 0x100(t8); addiu t1, t1, 1; sw t0, 0x104(t8); jr ra; nop
    code(kCode, {0xAF080100u, 0x25290001u, 0xAF080104u, kJrRa, kNop});
    const uint32_t page = (kCode & 0x1FFFFFFFu) >> 12;
    struct Case {
        int32_t load_delay;
        const char* what;
    };
    const Case cases[] = {{1, "load delay"}, {0, "untimed loads"}};
    for (const Case& c : cases) {
        fresh();
        g_psx_icache_active = 0;  // a miss would leave the first words to the general path
        g_psx_load_delay = c.load_delay;
        psx_next_service_cycle = psx_cycle_count + 1000;  // due at once, the first store would take the bus
        g_dirty_ram_exec_pc_bitmap[page << 5] = 1u;  // the first store ran before
        std::memset(g_psx_ram + ((kCode + 0x100u) & 0x1FFFFFu), 0, 8);
        cpu.gpr[8] = 0x11223344u;
        cpu.gpr[24] = kCode;
        cpu.gpr[31] = kReturn;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1) << c.what;
        EXPECT_EQ(cpu.pc, kReturn) << c.what;
        EXPECT_EQ(cpu.gpr[9], 1u) << c.what;
        EXPECT_EQ(peek(kCode + 0x100u), 0x11223344u) << c.what;
        EXPECT_EQ(peek(kCode + 0x104u), 0x11223344u) << c.what;
        // The words before the second store were forgotten with the page; those after it ran again.
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[page << 5] & 0x1Fu, 0x18u) << c.what;
    }
}

// Every store that an observer of RAM stores must see still reaches it from the quiet path.
TEST_F(QuietPath, StoresAnObserverWatchesStillReachIt) {
    enum Observer { kNobody, kRanThere, kOverlayWatch, kTextImage, kCacheIsolated, kCallbacks };
    struct Case {
        Observer observer;
        uint32_t target;
        const char* what;
    };
    const Case cases[] = {
        {kNobody, 0x80060000u, "straight into RAM"},
        {kRanThere, 0x80061100u, "a page whose code ran forgets its executed words"},
        {kOverlayWatch, 0x80062000u, "a page the overlay loader watches advances its generation"},
        {kTextImage, 0x80063000u, "the game text's reference image notes the change"},
        {kCacheIsolated, 0x80064000u, "with the cache isolated nothing reaches RAM"},
        {kCallbacks, 0x80065000u, "the CPU record's own store callbacks"},
        {kNobody, kScratch + 0x100u, "straight into the scratchpad"},
    };
    // sw t0, 0(a0); sh t0, 8(a0); sb t0, 13(a0); jr ra; nop
    const std::initializer_list<uint32_t> stores = {0xAC880000u, 0xA4880008u, 0xA088000Du, kJrRa, kNop};
    const std::vector<uint8_t> image(0x1000, 0);
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        code(kCode, stores);
        const uint32_t off = c.target & 0x1FFFFFu, page = off >> 12;
        const bool scratch = (c.target & 0x1FFFFC00u) == kScratch;
        uint8_t* const host = scratch ? psx_scratchpad + (c.target & 0x3FFu) : g_psx_ram + off;
        std::memset(host, 0, 16);
        uint32_t gen = 0;
        s_recorded.clear();
        switch (c.observer) {
        case kNobody:
            break;
        case kRanThere:
            code(c.target & ~0xFFFu, {kJrRa, kNop});
            cpu.gpr[31] = kReturn;
            ASSERT_EQ(dirty_ram_dispatch(&cpu, c.target & ~0xFFFu, 0), 1);
            ASSERT_NE(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31)), 0u);
            break;
        case kOverlayWatch:
            overlay_watch_set_range(off & ~0xFFFu, 0x1000u);
            gen = overlay_watch_pagegen_sum(off & ~0xFFFu, 0x1000u);
            break;
        case kTextImage:
            dirty_ram_register_text_image(off & ~0xFFFu, image.data(), static_cast<uint32_t>(image.size()));
            break;
        case kCacheIsolated:
            cpu.cop0[PSX_COP0_SR] |= PSX_SR_ISC;
            break;
        case kCallbacks:
            cpu.write_word = record_word;
            cpu.write_half = record_half;
            cpu.write_byte = record_byte;
            break;
        }
        cpu.gpr[4] = c.target;
        cpu.gpr[8] = 0xA1B2C3D4u;
        cpu.gpr[31] = kReturn;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1) << c.what;
        cpu.cop0[PSX_COP0_SR] &= ~PSX_SR_ISC;
        uint8_t expect[16] = {0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0, 0, 0xD4, 0xC3, 0, 0, 0, 0xD4, 0, 0};
        switch (c.observer) {
        case kNobody:
            break;
        case kRanThere:
            EXPECT_EQ(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31)), 0u) << c.what;
            break;
        case kOverlayWatch:
            EXPECT_EQ(overlay_watch_pagegen_sum(off & ~0xFFFu, 0x1000u), gen + 3) << c.what;
            break;
        case kTextImage:
            EXPECT_EQ((dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31)) & 1u, 1u) << c.what;
            break;
        case kCacheIsolated:
            std::memset(expect, 0, sizeof expect);
            break;
        case kCallbacks: {
            const std::vector<std::pair<uint32_t, uint32_t>> seen = {
                {c.target, 0xA1B2C3D4u}, {c.target + 8, 0xC3D4u}, {c.target + 13, 0xD4u}};
            EXPECT_EQ(s_recorded, seen) << c.what;
            std::memset(expect, 0, sizeof expect);
            break;
        }
        }
        EXPECT_EQ(0, std::memcmp(host, expect, sizeof expect)) << c.what;
    }
}

std::vector<std::pair<uint32_t, uint32_t>> s_reads;

// While the debug server watches RAM word reads, the quiet path's loads still reach the bus,
// which tells the watch of each: lw t0, 0(a0) in each of the three rounds and lw s1, 0(a0) after.
TEST_F(QuietPath, LoadsTheReadWatchSeesStillReachIt) {
    DiagLinks links{};
    links.debug_server_trace_ram_read_watch = [](uint32_t off, uint32_t value) { s_reads.emplace_back(off, value); };
    diag_set_links(&links);
    const Switches cases[] = {
        {1, 1, 0, 0, "cache and load delay"},
        {1, 0, 0, 0, "untimed loads"},
    };
    for (const Switches& s : cases) {
        g_ram_read_watch_active = 1;
        s_reads.clear();
        const Outcome general = run(true, s, 0);
        const std::vector<std::pair<uint32_t, uint32_t>> general_reads = s_reads;
        s_reads.clear();
        const Outcome quiet = run(false, s, 0);
        g_ram_read_watch_active = 0;
        expect_same(general, quiet, s.what);
        EXPECT_EQ(s_reads, general_reads) << s.what;
        size_t at = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            const std::pair<uint32_t, uint32_t> lw{(kData & 0x1FFFFFu) + 4 * k, 0x8091A2B3u * (4 * k + 1)};
            while (at < s_reads.size() && s_reads[at] != lw) ++at;
            EXPECT_LT(at, s_reads.size()) << s.what << ": no read of word " << k;
        }
    }
    diag_set_links(nullptr);
}

}  // namespace
