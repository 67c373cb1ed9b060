// Opening a Tessel pack folder: the root and its two subfolders, the scan of the replacement
// images into entries with their lookup indexes, the notes about what was skipped, and the
// read-only information and options.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "content/tessel_pack_internal.h"
#include "content/texture_skip.h"

namespace fs = std::filesystem;

namespace {

// Passing any of the three count limits raises LoadFailure and ends the load, while MAX_DEPTH only
// stops the descent and leaves a note.
constexpr size_t MAX_VISITED = 1048576;
constexpr size_t MAX_FILES = 262144;
constexpr size_t MAX_ENTRIES = 262144;
constexpr int MAX_DEPTH = 16;
constexpr size_t NOTES_FULL = 2047;

// Loading ends with the message of what it raised.
struct LoadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Changes only A to Z, whatever the locale; other bytes, such as those of UTF-8 names, pass
// unchanged.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// A trailing separator leaves an empty last component; the folder is the one before it.
fs::path without_trailing_separator(fs::path p) {
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    // A bare "/" also ends the loop: it has no relative path, and its parent is itself.
    return p;
}

// A string shorter than the prefix compares unequal, so short names need no length check.
bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The match is case-sensitive: a file called "Texpage-..." counts as unrelated and is passed over
// without a note.
bool candidate_name(const std::string& name) {
    return starts_with(name, "texupload-") || starts_with(name, "texpage-") || starts_with(name, "vram-write-");
}

// The replacement image paths below the folder, sorted.
std::vector<fs::path> scan(TesselTexturePack* pack) {
    std::vector<fs::path> found;
    std::error_code ec;
    const fs::file_status status = fs::status(pack->replacements_dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw LoadFailure("cannot inspect replacement directory: " + ec.message());
    // A missing folder, or a plain file of that name, gives an empty list, so the pack loads
    // without replacements.
    if (ec || !fs::is_directory(status)) return found;

    size_t visited = 0;
    fs::recursive_directory_iterator it(pack->replacements_dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Counts folders and unrelated files too, so it bounds the walk itself, not just the
        // images found.
        if (++visited > MAX_VISITED) throw LoadFailure("texture replacement directory scan limit exceeded");
        const fs::directory_entry& entry = *it;
        // Direct children have depth 0, so depth 16 means an entry inside 16 nested folders. A
        // file there is still considered below; a folder there is not entered.
        if (it.depth() >= MAX_DEPTH) {
            tessel_note(pack, "replacement nesting exceeds 16 levels");
            std::error_code dec;
            if (entry.is_directory(dec)) it.disable_recursion_pending();
        }
        std::error_code fec;
        // Follows links, so a link to an image counts as a regular file.
        const bool regular = entry.is_regular_file(fec);
        // A link to nothing is no image, not a failed walk.
        if (fec && fec != std::errc::no_such_file_or_directory) {
            // Carries the error out of the loop, where it becomes a LoadFailure; a partly read
            // folder is never returned as a result.
            ec = fec;
            break;
        }
        const std::string name = entry.path().filename().string();
        // Folders arrive here as well as dangling links; only those named like a replacement image
        // are reported.
        if (!regular) {
            if (candidate_name(name) && tessel_image_extension(name)) texture_skip_note_not_a_file(entry.path().string());
            continue;
        }
        if (!candidate_name(name)) continue;
        if (!tessel_image_extension(name)) {
            tessel_note(pack, "unsupported replacement image format");
            continue;
        }
        if (found.size() >= MAX_FILES) throw LoadFailure("texture replacement file limit (262144) exceeded");
        found.push_back(entry.path());
    }
    if (ec) throw LoadFailure("cannot scan replacement directory: " + ec.message());
    // Directory order is unspecified. Sorting makes the entry indexes repeatable, and also which
    // path is kept when two files share a key.
    std::sort(found.begin(), found.end());
    return found;
}

void load(TesselTexturePack* pack, const char* root) {
    std::error_code ec;
    // Fixes a relative root against the current directory now, so the stored paths survive a later
    // change of it.
    fs::path absolute = fs::absolute(fs::path(root), ec);
    if (ec) throw LoadFailure("texture pack root is not a directory");
    absolute = without_trailing_separator(absolute.lexically_normal());
    const fs::file_status status = fs::status(absolute, ec);
    // A root that does not exist passes this test and ends up as an empty pack.
    if (fs::exists(status) && !fs::is_directory(status)) throw LoadFailure("texture pack root is not a directory");
    fs::path pack_root = absolute;
    // The caller may name the pack folder or its replacements folder. "/packs/a/Replacements"
    // keeps that spelling for the images, while the root becomes "/packs/a" and dumps go to
    // "/packs/a/dumps".
    if (ascii_lower(absolute.filename().string()) == "replacements") {
        pack->replacements_dir = absolute;
        pack_root = absolute.parent_path();
    } else {
        pack->replacements_dir = absolute / "replacements";
    }
    pack->dumps_dir = pack_root / "dumps";
    pack->root = pack_root.string();

    // A name that does not parse costs one note and the loop goes on; scan must come after
    // replacements_dir is set.
    for (const fs::path& path : scan(pack)) {
        TesselTextureKey key{};
        if (tessel_texture_parse_name(path.filename().c_str(), &key))
            tessel_add_entry(pack, key, path.string());
        else
            tessel_note(pack, "invalid or unsupported replacement filename");
    }
    tessel_read_config(pack, pack_root / "config.yaml");
}

void append_part(std::string* text, const std::string& part) {
    // Skipping empty parts avoids stray separators: "a", "" and "b" join as "a; b".
    if (part.empty()) return;
    if (!text->empty()) *text += "; ";
    *text += part;
}

}  // namespace

void tessel_write_error(char* buffer, size_t size, const char* text) {
    if (buffer && size) std::snprintf(buffer, size, "%s", text);
}

void tessel_note(TesselTexturePack* pack, const std::string& text) {
    ++pack->note_count;
    // The length is tested before appending, so the text can pass the limit by one note. Later
    // notes are still counted, just not kept.
    if (pack->notes.size() > NOTES_FULL) return;
    append_part(&pack->notes, text);
}

void tessel_add_entry(TesselTexturePack* pack, const TesselTextureKey& key, const std::string& path) {
    // The name is rebuilt from the key, so files in different folders or with different extensions
    // collide when their keys give the same name.
    const std::string name = tessel_stem(key);
    if (auto it = pack->entry_names.find(name); it != pack->entry_names.end()) {
        TesselEntry& existing = pack->entries[it->second];
        // Counts names, not files: three files with one key add 1. The first path stays in the
        // entry.
        if (!existing.ambiguous) ++pack->ambiguous_count;
        existing.ambiguous = 1;
        return;
    }
    // Comes after the duplicate test, so repeated keys do not use up the limit.
    if (pack->entries.size() >= MAX_ENTRIES) throw LoadFailure("texture replacement entry limit (262144) exceeded");
    // The lookup maps store this index and the public entry id is index + 1, so entries must not
    // be reordered or removed.
    const uint32_t index = uint32_t(pack->entries.size());
    pack->entries.push_back(TesselEntry{key, path, 0});
    pack->entry_names.emplace(name, index);
    if (key.kind == TESSEL_KIND_TEXUPLOAD) {
        // A list, because several entries can replace different parts of one upload, or the same
        // part under different palettes.
        pack->upload_index[key.format][key.hash].push_back(index);
    } else {
        // Packs four 16-bit fields into one map key: x 64, y 32, w 16, h 8 give
        // 0x0040002000100008. The casts come first because shifting a promoted int by 32 or 48 is
        // undefined.
        const uint64_t placement = uint64_t(key.x) << 48 | uint64_t(key.y) << 32 | uint64_t(key.w) << 16 | key.h;
        TesselPageGroup& group = pack->page_groups[key.format][placement];
        group.x = key.x;
        group.y = key.y;
        group.w = key.w;
        group.h = key.h;
        group.by_hash[key.hash].push_back(index);
    }
}

std::string tessel_trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t a = text.find_first_not_of(blanks);
    if (a == std::string::npos) return std::string();
    // The last non-blank exists because the first was found: "  a b \r" gives start 2, end 4 and
    // the three characters "a b".
    return text.substr(a, text.find_last_not_of(blanks) - a + 1);
}

