/*
 * Builds a table of key chords from an INI-style text file and answers three kinds of question
 * from it: does a key event fit an action, is an action's chord held now, and what should a menu
 * call it. A load clears the table, fills the actions the file names and then gives built-in
 * chords to those it left untouched. The matching and label functions only read the table, which
 * is plain static data without a lock. Before the first load it is all zero, so no action matches.
 */
#include "config/host_keymap.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/input_file.h"
#include "platform/sdl_compat.h"

namespace {

// Indexed by HostKeyActionId. A record with count 0 and unbound 0 means "not named in the file",
// which is the state apply_defaults looks for.
HostKeyAction s_actions[HOST_KEY_ACTION_COUNT];

// The position is the action number, so the order must follow HostKeyActionId, as must that of
// kDefaults. The file may write the names in any case.
const char* const kActionNames[HOST_KEY_ACTION_COUNT] = {
    "Fullscreen", "Turbo",         "VolumeUp",  "VolumeDown",  "DisplayPerf",
    "Rewind",     "SaveStateMenu", "Scanlines", "TurboToggle", "CaptureMark",
};

struct DefaultChords {
    int count;
    HostKeyChord chords[2];
};

// Each chord is key code, scancode, modifiers. Keys that produce a character use that character's
// code (102 is 'f'); the others use the scancode plus 0x40000000, so keypad + is 0x40000057 with
// scancode 0x57 = 87.
const DefaultChords kDefaults[HOST_KEY_ACTION_COUNT] = {
    {2, {{13, 40, HOST_KMOD_ALT}, {102, 9, HOST_KMOD_CTRL}}},  // Alt+Return, Ctrl+F
    {1, {{9, 43, 0}}},                                         // Tab
    {1, {{0x40000057, 87, 0}}},                                // Keypad +
    {1, {{0x40000056, 86, 0}}},                                // Keypad -
    {1, {{102, 9, 0}}},                                        // F
    {0, {}},                                                   // Rewind: none
    {1, {{0x40000040, 64, 0}}},                                // F7
    {1, {{0x4000003F, 63, 0}}},                                // F6
    {1, {{0x40000042, 66, 0}}},                                // F9
    {1, {{109, 16, HOST_KMOD_CTRL}}},                          // Ctrl+M
};

// Null equals nothing, not even another null. The loop stops at the end of the shorter text, so
// the last comparison is true only when both ended together.
bool ieq(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b)) return false;
    return *a == *b;
}

bool istarts(const char* s, const char* prefix) {
    for (; *prefix; ++s, ++prefix)
        if (!*s || std::tolower((unsigned char)*s) != std::tolower((unsigned char)*prefix)) return false;
    return true;
}

void apply_defaults() {
    for (int a = 0; a < HOST_KEY_ACTION_COUNT; ++a) {
        HostKeyAction& act = s_actions[a];
        // An action the file set to "None" has count 0 but unbound 1, and must not get its default
        // keys back.
        if (act.count || act.unbound) continue;
        act.count = kDefaults[a].count;
        for (int i = 0; i < act.count; ++i) act.chords[i] = kDefaults[a].chords[i];
    }
}

