// Stand-ins for the hardware renderers' tables until they land: none is available, so the
// software backend stays active. Delete each definition when its owner lands.
#include "runtime/gpu/gpu_neighbours.h"

const GpuBackend* gl_backend_get() { return nullptr; }
const GpuBackend* vk_backend_get() { return nullptr; }
