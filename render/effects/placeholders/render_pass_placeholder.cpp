// Stand-in for render passes: no generation of pass pictures is armed, promoted or shown, no
// headset session runs, and the present-cost average is kept as render passes keep it. Delete
// when render passes land.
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
int psx_openxr_session_active(void) { return 0; }
}
