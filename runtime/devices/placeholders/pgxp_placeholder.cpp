// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: GTE and precise geometry.
#include "runtime/bus/bus_hooks.h"

extern "C" {
void pgxp_invalidate_word(uint32_t) {}
}
