// Widescreen and draw-distance hooks of the interpreter: at listed or recognised guest
// instructions the widescreen layer adjusts a value the game computes (a cull bound, a branch
// outcome, a backdrop offset). Only interpreted code is hooked; the caller tests the live words
// (g_ws_interp_hooks, declared with the site tables, and g_psx_draw_distance_clamp_live) before
// calling in.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/links/mod_links.h"

extern "C" {

// Limits the clamp site's register before the instruction at pc runs (game text only).
void ws_interp_draw_distance_clamp(CPUState* ctx, uint32_t pc, uint32_t word);
// Runs the instruction with its widened result when pc is a site of an ALU kind (or a backdrop
// preload site); 1 when the instruction is done, 0 when the interpreter runs it as usual.
int ws_interp_exec(CPUState* ctx, uint32_t pc, uint32_t word);
// The branch decision at pc after the cull, keep, masked-reject and NCLIP sites.
int ws_interp_branch(CPUState* ctx, uint32_t pc, uint32_t word, int taken);
// The value an LH, LHU or LW at pc loads.
uint32_t ws_interp_load(uint32_t pc, uint32_t word, uint32_t value);
// The halfword an SH at pc stores.
uint32_t ws_interp_store_half(uint32_t pc, uint32_t value);

// Cached classifications of the code around pc.
int ws_cull_site(uint32_t pc);
int ws_cull_bltz_site(uint32_t pc);
// Backdrop preload site kind (0 none, 1 decrease, 2 increase) and its value.
int ws_backdrop_site_kind(uint32_t pc, int32_t* value);
int32_t ws_clip_edge_load(uint32_t pc, int32_t value);

// Backward data-flow over a code window: the constant a register holds at position j, and
// whether it holds a value loaded from the camera word.
int psx_ws_bd_constant(const uint32_t* words, int32_t j, int32_t lower, uint32_t reg, int32_t depth, uint32_t* out);
int psx_ws_bd_camera(const uint32_t* words, int32_t j, int32_t lower, uint32_t reg, int32_t depth);
// The backdrop sites the window's code holds: up to 32 (position, kind, value) records.
struct WsBackdropRecord {
    int32_t position, kind, value;
};
int32_t ws_backdrop_classify(const uint32_t* words, int32_t count, WsBackdropRecord* out, int32_t capacity);

}  // extern "C"
