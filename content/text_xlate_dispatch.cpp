// The dispatch hook: strings passed in a0..a3 are captured for translators and replaced by
// translated copies written below the guest stack pointer. Game memory itself is never changed.
#include <cstdlib>
#include <cstring>

#include "content/text_xlate.h"
#include "content/text_xlate_internal.h"
#include "runtime/exec/env_table.h"

namespace xlate {

namespace {

constexpr uint32_t kMaxScan = 512;  // bytes of a string, terminator excluded, never reached
constexpr uint32_t kScratchBelowSp = 0x900;
// Each argument register gets its own slot, so that two rewritten arguments of one call keep
// their own texts: 512 bytes of text, 2 of terminator, rounded up to keep the slots aligned.
constexpr uint32_t kSlotStride = 520;
constexpr uint32_t kScratchSpan = 516;  // what the ring keeps the hook from examining again
constexpr uint32_t kRetryPeriod = 512;
constexpr uint32_t kLowestStack = 0x80001000u;

uint64_t no_frame_count() { return 0; }
constexpr TextXlateLinks kDefaultLinks = {.frame_count = no_frame_count};
TextXlateLinks s_links = kDefaultLinks;

// -1 not read yet, else 0/1.
int s_allow_nul = -1;
int s_le = -1;

bool first_is_one(const char* name) {
    const char* v = env_get(name);
    return v && v[0] == '1';
}

bool allow_nul() {
    if (s_allow_nul < 0) s_allow_nul = first_is_one("PSX_XLATE_ALLOW_NUL") ? 1 : 0;
    return s_allow_nul == 1;
}

bool little_endian_codes() {
    if (s_le < 0) s_le = first_is_one("PSX_XLATE_LE") ? 1 : 0;
    return s_le == 1;
}

bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool is_counted_single(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }

struct Scanned {
    uint8_t bytes[kMaxScan];
    uint32_t len;
    uint32_t chars, doubles;
    uint32_t end;  // XLATE_TERM_NUL or XLATE_TERM_FFFF
};

// Every address in g_scratch_ring lies in [s_ring_lo, s_ring_lo + s_ring_span), so that most
// arguments, far from the stack, pass with one comparison; a span of 0 is an empty ring.
uint32_t s_ring_lo, s_ring_span;

bool in_scratch(uint32_t p) {
    if (p - s_ring_lo >= s_ring_span) return false;
    for (uint32_t r : g_scratch_ring)
        if (r != 0 && p - r < kScratchSpan) return true;
    return false;
}

void note_scratch(uint32_t slot) {
    g_scratch_ring[g_scratch_pos.fetch_add(1, std::memory_order_relaxed) % kScratchRing] = slot;
    uint32_t lo = slot, hi = slot;
    for (uint32_t r : g_scratch_ring) {
        if (r == 0) continue;
        lo = r < lo ? r : lo;
        hi = r > hi ? r : hi;
    }
    s_ring_lo = lo;
    s_ring_span = hi - lo + kScratchSpan;
}

// False when no terminator comes within kMaxScan bytes.
bool scan(const uint8_t* ram, uint32_t p, Scanned* s) {
    s->len = s->chars = s->doubles = 0;
    for (uint32_t m = 0; m < kMaxScan;) {
        const uint32_t a = p + m;
        if (!in_ram(a)) {
            s->end = XLATE_TERM_NUL;
            return true;
        }
        const uint8_t b = ram_peek(ram, a);
        if (b == 0) {
            s->end = XLATE_TERM_NUL;
            return true;
        }
        const uint8_t next = ram_peek(ram, a + 1);
        if (b == 0xFF && next == 0xFF && in_ram(a + 1)) {
            s->end = XLATE_TERM_FFFF;
            return true;
        }
        if (is_lead(b) && is_trail(next)) {
            if (m + 2 >= kMaxScan) return false;
            s->bytes[s->len++] = b;
            s->bytes[s->len++] = next;
            s->chars += 1;
            s->doubles += 1;
            m += 2;
            continue;
        }
        s->bytes[s->len++] = b;
        if (is_counted_single(b)) s->chars += 1;
        m += 1;
    }
    return false;
}

// Whether the byte before p lets p be the start of a string.
bool starts_string(const uint8_t* ram, uint32_t p, uint32_t len) {
    if (!in_ram(p - 1) || ram_peek(ram, p - 1) == 0) return len >= 4;
    if (ram_peek(ram, p - 1) == 0xFF) return in_ram(p - 2) && ram_peek(ram, p - 2) == 0xFF && len >= 4;
    return false;
}

bool looks_japanese(const Scanned& s) {
    uint32_t doubles = 0, common = 0, kana = 0;
    for (uint32_t i = 0; i + 1 < s.len;) {
        const uint8_t lead = s.bytes[i], trail = s.bytes[i + 1];
        if (!is_lead(lead) || !is_trail(trail)) {
            i += 1;
            continue;
        }
        doubles += 1;
        if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))
            common += 1;
        if (lead == 0x83 || (lead == 0x82 && trail >= 0x4F)) kana += 1;
        i += 2;
    }
    return kana >= 2 && doubles >= 1 && 5 * common >= 4 * doubles && 4 * common >= s.len;
}

