// The CPU-bound guest program as the interpreter and recompiler benchmarks run it: side-loaded
// over the null BIOS backend and run until the verdict line it prints on the TTY port.
#pragma once

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <optional>
#include <string>

#include "bench/bench_machine.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bios/null_backend.h"
#include "runtime/bios/ps1_exe.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"

inline CPUState g_bench_cpu;
inline jmp_buf g_bench_done;
inline bool g_bench_passed;
inline std::string g_bench_line;

// The guest's TTY; a "PASS" or "FAIL" line ends the run.
inline void bench_tty_byte(uint32_t value) {
    const char c = static_cast<char>(value);
    if (c != '\n') {
        g_bench_line.push_back(c);
        return;
    }
    const bool verdict = g_bench_line.rfind("PASS", 0) == 0 || g_bench_line.rfind("FAIL", 0) == 0;
    g_bench_passed = g_bench_line.rfind("PASS", 0) == 0;
    g_bench_line.clear();
    if (verdict) longjmp(g_bench_done, 1);
}

// Parses the program; a failure skips the benchmark with the parser's message.
inline std::optional<Morvex::PS1Executable> bench_load_cpu_bound(benchmark::State& state) {
    std::string error;
    std::optional<Morvex::PS1Executable> exe = Morvex::PS1ExeParser::parse_file(CPU_BOUND_EXE, error);
    if (!exe) state.SkipWithError(error.c_str());
    return exe;
}

// A fresh machine with 2 MiB of zeroed RAM, the program's text marked executable, and the
// registers its start-up expects.
inline void bench_boot_exe(const Morvex::PS1Executable& exe) {
    bench_start_machine(&g_bench_cpu);
    g_psx_tty_observer = bench_tty_byte;
    psx_bios_activate(&psx_bios_null_backend);
    const Morvex::PS1ExeHeader& h = exe.header;
    for (uint32_t i = 0; i < exe.text.size(); ++i) psx_host_write_byte(h.t_addr + i, exe.text[i]);
    dirty_ram_mark_executable_range(h.t_addr & g_psx_ram_mask, static_cast<uint32_t>(exe.text.size()));
    g_bench_cpu.gpr[28] = h.gp0;
    g_bench_cpu.gpr[29] = 0x801FFF00u;
    g_bench_cpu.gpr[31] = 0;
}

extern "C" int cpu_bound_host_main(void);  // the same program compiled for the host

// The host build of the program, timed the same way: the physical limit the guest runs are
// measured against (guest_instructions_per_second counts the guest's instructions).
inline void bench_native_cpu_bound(benchmark::State& state, uint64_t guest_instructions) {
    uint64_t instructions = 0;
    int failed = 0;
    for (auto _ : state) {
        failed |= cpu_bound_host_main();
        instructions += guest_instructions;
    }
    if (failed) state.SkipWithError("the host build did not pass");
    state.counters["guest_instructions_per_second"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

// Runs from the entry until the verdict line ends the run.
inline void bench_run_to_verdict(uint32_t entry) {
    if (setjmp(g_bench_done) == 0) psx_dispatch(&g_bench_cpu, entry);
}
