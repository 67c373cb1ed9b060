/*
 * Checks the CPU record's starting state, the memory map as the guest sees it, the stores dropped
 * to protect low memory, and the loading of the BIOS file. Map tests store through the guest or
 * host functions and read back through other mirrors and segments, with boot choosing the RAM
 * size. Tests of dropped stores depend on shared globals: the BIOS checksum and size, the
 * game-started flag and the pc of the last store must all be set before the guest store under
 * test. Cases that end the process run as death tests, so their exit stays in a child.
 */
#include <cstdlib>
#include <cstring>

#include "runtime/bios/bios_registry.h"
#include "runtime/bus/mmio.h"
#include "runtime/exec/fntrace.h"
#include "tests/unit/bus/bus_fixture.h"

using bus_test::Machine;

namespace {

TEST(CpuRecord, CreatedAtResetVectorWithNothingInFlight) {
    CPUState c;
    // Filling the record with 0xAB first means a field that the initialiser leaves alone shows up
    // as garbage and cannot pass as zero by luck.
    std::memset(&c, 0xAB, sizeof c);
    psx_cpu_state_init(&c);
    EXPECT_EQ(c.pc, 0xBFC00000u);
    EXPECT_EQ(c.cop0[12], 0x00400000u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(c.gpr[i], 0u) << i;
    EXPECT_EQ(c.hi, 0u);
    EXPECT_EQ(c.lo, 0u);
    // Registers are numbered 0 to 31, so 32 names none of them and stands for no load in flight.
    EXPECT_EQ(c.ld_pending_reg, 32);
    EXPECT_EQ(c.ld_last_reg, 32);
    EXPECT_EQ(c.ld_pending_credit, 0u);
    EXPECT_EQ(c.read_word, &psx_read_word);
    EXPECT_EQ(c.write_byte, &psx_write_byte);
}

class MemoryMap : public Machine {};

// Each row: RAM size, the address stored to, and the addresses where the word must or
// must not be visible.
TEST_F(MemoryMap, RamMirrorsFollowTheSizeInUse) {
    struct Row {
        bool ram_8mb;
        bool mirrored;
    } rows[] = {{false, true}, {true, false}};
    for (const Row& r : rows) {
        boot(r.ram_8mb);
        // With 2 MB the address wraps: 0x00200010 - 0x00200000 = 0x10, so the word shows up at
        // 0x10 in each 2 MB mirror. With 8 MB in use the same address is a place of its own, and
        // the listed addresses must still read 0.
        psx_write_word(0x00200010u, 0xCAFEF00Du);
        for (uint32_t a : {0x00000010u, 0x00400010u, 0x00600010u, 0x80000010u, 0xA0600010u}) {
            uint32_t expect = r.mirrored ? 0xCAFEF00Du : 0u;
            EXPECT_EQ(psx_read_word(a), expect) << std::hex << a << " 8mb=" << r.ram_8mb;
        }
        // The address stored to reads back in both sizes, which shows that the zeros expected with
        // 8 MB do not come from a lost store.
        EXPECT_EQ(psx_read_word(0x80200010u), 0xCAFEF00Du);
        EXPECT_EQ(memory_get_ram_bytes(), r.ram_8mb ? 8u * 1024 * 1024 : 2u * 1024 * 1024);
    }
}

TEST_F(MemoryMap, UnmappedAndSpecialRegions) {
    struct Row {
        uint32_t address;
        uint32_t word, half, byte;
    } rows[] = {
        {0x00900000u, 0, 0, 0},                      // above RAM, no GPU-DMA arena in use
        {0x1F000000u, 0xFFFFFFFFu, 0xFFFFu, 0xFFu},  // expansion region 1, no mod arena
        {0x9F7FFFF0u, 0xFFFFFFFFu, 0xFFFFu, 0xFFu},  // its end, through KSEG0
        {0x1FA00000u, 0, 0, 0},                      // nothing between ROM and I/O
        {0x1FC80000u, 0, 0, 0},                      // just past the ROM
        {0xC0001000u, 0, 0, 0},                      // KSEG2
    };
    // All three widths are tried because open space must fill just the width read: all ones is
    // 0xFFFFFFFF, 0xFFFF or 0xFF.
    for (const Row& r : rows) {
        EXPECT_EQ(psx_read_word(r.address), r.word) << std::hex << r.address;
        EXPECT_EQ(psx_read_half(r.address), r.half) << std::hex << r.address;
        EXPECT_EQ(psx_read_byte(r.address), r.byte) << std::hex << r.address;
    }
}

TEST_F(MemoryMap, BiosRomIsReadOnlyAndLittleEndian) {
    // Byte i of the generated image is (7i + 3) & 0xFF.
    EXPECT_EQ(psx_read_word(0xBFC00000u), 0x18110A03u);
    // The image starts with the bytes 03, 0A, 11, 18, so the halfword at offset 2 is 0x1811 and
    // the word at offset 0 is 0x18110A03.
    EXPECT_EQ(psx_read_half(0x9FC00002u), 0x1811u);
    EXPECT_EQ(psx_read_byte(0x1FC00004u), (uint32_t)((4 * 7 + 3) & 0xFF));
    psx_write_word(0xBFC00000u, 0);
    EXPECT_EQ(psx_read_word(0xBFC00000u), 0x18110A03u);
}

TEST_F(MemoryMap, ScratchpadRoundTripsAndDoesNotMirror) {
    psx_write_word(0x1F800000u, 0x11223344u);
    // The last halfword of the 1 KB, at offset 0x3FE, so the upper limit is tested from inside;
    // the read at offset 0x400 tests it from outside.
    psx_write_half(0x1F8003FEu, 0xBEEF);
    psx_write_byte(0x9F800010u, 0x5A);
    EXPECT_EQ(psx_read_word(0x1F800000u), 0x11223344u);
    EXPECT_EQ(psx_read_half(0x1F8003FEu), 0xBEEFu);
    EXPECT_EQ(psx_read_byte(0x1F800010u), 0x5Au);
    EXPECT_EQ(psx_read_word(0x1F800400u), 0u);  // past the 1 KB: nothing
    EXPECT_EQ(psx_read_word(0x00000000u), 0u);  // RAM untouched
}

TEST_F(MemoryMap, CacheControlWordRoundTripsOnlyForWords) {
    uint64_t ignored = g_kseg2_ignored_writes;
    psx_write_word(0xFFFE0130u, 0x0001E988u);
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x0001E988u);
    // Only a word access reaches this register. A halfword store is counted as ignored and must
    // leave the stored word whole, and a halfword read gives 0 and is counted too.
    psx_write_half(0xFFFE0130u, 0x1234);
    EXPECT_EQ(g_kseg2_ignored_writes, ignored + 1);
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x0001E988u);
    uint64_t reads = g_kseg2_ignored_reads;
    EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, reads + 1);
}

