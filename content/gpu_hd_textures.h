// The HD-texture session: the one door through which the runtime reaches texture replacement.
// For one pack folder it holds up to two packs side by side (a Hashes.ini pack, CRC-32 keys; a
// Tessel-format pack, XXH3-64 keys), the "replacements" and "dump" switches, the counters, the
// cache of composed images and the residency blob "PHDR" a savestate keeps beside its slot.
//
//   gpu_hd_textures.cpp          lifetime, switches, diagnostics, residency
//   gpu_hd_textures_tracking.cpp uploads, fills, copies and restaging reach both packs
//   gpu_hd_textures_draw.cpp     per textured draw: query, match, image, dumping
//   gpu_hd_textures_compose.cpp  images composed from native texels and up to 64 parts
//
// The session has no lock: set-up, tracking and residency come from the emulation thread (or the
// render thread replaying GPU work), draws from the renderer, all in GPU command order; the
// diagnostics and the dump switch first bring the render thread to its sync point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "content/hd_texture_query.h"
#include "content/tessel_texture_pack.h"
#include "content/texture_skip.h"

extern "C" {

// What the diagnostics report, under these field names. Texts stay owned by the session until
// it is replaced or shut down.
struct GpuHdTextureDiag {
    const char* root;       // empty without a session
    uint32_t active;        // replacements on, else the dump switch
    uint32_t replacements;  // the switch
    uint32_t dump;          // dumping on and not failed
    uint32_t format;        // 1 with a Hashes.ini pack, else 2
    uint64_t draw_queries;
    uint64_t matched_draws;
    uint64_t ready_draws;
    uint64_t applied_draws;
    uint64_t dumped_textures;
    uint64_t replacement_count;
    const char* diagnostic;  // the Tessel pack's message and the session's last dump error
    uint64_t pending_dump_sources;
    uint64_t composition_hits;
    uint64_t composition_builds;
    uint64_t composition_pixels;
    uint64_t gl_uploads;
    uint64_t gl_evictions;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
    // Replacement files left out in this run (by either pack, any session), by TextureSkipReason.
    uint64_t left_out[TEXTURE_SKIP_REASONS];
};

// One replacement image for a textured draw.
struct GpuHdTextureImage {
    const uint8_t* pixels;  // RGBA rows; null when the renderer already holds the texture
    uint32_t width, height;
    int32_t stride;       // bytes per row
    uint64_t key;         // identity for the renderer's texture cache
    uint64_t generation;  // session generation of the answer
    int32_t x, y, w, h;   // texel rectangle of the page that the whole image covers
    int32_t kind;         // GpuHdImageKind
    void* lease;          // keeps the pixels alive until release
};

enum GpuHdImageKind {
    GPU_HD_IMAGE_HASHES = 1,     // a Hashes.ini replacement
    GPU_HD_IMAGE_TESSEL = 2,     // a Tessel replacement
    GPU_HD_IMAGE_TESSEL_ST = 3,  // a Tessel replacement whose alpha codes semi-transparency
    GPU_HD_IMAGE_COMPOSED = 4,   // composed from native texels and Tessel parts
};

// ---- lifetime and switches ----

// Installs a session for `root` with the two switches: 1, or 1 when an empty root with both
// switches off shut the session down; 0 with the reason in `error` (cut to its size), the
// previous session staying installed. Prints the pack's counts on standard output.
int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, size_t error_size);
// Configures again with the active session's root and switches.
int gpu_hd_textures_reload(char* error, size_t error_size);
void gpu_hd_textures_shutdown(void);
void gpu_hd_textures_set_dump_enabled(int on);
// Forgets everything tracked in both packs (the remembered uploads stay).
void gpu_hd_textures_reset_tracking(void);
int gpu_hd_textures_replacements_enabled(void);
int gpu_hd_textures_dump_enabled(void);
// 1 when a session replaces or dumps; video memory changes are reported only while it is.
int gpu_hd_textures_active(void);
// Fills the record after the render thread's sync point; a null out does nothing.
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out);
// While on, draws are not offered to dumping (frame generation's drawn frames).
void gpu_hd_textures_suppress_dumps(int on);

// ---- video memory ----

// The CPU copy of video memory that all hashing reads. Setting it resets all tracking;
// binding points at another image of the same contents (the render thread's copy) and keeps it.
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_bind_vram(uint16_t* vram);
// Something other than an upload overwrote the rectangle (fill, pixel write, drawing).
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
// A CPU-to-VRAM upload begins (its target is invalidated) and lands (its pixels are already in
// the bound image, which is read; `pixels` is not).
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
// A VRAM-to-VRAM copy, before and after the pixels move.
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy(void);
// Video memory was replaced wholesale (a savestate or rollback load): tracking restarts, and
// remembered uploads (those that named a replacement of either pack) whose pixels are intact
// are tracked again.
void gpu_hd_textures_restage(void);

