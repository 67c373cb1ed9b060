/*
 * Answers each renderer entry point with null, zero or no effect and holds no state, so the calls
 * may come in any order.
 */
#include "render/vk/vk_backend.h"

#include <cstring>

const GpuBackend* vk_backend_get() { return nullptr; }
int vk_renderer_init_context(void*) { return 0; }
int vk_renderer_present_vram(void) { return 0; }
int vk_renderer_present_wide(void) { return 0; }
void vk_renderer_shutdown(void) {}
void vk_renderer_present_cpu(void) {}
void vk_renderer_present_blank(void) {}
void vk_renderer_sync_cpu(void) {}
void vk_renderer_restage_vram_after_savestate(void) {}
void vk_renderer_set_present_mode(int) {}
void vk_renderer_set_display_aspect(int, int) {}

int vk_perf_json(char* buf, int size, int) {
    if (!buf || size < 3) return 0;
    // Three bytes: both brackets and the terminating zero.
    std::memcpy(buf, "[]", 3);
    return 2;
}
