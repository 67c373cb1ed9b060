// The Vulkan renderer's entry points. Vulkan is not built in: every entry does nothing or
// reports failure, so start-up, presentation and the debug server take their OpenGL path.
#pragma once

struct GpuBackend;

// Null: the backend switch falls back to the software backend.
const GpuBackend* vk_backend_get();
// 0: no Vulkan context; the caller goes on with OpenGL.
int vk_renderer_init_context(void* window);
// 0: nothing presented.
int vk_renderer_present_vram(void);
int vk_renderer_present_wide(void);
void vk_renderer_shutdown(void);
void vk_renderer_present_cpu(void);
void vk_renderer_present_blank(void);
void vk_renderer_sync_cpu(void);
void vk_renderer_restage_vram_after_savestate(void);
void vk_renderer_set_present_mode(int mode);
void vk_renderer_set_display_aspect(int width, int height);
// The frame timings as a JSON array: an empty list "[]" (answers 2), or 0 when size is below 3
// and nothing is written.
int vk_perf_json(char* buf, int size, int count);
