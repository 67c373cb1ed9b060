// Translation files, loading and the language. Every ".toml" file directly in the translations
// folder is read in ascending byte order of its name; a later file wins for equal source bytes.
// A file is taken whole or not at all, and a load swaps its tables in only once it is complete.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>

#include <toml.hpp>

#include "config/toml_readers.h"
#include "content/text_xlate.h"
#include "content/text_xlate_internal.h"
#include "platform/input_file.h"
#include "runtime/exec/env_table.h"

namespace fs = std::filesystem;

namespace xlate {

// Turns translation files into the live tables and defines the state that the layer's files share.
// A load parses one file at a time into tables of its own, merges them into a set for the whole
// load, and passes that set to swap_in, which replaces the live tables and restarts the pending
// counts. The language picks the key each text comes from and decides whether labels, VRAM patches
// and separators are read at all. The public functions at the end take g_mtx themselves, while
// load_tables_locked needs it already held.
std::unordered_map<uint64_t, TableEntry> g_table;
std::unordered_map<uint64_t, CapturedText> g_inv;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<MsgInplace> g_msg_inplace;
std::vector<NulSep> g_msg_seps;
std::vector<VramPatch> g_vram_patches;
std::string g_lang = "en";
// While this is empty, a load finds no folder and installs empty tables.
std::string g_dir;
std::mutex g_mtx;
std::atomic<bool> g_capture_on{false};
std::atomic<bool> g_apply_armed{false};
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_hits{0};
std::atomic<int32_t> g_glyph_pending{0};
std::atomic<int32_t> g_msg_inplace_pending{0};
std::atomic<int32_t> g_msg_sep_pending{0};
std::atomic<int32_t> g_vram_patch_n{0};
uint32_t g_scratch_ring[kScratchRing];
std::atomic<uint32_t> g_scratch_pos{0};

namespace {

// A whole script of the game translated, many times over.
constexpr uint64_t kTranslationMaxBytes = 16u << 20;

using Table = toml::value::table_type;

// A key of the wrong type reads as the key's default but still counts as present.
bool text_key(const Table& t, const std::string& key, std::string* out) {
    const auto it = t.find(key);
    if (it == t.end()) return false;
    *out = it->second.is_string() ? it->second.as_string().str : std::string();
    return true;
}

// Writes *out on both paths, so callers may pass an uninitialised variable. The result tells only
// whether the key is present: a string under an integer key yields the fallback and still returns
// true.
bool int_key(const Table& t, const char* key, int64_t fallback, int64_t* out) {
    const auto it = t.find(key);
    if (it == t.end()) {
        *out = fallback;
        return false;
    }
    *out = it->second.is_integer() ? it->second.as_integer() : fallback;
    return true;
}

// Keeps the low 32 bits, so an address such as 0x80010000, which TOML delivers as a positive
// 64-bit number, survives unchanged, and -1 becomes 0xFFFFFFFF.
uint32_t low32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }
int32_t low32_signed(int64_t v) { return static_cast<int32_t>(low32(v)); }

// The language's own key, else the fallback's; empty when neither is there.
std::string translation(const Table& t, const std::string& lang, const std::string& suffix) {
    std::string text;
    // The fallback depends on the key being absent, not on its text being empty. With "fr"
    // selected, an entry holding fr = "" gives an empty text, and the caller drops the entry
    // instead of showing the "en" one.
    if (!text_key(t, lang + suffix, &text)) text_key(t, "en" + suffix, &text);
    return text;
}

// A missing key, a value that is not a string and an unknown word all end up as NUL.
uint32_t term_kind(const Table& t) {
    std::string term = "nul";
    text_key(t, "term", &term);
    if (term == "ffff" || term == "FFFF") return XLATE_TERM_FFFF;
    if (term == "none") return XLATE_TERM_NONE;
    return XLATE_TERM_NUL;
}

// An entry goes into the hash table, and also into the in-place list when it carries a nonzero
// ram_addr. One with no usable source bytes or no text is skipped without failing the file.
void read_entry(const Table& t, const std::string& lang, XlateTables* out) {
    std::string hex;
    text_key(t, "src_hex", &hex);
    std::vector<uint8_t> src = hex_to_bytes(hex);
    if (src.empty()) return;
    std::string text = translation(t, lang, "");
    if (text.empty()) return;
    const uint32_t term = term_kind(t);
    int64_t ram_addr = 0;
    // This must run before the text is moved into the table below; src and text are copied here
    // because both are still needed.
    if (int_key(t, "ram_addr", 0, &ram_addr) && low32(ram_addr) != 0)
        out->msg_inplace.push_back(MsgInplace{low32(ram_addr), src, text, term, false});
    // Equal source bytes share one slot, so the later entry overwrites the earlier one within a
    // file too, while entries_read still counts both.
    TableEntry& e = out->table[source_hash(src.data(), src.size())];
    e.text = std::move(text);
    e.term = term;
    out->entries_read += 1;
}

void read_glyph_label(const Table& t, const std::string& lang, XlateTables* out) {
    std::string hex;
    int64_t addr = 0;
    if (!int_key(t, "addr", 0, &addr) || !text_key(t, "src_hex", &hex)) return;
    std::vector<uint8_t> src = hex_to_bytes(hex);
    std::string text = translation(t, lang, "");
    if (text.empty()) return;
    int64_t width = 0;
    // Without a width the label may fill just the bytes of its source: 8 source bytes leave room
    // for four two-byte codes. A larger width lets the translation run past the source text.
    int_key(t, "width", static_cast<int64_t>(src.size()), &width);
    const uint32_t w = low32(width);
    // A width below the source size is refused, so the bytes compared in try_glyph_label stay
    // within the span it checks against RAM.
    if (src.empty() || low32(addr) == 0 || w == 0 || w < src.size()) return;
    out->glyph_labels.push_back(GlyphLabel{low32(addr), w, std::move(src), std::move(text), false});
}

void read_vram_patch(const Table& t, const std::string& lang, XlateTables* out) {
    std::string hex;
    if (!text_key(t, "src_hex", &hex)) return;
    int64_t x, y, w, h;
    // The defaults are chosen to fail the range check below, so a patch that lacks a coordinate or
    // a size is dropped.
    int_key(t, "x", -1, &x);
    int_key(t, "y", -1, &y);
    int_key(t, "w", 0, &w);
    int_key(t, "h", 0, &h);
    // The values are cut to 32 bits first and then held in 64, so the sums px + pw and py + ph
    // cannot overflow.
    const int64_t px = low32_signed(x), py = low32_signed(y), pw = low32_signed(w), ph = low32_signed(h);
    // VRAM is 1024 by 512 halfwords, and x and w count halfwords, not pixels of a lower colour
    // depth.
    if (px < 0 || py < 0 || pw <= 0 || ph <= 0 || px + pw > 1024 || py + ph > 512) return;
    std::vector<uint16_t> src = hex_to_halfwords(hex);
    std::vector<uint16_t> dst = hex_to_halfwords(translation(t, lang, "_hex"));
    const size_t n = static_cast<size_t>(pw * ph);
    // vram_matches and the write loop walk w * h values without checking the vectors' ends, so
    // both sizes must be exact: w = 16 and h = 2 need 32 halfwords, which is 128 hex digits on
    // each side.
    if (src.size() != n || dst.size() != n) return;
    out->vram_patches.push_back(VramPatch{static_cast<int32_t>(px), static_cast<int32_t>(py),
                                          static_cast<int32_t>(pw), static_cast<int32_t>(ph), std::move(src),
                                          std::move(dst), 0});
}

void read_msg_sep(const Table& t, XlateTables* out) {
    int64_t addr = 0;
    if (int_key(t, "addr", 0, &addr) && low32(addr) != 0) out->msg_seps.push_back(NulSep{low32(addr), false});
}

// The root array `name` when there is one; false with the reason when a value in it is no table.
bool root_array(const Table& root, const char* name, const toml::value::array_type** out, std::string* reason) {
    *out = nullptr;
    const auto it = root.find(name);
    // A key that is missing or holds something other than an array counts as no rows, not as an
    // error; *out stays null and the caller skips it.
    if (it == root.end() || !it->second.is_array()) return true;
    const auto& items = it->second.as_array();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is_table()) {
            *reason = std::string(name) + "[" + std::to_string(i) + "] is not a table";
            return false;
        }
    }
    *out = &items;
    return true;
}

