// Scripted pad input for runs of the program (--pad-script FILE, the format of
// runtime/devices/pad_script.h), headless or in a window: the state in force at each frame goes
// to the pad in slot 1 in place of the host's input, and the script's host actions (save to a
// slot, load from one, quit) run at their frames.
#pragma once

// Loads the script; on a fault prints "morvex: <reason>" on standard error and answers false.
bool headless_pad_script_load(const char* path);
// Counts one frame, sets the pad in slot 1 from the script and runs the frame's actions; false
// when no script is loaded.
bool headless_pad_script_apply();
