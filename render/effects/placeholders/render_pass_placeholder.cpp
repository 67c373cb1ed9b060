// Stand-in for render passes: no generation of pass pictures is armed, promoted or shown, and
// the present-cost average is kept as render passes keep it. No pass
// or stereo pair is ever made, so their records stay zero and a dump arms nothing to write; a
// forced refusal is kept and reported as the renderer's. The mod interface's headset entries
// go straight to the headset back end (no pass transaction is ever open). Delete when render
// passes land.
#include <cmath>

#include "render/effects/render_pass.h"

extern "C" {
double render_pass_ema(double old_value, double sample) {
    if (!std::isfinite(sample) || sample < 0.0) return old_value;
    return old_value > 0.0 ? 0.75 * old_value + 0.25 * sample : sample;
}
void render_pass_gen_on_flip(int, int, int, int, int) {}
void render_pass_gen_on_interval(uint64_t, uint64_t) {}
int pass_gen_present(uint64_t) { return 0; }
void render_pass_gen_reset(void) {}

void render_pass_get_stats(RenderPassStats* out) { *out = RenderPassStats{}; }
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
uint32_t psx_mod_render_pass_status(void) { return s_force_refuse ? 2u : 0u; }
uint32_t psx_mod_render_local_view_status(void) { return 0; }
uint32_t psx_mod_render_stereo_status(void) { return 0; }
void gl_renderer_pass_force_refuse(int on) { s_force_refuse = on != 0; }
void gl_renderer_pass_dump_arm(const char*, int) {}
void render_stereo_get_stats(RenderStereoStats* out) { *out = RenderStereoStats{}; }
void gl_renderer_stereo_diag(StereoPublished* out) { *out = StereoPublished{}; }
int gl_renderer_stereo_capture_records(StereoCaptureRecord*, int) { return 0; }
void gl_renderer_stereo_dump_arm(const char*, int) {}

void psx_mod_openxr_recenter(void) { psx_openxr_recenter(); }
int psx_mod_openxr_enable(int on) { return psx_openxr_enable(on); }
}
