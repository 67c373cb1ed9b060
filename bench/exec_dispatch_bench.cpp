// Dispatcher throughput: guest transfers resolved through a BIOS table of the built-in BIOS's
// size (binary search), and the game's indexed lookup.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/dispatcher.h"

namespace {

constexpr uint32_t kRows = 3990;
constexpr uint32_t kFirst = 0x1FC00000u;
// Physical address just past the last row: 0x1FC00000 + 4 x 3,990 = 0x1FC03E58.
uint32_t g_end;

// Each function jumps to the next row's address until the chain ends.
void hop(CPUState* c) {
    // One function serves every row, so it learns which row it is from the address the dispatcher
    // publishes.
    const uint32_t k = g_debug_current_func_addr;
    // Jumps through the uncached alias, so the first hop goes to 0xBFC00004. The last row finds k
    // + 4 equal to g_end and sets pc to 0, which ends the chain.
    c->pc = k + 4 < g_end ? (0xA0000000u | (k + 4)) : 0;
}

void BM_DispatchBiosChain(benchmark::State& state) {
    std::vector<PsxDispatchRow> rows(kRows);
    // Rows must be in ascending address order for the binary search. With 3,990 of them a lookup
    // takes about 12 steps.
    for (uint32_t i = 0; i < kRows; ++i) rows[i] = PsxDispatchRow{kFirst + 4 * i, 0, hop};
    const PsxBiosCodeMap map{rows.data(), kRows, 0, 0, 0, 0, 0, 0};
    g_end = kFirst + 4 * kRows;
    psx_cycles_reset_for_boot();
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00u;
    for (auto _ : state) psx_dispatch_impl(&map, &cpu, 0xA0000000u | kFirst, 0);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_DispatchBiosChain);

// Walks every word of the code range, so one query in six hits a function entry and five miss.
void BM_GameEntryLookup(benchmark::State& state) {
    constexpr uint32_t kWords = 133196;
    std::vector<uint16_t> index(kWords, 0);
    std::vector<PsxGameDispatchRow> rows;
    for (uint32_t w = 0; w < kWords; w += 6) {
        rows.push_back(PsxGameDispatchRow{0x80010000u + 4 * w, 0, 0, 1, nullptr});
        // Stored after the push, so the value is the row number plus one, and 0 is left to mean no
        // entry: word 0 gets 1, word 6 gets 2. The 22,200 rows fit in 16 bits.
        index[w] = static_cast<uint16_t>(rows.size() & 0xFFFF);
    }
    const PsxGameCodeTables tables{
        rows.data(), static_cast<uint32_t>(rows.size()), index.data(), kWords, 0x80010000u, nullptr, 0, 0x10000u,
        0xC7000u};
    psx_game_code_set_tables(&tables);
    uint32_t a = 0x80010000u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_game_is_function_entry(a));
        a = a + 4 < 0x80010000u + 4 * kWords ? a + 4 : 0x80010000u;
    }
    // The tables point into this function's local vectors, so they are withdrawn before those are
    // destroyed.
    psx_game_code_set_tables(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GameEntryLookup);

}  // namespace
