// Overlay cache set-up: runs once, on a worker the start-up waits for.
#include "runtime/overlay/overlay_setup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/exec/env_table.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_compile.h"
#include "runtime/overlay/overlay_loader.h"

namespace fs = std::filesystem;

namespace {

bool env_set(const char* name) {
    // A variable that is set but empty counts as not set.
    const char* v = env_get(name);
    return v && *v;
}

// A string of blanks ends with a equal to b and gives an empty result. The cast to unsigned char
// is needed because std::isspace is undefined for negative char values.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Reads the two capture keys from one environment file. Files anyone but the user could have
// written are not trusted: they would steer where the cache commits its renames.
void read_env_file(const fs::path& file, std::string* caps, std::string* root, std::string* base) {
    const std::string name = file.string();
    if (!psx_file_private_regular(name.c_str())) return;
    std::ifstream in(file);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        // Only the first '=' splits the line, so a value may contain more of them. Lines without
        // one are passed over.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // Strips one pair of matching quotes, so "a b" in quotes becomes a b. The size test keeps
        // a lone quote character from being taken for both ends of a pair.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        // When a key occurs twice the later line wins. Either key also moves base to the folder of
        // this file, so a relative path in it is resolved from there and not from the project
        // root.
        if (key == "PSX_OVERLAY_CAPTURES") {
            *caps = value;
            *base = file.parent_path().string();
        } else if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
            *root = value;
            *base = file.parent_path().string();
        }
    }
}

// An existing entry at the store path must be a capture store (a JSON object), never some other
// file that the store's commit would rename over.
bool usable_store(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link at the store path has its own type
    // and is refused by the regular-file test. A path that does not exist yet is fine, as the
    // store can be created there.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || st.type() == fs::file_type::not_found) return true;
    if (st.type() != fs::file_type::regular) return false;
    std::ifstream in(path, std::ios::binary);
    char c = 0;
    // The first byte that is not white space decides, so the file is not parsed any further.
    while (in.get(c))
        if (!std::isspace(static_cast<unsigned char>(c))) return c == '{';
    return true;  // empty: a store that was never written
}

// Gives the compiler path on the first line of the list, or an empty string when the list, the
// line or the named file is missing. Trailing carriage returns are dropped, so a list with CRLF
// line ends works too.
std::string first_line_gcc(const fs::path& list) {
    std::ifstream in(list);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || !psx_path_exists(line.c_str())) return {};
    return line;
}

}  // namespace

std::string resolve_overlay_capture_path(const std::string& base, const std::string& text) {
    if (fs::path(text).is_absolute()) return text;
    return (fs::path(base) / text).string();
}

std::vector<std::string> compose_overlay_compile_command(const OverlaySetupInput& in, const std::string& store,
                                                         const std::string& compiler, const std::string& gcc_path) {
    const fs::path toolchain = fs::path(in.exe_dir) / "overlay_toolchain";
    // Each element reaches the child as one argument, so paths with spaces need no quoting. The
    // --out-dir folder is the same exe_dir/cache that overlay_cache_setup gives the loader; the
    // two must stay equal or finished code lands where the loader is not looking.
    std::vector<std::string> argv = {
        (toolchain / "python" / "python3").string(),
        (toolchain / "compile_overlays.py").string(),
        "--captures",
        store,
        "--game-toml",
        // The child runs in the project root, not where the --game path was given from.
        in.game_file.empty() ? std::string("game.toml") : fs::absolute(in.game_file).lexically_normal().string(),
        "--recompiler",
        (toolchain / "morvex-game").string(),
        "--runtime-include",
        (toolchain / "include").string(),
        "--project-root",
        toolchain.string(),
        "--out-dir",
        (fs::path(in.exe_dir) / "cache").string(),
    };
    // Passes the runtime's own mode on, so that the code is generated for the mode it will run in.
    if (g_psx_cps_mode) argv.push_back("--cps");
    argv.push_back("--compiler");
    argv.push_back(compiler);
    // Without a listed path no --gcc is passed, and the choice of gcc is left to the script.
    if (compiler == "gcc" && !gcc_path.empty()) {
        argv.push_back("--gcc");
        argv.push_back(gcc_path);
    }
    if (compiler == "tcc") {
        argv.push_back("--tcc");
        argv.push_back((toolchain / "tcc" / "tcc").string());
    }
    return argv;
}

