// Stand-in for the Vulkan renderer's table until it lands: unavailable, so a Vulkan request
// falls back. Delete when the owner lands.
#include "runtime/gpu/gpu_neighbours.h"

const GpuBackend* vk_backend_get() { return nullptr; }
