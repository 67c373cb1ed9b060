// Stand-in for BIOS modules. Delete when BIOS modules land.
#include "main/placeholders/bios_modules_placeholder.h"

#include <cstdio>

extern "C" {
int psx_bios_module_supported(const char*) { return 0; }
int psx_bios_module_known_id(uint32_t, uint64_t) { return -1; }
int psx_bios_module_is_cached(const char*, const char*) { return 0; }
const psx_bios_backend* psx_bios_module_acquire(const char*, const char*, int, char* error, uint32_t error_size) {
  // The reason is cut to fit and still zero-terminated: a 10-byte buffer gets 9 characters. A null
  // or zero-sized buffer is skipped, and the result is null either way.
  if (error && error_size) std::snprintf(error, error_size, "BIOS modules are not supported by this build");
  return nullptr;
}
}
