// Images composed for draws that several Tessel parts cover: the draw's native texels as the
// base, each part's replacement pixels over the texels it covers, at the largest scale of the
// parts. Built images are cached by signature (the draw, the texels and palette it reads, the
// parts) and by which parts had pixels, at most 256 of them within 64 MiB.
//
// A composition covers the whole texture its parts make up (the draw side asks so), so that all
// draws of it share one; and it grows: parts whose pixels arrive later are laid over the one
// already built, which it then replaces. So each part is decoded and laid once per texture,
// even when the decode budget cannot hold all of a texture's images at the same time.
#include <algorithm>
#include <bit>
#include <cmath>

#include "content/gpu_hd_session.h"

namespace {

// Both limits bind each single image, and MAX_BYTES also caps the cache as a whole. 4096 x 4096
// pixels at 4 bytes is exactly 64 MiB and still fits; 8192 x 8192 passes the side test but not the
// byte test.
constexpr uint32_t MAX_SIDE = 8192;
constexpr uint64_t MAX_BYTES = 0x4000000;
constexpr size_t MAX_COMPOSITIONS = 256;

// A native 15-bit colour as RGBA8: colour 0 is transparent, bit 15 half-transparent.
void native_rgba(uint16_t c, uint8_t* px) {
    // Adding 15 before dividing by 31 rounds to nearest: 31 gives 255, and 16 gives 4095 / 31 =
    // 132.
    px[0] = uint8_t(((c & 31) * 255 + 15) / 31);
    px[1] = uint8_t((((c >> 5) & 31) * 255 + 15) / 31);
    px[2] = uint8_t((((c >> 10) & 31) * 255 + 15) / 31);
    // Only the whole word 0 is transparent. 0x8000 is also black but has bit 15 set, so it becomes
    // half-transparent black.
    px[3] = c == 0 ? 0 : (c & 0x8000) ? 128 : 255;
}

// The alpha class a replacement texel gives its pixel: 255 opaque, 128 half-transparent, 0 for a
// pixel that shows as transparent black.
int texel_class(const uint8_t* t, bool st) {
    if (!st) return t[3] >= 128 ? 255 : 0;
    if (!t[0] && !t[1] && !t[2] && !t[3]) return 0;
    // From alpha 243 up a texel is opaque, except that pure black counts as transparent. Lower
    // alphas are half-transparent, even alpha 0 when a colour channel is set.
    if (t[3] > 242) return t[0] || t[1] || t[2] ? 255 : 0;
    return 128;
}

// Whether a neighbour texel joins the bilinear blend of a pixel of class `cls`.
bool same_class(const uint8_t* t, bool st, int cls) {
    // Class 0 never reaches the blend, so without `st` the pixel is opaque and the alpha test
    // alone decides.
    if (!st) return t[3] >= 128;
    if (!t[0] && !t[1] && !t[2] && !t[3]) return false;
    const int c = t[3] < 243 ? 128 : (t[0] || t[1] || t[2]) ? 255 : 0;
    return c == cls;
}

long clampi(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

const uint8_t* texel(const TesselTexturePixels& img, long x, long y) {
    return img.pixels + uint64_t(y) * img.stride + uint64_t(x) * 4;
}

void overlay_part(HdComposition* c, const HdTextureDrawQuery& q, const TesselTextureMatch& p,
                  const TesselTexturePixels& img, bool linear) {
    const double uw = q.u_max - q.u_min + 1, vh = q.v_max - q.v_min + 1;
    const double W = c->width, H = c->height;
    // Floor and ceil give a pixel range that may be slightly too wide; the centre tests in the
    // loops drop the excess. The clamp handles parts reaching beyond the drawn rectangle.
    const long x0 = clampi(long(std::floor((p.visible_x - q.u_min) * W / uw)), 0, long(c->width));
    const long x1 = clampi(long(std::ceil((p.visible_x + p.visible_w - q.u_min) * W / uw)), 0, long(c->width));
    const long y0 = clampi(long(std::floor((p.visible_y - q.v_min) * H / vh)), 0, long(c->height));
    const long y1 = clampi(long(std::ceil((p.visible_y + p.visible_h - q.v_min) * H / vh)), 0, long(c->height));
    const bool st = p.key.st != 0;
    const long iw = long(img.width), ih = long(img.height);
    for (long y = y0; y < y1; ++y) {
        // Maps the pixel's centre back to texel space: with v_min 0, 64 texels and 128 rows, row 5
        // lies at 5.5 * 64 / 128 = 2.75.
        const double tv = q.v_min + (y + 0.5) * vh / H;
        // The interval is half-open, so of two parts that meet at an edge only one claims a given
        // centre.
        if (!(p.visible_y <= tv && tv < p.visible_y + p.visible_h)) continue;
        // The image spans the placement rectangle, not the visible one, which only limits where it
        // shows. 256 rows over a placement of 64 put a point 10.25 texels down at row 41.0.
        const double py = ih * (tv - p.placement_y) / p.placement_h;
        const long ny = clampi(long(std::floor(py)), 0, ih - 1);
        for (long x = x0; x < x1; ++x) {
            const double tu = q.u_min + (x + 0.5) * uw / W;
            if (!(p.visible_x <= tu && tu < p.visible_x + p.visible_w)) continue;
            const double px = iw * (tu - p.placement_x) / p.placement_w;
            const long nx = clampi(long(std::floor(px)), 0, iw - 1);
            const uint8_t* t = texel(img, nx, ny);
            uint8_t* out = &c->pixels[(uint64_t(y) * c->width + uint64_t(x)) * 4];
            const int cls = texel_class(t, st);
            // A transparent replacement texel erases what lies beneath; the native texel must not
            // show through.
            if (cls == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            // Alpha takes the class of the nearest texel and is never blended, so the edges
            // between classes stay hard under linear filtering.
            out[3] = uint8_t(cls);
            if (!linear) {
                out[0] = t[0], out[1] = t[1], out[2] = t[2];
                continue;
            }
            // Texel centres sit at half positions: px 41.0 becomes 40.5 and blends texels 40 and
            // 41 equally. At px 0.2 the left neighbour is -1, which the clamp turns into 0.
            const double fx = px - 0.5, fy = py - 0.5;
            const long bx = long(std::floor(fx)), by = long(std::floor(fy));
            const double ax = fx - bx, ay = fy - by;
            double sum[3] = {0, 0, 0}, weight = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t* n = texel(img, clampi(bx + dx, 0, iw - 1), clampi(by + dy, 0, ih - 1));
                    // Neighbours of another class are left out so that their colour doesn't bleed
                    // across the edge; dividing by `weight` afterwards makes up for the missing
                    // share.
                    if (!same_class(n, st, cls)) continue;
                    const double w = (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay);
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += w * n[ch];
                    weight += w;
                }
            for (int ch = 0; ch < 3; ++ch)
                out[ch] = weight > 0 ? uint8_t(std::clamp(sum[ch] / weight + 0.5, 0.0, 255.0)) : t[ch];
        }
    }
}

}  // namespace

// The signature is kept as the full word list and compared whole. `palette` is a second result:
// hd_compose decodes the native texels with it, so both must come from the same call.
void hd_composition_signature(const HdTextureDrawQuery& q, const TesselTextureMatch* parts, int count, int linear,
                              std::vector<uint64_t>* signature, std::vector<uint16_t>* palette) {
    const GpuHdTesselLinks& t = g_hd_session.tessel;
    const int s = hd_texel_shift(q.depth);
    signature->clear();
    palette->clear();
    signature->push_back(uint64_t(q.depth) << 32 | q.page_x | uint64_t(q.page_y) << 16);
    signature->push_back(uint64_t(q.u_min) | uint64_t(q.v_min) << 8 | uint64_t(q.u_max) << 16 |
                         uint64_t(q.v_max) << 24);
    // The hash covers whole 16-bit words. With a shift of 2, texels 5 to 18 lie in words 1 to 4,
    // so four words are hashed, including texels just outside the range.
    signature->push_back(t.hash_rect(q.vram, q.vram_words, q.page_x + (q.u_min >> s), q.page_y + q.v_min,
                                     (q.u_max >> s) - (q.u_min >> s) + 1, q.v_max - q.v_min + 1));
    const int entries = q.depth == 0 ? 16 : q.depth == 1 ? 256 : 0;
    const uint16_t* row = q.vram + uint32_t(q.clut_y % 512) * 1024;
    // The palette wraps within its own row: from clut_x 1020, 16 entries read columns 1020 to 1023
    // and then 0 to 11.
    for (int i = 0; i < entries; ++i) palette->push_back(row[(q.clut_x + i) % 1024]);
    signature->push_back(t.hash_words_le(palette->data(), palette->size()));
    signature->push_back(linear ? 1 : 0);
    // The parts' order counts too. Bit k of a composition's mask means parts[k], so equal
    // signatures guarantee that the bits name the same parts.
    for (int k = 0; k < count; ++k) {
        const TesselTextureMatch& p = parts[k];
        for (uint64_t v : {p.entry_id, uint64_t(uint32_t(p.placement_x)), uint64_t(uint32_t(p.placement_y)),
                           uint64_t(p.placement_w), uint64_t(p.placement_h), uint64_t(uint32_t(p.visible_x)),
                           uint64_t(uint32_t(p.visible_y)), uint64_t(p.visible_w), uint64_t(p.visible_h),
                           uint64_t(p.key.st)})
            signature->push_back(v);
    }
}

std::shared_ptr<HdComposition> hd_find_composition(HdSession* s, const std::vector<uint64_t>& signature,
                                                   uint64_t mask) {
    for (const std::shared_ptr<HdComposition>& c : s->compositions)
        if (c->mask == mask && c->signature == signature) {
            ++s->stats.composition_hits;
            c->last_use = ++s->composition_clock;
            return c;
        }
    return nullptr;
}

// Picks the image with the most parts laid, whatever they are; on a tie the one earlier in the
// list stays. The result can serve as `base` for hd_compose, since the signatures agree.
std::shared_ptr<HdComposition> hd_find_partial_composition(HdSession* s, const std::vector<uint64_t>& signature) {
    std::shared_ptr<HdComposition> best;
    for (const std::shared_ptr<HdComposition>& c : s->compositions)
        if (c->signature == signature && (!best || std::popcount(c->mask) > std::popcount(best->mask))) best = c;
    if (best) {
        ++s->stats.composition_hits;
        best->last_use = ++s->composition_clock;
    }
    return best;
}

// decoded[k] belongs to parts[k], and `count` must not exceed the mask's 64 bits. A part without
// pixels stays out of the mask, so a later call can still add it. `base` must carry the same
// signature. Returns null when the rectangle leaves video memory or the image breaks a limit.
std::shared_ptr<HdComposition> hd_compose(HdSession* s, const HdTextureDrawQuery& q, const TesselTextureMatch* parts,
                                          const TesselTexturePixels* decoded, int count,
                                          const std::vector<uint64_t>& signature, const std::vector<uint16_t>& palette,
                                          int linear, const std::shared_ptr<const HdComposition>& base) {
    const int shift = hd_texel_shift(q.depth);
    // Rejects reads past the 1024 x 512 words of video memory: page_x 960 with u_max 255 ends at
    // 1023 with shift 2, but at 1215 with shift 0.
    if (q.page_x + (q.u_max >> shift) > 1023 || q.page_y + q.v_max > 511) return nullptr;
    const uint32_t uw = q.u_max - q.u_min + 1u, vh = q.v_max - q.v_min + 1u;

    uint64_t laid = 0;  // the parts laid now
    double scale_x = 1.0, scale_y = 1.0;
    // Starting from the base's scale keeps a grown image from shrinking when the new parts are
    // coarser.
    if (base) {
        scale_x = double(base->width) / uw;
        scale_y = double(base->height) / vh;
    }
    for (int k = 0; k < count; ++k) {
        const TesselTextureMatch& p = parts[k];
        if (!decoded[k].pixels || !p.placement_w || !p.placement_h) continue;
        if (base && (base->mask >> k & 1)) continue;
        laid |= uint64_t(1) << k;
        // An image 256 wide placed over 64 texels asks for scale 4. The finest part decides for
        // the whole image, and each axis is scaled separately.
        scale_x = std::max(scale_x, double(decoded[k].width) / p.placement_w);
        scale_y = std::max(scale_y, double(decoded[k].height) / p.placement_h);
    }
    const uint64_t mask = laid | (base ? base->mask : 0);
    // When no new part has pixels, the mask equals the base's, and a base still in the cache is
    // simply returned here.
    if (std::shared_ptr<HdComposition> cached = hd_find_composition(s, signature, mask)) return cached;

    const double wd = std::ceil(scale_x * uw), hd = std::ceil(scale_y * vh);
    if (wd > MAX_SIDE || hd > MAX_SIDE) return nullptr;
    const uint32_t W = uint32_t(wd), H = uint32_t(hd);
    const uint64_t bytes = uint64_t(W) * H * 4;
    if (bytes > MAX_BYTES) return nullptr;
    // The image grown from goes first: it is kept alive by `base` until the new one stands.
    if (base) {
        // This comes after the limit checks, so a refused composition leaves the base cached. If
        // the base was evicted already, the loop finds nothing.
        for (auto it = s->compositions.begin(); it != s->compositions.end(); ++it)
            if (it->get() == base.get()) {
                s->composition_bytes -= (*it)->pixels.size();
                s->compositions.erase(it);
                break;
            }
    }
    // Makes room before the insertion: at most 255 entries remain, the new one being the 256th.
    // Since `bytes` alone fits the limit, the loop ends at the latest with an empty cache. Erasing
    // drops only the cache's share of an image; other holders keep its pixels.
    while (!s->compositions.empty() &&
           (s->compositions.size() > MAX_COMPOSITIONS - 1 || s->composition_bytes + bytes > MAX_BYTES)) {
        auto oldest = s->compositions.begin();
        for (auto it = s->compositions.begin(); it != s->compositions.end(); ++it)
            if ((*it)->last_use < (*oldest)->last_use) oldest = it;
        s->composition_bytes -= (*oldest)->pixels.size();
        s->compositions.erase(oldest);
    }

    auto c = std::make_shared<HdComposition>();
    c->signature = signature;
    c->pixels.assign(bytes, 0);
    c->width = W;
    c->height = H;
    c->mask = mask;
    ++s->stats.composition_builds;
    s->stats.composition_pixels += uint64_t(W) * H;

    // The base already contains the native texels and its own parts, so neither is decoded or laid
    // again.
    if (base && base->width == W && base->height == H) {
        std::copy(base->pixels.begin(), base->pixels.end(), c->pixels.begin());
    } else if (base) {
        // A larger scale came with the new parts: what was built is widened, nearest texel.
        for (uint32_t y = 0; y < H; ++y) {
            const uint64_t by = uint64_t(y) * base->height / H;
            for (uint32_t x = 0; x < W; ++x) {
                const uint64_t bx = uint64_t(x) * base->width / W;
                std::copy_n(&base->pixels[(by * base->width + bx) * 4], 4, &c->pixels[(uint64_t(y) * W + x) * 4]);
            }
        }
    } else {
        for (uint32_t y = 0; y < H; ++y) {
            const uint32_t row = q.page_y + q.v_min + ((2 * y + 1) * vh) / (2 * H);
            const uint16_t* line = q.vram + uint64_t(row) * 1024;
            for (uint32_t x = 0; x < W; ++x) {
                // Samples at the pixel's centre in whole numbers: with 64 texels over 256 pixels,
                // x = 5 gives 11 * 64 / 512 = 1.
                const uint32_t u = q.u_min + ((2 * x + 1) * uw) / (2 * W);
                const uint16_t half = line[q.page_x + (u >> shift)];
                uint16_t colour;
                // The leftmost texel sits in the lowest bits: at 4 bits, u = 6 is the third texel
                // of its word and is shifted down by 8.
                if (q.depth == 0)
                    colour = palette[(half >> (4 * (u & 3))) & 0xF];
                else if (q.depth == 1)
                    colour = palette[(half >> (8 * (u & 1))) & 0xFF];
                else
                    colour = half;
                native_rgba(colour, &c->pixels[(uint64_t(y) * W + x) * 4]);
            }
        }
    }
    // Parts are laid in index order, so within this pass the later one wins where two overlap.
    for (int k = 0; k < count; ++k)
        if (laid >> k & 1) overlay_part(c.get(), q, parts[k], decoded[k], linear != 0);

    // Each build gets a fresh key, so a grown image is never taken for the one it replaces. The
    // top bit marks the keys of compositions.
    c->key = ++g_hd_session.composition_serial | uint64_t(1) << 63;
    c->last_use = ++s->composition_clock;
    s->compositions.push_back(c);
    // `bytes` equals pixels.size(), the amount subtracted on removal; the two must stay equal or
    // the running total drifts.
    s->composition_bytes += bytes;
    return c;
}
