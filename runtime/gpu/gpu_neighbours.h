// Services of neighbouring subsystems that the GPU calls: high-definition textures and the
// translation layer (declared by their owners in content/), diagnostics, the host frame counter
// and the hardware renderers' tables.
// Until those subsystems exist, runtime/gpu/placeholders/ holds inactive stand-ins, one file
// per subsystem; the real module deletes its stand-in when it lands.
#pragma once

#include <cstdint>

#include "content/gpu_hd_textures.h"
#include "content/text_xlate.h"
#include "runtime/bus/bus_hooks.h"

struct GpuBackend;

// Diagnostics (the event ring, the host frame counter and the debug records are declared
// with the bus hooks).
void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b);

// Hardware renderers' tables; null when unavailable.
const GpuBackend* gl_backend_get();
const GpuBackend* vk_backend_get();
