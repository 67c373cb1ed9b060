// Guest instructions per host second of the recompiled CPU-bound program, and of the same
// program interpreted, in one run. The program's instruction count comes from its interpreted
// run (the same guest instructions execute either way).
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <optional>
#include <string>

#include "runtime/bios/bios_registry.h"
#include "runtime/bios/null_backend.h"
#include "runtime/bios/ps1_exe.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/cycles.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/fntrace.h"

namespace {

CPUState s_cpu;
jmp_buf s_done;
bool s_passed;
std::string s_line;
const PsxGameCodeTables* s_tables;  // the linked units' tables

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

void boot(const Morvex::PS1Executable& exe, bool compiled) {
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
  const uint32_t off = h.t_addr & g_psx_ram_mask;
  dirty_ram_mark_executable_range(off, static_cast<uint32_t>(exe.text.size()));
  psx_game_code_set_tables(compiled ? s_tables : nullptr);
  if (compiled) {
    g_text_image_lo = off;
    g_overlay_region_floor = off + s_tables->text_image_size;
    dirty_ram_register_text_image(off, s_tables->text_image, s_tables->text_image_size);
    fntrace_set_game_range(h.pc0, 0);
  }
  s_cpu.gpr[28] = h.gp0;
  s_cpu.gpr[29] = 0x801FFF00u;
  s_cpu.gpr[31] = 0;
}

void run_to_verdict(uint32_t entry) {
  if (setjmp(s_done) == 0) psx_dispatch(&s_cpu, entry);
}

std::optional<Morvex::PS1Executable> load(benchmark::State& state) {
  if (!s_tables) s_tables = psx_game_code_tables();
  std::string error;
  std::optional<Morvex::PS1Executable> exe = Morvex::PS1ExeParser::parse_file(CPU_BOUND_EXE, error);
  if (!exe) state.SkipWithError(error.c_str());
  return exe;
}

// The program's guest instruction count, from an untimed interpreted run.
uint64_t guest_instructions(const Morvex::PS1Executable& exe) {
  static uint64_t count = 0;
  if (count == 0) {
    boot(exe, false);
    const uint64_t before = g_dirty_ram_insns_run;
    run_to_verdict(exe.header.pc0);
    count = g_dirty_ram_insns_run - before;
  }
  return count;
}

void run(benchmark::State& state, bool compiled) {
  std::optional<Morvex::PS1Executable> exe = load(state);
  if (!exe) return;
  const uint64_t per_run = guest_instructions(*exe);
  uint64_t instructions = 0, interpreted = 0, native = 0;
  for (auto _ : state) {
    state.PauseTiming();
    boot(*exe, compiled);
    s_passed = false;
    const uint64_t before = g_dirty_ram_insns_run, native_before = g_psx_game_native_dispatches;
    state.ResumeTiming();
    run_to_verdict(exe->header.pc0);
    instructions += per_run;
    interpreted += g_dirty_ram_insns_run - before;
    native += g_psx_game_native_dispatches - native_before;
  }
  if (!s_passed) state.SkipWithError("the guest program did not pass");
  if (compiled && native == 0) state.SkipWithError("no compiled code ran");
  state.counters["guest_instructions_per_second"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["interpreted_share"] =
      benchmark::Counter(instructions ? static_cast<double>(interpreted) / static_cast<double>(instructions) : 0.0);
}

void BM_CompiledCpuBound(benchmark::State& state) { run(state, true); }
void BM_InterpretedCpuBound(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_CompiledCpuBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpretedCpuBound)->Unit(benchmark::kMillisecond);

}  // namespace
