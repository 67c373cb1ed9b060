// Overlay cache set-up at start-up: where executed overlay code is captured, the loader's cache,
// the compiler toolchain beside the executable, its tier and command, and autocompile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OverlaySetupInput {
    std::string exe_dir;
    std::string project_root;
    std::string game_id;
    bool capture_history = false;
    std::string capture_persist_dir;  // relative to the project root
    uint32_t config_hash = 0;
    std::vector<uint32_t> native_block;
    std::string backend;    // empty: none
    std::string game_file;  // the --game argument as given; empty: none
    bool has_cmd = false;
    std::string cmd;
    bool has_cmd_tcc = false;
    std::string cmd_tcc;
};

// What the set-up decided, for the caller's reports.
struct OverlaySetupResult {
    std::string store_path;
    std::string toolchain;
    uint32_t tier = 0;
    std::vector<std::string> command;  // empty: no command
    bool autocompile = false;
};

// Throws std::runtime_error when capture cannot be given any store path.
OverlaySetupResult overlay_cache_setup(const OverlaySetupInput& in);

// The toolchain's own compiler command for `compiler` ("gcc" or "tcc"), as an argument vector.
std::vector<std::string> compose_overlay_compile_command(const OverlaySetupInput& in, const std::string& store,
                                                         const std::string& compiler, const std::string& gcc_path);

// Removes what compiler runs that were killed left in the cache under `root`: their work folders
// (".build-<pid>-...") and half-written files (".<name>.<pid>.tmp") whose process is gone, and
// work folders without a process id. Folders of a compiler that still runs stay. Answers how
// many it removed. The set-up calls it first.
int overlay_cache_sweep_leftovers(const std::string& root);

// The path named by `text`: itself when absolute, else base/text.
std::string resolve_overlay_capture_path(const std::string& base, const std::string& text);
