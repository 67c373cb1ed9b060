// Stand-in for BIOS modules (a player's own BIOS compiled once into a cached native module):
// modules are never supported, so only registered backends can run. Delete when BIOS modules land.
#pragma once

#include <cstdint>

#include "runtime/bios/bios_registry.h"

extern "C" {
int psx_bios_module_supported(const char* exe_dir);
// Index of the known model with this CRC-32 and size, or -1.
int psx_bios_module_known_id(uint32_t crc32, uint64_t size);
int psx_bios_module_is_cached(const char* path, const char* exe_dir);
const psx_bios_backend* psx_bios_module_acquire(const char* path, const char* exe_dir, int build_if_missing,
                                                char* error, uint32_t error_size);
}
