// Shared set-up for the machine-core tests: a booted memory map with a generated BIOS
// image, a fresh CPU record registered with the bus and the interrupt controller, and
// a reset clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/machine/machine.h"

namespace bus_test {

// Writes a file of n bytes where byte i is (i * 7 + 3) & 0xFF; returns its path.
// The current test's name is part of the file name: ctest runs tests in parallel.
inline std::string write_bios_file(const std::string& name, size_t n) {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path =
        ::testing::TempDir() + (t ? std::string(t->test_suite_name()) + "." + t->name() + "." : "") + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        ADD_FAILURE() << "cannot create " << path;
        return path;
    }
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = (unsigned char)((i * 7 + 3) & 0xFF);
    if (std::fwrite(bytes.data(), 1, n, f) != n) ADD_FAILURE() << "cannot write " << path;
    if (std::fclose(f) != 0) ADD_FAILURE() << "cannot close " << path;
    return path;
}

// Starts the machine core over the BIOS file at `bios`: memory, a fresh CPU record registered
// with the bus and the interrupt controller, a reset clock, caches and timing; no devices.
inline void boot_memory_and_cpu(const std::string& bios, CPUState* cpu, bool ram_8mb = false) {
    MachineOptions m{};
    m.bios_path = bios.c_str();
    m.leave_out = MACHINE_GPU | MACHINE_DEVICES | MACHINE_SPU | MACHINE_CDROM | MACHINE_CARDS;
    m.ram_8mb = ram_8mb ? 1 : 0;
    machine_start(&m, cpu);
}

// Unregisters the CPU record from the bus and the interrupt controller.
inline void release_cpu() { machine_stop(); }

class Machine : public ::testing::Test {
protected:
    void SetUp() override { boot(false); }

    void boot(bool ram_8mb) { boot_memory_and_cpu(write_bios_file("morvex_test_bios.bin", 524288), &cpu, ram_8mb); }

    void TearDown() override { release_cpu(); }

    CPUState cpu;
};

}  // namespace bus_test
