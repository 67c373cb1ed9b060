// The Hashes.ini pack as a whole: finding its layout, reading Hashes.ini and the replacement
// folder into entries, the identity of its key set, and the read-only queries.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "content/hd_texture_pack_internal.h"
#include "content/texture_skip.h"
#include "platform/hex_digit.h"
#include "platform/input_file.h"
#include "runtime/exec/env_table.h"

namespace fs = std::filesystem;

namespace {

// A name line per replaced texture of the largest packs is a few megabytes.
constexpr uint64_t kHashesIniMaxBytes = 64u << 20;

void write_error(char* buffer, size_t size, const char* message) {
    // The message goes through "%s" because exception text may itself hold percent signs; a
    // message too long for the buffer is cut and still terminated.
    if (buffer && size) std::snprintf(buffer, size, "%s", message);
}

// Eight digits fill 32 bits exactly, so the shift below never loses any. "1aF" builds 0x1, 0x1A,
// 0x1AF. Leading zeros are accepted, so "1f" and "001f" give the same number. *out is written only
// on success.
bool hex_number(const std::string& text, uint32_t* out) {
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        const int d = hex_digit_value(c);
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    *out = v;
    return true;
}

// "<hex>-<hex>", each part 1 to 8 digits, nothing else.
bool parse_key_text(const std::string& text, uint32_t* first, uint32_t* second) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return false;
    // *first may already be written when the second part fails, so callers use the two values only
    // after a true result.
    return hex_number(text.substr(0, dash), first) && hex_number(text.substr(dash + 1), second);
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// "12ab-ff.PNG" gives 0x12AB and 0xFF. "12ab-ff.old.png" is refused, because its stem is
// "12ab-ff.old".
bool parse_png_filename(const fs::path& path, uint32_t* texture_hash, uint32_t* clut_hash) {
    const fs::path name = path.filename();
    if (ascii_lower(name.extension().string()) != ".png") return false;
    return parse_key_text(name.stem().string(), texture_hash, clut_hash);
}

std::string trim(const std::string& s) {
    const char* ws = " \t\n\v\f\r";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

bool regular_file(const fs::path& p) {
    // With an error code passed, a missing or unreadable path answers false instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A trailing separator leaves an empty last component; the folder is the one before it.
fs::path without_trailing_separator(fs::path p) {
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    // For "a/b/" the loop yields "a/b". A bare "/" has no relative part, which ends the loop
    // there; its parent is itself, so climbing further would never finish.
    return p;
}

// Layout 1: the root itself holds a numeric PNG (a listing error counts as none).
bool holds_numeric_png(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        uint32_t a, b;
        // Kept apart from `ec`, so that one file whose type can't be read is passed over without
        // ending the listing.
        std::error_code fec;
        if (it->is_regular_file(fec) && parse_png_filename(it->path(), &a, &b)) return true;
    }
    return false;
}

// Layout 2: the folders whose name ends "-texture-replacements", any letter case; a listing
// error ends the listing with what was found.
std::vector<fs::path> replacement_folders(const fs::path& root) {
    static const std::string suffix = "-texture-replacements";
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code dec;
        if (!it->is_directory(dec)) continue;
        const std::string name = ascii_lower(it->path().filename().string());
        // The size test comes first because the subtraction is unsigned.
        // "abcd-texture-replacements" has 25 characters and the suffix 21, so the comparison
        // starts at 4. A folder named exactly like the suffix also counts.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(it->path());
    }
    return found;
}

// Key -> name; a later line for a key replaces the earlier one.
std::unordered_map<uint64_t, std::string> read_names(const fs::path& file) {
    std::unordered_map<uint64_t, std::string> names;
    std::string text, why;
    const PsxInputStatus status = psx_input_file_read(file.c_str(), kHashesIniMaxBytes, nullptr, &text, &why);
    if (status == PSX_INPUT_NOT_REGULAR || status == PSX_INPUT_TOO_LARGE)
        std::fprintf(stderr, "morvex: %s; the pack's texture names are not used\n", why.c_str());
    std::istringstream in(text);
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        // Section headers are skipped like comments, so keys from all sections land in one map.
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        // The split is at the first '=', so a value may contain more: "12ab-ff = a=b" names the
        // key 0x000012AB000000FF "a=b".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        uint32_t a, b;
        const std::string value = trim(line.substr(eq + 1));
        // A line with an empty value is ignored as a whole; it does not erase a name given earlier
        // for the same key.
        if (!parse_key_text(trim(line.substr(0, eq)), &a, &b) || value.empty()) continue;
        names[hd_key(a, b)] = value;
    }
    return names;
}

