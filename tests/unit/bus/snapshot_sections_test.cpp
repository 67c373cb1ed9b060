/*
 * Checks that the save-state sections of the machine restore exactly what they saved and refuse
 * data of the wrong size. One test puts state into the CPU timing, instruction cache, clock,
 * interrupts and mod arenas, then runs the same steps over a table of sections: write, disturb,
 * try bad reads, read, write again, compare. The sections share one live machine, so each must be
 * restored before the next is tried.
 */
#include <functional>

#include "runtime/bus/mod_memory.h"
#include "tests/unit/bus/bus_fixture.h"

namespace {

class SnapshotSections : public bus_test::Machine {};

// The std::function members let plain snapshot functions sit beside lambdas that supply the
// machine's cpu. The size is asked for in the loop, after the arena allocations it depends on.
struct Section {
    const char* name;
    std::function<uint32_t()> bytes;
    std::function<void(uint8_t*)> write;
    std::function<int(const uint8_t*, uint32_t)> read;
    std::function<void()> disturb;  // changes the state the section carries
};

TEST_F(SnapshotSections, RoundTripByteExactlyAndRejectOtherSizes) {
    // A machine with something in every section.
    psx_advance_cycles(123456);
    psx_icache_fetch(&cpu, 0x80010008u);
    psx_icache_fetch(&cpu, 0x80020000u);
    psx_cyc_load_word(&cpu, 0x80000000u, 5, 0);
    psx_gte_set(&cpu, 29);
    psx_muldiv_set(&cpu, 37);
    i_stat = 0x44;
    i_mask = 0x0C;
    interrupts_set_cycles_since_vblank(4321);
    uint32_t arena = psx_mod_memory_alloc(40, 8);
    ASSERT_NE(arena, 0u);
    psx_write_word(arena, 0xC0DEC0DEu);
    psx_mod_gpu_dma_memory_alloc(12, 4);

    const std::vector<Section> sections = {
        {"cpu timing", psx_cpu_timing_snapshot_bytes, [&](uint8_t* d) { psx_cpu_timing_snapshot_write(&cpu, d); },
         [&](const uint8_t* s, uint32_t n) { return psx_cpu_timing_snapshot_read(&cpu, s, n); },
         [&] { psx_cpu_timing_reset(&cpu); }},
        {"instruction cache", psx_icache_snapshot_bytes, psx_icache_snapshot_write, psx_icache_snapshot_read,
         [] { psx_icache_reset(); }},
        {"clock", psx_cycles_snapshot_bytes, psx_cycles_snapshot_write, psx_cycles_snapshot_read,
         [] { psx_cycle_count += 99; }},
        {"interrupts", interrupts_snapshot_bytes, interrupts_snapshot_write, interrupts_snapshot_read,
         [] {
             i_stat = 0;
             i_mask = 0;
             interrupts_set_cycles_since_vblank(0);
         }},
        {"mod arenas", psx_mod_memory_snapshot_bytes, psx_mod_memory_snapshot_write, psx_mod_memory_snapshot_read,
         [&] { psx_write_word(arena, 0); }},
    };
    for (const Section& s : sections) {
        uint32_t n = s.bytes();
        ASSERT_GT(n, 0u) << s.name;
        // The spare byte keeps the n + 1 read inside the buffer. The different fills, 0 and 0xEE,
        // expose a byte that write leaves unset, because the two copies would then differ there.
        std::vector<uint8_t> first(n + 1), second(n + 1, 0xEE);
        s.write(first.data());
        s.disturb();
        EXPECT_EQ(s.read(first.data(), n - 1), 0) << s.name;
        EXPECT_EQ(s.read(first.data(), n + 1), 0) << s.name;
        // For a section of exactly 8 bytes, 8 would be the proper size and not a short form.
        if (n != 12 && n != 8) {
            EXPECT_EQ(s.read(first.data(), 8), 0) << s.name;  // only interrupts take a short form
        }
        EXPECT_EQ(s.read(nullptr, n), 0) << s.name;
        ASSERT_EQ(s.read(first.data(), n), 1) << s.name;
        s.write(second.data());
        first.resize(n);
        second.resize(n);
        EXPECT_EQ(first, second) << s.name;
    }
    EXPECT_EQ(psx_read_word(arena), 0xC0DEC0DEu);
    EXPECT_EQ(i_stat, 0x44u);
}

}  // namespace
