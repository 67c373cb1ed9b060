#include "runtime/bios/bios_view.h"

const psx_bios_backend* psx_bios_registry_entry(uint32_t index) { return psx_bios_registry[index]; }

const psx_known_bios_image* psx_bios_known_image(uint32_t index) {
    return index < BIOS_MODULE_MODELS ? &psx_known_bios_images[index] : nullptr;
}
