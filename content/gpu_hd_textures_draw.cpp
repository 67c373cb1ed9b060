// Per textured draw: the GPU's raw draw state becomes a query of the texels it samples; the
// Hashes.ini pack, or else the Tessel pack, is asked for a replacement; the answer is one image
// placed in texture space (or one composed from several parts) with a lease on its pixels. Draws
// are also offered to texture dumping.
#include <exception>
#include <new>

#include "content/gpu_hd_session.h"

namespace {

constexpr uint64_t VRAM_WORDS = 0x80000;
constexpr int MAX_PARTS = 64;

// The smallest and largest texel a range of coordinates samples through the texture window.
void window_range(int lo, int hi, uint32_t mask, uint32_t offset, uint8_t* out_lo, uint8_t* out_hi) {
    if (!mask) {
        *out_lo = uint8_t(lo);
        *out_hi = uint8_t(hi);
        return;
    }
    const int clear = ~int(mask * 8), set = int((offset & mask) * 8);
    int mn = 255, mx = 0;
    for (int u = lo; u <= hi; ++u) {
        const int v = (u & clear) | set;
        if (v < mn) mn = v;
        if (v > mx) mx = v;
    }
    *out_lo = uint8_t(mn);
    *out_hi = uint8_t(mx);
}

// False when the draw cannot be asked about (no image bound, colour depth 3, bad bounds).
bool build_query(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* bounds, uint32_t window,
                 HdTextureDrawQuery* q) {
    const uint16_t* vram = g_hd_session.native_vram;
    const uint8_t depth = uint8_t((texpage >> 7) & 3);
    if (!vram || !bounds || depth == 3) return false;
    const int u0 = bounds[0], v0 = bounds[1], u1 = bounds[2], v1 = bounds[3];
    if (!(0 <= u0 && u0 <= u1 && u1 <= 255 && 0 <= v0 && v0 <= v1 && v1 <= 255)) return false;
    *q = HdTextureDrawQuery{};
    q->page_x = uint16_t((texpage & 0xF) * 64);
    q->page_y = uint16_t(texpage & 0x10 ? 256 : 0);
    q->depth = depth;
    window_range(u0, u1, window & 0x1F, (window >> 10) & 0x1F, &q->u_min, &q->u_max);
    window_range(v0, v1, (window >> 5) & 0x1F, (window >> 15) & 0x1F, &q->v_min, &q->v_max);
    q->clut_x = clut_x;
    q->clut_y = clut_y;
    q->vram = vram;
    q->vram_words = VRAM_WORDS;
    return true;
}

void offer_dump(HdSession* s, const HdTextureDrawQuery& q, int semi) {
    char message[256] = {};
    if (g_hd_session.tessel.dump_draw(s->tessel_pack, &q, semi != 0, message, sizeof message) < 0) {
        s->dump_failed = 1;
        try {
            s->error = message;
        } catch (const std::bad_alloc&) {
        }
    }
}

void release_lease(HdLease* lease) {
    if (!lease) return;
    hd_texture_pixels_release(&lease->hashes);
    g_hd_session.tessel.pixels_release(&lease->tessel);
    delete lease;
}

bool hashes_image(HdSession* s, const HdTextureDrawQuery& q, HdLease* lease, GpuHdTextureImage* out) {
    HdTextureMatch match{};
    if (hd_texture_pack_match(s->hashes_pack, &q, &match) != 1) return false;
    ++s->stats.matched_draws;
    hd_texture_pack_request_decode(s->hashes_pack, match.texture_hash, match.clut_hash);
    if (hd_texture_pack_acquire_decoded(s->hashes_pack, match.texture_hash, match.clut_hash, &lease->hashes) != 1)
        return false;
    const int tpw = hd_texels_per_halfword(q.depth);
    out->pixels = lease->hashes.pixels;
    out->width = lease->hashes.width;
    out->height = lease->hashes.height;
    out->stride = int32_t(lease->hashes.stride);
    out->w = tpw * match.upload_width;
    out->h = match.upload_height;
    out->x = q.u_min / tpw * tpw - tpw * match.origin_x;
    out->y = q.v_min - match.origin_y;
    out->key = uint64_t(match.texture_hash) << 32 | match.clut_hash;
    out->kind = GPU_HD_IMAGE_HASHES;
    return true;
}

bool covers_sampled(const TesselTextureMatch& p, const HdTextureDrawQuery& q) {
    return p.visible_x <= q.u_min && p.visible_y <= q.v_min && p.visible_x + p.visible_w > q.u_max &&
           p.visible_y + p.visible_h > q.v_max;
}

bool tessel_image(HdSession* s, const HdTextureDrawQuery& q, int semi, bool gl, HdLease* lease,
                  GpuHdTextureImage* out) {
    HdSessionModule& m = g_hd_session;
    TesselTextureMatch parts[MAX_PARTS] = {};
    int count = 0;
    if (m.tessel.match_parts(s->tessel_pack, &q, semi != 0, parts, MAX_PARTS, &count) != 1 || count < 1 ||
        count > MAX_PARTS)
        return false;
    ++s->stats.matched_draws;

    const TesselTextureMatch& first = parts[0];
    if (count == 1 && covers_sampled(first, q)) {
        int w = 0, h = 0;
        if (gl && m.renderer.texture_cached(first.entry_id, m.generation, &w, &h)) {
            out->width = uint32_t(w);
            out->height = uint32_t(h);
            out->stride = w * 4;
        } else {
            m.tessel.request_decode(s->tessel_pack, first.entry_id);
            if (m.tessel.acquire_decoded(s->tessel_pack, first.entry_id, &lease->tessel) != 1) return false;
            out->pixels = lease->tessel.pixels;
            out->width = lease->tessel.width;
            out->height = lease->tessel.height;
            out->stride = int32_t(lease->tessel.stride);
        }
        out->x = first.placement_x;
        out->y = first.placement_y;
        out->w = first.placement_w;
        out->h = first.placement_h;
        out->key = first.entry_id;
        out->kind = first.key.st ? GPU_HD_IMAGE_TESSEL_ST : GPU_HD_IMAGE_TESSEL;
        return true;
    }

    const int linear = m.tessel.linear_filter(s->tessel_pack) ? 1 : 0;
    hd_composition_signature(q, parts, count, linear, &m.signature, &m.palette);
    const uint64_t all = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    std::shared_ptr<HdComposition> image = hd_find_composition(s, m.signature, all);
    if (!image) {
        TesselTexturePixels decoded[MAX_PARTS] = {};
        int ready = 0;
        for (int k = 0; k < count; ++k) {
            m.tessel.request_decode(s->tessel_pack, parts[k].entry_id);
            if (m.tessel.acquire_decoded(s->tessel_pack, parts[k].entry_id, &decoded[k]) == 1) ++ready;
        }
        if (ready) {
            try {
                image = hd_compose(s, q, parts, decoded, count, m.signature, m.palette, linear);
            } catch (...) {
                image.reset();
            }
        }
        for (int k = 0; k < count; ++k) m.tessel.pixels_release(&decoded[k]);
        if (!image) return false;
    }
    lease->composition = image;
    out->pixels = image->pixels.data();
    out->width = image->width;
    out->height = image->height;
    out->stride = int32_t(image->width * 4);
    out->key = image->key;
    out->x = q.u_min;
    out->y = q.v_min;
    out->w = q.u_max - q.u_min + 1;
    out->h = q.v_max - q.v_min + 1;
    out->kind = GPU_HD_IMAGE_COMPOSED;
    return true;
}

int acquire_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* bounds, uint32_t window, int semi,
                 GpuHdTextureImage* out, bool gl) {
    HdSessionModule& m = g_hd_session;
    if (out) *out = GpuHdTextureImage{};
    HdSession* s = m.session.get();
    if (!s || !out) return 0;
    ++s->stats.draw_queries;
    HdTextureDrawQuery q;
    if (!build_query(texpage, clut_x, clut_y, bounds, window, &q)) return 0;
    if (s->dump && !s->dump_failed && !m.dumps_suppressed) offer_dump(s, q, semi);
    if (!s->replacements) return 0;
    HdLease* lease = new (std::nothrow) HdLease;
    if (!lease) return 0;
    bool ok = false;
    try {
        ok = s->hashes_pack ? hashes_image(s, q, lease, out) : tessel_image(s, q, semi, gl, lease, out);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        release_lease(lease);
        *out = GpuHdTextureImage{};
        return 0;
    }
    out->generation = m.generation;
    out->lease = lease;
    ++s->stats.ready_draws;
    return 1;
}

}  // namespace

extern "C" {

int gpu_hd_textures_acquire_gl_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t bounds[4],
                                    uint32_t texture_window, int semi, GpuHdTextureImage* out) {
    return acquire_draw(texpage, clut_x, clut_y, bounds, texture_window, semi, out, true);
}

int gpu_hd_textures_acquire_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t bounds[4],
                                 uint32_t texture_window, int semi, GpuHdTextureImage* out) {
    return acquire_draw(texpage, clut_x, clut_y, bounds, texture_window, semi, out, false);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
    if (!image) return;
    release_lease(static_cast<HdLease*>(image->lease));
    *image = GpuHdTextureImage{};
}

void gpu_hd_textures_observe_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int bounds[4],
                                  uint32_t texture_window, int semi) {
    HdSessionModule& m = g_hd_session;
    HdSession* s = m.session.get();
    if (!s || !s->dump || s->dump_failed) return;
    HdTextureDrawQuery q;
    if (!build_query(texpage, clut_x, clut_y, bounds, texture_window, &q)) return;
    ++s->stats.draw_queries;
    if (!m.dumps_suppressed) offer_dump(s, q, semi);
}

}  // extern "C"
