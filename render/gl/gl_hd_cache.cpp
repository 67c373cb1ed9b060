// The replacement-texture cache: replacement images are uploaded once and kept, least recently
// used first out, in 256 textures within 128 MiB.
#include <cstring>

#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"

namespace {

// Both limits hold at once: hd_cache_texture evicts until it has a free entry and room in the byte
// budget. At 1024 x 1024 pixels, or 4 MiB each, the budget is full after 32 textures, long before
// the entries run out.
enum { HD_ENTRIES = 256 };
constexpr uint64_t HD_BUDGET = 134217728ull;

// An image is identified by key and generation together. When the generation changes, the old
// entry no longer matches and stays until it is evicted or the cache is cleared.
struct HdEntry {
    uint64_t key, generation, stamp, bytes;
    GLuint tex;  // 0 = free
    int w, h;
};

HdEntry s_hd[HD_ENTRIES];
uint64_t s_hd_bytes;
// Counts uses, not time. Each hit and each upload takes the next value, so stamps are unique and
// the smallest belongs to the least recently used entry.
uint64_t s_hd_clock;

constexpr GlHdTextureLinks HD_DEFAULT_LINKS = {
    .acquire_gl_draw = gpu_hd_textures_acquire_gl_draw,
    .release_image = gpu_hd_textures_release_image,
    .note_applied = gpu_hd_textures_note_applied,
    .note_gl_cache = gpu_hd_textures_note_gl_cache,
    .bind_vram = gpu_hd_textures_bind_vram,
    .invalidate = gpu_hd_textures_invalidate,
    .track_upload = gpu_hd_textures_track_upload,
    .begin_upload = gpu_hd_textures_begin_upload,
    .begin_copy = gpu_hd_textures_begin_copy,
    .end_copy = gpu_hd_textures_end_copy,
    .restage = gpu_hd_textures_restage,
};
// The table is copied here, so a caller's table need not outlive the call that sets it, and
// s_links can keep pointing at one place.
GlHdTextureLinks s_links_table = HD_DEFAULT_LINKS;
const GlHdTextureLinks* s_links = &s_links_table;

// A linear scan. The tex test comes first because a free entry is all zero and would otherwise
// match key 0, generation 0.
HdEntry* find(uint64_t key, uint64_t generation) {
    for (HdEntry& e : s_hd)
        if (e.tex && e.key == key && e.generation == generation) return &e;
    return nullptr;
}

void drop(HdEntry* e) {
    if (e->tex && g_glr.ctx) p_glDeleteTextures(1, &e->tex);
    // The bytes must be subtracted before the entry is cleared. Without a context the GL delete is
    // skipped, but the entry and its bytes are still given back.
    s_hd_bytes -= e->bytes;
    *e = HdEntry{};
}

HdEntry* free_slot() {
    for (HdEntry& e : s_hd)
        if (!e.tex) return &e;
    return nullptr;
}

// Evicts the least recently used texture; 0 when none is left.
int evict_oldest() {
    HdEntry* old = nullptr;
    for (HdEntry& e : s_hd)
        if (e.tex && (!old || e.stamp < old->stamp)) old = &e;
    // The 0 ends the caller's eviction loop when there is nothing left to free.
    if (!old) return 0;
    // Batched vertices may still sample it.
    flush_batches(SITE_HD_EVICT);
    drop(old);
    // 1 reports an eviction, 0 an upload.
    s_links->note_gl_cache(1);
    return 1;
}

int image_usable(const GpuHdTextureImage& img) {
    // The stride must be exactly width * 4, since the upload reads tightly packed rows. The size
    // limit guarantees that an image accepted here fits once the cache is empty.
    uint64_t size = (uint64_t)(uint32_t)img.stride * img.height;
    return img.pixels && img.width > 0 && img.height > 0 && img.w != 0 && img.h != 0 &&
           img.stride == (int64_t)img.width * 4 && img.width <= (uint32_t)g_glr.gl_max_dim &&
           img.height <= (uint32_t)g_glr.gl_max_dim && size <= HD_BUDGET;
}

}  // namespace