TEST_F(MemoryMap, IsolatedCacheBlocksGuestStoresButNotHostStores) {
    psx_write_word(0x80001000u, 0x11111111u);
    // While this status bit is set, guest stores must not reach RAM, whatever their width. The
    // host function skips that test, so the runtime can still write memory in this state.
    cpu.cop0[PSX_COP0_SR] |= PSX_SR_ISC;
    psx_write_word(0x80001000u, 0x22222222u);
    psx_write_byte(0x80001000u, 0x33);
    EXPECT_EQ(psx_read_word(0x80001000u), 0x11111111u);
    psx_host_write_word(0x80001000u, 0x44444444u);
    EXPECT_EQ(psx_read_word(0x80001000u), 0x44444444u);
    cpu.cop0[PSX_COP0_SR] &= ~PSX_SR_ISC;
    psx_write_word(0x80001000u, 0x55555555u);
    EXPECT_EQ(psx_read_word(0x80001000u), 0x55555555u);
}

TEST_F(MemoryMap, PeekReadsWithoutSideEffects) {
    psx_write_word(0x80000100u, 0xDEADBEEFu);
    uint32_t v = 0;
    EXPECT_EQ(psx_peek_word(0x00000100u, &v), 1);
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_EQ(psx_peek_word(0xBFC00000u, &v), 1);
    EXPECT_EQ(v, 0x18110A03u);
    // A null result pointer is accepted when the caller only wants to know whether the address can
    // be peeked. 0x1F8003FC is the last word of the scratchpad.
    EXPECT_EQ(psx_peek_word(0x1F8003FCu, nullptr), 1);
    // The count is saved because a refused peek must not be recorded as an I/O access either.
    uint64_t mmio = g_mmio_access_count;
    EXPECT_EQ(psx_peek_word(0x1F801070u, &v), 0);  // I/O is never peeked
    EXPECT_EQ(g_mmio_access_count, mmio);
    EXPECT_EQ(psx_peek_word(0x80000102u, &v), 0);  // unaligned
    EXPECT_EQ(psx_peek_word(0xFFFE0130u, &v), 0);
}

