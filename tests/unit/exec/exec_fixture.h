// Shared set-up for the execution-core tests: a booted machine (generated BIOS file, 2 MB RAM,
// CPU record registered with the bus and the interrupt controller), the null BIOS backend
// active with a test dispatch table, and helpers to place guest words and hand-written
// functions in the shape of recompiled code.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/bios/bios_registry.h"
#include "runtime/bios/null_backend.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/segment_miss.h"
#include "runtime/exec/traps.h"
#include "tests/unit/bus/bus_fixture.h"

namespace exec_test {

inline std::string temp_path(const std::string& name) {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    // The pid keeps concurrent runs of the same test (several build trees) apart.
    return ::testing::TempDir() + (t ? std::string(t->test_suite_name()) + "." + t->name() + "." : "") +
           std::to_string(getpid()) + "." + name;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The built-in BIOS's windows: kernel 0x500..0x4BA0 from ROM offset 0x1E4D4, shell at 0x30000
// (0x13D44 bytes) from ROM offset 0xA500.
inline PsxBiosCodeMap bios_like_map(const PsxDispatchRow* rows, uint32_t count) {
    return PsxBiosCodeMap{rows, count, 0x500, 0x4BA0, 0x1E4D4, 0x30000, 0x13D44, 0xA500};
}

class Exec : public ::testing::Test {
protected:
    void SetUp() override {
        psx_ram_reset_size_request();
        psx_cycles_reset_for_boot();
        const std::string bios = temp_path("bios.bin");
        {
            std::vector<char> zero(524288, 0);
            std::ofstream(bios, std::ios::binary).write(zero.data(), static_cast<std::streamsize>(zero.size()));
        }
        bus_test::boot_memory_and_cpu(bios, &cpu);
        psx_traps_reset_for_tests();
        fntrace_reset_for_tests();
        psx_segment_miss_reset();
        psx_game_code_set_tables(nullptr);
        g_psx_dispatch_depth = 0;
        g_psx_call_bail = 0;
        psx_bios_registry_reset_for_tests(nullptr, 0);
        psx_bios_null_set_code_map(nullptr);
        psx_bios_activate(&psx_bios_null_backend);
        cpu.cop0[PSX_COP0_SR] = 0;
        cpu.gpr[29] = 0x801FFF00u;
    }

    void TearDown() override {
        psx_bios_null_set_code_map(nullptr);
        psx_game_code_set_tables(nullptr);
        bus_test::release_cpu();
    }

    // Installs a dispatch table (rows sorted by key) shaped like the built-in BIOS's.
    // Kernel rows run only while blessed: the backend gets the map's kernel window and an empty
    // (always equal) body per kernel row.
    void use_rows(const PsxDispatchRow* rows, uint32_t count) {
        map_ = bios_like_map(rows, count);
        psx_bios_null_set_code_map(&map_);
        bodies_.clear();
        for (uint32_t i = 0; i < count; ++i)
            if (rows[i].key - map_.kernel_ram_lo < map_.kernel_ram_hi - map_.kernel_ram_lo)
                bodies_.push_back(psx_bios_kernel_body{rows[i].key, rows[i].key, rows[i].key});
        image_ = psx_bios_null_image;
        image_.kbless_ram_lo = map_.kernel_ram_lo;
        image_.kbless_ram_hi = map_.kernel_ram_hi;
        image_.kbless_rom_off = map_.kernel_rom_off;
        backend_ = psx_bios_null_backend;
        backend_.image = &image_;
        backend_.kernel_bodies = bodies_.data();
        backend_.kernel_body_count = static_cast<uint32_t>(bodies_.size());
        psx_bios_activate(&backend_);
        psx_kernel_bless_reset_for_boot();
    }

    void poke(uint32_t address, uint32_t word) { psx_host_write_word(address, word); }
    uint32_t peek(uint32_t address) {
        uint32_t v = 0;
        psx_peek_word(address, &v);
        return v;
    }

    CPUState cpu;
    PsxBiosCodeMap map_{};
    std::vector<psx_bios_kernel_body> bodies_;
    struct psx_bios_image image_ {};
    psx_bios_backend backend_{};
};

}  // namespace exec_test