// FNV-1a over the sorted keys, each least significant byte first.
uint32_t key_set_identity(const std::unordered_map<uint64_t, HdEntryRecord>& entries) {
    std::vector<uint64_t> keys;
    keys.reserve(entries.size());
    for (const auto& [key, entry] : entries) keys.push_back(key);
    // The map's iteration order is unspecified; sorting makes the identity depend on the keys
    // alone. Ambiguous keys take part too, since their record stays in the map.
    std::sort(keys.begin(), keys.end());
    uint32_t h = 0x811C9DC5u;
    for (uint64_t k : keys)
        for (int i = 0; i < 8; ++i) {
            h ^= uint32_t(k >> (8 * i)) & 0xFFu;
            h *= 0x01000193u;
        }
    // 0 is the answer for a null pack, so a hash that comes out as 0 is moved to 1.
    return h ? h : 1u;
}

// The steps of creation; a failure returns its message.
const char* build_pack(const char* root_arg, std::unique_ptr<HdTexturePack>* out) {
    std::string root_text = root_arg && *root_arg ? root_arg : "";
    if (root_text.empty()) {
        const char* env = env_get("MORVEX_HD_TEXTURE_ROOT");
        if (env) root_text = env;
    }
    if (root_text.empty()) return "HD asset root is unset (MORVEX_HD_TEXTURE_ROOT)";
    std::error_code ec;
    // The stored paths are built from this absolute root, so a later change of working directory
    // does not affect them.
    fs::path root = fs::absolute(fs::path(root_text), ec);
    if (ec) return "HD asset root is not a directory";
    // The separator has to go before parent_path() is used below: the parent of "a/b/" is "a/b"
    // itself, not "a".
    root = without_trailing_separator(root.lexically_normal());
    if (!fs::is_directory(root, ec)) return "HD asset root is not a directory";

    fs::path folder, hashes_ini;
    if (holds_numeric_png(root)) {
        folder = root;
        // Anything of that name beside the pictures is the pack's: the reader takes it or names why not.
        std::error_code nec;
        // symlink_status does not follow links, so even a dangling link counts as present and
        // keeps the parent folder's Hashes.ini from being used instead.
        const bool beside = fs::symlink_status(root / "Hashes.ini", nec).type() != fs::file_type::not_found;
        hashes_ini = beside ? root / "Hashes.ini" : root.parent_path() / "Hashes.ini";
    } else {
        // In this layout Hashes.ini is required, while a folder that holds the pictures itself
        // also loads without one.
        if (!regular_file(root / "Hashes.ini")) return "no numeric PNGs or Hashes.ini + replacement directory found";
        const std::vector<fs::path> found = replacement_folders(root);
        if (found.size() != 1) return "pack root must contain exactly one *-texture-replacements directory";
        folder = found[0];
        hashes_ini = root / "Hashes.ini";
    }

    auto pack = std::make_unique<HdTexturePack>();
    pack->root = root.string();
    pack->replacement_dir = folder.lexically_normal().string();
    const std::unordered_map<uint64_t, std::string> names = read_names(hashes_ini);
    pack->named_keys = names.size();

    std::vector<fs::path> files;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        uint32_t a, b;
        std::error_code fec;
        // The name is tested before the type, so only things that are named like a replacement but
        // are not regular files get noted below.
        if (!parse_png_filename(it->path(), &a, &b)) continue;
        if (it->is_regular_file(fec)) {
            files.push_back(it->path());
            continue;
        }
        texture_skip_note_not_a_file(it->path().string());
    }
    // Unlike the layout probes, a listing that breaks off fails the creation, so a pack is never
    // built from part of its folder.
    if (ec) return "failed to scan replacement directory";
    if (files.empty()) return "replacement directory has no numeric PNGs";
    // Directory order is unspecified; sorting fixes which file supplies the record's path when
    // several share a key.
    std::sort(files.begin(), files.end());

    for (const fs::path& file : files) {
        uint32_t texture_hash = 0, clut_hash = 0;
        parse_png_filename(file, &texture_hash, &clut_hash);
        ++pack->png_files;
        const uint64_t key = hd_key(texture_hash, clut_hash);
        auto found = pack->entries.find(key);
        if (found != pack->entries.end()) {
            // Each key is counted once, however many files repeat it. With "1-2.png", "01-2.png"
            // and "001-2.png", png_files is 3, ambiguous is 1 and one record remains.
            if (!found->second.ambiguous) ++pack->ambiguous;
            found->second.ambiguous = true;
            continue;
        }
        const auto name = names.find(key);
        pack->entries.emplace(key, HdEntryRecord{texture_hash, clut_hash, file.lexically_normal().string(),
                                                 name != names.end() ? name->second : std::string(), false});
        pack->texture_hashes.insert(texture_hash);
    }
    pack->identity = key_set_identity(pack->entries);
    *out = std::move(pack);
    return nullptr;
}

}  // namespace