// Parser messages can span several lines, and the log wants one. Without a newline, find returns
// npos and substr keeps the whole text.
std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? "unreadable" : line;
}

bool read_text_file(const fs::path& path, std::string* text, std::string* reason) {
    std::string why;
    const PsxInputStatus status = psx_input_file_read(path.c_str(), kTranslationMaxBytes, "", text, &why);
    if (status == PSX_INPUT_OK) return true;
    // The caller names the file: only the reason, without the empty name's ": ".
    *reason = status == PSX_INPUT_NOT_REGULAR || status == PSX_INPUT_TOO_LARGE ? why.substr(2)
              : status == PSX_INPUT_MISSING                                     ? "cannot open"
                                                                                : "cannot read";
    return false;
}

// The translation files of `dir` in ascending byte order of their names.
std::vector<fs::path> translation_files(const fs::path& dir) {
    std::vector<fs::path> files;
    // The iterator throws when the folder cannot be opened, and load_tables_locked relies on that
    // to keep the previous tables. The is_directory call takes an error code, so one odd entry
    // does not end the listing.
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        std::error_code ec;
        // Anything but a folder goes to the reader, which takes a regular file or names why not.
        if (e.path().extension() == ".toml" && !e.is_directory(ec)) files.push_back(e.path());
    }
    // Directory order is unspecified, so the sort is what makes "a later file wins" repeatable:
    // "10.toml" is read before "9.toml".
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

