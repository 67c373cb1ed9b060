// Stand-in for the Vulkan renderer: unavailable, so a Vulkan request falls back to OpenGL.
// Delete when the Vulkan renderer lands.
#include "render/vk/vk_backend.h"

const GpuBackend* vk_backend_get() { return nullptr; }
