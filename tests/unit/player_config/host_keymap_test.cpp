/*
 * Loads small [KeyMap] texts and checks the resulting chords, how they match input and how they
 * are labelled. The keymap is global, and a load starts again from the built-in defaults before it
 * applies the file, so each test loads first and inherits nothing from the test before. Queries
 * then go three ways: by key event with key code and scancode, by key code alone, or by the array
 * of keys held down. All three compare modifiers in the same exact manner.
 */
#include <gtest/gtest.h>

#include "config/host_keymap.h"
#include "tests/unit/player_config/temp_dir.h"

using namespace player_config_test;

namespace {

// SDL key codes and scancodes, as SDL numbers them.
constexpr int32_t K_TAB = 9, K_RETURN = 13, K_F = 102, K_M = 109, K_R = 114, K_MINUS = 45;
// Keys without a character use their scancode with bit 30 set: F5 has scancode 62, or 0x3E, giving
// 0x4000003E.
constexpr int32_t K_F5 = 0x4000003E, K_F6 = 0x4000003F, K_F7 = 0x40000040, K_F9 = 0x40000042;
constexpr int32_t K_KP_PLUS = 0x40000057, K_KP_MINUS = 0x40000056;
constexpr int32_t SC_F = 9, SC_TAB = 43, SC_F5 = 62;
// SDL has separate bits for the left and right keys. Events carry these, while chords store the
// HOST_KMOD_ values, which stand for either side.
constexpr uint32_t M_LSHIFT = 0x0001, M_RSHIFT = 0x0002, M_LCTRL = 0x0040, M_RCTRL = 0x0080, M_LALT = 0x0100,
                   M_CAPS = 0x2000, M_NUM = 0x1000, M_LGUI = 0x0400;

class HostKeymap : public TempDir {
protected:
    void load(const std::string& text) {
        spit(dir / "config.ini", text);
        host_keymap_load((dir / "config.ini").c_str());
    }
    static int count(unsigned a) { return host_keymap_action(a)->count; }
    // i is not checked against the action's count, so check the count first.
    static HostKeyChord chord(unsigned a, int i) { return host_keymap_action(a)->chords[i]; }
};

// Checks all actions but skip against the defaults; passing HOST_KEY_ACTION_COUNT leaves none out,
// as the loop never reaches it.
void expect_defaults_except(unsigned skip) {
    // Indexed by action number, so the rows must keep the order of the actions. An action without
    // a row is zero-filled and thus expected to have no chord.
    struct Want {
        int count;
        int32_t key0, sc0;
        uint32_t mods0;
    } want[HOST_KEY_ACTION_COUNT] = {
        {2, K_RETURN, 40, HOST_KMOD_ALT},
        {1, K_TAB, 43, 0},
        {1, K_KP_PLUS, 87, 0},
        {1, K_KP_MINUS, 86, 0},
        {1, K_F, 9, 0},
        {0, 0, 0, 0},
        {1, K_F7, 64, 0},
        {1, K_F6, 63, 0},
        {1, K_F9, 66, 0},
        {1, K_M, 16, HOST_KMOD_CTRL},
    };
    for (unsigned a = 0; a < HOST_KEY_ACTION_COUNT; ++a) {
        if (a == skip) continue;
        const HostKeyAction* act = host_keymap_action(a);
        // In a helper, a failed ASSERT leaves only the helper; the calling test goes on.
        ASSERT_EQ(act->count, want[a].count) << "action " << a;
        if (!act->count) continue;
        EXPECT_EQ(act->chords[0].key, want[a].key0) << "action " << a;
        EXPECT_EQ(act->chords[0].scancode, want[a].sc0) << "action " << a;
        EXPECT_EQ(act->chords[0].mods, want[a].mods0) << "action " << a;
    }
    // The table holds only first chords, so Fullscreen's second default, Ctrl+F, is checked apart.
    HostKeyChord ctrl_f = host_keymap_action(HOST_KEY_FULLSCREEN)->chords[1];
    if (skip != HOST_KEY_FULLSCREEN) {
        EXPECT_EQ(ctrl_f.key, K_F);
        EXPECT_EQ(ctrl_f.mods, HOST_KMOD_CTRL);
    }
}

TEST_F(HostKeymap, NoFileGivesDefaults) {
    host_keymap_load(nullptr);
    expect_defaults_except(HOST_KEY_ACTION_COUNT);
    host_keymap_load((dir / "missing.ini").c_str());
    expect_defaults_except(HOST_KEY_ACTION_COUNT);
}

TEST_F(HostKeymap, LowerCaseSectionChangesOnlyTurbo) {
    load("[keymap]\nturbo = F5\n");
    // A named action loses its whole default list, so Tab is gone and F5 stands alone.
    ASSERT_EQ(count(HOST_KEY_TURBO), 1);
    EXPECT_EQ(chord(HOST_KEY_TURBO, 0).key, K_F5);
    EXPECT_EQ(chord(HOST_KEY_TURBO, 0).scancode, SC_F5);
    EXPECT_EQ(chord(HOST_KEY_TURBO, 0).mods, 0u);
    expect_defaults_except(HOST_KEY_TURBO);
}

TEST_F(HostKeymap, AtMostFourChordsAndLastLineWins) {
    // The fifth chord, F7, is dropped, which leaves F6 at index 3. The second Rewind line replaces
    // the first instead of adding to it, so the count is 1.
    load("[KeyMap]\nTurbo = Tab, Shift+Tab, F5, F6, F7\nRewind = F9\nRewind = R\n");
    ASSERT_EQ(count(HOST_KEY_TURBO), 4);
    EXPECT_EQ(chord(HOST_KEY_TURBO, 1).mods, HOST_KMOD_SHIFT);
    EXPECT_EQ(chord(HOST_KEY_TURBO, 3).key, K_F6);
    ASSERT_EQ(count(HOST_KEY_REWIND), 1);
    EXPECT_EQ(chord(HOST_KEY_REWIND, 0).key, K_R);
}

TEST_F(HostKeymap, NamedWithoutUsableKeyStaysUnbound) {
    // Naming an action without a usable key removes its defaults, so Alt+Return no longer fires.
    // Only the misspelled name is reported; the other three are valid ways to unbind.
    for (const char* value : {"None", "", "(unbound)", "Retrun"}) {
        // Must begin before the load, which prints the message, and end before the next pass,
        // because only one stderr capture can be open.
        testing::internal::CaptureStderr();
        load(std::string("[KeyMap]\nFullscreen = ") + value + "\n");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(HOST_KEY_FULLSCREEN), 0) << value;
        EXPECT_TRUE(host_keymap_action(HOST_KEY_FULLSCREEN)->unbound) << value;
        EXPECT_FALSE(host_keymap_match_event(HOST_KEY_FULLSCREEN, K_RETURN, 40, M_LALT)) << value;
        if (std::string(value) == "Retrun")
            EXPECT_EQ(err, "host_keymap: unknown key 'Retrun'\n");
        else
            EXPECT_EQ(err, "") << value;
    }
    // An unknown name beside a good one costs only itself; "Ctrl + F" is one unknown name.
    testing::internal::CaptureStderr();
    load("[KeyMap]\nScanlines = Ctrl + F, F6\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "host_keymap: unknown key 'Ctrl + F'\n");
    ASSERT_EQ(count(HOST_KEY_SCANLINES), 1);
    EXPECT_EQ(chord(HOST_KEY_SCANLINES, 0).key, K_F6);
}

TEST_F(HostKeymap, LinesOutsideTheSectionAreIgnored) {
    // No Turbo line here may take effect: F5 comes before any header, F6 is under another one, F9
    // is in a comment and the bare name has no value. The default Tab must survive.
    load(
        "Turbo = F5\n[Other]\nTurbo = F6\n[KeyMap] trailing\n  ; comment\n# Turbo = F9\n"
        "Unknown = F1\nTurbo\n[KeyMap\nTurbo = F7\n");
    // "[KeyMap" without "]" is a header of another name, so F7 is outside as well.
    ASSERT_EQ(count(HOST_KEY_TURBO), 1);
    EXPECT_EQ(chord(HOST_KEY_TURBO, 0).key, K_TAB);
}

TEST_F(HostKeymap, ChordNeedsExactlyItsModifiers) {
    load("[KeyMap]\nDisplayPerf = ctrl+shift+f\n");
    ASSERT_EQ(count(HOST_KEY_DISPLAY_PERF), 1);
    EXPECT_EQ(chord(HOST_KEY_DISPLAY_PERF, 0).mods, HOST_KMOD_CTRL | HOST_KMOD_SHIFT);
    // Num Lock and the GUI key are dropped like Caps Lock, so the second case also reduces to
    // Ctrl+Shift.
    struct Case {
        uint32_t mods;
        bool fires;
    } cases[] = {
        {M_LCTRL | M_RSHIFT | M_CAPS, true},  // sides do not matter, Caps Lock is dropped
        {M_RCTRL | M_LSHIFT | M_NUM | M_LGUI, true},
        {M_LCTRL, false},                      // Ctrl alone
        {M_LCTRL | M_LSHIFT | M_LALT, false},  // one modifier too many
        {0, false},
    };
    // Key and scancode fit in each case, so only the modifiers decide, and both functions must
    // agree.
    for (const Case& c : cases) {
        EXPECT_EQ(host_keymap_match_event(HOST_KEY_DISPLAY_PERF, K_F, SC_F, c.mods), c.fires) << c.mods;
        EXPECT_EQ(host_keymap_match(HOST_KEY_DISPLAY_PERF, K_F, c.mods), c.fires) << c.mods;
    }
}

TEST_F(HostKeymap, EventMatchesByKeyOrByPosition) {
    host_keymap_load(nullptr);
    // Another layout gives the Tab position another key code: the scancode still matches.
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_TURBO, 0x1234, SC_TAB, 0));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEY_TURBO, 0x1234, 0, 0));  // no scancode: key only
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_TURBO, K_TAB, -1, 0));
    // This form takes no scancode, so the position cannot make up for a foreign key code.
    EXPECT_FALSE(host_keymap_match(HOST_KEY_TURBO, 0x1234, 0));
    // 10 is one past the last action, which is 9, and gives false.
    EXPECT_FALSE(host_keymap_match_event(10, K_TAB, SC_TAB, 0));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEY_REWIND, K_R, 21, 0));  // no chord
}