TEST_F(MemoryMap, RamAndScratchpadSnapshotsRoundTripAndRejectWrongSizes) {
    psx_write_word(0x80123450u, 0x01020304u);
    psx_write_word(0x1F800020u, 0xA0B0C0D0u);
    std::vector<uint8_t> ram(memory_ram_snapshot_bytes()), pad(memory_scratchpad_snapshot_bytes());
    ASSERT_EQ(ram.size(), 2u * 1024 * 1024);
    ASSERT_EQ(pad.size(), 1024u);
    memory_ram_snapshot_write(ram.data());
    memory_scratchpad_snapshot_write(pad.data());
    // Both words are overwritten after the snapshot, so the old values can come back only through
    // a successful read.
    psx_write_word(0x80123450u, 0);
    psx_write_word(0x1F800020u, 0);
    // Four bytes short. A refused read must copy nothing, which the zero still in RAM confirms.
    EXPECT_EQ(memory_ram_snapshot_read(ram.data(), (uint32_t)ram.size() - 4), 0);
    EXPECT_EQ(memory_scratchpad_snapshot_read(pad.data(), 1020), 0);
    EXPECT_EQ(psx_read_word(0x80123450u), 0u);
    EXPECT_EQ(memory_ram_snapshot_read(ram.data(), (uint32_t)ram.size()), 1);
    EXPECT_EQ(memory_scratchpad_snapshot_read(pad.data(), 1024), 1);
    EXPECT_EQ(psx_read_word(0x80123450u), 0x01020304u);
    EXPECT_EQ(psx_read_word(0x1F800020u), 0xA0B0C0D0u);
}

// Tests of stores dropped by the pc that made them. Teardown resets the globals involved, because
// a leftover pc, BIOS identity or started flag could make a later test lose its stores.
class RelocatedBiosStores : public Machine {
protected:
    void TearDown() override {
        fntrace_restore_game_started(0);
        psx_bios_image.crc32 = 0;
        psx_bios_image.size = 0;
        g_debug_last_store_pc = 0;
        Machine::TearDown();
    }
};

