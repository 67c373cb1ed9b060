/*
 * Maps keyboard keys and mouse buttons to the controls of each player's pad, with a first and an
 * optional second binding per control. psx_keybinds_init chooses the INI file and reads it, or
 * writes one when none exists; later rebinding changes memory only, until psx_keybinds_save. Each
 * poll takes the host's key flags and produces the pad's button word or stick positions, leaving
 * out suppressed codes. All state is static and unlocked, and polling changes it too, because a
 * suppression mark is cleared when its key is seen released. Callers count players from 1, the
 * tables from 0.
 */
#include "config/keybinds.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/exe_path.h"
#include "platform/file_replace.h"
#include "platform/input_file.h"
#include "platform/sdl_compat.h"

namespace {

// The name is the key in the INI file and must be lower case, because read_ini lowers what it
// reads before comparing. The label is for display.
struct ButtonRow {
    const char* name;
    const char* label;
    uint16_t pad_bit;  // 0 for stick directions
};

// The position is the row number used by the binding records, the defaults and the ROW_ constants.
// Rows 0 to 3 are the d-pad, 0 to 15 have one pad bit each, and 16 to 23 are stick directions, so
// reordering means changing all of these together.
const ButtonRow s_buttons[PSX_KEYBINDS_ROWS] = {
    {"up", "Up", 0x0010},           {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},       {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000}, {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},   {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},           {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},           {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},   {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},     {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},     {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0}, {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},     {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0}, {"rs_right", "R-Stick Right", 0},
};

enum {
    // Must equal the position of "ls_up" in s_buttons; the rest count on from it.
    ROW_LS_UP = 16,
    ROW_LS_DOWN,
    ROW_LS_LEFT,
    ROW_LS_RIGHT,
    ROW_RS_UP,
    ROW_RS_DOWN,
    ROW_RS_LEFT,
    ROW_RS_RIGHT,
};

// SDL scancodes in row order. An arrow key therefore presses the d-pad and pushes the left stick
// at once; the right stick starts unbound.
const PsxKeybindRecord s_default_binds = {
    82, 81,  80, 79,  // arrows
    27, 22,  29, 4,   // X S Z A
    20, 26,  8,  21,  // Q W E R
    23, 28,           // T Y
    40, 229,          // Return, Right Shift
    82, 81,  80, 79,  // the arrows drive the left stick too
    0,  0,   0,  0,
};

// One more than 517, the highest code in the alias table, so that any code can index s_suppressed
// directly.
constexpr int kCodes = 518;
constexpr size_t kMaxPath = 1023;

PsxKeybindRecord s_binds[PSX_KEYBINDS_PLAYERS];
// Second bindings, kept apart so that the record psx_keybinds_get hands out has one code per row.
// Zero means none in both tables.
PsxKeybindRecord s_alt_binds[PSX_KEYBINDS_PLAYERS];
bool s_suppressed[PSX_KEYBINDS_PLAYERS][kCodes];
std::string s_ini_path;
// While set, psx_keybinds_save writes nothing.
bool s_path_refused;

// Fills the first bindings at program start, so polling works before psx_keybinds_init, and a file
// that names only some controls leaves the others at their defaults.
struct InitDefaults {
    InitDefaults() {
        for (auto& r : s_binds) std::memcpy(r, s_default_binds, sizeof(r));
    }
} s_init_defaults;

const char* const kHeader =
    "# Morvex Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

bool valid_player(int player) { return player >= 1 && player <= PSX_KEYBINDS_PLAYERS; }
bool valid_row(int row) { return row >= 0 && row < PSX_KEYBINDS_ROWS; }

const char* scancode_to_name(int32_t code) {
    static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    if (code == 0) return "None";
    if (code >= PSX_KEYBIND_MOUSE1 && code <= PSX_KEYBIND_MOUSE5) return kMouse[code - PSX_KEYBIND_MOUSE1];
    const char* n = psx_sdl_scancode_name(code);
    return (n && *n) ? n : "None";
}

// Keyboard codes index the caller's flags; mouse buttons are asked of SDL, so they are not part of
// `keys`. Mouse2 tests bit 1 of the button mask. Code 0 is never pressed.
bool pressed(const uint8_t* keys, int32_t code) {
    if (code >= 1 && code <= 511) return keys[code] != 0;
    if (code >= PSX_KEYBIND_MOUSE1 && code <= PSX_KEYBIND_MOUSE5)
        return (psx_sdl_mouse_buttons() >> (code - PSX_KEYBIND_MOUSE1)) & 1u;
    return false;
}

// One binding of a row: a suppressed code does not count, and its mark goes once released.
bool binding_held(const uint8_t* keys, int p, int32_t code) {
    // Keeps the index inside the player's row of s_suppressed and lets unbound rows return at
    // once.
    if (code < 1 || code > PSX_KEYBIND_MOUSE5) return false;
    bool down = pressed(keys, code);
    if (s_suppressed[p][code]) {
        if (!down) s_suppressed[p][code] = false;
        return false;
    }
    return down;
}

bool held(const uint8_t* keys, int p, int row) {
    // Both bindings are polled before they are combined. Writing `a || b` with the calls inside
    // would skip the second while the first is held, and a release of the second could then go
    // unnoticed and leave its mark set.
    bool a = binding_held(keys, p, s_binds[p][row]);
    bool b = binding_held(keys, p, s_alt_binds[p][row]);
    return a || b;
}

char* trim(char* s) {
    while (std::isspace((unsigned char)*s)) ++s;
    size_t n = std::strlen(s);
    while (n && std::isspace((unsigned char)s[n - 1])) s[--n] = '\0';
    return s;
}

// Builds the complete text first and hands it over in a single replace call, so the file is not
// written line by line. Every player and row is written, bound or not.
void write_ini() {
    std::string text = kHeader;
    char line[256];
    for (int p = 0; p < PSX_KEYBINDS_PLAYERS; ++p) {
        std::snprintf(line, sizeof(line), "[player%d]\n", p + 1);
        text += line;
        for (int r = 0; r < PSX_KEYBINDS_ROWS; ++r) {
            // A control with only a second binding is written as "None, X", which read_ini takes
            // back as the same pair.
            if (s_alt_binds[p][r])
                std::snprintf(line, sizeof(line), "%-9s = %s, %s\n", s_buttons[r].name, scancode_to_name(s_binds[p][r]),
                              scancode_to_name(s_alt_binds[p][r]));
            else
                std::snprintf(line, sizeof(line), "%-9s = %s\n", s_buttons[r].name, scancode_to_name(s_binds[p][r]));
            text += line;
        }
        text += "\n";
    }
    if (psx_file_replace(s_ini_path.c_str(), text.data(), text.size(), nullptr, 0) == 0)
        std::printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
}

bool lookup_code(const char* name, int32_t* code);

// A value the reader cannot take is named on one line, and the binding keeps what it had.
void warn_line(const char* section, const char* name, const char* value, const char* what) {
    std::fprintf(stderr, "morvex: %s: [%s] %s = %s: %s\n", s_ini_path.c_str(), section, name, value, what);
}

// One part of a row's value: a name the reader does not know leaves `*code` as it was.
void take_part(const char* section, const char* row_name, const char* value, const char* part, bool alternate,
               int32_t* code) {
    // lookup_code zeroes its output before it searches, so it gets a local; given `code` itself,
    // an unknown name would wipe the binding that is to be kept.
    int32_t c = 0;
    if (lookup_code(part, &c)) {
        *code = c;
        return;
    }
    char what[160];
    std::snprintf(what, sizeof what, "no key is named \"%s\"; %s%s stays %s", part, row_name,
                  alternate ? "'s second binding" : "", scancode_to_name(*code));
    warn_line(section, row_name, value, what);
}

// Applies the file on top of what the tables hold, so a control that is not listed keeps its
// binding. Player 0 means "no valid section", and lines read in that state are skipped.
void read_ini(FILE* f) {
    char buf[256];
    int player = 0;
    char section[64] = "";
    while (std::fgets(buf, sizeof(buf), f)) {
        char* s = trim(buf);
        if (!*s || *s == '#' || *s == ';') continue;
        if (*s == '[') {
            if (char* close = std::strchr(s, ']')) *close = '\0';
            // Reset first, or the lines under an unknown heading would go to the player before it.
            player = 0;
            std::snprintf(section, sizeof section, "%s", s + 1);
            if (std::strncmp(s + 1, "player", 6) == 0) {
                // The digits after "player" are the number: "player2" gives 2, while a bare
                // "player" gives 0 and is refused. The word itself must be in lower case.
                int n = std::atoi(s + 7);
                if (valid_player(n)) player = n;
            }
            if (!player)
                std::fprintf(
                    stderr,
                    "morvex: %s: [%s] is not a section of this file (player1 to player%d); its lines are skipped\n",
                    s_ini_path.c_str(), section, PSX_KEYBINDS_PLAYERS);
            continue;
        }
        char* eq = std::strchr(s, '=');
        if (!player || !eq) continue;
        *eq = '\0';
        char* name = trim(s);
        for (char* c = name; *c; ++c) *c = (char)std::tolower((unsigned char)*c);
        char* value = trim(eq + 1);
        int row = -1;
        for (int r = 0; r < PSX_KEYBINDS_ROWS; ++r)
            if (std::strcmp(name, s_buttons[r].name) == 0) row = r;
        if (row < 0) {
            warn_line(section, name, value, "not a control of the pad; skipped");
            continue;
        }
        // The split below cuts `value` at the comma; warnings should show the text as the player
        // wrote it.
        char whole[256];
        std::snprintf(whole, sizeof whole, "%s", value);
        // "X, Mouse1" becomes code 27 and mouse button 1. Only the first comma splits, so in "A,
        // B, C" the second name is "B, C", which is unknown and gets a warning.
        char* comma = std::strchr(value, ',');
        if (comma) *comma = '\0';
        take_part(section, name, whole, trim(value), false, &s_binds[player - 1][row]);
        // A line without a comma removes the second binding, as does an empty part after one.
        if (comma)
            take_part(section, name, whole, trim(comma + 1), true, &s_alt_binds[player - 1][row]);
        else
            s_alt_binds[player - 1][row] = 0;
    }
    // A player whose first bindings all came out as none gets the default map back. Second
    // bindings are not counted here and stay as read.
    for (auto& rec : s_binds) {
        bool any = false;
        for (int32_t c : rec) any |= c != 0;
        if (!any) std::memcpy(rec, s_default_binds, sizeof(rec));
    }
}

// Folder part of the init argument, with a trailing separator.
std::string folder_of(const char* path) {
    if (!path || !*path) return psx_host_exe_dir() + "/";
    std::string s = path;
    char last = s.back();
    if (last == '/' || last == '\\') return s;
    std::error_code ec;
    // An existing folder may be given without its separator. Anything else is taken as a file, so
    // "cfg/game.toml" gives "cfg/".
    if (std::filesystem::is_directory(s, ec)) return s + "/";
    size_t sep = s.find_last_of("/\\");
    // A bare file name has no folder part, so the program's own folder is used.
    if (sep == std::string::npos) return psx_host_exe_dir() + "/";
    return s.substr(0, sep + 1);
}

}  // namespace