namespace {

// The process id a leftover's name carries: ".build-<pid>-..." or ".<name>.<pid>.tmp"; 0 for
// none, -1 when the name is no leftover of a compiler run.
int leftover_pid(const std::string& name) {
    auto digits = [](const std::string& t) {
        // Nine digits at most keeps the number within an int: 999999999 fits, while ten digits
        // might not. Anything that is not a plain number gives 0.
        if (t.empty() || t.size() > 9) return 0;
        for (char c : t)
            if (c < '0' || c > '9') return 0;
        return std::atoi(t.c_str());
    };
    if (name.rfind(".build-", 0) == 0) {
        // For ".build-1234-x" the search starts after the seven characters of the prefix, finds
        // the dash at 11 and reads 1234. Without a second dash the folder carries no process id.
        const size_t dash = name.find('-', 7);
        return dash == std::string::npos ? 0 : digits(name.substr(7, dash - 7));
    }
    // For ".foo.so.77.tmp" the part after the last dot of the stem is 77. A name such as
    // ".foo.tmp" has no number there and gives -1, so unlike a work folder it is kept.
    if (name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0) {
        const std::string stem = name.substr(0, name.size() - 4);
        const size_t dot = stem.rfind('.');
        const int pid = dot == std::string::npos ? 0 : digits(stem.substr(dot + 1));
        return pid > 0 ? pid : -1;
    }
    return -1;
}

}  // namespace

int overlay_cache_sweep_leftovers(const std::string& root) {
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec)) return 0;
    // Paths are collected first and deleted after the walk, because removing entries under a
    // running recursive iterator could upset it.
    std::vector<fs::path> doomed;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Limits how deep the walk goes: entries at depth 9 are neither examined nor entered.
        if (it.depth() > 8) {
            it.disable_recursion_pending();
            continue;
        }
        const int pid = leftover_pid(it->path().filename().string());
        // Id 0 has no process to ask about, so such an entry goes at once. The folder of a live
        // process stays, but the walk still enters it and judges what is inside by name.
        if (pid < 0 || (pid > 0 && psx_process_alive(pid))) continue;
        doomed.push_back(it->path());
        // A doomed folder is removed whole, so its contents need no entries of their own.
        it.disable_recursion_pending();
    }
    int removed = 0;
    for (const fs::path& p : doomed) {
        std::error_code rm;
        // Counts top-level leftovers, not the files in them. An entry that has already gone or
        // could not be fully removed is not counted.
        if (fs::remove_all(p, rm) > 0 && !rm) ++removed;
    }
    return removed;
}