TEST_F(RelocatedBiosStores, DroppedOnlyWhereTheBiosCopyIsUnchanged) {
    struct Row {
        const char* what;
        bool scph1001, started;
        uint32_t pc, target, width;
        // Offsets of one instruction word in RAM and in the ROM it was copied from. Rows use two
        // distances: 0x56EB4 - 0x3EEB4 = 0x18000 for the shell and 0x10A00 - 0xF00 = 0xFB00 for
        // the kernel.
        uint32_t ram_off, rom_off;  // BIOS code copied unchanged when non-zero
        bool dropped;
    } rows[] = {
        {"fixed pc, any BIOS", false, true, 0x80012434u, 0, 4, 0, 0, true},
        {"fixed ROM pc", false, true, 0xBFC0D634u, 0, 4, 0, 0, true},
        {"half store is never dropped", false, true, 0x80012434u, 0, 2, 0, 0, false},
        {"before the game starts", false, false, 0x80012434u, 0, 4, 0, 0, false},
        {"only word 0 for that pc", false, true, 0x80012434u, 4, 4, 0, 0, false},
        {"relocated shell store", true, true, 0x80056EB4u, 0, 4, 0x56EB4, 0x3EEB4, true},
        {"relocated store needs SCPH-1001", false, true, 0x80056EB4u, 0, 4, 0x56EB4, 0x3EEB4, false},
        {"relocated store needs the unchanged copy", true, true, 0x80056EB4u, 0, 4, 0, 0, false},
        {"kernel store into the low words", true, true, 0xF00u, 12, 4, 0xF00, 0x10A00, true},
        {"kernel store past the low words", true, true, 0xF00u, 16, 4, 0xF00, 0x10A00, false},
    };
    for (const Row& r : rows) {
        // A new boot for each row keeps a BIOS word copied for one row from satisfying the
        // unchanged-copy test in the next.
        boot(false);
        psx_bios_image.crc32 = r.scph1001 ? 0x37157331u : 0;
        psx_bios_image.size = r.scph1001 ? 524288u : 0;
        fntrace_restore_game_started(r.started ? 1 : 0);
        // Puts the ROM word at the pc's place in RAM, so that the code there counts as an
        // unchanged copy. Rows with a zero offset skip this and so lack the match.
        if (r.ram_off) psx_host_write_word(0x80000000u | r.ram_off, psx_read_word(0xBFC00000u | r.rom_off));
        // A known value goes in by host store, which is never dropped, so the final read tells a
        // dropped store from one that landed.
        psx_host_write_word(0x80000000u | r.target, 0x11111111u);
        uint64_t stores = g_guest_store_count;
        g_debug_last_store_pc = r.pc;
        if (r.width == 4)
            psx_write_word(0x80000000u | r.target, 0x22222222u);
        else
            psx_write_half(0x80000000u | r.target, 0x2222u);
        // A halfword store replaces only the low half, as memory is little-endian: 0x11111111
        // becomes 0x11112222.
        uint32_t expect = r.dropped ? 0x11111111u : (r.width == 4 ? 0x22222222u : 0x11112222u);
        EXPECT_EQ(psx_read_word(0x80000000u | r.target), expect) << r.what;
        // A dropped store still counts as a guest store, so the counter rises by one in every row.
        EXPECT_EQ(g_guest_store_count, stores + 1) << r.what;
        // A host store is never BIOS code, whatever pc stored last.
        psx_host_write_word(0x80000000u | r.target, 0x33333333u);
        EXPECT_EQ(psx_read_word(0x80000000u | r.target), 0x33333333u) << r.what;
        g_debug_last_store_pc = 0;
    }
}

