// A booted machine (from the execution-core fixture) with the interpreter's state cleared, and
// helpers to place code.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/interpreter.h"
#include "tests/unit/exec/exec_fixture.h"

namespace interp_test {

// Encodings used by the tests.
constexpr uint32_t kNop = 0;
constexpr uint32_t kJrRa = 0x03E00008u;
inline uint32_t j(uint32_t target) { return 0x08000000u | ((target >> 2) & 0x3FFFFFFu); }

// The end of a guest interrupt handler: acknowledges every line, pops the SR mode stack as RFE
// does and returns to EPC.
inline void acknowledge_and_return(CPUState* c) {
    i_stat = 0;
    psx_irq_refresh_cause_ip2();
    uint32_t& sr = c->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[PSX_COP0_EPC];
}

class Interp : public exec_test::Exec {
protected:
    void SetUp() override {
        Exec::SetUp();
        dirty_ram_reset_for_tests();
        interp_calls_reset_for_tests();
        text_guard_reset_for_tests();
    }
    void TearDown() override {
        dirty_ram_reset_for_tests();
        text_guard_reset_for_tests();
        Exec::TearDown();
    }
    // Writes code and marks it as code written to RAM.
    void code(uint32_t address, std::initializer_list<uint32_t> words) {
        uint32_t a = address;
        for (uint32_t w : words) {
            poke(a, w);
            a += 4;
        }
        dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, a - address);
    }
    // The exception vector at 0x80000080 (lui k0, 0x8000; addiu k0, k0, 0x1000; jr k0; nop) into
    // the BIOS row at 0x1000 that use_rows installs.
    void install_exception_vector() {
        poke(0x80000080u, 0x3C1A8000u);
        poke(0x80000084u, 0x275A1000u);
        poke(0x80000088u, 0x03400008u);
        poke(0x8000008Cu, 0);
    }
    // Registers `size` bytes of RAM from `base` as the loaded game text, with compiled functions
    // (entry rows, each covering `length` bytes).
    struct GameFunction {
        uint32_t entry, length;
        PsxRecompiledFn fn;
    };
    void register_game_text(uint32_t base, uint32_t size, std::initializer_list<GameFunction> functions) {
        text_.resize(size);
        std::memcpy(text_.data(), memory_get_ram_ptr() + (base & 0x1FFFFFu), size);
        dirty_ram_register_text_image(base & 0x1FFFFFu, text_.data(), size);
        rows_.clear();
        ranges_.clear();
        index_.assign(size / 4, 0);
        for (const GameFunction& f : functions) {
            const uint32_t n = static_cast<uint32_t>(rows_.size());
            rows_.push_back(PsxGameDispatchRow{f.entry, 0, n, 1, f.fn});
            ranges_.push_back(PsxGameCodeRange{f.entry, f.length});
            index_[(f.entry - base) / 4] = static_cast<uint16_t>(n + 1);
        }
        tables_ = PsxGameCodeTables{rows_.data(),
                                    static_cast<uint32_t>(rows_.size()),
                                    index_.data(),
                                    static_cast<uint32_t>(index_.size()),
                                    base,
                                    ranges_.data(),
                                    static_cast<uint32_t>(ranges_.size()),
                                    base & 0x1FFFFFFFu,
                                    (base & 0x1FFFFFFFu) + size};
        psx_game_code_set_tables(&tables_);
    }
    // Runs one instruction at pc; the word is fetched from RAM.
    int step(uint32_t pc, uint32_t* next) { return exec_one_fetched(&cpu, pc, peek(pc), next); }

    std::vector<uint8_t> text_;
    std::vector<uint16_t> index_;
    std::vector<PsxGameDispatchRow> rows_;
    std::vector<PsxGameCodeRange> ranges_;
    PsxGameCodeTables tables_{};
};

}  // namespace interp_test
