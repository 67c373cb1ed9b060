// Stand-in for the GPU-facing services of the mod runtime until it lands: no plugin has a
// per-vblank callback and no mod texture packet arena exists. Delete when it lands.
#include "runtime/gpu/gpu_links.h"

extern "C" {
uint32_t mod_texture_packet_bank(uint32_t, const uint32_t*, uint32_t) { return 0; }
int mod_texture_packet_precision(uint32_t, float*, float*) { return 0; }
void mod_runtime_on_vblank(void) {}
}