bool is_trim(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims spaces, tabs and line breaks at both ends in place.
char* trim(char* s) {
    while (is_trim(*s)) ++s;
    size_t n = std::strlen(s);
    while (n && is_trim(s[n - 1])) s[--n] = '\0';
    return s;
}

// Unlike trim, this also removes vertical tabs and form feeds. It runs once the modifier prefixes
// are gone, so "Ctrl+ F" still looks up "F".
char* trim_space(char* s) {
    while (std::isspace((unsigned char)*s)) ++s;
    size_t n = std::strlen(s);
    while (n && std::isspace((unsigned char)s[n - 1])) s[--n] = '\0';
    return s;
}

// Widens a left or right modifier bit to the mask of both sides, so left Ctrl alone (0x0040)
// becomes 0x00C0. Bits outside the three classes, such as Num Lock and Caps Lock, are dropped and
// cannot spoil a match.
uint32_t norm_mods(uint32_t m) {
    return ((m & HOST_KMOD_SHIFT) ? HOST_KMOD_SHIFT : 0) | ((m & HOST_KMOD_CTRL) ? HOST_KMOD_CTRL : 0) |
           ((m & HOST_KMOD_ALT) ? HOST_KMOD_ALT : 0);
}

void read_action(HostKeyAction& act, const char* value) {
    // Starting from zero lets a later line for the same action replace the chords of an earlier
    // one.
    act.count = 0;
    char buf[256];
    // The split below writes NULs into the text, so it works on a copy; text past 255 bytes is
    // cut.
    std::snprintf(buf, sizeof(buf), "%s", value);
    char* p = buf;
    while (p) {
        char* comma = std::strchr(p, ',');
        if (comma) *comma = '\0';
        char* item = trim(p);
        p = comma ? comma + 1 : nullptr;
        // These words add no chord but do not end the list: "None, Tab" still binds Tab.
        if (!*item || ieq(item, "None") || ieq(item, "(unbound)")) continue;
        uint32_t mods = 0;
        // Prefixes may come in any order: "Ctrl+Shift+F" leaves mods 0x00C3 and the item "F".
        for (;;) {
            if (istarts(item, "Shift+")) {
                mods |= HOST_KMOD_SHIFT;
                item += 6;
            } else if (istarts(item, "Ctrl+")) {
                mods |= HOST_KMOD_CTRL;
                item += 5;
            } else if (istarts(item, "Alt+")) {
                mods |= HOST_KMOD_ALT;
                item += 4;
            } else {
                break;
            }
        }
        item = trim_space(item);
        if (!*item) continue;
        int32_t key = psx_sdl_key_from_name(item);
        if (!key) {
            std::fprintf(stderr, "host_keymap: unknown key '%s'\n", item);
            continue;
        }
        // The record has room for four chords; further ones are dropped.
        if (act.count < 4) act.chords[act.count++] = {key, psx_sdl_scancode_from_name(item), mods};
    }
    if (!act.count) act.unbound = 1;
}

// The characters of a shifted pair share one word. Label text is limited to space through 'Z', so
// without these words keys such as '[' or '`' would show as '?'.
const char* punct_word(char c) {
    switch (c) {
    case '"':
    case '\'':
        return "APOS";
    case '+':
        return "PLUS";
    case ',':
    case '<':
        return "COMMA";
    case '-':
    case '_':
        return "MINUS";
    case '.':
    case '>':
        return "DOT";
    case '/':
    case '?':
        return "SLASH";
    case ':':
    case ';':
        return "SEMI";
    case '=':
        return "EQUAL";
    case '[':
    case '{':
        return "LBRK";
    case '\\':
    case '|':
        return "BSLH";
    case ']':
    case '}':
        return "RBRK";
    case '`':
    case '~':
        return "GRAVE";
    default:
        return nullptr;
    }
}

}  // namespace

void host_keymap_load(const char* path) {
    std::memset(s_actions, 0, sizeof(s_actions));
    // Stays "missing" when there is no path to open, so that case takes the defaults without a
    // message.
    PsxInputStatus status = PSX_INPUT_MISSING;
    std::string error;
    FILE* f = (path && *path) ? psx_input_file_open(path, 1u << 20, nullptr, &status, &error) : nullptr;
    if (!f && status != PSX_INPUT_MISSING)
        std::fprintf(stderr, "morvex: %s; the hotkeys keep their defaults\n", error.c_str());
    if (!f) {
        apply_defaults();
        return;
    }
    char line[512];
    bool in_keymap = false;
    while (std::fgets(line, sizeof(line), f)) {
        char* s = line;
        while (*s == ' ' || *s == '\t') ++s;
        if (!*s || *s == '\n' || *s == '\r' || *s == '#' || *s == ';') continue;
        if (*s == '[') {
            char* name = s + 1;
            char* close = std::strchr(name, ']');
            if (close) *close = '\0';
            // Lines count only under this heading, in any case. Any other heading switches reading
            // off again, and a second KeyMap section is read too.
            in_keymap = ieq(name, "KeyMap");
            continue;
        }
        if (!in_keymap) continue;
        // Splitting at the first '=' lets the value itself be "=".
        char* eq = std::strchr(s, '=');
        if (!eq) continue;
        *eq = '\0';
        char* name = trim(s);
        char* value = trim(eq + 1);
        for (int a = 0; a < HOST_KEY_ACTION_COUNT; ++a) {
            if (ieq(name, kActionNames[a])) {
                read_action(s_actions[a], value);
                break;
            }
        }
    }
    std::fclose(f);
    // Must follow the whole file, since only then is it known which actions were left out.
    apply_defaults();
}

