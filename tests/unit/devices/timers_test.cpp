// Root counters: register rules, clock sources, target/wrap events, interrupt delivery,
// distances, snapshot, and the counters running under the machine's device service.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/devices/timers.h"
#include "tests/unit/bus/bus_fixture.h"

namespace {

constexpr uint32_t kCount(int i) { return 0x1F801100u + 16u * i; }
constexpr uint32_t kMode(int i) { return 0x1F801104u + 16u * i; }
constexpr uint32_t kTarget(int i) { return 0x1F801108u + 16u * i; }

constexpr uint32_t kReset = 1u << 3, kIrqT = 1u << 4, kIrqW = 1u << 5, kRepeat = 1u << 6, kToggle = 1u << 7,
                   kSrc8 = 1u << 8, kSrc9 = 1u << 9;

class Timers : public bus_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        timers_init();
        g_psx_hblank_cycles = 2146;
        for (auto& f : g_timer_irq_fired) f = 0;
    }
    // Counter i set up with target and mode, i_stat cleared.
    void arm(int i, uint32_t mode, uint32_t target) {
        timers_write(kTarget(i), target);
        timers_write(kMode(i), mode);
        i_stat = 0;
    }
    bool line(int i) const { return (i_stat >> (4 + i)) & 1u; }
};

TEST_F(Timers, ModeWriteKeepsTenBitsSetsLineHighAndRestartsTheCounter) {
    timers_write(kMode(0), kSrc8);
    timers_write(kCount(0), 1234);
    timers_advance(3);  // leaves a carried fraction
    timers[0].irq_toggle = 1;
    ASSERT_EQ(timer_frac[0], 3u);
    timers_write(kMode(0), 0xFFFF);
    EXPECT_EQ(timers_read(kMode(0)), 0x07FFu);
    EXPECT_EQ(timers_read(kCount(0)), 0u);
    EXPECT_EQ(timer_frac[0], 0u);
    EXPECT_EQ(timers[0].irq_toggle, 0u);
    // Count and target writes keep the low 16 bits and change nothing else.
    timers_write(kCount(0), 0x12345);
    timers_write(kTarget(0), 0xABCDE);
    EXPECT_EQ(timers_read(kCount(0)), 0x2345u);
    EXPECT_EQ(timers_read(kTarget(0)), 0xBCDEu);
    EXPECT_EQ(timers[0].mode, 0x07FFu);
}

TEST_F(Timers, StatusBitsAreAcknowledgedByReadingTheMode) {
    arm(2, 0, 5);
    timers_advance(0x10000);  // passes the target and wraps
    const uint32_t first = timers_read(kMode(2));
    EXPECT_EQ(first & 0x1800u, 0x1800u);
    EXPECT_EQ(timers_read(kMode(2)) & 0x1800u, 0u);
    EXPECT_EQ(first & 0x400u, 0x400u);
}

TEST_F(Timers, OutOfRangeAddressesAndOffsetsReadZeroAndIgnoreWrites) {
    timers_write(kCount(1), 77);
    for (uint32_t a : {0x1F8010FCu, 0x1F801130u, 0x1F80110Cu, 0x1F801102u}) {
        timers_write(a, 0xFFFF);
        EXPECT_EQ(timers_read(a), 0u) << std::hex << a;
    }
    EXPECT_EQ(timers_read(kCount(1)), 77u);
    EXPECT_EQ(timers[0].mode, 0u);
}

TEST_F(Timers, ClockSourcesDivideTheCycles) {
    struct Case {
        int counter;
        uint32_t mode;
        uint32_t cycles;
        uint32_t count, frac;
    };
    const Case cases[] = {
        {0, kSrc8, 7, 1, 2},             // dot clock: 5 cycles per tick
        {0, kSrc9, 7, 7, 0},             // bit 9 means nothing to counter 0
        {1, kSrc8, 2146 * 3 + 5, 3, 5},  // one tick per line
        {1, 0, 100, 100, 0},
        {2, kSrc9, 20, 2, 4},   // cycles / 8
        {2, kSrc8, 20, 20, 0},  // bit 8 means nothing to counter 2
    };
    for (const Case& c : cases) {
        timers_init();
        arm(c.counter, c.mode, 0);
        timers_advance(c.cycles);
        EXPECT_EQ(timers[c.counter].count, c.count) << c.counter << " mode " << c.mode;
        EXPECT_EQ(timer_frac[c.counter], c.frac) << c.counter << " mode " << c.mode;
    }
    // The carried dot-clock cycles complete the next tick.
    timers_init();
    arm(0, kSrc8, 0);
    timers_advance(7);
    timers_advance(3);
    EXPECT_EQ(timers[0].count, 2u);
    EXPECT_EQ(timer_frac[0], 0u);
}

