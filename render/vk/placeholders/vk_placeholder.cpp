// Stand-in for the Vulkan renderer: unavailable, so a Vulkan request falls back to OpenGL, and
// it has no frame timings (an empty list).
// Delete when the Vulkan renderer lands.
#include "render/vk/vk_backend.h"

#include <cstdio>

const GpuBackend* vk_backend_get() { return nullptr; }

int vk_perf_json(char* buf, int size, int) { return buf && size > 0 ? std::snprintf(buf, static_cast<size_t>(size), "[]") : 2; }
