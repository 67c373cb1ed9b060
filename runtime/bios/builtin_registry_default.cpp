// The built-in backend list of executables that carry no recompiled BIOS (unit tests, tools):
// empty. Weak, so the list of the recompiled built-in BIOS unit replaces it where that unit is
// linked in (the program and the headless driver).
#include "runtime/bios/bios_registry.h"

extern "C" {
extern __attribute__((weak)) const psx_bios_backend* const psx_bios_builtin_registry[1] = {nullptr};
extern __attribute__((weak)) const uint32_t psx_bios_builtin_registry_count = 0;
}
