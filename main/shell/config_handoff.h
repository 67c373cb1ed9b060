// The configuration records handed to their owners: game.toml (project file), settings.toml
// (user settings, with the broken-file backup), the mod-owned clamps and the environment
// switches read after them. Each record is loaded into a local, copied out and dropped.
#pragma once

#include <cstdint>
#include <string>

#include "main/shell/launch_options.h"
#include "main/shell/startup_state.h"

// Finds and loads the project file (--game, else a game.toml found from the executable) and
// copies its values to their owners. 0 when loaded or when there is none; 1 when it could not be
// loaded (reported).
int handoff_project_file(StartupState* st, const LaunchOptions& o);

// Loads settings.toml beside the executable and lets it override. A file with a syntax error is
// kept under the first free backup name and reported; the run goes on without user settings.
// `o` receives the configured BIOS path when the command line gave none.
void handoff_user_settings(StartupState* st, LaunchOptions* o);

// Arms the game options of game_options.toml beside the project file (only with one), persisted
// in the writable-state folder as "<game id>.options".
void handoff_game_options(const StartupState* st);

// The mod-owned clamps, then the environment switches that may turn values on again.
void apply_mod_owned_clamps(void);
void apply_environment_switches(void);

// ---- The rules, for the tests ----

// "<path>.bad", else "<path>.bad.1", "<path>.bad.2", ...: the first name not taken, so an older
// backup is never overwritten.
std::string settings_backup_name(const std::string& path);
// A pad hotkey value from settings.toml: 1..26, 100..111 and above 1000 are kept, 0 turns the
// hotkey off, anything else gives the default.
int pad_hotkey_value(int value, int fallback);
// PSX_GTE_FOV_SCALE: a whole decimal number (trailing blanks allowed) above 0 and at most 8.
bool parse_fov_scale(const char* text, double* out);
// PSX_VSYNC: only -1, 0, 1 and 2, as a whole decimal number.
bool parse_vsync_switch(const char* text, int* out);
// The overlay region from the game's load address and text size, the project's floor and the
// PSX_OVERLAY_REGION_FLOOR text (any C base); addresses are masked to physical. Leaves the
// values unchanged where no rule applies.
void overlay_region_from(uint32_t load_address, uint32_t text_size, bool has_floor, uint32_t floor,
                         const char* env_floor, uint32_t* text_lo, uint32_t* region_floor);
