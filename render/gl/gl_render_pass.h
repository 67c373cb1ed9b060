// The OpenGL renderer's half of a render pass: whether it can take one now, the backup of the
// surfaces the pass may draw over and their rollback, the generations of pass pictures that
// temporal blending shows in turn, and the stereo pairs shown side by side. Everything runs on
// the emulation thread and borrows the context from the render thread first.
#pragma once

#include <cstdint>

#include "render/effects/render_pass.h"

extern "C" {

// What the renderer said at its last begin.
struct RenderPassGlDiag;

// Status 0 ready, 1 cannot now, 2 refuses, 6 no capture to blend yet.
uint32_t gl_renderer_pass_unavailable(void);
uint32_t gl_renderer_local_view_unavailable(void);
uint32_t gl_renderer_stereo_unavailable(void);
int gl_renderer_pass_ready(void);
// Open the renderer side over the 1x rectangle; 1, or 0 with the reason in the begin diagnostics
// and nothing else changed.
int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, uint32_t period, int reuse);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse);
// Keeps the picture (commit with a phase) in the generation being written, then rolls back.
void gl_renderer_pass_end(uint32_t alpha_q16, int commit);
// Rolls back all but the colour of a committed local view; 0 when no local view is open.
int gl_renderer_local_view_end(int commit);
// Captures the eye into the staged pair (commit), then rolls back; 0 when a wanted eye was not
// captured or no pass is open.
int gl_renderer_stereo_end(int eye, int commit);
// Takes the picture of this phase back out of the generation being written.
void gl_renderer_pass_withdraw(uint32_t alpha_q16);
void gl_renderer_pass_begin_diag(RenderPassGlDiag* out);
uint64_t gl_renderer_pass_leaks(void);
// 1 when the last rollback gave back every surface bit for bit (or was not checked).
int gl_renderer_pass_verify_vram(void);
void gl_renderer_pass_note_cost(uint64_t ticks);
// In-between presents that fell due while the pass ran.
void gl_renderer_pass_service_presents(void);
int gl_renderer_pass_set_flip_shown(int flag);
// Passes planned for `period` guest frames from `offset` frames on, their phases into
// phases[0..capacity); *wanted gets how many presents fell due.
uint32_t gl_renderer_pass_plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t capacity,
                               uint32_t* wanted);
uint64_t gl_renderer_perf_ticks(void);
uint64_t gl_renderer_perf_frequency(void);

// Stereo pairs: the staged eyes become the shown pair when both were captured at one size.
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
void gl_renderer_stereo_stage_reset(void);
void gl_renderer_stereo_reset(void);
// 0 off, 1 side by side; other values refused.
int gl_renderer_stereo_set_presentation(int mode);

// ---- temporal blending's questions ----

// A new guest frame in flip-aware blending: the oldest generation that belongs to it is to be
// shown from the next interval.
void render_pass_gen_on_flip(int origin_x, int origin_y, int path, int capture_w, int capture_h);
// The start of a guest frame's interval [start, end) in counter ticks: the chosen generation is
// promoted to be shown through it (and dumped while a dump is armed).
void render_pass_gen_on_interval(uint64_t start, uint64_t end);
// Presents the pass picture due at `tick`; 1 when one was presented.
int pass_gen_present(uint64_t tick);
// Empties the generation slots and drops a pending promotion.
void render_pass_gen_reset(void);

}  // extern "C"
