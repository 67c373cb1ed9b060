// The command line: the launch options the start-up sequence consumes (it sets the three launch
// flags every part of the host reads), and the reader of path-valued options that rejoins a path a shell
// split at its spaces.
#pragma once

#include <cstdint>
#include <string>

#include "main/frontend/frontend_settings.h"  // the launch flags, g_headless and its siblings
#include "main/frontend/netplay.h"

struct LaunchOptions {
    std::string bios_path = "bios/OpenBIOS.BIN";
    bool bios_given = false;
    std::string bios_test_token;  // tests only: the --bios image counts as a known model of this token
    bool game_given = false;
    std::string game_path;
    bool disc_given = false;
    std::string disc_path;
    bool memcard_dir_given = false;
    std::string memcard_dir;
    bool window_title_given = false;
    std::string window_title;
    bool pad_script_given = false;  // headless pad input by frame
    std::string pad_script;
    bool frame_limit_given = false;  // --frames: vertical blanks to run, then the orderly shutdown
    bool frame_limit_bad = false;    // its value is missing or not a whole number from 1 up
    uint64_t frame_limit = 0;
    std::string frame_limit_text;
    int renderer_request = -1;      // -1 none, 0 software, 1 OpenGL, 2 Vulkan
    bool debug_port_given = false;  // --debug-port: start the debug command server
    bool debug_port_bad = false;    // its value is missing or not a whole number from 0 to 65535
    int32_t debug_port = 0;         // 0 keeps the server's own port
    std::string debug_port_text;
    PsxNetplayConfig netplay{};
};

// The value of the path option at argv[*index] (its value is at *index + 1, which the caller
// checked exists): the longest run of following arguments, joined with single spaces, that names
// an existing entry, stopping before an argument that begins with "--"; the single next argument
// when no run does. *index is left on the last argument consumed.
std::string read_path_option(int argc, char** argv, int* index);

// Fills `o` from the arguments after the program name. Never fails: unknown options, missing
// values and unknown renderer words are ignored; the first positional argument is the BIOS path.
// A bad --frames or --debug-port value only sets frame_limit_bad or debug_port_bad, which the
// start-up refuses. Sets the launch
// flags. The netplay configuration must already hold its defaults.
void launch_parse_command_line(int argc, char** argv, LaunchOptions* o);

// True when an argument after the program name equals `name`.
bool launch_has_switch(int argc, char** argv, const char* name);
