// The overlay code cache on disk: folder layout, library names, the interface preflight and
// the scan that indexes libraries and their manifests (nothing is loaded for running here).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// 1 for RRRRRRRR_CCCCCCCC.so or RRRRRRRR_CCCCCCCC_XXXXXXXX.so (eight hexadecimal digits per
// group, either case); region and CRC from the first two groups.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc);
int parse_hex8(const char* text, uint32_t* value);
const char* overlay_loader_arch_abi(void);
// "cg%d_%08x_gc%08x_f%u" of this build and the given game-config hash.
void overlay_cache_build_tag(uint32_t config_hash, char* out, size_t capacity);
int cache_path_is_bios_resident(const char* library_path);
int overlay_path_canonicalize(const char* path, char* out, size_t capacity);

}  // extern "C"
