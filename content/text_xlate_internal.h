// The translation layer's records, its one set of module state and the text rules its files
// share. Not for callers outside content/text_xlate*.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/bus/memory.h"

namespace xlate {

// How a string ends in guest RAM.
enum XlateTerm : uint32_t { XLATE_TERM_NONE = 0, XLATE_TERM_NUL = 1, XLATE_TERM_FFFF = 2 };

struct TableEntry {
    std::string text;  // UTF-8
    uint32_t term;
};

struct GlyphLabel {
    uint32_t addr;
    uint32_t width;  // bytes available at addr
    std::vector<uint8_t> src;
    std::string text;
    bool patched;
};

struct MsgInplace {
    uint32_t addr;
    std::vector<uint8_t> src;
    std::string text;
    uint32_t term;
    bool patched;
};

struct NulSep {
    uint32_t addr;
    bool done;
};

struct VramPatch {
    int32_t x, y, w, h;
    std::vector<uint16_t> src, dst;  // w x h, row by row
    uint64_t applied;
};

constexpr uint32_t kCaptureBytes = 96;
constexpr size_t kCaptureMax = 60000;

struct CapturedText {
    uint8_t bytes[kCaptureBytes];
    uint8_t stored;
    uint16_t len;
    uint32_t addr, pc, ra, frame;
    uint64_t count;
    uint32_t term;
    bool in_table;
};

// Everything one load builds; it replaces the live tables only once it is complete.
struct XlateTables {
    std::unordered_map<uint64_t, TableEntry> table;
    std::vector<GlyphLabel> glyph_labels;
    std::vector<MsgInplace> msg_inplace;
    std::vector<NulSep> msg_seps;
    std::vector<VramPatch> vram_patches;
    size_t entries_read = 0;  // accepted entry tables, repeats included
    size_t files_read = 0;
};

// --- Module state (guarded by g_mtx unless atomic) ---
extern std::unordered_map<uint64_t, TableEntry> g_table;
extern std::unordered_map<uint64_t, CapturedText> g_inv;
extern std::vector<GlyphLabel> g_glyph_labels;
extern std::vector<MsgInplace> g_msg_inplace;
extern std::vector<NulSep> g_msg_seps;
extern std::vector<VramPatch> g_vram_patches;
extern std::string g_lang;
extern std::string g_dir;
extern std::mutex g_mtx;
// Read without the lock by the dispatch and upload hooks.
extern std::atomic<bool> g_capture_on;
extern std::atomic<bool> g_apply_armed;
extern std::atomic<uint64_t> g_calls;
extern std::atomic<uint64_t> g_hits;
// Written under g_mtx; atomic so that the hooks can see "nothing pending" without taking it.
extern std::atomic<int32_t> g_glyph_pending;
extern std::atomic<int32_t> g_msg_inplace_pending;
extern std::atomic<int32_t> g_msg_sep_pending;
extern std::atomic<int32_t> g_vram_patch_n;
constexpr uint32_t kScratchRing = 32;
extern uint32_t g_scratch_ring[kScratchRing];
extern std::atomic<uint32_t> g_scratch_pos;

// --- Loading (text_xlate_load.cpp) ---
// False for "", "off" and "jp" (the game's own language).
bool language_applied(const std::string& lang);
// Reads one translation document into `out` (added to what it holds). False with a one-line
// reason when the text is not TOML or one of the four arrays holds a value that is no table;
// `out` is then unchanged.
bool read_document(const std::string& text, const std::string& shown, const std::string& lang, XlateTables* out,
                   std::string* reason);
// Rebuilds the tables from g_dir for g_lang and swaps them in; the caller holds g_mtx. False
// when the folder could not be read, the previous tables kept.
bool load_tables_locked();

// --- Patches (text_xlate_patch.cpp), the caller holding g_mtx ---
void glyph_labels_patch_locked();
void msg_inplace_patch_locked();
void msg_seps_patch_locked();
int32_t vram_patches_apply_locked(int32_t x, int32_t y, int32_t w, int32_t h, bool force);

// --- Dispatch (text_xlate_dispatch.cpp) ---
// Empties the scratch ring; the cached environment switches are read again at their next use.
void dispatch_reset();

// --- Text rules (text_xlate_text.cpp) ---
uint64_t source_hash(const uint8_t* bytes, size_t n);
// Pairs of hexadecimal digits, first digit high; empty when any character is not a digit.
std::vector<uint8_t> hex_to_bytes(const std::string& text);
// hex_to_bytes taken two bytes at a time, low byte first; empty for an odd byte count.
std::vector<uint16_t> hex_to_halfwords(const std::string& text);
// The code point at s[*i] (U+0020 for a byte that starts no sequence); advances *i.
uint32_t utf8_next(const std::string& s, size_t* i);
// The full-width Shift-JIS code of a code point, after folding full-width ASCII to ASCII.
uint16_t fw_sjis_for_ascii(uint32_t cp);
// `text` as JSON string content: quotation marks, backslashes and control characters escaped.
std::string json_escape(const std::string& text);

// Guest RAM as the layer sees it: a byte lies in RAM when its physical address is below 8 MB.
inline bool in_ram(uint32_t a) { return (a & 0x1F800000u) == 0; }
// Whether [a, a + n) lies in RAM, n >= 1; a span that would wrap the address space does not.
inline bool in_ram_span(uint32_t a, uint64_t n) { return in_ram(a) && (a & 0x1FFFFFFFu) + n <= 0x800000u; }
// A byte read outside RAM counts as 0; a byte written there is dropped.
inline uint8_t ram_peek(const uint8_t* ram, uint32_t a) { return in_ram(a) ? ram[a & g_psx_ram_mask] : 0; }
inline void ram_poke(uint8_t* ram, uint32_t a, uint8_t v) {
    if (in_ram(a)) ram[a & g_psx_ram_mask] = v;
}

}  // namespace xlate