namespace {

// False for a name that is neither a key, a mouse button nor "None"; an empty name is None.
bool lookup_code(const char* name, int32_t* code) {
    *code = 0;
    // An empty value succeeds with code 0, so "cross =" unbinds the control.
    if (!name || !*name) return true;
    // SDL's names come first; the aliases only serve names SDL does not know.
    if (int32_t sc = psx_sdl_scancode_from_name(name)) {
        *code = sc;
        return true;
    }
    // Long names are cut to 31 characters, which cannot produce a false match because the aliases
    // are far shorter.
    char low[32];
    size_t n = 0;
    for (; name[n] && n < sizeof(low) - 1; ++n) low[n] = (char)std::tolower((unsigned char)name[n]);
    low[n] = '\0';
    static const struct {
        const char* alias;
        int32_t code;
    } kAliases[] = {
        {"enter", 40},        {"return", 40},      {"tab", 43},       {"space", 44},         {"lshift", 225},
        {"rshift", 229},      {"lctrl", 224},      {"rctrl", 228},    {"lalt", 226},         {"ralt", 230},
        {"backslash", 49},    {"esc", 41},         {"escape", 41},    {"backspace", 42},     {"none", 0},
        {"lmb", 513},         {"mouse left", 513}, {"mmb", 514},      {"mouse middle", 514}, {"rmb", 515},
        {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
    };
    for (const auto& a : kAliases)
        if (std::strcmp(low, a.alias) == 0) {
            *code = a.code;
            return true;
        }
    // Requires exactly one digit from 1 to 5: "mouse3" is the first mouse code plus 2, and
    // "mouse12" is refused.
    if (std::strncmp(low, "mouse", 5) == 0 && low[5] >= '1' && low[5] <= '5' && !low[6]) {
        *code = PSX_KEYBIND_MOUSE1 + (low[5] - '1');
        return true;
    }
    return false;
}

}  // namespace

// Returns 0 both for "None" and for an unknown name, so a caller cannot tell them apart.
int32_t name_to_scancode(const char* name) {
    int32_t code;
    return lookup_code(name, &code) ? code : 0;
}

void psx_keybinds_init(const char* path) {
    std::string file = folder_of(path) + "keybinds.ini";
    if (file.size() > kMaxPath) {
        s_ini_path.clear();
        // With the path cleared, the flag is what stops a later save from falling back to
        // "keybinds.ini" in the current folder.
        s_path_refused = true;
        return;
    }
    s_path_refused = false;
    s_ini_path = file;
    PsxInputStatus status = PSX_INPUT_OK;
    std::string error;
    FILE* f = psx_input_file_open(s_ini_path.c_str(), 1u << 20, nullptr, &status, &error);
    if (!f && status != PSX_INPUT_MISSING) {
        // Whatever stands at that name is the player's: neither read nor written over.
        std::fprintf(stderr, "morvex: %s; the key bindings keep their defaults\n", error.c_str());
        s_path_refused = true;
        return;
    }
    if (!f) {
        // A missing file is created from the bindings in memory, which are the defaults unless
        // something changed them earlier.
        write_ini();
        return;
    }
    read_ini(f);
    std::fclose(f);
    std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
}

void psx_keybinds_save(void) {
    if (s_path_refused) return;
    // Reached when nothing has chosen a path yet: the file then goes to the current folder.
    if (s_ini_path.empty()) s_ini_path = "keybinds.ini";
    write_ini();
}

// The pointer refers to the stored path and is good only until an init or a first save changes it.
const char* psx_keybinds_path(void) { return s_ini_path.c_str(); }

// The live table of first bindings, one record per player and not a copy: a write through it
// counts from the next poll and skips the duplicate handling of the setters.
PsxKeybindRecord* psx_keybinds_get(void) { return s_binds; }

// The word is active low: 0xFFFF means nothing is pressed, and also stands for bad arguments. Up
// and Cross together clear 0x0010 and 0x4000, giving 0xBFEF.
uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player) {
    if (!keys || !valid_player(player)) return 0xFFFF;
    uint16_t word = 0xFFFF;
    for (int r = 0; r < 16; ++r)
        if (held(keys, player - 1, r)) word = (uint16_t)(word & ~s_buttons[r].pad_bit);
    return word;
}