TEST_F(Timers, HblankTargetDistanceAndRaiseAtTheExactCycle) {
    arm(1, kSrc8 | kIrqT, 10);
    EXPECT_EQ(timers_cycles_to_irq(1u << 5), 21460u);
    EXPECT_EQ(timers_cycles_to_irq(1u << 4), PSX_NO_EVENT);
    timers_advance(100);
    EXPECT_EQ(timers_cycles_to_irq(1u << 5), 21360u);  // the carried fraction counts
    timers_advance(21359);
    EXPECT_FALSE(line(1));
    timers_advance(1);
    EXPECT_TRUE(line(1));
    EXPECT_EQ(timers[1].mode & (1u << 11), 1u << 11);
    EXPECT_EQ(g_timer_irq_fired[1], 1u);
}

TEST_F(Timers, ToggleModeRaisesClearsRaises) {
    arm(0, kIrqT | kRepeat | kToggle | kReset, 4);
    timers_advance(4);
    EXPECT_TRUE(line(0));
    EXPECT_EQ(timers[0].mode & 0x400u, 0u);  // line low: request
    i_stat = 0;
    timers_advance(4);
    EXPECT_FALSE(line(0));
    EXPECT_EQ(timers[0].mode & 0x400u, 0x400u);
    timers_advance(4);
    EXPECT_TRUE(line(0));
    EXPECT_EQ(g_timer_irq_fired[0], 3u);
}

TEST_F(Timers, PulseOneShotDisarmsAfterTheFirstInterrupt) {
    arm(2, kIrqT | kReset, 100);
    timers_advance(100);
    EXPECT_TRUE(line(2));
    EXPECT_EQ(timers[2].mode & 0x400u, 0x400u);  // the pulse leaves the line high
    EXPECT_EQ(timers[2].mode & (kIrqT | kIrqW | kRepeat), 0u);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), PSX_NO_EVENT);
    i_stat = 0;
    timers_advance(100);
    EXPECT_FALSE(line(2));
    EXPECT_EQ(timers[2].mode & (1u << 11), 1u << 11);  // still reaches the target
}

TEST_F(Timers, TargetZeroReachesTogetherWithTheWrap) {
    struct Case {
        uint32_t mode;
        uint64_t deliveries;
    };
    // Without repeat the target delivery clears bit 5 before the wrap is tested.
    const Case cases[] = {{kReset | kIrqT, 1}, {kReset | kIrqT | kIrqW, 1}, {kReset | kIrqT | kIrqW | kRepeat, 2}};
    for (const Case& c : cases) {
        timers_init();
        g_timer_irq_fired[0] = 0;
        arm(0, c.mode, 0);
        EXPECT_EQ(timers_cycles_to_irq(1u << 4), 65536u);
        timers_advance(65535);
        EXPECT_EQ(timers[0].mode & 0x1800u, 0u);
        timers_advance(1);
        EXPECT_EQ(timers[0].mode & 0x1800u, 0x1800u) << c.mode;
        EXPECT_EQ(timers[0].count, 0u);
        EXPECT_EQ(g_timer_irq_fired[0], c.deliveries) << c.mode;
    }
}

TEST_F(Timers, CountAboveTargetWrapsFirst) {
    arm(1, kIrqT | kIrqW | kRepeat, 5);
    timers_write(kCount(1), 0xFFF0);
    EXPECT_EQ(timers_cycles_to_irq(1u << 5), 16u);
    timers_advance(16);
    EXPECT_EQ(timers[1].mode & 0x1800u, 0x1000u);
    EXPECT_EQ(timers_cycles_to_irq(1u << 5), 5u);
    timers_advance(5);
    EXPECT_EQ(timers[1].mode & 0x1800u, 0x1800u);
    EXPECT_EQ(g_timer_irq_fired[1], 2u);
}

