/*
 * Gives each input a newly started machine and gives path-based readers a scratch folder that
 * lasts for the process. Both rest on state at file level: the folder's path, empty until first
 * use, the one CPU record and a flag for a machine already running. File failures abort, so a
 * broken setup can't pass for a harmless input.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include "runtime/bus/cycles.h"
#include "runtime/machine/machine.h"

namespace fuzz {

namespace {

std::string s_scratch;
CPUState s_cpu;
bool s_started = false;

void remove_scratch() {
    // The error code overload keeps a failed removal from throwing during exit.
    std::error_code ec;
    if (!s_scratch.empty()) std::filesystem::remove_all(s_scratch, ec);
}

}  // namespace

const std::string& scratch_dir() {
    if (s_scratch.empty()) {
        std::random_device rd;
        std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  ("morvex_fuzz_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        std::filesystem::create_directories(p);
        s_scratch = p.string();
        std::atexit(remove_scratch);
    }
    return s_scratch;
}

std::string write_input(const char* name, const uint8_t* data, size_t size) {
    std::string path = scratch_dir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "fuzz: cannot create %s\n", path.c_str());
        std::abort();
    }
    // Empty input skips the write and still leaves an empty file to open.
    if (size && std::fwrite(data, 1, size, f) != size) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
    std::fclose(f);
    return path;
}

void copy_disc_fixture(const char* name) {
    std::filesystem::path to = std::filesystem::path(scratch_dir()) / name;
    if (std::filesystem::exists(to)) return;
    std::error_code ec;
    std::filesystem::copy_file(std::filesystem::path(MORVEX_FUZZ_DISCS) / name, to, ec);
    if (ec) {
        std::fprintf(stderr, "fuzz: cannot copy %s from %s: %s\n", name, MORVEX_FUZZ_DISCS, ec.message().c_str());
        std::abort();
    }
}

CPUState* start_machine() {
    if (s_started) machine_stop();
    MachineOptions o{};
    o.leave_out = MACHINE_CARDS;
    machine_start(&o, &s_cpu);
    s_started = true;
    return &s_cpu;
}

void run_machine(uint32_t cycles) {
    while (cycles) {
        // For 4000 cycles this makes 62 slices of 64 and a last one of 32; zero cycles does
        // nothing.
        const uint32_t step = cycles < 64 ? cycles : 64;
        psx_advance_cycles(step);
        cycles -= step;
    }
}

}  // namespace fuzz
