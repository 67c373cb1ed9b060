// Keyboard-to-pad bindings of five players: for each of the 24 pad controls (16 buttons and
// the eight stick directions) a primary and an optional alternate key or mouse button, read
// from and written to keybinds.ini. Codes: 0 unbound, 1..511 an SDL scancode, 513..517 a
// mouse button (512 plus SDL's button number). Players are 1..5, rows 0..23.
#pragma once

#include <cstdint>

inline constexpr int PSX_KEYBINDS_PLAYERS = 5;
inline constexpr int PSX_KEYBINDS_ROWS = 24;
inline constexpr int32_t PSX_KEYBIND_MOUSE1 = 513;
inline constexpr int32_t PSX_KEYBIND_MOUSE5 = 517;

typedef int32_t PsxKeybindRecord[PSX_KEYBINDS_ROWS];

// Reads keybinds.ini from the folder `path` names: a path ending in a separator or naming
// an existing folder is that folder; any other path names a file (the program) and its
// folder is used; a bare name without a folder, null or empty means the executable's folder.
// A missing file is written from the current bindings. A resulting path over 1,023 bytes is
// refused: nothing is read or written.
void psx_keybinds_init(const char* path);
// Writes the file from the current bindings (to "keybinds.ini" in the working folder when
// init never ran). The old file stays whole if the write fails.
void psx_keybinds_save(void);
// The path in use; empty before init or after a refused path.
const char* psx_keybinds_path(void);

PsxKeybindRecord* psx_keybinds_get(void);  // the five primary records
// Pad button word of the player, active low; 0xFFFF for a null state or another player.
uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player);
// Sets the stick bytes of held directions (0 or 255); leaves the others as they were.
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t* lx, uint8_t* ly, uint8_t* rx, uint8_t* ry);
bool psx_keybinds_dpad_active(const uint8_t* keys, int player);
// Copies the 512 host key flags less those suppressed for player 1 (all 0 for a null input).
void psx_keybinds_host_keys(const uint8_t* keys, uint8_t* out);

int psx_keybinds_button_count(void);
const char* psx_keybinds_button_name(int row);   // "?" above 23
const char* psx_keybinds_button_label(int row);  // "?" above 23
int32_t psx_keybinds_get_button(int player, int row);
int32_t psx_keybinds_get_button_alt(int player, int row);
// Binding a code removes it from every other control of the player, so one key never stands
// for two controls. Calls with another player or row do nothing.
void psx_keybinds_set_button(int player, int row, int32_t code);
void psx_keybinds_set_button_alt(int player, int row, int32_t code);
void psx_keybinds_reset_player(int player);

// A suppressed key (code 1..517) does not act for the player until it has been released.
void psx_keybinds_suppress_control(int player, int32_t code);
void psx_keybinds_release_control(int player, int32_t code);
bool psx_keybinds_control_suppressed(int player, int32_t code);

// Code of a key or mouse-button name (SDL's scancode names and a few aliases); 0 unknown.
int32_t name_to_scancode(const char* name);
