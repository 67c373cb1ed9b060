// What the bus calls outside its own rooms is declared by each owner (the load/store verifier in
// runtime/exec/ls_shadow.h, the data shards in runtime/overlay/overlay_datashard.h); only the
// hook the bus runs before each store lives here, since the overlay loader swaps it per call.
#pragma once

extern "C" {

// Brings an overlay library's pending cycles into the clock before a store; null when none.
extern void (*g_overlay_flush_pending_cycles)(void);

}  // extern "C"
