// Shared set-up for the machine-core tests: a booted memory map with a generated BIOS
// image, a fresh CPU record registered with the bus and the interrupt controller, and
// a reset clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/cpu_state.h"
#include "runtime/exec/cycles.h"

namespace bus_test {

// Writes a file of n bytes where byte i is (i * 7 + 3) & 0xFF; returns its path.
// The current test's name is part of the file name: ctest runs tests in parallel.
inline std::string write_bios_file(const std::string& name, size_t n) {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string path = ::testing::TempDir() + (t ? std::string(t->test_suite_name()) + "." + t->name() + "." : "") + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = (unsigned char)((i * 7 + 3) & 0xFF);
  std::fwrite(bytes.data(), 1, n, f);
  std::fclose(f);
  return path;
}

// Maps memory over the BIOS file at `bios`, then registers a fresh CPU record with the bus and
// the interrupt controller and resets the caches, timing and device deadline around it.
inline void boot_memory_and_cpu(const std::string& bios, CPUState* cpu) {
  memory_init(bios.c_str());
  psx_cpu_state_init(cpu);
  memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
  interrupts_init();
  psx_icache_reset();
  psx_cpu_timing_reset(cpu);
  psx_devices_recompute_deadline();
}

// Unregisters the CPU record from the bus and the interrupt controller.
inline void release_cpu() {
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override { boot(false); }

  void boot(bool ram_8mb) {
    psx_ram_reset_size_request();
    if (ram_8mb) psx_mod_set_main_ram_8mb(1);
    psx_cycles_reset_for_boot();
    boot_memory_and_cpu(write_bios_file("morvex_test_bios.bin", 524288), &cpu);
  }

  void TearDown() override {
    release_cpu();
    psx_ram_reset_size_request();
  }

  CPUState cpu;
};

}  // namespace bus_test
