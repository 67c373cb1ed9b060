/*
 * Plays a pad script back: loading parses the file and sets the frame count to zero, and each
 * apply call moves on one frame, sets the pad and then runs that frame's actions.
 */
#include "main/frontend/headless_pad_script.h"

#include <cstdio>
#include <string>

#include "main/frontend/host_ui.h"
#include "runtime/devices/pad_script.h"
#include "runtime/devices/sio.h"
#include "savestate/savestate.h"

namespace {

PadScript s_script;
bool s_loaded;
uint64_t s_frame;

}  // namespace

bool headless_pad_script_load(const char* path) {
    std::string error;
    if (!pad_script_load(path, &s_script, &error)) {
        std::fprintf(stderr, "morvex: %s\n", error.c_str());
        return false;
    }
    s_loaded = true;
    s_frame = 0;
    return true;
}

bool headless_pad_script_apply() {
    if (!s_loaded) return false;
    // Counted before the lookup, so the first call after loading asks for frame 1.
    s_frame += 1;
    PadScriptState st;
    // A frame without a state gets the default one; the previous frame's input is not held over.
    if (!pad_script_state_at(s_script, s_frame, &st)) st = PadScriptState{};
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, st.analog ? 1 : 0, st.lx, st.ly, 0x80, 0x80);
    sio_set_pad_state_slot(0, st.buttons);
    size_t count = 0;
    const PadScriptAction* act = pad_script_actions_at(s_script, s_frame, &count);
    for (size_t i = 0; i < count; i++) {
        if (act[i].kind == PAD_SCRIPT_SAVE)
            savestate_request_save(act[i].slot);
        else if (act[i].kind == PAD_SCRIPT_LOAD)
            savestate_request_load(act[i].slot);
        else
            host_quit_exit("pad_script");
    }
    return true;
}
