// Registry of BIOS backends (at most 8). Activating one fills the active state beneath the
// machine's rooms (runtime/bus/bios_image.h), whose two entry points forward to the backend's
// dispatchers.
#pragma once

#include <cstdint>

#include "runtime/bus/bios_image.h"
#include "runtime/bus/cpu_state.h"

extern "C" {

enum { PSX_BIOS_REGISTRY_MAX = 8 };

// The built-in list, supplied with the recompiled BIOS.
extern const psx_bios_backend* const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;

// Registry state.
extern const psx_bios_backend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;

// 1 registered or already present; 0 for null, image-less, or a full registry.
int psx_bios_register(const psx_bios_backend* backend);
uint32_t psx_bios_registry_seeded_count(void);
void psx_bios_registry_ctor(void);
const psx_bios_backend* psx_bios_find(const char* image_id);
const psx_bios_backend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);
// 1 activated; 0 for a null backend or one without image. Turns BIOS high-level emulation off.
int psx_bios_activate(const psx_bios_backend* backend);

// Test support: forgets the registry and the active backend, so the next operation seeds
// again from `list` (null: the built-in list).
void psx_bios_registry_reset_for_tests(const psx_bios_backend* const* list, uint32_t count);

}  // extern "C"
