// Interpreted guest instructions per host second: the CPU-bound guest program side-loaded
// through the null BIOS backend and run to its verdict, all of it in the interpreter.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <optional>
#include <string>

#include "runtime/bios/bios_registry.h"
#include "runtime/bios/null_backend.h"
#include "runtime/bios/ps1_exe.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/cycles.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"

namespace {

CPUState s_cpu;
jmp_buf s_done;
bool s_passed;
std::string s_line;

void tty_write_byte(uint32_t address, uint32_t value) {
  psx_write_byte(address, value);
  if ((address & 0x1FFFFFFFu) != 0x1F802023u) return;
  const char c = static_cast<char>(value);
  if (c != '\n') {
    s_line.push_back(c);
    return;
  }
  const bool verdict = s_line.rfind("PASS", 0) == 0 || s_line.rfind("FAIL", 0) == 0;
  s_passed = s_line.rfind("PASS", 0) == 0;
  s_line.clear();
  if (verdict) longjmp(s_done, 1);
}

bool boot(const Morvex::PS1Executable& exe) {
  psx_ram_reset_size_request();
  psx_cycles_reset_for_boot();
  memory_init("/dev/zero");
  psx_cpu_state_init(&s_cpu);
  s_cpu.write_byte = tty_write_byte;
  memory_set_sr_ptr(&s_cpu.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&s_cpu.cop0[PSX_COP0_CAUSE]);
  interrupts_init();
  psx_icache_reset();
  psx_cpu_timing_reset(&s_cpu);
  psx_devices_recompute_deadline();
  psx_bios_activate(&psx_bios_null_backend);
  const Morvex::PS1ExeHeader& h = exe.header;
  for (uint32_t i = 0; i < exe.text.size(); ++i) psx_host_write_byte(h.t_addr + i, exe.text[i]);
  dirty_ram_mark_executable_range(h.t_addr & 0x1FFFFFu, static_cast<uint32_t>(exe.text.size()));
  s_cpu.gpr[28] = h.gp0;
  s_cpu.gpr[29] = 0x801FFF00u;
  s_cpu.gpr[31] = 0;
  return true;
}

// Runs from the entry until the verdict line ends the run.
void run_to_verdict(uint32_t entry) {
  if (setjmp(s_done) == 0) psx_dispatch(&s_cpu, entry);
}

void BM_InterpretedCpuBound(benchmark::State& state) {
  std::string error;
  std::optional<Morvex::PS1Executable> exe = Morvex::PS1ExeParser::parse_file(CPU_BOUND_EXE, error);
  if (!exe) {
    state.SkipWithError(error.c_str());
    return;
  }
  uint64_t instructions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    boot(*exe);
    s_passed = false;
    const uint64_t before = g_dirty_ram_insns_run;
    state.ResumeTiming();
    run_to_verdict(exe->header.pc0);
    instructions += g_dirty_ram_insns_run - before;
  }
  if (!s_passed) state.SkipWithError("the guest program did not pass");
  state.counters["guest_instructions_per_second"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["guest_instructions"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_InterpretedCpuBound)->Unit(benchmark::kMillisecond);

}  // namespace
