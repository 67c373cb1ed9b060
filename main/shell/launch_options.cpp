/*
 * One left-to-right pass turns the command line into LaunchOptions, while the headless and
 * hidden-window switches go straight to the frontend's own flags. Each option with a value moves
 * the loop index onto the last argument it used, so the next round starts behind it. Paths go
 * through read_path_option, which rejoins names split at spaces by testing what exists on disk. A
 * bad debug port or frame count is only marked here, with its text kept for the caller.
 */
#include "main/frontend/shell_handoff.h"
#include "main/shell/launch_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

bool entry_exists(const std::string& path) {
    // With an error code the check answers false for a path it cannot examine, instead of
    // throwing.
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(std::filesystem::path(path), ec);
}

void copy_address(char* dst, size_t size, const char* text) {
    std::snprintf(dst, size, "%s", text);  // at most size - 1 characters kept
}

// Decimal digits only, 0 up to the largest 64-bit number; false for anything else.
bool parse_whole_number(const char* text, uint64_t* out) {
    // Empty text is refused, which is how a missing option value ends up marked bad.
    if (!*text) return false;
    uint64_t n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tested before multiplying, so n never wraps. For 18446744073709551615 the last step has
        // n = 1844674407370955161 and digit 5, which just passes; a last digit of 6 lowers the
        // limit by one and is refused.
        if (n > (UINT64_MAX - digit) / 10) return false;
        n = n * 10 + digit;
    }
    *out = n;
    return true;
}

// 1 up to the largest 64-bit count.
bool parse_frame_count(const char* text, uint64_t* out) {
    uint64_t n = 0;
    if (!parse_whole_number(text, &n) || n == 0) return false;
    *out = n;
    return true;
}

}  // namespace

// Expects *index on the option with at least one argument after it, and leaves it on the last
// argument used. The longest joined text that exists wins: for "--disc My Game.cue --headless",
// "My" is not found, "My Game.cue" is, and the index stops on "Game.cue". Words are rejoined with
// a single space.
std::string read_path_option(int argc, char** argv, int* index) {
    const int first = *index + 1;
    std::string candidate = argv[first];
    std::string best;
    int last = first;
    bool found = false;
    if (entry_exists(candidate)) {
        best = candidate;
        found = true;
    }
    for (int i = first + 1; i < argc; ++i) {
        // Only a double dash ends the search, so the lone dash in "A - B.cue" remains part of the
        // name.
        if (std::strncmp(argv[i], "--", 2) == 0) break;
        candidate += ' ';
        candidate += argv[i];
        if (entry_exists(candidate)) {
            best = candidate;
            last = i;
            found = true;
        }
    }
    // If nothing exists, the first word alone is the path and the index stays on it; the words
    // after it are then parsed as arguments of their own.
    if (!found) best = argv[first];
    *index = last;
    return best;
}

bool launch_has_switch(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

void launch_parse_command_line(int argc, char** argv, LaunchOptions* o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool has_value = i + 1 < argc;
        // An option that needs a value but stands last does not match, and so falls through to the
        // ignored options.
        auto is = [&](const char* name, bool takes_value) {
            return std::strcmp(a, name) == 0 && (!takes_value || has_value);
        };
        if (is("--bios", true)) {
            o->bios_path = read_path_option(argc, argv, &i);
            o->bios_given = true;
        } else if (is("--bios-test-token", true)) {
            o->bios_test_token = argv[++i];
        } else if (is("--game", true)) {
            o->game_path = read_path_option(argc, argv, &i);
            o->game_given = true;
        } else if (is("--disc", true)) {
            o->disc_path = read_path_option(argc, argv, &i);
            o->disc_given = true;
        } else if (std::strcmp(a, "--debug-port") == 0) {
            o->debug_port_given = true;
            o->debug_port_text = has_value ? argv[++i] : "";
            uint64_t port = 0;
            // 0 to 65535 is accepted. "70000" sets the bad mark and leaves the port at 0, so the
            // mark has to be checked before the number is used.
            o->debug_port_bad = !parse_whole_number(o->debug_port_text.c_str(), &port) || port > 65535;
            o->debug_port = o->debug_port_bad ? 0 : static_cast<int32_t>(port);
        } else if (is("--memcard-dir", true)) {
            o->memcard_dir = read_path_option(argc, argv, &i);
            o->memcard_dir_given = true;
        } else if (is("--pad-script", true)) {
            o->pad_script_given = true;
            o->pad_script = read_path_option(argc, argv, &i);
        } else if (std::strcmp(a, "--frames") == 0) {
            // Takes its value even when it is missing, so that a run meant to end is never endless.
            o->frame_limit_given = true;
            o->frame_limit_text = has_value ? argv[++i] : "";
            o->frame_limit_bad = !parse_frame_count(o->frame_limit_text.c_str(), &o->frame_limit);
        } else if (is("--renderer", true)) {
            // A name other than these three leaves the earlier request unchanged.
            const char* v = argv[++i];
            if (std::strcmp(v, "software") == 0)
                o->renderer_request = 0;
            else if (std::strcmp(v, "opengl") == 0)
                o->renderer_request = 1;
            else if (std::strcmp(v, "vulkan") == 0)
                o->renderer_request = 2;
        } else if (is("--window-title", true)) {
            o->window_title = argv[++i];
            o->window_title_given = true;
        } else if (is("--netplay-query", true)) {
            // The value is stepped over so that it is not mistaken for the positional BIOS path.
            ++i;
        } else if (is("--launcher", false) || is("--no-launcher", false)) {
        } else if (is("--headless-opengl", false)) {
            frontend_set_headless(1);
            frontend_set_headless_opengl(1);
        } else if (is("--headless", false)) {
            frontend_set_headless(1);
        } else if (is("--hidden-window", false)) {
            frontend_set_hidden_window(1);
        } else if (is("--netplay", false)) {
            o->netplay.enabled = 1;
        } else if (is("--net-slot", true)) {
            // Each of the net options that fill in the netplay record also switches netplay on, so
            // --netplay is not needed beside them.
            o->netplay.enabled = 1;
            o->netplay.slot = std::atoi(argv[++i]);
        } else if (is("--net-input-player", true)) {
            o->netplay.enabled = 1;
            o->netplay.input_player = std::atoi(argv[++i]);
        } else if (is("--net-bind", true)) {
            o->netplay.enabled = 1;
            copy_address(o->netplay.bind, sizeof o->netplay.bind, argv[++i]);
        } else if (is("--net-peer", true)) {
            o->netplay.enabled = 1;
            copy_address(o->netplay.peer, sizeof o->netplay.peer, argv[++i]);
        } else if (is("--net-delay", true)) {
            o->netplay.enabled = 1;
            o->netplay.delay = std::atoi(argv[++i]);
        } else if (is("--net-session-id", true)) {
            o->netplay.enabled = 1;
            o->netplay.session_id = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a[0] == '-') {
            // unknown options are ignored
        } else if (!o->bios_given) {
            // The first bare argument is the BIOS unless one was already given. It is taken as a
            // single word, without the joining that --bios does, and a later --bios still replaces
            // it.
            o->bios_path = a;
            o->bios_given = true;
        } else {
            std::fprintf(stderr, "morvex: ignoring unexpected positional argument after BIOS selection: %s\n", a);
        }
    }
}
