#include "runtime/bios/bios_registry.h"

#include <cstring>

#include "runtime/exec/neighbours.h"

extern "C" {

const psx_bios_backend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
uint32_t psx_bios_registry_count;


}  // extern "C"

namespace {

bool s_registry_seeded;
const psx_bios_backend* const* s_seed_list = psx_bios_builtin_registry;
uint32_t s_seed_count = ~0u;  // ~0: the built-in count

void seed() {
    if (s_registry_seeded) return;
    s_registry_seeded = true;
    const uint32_t count = s_seed_count == ~0u ? psx_bios_builtin_registry_count : s_seed_count;
    for (uint32_t i = 0; i < count && i < PSX_BIOS_REGISTRY_MAX; ++i) {
        const psx_bios_backend* b = s_seed_list[i];
        if (b) psx_bios_registry[psx_bios_registry_count++] = b;
    }
}

// Seeds before the program's entry runs.
struct RegistrySeeder {
    RegistrySeeder() { psx_bios_registry_ctor(); }
} s_seeder;

}  // namespace

extern "C" {

void psx_bios_registry_ctor(void) { seed(); }

int psx_bios_register(const psx_bios_backend* backend) {
    seed();
    if (!backend || !backend->image) return 0;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i] == backend) return 1;
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX) return 0;
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

uint32_t psx_bios_registry_seeded_count(void) {
    seed();
    return psx_bios_registry_count;
}

const psx_bios_backend* psx_bios_find(const char* image_id) {
    seed();
    if (!image_id) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->image_id && std::strcmp(b->image->image_id, image_id) == 0) return b;
    }
    return nullptr;
}

const psx_bios_backend* psx_bios_bundled(void) {
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->bundled) return b;
    }
    return nullptr;
}

int psx_bios_has_selectable(void) {
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->bundled == 0) return 1;
    }
    return 0;
}

int psx_bios_activate(const psx_bios_backend* backend) {
    if (!backend || !backend->image) return 0;
    psx_bios_set_active(backend);
    psx_bios_hle_configure(0, 0);
    return 1;
}

void psx_bios_registry_reset_for_tests(const psx_bios_backend* const* list, uint32_t count) {
    std::memset(psx_bios_registry, 0, sizeof psx_bios_registry);
    psx_bios_registry_count = 0;
    s_registry_seeded = false;
    s_seed_list = list ? list : psx_bios_builtin_registry;
    s_seed_count = list ? count : ~0u;
    psx_bios_set_active(nullptr);
}

}  // extern "C"