bool host_keymap_match_event(unsigned action, int32_t key, int32_t scancode, uint32_t mods) {
    if (action >= HOST_KEY_ACTION_COUNT) return false;
    const HostKeyAction& act = s_actions[action];
    uint32_t m = norm_mods(mods);
    for (int i = 0; i < act.count; ++i) {
        const HostKeyChord& c = act.chords[i];
        // The modifiers must be equal, not just included: by default F with Ctrl is Fullscreen and
        // F without it is DisplayPerf.
        if (norm_mods(c.mods) != m) continue;
        // Without the test for a scancode above 0, an event that carries none would match a chord
        // whose own scancode is 0.
        if (scancode > 0 ? (c.key == key || c.scancode == scancode) : c.key == key) return true;
    }
    return false;
}

bool host_keymap_match(unsigned action, int32_t key, uint32_t mods) {
    // Scancode 0 restricts the match to the key code.
    return host_keymap_match_event(action, key, 0, mods);
}

bool host_keymap_down(unsigned action, const uint8_t* keys, uint32_t mods) {
    if (action >= HOST_KEY_ACTION_COUNT || !keys) return false;
    const HostKeyAction& act = s_actions[action];
    uint32_t m = norm_mods(mods);
    for (int i = 0; i < act.count; ++i) {
        const HostKeyChord& c = act.chords[i];
        // The range keeps the index inside the 512 flags and skips chords that have no scancode.
        if (c.scancode >= 1 && c.scancode <= 511 && keys[c.scancode] && norm_mods(c.mods) == m) return true;
    }
    return false;
}

const char* host_keymap_label(unsigned action, char* buf, size_t size) {
    if (!buf || !size) return "";
    buf[0] = '\0';
    if (action >= HOST_KEY_ACTION_COUNT) return buf;
    const HostKeyAction& act = s_actions[action];
    size_t n = 0;
    auto put = [&](char c) {
        // Keeps one byte free for the final NUL; characters that do not fit are dropped.
        if (n + 1 < size) buf[n++] = c;
    };
    if (!act.count) {
        // Reached before any load, when the table is still empty: the menu then shows the built-in
        // key. A file that unbinds the action gives an empty label.
        if (action == HOST_KEY_SAVE_STATE_MENU && !act.unbound)
            for (const char* p = "F7"; *p; ++p) put(*p);
        buf[n] = '\0';
        return buf;
    }
    const HostKeyChord& c = act.chords[0];
    uint32_t m = norm_mods(c.mods);
    auto put_text = [&](const char* p) {
        for (; *p; ++p) put(*p);
    };
    if (m & HOST_KMOD_CTRL) put_text("Ctrl+");
    if (m & HOST_KMOD_ALT) put_text("Alt+");
    if (m & HOST_KMOD_SHIFT) put_text("Shift+");
    const char* name = psx_sdl_key_name(c.key);
    if (!name || !*name) name = "?";
    if (name[0] && !name[1]) {
        if (const char* w = punct_word(name[0])) name = w;
    }
    for (const char* p = name; *p; ++p) {
        unsigned char ch = (unsigned char)*p;
        // "Left" becomes "LEFT". Whatever still lies outside space to 'Z' turns into '?', one for
        // each byte of a multi-byte character.
        if (ch >= 'a' && ch <= 'z') ch = (unsigned char)(ch - 'a' + 'A');
        put((ch < 0x20 || ch > 0x5A) ? '?' : (char)ch);
    }
    buf[n] = '\0';
    return buf;
}

const HostKeyAction* host_keymap_action(unsigned action) {
    return action < HOST_KEY_ACTION_COUNT ? &s_actions[action] : nullptr;
}
