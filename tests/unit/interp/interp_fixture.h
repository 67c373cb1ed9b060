// A booted machine (from the execution-core fixture) with the interpreter's state cleared, and
// helpers to place code.
#pragma once

#include <cstdlib>

#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/interpreter.h"
#include "tests/unit/exec/exec_fixture.h"

namespace interp_test {

// Encodings used by the tests.
constexpr uint32_t kNop = 0;
constexpr uint32_t kJrRa = 0x03E00008u;
inline uint32_t j(uint32_t target) { return 0x08000000u | ((target >> 2) & 0x3FFFFFFu); }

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
  // Runs one instruction at pc; the word is fetched from RAM.
  int step(uint32_t pc, uint32_t* next) { return exec_one_fetched(&cpu, pc, peek(pc), next); }
};

}  // namespace interp_test