HdTexturePack::HdTexturePack() { hd_decode_cache_init(&decode); }

// The body runs before the members are destroyed, so the worker is joined while the cache it uses
// still exists.
HdTexturePack::~HdTexturePack() { hd_decode_cache_stop(&decode); }

// Absent and ambiguous look the same here; hd_texture_pack_lookup tells them apart. The pointer
// refers to the record inside the map, so it must not outlive the pack.
const HdEntryRecord* hd_pack_entry(const HdTexturePack* pack, uint64_t key) {
    if (!pack) return nullptr;
    const auto it = pack->entries.find(key);
    if (it == pack->entries.end() || it->second.ambiguous) return nullptr;
    return &it->second;
}

extern "C" {

int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, size_t error_size) {
    if (out_pack) *out_pack = nullptr;
    if (error && error_size) error[0] = '\0';
    if (!out_pack) {
        write_error(error, error_size, "out_pack is null");
        return 0;
    }
    // No standard exception may leave through the C interface. Anything thrown while building,
    // such as a failed allocation, becomes the error text, and the unique_ptr frees a half-built
    // pack.
    try {
        std::unique_ptr<HdTexturePack> pack;
        if (const char* message = build_pack(root, &pack)) {
            write_error(error, error_size, message);
            return 0;
        }
        *out_pack = pack.release();
        return 1;
    } catch (const std::exception& e) {
        write_error(error, error_size, e.what());
        return 0;
    }
}

void hd_texture_pack_destroy(HdTexturePack* pack) { delete pack; }

void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out) {
    if (!out) return;
    *out = HdTexturePackInfo{};
    if (!pack) return;
    out->root = pack->root.c_str();
    out->replacement_dir = pack->replacement_dir.c_str();
    out->png_files = pack->png_files;
    // Ambiguous keys keep their one record in entries, so subtracting their count leaves the
    // usable ones and cannot go below zero.
    out->replacements = pack->entries.size() - pack->ambiguous;
    out->ambiguous = pack->ambiguous;
    out->named_keys = pack->named_keys;
}

int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                           HdTextureEntryInfo* out) {
    if (out) *out = HdTextureEntryInfo{};
    if (!pack) return -1;
    const auto it = pack->entries.find(hd_key(texture_hash, clut_hash));
    if (it == pack->entries.end()) return 0;
    if (it->second.ambiguous) return 2;
    if (out) *out = HdTextureEntryInfo{texture_hash, clut_hash, it->second.path.c_str(), it->second.name.c_str()};
    return 1;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack ? pack->identity : 0; }

// The palette is not considered, and a texture whose only keys are ambiguous still answers 1, so a
// yes does not promise that a lookup will succeed.
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash) {
    return pack && pack->texture_hashes.count(texture_hash) ? 1 : 0;
}

}  // extern "C"