// Writes an axis only while one of its directions is held, so the caller must fill in resting
// values beforehand. The later test wins when opposites are held: right over left, down over up.
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t* lx, uint8_t* ly, uint8_t* rx, uint8_t* ry) {
    if (!keys || !lx || !ly || !rx || !ry || !valid_player(player)) return;
    int p = player - 1;
    if (held(keys, p, ROW_LS_LEFT)) *lx = 0;
    if (held(keys, p, ROW_LS_RIGHT)) *lx = 255;
    if (held(keys, p, ROW_LS_UP)) *ly = 0;
    if (held(keys, p, ROW_LS_DOWN)) *ly = 255;
    if (held(keys, p, ROW_RS_LEFT)) *rx = 0;
    if (held(keys, p, ROW_RS_RIGHT)) *rx = 255;
    if (held(keys, p, ROW_RS_UP)) *ry = 0;
    if (held(keys, p, ROW_RS_DOWN)) *ry = 255;
}

// Looks at the four d-pad rows only; a key bound just to a stick direction does not count.
bool psx_keybinds_dpad_active(const uint8_t* keys, int player) {
    if (!keys || !valid_player(player)) return false;
    for (int r = 0; r < 4; ++r)
        if (held(keys, player - 1, r)) return true;
    return false;
}

