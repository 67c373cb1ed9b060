// Guest instructions per host second of the recompiled CPU-bound program, and of the same
// program interpreted, in one run; the compiled run also with precise interrupt slices on (no
// device event near, so every block only asks) and with precise geometry on, plain and in CPU
// mode. Beside them: compiled code with the timing switches off, and the same program compiled
// for the host, all in one run. The program's instruction count comes from its interpreted run
// (the same guest instructions execute either way).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench/cpu_bound_run.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/gte/pgxp.h"

namespace {

const PsxGameCodeTables* s_tables;  // the linked units' tables

// The interpreted boot, then the compiled units' tables and text image when `compiled`.
void boot(const Morvex::PS1Executable& exe, bool compiled) {
    bench_boot_exe(exe);
    const Morvex::PS1ExeHeader& h = exe.header;
    const uint32_t off = h.t_addr & g_psx_ram_mask;
    psx_game_code_set_tables(compiled ? s_tables : nullptr);
    if (compiled) {
        g_text_image_lo = off;
        g_overlay_region_floor = off + s_tables->text_image_size;
        dirty_ram_register_text_image(off, s_tables->text_image, s_tables->text_image_size);
        fntrace_set_game_range(h.pc0, 0);
    }
}

std::optional<Morvex::PS1Executable> load(benchmark::State& state) {
    if (!s_tables) s_tables = psx_game_code_tables();
    return bench_load_cpu_bound(state);
}

// The program's guest instruction count, from an untimed interpreted run.
uint64_t guest_instructions(const Morvex::PS1Executable& exe) {
    static uint64_t count = 0;
    if (count == 0) {
        boot(exe, false);
        const uint64_t before = g_dirty_ram_insns_run;
        bench_run_to_verdict(exe.header.pc0);
        count = g_dirty_ram_insns_run - before;
    }
    return count;
}

// Compiled code with the instruction cache and load-delay timing off: what the translation
// itself costs, without the timing model's bookkeeping.
void timing_switches_off() {
    g_psx_icache_active = 0;
    g_psx_load_delay = 0;
}

// The switches as the start-up reads them from the environment.
struct Switches {
    bool slice, pgxp, pgxp_cpu;
};

void set_env(const char* name, bool on) {
    if (on)
        setenv(name, "1", 1);
    else
        unsetenv(name);
}

void apply(const Switches& sw) {
    set_env("PSX_PRECISE_SLICE", sw.slice);
    psx_precise_slice_reset_for_tests();
    psx_precise_slice_init_from_env();
    set_env("PSX_GEOMETRY_CORRECTION", sw.pgxp);
    set_env("PSX_PGXP_CPU_MODE", sw.pgxp_cpu);
    const PGXPSessionSettings settings{};
    PGXPSessionPlan plan{};
    psx_pgxp_session_arm(&plan, &settings, nullptr);
}

void run(benchmark::State& state, bool compiled, bool timing = true, Switches sw = {}) {
    std::optional<Morvex::PS1Executable> exe = load(state);
    if (!exe) return;
    const uint64_t per_run = guest_instructions(*exe);
    uint64_t instructions = 0, interpreted = 0, native = 0;
    const int32_t icache = g_psx_icache_active, load_delay = g_psx_load_delay;
    for (auto _ : state) {
        state.PauseTiming();
        boot(*exe, compiled);
        if (!timing) timing_switches_off();
        apply(sw);
        g_bench_passed = false;
        const uint64_t before = g_dirty_ram_insns_run, native_before = g_psx_game_native_dispatches;
        state.ResumeTiming();
        bench_run_to_verdict(exe->header.pc0);
        instructions += per_run;
        interpreted += g_dirty_ram_insns_run - before;
        native += g_psx_game_native_dispatches - native_before;
    }
    g_psx_icache_active = icache;
    g_psx_load_delay = load_delay;
    if (!g_bench_passed) state.SkipWithError("the guest program did not pass");
    if (compiled && native == 0) state.SkipWithError("no compiled code ran");
    if (sw.pgxp && !pgxp_enabled()) state.SkipWithError("precise geometry did not turn on");
    apply({});
    state.counters["guest_instructions_per_second"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["interpreted_share"] =
        benchmark::Counter(instructions ? static_cast<double>(interpreted) / static_cast<double>(instructions) : 0.0);
}

// One timed run of the program to its verdict, in seconds; false if it did not pass.
bool timed_run(const Morvex::PS1Executable& exe, bool compiled, bool timing, double* seconds) {
    boot(exe, compiled);
    const int32_t icache = g_psx_icache_active, load_delay = g_psx_load_delay;
    if (!timing) timing_switches_off();
    g_bench_passed = false;
    const auto t0 = std::chrono::steady_clock::now();
    bench_run_to_verdict(exe.header.pc0);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_psx_icache_active = icache;
    g_psx_load_delay = load_delay;
    return g_bench_passed;
}

// The targets' ratios from runs interleaved in each iteration (native, compiled, compiled with
// timing off, interpreted), as the median over the iterations of each iteration's ratios: on a
// shared machine the speed changes from one moment to the next, and runs side by side see it
// alike where separate benchmarks do not. The host build runs as many times in a row as makes
// a span about as long as a compiled run, so that both see the machine's pauses alike.
void BM_CpuBoundRatios(benchmark::State& state) {
    std::optional<Morvex::PS1Executable> exe = load(state);
    if (!exe) return;
    guest_instructions(*exe);
    constexpr int kNativeRuns = 16;
    std::vector<double> compiled, off, interp, interp_compiled;
    bool passed = true;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kNativeRuns; ++i) passed &= cpu_bound_host_main() == 0;
        const double native =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kNativeRuns;
        double c = 0.0, o = 0.0, t = 0.0;
        passed &= timed_run(*exe, true, true, &c);
        passed &= timed_run(*exe, true, false, &o);
        passed &= timed_run(*exe, false, true, &t);
        compiled.push_back(c / native);
        off.push_back(o / native);
        interp.push_back(t / native);
        interp_compiled.push_back(t / c);
        state.SetIterationTime(native * kNativeRuns + c + o + t);
    }
    if (!passed) state.SkipWithError("a run did not pass");
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["compiled_over_native"] = median(compiled);
    state.counters["timing_off_over_native"] = median(off);
    state.counters["interpreted_over_native"] = median(interp);
    state.counters["interpreted_over_compiled"] = median(interp_compiled);
}

void BM_CompiledCpuBound(benchmark::State& state) { run(state, true); }
void BM_CompiledCpuBoundTimingOff(benchmark::State& state) { run(state, true, false); }
void BM_InterpretedCpuBound(benchmark::State& state) { run(state, false); }
void BM_NativeCpuBound(benchmark::State& state) {
    std::optional<Morvex::PS1Executable> exe = load(state);
    if (exe) bench_native_cpu_bound(state, guest_instructions(*exe));
}
void BM_CompiledCpuBoundSliced(benchmark::State& state) { run(state, true, true, {true, false, false}); }
void BM_CompiledCpuBoundPgxp(benchmark::State& state) { run(state, true, true, {false, true, false}); }
void BM_CompiledCpuBoundPgxpCpu(benchmark::State& state) { run(state, true, true, {false, true, true}); }
BENCHMARK(BM_CompiledCpuBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompiledCpuBoundTimingOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpretedCpuBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeCpuBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompiledCpuBoundSliced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompiledCpuBoundPgxp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompiledCpuBoundPgxpCpu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuBoundRatios)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
