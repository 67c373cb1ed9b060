// A stand-in BIOS module: the exports of the module interface around a backend whose
// dispatchers only count; its init refuses unless the loader has handed it the dispatcher loop. Variants are chosen with FIX_* definitions by the test build.
#include <cstdint>
#include <cstdlib>

#include "generated/codegen_identity.h"
#include "runtime/bios/bios_module.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

#ifndef FIX_ABI
#define FIX_ABI 0x00020002u
#endif
#ifndef FIX_HASH
#define FIX_HASH CODEGEN_HASH
#endif
#ifndef FIX_INIT
#define FIX_INIT 1
#endif
#ifndef FIX_CRC
#define FIX_CRC 0x7E57B105u
#endif

#ifndef FIX_NO_LOOP
EXPORT void (*psx_bios_module_dispatch_loop)(const void*, CPUState*, uint32_t, uint32_t) = nullptr;
#endif

namespace {
uint32_t s_calls;
uint32_t s_host_size;
void dispatch(CPUState*, uint32_t) { s_calls += 1; }
void dispatch_call(CPUState*, uint32_t, uint32_t) { s_calls += 1; }
struct psx_bios_image s_image = {0x500, 0x4BA0, 0, 0, 0, 524288, FIX_CRC, 0, "", "TESTBIOS", 0};
#ifdef FIX_NO_CALL
const psx_bios_backend kBackend = {&s_image, dispatch, nullptr, nullptr, 0, nullptr, 0};
#else
const psx_bios_backend kBackend = {&s_image, dispatch, dispatch_call, nullptr, 0, nullptr, 0};
#endif
}  // namespace

EXPORT uint32_t psx_bios_module_abi(void) { return FIX_ABI; }
EXPORT uint32_t psx_bios_module_codegen_hash(void) { return FIX_HASH; }
EXPORT int psx_bios_module_init(void* callbacks, psx_bios_module_host_callbacks* host) {
    s_host_size = host ? host->size : 0;
#ifndef FIX_NO_LOOP
    if (!psx_bios_module_dispatch_loop) return 0;
#endif
    return callbacks && s_host_size == 192 ? FIX_INIT : 0;
}
#ifndef FIX_NO_BACKEND
// BIOSMOD_FIXTURE_CRC (hex) stands for the CRC-32 of the image the module was built from.
EXPORT const psx_bios_backend* psx_bios_module_backend(void) {
    if (const char* v = std::getenv("BIOSMOD_FIXTURE_CRC"))
        s_image.crc32 = static_cast<uint32_t>(std::strtoul(v, nullptr, 16));
    return &kBackend;
}
#endif