TEST_F(Timers, ResetWithoutInterruptStillReturnsToZeroAtTheTarget) {
    arm(0, kReset, 7);
    timers_advance(100);  // 14 full periods and 2 ticks
    EXPECT_EQ(timers[0].count, 2u);
    EXPECT_EQ(timers[0].mode & (1u << 11), 1u << 11);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), PSX_NO_EVENT);
    const RootCounterState before = timers[0];
    timers_advance(0);
    EXPECT_EQ(timers[0].count, before.count);
    EXPECT_EQ(timers[0].mode, before.mode);
}

TEST_F(Timers, DistanceIsTheNearestEnabledCounterInTheMask) {
    arm(0, kIrqT, 300);
    arm(2, kSrc9 | kIrqW, 0);  // wraps after 65,536 * 8 cycles
    timers_write(kCount(2), 0xFFFE);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 16u);
    EXPECT_EQ(timers_cycles_to_irq(1u << 4), 300u);
    EXPECT_EQ(timers_cycles_to_irq(0x0Fu | (1u << 7)), PSX_NO_EVENT);
}

TEST_F(Timers, PerCycleFormAgreesWithSpans) {
    arm(0, kIrqT | kRepeat | kReset, 9);
    arm(2, kSrc9 | kIrqW | kRepeat, 0);
    timers_write(kCount(2), 0xFFFD);
    timers_tick(50);
    EXPECT_EQ(timers[0].count, 50u % 9u);
    EXPECT_EQ(g_timer_irq_fired[0], 5u);
    EXPECT_EQ(timers[2].count, 3u);  // 0xFFFD + 6
    EXPECT_EQ(g_timer_irq_fired[2], 1u);
}

TEST_F(Timers, SnapshotSectionRoundTripsAndRefusesOtherSizes) {
    arm(0, kSrc8 | kIrqT | kToggle, 77);
    arm(1, kSrc8, 3);
    arm(2, kSrc9 | kIrqW, 9);
    timers_advance(12345);
    ASSERT_EQ(timers_snapshot_bytes(), 48u);
    std::vector<uint8_t> a(48), b(48);
    timers_snapshot_write(a.data());
    // Offsets of the packed layout.
    EXPECT_EQ(a[6] | (a[7] << 8), (int)(timers[0].mode & 0xFFFF));
    EXPECT_EQ(a[18] | (a[19] << 8), 77);
    EXPECT_EQ(a[36], (uint8_t)timer_frac[0]);
    const RootCounterState saved[3] = {timers[0], timers[1], timers[2]};
    timers_init();
    EXPECT_EQ(timers_snapshot_read(a.data(), 47), 0);
    EXPECT_EQ(timers_snapshot_read(a.data(), 49), 0);
    EXPECT_EQ(timers[0].target, 0u);
    ASSERT_EQ(timers_snapshot_read(a.data(), 48), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(timers[i].count, saved[i].count);
        EXPECT_EQ(timers[i].mode, saved[i].mode);
        EXPECT_EQ(timers[i].target, saved[i].target);
    }
    timers_snapshot_write(b.data());
    EXPECT_EQ(a, b);
}

// A fraction of about 4e9 cycles used to be paid out as about 5e8 single ticks in one
// advance, each raising an interrupt.
TEST_F(Timers, SnapshotRefusesValuesNoCounterHoldsWithoutChange) {
    struct Damage {
        const char* what;
        uint32_t offset;
        uint32_t value;
    };
    const Damage cases[] = {
        {"counter 0 fraction of a whole dot-clock tick", 36, 5},
        {"counter 1 fraction past a PAL line", 40, 2157},
        {"counter 2 fraction near the top of 32 bits", 44, 0xEE6B2800u},
        {"mode past the thirteen bits", 6, 0x2000},
        {"toggle state 2", 24, 2},
    };
    arm(0, kSrc8 | kIrqT, 3);
    arm(1, kSrc8 | kIrqT | kRepeat, 1);
    arm(2, kSrc9 | kIrqT | kRepeat, 1);
    timers_advance(3);
    std::vector<uint8_t> good(48), now(48);
    timers_snapshot_write(good.data());
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 4; ++k) bad[d.offset + k] = (uint8_t)(d.value >> (8 * k));
        EXPECT_EQ(timers_snapshot_read(bad.data(), 48), 0);
        timers_snapshot_write(now.data());
        EXPECT_EQ(now, good);
    }
    // The largest fractions the counters carry are kept.
    std::vector<uint8_t> edge = good;
    edge[36] = 4;
    edge[40] = 2156 & 0xFF;
    edge[41] = 2156 >> 8;
    edge[44] = 7;
    ASSERT_EQ(timers_snapshot_read(edge.data(), 48), 1);
    EXPECT_EQ(timer_frac[1], 2156u);
    // One more cycle completes one tick of each; counters 1 and 2 reach their target of 1.
    timers_advance(1);
    EXPECT_EQ(timers[0].count, 1u);
    EXPECT_EQ(g_timer_irq_fired[1], 1u);
    EXPECT_EQ(g_timer_irq_fired[2], 1u);
}

