// What the layers below content replacement ask of its text translation layer: each dispatched
// guest function and each video-memory upload. The defaults answer as if it were never armed:
// nothing is looked at or replaced. The high-definition textures answer the GPU through their own
// table, GrHdTextureHooks (runtime/gpu/gpu_backend.h). content_install_links (content/) fills
// both at start-up.
#pragma once

#include <cstdint>

// The CPU record is the bus's, a layer up (runtime/bus/cpu_state.h); these slots only pass it on.
struct CPUState;

struct ContentLinks {
    void (*text_xlate_on_dispatch)(CPUState* ctx, uint32_t target);
    void (*text_xlate_vram_upload)(int x, int y, int w, int h);
};

// Shared: a table of the layer above, filled once by its owner and called through on hot paths.
extern ContentLinks g_content_links;
// Installs a copy of *links whose empty slots take the defaults; null restores every default.
void content_set_links(const ContentLinks* links);
