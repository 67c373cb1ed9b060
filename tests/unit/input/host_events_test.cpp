// Host events and hotkeys, the save-state menu loop and the display menu, with events pushed
// into SDL's queue and the host services watched through their table.
#include "tests/unit/input/host_ui_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/brindle_port.h"
#include "main/frontend/menus.h"
#include "main/frontend/present_speed.h"
#include "main/frontend/savestate_menu.h"
#include "main/frontend/shell_links.h"
#include "main/shell/port_environment.h"

namespace {

// The first press goes through drain_host_events and opens the menu; the rest go through the
// menu's own loop, which returns once the menu is closed. They are queued beforehand, and the last
// one has to close the menu or the loop would not end. The 3 in between proves that the menu
// stayed open through the repeat.
TEST_F(HostUi, SaveStateMenuOpensWithF7AndIgnoresItUntilReleased) {
    push(key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_F7));
    drain_host_events();
    ASSERT_EQ(savestate_menu_open, 1);
    // The opening key is remembered so that its auto-repeat can be told from a new press.
    EXPECT_EQ(savestate_menu_open_key, PSX_SDLK_F7);
    // Still held (auto-repeat), then a fresh press after the release closes it.
    push(key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_F7, 0, 1));
    push(key_event(PSX_HOST_EV_KEY_DOWN, '3'));
    push(key_event(PSX_HOST_EV_KEY_UP, PSX_SDLK_F7));
    push(key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_F7));
    savestate_menu_host_pause_loop();
    EXPECT_EQ(savestate_menu_open, 0);
    EXPECT_EQ(savestate_menu_slot, 2) << "3 picked slot 2 while open";
    EXPECT_EQ(rec.osd, (std::vector<std::string>{"Save states closed"}));
    EXPECT_TRUE(savestate_input_guard_active()) << "leaving the loop arms the guard";
}

// Slots run from 0 to 11 and are shown as 1 to 12. The arrows wrap: one back from 0 is 11, and one
// on from 11 is 0. The number row follows the keyboard, so 0, - and = after the 9 pick the indexes
// 9, 10 and 11.
TEST_F(HostUi, SaveStateMenuKeys) {
    struct Case {
        int start;
        PsxHostEvent ev;
        int slot;
        bool open;
        const char* why;
    } const cases[] = {
        {0, key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_LEFT), 11, true, "Left from 0 wraps to 11"},
        {11, key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_DOWN), 0, true, "Down from 11 wraps to 0"},
        {4, key_event(PSX_HOST_EV_KEY_DOWN, '='), 11, true, "'=' is slot 12"},
        {4, key_event(PSX_HOST_EV_KEY_DOWN, '-'), 10, true, "'-' is slot 11"},
        {4, key_event(PSX_HOST_EV_KEY_DOWN, '0'), 9, true, "'0' is slot 10"},
        {4, key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_ESCAPE), 4, false, "Escape closes"},
        {4, key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_BACKSPACE), 4, false, "Backspace closes"},
        {4, key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_ESCAPE, 0, 1), 4, true, "a repeat does nothing"},
    };
    for (const Case& c : cases) {
        // Set anew for each case, since Escape and Backspace close the menu.
        savestate_menu_open = 1;
        savestate_menu_open_key = 0;
        savestate_menu_slot = c.start;
        savestate_menu_event(&c.ev);
        EXPECT_EQ(savestate_menu_slot, c.slot) << c.why;
        EXPECT_EQ(savestate_menu_open != 0, c.open) << c.why;
    }
}

// Three tries on index 3, shown as slot 4. Loading an empty slot stops at slot_exists and does not
// reach request_load. The save reaches request_save and is recorded, but accept is 0, so the menu
// stays. The last load finds the slot, is accepted and closes the menu.
TEST_F(HostUi, SaveStateMenuSubmits) {
    savestate_menu_open = 1;
    savestate_menu_slot = 3;
    rec.accept = 0;
    PsxHostEvent ret = key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_RETURN);
    savestate_menu_event(&ret);
    EXPECT_TRUE(rec.loads.empty()) << "an empty slot is not loaded";
    EXPECT_EQ(rec.osd, (std::vector<std::string>{"Slot 4 is empty"}));
    EXPECT_EQ(savestate_menu_open, 1);
    PsxHostEvent shift_ret = key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_RETURN, PSX_KMOD_LSHIFT);
    savestate_menu_event(&shift_ret);
    EXPECT_EQ(rec.saves, (std::vector<int>{3})) << "Shift+Return saves";
    EXPECT_EQ(savestate_menu_open, 1) << "a refused request keeps the menu open";
    rec.accept = 1;
    rec.existing_slots = {3};
    savestate_menu_event(&ret);
    EXPECT_EQ(rec.loads, (std::vector<int>{3}));
    EXPECT_EQ(savestate_menu_open, 0) << "an accepted load closes the menu";
    // Still the one message about the empty slot from the first try.
    EXPECT_EQ(rec.osd.size(), 1u) << "without 'Save states closed'";
}

