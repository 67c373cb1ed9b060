/*
 * Finds the launcher's files from the executable's folder and speaks to the player through a file
 * picker and message boxes. The lookups and the remembered-path files share exe_dir_from_argv as
 * their anchor, so a path stored relative to that folder is read back against the same folder. The
 * picker and the box sit behind two replaceable function pointers. Headless and hidden-window runs
 * use neither pointer, which leaves standard error as the only channel. Failed lookups come back
 * as an empty path rather than an exception.
 */
#include "main/shell/runtime_paths.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "config/brindle_port.h"
#include "config/game_options.h"
#include "config/host_keymap.h"
#include "config/host_paths.h"
#include "config/user_settings.h"
#include "main/frontend/shell_handoff.h"
#include "main/shell/launch_options.h"
#include "platform/exe_path.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "platform/sdl_compat.h"
#include "runtime/exec/env_table.h"

namespace {

void default_box(int kind, const char* title, const char* text) { psx_sdl_message_box(kind, title, text); }

// zenity by argument vector: nothing the player chose reaches a shell.
bool zenity_pick(const std::string& title, const PickerFilters& filters, fs::path* out) {
    std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + title};
    for (const auto& f : filters) {
        // The filter separates patterns with semicolons but zenity wants spaces, so {"Disc",
        // "*.cue;*.bin"} is passed as "Disc | *.cue *.bin".
        std::string patterns = f.second;
        for (char& c : patterns)
            if (c == ';') c = ' ';
        argv.push_back("--file-filter=" + f.first + " | " + patterns);
    }
    std::string chosen;
    // zenity exits non-zero when the player cancels. On success it prints the path with a line
    // feed, which has to be stripped or it would become part of the file name.
    if (psx_run_capture(argv, &chosen) != 0) return false;
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    if (chosen.empty()) return false;
    *out = fs::path(chosen);
    return true;
}

// Never null, because launcher_set_box swaps null for default_box. A null s_pick is valid and
// means that zenity is used.
LauncherBoxFn s_box = default_box;
LauncherPickFn s_pick = nullptr;

// Gives an empty path on error. Its parent_path is empty too, so exe_dir_from_argv moves on to its
// next source.
fs::path absolute_of(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? fs::path() : a;
}

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

}  // namespace

void launcher_set_box(LauncherBoxFn fn) { s_box = fn ? fn : default_box; }
void launcher_set_picker(LauncherPickFn fn) { s_pick = fn; }

fs::path exe_dir_from_argv(const char* argv0) {
    const std::string exe = psx_host_exe_path();
    if (!exe.empty()) {
        const fs::path dir = fs::path(exe).parent_path();
        if (!dir.empty()) return dir;
    }
    const char* appimage = env_get("APPIMAGE");
    if (appimage && *appimage) {
        const fs::path dir = absolute_of(appimage).parent_path();
        if (!dir.empty()) return dir;
    }
    // Tried last, because a bare name such as "game" started through PATH would resolve against
    // the current folder.
    if (argv0 && *argv0) {
        const fs::path dir = absolute_of(argv0).parent_path();
        if (!dir.empty()) return dir;
    }
    return fs::path(".");
}

fs::path find_upward(const fs::path& start, const std::string& name) {
    std::error_code ec;
    fs::path cur = fs::absolute(start, ec);
    if (ec) cur = fs::current_path(ec);
    // `start` may name a file, in which case the search begins in the folder holding it. From
    // /opt/game/bin the folders tested are /opt/game/bin, /opt/game, /opt and /.
    if (!fs::is_directory(cur, ec)) cur = cur.parent_path();
    for (;;) {
        if (fs::exists(cur / name, ec)) return cur;
        const fs::path parent = cur.parent_path();
        // The parent of a root is the root itself, so this comparison is what ends the loop at the
        // top.
        if (parent.empty() || parent == cur) return fs::path();
        cur = parent;
    }
}

fs::path resolve_existing_runtime_path(const char* name, const char* argv0) {
    if (!name || !*name) return fs::path();
    const fs::path p(name);
    // A relative name is tested against the current folder first, so an entry there wins over one
    // beside the executable.
    if (path_exists(p)) return p.is_absolute() ? p : absolute_of(p);
    // An absolute name that does not exist has no second place to look, so the searches below
    // serve relative names only.
    if (MorvexV4::host_path_is_absolute(name)) return fs::path();
    const fs::path dir = exe_dir_from_argv(argv0);
    if (path_exists(dir / p)) return absolute_of(dir / p);
    const fs::path up = find_upward(dir, name);
    if (!up.empty()) return absolute_of(up / p);
    return fs::path();
}

fs::path anchor_on_exe_dir(const char* argv0, const fs::path& path) {
    if (path.empty()) return fs::path();
    return MorvexV4::host_resolve(exe_dir_from_argv(argv0), path.string());
}

fs::path sidecar_cfg_path(const char* argv0, const char* file_name) { return exe_dir_from_argv(argv0) / file_name; }

fs::path read_cached_path(const char* argv0, const char* file_name) {
    std::ifstream in(sidecar_cfg_path(argv0, file_name), std::ios::binary);
    if (!in) return fs::path();
    // The file is opened in binary mode, so a line ending in CR LF still carries its CR here and
    // must be trimmed.
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return fs::path();
    return anchor_on_exe_dir(argv0, fs::path(line));
}

void write_cached_path(const char* argv0, const char* file_name, const fs::path& path) {
    std::string text = MorvexV4::relative_to_folder(path, exe_dir_from_argv(argv0)).string();
    for (char& c : text)
        if (c == '\\') c = '/';
    text += '\n';
    const fs::path file = sidecar_cfg_path(argv0, file_name);
    psx_file_replace(file.c_str(), text.data(), text.size(), nullptr, 0);
}

bool pick_runtime_file(const std::string& title, const PickerFilters& filters, fs::path* out, const char* option_name) {
    // An installed picker does not override headless or hidden-window mode. zenity is looked for
    // only when no picker is installed.
    const bool can_ask = !frontend_headless() && !frontend_hidden_window() && (s_pick || psx_program_on_path("zenity"));
    if (!can_ask) {
        std::fprintf(
            stderr,
            "morvex: headless — cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   (or set it in "
            "game.toml).\n",
            title.c_str(), option_name);
        return false;
    }
    return s_pick ? s_pick(title, filters, out) : zenity_pick(title, filters, out);
}

void launcher_message(LauncherMessageKind kind, const std::string& title, const std::string& text) {
    // Written and flushed before the box opens, so the text is already out while the box waits for
    // the player.
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    if (!frontend_headless() && !frontend_hidden_window()) s_box(kind, title.c_str(), text.c_str());
}

void launcher_warning(const std::string& title, const std::string& text) {
    launcher_message(LAUNCHER_WARNING, title, text);
}
