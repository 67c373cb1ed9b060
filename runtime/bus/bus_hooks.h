// The bus's table of calls into the rooms that watch its traffic: the load/store verifier, the
// data-shard recorder and an overlay library that owes cycles. The bus stands below them, so it
// calls slots here. Each watcher fills its slots before it raises the flag that gates them
// (g_ls_mode, g_ds_recording in the CPU record's switches); the defaults answer as if no one
// watched.
#pragma once

#include <cstdint>

extern "C" {

struct BusHooks {
    // The verifier: a load (answering the replayed value while replaying), a store, and a store
    // it cannot replay (into the instruction cache).
    uint32_t (*ls_load)(uint32_t address, uint32_t width, uint32_t value);
    void (*ls_store)(uint32_t address, uint32_t width, uint32_t value);
    void (*ls_unreplayable)(void);
    // The shard recorder: what a memoised call reads and writes, and a store by DMA.
    void (*ds_load)(uint32_t address, uint32_t width);
    void (*ds_store)(uint32_t address, uint32_t width);
    void (*ds_dma_store)(void);
    // Brings an overlay library's pending cycles into the clock before a store; null when none
    // owes (tested on the fast store path). The overlay loader swaps it per call.
    void (*flush_before_store)(void);
};
// Shared: the bus's watcher table: the verifier and the recorder fill it, the overlay loader swaps a slot per call.
extern BusHooks g_bus_hooks;

// While above 0 the verifier's own accesses stay out of its trace; the bus tests it on every
// access, so it lives here and the verifier and the safe point raise it.
extern int32_t g_ls_suppress_record;  // shared: tested by the bus on every access; the safe point raises it per check

}  // extern "C"
