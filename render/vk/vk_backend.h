// The Vulkan renderer: its backend table. Until it lands, render/vk/placeholders/ answers that
// it is unavailable, so a Vulkan request falls back to OpenGL.
#pragma once

struct GpuBackend;

// Null when Vulkan is unavailable.
const GpuBackend* vk_backend_get();
// The timings of the last `count` frames as a JSON array, written like snprintf (cut to
// `size` - 1); answers the full length.
int vk_perf_json(char* buf, int size, int count);
