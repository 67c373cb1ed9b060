// The BIOS registry and the known player images, read by index for the shell above, so that it
// names neither table.
#pragma once

#include <cstdint>

#include "runtime/bios/bios_module.h"
#include "runtime/bios/bios_registry.h"

// The registry's slot `index` (below PSX_BIOS_REGISTRY_MAX; an empty slot is null).
const psx_bios_backend* psx_bios_registry_entry(uint32_t index);

// The known image `index`, in the table's order; null past the last.
const psx_known_bios_image* psx_bios_known_image(uint32_t index);
