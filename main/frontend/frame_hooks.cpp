#include "main/frontend/frame_hooks.h"

#include <cstddef>
#include <vector>

namespace {

std::vector<ModFrameHook> s_frame_hooks;

}  // namespace

void mod_frame_hooks_run(void) {
    // By index: a hook may register another, which then runs from the next frame on.
    const size_t n = s_frame_hooks.size();
    for (size_t i = 0; i < n; i++) s_frame_hooks[i]();
}

int mod_frame_hook_count(void) { return (int)s_frame_hooks.size(); }

void mod_frame_hooks_clear(void) { s_frame_hooks.clear(); }

void mod_register_frame_hook(ModFrameHook hook) {
    if (hook) s_frame_hooks.push_back(hook);
}
