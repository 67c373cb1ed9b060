/*
 * The tests drive the key binding module through its C functions and compare the stored bindings,
 * the ini file and the printed text. The module keeps bindings and suppression marks between
 * calls, so the fixture clears them and supplies a temp folder before a test body runs. A test
 * then starts the module on that folder or sets bindings directly, and reads the result through
 * the getters, the pad word or the saved file. Controls are addressed by row index in the order of
 * the default rows, and a code of 0 means unbound.
 */
#include <gtest/gtest.h>

#include "config/keybinds.h"
#include "tests/unit/player_config/temp_dir.h"

using namespace player_config_test;

namespace {

// Scancodes.
constexpr int32_t SC_A = 4, SC_Q = 20, SC_S = 22, SC_X = 27, SC_RETURN = 40, SC_UP = 82;

// Compared byte for byte with what a first start writes, so a change to the module's header text
// must be repeated here. The blank last line separates it from [player1].
const char kHeader[] =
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

// One player's rows without the section header. Their order gives the indexes used in the tests:
// up is 0, cross 4, triangle 7, l1 8, start 14, rs_up 20, rs_right 23. Up stands in two rows, up
// and ls_up, so one key moves both the d-pad and the left stick. The blank last line ends the
// section.
const char kDefaultRows[] =
    "up        = Up\n"
    "down      = Down\n"
    "left      = Left\n"
    "right     = Right\n"
    "cross     = X\n"
    "circle    = S\n"
    "square    = Z\n"
    "triangle  = A\n"
    "l1        = Q\n"
    "r1        = W\n"
    "l2        = E\n"
    "r2        = R\n"
    "l3        = T\n"
    "r3        = Y\n"
    "start     = Return\n"
    "select    = Right Shift\n"
    "ls_up     = Up\n"
    "ls_down   = Down\n"
    "ls_left   = Left\n"
    "ls_right  = Right\n"
    "rs_up     = None\n"
    "rs_down   = None\n"
    "rs_left   = None\n"
    "rs_right  = None\n"
    "\n";

class Keybinds : public TempDir {
protected:
    // TempDir::SetUp comes first because the test bodies build their paths on its folder. Bindings
    // left by an earlier test in the same process would otherwise change the results of the next
    // one.
    void SetUp() override {
        TempDir::SetUp();
        for (int p = 1; p <= 5; ++p) {
            psx_keybinds_reset_player(p);
            // Controls run from 1 to 517, with the mouse buttons at 513 to 517. Releasing them
            // drops marks left by psx_keybinds_suppress_control, which would keep a held key out
            // of the pad word.
            for (int c = 1; c <= 517; ++c) psx_keybinds_release_control(p, c);
        }
    }
    // Writes the ini before starting the module, so the start reads it instead of creating one.
    // GoogleTest allows one capture per stream at a time, so both are closed here and a test may
    // start its own afterwards.
    void init_with(const std::string& text) {
        spit(dir / "keybinds.ini", text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        psx_keybinds_init((dir.string() + "/").c_str());
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
    }
    // What the last init_with call printed. Tests compare whole strings, so an extra message fails
    // them as surely as a missing one.
    std::string out, err;
};

TEST_F(Keybinds, FirstStartWritesTheDefaultsBesideTheProgram) {
    // The program's own path has no dot in its name: its folder is still found.
    testing::internal::CaptureStdout();
    // Nothing named morvex exists in the folder, so the argument is taken as a program path and
    // its last part is dropped.
    psx_keybinds_init((dir / "morvex").c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    fs::path file = dir / "keybinds.ini";
    std::string want = kHeader;
    // The five sections are equal, and the blank line that ends kDefaultRows also closes the file.
    for (int p = 1; p <= 5; ++p) want += "[player" + std::to_string(p) + "]\n" + kDefaultRows;
    EXPECT_EQ(slurp(file), want);
    EXPECT_EQ(printed, "[Keybinds] Wrote " + file.string() + "\n");
    EXPECT_EQ(std::string(psx_keybinds_path()), file.string());

    // The second start reads the file it wrote.
    testing::internal::CaptureStdout();
    psx_keybinds_init(dir.c_str());  // an existing folder without a trailing separator
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + file.string() + "\n");
    EXPECT_EQ(psx_keybinds_get_button(1, 15), 229);  // select: Right Shift
}

TEST_F(Keybinds, ReadsPrimaryAndAlternate) {
    // The input mixes good and bad lines: an upper-case key with blanks around its value, unknown
    // key names, a third name after a second comma, two wrong section headers, a comment and a
    // line without an equals sign.
    init_with(
        "[player2]\n  CROSS = X, Mouse1  \ncircle = Nonsense, S\nsquare = A, B, C\ntriangle = None\n"
        "[Player1]\ncross = Q\n[player9]\ncross = Q\n; note\nnot a binding\n");
    EXPECT_EQ(out, "[Keybinds] Loaded " + (dir / "keybinds.ini").string() + "\n");
    EXPECT_EQ(psx_keybinds_get_button(2, 4), SC_X);
    // Mouse1 has code 513, just above the 512 entries of a keyboard state array, so a mouse code
    // cannot be confused with a scancode.
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 4), 513);
    EXPECT_EQ(psx_keybinds_get_button(2, 5), SC_S);  // unknown name: the binding keeps its default
    // A bad first name does not stop the second from being read. Circle then holds S in both
    // places: reading does not take duplicates away as the setters do.
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 5), SC_S);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 6), 0);  // "B, C" is one unknown name
    EXPECT_EQ(psx_keybinds_get_button(2, 7), 0);      // None unbinds, without a word
    // Section names are matched by exact case, although the key CROSS above was accepted. Cross =
    // Q under [Player1] is therefore skipped and player 1 keeps X.
    EXPECT_EQ(psx_keybinds_get_button(1, 4), SC_X);   // "Player1" selects no player
    // Each line the reader cannot take is named with the file, section, key and value.
    const std::string f = (dir / "keybinds.ini").string();
    // The exact text also proves what stays silent: the None binding, the "; note" line, the line
    // without an equals sign, and the single bindings under a refused section, which gets one
    // message for its header.
    EXPECT_EQ(err, "morvex: " + f + ": [player2] circle = Nonsense, S: no key is named \"Nonsense\"; circle stays S\n" +
                       "morvex: " + f +
                       ": [player2] square = A, B, C: no key is named \"B, C\"; square's second binding stays None\n" +
                       "morvex: " + f +
                       ": [Player1] is not a section of this file (player1 to player5); its lines are skipped\n" +
                       "morvex: " + f +
                       ": [player9] is not a section of this file (player1 to player5); its lines are skipped\n");
}

