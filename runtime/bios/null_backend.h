// A BIOS backend with no code at all, for tests: empty dispatch table, no kernel window, no
// shell. Guest code can be entered through it without a BIOS image; it is never registered.
#pragma once

#include "runtime/bios/bios_registry.h"
#include "runtime/exec/dispatch_tables.h"

extern "C" {

extern const struct psx_bios_image psx_bios_null_image;
extern const psx_bios_backend psx_bios_null_backend;

// Test support: makes the null backend's dispatch table `map` (null: back to empty).
void psx_bios_null_set_code_map(const PsxBiosCodeMap* map);

}  // extern "C"
