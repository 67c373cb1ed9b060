// config.yaml of a Tessel pack, read line by line by its own small rules rather than as YAML: a
// line that does not fit is skipped with a note and the rest still counts, where a YAML parser
// would refuse the whole file (and would take forms these rules refuse).
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "content/tessel_pack_internal.h"
#include "platform/input_file.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file within a size limit, splits it into lines and lets indentation decide what
// each line is. An unindented line is an option, looked up in two tables and then among the cache
// limits; an indented one is an alias if it stands under the Aliases key. Options go straight into
// the pack's settings, while aliases become extra entries that point to image files. Problems are
// noted on the pack, and reading goes on with the next line.
constexpr uint64_t MAX_CONFIG_BYTES = 1048576;
constexpr size_t MAX_LINE = 4096;
constexpr uint32_t MAX_RECT_HASHES = 4096;
constexpr uint64_t MIB = 1048576;

// Ties an option name to the member it sets, so a further 16-bit option needs only a new row in
// the table below.
struct NumberKey {
    const char* name;
    uint16_t TesselTexturePackConfig::*field;
};
const NumberKey NUMBER_KEYS[] = {
    {"MaxVRAMWriteSplits", &TesselTexturePackConfig::max_vram_write_splits},
    {"MaxVRAMWriteCoalesceWidth", &TesselTexturePackConfig::max_vram_write_coalesce_width},
    {"MaxVRAMWriteCoalesceHeight", &TesselTexturePackConfig::max_vram_write_coalesce_height},
    {"DumpTextureWidthThreshold", &TesselTexturePackConfig::dump_texture_width_threshold},
    {"DumpTextureHeightThreshold", &TesselTexturePackConfig::dump_texture_height_threshold},
    {"DumpVRAMWriteWidthThreshold", &TesselTexturePackConfig::dump_vram_write_width_threshold},
    {"DumpVRAMWriteHeightThreshold", &TesselTexturePackConfig::dump_vram_write_height_threshold},
};

struct SwitchKey {
    const char* name;
    uint8_t TesselTexturePackConfig::*field;
};
const SwitchKey SWITCH_KEYS[] = {
    {"DumpTexturePages", &TesselTexturePackConfig::dump_texture_pages},
    {"DumpFullTexturePages", &TesselTexturePackConfig::dump_full_texture_pages},
    {"DumpTextureForceAlphaChannel", &TesselTexturePackConfig::dump_texture_force_alpha_channel},
    {"DumpVRAMWriteForceAlphaChannel", &TesselTexturePackConfig::dump_vram_write_force_alpha_channel},
    {"DumpC16Textures", &TesselTexturePackConfig::dump_c16_textures},
    {"ReducePaletteRange", &TesselTexturePackConfig::reduce_palette_range},
    {"ConvertCopiesToWrites", &TesselTexturePackConfig::convert_copies_to_writes},
    {"ReplacementScaleLinearFilter", &TesselTexturePackConfig::replacement_scale_linear_filter},
};