TEST_F(Keybinds, UnknownKeyNameKeepsTheBindingAndUnknownControlIsNamed) {
    init_with("[player1]\ncross = Blorp\ncrss = X\n");
    EXPECT_EQ(psx_keybinds_get_button(1, 4), SC_X) << "cross keeps X";
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 0);
    const std::string f = (dir / "keybinds.ini").string();
    // The two mistakes read differently: a bad value names the binding that stays in force, while
    // a bad control name has nothing to keep and is reported as skipped.
    EXPECT_EQ(err, "morvex: " + f + ": [player1] cross = Blorp: no key is named \"Blorp\"; cross stays X\n" +
                       "morvex: " + f + ": [player1] crss = X: not a control of the pad; skipped\n");
}

TEST_F(Keybinds, PlayerWithNothingBoundGetsTheDefaults) {
    std::string text = "[player3]\n";
    // The 24 rows get None as primary and Mouse2 as alternate. Alternates do not count as bound
    // here, so the player is seen as having nothing bound and the primaries return to the
    // defaults.
    for (int r = 0; r < 24; ++r) text += std::string(psx_keybinds_button_name(r)) + " = None, Mouse2\n";
    init_with(text);
    EXPECT_EQ(psx_keybinds_get_button(3, 0), SC_UP);
    EXPECT_EQ(psx_keybinds_get_button(3, 14), SC_RETURN);
    EXPECT_EQ(psx_keybinds_get_button_alt(3, 0), 514);  // alternates stay as read
}

