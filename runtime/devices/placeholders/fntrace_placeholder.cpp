// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: the execution core (dispatch trace and game-start marking).
#include "runtime/bus/bus_hooks.h"

extern "C" {
int fntrace_is_game_started(void) { return 0; }
}
