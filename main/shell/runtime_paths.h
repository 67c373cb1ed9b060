// Where the launcher finds its files: the executable's folder and the searches from it, the two
// files that remember the last disc and BIOS chosen ("disc.cfg", "bios.cfg"), the file picker and
// the launcher's messages. Everything is found relative to the executable, not the current folder.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// Folder of the running executable; never empty ("." at worst). Recomputed on every call.
fs::path exe_dir_from_argv(const char* argv0);
// First folder from `start` upward that holds an entry named `name`; empty when none.
fs::path find_upward(const fs::path& start, const std::string& name);
// An existing entry for `name`: as given, beside the executable, or in a folder above it;
// absolute; empty when none.
fs::path resolve_existing_runtime_path(const char* name, const char* argv0);
// Empty for an empty path; otherwise the path resolved against the executable folder.
fs::path anchor_on_exe_dir(const char* argv0, const fs::path& path);
fs::path sidecar_cfg_path(const char* argv0, const char* file_name);
// The remembered path (first line, anchored on the executable folder), or empty.
fs::path read_cached_path(const char* argv0, const char* file_name);
// Remembers `path`: relative to the executable folder when inside it, with forward slashes and
// one line feed. The file is replaced whole, so a failed write keeps the earlier choice; a file
// that cannot be written is not reported.
void write_cached_path(const char* argv0, const char* file_name, const fs::path& path);

using PickerFilters = std::vector<std::pair<std::string, std::string>>;  // description, "*.a;*.b"
// Asks the player for a file. Headless, with a hidden window, or without a picker program:
// prints how to give the file on the command line and returns false. True with `out` set when a
// file was chosen; false (and `out` untouched) when cancelled.
bool pick_runtime_file(const std::string& title, const PickerFilters& filters, fs::path* out, const char* option_name);

enum LauncherMessageKind { LAUNCHER_INFO = 0, LAUNCHER_WARNING = 1 };
// Writes "title: text" on standard error, then shows a box unless headless or hidden.
void launcher_message(LauncherMessageKind kind, const std::string& title, const std::string& text);
void launcher_warning(const std::string& title, const std::string& text);

// Replaces what shows the box and what runs the picker (tests; null restores the default).
typedef void (*LauncherBoxFn)(int kind, const char* title, const char* text);
typedef bool (*LauncherPickFn)(const std::string& title, const PickerFilters& filters, fs::path* out);
void launcher_set_box(LauncherBoxFn fn);
void launcher_set_picker(LauncherPickFn fn);