void gl_renderer_set_hd_texture_links(const GlHdTextureLinks* links) {
    GlHdTextureLinks& t = s_links_table;
    // Null restores the defaults. Null members of a given table are filled from the defaults
    // below, so calls through s_links need no null checks; a new member needs its own line here.
    t = links ? *links : HD_DEFAULT_LINKS;
    const GlHdTextureLinks& d = HD_DEFAULT_LINKS;
    if (!t.acquire_gl_draw) t.acquire_gl_draw = d.acquire_gl_draw;
    if (!t.release_image) t.release_image = d.release_image;
    if (!t.note_applied) t.note_applied = d.note_applied;
    if (!t.note_gl_cache) t.note_gl_cache = d.note_gl_cache;
    if (!t.bind_vram) t.bind_vram = d.bind_vram;
    if (!t.invalidate) t.invalidate = d.invalidate;
    if (!t.track_upload) t.track_upload = d.track_upload;
    if (!t.begin_upload) t.begin_upload = d.begin_upload;
    if (!t.begin_copy) t.begin_copy = d.begin_copy;
    if (!t.end_copy) t.end_copy = d.end_copy;
    if (!t.restage) t.restage = d.restage;
}

// The pixels have landed in the image the module is bound to, so none travel with the note.
void hd_note_exec(int type, int x, int y, int w, int h, int src_x, int src_y) {
    const GlHdTextureLinks& l = *s_links;
    switch (type) {
    case GR_HD_NOTE_UPLOAD_LANDED:
        l.track_upload(x, y, w, h, nullptr);
        break;
    case GR_HD_NOTE_UPLOAD_BEGINS:
        l.begin_upload(x, y, w, h);
        break;
    case GR_HD_NOTE_COPY_BEGINS:
        // The link takes the source position before the destination, the reverse of this
        // function's parameters.
        l.begin_copy(src_x, src_y, x, y, w, h);
        break;
    case GR_HD_NOTE_COPY_ENDS:
        l.end_copy();
        break;
    default:
        // Any other note type discards the rectangle.
        l.invalidate(x, y, w, h);
        break;
    }
}

const GlHdTextureLinks* hd_links() { return s_links; }

GLuint hd_cache_texture(const GpuHdTextureImage* img) {
    // A hit needs only key and generation; the image's size and pixels are not looked at.
    if (HdEntry* e = find(img->key, img->generation)) {
        e->stamp = ++s_hd_clock;
        s_links->note_applied();
        return e->tex;
    }
    if (!image_usable(*img)) return 0;
    uint64_t size = (uint64_t)(uint32_t)img->stride * img->height;
    // With 126 MiB held, a 4 MiB image evicts the oldest textures until at most 124 MiB remain.
    while (!free_slot() || s_hd_bytes + size > HD_BUDGET)
        if (!evict_oldest()) return 0;
    HdEntry* e = free_slot();
    GLuint tex = 0;
    // Clears earlier errors so that the check after the upload sees only its own. The limit of 16
    // keeps a context that reports errors endlessly from hanging the thread.
    for (int i = 0; i < 16 && p_glGetError() != GL_NO_ERROR; ++i) {
    }
    p_glActiveTexture(GL_TEXTURE2);
    p_glGenTextures(1, &tex);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)img->width, (GLsizei)img->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   img->pixels);
    GLenum err = p_glGetError();
    p_glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE0);
    // The entry has not been written yet, so after a failed upload the slot is still free and the
    // byte count unchanged.
    if (err != GL_NO_ERROR) {
        p_glDeleteTextures(1, &tex);
        return 0;
    }
    *e = HdEntry{img->key, img->generation, ++s_hd_clock, size, tex, (int)img->width, (int)img->height};
    s_hd_bytes += size;
    s_links->note_gl_cache(0);
    s_links->note_applied();
    return tex;
}

uint64_t hd_cache_bytes() { return s_hd_bytes; }

void gl_renderer_clear_hd_texture_cache(void) {
    gl_rth_acquire("clear_hd_texture_cache");
    // Batched vertices may still sample these textures, so they are drawn before the deletes.
    if (g_glr.raster_ok) flush_batches(SITE_SHUTDOWN);
    for (HdEntry& e : s_hd)
        if (e.tex) drop(&e);
    s_hd_bytes = 0;
    // Cleared along with the textures so that no deleted name stays behind in it.
    g_glr.tb_hd_tex = 0;
}

// Asking does not renew the stamp, so it leaves the eviction order alone. Either size pointer may
// be null.
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* w, int* h) {
    const HdEntry* e = find(key, generation);
    if (!e) return 0;
    if (w) *w = e->w;
    if (h) *h = e->h;
    return 1;
}

void gl_renderer_install_links(void) {
    // Static, so the pointer handed over stays valid after this function returns.
    static const GpuHdRendererLinks links = {
        .set_mode = gl_renderer_set_hd_texture_mode,
        .clear_cache = gl_renderer_clear_hd_texture_cache,
        .render_thread_sync = gl_renderer_render_thread_sync,
        .texture_cached = gl_renderer_hd_texture_cached,
    };
    gpu_hd_textures_set_renderer_links(&links);
    gl_pass_install_links();
}
