// The host's on-screen display and volume. Text messages, the status line and the volume
// indicator are accepted and not drawn in this build; the savestate code's two overlays (rewind
// strip, save-state menu) are blitted over the software present. Main thread only.
#pragma once

#include <cstdint>

struct SDL_Renderer;
struct SDL_Texture;

void host_osd_push(const char* message, int duration_ms);
void host_osd_set_status(const char* status);
void host_osd_set_diagnostics(void);
void host_osd_show_volume(void);
void host_osd_present_done(void);
// Always 0 (no image); clears every non-null output.
int host_osd_image(const uint32_t** pixels, int* w, int* h);
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h);
int host_osd_needs_present(void);
void host_osd_draw_sdl(SDL_Renderer* renderer);
// Uploads one ARGB overlay into its cached texture (recreated for a new size or renderer) and
// draws it; a destination size of 0 or less uses the image's.
void sdl_blit_argb(SDL_Renderer* renderer, SDL_Texture** texture, int* tex_w, int* tex_h, const uint32_t* pixels, int w,
                   int h, int x, int y, int dst_w, int dst_h);

int host_volume_get(void);
void host_volume_set(int value);
void host_volume_adjust(int delta);
// Hands the volume to host audio.
void host_osd_link_audio(void);