// The caller holds g_mtx. The new rows all start unpatched, so the pending counts equal the list
// sizes, even for places already written in RAM by an earlier load.
void swap_in(XlateTables&& next, bool applied) {
    g_table = std::move(next.table);
    g_glyph_labels = std::move(next.glyph_labels);
    g_msg_inplace = std::move(next.msg_inplace);
    g_msg_seps = std::move(next.msg_seps);
    g_vram_patches = std::move(next.vram_patches);
    g_glyph_pending = static_cast<int32_t>(g_glyph_labels.size());
    g_msg_inplace_pending = static_cast<int32_t>(g_msg_inplace.size());
    g_msg_sep_pending = static_cast<int32_t>(g_msg_seps.size());
    g_vram_patch_n = static_cast<int32_t>(g_vram_patches.size());
    // Armed only when the language is applied and there is at least one row to use, so the hooks
    // can leave early otherwise.
    g_apply_armed = applied && (!g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                                !g_msg_inplace.empty() || !g_msg_seps.empty());
    // Captured strings outlive a load, so their in_table flags are worked out again against the
    // new table.
    for (auto& [hash, c] : g_inv) c.in_table = g_table.count(hash) != 0;
}

// An unset variable and an empty one both read as an empty string.
std::string env_text(const char* name) {
    const char* v = env_get(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

bool language_applied(const std::string& lang) { return !lang.empty() && lang != "off" && lang != "jp"; }

bool read_document(const std::string& text, const std::string& shown, const std::string& lang, XlateTables* out,
                   std::string* reason) {
    toml::value doc;
    try {
        // Parsing throws on malformed text. The exception ends here, so one bad file costs only
        // itself and not the whole load.
        doc = MorvexV4::toml_parse_text(text, shown);
    } catch (const std::exception& e) {
        *reason = first_line(e.what());
        return false;
    }
    if (!doc.is_table()) {
        *reason = "not a table of arrays";
        return false;
    }
    const Table& root = doc.as_table();
    const bool applied = language_applied(lang);
    // entries needs no initial value because root_array sets it before anything else; the other
    // three are null for the case where their calls are skipped.
    const toml::value::array_type *entries, *labels = nullptr, *patches = nullptr, *seps = nullptr;
    if (!root_array(root, "entry", &entries, reason)) return false;
    // With the language off, these arrays are neither checked nor read. Entries still are, through
    // the "en" fallback, so captured strings can be marked as being in the table.
    if (applied && (!root_array(root, "glyph_label", &labels, reason) ||
                    !root_array(root, "vram_patch", &patches, reason) || !root_array(root, "msg_sep", &seps, reason)))
        return false;
    // Every value is now known to be a table: nothing below can fail half-way through `out`.
    if (entries)
        for (const toml::value& v : *entries) read_entry(v.as_table(), lang, out);
    if (labels)
        for (const toml::value& v : *labels) read_glyph_label(v.as_table(), lang, out);
    if (patches)
        for (const toml::value& v : *patches) read_vram_patch(v.as_table(), lang, out);
    if (seps)
        for (const toml::value& v : *seps) read_msg_sep(v.as_table(), out);
    out->files_read += 1;
    return true;
}

bool load_tables_locked() {
    XlateTables next;
    const bool applied = language_applied(g_lang);
    std::error_code ec;
    // A missing folder is a valid state: the live tables are emptied and the load succeeds. Only a
    // folder that exists but fails while being read keeps the old tables.
    if (g_dir.empty() || !fs::exists(g_dir, ec)) {
        swap_in(std::move(next), false);
        return true;
    }
    try {
        for (const fs::path& path : translation_files(g_dir)) {
            std::string text, reason;
            // Fresh tables for each file; a rejected one is dropped with them and leaves nothing
            // in next.
            XlateTables file;
            if (!read_text_file(path, &text, &reason) || !read_document(text, path.string(), g_lang, &file, &reason)) {
                std::fprintf(stderr, "[xlate] skipped %s: %s\n", path.c_str(), reason.c_str());
                continue;
            }
            // Table entries replace earlier ones with the same hash, while the lists below are
            // appended, so repeated labels or patches all stay, in file order.
            for (auto& [hash, entry] : file.table) next.table[hash] = std::move(entry);
            for (GlyphLabel& g : file.glyph_labels) next.glyph_labels.push_back(std::move(g));
            for (MsgInplace& m : file.msg_inplace) next.msg_inplace.push_back(std::move(m));
            for (NulSep& s : file.msg_seps) next.msg_seps.push_back(s);
            for (VramPatch& p : file.vram_patches) next.vram_patches.push_back(std::move(p));
            next.entries_read += file.entries_read;
            next.files_read += file.files_read;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[xlate] cannot read %s: %s; the previous tables stay\n", g_dir.c_str(), e.what());
        return false;
    }
    // The counts are taken before the move, which leaves next's containers without dependable
    // contents.
    const size_t entries = next.entries_read, labels = next.glyph_labels.size(), patches = next.vram_patches.size(),
                 inplace = next.msg_inplace.size(), files = next.files_read;
    swap_in(std::move(next), applied);
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                 "in %s (lang=%s apply=%s)\n",
                 entries, labels, patches, inplace, files, g_dir.c_str(), g_lang.c_str(),
                 g_apply_armed ? "on" : "off");
    return true;
}

}  // namespace xlate

using namespace xlate;

void text_xlate_init(const char* base_dir, const char* language) {
    std::lock_guard<std::mutex> lock(g_mtx);
    // PSX_LANG takes precedence over the language argument. With neither given, the current g_lang
    // stays.
    const std::string env_lang = env_text("PSX_LANG");
    if (!env_lang.empty())
        g_lang = env_lang;
    else if (language && *language)
        g_lang = language;
    if (base_dir && *base_dir) g_dir = (fs::path(base_dir) / "translations").string();
    const std::string capture = env_text("PSX_XLATE_CAPTURE");
    // Only a leading 1 or 0 changes the switch. Indexing an empty string at 0 is valid and gives
    // the null character, so an unset variable changes nothing.
    if (capture[0] == '1') g_capture_on = true;
    if (capture[0] == '0') g_capture_on = false;
    load_tables_locked();
}

void text_xlate_set_language(const char* language) {
    std::lock_guard<std::mutex> lock(g_mtx);
    std::string lang = env_text("PSX_LANG");
    // While PSX_LANG is set, the argument has no effect. With neither, lang is empty, which counts
    // as translation off.
    if (lang.empty() && language) lang = language;
    // Leaving early avoids reading the files again and losing the record of which patches are
    // done.
    if (lang == g_lang) return;
    g_lang = lang;
    load_tables_locked();
}

void text_xlate_reset(void) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_table.clear();
    g_inv.clear();
    g_glyph_labels.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_vram_patches.clear();
    g_lang = "en";
    g_dir.clear();
    g_capture_on = false;
    g_apply_armed = false;
    g_calls = 0;
    g_hits = 0;
    g_glyph_pending = 0;
    g_msg_inplace_pending = 0;
    g_msg_sep_pending = 0;
    g_vram_patch_n = 0;
    // Runs with g_mtx held, and std::mutex is not recursive, so dispatch_reset must not lock it.
    dispatch_reset();
}
