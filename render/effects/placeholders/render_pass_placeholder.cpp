// Stand-in for the renderer's share of render passes: no generation of pass pictures is armed,
// promoted or shown. The renderer takes no pass or stereo pair, so its records stay zero and a
// dump arms nothing to write; a forced refusal is kept. The mod interface's headset entries go
// straight to the headset back end (no pass transaction is ever open). Delete when the
// renderer's share of render passes lands.

#include "render/effects/render_pass.h"

extern "C" {
void render_pass_gen_on_flip(int, int, int, int, int) {}
void render_pass_gen_on_interval(uint64_t, uint64_t) {}
int pass_gen_present(uint64_t) { return 0; }
void render_pass_gen_reset(void) {}

void gl_renderer_pass_diag(RenderPassDiag* out) { *out = RenderPassDiag{}; }
void gl_renderer_pass_plan_diag(RenderPassPlanDiag* out) { *out = RenderPassPlanDiag{}; }
uint64_t gl_renderer_pass_journaled(void) { return 0; }
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes) {
    if (bytes) *bytes = 0;
    return 0;
}
uint64_t gl_renderer_pass_backups_reused(void) { return 0; }
}

namespace {
int s_force_refuse = 0;
}  // namespace

extern "C" {
void gl_renderer_pass_force_refuse(int on) { s_force_refuse = on != 0; }
void gl_renderer_pass_dump_arm(const char*, int) {}
void gl_renderer_stereo_diag(StereoPublished* out) { *out = StereoPublished{}; }
int gl_renderer_stereo_capture_records(StereoCaptureRecord*, int) { return 0; }
void gl_renderer_stereo_dump_arm(const char*, int) {}

void psx_mod_openxr_recenter(void) { psx_openxr_recenter(); }
int psx_mod_openxr_enable(int on) { return psx_openxr_enable(on); }
}