// No answers are scripted, so a box returns -1, as if closed, and the drain goes on. Shift does
// not stop F9 from working, while Ctrl does.
TEST_F(HostUi, FunctionKeys) {
    push(key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_F9, PSX_KMOD_LCTRL));
    drain_host_events();
    EXPECT_TRUE(rec.boxes.empty()) << "Ctrl+F9 reaches the map and matches nothing";
    EXPECT_EQ(g_manual_turbo_latched, 0);
    push(key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_F9, PSX_KMOD_LSHIFT));
    drain_host_events();
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].title, "Corvale");
    // Compared as a prefix. The text goes on after these lines, and its last line is what the next
    // test reads.
    EXPECT_EQ(rec.boxes[0].text.rfind("Native port diagnostics\nWindow: 0 x 0\nRenderer: Software fallback\n", 0), 0u)
        << rec.boxes[0].text;
    EXPECT_TRUE(savestate_input_guard_active()) << "a dialog arms the guard";
    push(key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_F5));
    drain_host_events();
    ASSERT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(rec.boxes[1].text, "Cheats are not implemented in this build.\nThis menu does not apply cheat codes.");
}

// The diagnostics' SDL line shows the failure of an operation, not what a harmless call left in
// SDL's error text.
TEST_F(HostUi, DiagnosticsShowOnlyAFailedOperation) {
    // Opens the diagnostics with F9 and returns the last line of the text. If there were no line
    // break, rfind would give npos, npos + 1 would wrap to 0 and the whole text would come back.
    auto sdl_line = [&] {
        rec.boxes.clear();
        push(key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_F9));
        drain_host_events();
        EXPECT_EQ(rec.boxes.size(), 1u);
        const std::string& t = rec.boxes.empty() ? std::string() : rec.boxes[0].text;
        return t.substr(t.rfind('\n') + 1);
    };
    // A failure recorded by an earlier test would spoil the first check, which expects none.
    psx_sdl_forget_failure();
    EXPECT_EQ(psx_sdl_scancode_from_name("no such key"), 0);
    const std::string noise = psx_sdl_error();
    // The text must not be empty here, or the check that follows would pass without proving
    // anything.
    ASSERT_FALSE(noise.empty()) << "the lookup leaves a text behind";
    EXPECT_EQ(sdl_line(), "SDL: no failed call");
    // 1 << 20 is 1,048,576 pixels each way, too large for SDL to create, so this is an operation
    // that really fails.
    EXPECT_EQ(psx_sdl_create_window("too wide", 1 << 20, 1 << 20, PSX_SDL_WIN_HIDDEN), nullptr);
    // Copied, so that the line shown after the next lookup can be held against the failure as it
    // was recorded.
    const std::string failure = psx_sdl_last_failure();
    EXPECT_EQ(failure.rfind("SDL_CreateWindow: ", 0), 0u) << failure;
    psx_sdl_scancode_from_name("no such key");
    EXPECT_EQ(sdl_line(), "SDL: " + failure) << "a later harmless call does not replace it";
    psx_sdl_forget_failure();
}

// The environment is inherited, so the flag is removed and not assumed to be absent. Without it
// neither the press nor its repeat may print or post a text.
TEST_F(HostUi, CtrlCIsAnOrdinaryKeyWithoutTheDebugFlag) {
    unsetenv("PSX_DEBUG_CD_REINSERT");
    ::testing::internal::CaptureStdout();
    push(key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_C, PSX_KMOD_LCTRL));
    push(key_event(PSX_HOST_EV_KEY_DOWN, PSX_SDLK_C, PSX_KMOD_LCTRL, 1));
    drain_host_events();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(rec.osd.empty());
}

// The guard has two limits. Until 1000 + 90 = 1090 it holds whatever the input, and at 1000 + 700
// = 1700 it ends in any case. In between it depends on something being held; here nothing is, so
// it ends at 1090.
TEST_F(HostUi, InputGuardWithInjectedClock) {
    struct Step {
        uint64_t at;
        bool want;
        const char* why;
    };
    savestate_input_guard_arm();  // at 1000: 1090 .. 1700
    const Step steps[] = {
        {1000, true, "at once"}, {1089, true, "minimum not reached"}, {1090, false, "nothing held after the minimum"}};
    for (const Step& s : steps) {
        rec.now_ms = s.at;
        EXPECT_EQ(savestate_input_guard_active(), s.want) << s.why;
    }
    // The query at 1090 is what cleared the guard, not a timer. The one at 5000 therefore finds it
    // unarmed.
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u) << "released: the guard is cleared";
    rec.now_ms = 5000;
    EXPECT_FALSE(savestate_input_guard_active()) << "never armed";
}