TEST_F(HostKeymap, DownReadsTheKeyboardState) {
    host_keymap_load(nullptr);
    // Indexed by scancode, like SDL's keyboard state.
    uint8_t keys[512] = {};
    EXPECT_FALSE(host_keymap_down(HOST_KEY_TURBO, keys, 0));
    keys[SC_TAB] = 1;
    EXPECT_TRUE(host_keymap_down(HOST_KEY_TURBO, keys, 0));
    // Held keys follow the exact-modifier rule too: Tab with Shift is not Tab.
    EXPECT_FALSE(host_keymap_down(HOST_KEY_TURBO, keys, M_LSHIFT));
    EXPECT_FALSE(host_keymap_down(HOST_KEY_TURBO, nullptr, 0));
    EXPECT_FALSE(host_keymap_down(10, keys, 0));
}

TEST_F(HostKeymap, Labels) {
    host_keymap_load(nullptr);
    char buf[64];
    // The label shows the first chord only; Ctrl+F is not mentioned.
    EXPECT_STREQ(host_keymap_label(HOST_KEY_FULLSCREEN, buf, sizeof(buf)), "Alt+RETURN");
    EXPECT_STREQ(host_keymap_label(HOST_KEY_CAPTURE_MARK, buf, sizeof(buf)), "Ctrl+M");
    EXPECT_STREQ(host_keymap_label(HOST_KEY_VOLUME_UP, buf, sizeof(buf)), "KEYPAD +");
    EXPECT_STREQ(host_keymap_label(HOST_KEY_REWIND, buf, sizeof(buf)), "");
    EXPECT_STREQ(host_keymap_label(10, buf, sizeof(buf)), "");
    // Room for three characters and the terminator, so "Alt+RETURN" is cut to "Alt".
    char small[4];
    EXPECT_STREQ(host_keymap_label(HOST_KEY_FULLSCREEN, small, sizeof(small)), "Alt");
    // Without a buffer the result is still an empty string, not null, so it can be printed as it
    // is.
    EXPECT_STREQ(host_keymap_label(HOST_KEY_FULLSCREEN, nullptr, 8), "");

    // Punctuation may be written as the character itself; the labels spell it out as MINUS and
    // SLASH.
    load("[KeyMap]\nTurbo = -\nScanlines = Shift+Alt+Ctrl+/\nSaveStateMenu = None\n");
    EXPECT_EQ(chord(HOST_KEY_TURBO, 0).key, K_MINUS);
    EXPECT_STREQ(host_keymap_label(HOST_KEY_TURBO, buf, sizeof(buf)), "MINUS");
    // Modifiers are listed in a fixed order, whatever order the file used.
    EXPECT_STREQ(host_keymap_label(HOST_KEY_SCANLINES, buf, sizeof(buf)), "Ctrl+Alt+Shift+SLASH");
    EXPECT_STREQ(host_keymap_label(HOST_KEY_SAVE_STATE_MENU, buf, sizeof(buf)), "");  // unbound
}

}  // namespace
