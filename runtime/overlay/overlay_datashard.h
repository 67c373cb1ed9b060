// Data shards: memoised guest calls, replayed when the same arguments meet the same read bytes.
// The memory bus notes accesses through the ds_note_ hooks below while one is armed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/bus/cpu_state.h"

// Bytes of the flat index: RAM 0 to 0x7FFFFF, then the 1 KiB scratchpad.
constexpr uint32_t DS_INDEX_BYTES = 0x800400u;

void ds_set_enabled(int flag);
extern "C" void ds_init(const char* cache_root, const char* game_id);
// 1 when a shard was replayed (pc holds the return address; the function must not run).
int psx_datashard_enter(CPUState* cpu, uint32_t key);
void psx_datashard_ret(CPUState* cpu);
extern "C" void ds_note_mmio(void);
// What the memory bus calls on each access while g_ds_recording is set.
extern "C" void ds_note_read(uint32_t address, uint32_t width);
extern "C" void ds_note_write(uint32_t address, uint32_t width);
extern "C" void ds_note_dma_write(void);
// A guest thread change spoils the recording in progress (the execution core's
// note_thread_switch slot).
extern "C" void ds_note_thread_switch(void);
// The counters as JSON members without braces; answers the length written.
int ds_stats_json(char* buf, size_t size);
// Drops every shard and the shard folder, counters back to 0 (tests).
void ds_reset(void);
