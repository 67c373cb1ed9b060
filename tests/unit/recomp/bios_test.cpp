// The BIOS flavour on a small ROM image: keys and names from the image descriptor, continuation
// stubs, kernel patch guards, the traps of ROM code (alignment, overflow) and RFE, and the
// backend record with its image identity.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "generated/recomp_test_rom_units/recomp_test_rom_units_funcs.h"
#include "runtime/bus/interrupts.h"
#include "runtime/cdrom/digest.h"
#include "tests/unit/exec/exec_fixture.h"

extern "C" {
extern const psx_bios_backend TestRom_psx_bios_backend;
extern const struct psx_bios_image TestRom_psx_bios_image;
void TestRom_func_00000528_cont_BFC01030(CPUState* ctx);
void TestRom_func_00000540(CPUState* ctx);
}

namespace {

constexpr uint32_t kReturn = 0x80012340u;

std::vector<uint8_t> rom_image() {
    std::ifstream in(TEST_ROM_BIN, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    b.resize(524288, 0);
    return b;
}

class RecompBios : public exec_test::Exec {
protected:
    void SetUp() override {
        Exec::SetUp();
        // The kernel image as the reset code would copy it: ROM offset 0x1000 to RAM 0x500.
        const std::vector<uint8_t> rom = rom_image();
        for (uint32_t i = 0; i < 0x100; i += 4) {
            uint32_t w;
            std::memcpy(&w, rom.data() + 0x1000 + i, 4);
            poke(0x500 + i, w);
        }
        cpu.gpr[31] = kReturn;
        g_psx_cyc_bb_defer = 0;
    }

    std::string crash_of(void (*fn)(CPUState*), const char* name) {
        const std::string dir = ::testing::TempDir() + "recomp_bios_" + name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        EXPECT_EXIT(
            {
                std::filesystem::current_path(dir);
                fn(&cpu);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1), "");
        return exec_test::read_file(dir + "/psx_crash.txt");
    }
};

TEST_F(RecompBios, PatchedKernelWordLeavesBeforeTheRange) {
    struct Case {
        uint32_t changed;   // 0 = nothing changed
        uint32_t pc_after;  // continuation
        uint32_t last_reg;  // highest of t0..t7 written
    };
    const Case cases[] = {
        {0, kReturn, 15},    // unchanged: the whole function runs
        {0x518, 0x510, 11},  // a word inside the range: leave before its first instruction
        {0x510, 0x510, 11}, {0x51C, 0x510, 11},
        {0x520, 0x520, 99},  // outside the range: no guard (the changed word itself is not run natively)
    };
    // With the cache model off the function's straight run of additions takes its quiet copy,
    // which must still stop at the range: one cycle an instruction up to the exit.
    for (const bool cache_off : {false, true}) {
        for (const Case& c : cases) {
            SetUp();
            if (cache_off) g_psx_icache_active = 0;
            if (c.changed) poke(c.changed, 0x24190063u);  // addiu t9, zero, 99
            for (int r = 8; r <= 15; ++r) cpu.gpr[r] = 0;
            cpu.pc = 0;
            const uint64_t start = psx_cycle_count;
            TestRom_func_00000500(&cpu);
            if (cache_off) {
                EXPECT_EQ(psx_cycle_count - start, c.pc_after == 0x510u ? 4u : 10u) << std::hex << c.changed;
            }
            if (c.last_reg == 99) {
                // The recompiled copy runs its own words; the guard covers only the patch range.
                EXPECT_EQ(cpu.gpr[15], 8u);
                EXPECT_EQ(cpu.pc, kReturn);
                continue;
            }
            EXPECT_EQ(cpu.pc, c.pc_after) << std::hex << c.changed << " cache off " << cache_off;
            for (uint32_t r = 8; r <= 15; ++r)
                EXPECT_EQ(cpu.gpr[r], r <= c.last_reg ? r - 7 : 0u) << std::hex << c.changed << " r" << r;
            EXPECT_EQ(g_psx_cyc_bb_defer, 0);
        }
    }
    g_psx_icache_active = -1;
}

TEST_F(RecompBios, ContinuationStubResumesItsFunctionByTheRomImageKey) {
    g_psx_last_fn_entry = 0;
    cpu.gpr[16] = 0;
    TestRom_func_00000528_cont_BFC01030(&cpu);
    EXPECT_EQ(cpu.gpr[16], 1u);
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(g_psx_last_fn_entry, 0x528u) << "BIOS functions record their key on resumes too";

    // Any other pc runs from the entry: the call leaves with k_fn as the target.
    cpu.pc = 0x530;  // the RAM address is not a resume key; the ROM image address is
    TestRom_func_00000528(&cpu);
    EXPECT_EQ(cpu.pc, 0x500u);
    EXPECT_EQ(cpu.gpr[31], 0x530u);
}

TEST_F(RecompBios, RfePopsTheModeStack) {
    struct Case {
        uint32_t before, after;
    };
    for (const Case& c : {Case{0x3Cu, 0x3Fu}, Case{0x30u, 0x3Cu}, Case{0x0Fu, 0x03u}, Case{0x40000Cu, 0x400003u}}) {
        cpu.cop0[PSX_COP0_SR] = c.before;
        TestRom_func_1FC00020(&cpu);
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR], c.after) << std::hex << c.before;
    }
}