// A counter stepped one cycle at a time by the rules of the registers: the tick at the end of
// each whole period of the source, the target reached on the tick that makes the count equal to
// it (then a reset to 0 if asked), the wrap on the tick from 0xFFFF, an interrupt disarming
// itself unless repeated.
struct CycleModel {
    uint32_t counter, count = 0, target = 0, mode = 0, frac = 0;
    uint64_t fired = 0;
    uint32_t div() const {
        if (counter == 0 && (mode & kSrc8)) return 5;
        if (counter == 1 && (mode & kSrc8)) return g_psx_hblank_cycles;
        if (counter == 2 && (mode & kSrc9)) return 8;
        return 1;
    }
    void fire() {
        ++fired;
        if (!(mode & kRepeat)) mode &= ~(kIrqT | kIrqW | kRepeat);
    }
    void tick() {
        const uint32_t old = count;
        count = (old + 1) & 0xFFFFu;
        if (count == target) {
            mode |= 1u << 11;
            if (mode & kIrqT) fire();
            if (mode & kReset) count = 0;
        }
        if (old == 0xFFFFu) {
            mode |= 1u << 12;
            if (mode & kIrqW) fire();
        }
    }
    void advance(uint32_t cycles) {
        for (uint32_t k = 0; k < cycles; ++k)
            if (++frac >= div()) {
                frac = 0;
                tick();
            }
    }
};

