// Which disc image the session mounts: the sources in their order (command line, configured
// path, remembered path, picker), the identity check of every candidate, and the disc roster of
// a game with several discs.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "main/shell/runtime_paths.h"

// Upper-cased file stem of each roster image -> its serial (roster entries with a serial only).
extern std::unordered_map<std::string, std::string> g_disc_serials;
// The game's title in pickers and dialogs; "Morvex" until the project file names one.
extern std::string s_picker_game_name;

// ASCII-upper-cased file name without folder and last extension.
std::string disc_stem_upper(const std::string& path);
// 0-based roster position whose stem matches the path's, or -1 (an empty path matches nothing).
int roster_index_for_disc(const std::vector<std::string>& roster, const std::string& path);
// The configured path when its stem is roster image `number`'s; else that roster image. Unchanged
// with fewer than two images or a number outside the roster.
std::string resolve_selected_disc(const std::vector<std::string>& roster, int number, const std::string& configured);
// The file that will be mounted for the path (a cue's image, a raw image's owning cue, a CHD).
std::string normalize_disc_path_for_launch(const std::string& path);
std::string expected_serial_for_disc(const std::string& path, const std::string& configured_serial);
// Reads the image's identity: an image that does not open is refused with "Disc Image Not
// Found"; one without an ISO9660 volume or the expected serial is accepted after "Disc Image
// Warning".
bool validate_disc_for_launch(const std::string& path, const std::string& configured_serial);
// The disc really mounted for the chosen one (a mod's derived disc, else the same).
std::string session_disc_path(const std::string& stock);

struct DiscChoiceInput {
    const char* argv0;
    bool disc_given;  // --disc with a non-empty value
    std::string cli_disc;
    bool have_project;            // a game.toml is in use
    std::string configured_disc;  // from settings.toml or the roster
    std::string configured_serial;
};
// The chosen disc, or empty (the caller ends the run when a project file is in use).
std::string choose_disc_for_launch(const DiscChoiceInput& in);