std::string tessel_unquote(const std::string& text) {
    const std::string t = tessel_trim(text);
    // The size test keeps a lone quote from serving as both ends. Inside quotes, blanks and " #"
    // are kept and no escapes are processed.
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        return t.substr(1, t.size() - 2);
    // A comment needs a space before its "#": "8 # rows" becomes "8", while "a#b" stays whole.
    const size_t comment = t.find(" #");
    if (comment != std::string::npos) return tessel_trim(t.substr(0, comment));
    return t;
}

extern "C" {

int tessel_texture_pack_create(const char* root, TesselTexturePack** out_pack, char* error, size_t error_size) {
    if (out_pack) *out_pack = nullptr;
    if (!out_pack || !root || !*root) {
        tessel_write_error(error, error_size, "texture pack root is unset");
        return 0;
    }
    // Declared outside the try so that each handler can free a half-loaded pack; it is still null
    // if the allocation itself threw. No exception leaves this C function.
    TesselTexturePack* pack = nullptr;
    try {
        pack = new TesselTexturePack;
        load(pack, root);
    } catch (const std::bad_alloc&) {
        delete pack;
        tessel_write_error(error, error_size, "texture pack allocation failed");
        return 0;
    } catch (const std::exception& e) {
        delete pack;
        tessel_write_error(error, error_size, e.what());
        return 0;
    } catch (...) {
        delete pack;
        tessel_write_error(error, error_size, "texture pack allocation failed");
        return 0;
    }
    *out_pack = pack;
    return 1;
}

void tessel_texture_pack_destroy(TesselTexturePack* pack) {
    if (!pack) return;
    // Must precede the delete, since pending dumps are built from the pack's own state; the null
    // buffer discards any failure message.
    tessel_texture_pack_flush_dumps(pack, nullptr, 0);
    delete pack;
}

void tessel_texture_pack_get_info(const TesselTexturePack* pack, TesselTexturePackInfo* out) {
    if (!out) return;
    *out = TesselTexturePackInfo{};
    if (!pack) return;
    // The cast is needed because locking changes the mutex, even though the pack is only read.
    TesselWorker& w = const_cast<TesselTexturePack*>(pack)->worker;
    try {
        // Rebuilt on each call, which is why the message pointer from an earlier call must not be
        // kept.
        pack->info_text = pack->notes;
        append_part(&pack->info_text, pack->error);
        // The worker's error is read under its mutex. This guard ends with the try block, so the
        // later lock does not nest.
        PsxMutexGuard lock(&w.mutex);
        append_part(&pack->info_text, w.worker_error);
    } catch (const std::bad_alloc&) {
        // Running out of memory costs only the message; the figures below are still filled in.
        pack->info_text.clear();
    }
    out->root = pack->root.c_str();
    out->message = pack->info_text.c_str();
    out->replacements = pack->entries.size();
    out->ambiguous = pack->ambiguous_count;
    out->ignored = pack->note_count;
    out->dumped_textures = pack->dumps_queued;
    for (const TesselSourceRef& s : pack->sources) {
        if (s->owner != pack || !s->pending || s->observations.empty()) continue;
        ++out->pending_dump_sources;
        out->pending_observations += s->observations.size();
    }
    out->hash_cache_bytes = pack->snapshot_bytes;
    // The worker thread's image counters are read under one lock, so they agree with one another.
    PsxMutexGuard lock(&w.mutex);
    out->decoded_images = w.decoded_count;
    out->decode_evictions = w.eviction_count;
    out->decoded_bytes = w.decoded_bytes;
}

void tessel_texture_pack_get_config(const TesselTexturePack* pack, TesselTexturePackConfig* out) {
    if (!out) return;
    *out = pack ? pack->config : TesselTexturePackConfig{};
}

int tessel_texture_pack_linear_filter(const TesselTexturePack* pack) {
    return pack && pack->config.replacement_scale_linear_filter ? 1 : 0;
}

uint64_t tessel_texture_pack_revision(const TesselTexturePack* pack) { return pack ? pack->revision : 0; }

}  // extern "C"
