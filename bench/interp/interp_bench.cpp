// Interpreted guest instructions per host second: the CPU-bound guest program side-loaded
// through the null BIOS backend and run to its verdict, all of it in the interpreter.
#include "bench/cpu_bound_run.h"

namespace {

void BM_InterpretedCpuBound(benchmark::State& state) {
  std::optional<Morvex::PS1Executable> exe = bench_load_cpu_bound(state);
  if (!exe) return;
  uint64_t instructions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench_boot_exe(*exe);
    g_bench_passed = false;
    const uint64_t before = g_dirty_ram_insns_run;
    state.ResumeTiming();
    bench_run_to_verdict(exe->header.pc0);
    instructions += g_dirty_ram_insns_run - before;
  }
  if (!g_bench_passed) state.SkipWithError("the guest program did not pass");
  state.counters["guest_instructions_per_second"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["guest_instructions"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_InterpretedCpuBound)->Unit(benchmark::kMillisecond);

// The instruction count of one interpreted run, so that the host figure reads as a rate too.
void BM_NativeCpuBound(benchmark::State& state) {
  std::optional<Morvex::PS1Executable> exe = bench_load_cpu_bound(state);
  if (!exe) return;
  bench_boot_exe(*exe);
  const uint64_t before = g_dirty_ram_insns_run;
  bench_run_to_verdict(exe->header.pc0);
  bench_native_cpu_bound(state, g_dirty_ram_insns_run - before);
}
BENCHMARK(BM_NativeCpuBound)->Unit(benchmark::kMillisecond);

}  // namespace
