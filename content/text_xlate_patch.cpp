// Patches at fixed places: glyph labels, in-place messages and separators in guest RAM, each
// written once its source bytes are there, and font rectangles in VRAM, written again every
// time the game uploads their source pixels. RAM patches write codes low byte first, as the
// game's label and message tables hold them.
#include "content/text_xlate.h"
#include "content/text_xlate_internal.h"
#include "runtime/bus/text_guard.h"
#include "runtime/gpu/gpu_backend.h"

namespace xlate {

namespace {

// Replaces text and font pixels at known addresses, each time only after comparing the place with
// the expected source. The RAM passes walk their lists, try the rows not yet done and store how
// many are still waiting, so they can be repeated until the game has loaded its data. VRAM patches
// have no final state: text_xlate_vram_upload tries them at each upload while applying is armed.
// Functions ending in _locked need g_mtx held by the caller.
constexpr uint8_t kSpaceLo = 0x40, kSpaceHi = 0x81;  // the full-width space, low byte first

// Addresses outside RAM compare as 0, so callers check the span first. An empty source would match
// anywhere; neither kind of row reaches this with one.
bool source_present(const uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& src) {
    for (size_t i = 0; i < src.size(); ++i)
        if (ram_peek(ram, addr + static_cast<uint32_t>(i)) != src[i]) return false;
    return true;
}

// Writes the bytes and tells the game-text guard, so that native code over them keeps running.
void write_blessed(uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& bytes, uint32_t blessed) {
    for (size_t i = 0; i < bytes.size(); ++i) ram_poke(ram, addr + static_cast<uint32_t>(i), bytes[i]);
    const uint32_t off = addr & g_psx_ram_mask;
    // The blessed length may exceed the bytes written, so it is cut to keep the range inside the
    // RAM storage.
    if (blessed > PSX_RAM_STORAGE - off) blessed = PSX_RAM_STORAGE - off;
    dirty_ram_text_bless(off, ram + off, blessed);
}

void push_code(std::vector<uint8_t>* out, uint16_t code) {
    out->push_back(static_cast<uint8_t>(code));
    out->push_back(static_cast<uint8_t>(code >> 8));
}

bool try_glyph_label(uint8_t* ram, GlyphLabel* g) {
    if (!in_ram_span(g->addr, g->width) || !source_present(ram, g->addr, g->src)) return false;
    // Rounded down to whole codes: a width of 9 gives 8 bytes, or four characters. Longer text is
    // cut there.
    const size_t budget = g->width & ~1u;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < g->text.size() && bytes.size() + 2 <= budget;)
        push_code(&bytes, fw_sjis_for_ascii(utf8_next(g->text, &i)));
    while (bytes.size() + 2 <= budget) push_code(&bytes, 0x8140);
    if (bytes.empty()) return false;
    write_blessed(ram, g->addr, bytes, static_cast<uint32_t>(bytes.size()));
    g->patched = true;
    return true;
}

bool try_msg_inplace(uint8_t* ram, MsgInplace* m) {
    const uint32_t n = static_cast<uint32_t>(m->src.size());
    if (!in_ram_span(m->addr, n) || !source_present(ram, m->addr, m->src)) return false;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < m->text.size();) {
        const uint32_t cp = utf8_next(m->text, &i);
        // Three control characters become fixed two-byte codes, written low byte first; everything
        // else becomes a full-width character.
        if (cp == 0x0D) {
            bytes.insert(bytes.end(), {0x10, 0xFC});
        } else if (cp == 0x0C) {
            bytes.insert(bytes.end(), {0x30, 0xFC});
        } else if (cp == 0x0A) {
            bytes.insert(bytes.end(), {0xFE, 0xFF});
        } else {
            push_code(&bytes, fw_sjis_for_ascii(cp));
        }
    }
    while (bytes.size() > n) bytes.resize(bytes.size() - 2);
    // Set before the empty check, so a message with no room for a single code is not tried again.
    m->patched = true;
    if (bytes.empty()) return true;
    // With a terminator, the text is padded to the source length first: "Hi" over 10 bytes is 4
    // bytes of text, 6 of spaces, then the terminator at offset 10. With none, the source bytes
    // after the text stay as they are.
    if (m->term != XLATE_TERM_NONE)
        while (bytes.size() + 2 <= n) bytes.insert(bytes.end(), {kSpaceLo, kSpaceHi});
    const uint32_t f = static_cast<uint32_t>(bytes.size());
    if (m->term == XLATE_TERM_NUL) bytes.push_back(0);
    if (m->term == XLATE_TERM_FFFF) bytes.insert(bytes.end(), {0xFF, 0xFF});
    write_blessed(ram, m->addr, bytes, f + 2);
    return true;
}

