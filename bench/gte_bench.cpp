// Cost of GTE commands on the CPU record (unpack, compute, pack back), without latency charging.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_commands.h"
#include "runtime/gte/gte_projection.h"

namespace {

// Clears the whole record first, so registers not written below, such as the off-diagonal matrix
// terms, are zero.
void scene(CPUState* cpu) {
    *cpu = CPUState{};
    gte_write_ctrl(cpu, 0, 0x00000F00);  // rotation and light matrices near identity
    gte_write_ctrl(cpu, 2, 0x00000F00);
    gte_write_ctrl(cpu, 4, 0x0F00);
    gte_write_ctrl(cpu, 8, 0x00000800);
    gte_write_ctrl(cpu, 10, 0x00000800);
    gte_write_ctrl(cpu, 12, 0x0800);
    gte_write_ctrl(cpu, 16, 0x00001000);
    gte_write_ctrl(cpu, 18, 0x00001000);
    gte_write_ctrl(cpu, 20, 0x1000);
    // Depth translation: vertex 0 (50, 100, 40) turns to z = 37 + 2000 = 2037, well over half the
    // projection distance of 300, so the perspective divide does not overflow.
    gte_write_ctrl(cpu, 7, 2000);
    // Screen offsets are 16.16 fixed point; vertex 0 lands near (166, 133).
    gte_write_ctrl(cpu, 24, 160 << 16);
    gte_write_ctrl(cpu, 25, 120 << 16);
    gte_write_ctrl(cpu, 26, 300);
    gte_write_ctrl(cpu, 27, 0xFF00);
    gte_write_ctrl(cpu, 28, 0x1400000);
    gte_write_data(cpu, 0, 0x00640032);
    gte_write_data(cpu, 1, 40);
    gte_write_data(cpu, 2, 0xFFC00020);
    gte_write_data(cpu, 3, 0xFFF0);
    gte_write_data(cpu, 4, 0x00300010);
    gte_write_data(cpu, 5, 100);
    gte_write_data(cpu, 6, 0x30808080);
}

void BM_GteCommand(benchmark::State& state) {
    gte_projection_reset();
    CPUState cpu;
    scene(&cpu);
    const uint32_t command = (uint32_t)state.range(0);
    for (auto _ : state) {
        // The commands leave the input vertices and colour alone, so one scene serves every
        // iteration.
        psx_hle_gte_execute(&cpu, command);
        benchmark::DoNotOptimize(cpu.gte_data[14]);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
// Bit 19 shifts results right by 12, dropping the matrices' fraction bits.
BENCHMARK(BM_GteCommand)
    ->Arg(GTE_OP_RTPS | (1 << 19))
    ->Arg(GTE_OP_RTPT | (1 << 19))
    ->Arg(GTE_OP_NCLIP)
    ->Arg(GTE_OP_MVMVA | (1 << 19))
    ->Arg(GTE_OP_NCDT | (1 << 19))
    ->Arg(GTE_OP_AVSZ3);

void BM_GteTransfer(benchmark::State& state) {
    CPUState cpu{};
    uint32_t v = 1;
    for (auto _ : state) {
        gte_write_data(&cpu, 9, v);
        // Register 28 is packed from IR1 to IR3, so this read depends on the write to 9.
        v += gte_read_data(&cpu, 28);
    }
    benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_GteTransfer);

}  // namespace
