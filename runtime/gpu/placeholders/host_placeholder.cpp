// Stand-ins for the host side until it lands: the presented-frame counter and the hardware
// renderers' tables (none available, so the software backend stays active). Delete each
// definition when its owner lands.
#include "runtime/gpu/gpu_neighbours.h"

uint64_t s_frame_count = 0;

const GpuBackend* gl_backend_get() { return nullptr; }
const GpuBackend* vk_backend_get() { return nullptr; }
