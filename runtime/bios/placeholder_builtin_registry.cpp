// PLACEHOLDER for the recompiled BIOS unit's built-in backend list: empty until that unit lands
// (delete this file then).
#include "runtime/bios/bios_registry.h"

extern "C" {
const psx_bios_backend* const psx_bios_builtin_registry[1] = {nullptr};
const uint32_t psx_bios_builtin_registry_count = 0;
}
