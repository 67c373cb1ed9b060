// settings.toml: the player's own settings beside the executable. It overrides the run-time
// defaults of game.toml; environment switches and the command line override it in turn.
// Every key and table is optional. The reader is forgiving: a value of the wrong type or out
// of range is skipped and leaves its presence flag clear, and is listed in `skipped` for the
// start-up to name, as is a key it does not know (`unknown`); a file that cannot be parsed at all
// is reported through `parse_failed`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings_table.h"

namespace MorvexV4 {

// The pad hotkeys a file that names none gets: Back + right stick (rewind), Back + right
// shoulder (save-state menu), Back + left shoulder (fast-forward); the toggle is off.
enum : int32_t {
    HOTKEY_PAD_REWIND_DEFAULT = 1272,
    HOTKEY_PAD_SAVE_STATE_MENU_DEFAULT = 2040,
    HOTKEY_PAD_FAST_FORWARD_DEFAULT = 1528,
    HOTKEY_PAD_FAST_FORWARD_TOGGLE_DEFAULT = 0,
};

// A value the file holds under a key this reader knows, that it skipped: of the wrong type,
// out of range or not one of the key's words. `value` is the value as TOML writes it.
struct SkippedSetting {
    std::string table, key, value;
    bool operator==(const SkippedSetting&) const = default;
};

// A key the file holds that this reader does not know: a misspelt key of a known table
// (`known_table`), a key of a table the file does not take, or a value outside any table
// (`table` empty). `value` is the value as TOML writes it.
struct UnknownSetting {
    std::string table, key, value;
    bool known_table = false;
    bool operator==(const UnknownSetting&) const = default;
};

// Each value is preceded by its presence flag; a consumer looks at a value only when its flag
// is set. Initial values are those of a file that does not name the key.
struct UserSettings {
    bool parse_failed = false;
    std::string read_error;  // the file is there but was not read (not a regular file, too large)
    std::vector<SkippedSetting> skipped;  // in the order the reader met them
    std::vector<UnknownSetting> unknown;  // in the file's order of tables and keys

    bool has_turbo_loads = false;
    bool turbo_loads = false;  // obsolete; never written back
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;
    int32_t aspect_den = 3;  // beside the table's aspect_num, under has_aspect_ratio
    bool has_rewind_pad = false;
    int32_t rewind_pad = HOTKEY_PAD_REWIND_DEFAULT;  // gamepad hotkey codes
    bool has_save_state_menu_pad = false;
    int32_t save_state_menu_pad = HOTKEY_PAD_SAVE_STATE_MENU_DEFAULT;
    bool has_fast_forward_pad = false;
    int32_t fast_forward_pad = HOTKEY_PAD_FAST_FORWARD_DEFAULT;
    bool has_fast_forward_toggle_pad = false;
    int32_t fast_forward_toggle_pad = HOTKEY_PAD_FAST_FORWARD_TOGGLE_DEFAULT;
    bool has_bios_path = false;
    std::filesystem::path bios_path;  // as written: a relative path stays relative
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    int32_t disc_selected = 1;  // 1-based
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_memcard_card1 = false;
    std::filesystem::path memcard_card1;
    bool has_memcard_card2 = false;
    std::filesystem::path memcard_card2;
    bool has_memcard_enable1 = false;
    bool memcard_enable1 = true;
    bool has_memcard_enable2 = false;
    bool memcard_enable2 = true;
    bool has_pad_device[5] = {};
    std::string pad_device[5] = {"keyboard", "none", "none", "none", "none"};
    bool has_pad_mode[5] = {};
    int32_t pad_mode[5] = {1, 1, 1, 1, 1};  // 1 analog, 2 digital
    bool has_pad_deadzone[5] = {};
    int32_t pad_deadzone[5] = {3277, 3277, 3277, 3277, 3277};  // of a full 32767
    bool has_deadzone = false;
    int32_t deadzone = 3277;
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_language = false;
    std::string language = "en";
    bool has_tessaly_timing_mode = false;
    std::string tessaly_timing_mode = "stock";
    bool has_tessaly_timing_extra_early = false;
    int32_t tessaly_timing_extra_early = 0;
    bool has_tessaly_timing_extra_late = false;
    int32_t tessaly_timing_extra_late = 0;

    // The settings of the table (config/settings_table.h) that settings.toml gives.
    MORVEX_SETTINGS(MVX_USER_MEMBER)

    bool operator==(const UserSettings&) const = default;
};

// Per-player key names of [controller], players 1 to 5.
extern const char* const kDevKeys[5];
extern const char* const kAnalogKeys[5];
extern const char* const kModeKeys[5];
extern const char* const kDzKeys[5];

// Never throws. A missing file (or empty path) gives the initial record; a file that cannot be
// parsed sets `parse_failed` and nothing else; one that is not a regular file, is larger than
// 1 MiB or cannot be read sets `read_error` to the reason, naming the file, and nothing else. A table
// name holding something other than a table skips that table.
UserSettings load_user_settings(const std::filesystem::path& path);

// "digital" 2, "analog" and "hybrid" 1 (any ASCII case); anything else the fallback.
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback);
// "digital" for 2, "analog" for any other mode.
const char* pad_mode_to_string(int32_t mode);

// Writes the flagged settings as a complete settings.toml that load_user_settings reads back
// equal. The file holds its old or its new contents at every moment; false (old file kept)
// when a folder or the file cannot be written or a text or path is not valid UTF-8.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);

// `path` relative to `folder` when it is a "/"-rooted path inside it ("." for the folder
// itself); otherwise `path` unchanged. Never fails.
std::filesystem::path relative_to_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// Sets `key = true|false` in the [controller] table of a project file, editing its text in
// place and keeping every other line. A missing file counts as empty; an unreadable one, a
// null or empty key, or a failed write gives false and leaves the file as it was.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value);

}  // namespace MorvexV4
