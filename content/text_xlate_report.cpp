// The "xlate" debug report: counters, glyph labels, VRAM patches, captured strings, and the
// translator's reload.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "content/text_xlate.h"
#include "content/text_xlate_internal.h"

namespace xlate {

namespace {

// printf into a buffer that may fill up: the length keeps counting past the end, as snprintf's does.
struct Out {
    char* buf;
    int64_t size;
    // Length of the whole report so far, without the closing null; it may pass size.
    int64_t len;

    // Bytes left, counting the one for the closing null; 0 once the report has outgrown the
    // buffer.
    int64_t room() const { return len < size ? size - len : 0; }

    // The format is argument 2 because the hidden this pointer is argument 1.
    __attribute__((format(printf, 2, 3))) void put(const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        const int64_t r = room();
        // With no room left, a null buffer of size 0 makes vsnprintf measure without writing, so
        // len still grows.
        const int n = r > 0 ? std::vsnprintf(buf + len, static_cast<size_t>(r), fmt, ap)
                            : std::vsnprintf(nullptr, 0, fmt, ap);
        va_end(ap);
        if (n > 0) len += n;
    }
};

const char* yes_no(bool b) { return b ? "true" : "false"; }

// Patched counts are taken from the rows, while pending counts are the values stored by the last
// load or patch pass. The atomics go through load() because an atomic object cannot be passed to a
// variadic function.
void stats(Out* o) {
    size_t glyph_patched = 0, inplace_patched = 0;
    uint64_t vram_applied = 0;
    for (const GlyphLabel& g : g_glyph_labels) glyph_patched += g.patched ? 1 : 0;
    for (const MsgInplace& m : g_msg_inplace) inplace_patched += m.patched ? 1 : 0;
    for (const VramPatch& p : g_vram_patches) vram_applied += p.applied;
    o->put("{\"lang\":\"%s\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,"
           "\"calls\":%llu,\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,"
           "\"vram_patches\":%zu,\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,"
           "\"msg_inplace_pending\":%d}",
           json_escape(g_lang).c_str(), yes_no(g_apply_armed), yes_no(g_capture_on), g_table.size(), g_inv.size(),
           static_cast<unsigned long long>(g_calls.load()), static_cast<unsigned long long>(g_hits.load()),
           g_glyph_labels.size(), glyph_patched, g_glyph_pending.load(), g_vram_patches.size(),
           static_cast<unsigned long long>(vram_applied), g_msg_inplace.size(), inplace_patched,
           g_msg_inplace_pending.load());
}

void glyphs(Out* o) {
    o->put("[");
    bool first = true;
    for (const GlyphLabel& g : g_glyph_labels) {
        // Stopping early leaves space for the closing bracket, so a 200-byte buffer yields just
        // "[]".
        if (o->room() < 256) break;
        o->put("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"%s\"}", first ? "" : ",", g.addr, g.width,
               yes_no(g.patched), json_escape(g.text).c_str());
        first = false;
    }
    o->put("]");
}

void vpatch(Out* o) {
    // This report also acts: it writes every patch whose source pixels are in VRAM now. The zero
    // rectangle is ignored because force is true.
    const int32_t applied = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    o->put("{\"applied_now\":%d,\"patches\":[", applied);
    bool first = true;
    for (const VramPatch& p : g_vram_patches) {
        if (o->room() < 160) break;
        o->put("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
               static_cast<unsigned long long>(p.applied));
        first = false;
    }
    o->put("]}");
}

void captured(Out* o, bool todo_only) {
    o->put("[");
    bool first = true;
    for (const auto& [hash, c] : g_inv) {
        if (todo_only && c.in_table) continue;
        // One row needs up to 192 hex digits for its 96 stored bytes, plus the fixed keys, so 512
        // bytes hold it whole.
        if (o->room() < 512) break;
        o->put("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
               "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
               first ? "" : ",", static_cast<unsigned long long>(hash), c.addr, c.pc, c.ra, unsigned{c.len},
               static_cast<unsigned long long>(c.count), c.term == XLATE_TERM_FFFF ? "ffff" : "nul",
               yes_no(c.in_table));
        for (uint32_t i = 0; i < c.stored && o->len < o->size - 4; ++i) o->put("%02x", c.bytes[i]);
        o->put("\"}");
        first = false;
    }
    o->put("]");
}

}  // namespace

}  // namespace xlate

using namespace xlate;

// A null command means "stats", and an unknown one lists all captured strings. The result may
// exceed size, which tells the caller that the text was cut.
int32_t text_xlate_debug_json(const char* sub, char* out, int32_t size) {
    if (!out || size < 1) return 0;
    std::lock_guard<std::mutex> lock(g_mtx);
    Out o{out, size, 0};
    out[0] = '\0';
    const char* cmd = sub ? sub : "stats";
    if (std::strcmp(cmd, "stats") == 0) {
        stats(&o);
    } else if (std::strcmp(cmd, "glyph") == 0) {
        glyphs(&o);
    } else if (std::strcmp(cmd, "reload") == 0) {
        // The lock taken above is the one load_tables_locked requires. If the load fails, the
        // entry count printed is that of the tables kept.
        const bool ok = load_tables_locked();
        o.put("{\"reloaded\":%s,\"entries\":%zu}", yes_no(ok), g_table.size());
    } else if (std::strcmp(cmd, "vpatch") == 0) {
        vpatch(&o);
    } else if (std::strcmp(cmd, "todo") == 0) {
        captured(&o, true);
    } else {
        captured(&o, false);
    }
    // Capped so that a very long report cannot turn into a negative length.
    return o.len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(o.len);
}