// ---- draws ----

// `bounds` is {U min, V min, U max, V max} of the primitive's texture coordinates before the
// texture window; `texture_window` is the GPU's setting word. 1 with `out` filled when a
// replacement stands for the draw's texels, else 0 with it zeroed. The GL variant needs no
// pixels for an image the renderer already holds.
int gpu_hd_textures_acquire_gl_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t bounds[4],
                                    uint32_t texture_window, int semi, GpuHdTextureImage* out);
int gpu_hd_textures_acquire_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t bounds[4],
                                 uint32_t texture_window, int semi, GpuHdTextureImage* out);
// Ends the lease and zeroes the record; null does nothing.
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
// A draw that is only offered to dumping (the software renderer).
void gpu_hd_textures_observe_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int bounds[4],
                                  uint32_t texture_window, int semi);
// Renderer statistics: one replacement applied; a renderer texture made (0) or evicted (1).
void gpu_hd_textures_note_applied(void);
void gpu_hd_textures_note_gl_cache(int evicted);

// ---- savestates ----

// 1 with a malloc'd "PHDR" blob (the caller frees it) when a Hashes.ini pack has tracking to
// keep; 0 with both outs cleared otherwise.
int gpu_hd_textures_residency_save(uint8_t** out, size_t* out_len);
// 1 when the blob belongs to this pack and this video memory and was loaded; 0 and nothing
// changed otherwise.
int gpu_hd_textures_residency_load(const uint8_t* blob, size_t len);

}  // extern "C"

// ---- neighbours, as the session reaches them ----

// The renderer's replacement services. The renderer stands above this layer: its start-up fills
// the slots (gl_renderer_install_links); the defaults answer as if no renderer held textures.
struct GpuHdRendererLinks {
    void (*set_mode)(int on);
    void (*clear_cache)(void);
    void (*render_thread_sync)(const char* label);
    int (*texture_cached)(uint64_t key, uint64_t generation, int* width, int* height);
};
// Null restores the default; an empty slot takes its default.
void gpu_hd_textures_set_renderer_links(const GpuHdRendererLinks* links);

// The Tessel-format pack (content/tessel_texture_pack.h by default); a test or tool may answer
// for it.
struct GpuHdTesselLinks {
    int (*create)(const char* root, TesselTexturePack** out_pack, char* error, size_t error_size);
    void (*destroy)(TesselTexturePack* pack);
    void (*get_info)(const TesselTexturePack* pack, TesselTexturePackInfo* out);
    int (*linear_filter)(const TesselTexturePack* pack);
    int (*track_upload)(TesselTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                        const uint16_t* vram, uint64_t vram_words);
    void (*invalidate)(TesselTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    void (*reset_tracking)(TesselTexturePack* pack);
    int (*begin_copy)(TesselTexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y,
                      uint32_t w, uint32_t h, const uint16_t* vram, uint64_t vram_words);
    int (*end_copy)(TesselTexturePack* pack, const uint16_t* vram, uint64_t vram_words);
    int (*copy_tracking)(TesselTexturePack* new_pack, const TesselTexturePack* old_pack);
    int (*match_parts)(TesselTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                       TesselTextureMatch* matches, int capacity, int* out_count);
    int (*request_decode)(TesselTexturePack* pack, uint64_t entry_id);
    int (*acquire_decoded)(TesselTexturePack* pack, uint64_t entry_id, TesselTexturePixels* out);
    void (*pixels_release)(TesselTexturePixels* pixels);
    int (*dump_draw)(TesselTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent, char* message,
                     size_t message_size);
    int (*flush_dumps)(TesselTexturePack* pack, char* message, size_t message_size);
    uint64_t (*hash_words_le)(const uint16_t* words, uint64_t count);
    uint64_t (*hash_rect)(const uint16_t* vram, uint64_t vram_words, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    int (*names_upload)(const TesselTexturePack* pack, uint64_t hash, uint32_t w, uint32_t h);
    int (*newest_upload_named)(const TesselTexturePack* pack, uint32_t rect[4]);
    uint64_t (*decode_budget)(const TesselTexturePack* pack);
};
// Null restores the default; an empty slot takes its default. Install only without a session.
void gpu_hd_textures_set_tessel_links(const GpuHdTesselLinks* links);
