/*
 * Fills two constant tables with content functions and hands their addresses to the graphics
 * backend and to the shared content links, so that calls from the lower layers arrive here. Both
 * tables have static storage, so the stored pointers stay valid for the whole run.
 */
#include "content/content_links.h"

#include "content/gpu_hd_textures.h"
#include "content/text_xlate.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/links/content_links.h"

namespace {

constexpr GrHdTextureHooks kHdTextures = {
    .active = gpu_hd_textures_active,
    .dump_enabled = gpu_hd_textures_dump_enabled,
    .set_vram = gpu_hd_textures_set_vram,
    .invalidate = gpu_hd_textures_invalidate,
    .track_upload = gpu_hd_textures_track_upload,
    .begin_upload = gpu_hd_textures_begin_upload,
    .begin_copy = gpu_hd_textures_begin_copy,
    .end_copy = gpu_hd_textures_end_copy,
    .observe_draw = gpu_hd_textures_observe_draw,
};

constexpr ContentLinks kContentLinks = {
    .text_xlate_on_dispatch = text_xlate_on_dispatch,
    .text_xlate_vram_upload = text_xlate_vram_upload,
};

}  // namespace

void content_install_links(void) {
    gr_set_hd_texture_hooks(&kHdTextures);
    content_set_links(&kContentLinks);
}