// Works on its own copy of the value, so lowering the case leaves the caller's text alone. "Yes"
// and "1" give 1, "OFF" gives 0, and for any other word the output stays untouched.
bool parse_switch(std::string value, uint8_t* out) {
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (value == "true" || value == "yes" || value == "on" || value == "1") {
        *out = 1;
        return true;
    }
    if (value == "false" || value == "no" || value == "off" || value == "0") {
        *out = 0;
        return true;
    }
    return false;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Relative, inside the replacement folder, an image.
bool acceptable_target(const std::string& target) {
    if (target.empty() || !tessel_image_extension(target)) return false;
    const fs::path p(target);
    if (!p.is_relative() || p.has_root_name() || p.has_root_directory()) return false;
    // Tests whole path components, so "../a.png" is refused while a name such as "a..b.png" is
    // not.
    for (const fs::path& part : p)
        if (part == "..") return false;
    return true;
}

// One line of the alias block; a block value ("|" and its kin) takes the next line as the target.
void read_alias(TesselTexturePack* pack, const std::string& key_text, const std::string& value,
                const std::vector<std::string>& lines, size_t* at) {
    TesselTextureKey key{};
    if (!tessel_texture_parse_name(key_text.c_str(), &key)) {
        tessel_note(pack, "invalid alias key");
        return;
    }
    std::string target = value;
    if (value == "|" || value == "|-" || value == ">" || value == ">-") {
        const size_t next = *at + 1;
        const size_t indent = next < lines.size() ? lines[next].find_first_not_of(" \t") : std::string::npos;
        // The target line needs at least four leading blanks, a tab counting as one. If it is
        // missing, blank or indented less, the position is not advanced and the caller reads that
        // line as one of its own.
        if (indent == std::string::npos || indent < 4) {
            tessel_note(pack, "unsupported alias block");
            return;
        }
        // With the key line ending in "|" and the next line holding "    a\b.png", the target is
        // "a\b.png", which the loop below turns into "a/b.png". Moving the position keeps the
        // caller from reading that line again as a key.
        target = tessel_trim(lines[next]);
        *at = next;
    }
    for (char& c : target)
        if (c == '\\') c = '/';  // pack files name folders either way
    if (!acceptable_target(target)) {
        tessel_note(pack, "unsupported alias path");
        return;
    }
    const fs::path resolved = pack->replacements_dir / fs::path(target);
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined counts as missing instead of
    // throwing.
    if (!fs::is_regular_file(resolved, ec)) {
        tessel_note(pack, "alias target missing");
        return;
    }
    // This works only for names already in the set, so the pack's own files must be entered before
    // the configuration is read.
    if (pack->entry_names.count(tessel_stem(key))) return;  // a file of that name wins
    tessel_add_entry(pack, key, resolved.string());
}

// Names must match exactly, including case. A bad value leaves the setting as it was, and when a
// key is repeated the last valid value wins.
void read_top_level(TesselTexturePack* pack, const std::string& key, const std::string& value) {
    for (const NumberKey& k : NUMBER_KEYS) {
        if (key != k.name) continue;
        uint16_t v = 0;
        if (tessel_number(value, &v, 10))
            pack->config.*k.field = v;
        else
            tessel_note(pack, "invalid config.yaml integer: " + key);
        return;
    }
    for (const SwitchKey& k : SWITCH_KEYS) {
        if (key != k.name) continue;
        uint8_t v = 0;
        if (parse_switch(value, &v))
            pack->config.*k.field = v;
        else
            tessel_note(pack, "invalid config.yaml boolean: " + key);
        return;
    }
    uint64_t* limit = nullptr;
    if (key == "MaxHashCacheEntries")
        limit = &pack->rect_hash_limit;
    else if (key == "MaxHashCacheVRAMUsageMB")
        limit = &pack->snapshot_budget;
    else if (key == "MaxReplacementCacheVRAMUsage")
        limit = &pack->worker.decode_budget;
    if (!limit) {
        tessel_note(pack, "unsupported config.yaml option: " + key);
        return;
    }
    uint32_t v = 0;
    if (!tessel_number(value, &v, 10)) {
        tessel_note(pack, "invalid config.yaml cache limit: " + key);
        return;
    }
    // The entry limit is capped, so 5000 becomes 4096. The other two are given in units of 1048576
    // bytes: 32 gives 33554432, while 64 or more gives the default budget and not the number
    // written. A decode budget of 0 is kept and makes new decode requests fail.
    if (limit == &pack->rect_hash_limit)
        *limit = v < MAX_RECT_HASHES ? v : MAX_RECT_HASHES;
    else
        *limit = v < 64 ? v * MIB : TESSEL_DEFAULT_BUDGET;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace

// A missing file is normal and leaves the settings as they are without a note; any other read
// failure is noted.
void tessel_read_config(TesselTexturePack* pack, const fs::path& file) {
    std::string bytes, why;
    const PsxInputStatus status = psx_input_file_read(file.c_str(), MAX_CONFIG_BYTES, nullptr, &bytes, &why);
    if (status == PSX_INPUT_MISSING) return;
    if (status != PSX_INPUT_OK) {
        tessel_note(pack, why);
        return;
    }
    std::string body = std::move(bytes);
    // Editors that save UTF-8 with a byte-order mark put it before the first key.
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
    const std::vector<std::string> lines = split_lines(body);

    bool in_aliases = false;
    for (size_t at = 0; at < lines.size(); ++at) {
        const std::string& raw = lines[at];
        // The trimmed line is used for its content, but the raw one is kept because its first
        // character tells nested lines from top-level ones.
        const std::string line = tessel_trim(raw);
        // Blank lines and comments are skipped before the indentation is looked at, so an
        // unindented comment does not end the alias block.
        if (line.empty() || line[0] == '#') continue;
        if (line.size() > MAX_LINE) {
            tessel_note(pack, "oversized config.yaml line");
            continue;
        }
        // The line is split at the first colon, so a value may contain further colons but a key
        // may not, even within quotes.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            tessel_note(pack, "unsupported config.yaml syntax");
            continue;
        }
        const std::string key = tessel_unquote(line.substr(0, colon));
        const std::string value = tessel_unquote(line.substr(colon + 1));
        if (blank(raw[0])) {
            if (in_aliases) {
                read_alias(pack, key, value, lines, &at);
            } else {
                tessel_note(pack, "unsupported nested config.yaml option: " + key);
            }
            continue;
        }
        // Any unindented key other than Aliases ends the block, and text after "Aliases:" on the
        // same line is ignored.
        in_aliases = key == "Aliases";
        if (!in_aliases) read_top_level(pack, key, value);
    }
}