// The switch is read once per process, so the protected run happens in a child. Exit code:
// bit 0 set when the store into the card event block was dropped, bit 1 for the control
// store whose event kind is not a card one.
TEST(CardEventProtectionDeathTest, DropsOnlyTheKernelStoreIntoACardEventBlock) {
    auto run = [](const char* setting) {
        // The setting has to be in the environment before anything reads the switch, since the
        // first read holds for the rest of the process.
        setenv("PSX_QUARN_CARD_EVCB_PROTECT", setting, 1);
        std::string bios = bus_test::write_bios_file("card_evcb_bios.bin", 524288);
        memory_init(bios.c_str());
        psx_bios_image.crc32 = 0x37157331u;
        psx_bios_image.size = 524288;
        fntrace_restore_game_started(1);
        // The kernel word at 0x1CE4 must match its ROM source at 0x1CE4 + 0xFB00 = 0x117E4, or the
        // store would not be taken for BIOS code.
        psx_host_write_word(0x80001CE4u, psx_read_word(0xBFC117E4u));
        // Builds an event block around the word at off, which starts as 0x4000. The two blocks
        // differ only in the kind at off + 4, so a different outcome can come only from the kind.
        auto block = [](uint32_t off, uint32_t kind) {
            psx_host_write_word(0x80000000u | (off - 4), 0xF0000011u);
            psx_host_write_word(0x80000000u | off, 0x4000);
            psx_host_write_word(0x80000000u | (off + 4), kind);
            psx_host_write_word(0x80000000u | (off + 8), 0x2000);
        };
        block(0x2000, 0x100);
        block(0x3000, 0x1);
        // Set after the blocks are built and just before the two guest stores, which are then both
        // judged as coming from this kernel pc.
        g_debug_last_store_pc = 0x1CE4;
        psx_write_word(0x80002000u, 0x2000);
        psx_write_word(0x80003000u, 0x2000);
        // A word still at 0x4000 means its store was dropped. With the switch on, the first block
        // gives 1 and the control gives 0, so the code is 1; with it off, both stores land and the
        // code is 0.
        int code = (psx_read_word(0x80002000u) == 0x4000 ? 1 : 0) | (psx_read_word(0x80003000u) == 0x4000 ? 2 : 0);
        std::exit(code);
    };
    EXPECT_EXIT(run("1"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(run("0"), ::testing::ExitedWithCode(0), "");
}

TEST(BiosFileDeathTest, ShortFileStopsWithItsSize) {
    std::string path = bus_test::write_bios_file("morvex_short_bios.bin", 500000);
    // The expected text is matched as a regular expression, so the parentheses are escaped.
    std::string expect = "FATAL: BIOS file " + path + " is 500000 bytes \\(expected 524288\\)";
    EXPECT_EXIT(memory_init(path.c_str()), ::testing::ExitedWithCode(1), expect);
}

TEST(BiosFileDeathTest, MissingFileStops) {
    std::string path = ::testing::TempDir() + "morvex_no_such_bios.bin";
    // Removes a file left by an earlier run, since the test needs the path to be missing.
    std::remove(path.c_str());
    EXPECT_EXIT(memory_init(path.c_str()), ::testing::ExitedWithCode(1), "FATAL: cannot open BIOS file: " + path);
}

TEST(BiosFile, LongFileLoadsItsFirst512K) {
    std::string path = bus_test::write_bios_file("morvex_long_bios.bin", 600000);
    memory_init(path.c_str());
    // Last ROM word: bytes 524284..524287 of the pattern; the file continues beyond it.
    uint32_t expect = 0;
    // Builds the word from the pattern, low byte first: offset 524284 gives (524284 * 7 + 3) &
    // 0xFF = 0xE7, then EE, F5 and FC, so 0xFCF5EEE7.
    for (uint32_t i = 0; i < 4; ++i) expect |= (uint32_t)(((524284u + i) * 7 + 3) & 0xFF) << (8 * i);
    EXPECT_EQ(psx_read_word(0xBFC7FFFCu), expect);
    // The checksum is the wrapping sum of the 131,072 little-endian words.
    uint32_t sum = 0;
    // 131072 * 4 = 524288 bytes, so the 75712 extra bytes of the file must not enter the sum.
    // Unsigned arithmetic supplies the wrap.
    for (uint32_t w = 0; w < 131072; ++w) {
        uint32_t word = 0;
        for (uint32_t i = 0; i < 4; ++i) word |= (uint32_t)(((4 * w + i) * 7 + 3) & 0xFF) << (8 * i);
        sum += word;
    }
    EXPECT_EQ(memory_get_bios_checksum(), sum);
}

}  // namespace
