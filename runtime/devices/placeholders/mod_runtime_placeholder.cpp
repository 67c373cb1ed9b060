// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: mod runtime and plugins (no mod runtime is active).
#include <cstdint>

extern "C" {
int psx_mod_host_output_scope(void) { return 0; }
}
