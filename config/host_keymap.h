// Host hotkeys: ten actions, each with up to four key chords (a key with an exact set of
// Ctrl, Alt and Shift), read from the "KeyMap" section of config.ini over built-in defaults.
// Key codes, scancodes and modifier bits are SDL's.
#pragma once

#include <cstddef>
#include <cstdint>

enum HostKeyActionId {
    HOST_KEY_FULLSCREEN = 0,
    HOST_KEY_TURBO = 1,
    HOST_KEY_VOLUME_UP = 2,
    HOST_KEY_VOLUME_DOWN = 3,
    HOST_KEY_DISPLAY_PERF = 4,
    HOST_KEY_REWIND = 5,
    HOST_KEY_SAVE_STATE_MENU = 6,
    HOST_KEY_SCANLINES = 7,
    HOST_KEY_TURBO_TOGGLE = 8,
    HOST_KEY_CAPTURE_MARK = 9,
    HOST_KEY_ACTION_COUNT = 10,
};

inline constexpr uint32_t HOST_KMOD_SHIFT = 0x0003;
inline constexpr uint32_t HOST_KMOD_CTRL = 0x00C0;
inline constexpr uint32_t HOST_KMOD_ALT = 0x0300;

struct HostKeyChord {
    int32_t key;
    int32_t scancode;
    uint32_t mods;  // class masks only: HOST_KMOD_SHIFT, HOST_KMOD_CTRL, HOST_KMOD_ALT
};

struct HostKeyAction {
    HostKeyChord chords[4];
    int32_t count;     // chords in use, in file order
    uint32_t unbound;  // the file named the action without a usable key: no defaults
};

// Clears the map and reads `path` (null, empty or unreadable: defaults only). Each unknown
// key name prints "host_keymap: unknown key '<name>'" on standard error.
void host_keymap_load(const char* path);
// A key event: with a scancode above 0 either the key code or the scancode may match.
bool host_keymap_match_event(unsigned action, int32_t key, int32_t scancode, uint32_t mods);
bool host_keymap_match(unsigned action, int32_t key, uint32_t mods);
// `keys`: the host keyboard state, 512 flags indexed by scancode (null gives false).
bool host_keymap_down(unsigned action, const uint8_t* keys, uint32_t mods);
// Label of the action's first chord for menus ("Alt+RETURN"), always NUL-terminated within
// `size`; returns `buf` (a static empty text when `buf` is null or `size` 0).
const char* host_keymap_label(unsigned action, char* buf, size_t size);
// The action's record (null above 9); for tests and menus.
const HostKeyAction* host_keymap_action(unsigned action);