bool try_msg_sep(uint8_t* ram, NulSep* s) {
    if (!in_ram_span(s->addr, 2)) return false;
    // Only a full-width space is replaced, so a separator whose data is not loaded yet stays
    // pending.
    if (ram_peek(ram, s->addr) != kSpaceLo || ram_peek(ram, s->addr + 1) != kSpaceHi) return false;
    write_blessed(ram, s->addr, {0xFF, 0xFF}, 2);
    s->done = true;
    return true;
}

bool vram_matches(const VramPatch& p) {
    const uint16_t* want = p.src.data();
    for (int32_t row = 0; row < p.h; ++row)
        for (int32_t col = 0; col < p.w; ++col)
            if (gr_vram_read(p.x + col, p.y + row) != *want++) return false;
    return true;
}

}  // namespace

void glyph_labels_patch_locked() {
    uint8_t* ram = memory_get_ram_ptr();
    int32_t pending = 0;
    for (GlyphLabel& g : g_glyph_labels)
        if (!g.patched && !g.text.empty() && g.width != 0 && !try_glyph_label(ram, &g)) pending += 1;
    g_glyph_pending = pending;
}

void msg_inplace_patch_locked() {
    uint8_t* ram = memory_get_ram_ptr();
    int32_t pending = 0;
    for (MsgInplace& m : g_msg_inplace)
        if (!m.patched && !m.text.empty() && !m.src.empty() && !try_msg_inplace(ram, &m)) pending += 1;
    g_msg_inplace_pending = pending;
}

void msg_seps_patch_locked() {
    uint8_t* ram = memory_get_ram_ptr();
    int32_t pending = 0;
    for (NulSep& s : g_msg_seps)
        if (!s.done && !try_msg_sep(ram, &s)) pending += 1;
    g_msg_sep_pending = pending;
}

int32_t vram_patches_apply_locked(int32_t x, int32_t y, int32_t w, int32_t h, bool force) {
    int32_t applied = 0;
    for (VramPatch& p : g_vram_patches) {
        // 64-bit sums: a rectangle from the guest may sit anywhere in the signed range.
        if (!force && (p.x < x || p.y < y || int64_t{p.x} + p.w > int64_t{x} + w || int64_t{p.y} + p.h > int64_t{y} + h))
            continue;
        // Once written, the pixels no longer equal a differing source, so the patch rests until
        // the game uploads that source again.
        if (!vram_matches(p)) continue;
        const uint16_t* pixel = p.dst.data();
        for (int32_t row = 0; row < p.h; ++row)
            for (int32_t col = 0; col < p.w; ++col) gr_vram_write(p.x + col, p.y + row, *pixel++);
        p.applied += 1;
        applied += 1;
    }
    return applied;
}

}  // namespace xlate

using namespace xlate;

void text_xlate_vram_upload(int x, int y, int w, int h) {
    // Relaxed reads are enough because they only decide whether to take the lock; the patch list
    // itself is read under it.
    if (g_vram_patch_n.load(std::memory_order_relaxed) <= 0 || !g_apply_armed.load(std::memory_order_relaxed))
        return;
    // The comparison reads VRAM, so the uploaded pixels must already be there when this is called.
    std::lock_guard<std::mutex> lock(g_mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}
