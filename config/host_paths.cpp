/*
 * Works out file locations from names: a BIOS image near the path given, the project folder above
 * a configuration file, and the stem for output names. The BIOS search reduces a path to a model
 * token and compares it with the tokens of neighbouring files. File system errors count as "not
 * there" instead of throwing, so callers get a fallback path. Nothing is kept between calls.
 */
#include "config/host_paths.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string forward_slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Changes only ASCII letters, whatever the locale; other bytes pass through.
std::string ascii_upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The error_code form returns false where the plain one would throw, for example on a folder that
// may not be read.
bool exists_quiet(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_folder_quiet(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The first matching regular file of one folder, visiting names in sorted order so that the
// answer does not depend on the file system's listing order. Empty when none.
fs::path first_bios_match(const fs::path& folder, const std::string& token) {
    if (!is_folder_quiet(folder)) return {};
    std::vector<fs::path> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename());
    // A listing that broke off is discarded, since a choice from part of the names could differ
    // from run to run.
    if (ec) return {};
    std::sort(names.begin(), names.end());
    for (const fs::path& name : names) {
        fs::path candidate = folder / name;
        std::error_code fe;
        // Skips folders that happen to carry a matching name.
        if (!fs::is_regular_file(candidate, fe)) continue;
        if (MorvexV4::bios_name_matches(candidate, token)) return candidate;
    }
    return {};
}

}  // namespace

namespace MorvexV4 {

std::string host_file_name(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string bios_model_token(const fs::path& path) {
    std::string name = host_file_name(path.string());
    size_t dot = name.find_last_of('.');
    // A dot in first place starts the name and not an extension, so ".bin" keeps its text.
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    size_t dash = name.find_last_of('-');
    if (dash != std::string::npos) name = name.substr(dash + 1);
    return ascii_upper(name);
}

bool bios_name_matches(const fs::path& candidate, const std::string& token) {
    // A name ending in "-" before its extension yields an empty token, which would otherwise match
    // every other such name.
    if (token.empty()) return false;
    std::string name = host_file_name(candidate.string());
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = ascii_lower(name.substr(dot));
    if (ext != ".bin" && ext != ".rom") return false;
    // The comparison is exact and bios_model_token returns upper case, so a token passed in must
    // be upper case too.
    return bios_model_token(candidate) == token;
}

// If "roms/us-1001.bin" does not exist, the token "1001" lets "roms/eu-1001.rom" stand in for it.
// Files beside the path win over those in "bios".
fs::path resolve_bios_rom(const fs::path& path) {
    if (path.empty()) return path;
    fs::path p(forward_slashes(path.string()));
    if (exists_quiet(p) && !is_folder_quiet(p)) return path;
    std::string token = bios_model_token(p);
    fs::path parent = p.parent_path();
    // A bare file name has an empty parent, which cannot be listed; "." searches the current
    // folder.
    if (parent.empty()) parent = ".";
    fs::path found = first_bios_match(parent, token);
    if (found.empty()) found = first_bios_match(parent / "bios", token);
    return found.empty() ? path : found;
}

fs::path find_project_root(const fs::path& config_path) {
    fs::path abs = host_resolve(fs::path(), config_path.string());
    fs::path start = abs.parent_path();
    // Checked before the walk, so a folder with this file is the root even when an ancestor holds
    // a marker.
    if (exists_quiet(start / "licenses" / "morvex-LICENSE")) return start;
    static const char* const kMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};
    fs::path folder = start;
    for (int level = 0; level < 8; ++level) {
        for (const char* marker : kMarkers)
            if (exists_quiet(folder / marker)) return folder;
        fs::path parent = folder.parent_path();
        // The top folder is its own parent, which ends the walk before eight levels are used up.
        if (parent == folder) break;
        folder = parent;
    }
    return start;
}

// Only one ending goes: "GAME.EXE" gives "GAME" and "a.bin.exe" gives "a.bin". The length test
// keeps the subtraction from wrapping on short names.
std::string derive_out_stem(const std::string& name) {
    if (name.size() >= 4) {
        std::string tail = ascii_lower(name.substr(name.size() - 4));
        if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
    }
    return name;
}

}  // namespace MorvexV4
