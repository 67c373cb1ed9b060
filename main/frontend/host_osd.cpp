// On-screen display entry points, overlay blits and the host volume.
#include "main/frontend/host_osd.h"

#include <cmath>
#include <cstring>

#include "platform/sdl_compat.h"
#include "runtime/audio/host_audio.h"
#include "savestate/inactive.h"
#include "savestate/savestate_menu.h"
#include "savestate/selfcheck.h"

namespace {

int s_volume = 100;
SDL_Texture* s_sdl_rw_tex;
int s_sdl_rw_w, s_sdl_rw_h;
SDL_Texture* s_sdl_ssm_tex;
int s_sdl_ssm_w, s_sdl_ssm_h;
SDL_Renderer* s_sdl_ren;
// The renderer each cached texture was made for.
SDL_Renderer* s_rw_owner;
SDL_Renderer* s_ssm_owner;

int clamp_volume(int v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

// Clears each output the caller asked for, so a caller that ignores the 0 returned finds no stale
// image.
int no_image(const uint32_t** pixels, int* w, int* h) {
    if (pixels) *pixels = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return 0;
}

// Scales the strip for an area 480 lines high: 48 lines in an area of 1080 become 48 * 1080 / 480
// = 108. A result below 8 lines is not used, and the strip keeps its own height.
int overlay_height(int h, int area_h) { return h * area_h >= 3840 ? h * area_h / 480 : h; }

}  // namespace

void host_osd_push(const char*, int) {}
void host_osd_set_status(const char*) {}
void host_osd_set_diagnostics(void) {}
void host_osd_show_volume(void) {}
void host_osd_present_done(void) {}
int host_osd_image(const uint32_t** pixels, int* w, int* h) { return no_image(pixels, w, h); }
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h) { return no_image(pixels, w, h); }
int host_osd_needs_present(void) { return (psx_rewind_needs_present() || psx_savestate_menu_needs_present()) ? 1 : 0; }

// Keeps one texture per overlay and makes a new one only when the image size or the renderer
// changes. The texture, width and height passed in must belong together, as they describe the
// cached one.
void sdl_blit_argb(SDL_Renderer* renderer, SDL_Texture** texture, int* tex_w, int* tex_h, const uint32_t* pixels, int w,
                   int h, int x, int y, int dst_w, int dst_h) {
    // The owner is found by the address of the texture variable; any variable other than the
    // rewind one is counted as the menu's.
    SDL_Renderer** owner = texture == &s_sdl_rw_tex ? &s_rw_owner : &s_ssm_owner;
    if (!*texture || *tex_w != w || *tex_h != h || *owner != renderer) {
        // A texture made for another renderer is not ours to destroy any more.
        if (*texture && *owner == renderer) psx_sdl_texture_destroy(*texture);
        *texture = psx_sdl_texture_create(renderer, w, h);
        // The texture stays null after a failure, so the next call tries again.
        if (!*texture) return;
        psx_sdl_texture_blend(*texture, 1);
        *tex_w = w;
        *tex_h = h;
        *owner = renderer;
    }
    void* dst = nullptr;
    int pitch = 0;
    if (psx_sdl_texture_lock(*texture, &dst, &pitch) != 0) return;
    // Copied row by row, because the locked texture's pitch may be larger than the w * 4 bytes of
    // an image row.
    for (int row = 0; row < h; row++)
        std::memcpy(static_cast<uint8_t*>(dst) + (size_t)row * pitch, pixels + (size_t)row * w, (size_t)w * 4);
    psx_sdl_texture_unlock(*texture);
    const PsxSdlRect r{x, y, dst_w > 0 ? dst_w : w, dst_h > 0 ? dst_h : h};
    psx_sdl_render_copy(renderer, *texture, nullptr, &r);
}

void host_osd_draw_sdl(SDL_Renderer* renderer) {
    if (!renderer) return;
    s_sdl_ren = renderer;
    int area_w = 0, area_h = 0;
    psx_sdl_logical_presentation(renderer, &area_w, &area_h);
    // The area is the logical size if one is set, else the output size, and 640 by 480 when
    // neither is known.
    if (area_w <= 0 || area_h <= 0) psx_sdl_render_output_size(renderer, &area_w, &area_h);
    if (area_w <= 0) area_w = 640;
    if (area_h <= 0) area_h = 480;
    int w = 0, h = 0;
    const uint32_t* strip = nullptr;
    if (psx_rewind_overlay_image(&strip, &w, &h) && strip && w > 0 && h > 0) {
        const int drawn = overlay_height(h, area_h);
        // The strip slides up from the bottom edge: in an area of 480 with 48 lines drawn, a slide
        // of 0 puts it at 480, out of view, 0.5 at 456 and 1 at 432.
        const int y = area_h - (int)std::lround(psx_rewind_slide() * drawn);
        sdl_blit_argb(renderer, &s_sdl_rw_tex, &s_sdl_rw_w, &s_sdl_rw_h, strip, w, h, 0, y, area_w, drawn);
    }
    // Drawn after the strip and stretched over the whole area, so the menu lies on top when both
    // show.
    const uint32_t* menu = nullptr;
    if (psx_savestate_menu_overlay_image(&menu, &w, &h) && menu && w > 0 && h > 0)
        sdl_blit_argb(renderer, &s_sdl_ssm_tex, &s_sdl_ssm_w, &s_sdl_ssm_h, menu, w, h, 0, 0, area_w, area_h);
}

int host_volume_get(void) { return s_volume; }
void host_volume_set(int value) { s_volume = clamp_volume(value); }
// Stops at the ends of the range: 98 raised by 5 gives 100.
void host_volume_adjust(int delta) { s_volume = clamp_volume(s_volume + delta); }

namespace {
int resimulating(void) { return (psx_selfcheck_resim_active() || psx_netplay_rb_is_resimulating()) ? 1 : 0; }
}  // namespace

void host_osd_link_audio(void) {
    // Static, so the pointer handed over stays valid after this function returns.
    static const HostAudioLinks links = {.host_volume = host_volume_get, .resimulating = resimulating};
    host_audio_set_links(&links);
}
