// The render-pass entries of the mod interface that steer temporal blending through the shell:
// the per-frame plan-and-run entry and the rate activation.
#include "mods/mod_render_pass.h"

#include <cstdlib>
#include <cstring>

#include "mods/mod_host_links.h"
#include "mods/mod_runtime.h"
#include "render/effects/render_pass_views.h"

namespace {

// Keeps the shell's frame blending in step with whether render passes can run. Activation selects
// guest flips, hold and a rate, and resets the shared `s_crossfade` flag to match; each frame call
// then compares the pass status with that flag and tells the shell only when it changes. After
// that the frame call plans phases and runs one pass for each.
constexpr unsigned kBlendClarity = 1, kBlendHold = 2, kSourceFlips = 1;

// 1 while passes are degraded and blending fell back to clarity.
int32_t s_crossfade = 0;

}  // namespace

extern "C" {

uint32_t psx_mod_render_pass_frame(CPUState* cpu, const RenderPassFrameRequest* request, RenderPassCallback callback,
                                   void* user) {
    const uint32_t status = psx_mod_render_pass_status();
    const int32_t degraded = status == RENDER_PASS_REFUSED || status == RENDER_PASS_DISABLED;
    // Done before the arguments are checked, so a call with an unusable request still moves the
    // blend mode.
    if (degraded != s_crossfade) {
        s_crossfade = degraded;
        g_mod_host_links.set_frame_interpolation_blend(degraded ? kBlendClarity : kBlendHold);
    }
    if (!cpu || !request || !callback || request->struct_size < 20 || request->period == 0 || request->w == 0 ||
        request->h == 0)
        return 0;
    uint32_t phases[RENDER_PASS_FRAME_PHASES];
    const uint32_t count = psx_mod_render_pass_plan(request->period, request->offset, phases, RENDER_PASS_FRAME_PHASES);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const RenderPassRequest pass = {16, phases[i], request->x, request->y, request->w, request->h};
        kept += psx_mod_render_pass(cpu, &pass, callback, user) == 1;
    }
    return kept;
}

uint32_t render_pass_rate_from_option(const char* text) {
    if (!text || !*text || std::strcmp(text, "display") == 0) return 0;
    // The digit check keeps out the signs, spaces and trailing text that strtoul would take: "60"
    // gives 60, while "-60" and "59.94" give 0.
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9') return 0;
    const unsigned long v = std::strtoul(text, nullptr, 10);
    return v > 0xFFFFFFFFul ? 0 : (uint32_t)v;
}

int psx_mod_activate_render_pass_rate(const char* package, const char* feature, const char* option,
                                      uint32_t flip_shown) {
    // Stays 0, which follows the display, when a name is null or the option cannot be read.
    uint32_t rate = 0;
    char text[16];
    if (package && feature && option && psx_mod_option_value(package, feature, option, text, sizeof text))
        rate = render_pass_rate_from_option(text);
    // Must agree with the hold blend set below, or the next frame call would miss or repeat a
    // switch.
    s_crossfade = 0;
    if (!g_mod_host_links.set_frame_interpolation_source(kSourceFlips)) return 0;
    if (!psx_mod_set_render_pass_flip(flip_shown)) return 0;
    if (!g_mod_host_links.set_frame_interpolation_blend(kBlendHold)) return 0;
    return g_mod_host_links.set_frame_interpolation(rate);
}

}  // extern "C"