// Copies the key flags with player 1's suppressed keys shown as released. `out` needs 512 bytes,
// and null `keys` reads as nothing pressed. The marks themselves stay as they are.
void psx_keybinds_host_keys(const uint8_t* keys, uint8_t* out) {
    if (!out) return;
    if (!keys) {
        std::memset(out, 0, 512);
        return;
    }
    std::memcpy(out, keys, 512);
    for (int c = 1; c < 512; ++c)
        if (s_suppressed[0][c]) out[c] = 0;
}

int psx_keybinds_button_count(void) { return PSX_KEYBINDS_ROWS; }

const char* psx_keybinds_button_name(int row) { return valid_row(row) ? s_buttons[row].name : "?"; }

const char* psx_keybinds_button_label(int row) { return valid_row(row) ? s_buttons[row].label : "?"; }

// Zero means unbound as well as a player or row out of range.
int32_t psx_keybinds_get_button(int player, int row) {
    return valid_player(player) && valid_row(row) ? s_binds[player - 1][row] : 0;
}

int32_t psx_keybinds_get_button_alt(int player, int row) {
    return valid_player(player) && valid_row(row) ? s_alt_binds[player - 1][row] : 0;
}

// Gives a code to one control and takes it from the player's others, in both tables. Setting Cross
// to 82 on the default map empties "up" and "ls_up". Other players keep the code.
void psx_keybinds_set_button(int player, int row, int32_t code) {
    if (!valid_player(player) || !valid_row(row)) return;
    int p = player - 1;
    // Code 0 only unbinds this row; there is nothing to take from the others.
    if (code) {
        for (int r = 0; r < PSX_KEYBINDS_ROWS; ++r) {
            if (r != row && s_binds[p][r] == code) s_binds[p][r] = 0;
            // Includes the row itself, so a control does not hold the same code twice.
            if (s_alt_binds[p][r] == code) s_alt_binds[p][r] = 0;
        }
    }
    s_binds[p][row] = code;
}