void capture(const uint8_t* ram, const CPUState* ctx, uint32_t target, uint32_t p, const Scanned& s, uint64_t h) {
    if (!starts_string(ram, p, s.len) || !looks_japanese(s)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto it = g_inv.find(h);
    if (it != g_inv.end()) {
        it->second.count += 1;
        it->second.addr = p;
        it->second.pc = target;
        it->second.ra = ctx->gpr[31];
        return;
    }
    if (g_inv.size() >= kCaptureMax) return;
    CapturedText c{};
    c.stored = static_cast<uint8_t>(s.len < kCaptureBytes ? s.len : kCaptureBytes);
    std::memcpy(c.bytes, s.bytes, c.stored);
    c.len = static_cast<uint16_t>(s.len);
    c.addr = p;
    c.pc = target;
    c.ra = ctx->gpr[31];
    c.frame = static_cast<uint32_t>(s_links.frame_count());
    c.count = 1;
    c.term = s.end;
    c.in_table = g_table.count(h) != 0;
    g_inv.emplace(h, c);
}

// A zero-terminated source holding control bytes other than line feed and 0x10 is data, not text.
bool has_stray_control(const Scanned& s) {
    for (uint32_t i = 0; i < s.len;) {
        const uint8_t b = s.bytes[i];
        if (is_lead(b) && i + 1 < s.len && is_trail(s.bytes[i + 1])) {
            i += 2;
            continue;
        }
        if (b < 0x20 && b != 0x0A && b != 0x10) return true;
        i += 1;
    }
    return false;
}

// The translation as the game's text: full-width codes, with the line breaks the source's
// terminator calls for. Returns the length, 0 when there is nothing to write.
uint32_t build_text(const std::string& text, uint32_t term, uint8_t* out, uint32_t room) {
    const bool le = little_endian_codes();
    uint32_t n = 0;
    const auto put = [&](uint8_t b) {
        if (n < room) out[n] = b;
        n += 1;
    };
    for (size_t i = 0; i < text.size();) {
        const uint32_t cp = utf8_next(text, &i);
        if (cp == 0x0A) {
            if (term == XLATE_TERM_FFFF) {
                put(0xFE);
                put(0xFF);
            }
        } else if (cp == 0x0D) {
            put(0x10);
            put(0xFC);
        } else if (cp == 0x0C) {
            put(0x30);
            put(0xFC);
        } else {
            const uint16_t code = fw_sjis_for_ascii(cp);
            put(static_cast<uint8_t>(le ? code : code >> 8));
            put(static_cast<uint8_t>(le ? code >> 8 : code));
        }
    }
    return n;
}

void rewrite(uint8_t* ram, CPUState* ctx, int reg, uint32_t sp, const Scanned& s, uint64_t h) {
    std::string text;
    uint32_t term;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        const auto it = g_table.find(h);
        if (it == g_table.end()) return;
        text = it->second.text;
        term = it->second.term;
    }
    if (s.end == XLATE_TERM_NUL && !allow_nul() && has_stray_control(s)) return;
    if (term == XLATE_TERM_NUL) term = s.end;
    uint8_t out[kMaxScan];
    const uint32_t len = build_text(text, term, out, kMaxScan);
    if (len == 0 || len > kMaxScan) return;
    const uint32_t slot = (sp & ~7u) - kScratchBelowSp - kSlotStride * static_cast<uint32_t>(reg - 4);
    if (!in_ram(slot) || sp < kLowestStack || !in_ram(slot + len + 2)) return;
    for (uint32_t i = 0; i < len; ++i) ram_poke(ram, slot + i, out[i]);
    if (term == XLATE_TERM_FFFF) {
        ram_poke(ram, slot + len, 0xFF);
        ram_poke(ram, slot + len + 1, 0xFF);
    } else {
        ram_poke(ram, slot + len, 0);
    }
    note_scratch(slot);
    ctx->gpr[reg] = slot;
    g_hits.fetch_add(1, std::memory_order_relaxed);
}

void retry_patches() {
    if (g_glyph_pending <= 0 && g_msg_inplace_pending <= 0 && g_msg_sep_pending <= 0) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    if (g_glyph_pending > 0) glyph_labels_patch_locked();
    if (g_msg_inplace_pending > 0) msg_inplace_patch_locked();
    if (g_msg_sep_pending > 0) msg_seps_patch_locked();
}

// The scan of a dispatch's argument registers, kept out of the frameless test every dispatch makes.
[[gnu::noinline]] void on_dispatch_scan(CPUState* ctx, uint32_t target, bool capture_on, bool apply) {
    uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return;
    const uint64_t n = g_calls.fetch_add(1, std::memory_order_relaxed);
    if (apply && n % kRetryPeriod == 0) retry_patches();
    const uint32_t sp = ctx->gpr[29];
    for (int reg = 4; reg <= 7; ++reg) {
        const uint32_t p = ctx->gpr[reg];
        if (!in_ram(p) || in_scratch(p)) continue;
        const uint8_t first = ram_peek(ram, p);
        if (!is_counted_single(first) && !is_lead(first)) continue;
        Scanned s;
        if (!scan(ram, p, &s)) continue;
        if (s.doubles < 2 && s.chars < 3) continue;
        const uint64_t h = source_hash(s.bytes, s.len);
        if (capture_on) capture(ram, ctx, target, p, s, h);
        if (apply) rewrite(ram, ctx, reg, sp, s, h);
    }
}

}  // namespace

void dispatch_reset() {
    s_allow_nul = -1;
    s_le = -1;
    for (uint32_t& r : g_scratch_ring) r = 0;
    g_scratch_pos = 0;
    s_ring_lo = s_ring_span = 0;
}

}  // namespace xlate

using namespace xlate;

void text_xlate_set_links(const TextXlateLinks* links) {
    s_links = links ? *links : kDefaultLinks;
    if (!s_links.frame_count) s_links.frame_count = no_frame_count;
}

extern "C" void text_xlate_on_dispatch(CPUState* ctx, uint32_t target) {
    const bool capture_on = g_capture_on.load(std::memory_order_relaxed);
    const bool apply = g_apply_armed.load(std::memory_order_relaxed);
    if (capture_on || apply) on_dispatch_scan(ctx, target, capture_on, apply);
}
