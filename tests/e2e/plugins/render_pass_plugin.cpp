// "test.render-pass": at the demo's frame routine (option "routine"), the whole frame is drawn
// again inside render passes, through the plugin header only. Its option "mode" picks what:
// "stereo" draws a pair with the eyes 32 units left and right, shown side by side, and dumps the
// first pairs; "rate" switches temporal blending to the pass rate of option "rate" at
// activation and runs the frame's planned passes, dumping the first generations. The dumps go to
// the folder "dumps" of the working folder. The routine's option "back" is the address of the
// word naming the buffer being drawn (0 at row 0, 1 at row 256).
#include <cstdlib>
#include <cstring>

#include "mods/mod_plugin.h"

namespace {

constexpr const char* kId = "test.render-pass";
// The package and feature the test's manifest names, for the rate activation.
constexpr const char* kPackage = "test.passes";
constexpr const char* kFeature = "f";
constexpr const char* kDumps = "dumps";
constexpr int kDumpCount = 3;
constexpr int32_t kEyeOffset = 32;

struct Span {
    uint32_t start, stop;
};

bool s_stereo = false;
bool s_armed = false;
bool s_inside = false;
uint32_t s_back = 0;

uint32_t option(const char* name) {
    char value[32];
    return psx_mod_current_option_value(name, value, sizeof value) ? (uint32_t)std::strtoul(value, nullptr, 10) : 0;
}

// The call of the routine, its jal and delay slot, runs it once more up to its return.
int draw_again(CPUState* cpu, const Span* span) { return psx_mod_run_guest_span(cpu, span->start, span->stop); }

int draw_eye(CPUState* cpu, void* user, uint32_t eye) {
    if (!psx_mod_render_view_offset(eye == 0 ? -kEyeOffset : kEyeOffset, 0, 0)) return 0;
    return draw_again(cpu, static_cast<const Span*>(user));
}

int draw_pass(CPUState* cpu, void* user, uint32_t) { return draw_again(cpu, static_cast<const Span*>(user)); }

void arm_once() {
    if (s_armed) return;
    s_armed = true;
    if (s_stereo) {
        gl_renderer_stereo_dump_arm(kDumps, kDumpCount);
        psx_mod_set_stereo_presentation(1);
    } else {
        gl_renderer_pass_dump_arm(kDumps, kDumpCount);
    }
}

void on_frame(CPUState* cpu, uint32_t) {
    // The passes' own runs of the routine come back here.
    if (s_inside) return;
    s_inside = true;
    arm_once();
    const Span span{cpu->gpr[31] - 8, cpu->gpr[31]};
    const uint16_t y = (psx_mod_read_word(s_back) & 1u) ? 256 : 0;
    if (s_stereo) {
        const RenderPassRequest pair{16, 1, 0, y, 320, 240};
        psx_mod_render_stereo(cpu, &pair, draw_eye, (void*)&span);
    } else {
        const RenderPassFrameRequest frame{20, 1, 0, 0, y, 320, 240};
        psx_mod_render_pass_frame(cpu, &frame, draw_pass, (void*)&span);
    }
    s_inside = false;
}

void activated() {
    static bool registered = false;
    char mode[16];
    s_stereo = psx_mod_current_option_value("mode", mode, sizeof mode) && std::strcmp(mode, "stereo") == 0;
    s_back = option("back");
    if (!s_stereo) psx_mod_activate_render_pass_rate(kPackage, kFeature, "rate", 0);
    if (!registered) registered = psx_mod_register_function_entry_plugin(kId, option("routine"), on_frame) == 1;
}

__attribute__((constructor)) void register_render_pass() { psx_mod_register_activation_plugin(kId, activated); }

}  // namespace