void psx_keybinds_set_button_alt(int player, int row, int32_t code) {
    if (!valid_player(player) || !valid_row(row)) return;
    int p = player - 1;
    if (code) {
        for (int r = 0; r < PSX_KEYBINDS_ROWS; ++r) {
            // Includes the row itself: moving a control's first code to its second place leaves
            // the first empty.
            if (s_binds[p][r] == code) s_binds[p][r] = 0;
            if (r != row && s_alt_binds[p][r] == code) s_alt_binds[p][r] = 0;
        }
    }
    s_alt_binds[p][row] = code;
}

// Restores memory only; the file keeps the old bindings until a save, and suppression marks are
// untouched.
void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    std::memcpy(s_binds[player - 1], s_default_binds, sizeof(PsxKeybindRecord));
    std::memset(s_alt_binds[player - 1], 0, sizeof(PsxKeybindRecord));
}

// The code then reads as released for this player until a poll sees it let go or
// psx_keybinds_release_control lifts the mark. A key that is down now must thus be pressed again
// to count.
void psx_keybinds_suppress_control(int player, int32_t code) {
    if (valid_player(player) && code >= 1 && code < kCodes) s_suppressed[player - 1][code] = true;
}

// Lifts the mark at once, so a key still held counts from the next poll.
void psx_keybinds_release_control(int player, int32_t code) {
    if (valid_player(player) && code >= 1 && code < kCodes) s_suppressed[player - 1][code] = false;
}

// Reports the mark alone, not whether the key is down. A mark on a code bound to no control is not
// cleared by polling.
bool psx_keybinds_control_suppressed(int player, int32_t code) {
    return valid_player(player) && code >= 1 && code < kCodes && s_suppressed[player - 1][code];
}