// Names match in any mix of upper and lower case, and aliases share a code, as Return and enter
// both give 40. Mouse12 must not be read as Mouse1 with a leftover digit. None and an unknown name
// both give 0, so this result alone cannot tell them apart.
TEST(KeybindNames, NameToScancode) {
    struct Case {
        const char* name;
        int32_t code;
    } cases[] = {
        {"lmb", 513},   {"Mouse3", 515}, {"mOuSe3", 515},      {"esc", 41}, {"LShift", 225},
        {"Return", 40}, {"enter", 40},   {"Right Shift", 229}, {"X", 27},   {"mouse x2", 517},
        {"Mouse6", 0},  {"Mouse12", 0},  {"None", 0},          {"", 0},     {"Nonsense", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(name_to_scancode(c.name), c.code) << c.name;
    EXPECT_EQ(name_to_scancode(nullptr), 0);
}

TEST_F(Keybinds, PadWordAndSticks) {
    uint8_t keys[512] = {};
    keys[SC_X] = keys[SC_RETURN] = 1;
    // The pad word is active low: a pressed control clears its bit. Cross clears 0x4000 and start
    // clears 0x0008, so 0xFFFF becomes 0xBFF7. The calls below, with players outside 1 to 5 or no
    // key array, give 0xFFFF, nothing pressed.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xBFF7);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 0), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 6), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);

    uint8_t none[512] = {};
    none[SC_UP] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(none, 1), 0xFFEF);
    uint8_t lx = 128, ly = 128, rx = 128, ry = 128;
    // Up is also the default key of ls_up, so ly goes from the centre value 128 to 0 while the
    // other three axes stay at 128. The same key cleared bit 0x0010 of the pad word above.
    psx_keybinds_sticks(none, 1, &lx, &ly, &rx, &ry);
    EXPECT_EQ(lx, 128);
    EXPECT_EQ(ly, 0);
    EXPECT_EQ(rx, 128);
    EXPECT_EQ(ry, 128);
    EXPECT_TRUE(psx_keybinds_dpad_active(none, 1));
    EXPECT_FALSE(psx_keybinds_dpad_active(keys, 1));
}

// Setting a binding takes that key from the other row, or from the other place in the same row,
// that held it for this player. The steps build on each other, so their order matters.
TEST_F(Keybinds, OneKeyStandsForOneControl) {
    psx_keybinds_set_button(1, 4, SC_Q);  // cross takes Q from l1
    EXPECT_EQ(psx_keybinds_get_button(1, 4), SC_Q);
    EXPECT_EQ(psx_keybinds_get_button(1, 8), 0);
    EXPECT_EQ(psx_keybinds_get_button(2, 8), SC_Q);  // other players keep theirs

    psx_keybinds_set_button_alt(1, 4, SC_A);  // alternate takes A from triangle
    EXPECT_EQ(psx_keybinds_get_button(1, 7), 0);
    psx_keybinds_set_button_alt(1, 4, SC_Q);  // the row's own primary loses Q
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), SC_Q);
    psx_keybinds_set_button(1, 4, SC_Q);  // and back: the alternate loses it
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 0);

    // Players outside 1..5 are ignored by every accessor.
    psx_keybinds_set_button_alt(0, 4, SC_A);
    psx_keybinds_set_button_alt(6, 4, SC_A);
    psx_keybinds_set_button(6, 4, SC_A);
    EXPECT_EQ(psx_keybinds_get_button_alt(0, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(6, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button(6, 4), 0);
    // Row 23 is the last one. Index 24 reads as unbound and its name is "?", so a loop that runs
    // one too far gets harmless values.
    EXPECT_EQ(psx_keybinds_get_button(1, 24), 0);
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    EXPECT_STREQ(psx_keybinds_button_label(5), "Circle (O)");

    psx_keybinds_reset_player(1);
    EXPECT_EQ(psx_keybinds_get_button(1, 8), SC_Q);
    // A reset clears the alternates as well as restoring the primaries; l1 has Q again although
    // cross took it at the start.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 0);
}

TEST_F(Keybinds, SuppressedKeyWaitsForRelease) {
    uint8_t keys[512] = {};
    keys[SC_X] = 1;
    // The key is already down when the mark is set, as when the press that chose a binding is
    // still held. It must not count as cross until it has been let go once.
    psx_keybinds_suppress_control(1, SC_X);
    EXPECT_TRUE(psx_keybinds_control_suppressed(1, SC_X));
    uint8_t host[512];
    psx_keybinds_host_keys(keys, host);
    EXPECT_EQ(host[SC_X], 0);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF);  // still held: not cross
    keys[SC_X] = 0;
    // The pad word call itself notices that the key is up and clears the mark. Without this read
    // between release and the next press, the test could not expect the press to count.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF);  // seen released: mark cleared
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, SC_X));
    keys[SC_X] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xBFFF);
    psx_keybinds_host_keys(keys, host);
    EXPECT_EQ(host[SC_X], 1);
    // With no key array the output is still filled with zeros; host[SC_X] was 1 from the call
    // before, so a call that did nothing would be caught.
    psx_keybinds_host_keys(nullptr, host);
    EXPECT_EQ(host[SC_X], 0);
    psx_keybinds_suppress_control(1, 518);  // outside the codes: nothing
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, 518));
}

TEST_F(Keybinds, SaveWritesAlternatesAndTooLongPathIsRefused) {
    testing::internal::CaptureStdout();
    psx_keybinds_init((dir.string() + "/").c_str());
    // 513 is Mouse1, and the file gets the name back, not the number. The two calls after it leave
    // rs_up with no primary and A as alternate.
    psx_keybinds_set_button_alt(1, 4, 513);
    psx_keybinds_set_button(1, 20, 0);
    psx_keybinds_set_button_alt(1, 20, SC_A);  // only an alternate: primary written as None
    psx_keybinds_save();
    testing::internal::GetCapturedStdout();
    std::string text = slurp(dir / "keybinds.ini");
    EXPECT_NE(text.find("[player1]\nup        = Up\n"), std::string::npos);
    EXPECT_NE(text.find("cross     = X, Mouse1\n"), std::string::npos);
    EXPECT_NE(text.find("rs_up     = None, A\n"), std::string::npos);

    // The 1020 letters make the path too long for the module. It then holds an empty path, and
    // saving prints nothing.
    std::string deep = dir.string() + "/" + std::string(1020, 'd') + "/";
    testing::internal::CaptureStdout();
    psx_keybinds_init(deep.c_str());
    psx_keybinds_save();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_STREQ(psx_keybinds_path(), "");
    // Saving after the refused start must not fall back to the folder used before, so the first
    // file is still the same.
    EXPECT_EQ(slurp(dir / "keybinds.ini"), text);
}

}  // namespace
