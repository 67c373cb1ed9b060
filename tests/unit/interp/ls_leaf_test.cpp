// The shadow verifier in the overlay loader's order on a guest program's compiled leaf
// functions: record an interpreted run of the call (dirty-RAM dispatch up to the return
// address), then replay the compiled function from the same CPU record.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "runtime/cdrom/digest.h"
#include "runtime/exec/ls_shadow.h"
#include "tests/unit/interp/interp_fixture.h"

namespace {

// call_setup puts this in ra, and pc must equal it after the interpreted and the compiled run
// alike.
constexpr uint32_t kReturn = 0x80001000u;  // the stop address the call returns to
constexpr uint32_t kData = 0x80100000u;

// Each line is read as a hex address, a type letter and a name; lines without all three are
// skipped. A file that cannot be opened gives an empty map, which the symbol check in SetUp turns
// into a failure.
std::map<std::string, uint32_t> read_symbols() {
    std::map<std::string, uint32_t> out;
    std::FILE* f = std::fopen(LEAF_SYMS, "r");
    if (!f) return out;
    char line[256], type, name[200];
    unsigned int address;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "%x %c %199s", &address, &type, name) == 3) out[name] = address;
    std::fclose(f);
    return out;
}

std::string ram_digest() {
    uint8_t d[32];
    psx_sha256_compute(memory_get_ram_ptr(), g_psx_ram_size, d);
    return std::string(reinterpret_cast<const char*>(d), 32);
}

class Leaf : public interp_test::Interp {
protected:
    void SetUp() override {
        // Read once, on the first SetUp, because the tables are set to null further down and later
        // tests still need this pointer.
        static const PsxGameCodeTables* const tables = psx_game_code_tables();  // from the units
        Interp::SetUp();
        ls_shadow_reset_for_tests();
        ASSERT_NE(tables, nullptr);
        t = tables;
        // The code is in RAM as code written there (as an overlay is), so dispatching interprets
        // it; the compiled functions are called directly for the replay.
        const uint32_t base = t->text_image_base & g_psx_ram_mask;
        std::memcpy(g_psx_ram + base, t->text_image, t->text_image_size);
        dirty_ram_mark_executable_range(base, t->text_image_size);
        psx_game_code_set_tables(nullptr);
        syms = read_symbols();
        // The tests look names up with operator[], which would quietly insert address 0 for a
        // missing one.
        ASSERT_TRUE(syms.count("sum_words") && syms.count("store_arg") && syms.count("pack_bytes") &&
                    syms.count("g_slot"));
    }
    void TearDown() override {
        ls_shadow_reset_for_tests();
        Interp::TearDown();
    }
    PsxRecompiledFn compiled(uint32_t entry) {
        // A matching address is not enough: the row's resume must also be 0. With no such row the
        // result is null, which the tests assert against.
        for (uint32_t i = 0; i < t->row_count; ++i)
            if (t->rows[i].address == entry && t->rows[i].resume == 0) return t->rows[i].fn;
        return nullptr;
    }
    void call_setup(uint32_t a0, uint32_t a1) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[29] = 0x801FF000u;
        cpu.gpr[31] = kReturn;
        cpu.pc = 0;
    }
    // Records the interpreted call; returns its v0.
    uint32_t record(uint32_t entry) {
        // These checks are EXPECT because ASSERT needs a function returning void. The count check
        // keeps an empty trace from passing as a recorded run.
        EXPECT_EQ(ls_shadow_record_begin(), 1);
        EXPECT_EQ(dirty_ram_dispatch(&cpu, entry, kReturn), 1);
        EXPECT_EQ(cpu.pc, kReturn);
        uint32_t count = 0;
        EXPECT_EQ(ls_shadow_record_end(&count, nullptr), 1);
        EXPECT_GT(count, 0u);
        return cpu.gpr[2];
    }
    const PsxGameCodeTables* t = nullptr;
    std::map<std::string, uint32_t> syms;
};

TEST_F(Leaf, CompiledLeafFunctionsReplayTheInterpretedRun) {
    // Word i holds the byte i + 1 four times, so sum_words gives 36 * 0x01010101 = 0x24242424.
    // pack_bytes starts one byte in and reads 1, 1, 1, 2: it stores 0x0101 and 1 ^ 2 = 3, and
    // returns 1 + 3 = 4.
    for (uint32_t i = 0; i < 8; ++i) poke(kData + 4 * i, 0x01010101u * (i + 1));
    struct Case {
        const char* name;
        uint32_t a0, a1;
    } cases[] = {
        {"sum_words", kData, 8},
        {"pack_bytes", kData + 1, kData + 0x40},
        {"store_arg", 0x1234u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t entry = syms[c.name];
        PsxRecompiledFn fn = compiled(entry);
        ASSERT_NE(fn, nullptr);
        call_setup(c.a0, c.a1);
        const CPUState at_call = cpu;
        const uint32_t v0 = record(entry);
        psx_cyc_batch_flush();
        const std::string ram = ram_digest();
        const uint64_t cycles = psx_cycle_count;

        // Only the CPU record goes back to its state at the call. RAM keeps what the recorded run
        // stored, since the replay takes its loads from the trace.
        cpu = at_call;
        ASSERT_EQ(ls_shadow_replay_begin(), 1);
        fn(&cpu);
        uint32_t index = 0, kind = 9;
        EXPECT_EQ(ls_shadow_replay_end(&index, &kind, nullptr, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(kind, 0u);
        // An index equal to the trace length means the compiled function consumed every recorded
        // access.
        EXPECT_EQ(index, ls_trace_count());
        EXPECT_EQ(cpu.pc, kReturn);
        EXPECT_EQ(cpu.gpr[2], v0);
        EXPECT_EQ(ram_digest(), ram) << "a replay stores nothing";
        EXPECT_EQ(psx_cycle_count, cycles) << "guest time stands still";
    }
}

TEST_F(Leaf, ReplayWithAnotherArgumentReportsTheStore) {
    const uint32_t entry = syms["store_arg"];
    PsxRecompiledFn fn = compiled(entry);
    ASSERT_NE(fn, nullptr);
    call_setup(5, 0);
    const CPUState at_call = cpu;
    record(entry);
    cpu = at_call;
    // The recorded call stored 5; the replay now tries to store 6 at the same address, so only the
    // value differs.
    cpu.gpr[4] += 1;
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    fn(&cpu);
    uint32_t kind = 0, address = 0, expected = 0, actual = 0;
    EXPECT_EQ(ls_shadow_replay_end(nullptr, &kind, nullptr, &address, &expected, &actual), 0);
    EXPECT_EQ(kind, static_cast<uint32_t>(LS_MISMATCH_STORE_VALUE));
    EXPECT_EQ(address, syms["g_slot"]);
    EXPECT_EQ(expected, 6u);
    EXPECT_EQ(actual, 5u);
    // Memory still holds the recorded run's 5, as the replay's 6 was compared and not written.
    EXPECT_EQ(peek(syms["g_slot"]), 5u);
}

}  // namespace