// Most spans of the device service reach no target and no wrap; they must leave the counts,
// fractions, status bits and interrupts that stepping every cycle would, however the spans fall
// around the events and whatever is written between them.
TEST_F(Timers, SpansOfEveryLengthAgreeWithStepping) {
    struct Op {
        char kind;  // a: advance, t: target write, c: count write, l: line length
        uint32_t value;
    };
    struct Case {
        const char* what;
        uint32_t counter, mode, target;
        std::vector<Op> ops;
    };
    const Case cases[] = {
        {"cycles /8 to a repeated target, spans ending on and beside it", 2, kSrc9 | kIrqT | kRepeat | kReset, 100,
         {{'a', 7}, {'a', 792}, {'a', 1}, {'a', 1}, {'a', 798}, {'a', 2}, {'a', 5000}, {'a', 799}, {'a', 1}}},
        {"system clock to the wrap", 0, kIrqW | kRepeat, 0,
         {{'c', 0xFFF0}, {'a', 15}, {'a', 1}, {'a', 1}, {'a', 0xFFFE}, {'a', 2}}},
        {"dot clock, the fraction carried across the target", 0, kSrc8 | kIrqT | kRepeat, 10,
         {{'a', 49}, {'a', 1}, {'a', 4}, {'a', 46}, {'a', 3}, {'a', 2}, {'a', 0x10000 * 5}}},
        {"free-running reset on target without interrupt", 1, kSrc8 | kReset, 3,
         {{'a', 2146 * 2}, {'a', 1}, {'a', 2145}, {'a', 5000}, {'a', 2146 * 3 - 1}, {'a', 1}}},
        {"a target written nearer between spans", 0, kIrqT | kRepeat, 1000,
         {{'a', 100}, {'t', 150}, {'a', 49}, {'a', 1}, {'a', 2000}, {'t', 10}, {'a', 0x10000}}},
        {"a count written past the target between spans", 2, kIrqT | kIrqW | kRepeat, 500,
         {{'a', 400}, {'c', 0xFFFE}, {'a', 1}, {'a', 1}, {'a', 499}, {'a', 1}}},
        {"one-shot: the second target passes without interrupt", 2, kIrqT | kReset, 50,
         {{'a', 49}, {'a', 1}, {'a', 49}, {'a', 1}, {'a', 3000}}},
        {"the line lengthened between spans", 1, kSrc8 | kIrqT | kRepeat | kReset, 2,
         {{'a', 2146}, {'a', 1000}, {'l', 2157}, {'a', 1156}, {'a', 1}, {'a', 2157 * 2}, {'l', 2146}, {'a', 9000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timers_init();
        g_psx_hblank_cycles = 2146;
        g_timer_irq_fired[c.counter] = 0;
        arm((int)c.counter, c.mode, c.target);
        CycleModel m{c.counter};
        m.mode = c.mode;
        m.target = c.target;
        for (size_t k = 0; k < c.ops.size(); ++k) {
            const Op& op = c.ops[k];
            if (op.kind == 'a') {
                timers_advance(op.value);
                m.advance(op.value);
            } else if (op.kind == 't') {
                timers_write(kTarget((int)c.counter), op.value);
                m.target = op.value;
            } else if (op.kind == 'c') {
                timers_write(kCount((int)c.counter), op.value);
                m.count = op.value;
            } else {
                g_psx_hblank_cycles = op.value;
            }
            const RootCounterState& t = timers[c.counter];
            EXPECT_EQ(t.count, m.count) << "after op " << k;
            EXPECT_EQ(timer_frac[c.counter], m.frac) << "after op " << k;
            EXPECT_EQ(t.mode & 0x1870u, m.mode & 0x1870u) << "after op " << k;
            EXPECT_EQ(g_timer_irq_fired[c.counter], m.fired) << "after op " << k;
        }
    }
    g_psx_hblank_cycles = 2146;
}

TEST_F(Timers, GuestStoresAndTheDeviceServiceRaiseAtTheTargetCycle) {
    // Counter 2 in /8 mode with target 100: the line rises after 800 cycles.
    psx_write_word(0xBF801128u, 100);
    psx_write_word(0xBF801124u, kSrc9 | kIrqT | kRepeat | kReset);
    i_stat = 0;
    psx_devices_recompute_deadline();
    const uint64_t start = psx_cycle_count;
    while (!(i_stat & (1u << 6)) && psx_cycle_count - start < 10000) psx_advance_cycles(7);
    // The service lands on the event cycle even though the charges come in sevens.
    EXPECT_EQ((i_stat >> 6) & 1u, 1u);
    EXPECT_EQ(psx_read_word(0xBF801120u), (uint32_t)((psx_cycle_count - start) / 8 % 100));
    EXPECT_GE(psx_cycle_count - start, 800u);
    EXPECT_LT(psx_cycle_count - start, 807u);
}

}  // namespace

namespace {

// Between register accesses the service carries what its last search found; after every sync the
// deadline must be the one a search that asks every device afresh finds at the same cycle.
TEST_F(Timers, CarriedDeadlineMatchesAFreshSearch) {
    psx_write_word(0xBF801128u, 100);  // counter 2, /8, target 100, repeating: an event every 800
    psx_write_word(0xBF801124u, kSrc9 | kIrqT | kRepeat | kReset);
    psx_write_word(0xBF801108u, 3000);  // counter 0, system clock, target 3000
    psx_write_word(0xBF801104u, kIrqT | kRepeat | kReset);
    psx_devices_recompute_deadline();
    struct Step {
        uint32_t cycles;
        uint32_t target_write;  // 0: none; else counter 2's count is set to 0 and this target
                                // written before the sync, which brings its event nearer
    };
    const Step steps[] = {
        {5, 0},   {7, 0},    {300, 0},  {480, 0},  // up to and past counter 2's first target
        {1, 0},   {799, 0},  {2, 0},    {40, 3},   // a nearer target written between syncs
        {13, 0},  {160, 0},  {900, 0},  {1, 0},    // counter 0's target among them
        {16383, 0}, {16385, 0}, {3, 2},    {6400, 0},
    };
    for (const Step& s : steps) {
        psx_advance_cycles(s.cycles);
        if (s.target_write) {
            psx_write_word(0xBF801120u, 0);
            psx_write_word(0xBF801128u, s.target_write);
        }
        psx_devices_mmio_sync();
        const uint64_t carried = psx_next_service_cycle;
        psx_devices_recompute_deadline();  // every device asked again
        EXPECT_EQ(carried, psx_next_service_cycle) << "after " << s.cycles << " at " << psx_cycle_count;
        psx_devices_mmio_sync();  // the same cycle again: carried from the fresh search
        EXPECT_EQ(carried, psx_next_service_cycle) << s.cycles;
    }
}

}  // namespace
