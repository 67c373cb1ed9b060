// VSync query shortcut: the game's routine that reports the vertical-blank counter, when
// called with a0 = -1, is performed natively with the routine's own results and timing
// and without touching the GPU status or root counter registers. During CD-ROM loads it
// can first advance guest time to the next event, which shortens the game's wait loops.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

// Routine entry, counter word, the words that must hold 0x1F801814 and 0x1F801110, and
// the word caching the last counter-1 value (guest addresses; 0 = not configured).
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache);
// 0 unless pc is the configured routine; else as psx_vsync_query_hle_enter.
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t pc);
// 1 when the call was performed and ctx->pc holds the return address; 0 when the caller
// must run the routine itself.
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t pc, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                              uint32_t timer1_cache);

int psx_vsync_query_hle_set_enabled(int flag);
int psx_vsync_query_hle_set_horizon_enabled(int flag);
int psx_vsync_query_hle_set_extra_horizon_enabled(int flag);
int psx_vsync_query_hle_set_horizon_any(int flag);
void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address);

int psx_vsync_query_hle_stats_json(char* buf, uint32_t size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);

// Clears the configuration, the site lists and the counters; switches to their defaults.
void psx_vsync_query_hle_reset(void);

}  // extern "C"
