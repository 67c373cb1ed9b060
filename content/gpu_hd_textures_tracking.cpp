// Every change of video memory reaches both packs of the session: uploads from the CPU, fills and
// drawing, copies within video memory, and the wholesale replacement after a savestate load.
// The session also remembers the uploads that named a replacement of either pack, so that a load
// can track them again where their pixels are intact: the game may never upload them again.
#include <memory>
#include <new>

#include "content/gpu_hd_session.h"

namespace {

constexpr uint64_t VRAM_WORDS = 0x80000;
constexpr size_t REMEMBERED_MAX = 256;
constexpr uint64_t REMEMBERED_AREA_MAX = 524288;

uint32_t wrap_x(int x) { return uint32_t(x) & 1023u; }
uint32_t wrap_y(int y) { return uint32_t(y) & 511u; }

// The w x h halfwords at (x, y) of video memory, wrapping at its edges; null without memory.
std::unique_ptr<uint16_t[]> read_rect(const uint16_t* vram, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::unique_ptr<uint16_t[]> words(new (std::nothrow) uint16_t[size_t(w) * h]);
    if (!words) return words;
    for (uint32_t i = 0; i < h; ++i) {
        const uint16_t* row = vram + ((y + i) & 511u) * 1024u;
        for (uint32_t j = 0; j < w; ++j) words[size_t(i) * w + j] = row[(x + j) & 1023u];
    }
    return words;
}

void remember(std::vector<HdRememberedUpload>* remembered, const HdRememberedUpload& r) {
    auto& list = *remembered;
    for (const HdRememberedUpload& e : list)
        if (e.x == r.x && e.y == r.y && e.w == r.w && e.h == r.h) return;
    list.push_back(r);
    const auto area = [&] {
        uint64_t a = 0;
        for (const HdRememberedUpload& e : list) a += uint64_t(e.w) * e.h;
        return a;
    };
    while (list.size() >= 2 && (list.size() > REMEMBERED_MAX || area() > REMEMBERED_AREA_MAX)) list.erase(list.begin());
}

}  // namespace

extern "C" {

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    HdSession* s = g_hd_session.session.get();
    if (w <= 0 || h <= 0 || !s) return;
    if (w > 1024 || h > 512) {
        hd_session_full_reset(s);
        return;
    }
    hd_texture_pack_invalidate(s->hashes_pack, wrap_x(x), wrap_y(y), uint32_t(w), uint32_t(h));
    g_hd_session.tessel.invalidate(s->tessel_pack, wrap_x(x), wrap_y(y), uint32_t(w), uint32_t(h));
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t*) {
    HdSessionModule& m = g_hd_session;
    HdSession* s = m.session.get();
    if (h < 1 || h > 512 || w < 1 || w > 1024 || !s || !m.native_vram) return;
    if (w == 1024 && h == 512) {
        hd_session_full_reset(s);  // a whole-memory upload is not a texture
        return;
    }
    const uint32_t ux = wrap_x(x), uy = wrap_y(y), uw = uint32_t(w), uh = uint32_t(h);
    std::unique_ptr<uint16_t[]> words = read_rect(m.native_vram, ux, uy, uw, uh);
    if (!words) {
        hd_session_full_reset(s);
        return;
    }
    uint32_t crc = 0;
    hd_texture_pack_track_upload(s->hashes_pack, int(ux), int(uy), uint16_t(uw), uint16_t(uh), words.get(),
                                 uint64_t(uw) * uh, &crc);
    const bool tessel_tracked = m.tessel.track_upload(s->tessel_pack, ux, uy, uw, uh, m.native_vram, VRAM_WORDS) == 1;
    uint32_t named[4];
    try {
        if (s->hashes_pack && hd_texture_pack_has_texture(s->hashes_pack, crc))
            remember(&s->remembered_uploads, HdRememberedUpload{uint16_t(ux), uint16_t(uy), uint16_t(uw), uint16_t(uh)});
        if (tessel_tracked && m.tessel.newest_upload_named(s->tessel_pack, named))
            remember(&s->remembered_tessel, HdRememberedUpload{uint16_t(named[0]), uint16_t(named[1]),
                                                               uint16_t(named[2]), uint16_t(named[3])});
    } catch (const std::bad_alloc&) {
        // Only a later savestate load loses this upload's replacement.
    }
}

void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    HdSessionModule& m = g_hd_session;
    HdSession* s = m.session.get();
    if (!s || !m.native_vram) return;
    s->copy_pending = 0;
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        hd_session_full_reset(s);
        return;
    }
    const uint32_t dx = wrap_x(dst_x), dy = wrap_y(dst_y);
    // The Hashes.ini pack does not follow copies: what they cover is simply overwritten.
    hd_texture_pack_invalidate(s->hashes_pack, dx, dy, uint32_t(w), uint32_t(h));
    const int r = m.tessel.begin_copy(s->tessel_pack, wrap_x(src_x), wrap_y(src_y), dx, dy, uint32_t(w), uint32_t(h),
                                      m.native_vram, VRAM_WORDS);
    s->copy_pending = r > 0;
    if (r <= 0) m.tessel.invalidate(s->tessel_pack, dx, dy, uint32_t(w), uint32_t(h));
}

void gpu_hd_textures_end_copy(void) {
    HdSessionModule& m = g_hd_session;
    HdSession* s = m.session.get();
    if (!s || s->copy_pending != 1) return;
    s->copy_pending = 0;
    if (m.tessel.end_copy(s->tessel_pack, m.native_vram, VRAM_WORDS) < 0) hd_session_full_reset(s);
}

void gpu_hd_textures_restage(void) {
    HdSessionModule& m = g_hd_session;
    HdSession* s = m.session.get();
    if (!s) return;
    hd_session_full_reset(s);
    if (!m.native_vram) return;
    // Oldest first, as the game uploaded them; a rectangle whose content names no replacement now
    // stays remembered for a later load.
    for (const HdRememberedUpload& r : s->remembered_tessel)
        if (m.tessel.names_upload(s->tessel_pack, m.tessel.hash_rect(m.native_vram, VRAM_WORDS, r.x, r.y, r.w, r.h), r.w,
                                  r.h))
            m.tessel.track_upload(s->tessel_pack, r.x, r.y, r.w, r.h, m.native_vram, VRAM_WORDS);
    if (!s->hashes_pack) return;
    for (const HdRememberedUpload& r : s->remembered_uploads) {
        std::unique_ptr<uint16_t[]> words = read_rect(m.native_vram, r.x, r.y, r.w, r.h);
        if (!words) return;
        const uint64_t count = uint64_t(r.w) * r.h;
        if (hd_texture_pack_has_texture(s->hashes_pack, hd_texture_crc32_words_le(words.get(), count)))
            hd_texture_pack_track_upload(s->hashes_pack, r.x, r.y, r.w, r.h, words.get(), count, nullptr);
    }
}

}  // extern "C"
