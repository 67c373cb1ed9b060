// The mod interface's entries for render passes, stereo pairs, local views and render views
// (plugins call them on the emulation thread from their callbacks); 1 success, 0 refusal, and
// statuses as transaction_status answers them.
#pragma once

#include <cstdint>

#include "render/effects/render_pass_txn.h"
#include "runtime/gte/gte_projection.h"

extern "C" {

// The pair pacing and busy state, cleared with the session.
void render_pass_views_reset(void);

uint32_t psx_mod_render_pass(CPUState* cpu, const RenderPassRequest* request, RenderPassCallback callback, void* user);
// Passes planned for the source span of `period` guest frames starting `offset` frames on; their
// phases go into phases[0..capacity) in increasing order.
uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t capacity);
int psx_mod_set_render_pass_netplay(int allowed);
int psx_mod_set_render_pass_flip(uint32_t flag);
// Only inside a pass: runs guest code from start until it reaches stop.
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop);
// The request's second field is the pair's period in guest frames (1..8); the callback's
// argument is the eye, 0 left and 1 right.
uint32_t psx_mod_render_stereo(CPUState* cpu, const RenderPassRequest* request, RenderPassCallback callback,
                               void* user);
int psx_mod_set_stereo_presentation(int mode);
uint32_t psx_mod_render_local_view(CPUState* cpu, const RenderPassRequest* request, RenderPassCallback callback,
                                   void* user);
// 1 while a local view's callback may be running.
int psx_mod_local_view_scope(void);
int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z);
int psx_mod_render_view(const GteRenderPose* pose);

}  // extern "C"
