// Paths named by configuration files, and the BIOS image a player names.
//
// A path that begins with "/" or "\" is absolute, and so are "C:\x", "C:/x" and share paths;
// "C:x" and "x" are relative. A backslash is a separator wherever a path is joined or split,
// because project files written on other hosts carry them. Nothing else is normalised: no ".."
// folding, no case change, no check that a path exists.
#pragma once

#include <filesystem>
#include <string>

#include "platform/host_path.h"  // host_path_is_absolute, host_resolve

namespace MorvexV4 {

// The path itself when it names an existing file; else the first file, by name, in the path's
// folder and then in its "bios" subfolder whose model token matches (bios_name_matches); else
// the path unchanged, for the caller to report. Never fails.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

// File name without its last extension, cut after its last "-", upper-cased: "scph-1001.bin"
// gives "1001", "scph1001.bin" "SCPH1001".
std::string bios_model_token(const std::filesystem::path& path);

// A ".bin" or ".rom" file (either case) whose model token equals a non-empty token.
bool bios_name_matches(const std::filesystem::path& candidate, const std::string& token);

// The folder of a configuration file that holds "licenses/morvex-LICENSE", else the nearest of
// that folder and its seven ancestors holding ".gitignore", ".git" or "CMakeLists.txt", else the
// file's own folder. Always absolute.
std::filesystem::path find_project_root(const std::filesystem::path& config_path);

// The file name without one final ".bin" or ".exe" (any case).
std::string derive_out_stem(const std::string& file_name);

// The last component of a path whose separators may be "/" or "\".
std::string host_file_name(const std::string& path);

}  // namespace MorvexV4
