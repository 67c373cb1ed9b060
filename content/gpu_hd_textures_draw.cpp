// Per textured draw: the GPU's raw draw state becomes a query of the texels it samples; the
// Hashes.ini pack, or else the Tessel pack, is asked for a replacement; the answer is one image
// placed in texture space (or one composed from several parts) with a lease on its pixels. Draws
// are also offered to texture dumping.
#include <algorithm>
#include <cstdio>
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

// One line, once per session, when the images in use do not fit the decode budget together:
// an image decoded before is asked for again (it was evicted for room), or the images of one
// composed texture are larger together than the whole budget.
void say_over_budget(HdSession* s, uint64_t budget) {
    if (s->over_budget_said) return;
    s->over_budget_said = 1;
    std::fprintf(stderr, "morvex: texture pack '%s': the images in use exceed the decode budget of %s\n",
                 s->root.c_str(), texture_skip_size_text(budget).c_str());
    std::fflush(stderr);
}

void request_tessel(HdSession* s, uint64_t entry_id) {
    const GpuHdTesselLinks& t = g_hd_session.tessel;
    if (t.request_decode(s->tessel_pack, entry_id) == 0 && s->acquired.count(entry_id))
        say_over_budget(s, t.decode_budget(s->tessel_pack));
}

void learn_size(HdSession* s, uint64_t entry_id, uint64_t bytes) {
    s->acquired.insert(entry_id);
    s->entry_bytes[entry_id] = bytes;
}

bool hashes_image(HdSession* s, const HdTextureDrawQuery& q, HdLease* lease, GpuHdTextureImage* out) {
    HdTextureMatch match{};
    if (hd_texture_pack_match(s->hashes_pack, &q, &match) != 1) return false;
    ++s->stats.matched_draws;
    const uint64_t key = uint64_t(match.texture_hash) << 32 | match.clut_hash;
    if (hd_texture_pack_request_decode(s->hashes_pack, match.texture_hash, match.clut_hash) == 0 && s->acquired.count(key))
        say_over_budget(s, hd_texture_pack_decode_budget(s->hashes_pack));
    if (hd_texture_pack_acquire_decoded(s->hashes_pack, match.texture_hash, match.clut_hash, &lease->hashes) != 1)
        return false;
    s->acquired.insert(key);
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

// The texel box of the parts' whole placements and of what the draw samples, within the page,
// and the parts seen whole in it.
void texture_extent(const HdTextureDrawQuery& q, const TesselTextureMatch* parts, int count, HdTextureDrawQuery* out,
                    TesselTextureMatch* whole) {
    int u0 = q.u_min, u1 = q.u_max, v0 = q.v_min, v1 = q.v_max;
    for (int k = 0; k < count; ++k) {
        TesselTextureMatch p = parts[k];
        const int x0 = std::max(0, int(p.placement_x)), y0 = std::max(0, int(p.placement_y));
        const int x1 = std::min(255, int(p.placement_x) + int(p.placement_w) - 1);
        const int y1 = std::min(255, int(p.placement_y) + int(p.placement_h) - 1);
        if (x0 <= x1 && y0 <= y1 && p.visible_w && p.visible_h) {
            p.visible_x = x0;
            p.visible_y = y0;
            p.visible_w = uint16_t(x1 - x0 + 1);
            p.visible_h = uint16_t(y1 - y0 + 1);
            u0 = std::min(u0, x0), u1 = std::max(u1, x1), v0 = std::min(v0, y0), v1 = std::max(v1, y1);
        }
        whole[k] = p;
    }
    *out = q;
    out->u_min = uint8_t(u0);
    out->u_max = uint8_t(u1);
    out->v_min = uint8_t(v0);
    out->v_max = uint8_t(v1);
}

// The composition of these parts over the query's texels: cached whole, grown from the one cached
// before, or null (then *refused says whether parts had pixels but the image could not be made).
std::shared_ptr<HdComposition> composed_image(HdSession* s, const HdTextureDrawQuery& q, const TesselTextureMatch* parts,
                                              int count, int linear, bool* refused) {
    HdSessionModule& m = g_hd_session;
    *refused = false;
    hd_composition_signature(q, parts, count, linear, &m.signature, &m.palette);
    const uint64_t all = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    std::shared_ptr<HdComposition> image = hd_find_composition(s, m.signature, all);
    if (image) return image;
    // Only the parts not laid yet are asked for: those laid need not stay decoded.
    const std::shared_ptr<HdComposition> base = hd_find_partial_composition(s, m.signature);
    TesselTexturePixels decoded[MAX_PARTS] = {};
    int ready = 0;
    for (int k = 0; k < count; ++k) {
        if (base && (base->mask >> k & 1)) continue;
        request_tessel(s, parts[k].entry_id);
        if (m.tessel.acquire_decoded(s->tessel_pack, parts[k].entry_id, &decoded[k]) == 1) {
            ++ready;
            learn_size(s, parts[k].entry_id, decoded[k].height * decoded[k].stride);
        }
    }
    // Images of one texture that the budget cannot hold side by side are still laid one by one.
    uint64_t together = 0;
    for (int k = 0; k < count; ++k) {
        const auto it = s->entry_bytes.find(parts[k].entry_id);
        if (it != s->entry_bytes.end()) together += it->second;
    }
    if (together > m.tessel.decode_budget(s->tessel_pack)) say_over_budget(s, m.tessel.decode_budget(s->tessel_pack));
    if (ready) {
        try {
            image = hd_compose(s, q, parts, decoded, count, m.signature, m.palette, linear, base);
        } catch (...) {
            image.reset();
        }
        *refused = !image;
    }
    for (int k = 0; k < count; ++k) m.tessel.pixels_release(&decoded[k]);
    return image ? image : base;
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
            request_tessel(s, first.entry_id);
            if (m.tessel.acquire_decoded(s->tessel_pack, first.entry_id, &lease->tessel) != 1) return false;
            s->acquired.insert(first.entry_id);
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
    // The whole texture the parts make up is composed, so that every draw of it, whatever part of
    // it the draw samples, shares one image; a texture too large to compose whole is composed
    // over what the draw samples.
    HdTextureDrawQuery whole_q = q;
    TesselTextureMatch whole[MAX_PARTS];
    texture_extent(q, parts, count, &whole_q, whole);
    bool refused = false;
    const HdTextureDrawQuery* used = &whole_q;
    std::shared_ptr<HdComposition> image = composed_image(s, whole_q, whole, count, linear, &refused);
    if (!image && refused) {
        used = &q;
        image = composed_image(s, q, parts, count, linear, &refused);
    }
    if (!image) return false;
    lease->composition = image;
    out->pixels = image->pixels.data();
    out->width = image->width;
    out->height = image->height;
    out->stride = int32_t(image->width * 4);
    out->key = image->key;
    out->x = used->u_min;
    out->y = used->v_min;
    out->w = used->u_max - used->u_min + 1;
    out->h = used->v_max - used->v_min + 1;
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