TEST_F(RecompBios, UnalignedRomLoadReportsAddressAndItsOwnPc) {
    cpu.gpr[29] = 0x801FFF02u;
    const std::string reason = crash_of(TestRom_func_1FC00000, "adel");
    EXPECT_EQ(reason.rfind("ADEL: addr=0x801FFF1E PC=0xBFC00000 ", 0), 0u) << reason;
}

TEST_F(RecompBios, AddOverflowStopsWithTheInstructionsAddress) {
    const std::string reason = crash_of(TestRom_func_1FC0000C, "ovf");
    EXPECT_EQ(reason, "OVERFLOW @ PC=0xBFC00014\n");
}

TEST_F(RecompBios, TrapEntryStopsAsAnUnknownTarget) {
    unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    const std::string reason = crash_of(TestRom_func_00000540, "trap");
    EXPECT_EQ(reason.rfind("FAIL-FAST unknown dispatch: addr=0xBFC01040 phys=0x00000540", 0), 0u) << reason;
}

TEST_F(RecompBios, BackendRecordDescribesTheImage) {
    const psx_bios_backend& b = TestRom_psx_bios_backend;
    const struct psx_bios_image& d = *b.image;
    EXPECT_EQ(&d, &TestRom_psx_bios_image);
    EXPECT_EQ(d.kbless_ram_lo, 0x500u);
    EXPECT_EQ(d.kbless_ram_hi, 0x600u);
    EXPECT_EQ(d.kbless_rom_off, 0x1000u);
    EXPECT_EQ(d.size, 524288u);
    EXPECT_STREQ(d.image_id, "TESTROM");
    EXPECT_EQ(d.bundled, 0u);
    const std::vector<uint8_t> rom = rom_image();
    EXPECT_EQ(d.crc32, static_cast<uint32_t>(crc32(0, rom.data(), static_cast<uInt>(rom.size()))));
    uint8_t digest[32];
    psx_sha256_compute(rom.data(), rom.size(), digest);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(d.sha256, hex);
    uint32_t sum = 0;
    for (size_t i = 0; i < rom.size(); i += 4)
        sum += rom[i] | rom[i + 1] << 8 | rom[i + 2] << 16 | uint32_t(rom[i + 3]) << 24;
    EXPECT_EQ(d.image_wordsum, sum);
    // Patch ranges and the kernel bodies of every RAM-kernel row: k_fn, k_caller, its resume point
    // and the trap entry.
    ASSERT_EQ(b.kernel_patch_range_count, 1u);
    EXPECT_EQ(b.kernel_patch_ranges[0].start, 0x510u);
    EXPECT_EQ(b.kernel_patch_ranges[0].end, 0x520u);
    ASSERT_EQ(b.kernel_body_count, 4u);
    const psx_bios_kernel_body want[] = {
        {0x500, 0x500, 0x528}, {0x528, 0x528, 0x53C}, {0x530, 0x528, 0x53C}, {0x540, 0x540, 0x544}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.kernel_bodies[i].entry, want[i].entry);
        EXPECT_EQ(b.kernel_bodies[i].start, want[i].start);
        EXPECT_EQ(b.kernel_bodies[i].end, want[i].end);
    }
}

TEST_F(RecompBios, DispatchRunsRomCodeThroughTheBackendsTable) {
    ASSERT_EQ(psx_bios_register(&TestRom_psx_bios_backend), 1);
    ASSERT_EQ(psx_bios_activate(&TestRom_psx_bios_backend), 1);
    cpu.cop0[PSX_COP0_SR] = 0x3Cu;
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, 0xBFC00020u);  // ROM code by its KSEG1 address
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x3Fu);
    EXPECT_EQ(g_debug_current_func_addr, 0x1FC00020u);
}

}  // namespace