// Works in order: capture store, history, cache folder, loader, tier, command, autocompile.
// Problems with folders or commands are printed and the set-up goes on with a fallback or without
// that feature; the one explicit throw is for a capture path that even the fallback cannot
// provide.
OverlaySetupResult overlay_cache_setup(const OverlaySetupInput& in) {
    OverlaySetupResult out;
    const fs::path exe(in.exe_dir);
    const std::string cache_root = (exe / "cache").string();
    const std::string fallback = (exe / "overlay_captures.json").string();

    // Capture keys: the environment, else the small env files of the project root and the
    // executable's folder.
    std::string caps = env_set("PSX_OVERLAY_CAPTURES") ? env_get("PSX_OVERLAY_CAPTURES") : "";
    std::string root = env_set("PSX_OVERLAY_CAPTURE_ROOT") ? env_get("PSX_OVERLAY_CAPTURE_ROOT") : "";
    std::string base = in.project_root;
    // The files are read only when neither key came from the environment, and the first file that
    // yields either key ends the search. Values from the environment are resolved against the
    // project root.
    if (caps.empty() && root.empty()) {
        const fs::path candidates[] = {fs::path(in.project_root) / ".morvex.env", fs::path(in.project_root) / ".env",
                                       exe / ".morvex.env"};
        for (const fs::path& c : candidates) {
            read_env_file(c, &caps, &root, &base);
            if (!caps.empty() || !root.empty()) break;
        }
    }
    // An explicit store path beats the root, and the root beats the fallback beside the
    // executable. With base /p, root caps and game id G1 the store is
    // /p/caps/G1/overlay_captures.json.
    std::string store = fallback;
    if (!caps.empty())
        store = resolve_overlay_capture_path(base, caps);
    else if (!root.empty())
        store = (fs::path(resolve_overlay_capture_path(base, root)) / in.game_id / "overlay_captures.json").string();
    if (store != fallback) {
        const std::string parent = fs::path(store).parent_path().string();
        std::string err;
        // The parent folder is made first, then the entry itself is judged. Either failure returns
        // to the fallback.
        if (psx_make_dirs_private(parent.c_str(), &err) != 0) {
            std::fprintf(stderr, "morvex: cannot create overlay capture store %s: %s\n", parent.c_str(), err.c_str());
            store = fallback;
        } else if (!usable_store(store)) {
            std::fprintf(stderr,
                         "morvex: overlay capture store %s names a file that is not a capture store; using %s\n",
                         store.c_str(), fallback.c_str());
            store = fallback;
        } else {
            store = fs::path(store).lexically_normal().string();
        }
    }
    // A refused path is tried once more with the fallback. If that is refused too, there is
    // nowhere left to capture to.
    if (!overlay_capture_set_path(store.c_str())) {
        store = fallback;
        if (!overlay_capture_set_path(store.c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    out.store_path = store;
    overlay_capture_set_enabled(1);
    std::printf("morvex: additive overlay capture store = %s (+ .d history)\n", store.c_str());

    // A null folder with the flag at 1 keeps history on without a persistent folder. That is also
    // what remains when the chosen folder cannot be created.
    if (!in.capture_history) {
        overlay_capture_configure_history(0, nullptr, in.game_id.c_str());
    } else if (in.capture_persist_dir.empty()) {
        overlay_capture_configure_history(1, nullptr, in.game_id.c_str());
    } else {
        const std::string h = (fs::path(in.project_root) / in.capture_persist_dir).string();
        std::string err;
        if (psx_make_dirs_private(h.c_str(), &err) == 0) {
            overlay_capture_configure_history(1, h.c_str(), in.game_id.c_str());
        } else {
            std::fprintf(stderr, "morvex: cannot create overlay capture history %s: %s\n", h.c_str(), err.c_str());
            overlay_capture_configure_history(1, nullptr, in.game_id.c_str());
        }
    }

    std::string cache_err;
    if (psx_make_dirs_private(cache_root.c_str(), &cache_err) != 0)
        std::fprintf(stderr, "morvex: cannot create overlay cache %s: %s\n", cache_root.c_str(), cache_err.c_str());
    // Swept before the loader opens the cache and before autocompile can start, so neither meets
    // the remains of a dead run.
    if (const int n = overlay_cache_sweep_leftovers(cache_root))
        std::printf("morvex: removed %d leftover%s of a compiler run that was stopped from %s\n", n, n == 1 ? "" : "s",
                    cache_root.c_str());
    overlay_loader_init(cache_root.c_str(), in.game_id.c_str(), in.config_hash);
    for (uint32_t a : in.native_block) overlay_loader_native_block_add(a);
    if (!in.native_block.empty())
        std::printf("morvex: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");
    // Automatic capture starts off and is switched on below only once autocompile has accepted a
    // command.
    overlay_autocapture_set_enabled(0);

    const fs::path toolchain = exe / "overlay_toolchain";
    out.toolchain = toolchain.string();
    const fs::path interpreter = toolchain / "python" / "python3";
    const bool have_interpreter = psx_path_exists(interpreter.c_str()) != 0;
    const std::string gcc_path = first_line_gcc(toolchain / "compiler.txt");
    // Two things are needed: a way to run the compile step (the bundled interpreter or a
    // configured command) and a compiler (one detected, or the one listed in compiler.txt). A
    // configured command alone is not enough.
    const bool available = (have_interpreter || in.has_cmd) && (autocompile_toolchain_available() || !gcc_path.empty());
    const char* backend = in.backend.empty() ? nullptr : in.backend.c_str();
    out.tier = overlay_backend_resolve(backend, available ? 1 : 0);

    std::string text;  // an explicit command, split into words below
    const char* source = nullptr;
    // In either tier a configured command comes before the bundled toolchain. With neither,
    // command stays empty and source stays null, which leaves autocompile off unless the
    // environment supplies a command.
    if (out.tier == OVERLAY_BACKEND_TCC) {
        if (in.has_cmd_tcc) {
            text = in.cmd_tcc;
            source = "game.toml [runtime] overlay_autocompile_cmd_tcc";
        } else if (have_interpreter) {
            out.command = compose_overlay_compile_command(in, store, "tcc", gcc_path);
            std::printf("morvex: tcc tier using bundled toolchain (%s)\n", out.toolchain.c_str());
        } else {
            std::printf("morvex: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        out.toolchain.c_str());
        }
    } else if (in.has_cmd) {
        text = in.cmd;
        source = "game.toml [runtime] overlay_autocompile_cmd";
    } else if (have_interpreter) {
        out.command = compose_overlay_compile_command(in, store, "gcc", gcc_path);
        std::printf("morvex: gcc tier using bundled toolchain (%s) with %s\n", out.toolchain.c_str(),
                    gcc_path.empty() ? "gcc from PATH" : gcc_path.c_str());
    }
    // The environment wins over both tiers. Setting source sends its text through the split below,
    // even when a bundled command was already composed.
    if (env_set("PSX_OVERLAY_AUTOCOMPILE_CMD")) {
        text = env_get("PSX_OVERLAY_AUTOCOMPILE_CMD");
        source = "PSX_OVERLAY_AUTOCOMPILE_CMD";
        std::printf("morvex: overlay autocompile command overridden by environment\n");
    }
    if (source) {
        std::string err;
        if (!psx_split_command(text.c_str(), &out.command, &err)) {
            std::fprintf(stderr, "morvex: overlay autocompile command from %s: %s; autocompile DISABLED.\n", source,
                         err.c_str());
            // Cleared so that a bundled command composed earlier cannot run in place of an
            // override that failed to parse.
            out.command.clear();
        }
    }
    // Its own rule, not the on/off words: any value but a leading 0 turns autocompile off, "no" too.
    const char* off = env_get("PSX_OVERLAY_AUTOCOMPILE_OFF");
    if (off && *off && off[0] != '0') {
        std::printf("morvex: overlay autocompile disabled by environment\n");
    } else if (!out.command.empty() || source) {
        autocompile_set_cache_paths(cache_root.c_str(), store.c_str());
        const std::string cwd =
            env_set("PSX_OVERLAY_AUTOCOMPILE_CWD") ? env_get("PSX_OVERLAY_AUTOCOMPILE_CWD") : in.project_root;
        if (autocompile_configure(out.command, cwd.c_str(), source ? source : "the bundled toolchain")) {
            // Reached only when the configuration was accepted, so capture, the result flag and
            // the message agree.
            overlay_autocapture_set_enabled(1);
            out.autocompile = true;
            std::printf("morvex: overlay autocompile enabled (%s); cache=%s; captures=%s\n",
                        overlay_backend_name(out.tier), cache_root.c_str(), store.c_str());
        }
    }
    // Takes the same backend and availability as the tier resolution above, so both decide from
    // the same input.
    code_provider_init(backend, available ? 1 : 0);
    // Output to a pipe or file is buffered, so the start-up lines are pushed out now.
    std::fflush(stdout);
    return out;
}