TEST_F(HostUi, FastForwardLatchAndReadoutTexts) {
    setenv("PSX_FAST_FORWARD_SPEED", "16", 1);
    // Two flips bring the latch back to where it was, so later tests are not affected.
    fast_forward_toggle_flip();
    fast_forward_toggle_flip();
    unsetenv("PSX_FAST_FORWARD_SPEED");
    ASSERT_EQ(rec.osd.size(), 2u);
    EXPECT_EQ(rec.osd[1], "Fast forward: off");
    // Compared by its beginning alone; what follows about the speed is left open.
    EXPECT_EQ(rec.osd[0].rfind("Fast forward: ", 0), 0u);
    char buf[64];
    EXPECT_EQ(psx_debug_toggle_key(3, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "unavailable (debug tools not built)");
}

// Runs in the child process of the death tests. The stages write to stderr because that is the
// output EXPECT_EXIT matches. Handling the quit event has to end the process with 0; if it returns
// instead, the exit with 3 makes the test fail.
void quit_path(bool inside_menu) {
    // The shell's orderly end, as it runs: the runtime, then the renderer.
    ShellLinks shell{};
    shell.shutdown = []() {
        std::fputs("shutdown_runtime\n", stderr);
        std::fputs("renderer shutdown\n", stderr);
    };
    shell_set_links(&shell);
    host_ui_set_links(nullptr);
    host_keymap_load(nullptr);
    PsxHostEvent quit{};
    quit.type = PSX_HOST_EV_QUIT;
    psx_sdl_push_event(&quit);
    if (inside_menu) {
        savestate_menu_open = 1;
        savestate_menu_host_pause_loop();
    } else {
        drain_host_events();
    }
    std::fputs("returned\n", stderr);
    std::exit(3);
}

// Covers both readers of the event queue, the normal drain and the menu's loop. The threadsafe
// style starts the test program anew for the child instead of going on from a plain fork, which
// matters when a library such as SDL may have threads running.
TEST_F(HostUi, QuitExitsZeroAfterTheOrderlyShutdown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quit_path(false), ::testing::ExitedWithCode(0), "shutdown_runtime\nrenderer shutdown\n");
    EXPECT_EXIT(quit_path(true), ::testing::ExitedWithCode(0), "shutdown_runtime\nrenderer shutdown\n");
}

// Display menu tests on a settings file of their own, in a folder named after the test. The menu
// hands settings on to the process environment, so PS1_BRINDLE_FILL_SCREEN is removed before and
// after; a value left by one test could change what the next one shows.
class DisplayMenu : public HostUi {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        HostUi::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("morvex_display_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        brindle_port.load((dir / "brindle-port.ini").string());
        unsetenv("PS1_BRINDLE_FILL_SCREEN");
        // The menus hand the changed port settings to the environment through the shell.
        static const ShellLinks kShell = {.port_environment = brindle_port_environment};
        // kShell is static because its address is handed over here and the menus need it after
        // SetUp has returned.
        shell_set_links(&kShell);
    }
    void TearDown() override {
        shell_set_links(nullptr);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir);
        unsetenv("PS1_BRINDLE_FILL_SCREEN");
        HostUi::TearDown();
    }
};

TEST_F(DisplayMenu, ResolutionPresetWritesItsKeys) {
    // Answers are button indexes, in the order in which the boxes appear.
    rec.answers = {0, 2, 0, 5};  // Resolution preset, "1440p 21:9", OK on the notice, Back
    brindle_display_menu();
    EXPECT_EQ(brindle_port.get("resolution", ""), "1440p");
    EXPECT_EQ(brindle_port.get("width", ""), "3440");
    EXPECT_EQ(brindle_port.get("height", ""), "1440");
    EXPECT_EQ(brindle_port.get("aspect", ""), "21:9");
    // The checks above read the settings in memory. Reading the file back proves that the menu
    // saved them too.
    std::ifstream in(dir / "brindle-port.ini");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("width=3440"), std::string::npos) << all;
}

TEST_F(DisplayMenu, FillScreenShowsOnInTheMainBox) {
    rec.answers = {2, 0, 5};  // Image fit, Fill Screen, Back
    brindle_display_menu();
    // Box 0 is the main box before the change, box 1 the image fit choice, and box 2 the main box
    // shown again with the new state.
    ASSERT_GE(rec.boxes.size(), 3u);
    EXPECT_EQ(rec.boxes[0].text.rfind("Fill Screen: Off\n", 0), 0u);
    EXPECT_EQ(rec.boxes[2].text.rfind("Fill Screen: On\n", 0), 0u) << rec.boxes[2].text;
}

TEST_F(DisplayMenu, UnwritableSettingsShowTheSaveFailure) {
    // A folder that does not exist cannot take the file, whoever runs the test.
    brindle_port.load((dir / "missing" / "brindle-port.ini").string());
    // The 0 dismisses the failure notice, which comes as box 2, after the main box and the rate
    // choice.
    rec.answers = {3, 1, 0, 5};  // Refresh rate, 60 Hz, OK, Back
    brindle_display_menu();
    ASSERT_GE(rec.boxes.size(), 3u);
    EXPECT_EQ(rec.boxes[2].text, "Could not save settings. Check that this game folder is writable.");
    EXPECT_EQ(brindle_port.get("refresh", ""), "60") << "the value stays for the next save";
    EXPECT_EQ(brindle_port.get("fullscreen", ""), "2");
}

}  // namespace
