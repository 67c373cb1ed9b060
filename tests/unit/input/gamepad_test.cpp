// Gamepads end to end: virtual SDL pads, the player devices, pad sampling and the serial
// port's replies read through its registers; hotkey claims and rumble.
#include "tests/unit/input/gamepad_fixture.h"

#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// The usual steps of a pad test: attach a virtual pad, give the player its mode, let
// refresh_player_devices open the pad, set its state, sample that into the port, then read the
// port's reply with poll. Without the refresh the player has no gamepad, and without the sample
// the port still answers with the old state.
TEST_F(VirtualPads, DigitalSouthHeld) {
    int32_t id = attach();
    gamepad_player(0, PAD_MODE_DIGITAL);
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    press(id, 0);
    sample_pad_into_sio();
    // Byte 1 is the pad's type: 0x41 is digital, and its low digit 1 counts one pair of data bytes
    // after 0x5A, so the reply has 3 + 2 = 5 bytes. Buttons are active low: 0xBF is 1011 1111,
    // with bit 6 clear for cross.
    EXPECT_EQ(poll(0, 5), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xBF}));
}

// Each button by SDL3's name and by SDL2's: the name maps cross alone, and pressing that button
// of a virtual pad presses cross; the name the program writes for a button reads back as it.
TEST_F(VirtualPads, ButtonNamesBothWays) {
    struct Case {
        const char* sdl3;
        const char* sdl2;
        int button;
    };
    // The two name sets differ for the face buttons and the paddles. The other rows give the same
    // name twice so that both columns go through the same checks.
    const Case cases[] = {
        {"south", "a", 0},          {"east", "b", 1},
        {"west", "x", 2},           {"north", "y", 3},
        {"back", "back", 4},        {"guide", "guide", 5},
        {"start", "start", 6},      {"leftstick", "leftstick", 7},
        {"rightstick", "rightstick", 8}, {"leftshoulder", "leftshoulder", 9},
        {"rightshoulder", "rightshoulder", 10}, {"dpup", "dpup", 11},
        {"dpdown", "dpdown", 12},   {"dpleft", "dpleft", 13},
        {"dpright", "dpright", 14}, {"misc1", "misc1", 15},
        {"right_paddle1", "paddle1", 16}, {"left_paddle1", "paddle2", 17},
        {"right_paddle2", "paddle3", 18}, {"left_paddle2", "paddle4", 19},
        {"touchpad", "touchpad", 20},
    };
    int32_t id = attach();
    gamepad_player(0, PAD_MODE_DIGITAL);
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(psx_sdl_gamepad_button_from_string(c.sdl3), c.button) << c.sdl3;
        EXPECT_EQ(psx_sdl_gamepad_button_from_string(c.sdl2), c.button) << c.sdl2;
        // Either spelling may be written. What counts is that reading it gives the same number, so
        // a stored mapping keeps its button.
        const char* written = psx_sdl_gamepad_button_name(c.button);
        ASSERT_NE(written, nullptr) << c.button;
        EXPECT_EQ(psx_sdl_gamepad_button_from_string(written), c.button) << written;
        if (c.button >= 15) continue;  // beyond the virtual pad's buttons
        for (const char* name : {c.sdl3, c.sdl2}) {
            // Emptied first, so that the name under test is the one way to press something. With
            // the default map left in, east would also press circle and the reply would no longer
            // match.
            for (PsxButtonMap& e : controller_map) e.sources.clear();
            apply_sources_to_map(controller_map, "cross", name);
            press(id, c.button);
            sample_pad_into_sio();
            EXPECT_EQ(poll(0, 5), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xBF})) << name << " presses cross";
            // Released here so that the second spelling has to press cross with a press of its
            // own.
            press(id, c.button, false);
        }
    }
    EXPECT_EQ(psx_sdl_gamepad_button_from_string("SOUTH"), 0) << "any letter case";
    // A name has to match whole: southwest starts with south and is still refused.
    EXPECT_EQ(psx_sdl_gamepad_button_from_string("southwest"), -1);
}

TEST_F(VirtualPads, AnalogLeftStick) {
    int32_t id = attach();
    gamepad_player(0, PAD_MODE_ANALOG);
    refresh_player_devices();
    axis(id, 0, 16384);
    sample_pad_into_sio();
    sample_pad_into_sio();  // a type change reaches the port at its next poll
    // This reply is thrown away, since it may still carry the old type; the next one is compared.
    poll(0, 9);
    // 0x73 announces three pairs after the 0x5A, so 3 + 6 = 9 bytes: two of buttons, then right X,
    // right Y, left X and left Y. A stick at rest reads 0x80. Axis 0 at 16384 gives 0xB8, which is
    // 184 or 56 above the centre, in the left X byte alone.
    EXPECT_EQ(poll(0, 9), (Bytes{0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0xB8, 0x80}));
}

TEST_F(VirtualPads, StickActsAsDpadOnlyInDigitalForm) {
    int32_t id = attach();
    gamepad_player(0, PAD_MODE_DIGITAL);
    refresh_player_devices();
    // SDL's Y axes grow downwards, so a negative value is up.
    axis(id, 1, -20000);
    sample_pad_into_sio();
    EXPECT_EQ(poll(0, 5), (Bytes{0xFF, 0x41, 0x5A, 0xEF, 0xFF})) << "Up (0x0010) pressed";
    // The stick stays where it is, so the difference between the two replies comes from the mode
    // alone.
    g_players[0].mode = PAD_MODE_ANALOG;
    refresh_player_devices();
    sample_pad_into_sio();
    poll(0, 9);
    Bytes r = poll(0, 9);
    // Checked before the bytes are indexed, since a short reply would be read past its end.
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[3], 0xFF) << "analog: the stick is not a button";
    // Up is the low end of the byte: 55 is 73 below the centre at 128.
    EXPECT_EQ(r[8], 55) << "it moves the left stick's Y instead";
}

TEST_F(VirtualPads, ClaimedShortcutButtonNeverReachesPortZero) {
    int32_t id = attach();
    gamepad_player(0, PAD_MODE_DIGITAL);
    refresh_player_devices();
    // A code above 1000 carries a button mask: 1000 + 8 = 1008 has bit 3 set, which is north. A
    // single button otherwise needs Back held with it; bit 1 of g_direct_shortcut_allowed lifts
    // that for action 1, as ShortcutCodes below shows.
    g_hotkey_pad_save_state_menu = 1000 + (1 << 3);  // north alone
    g_direct_shortcut_allowed = 1u << 1;
    press(id, 3);
    press(id, 0);
    // The tick decides which held buttons are claimed and the sample leaves those out, so the tick
    // comes first. The other way round, one sample with triangle in it would reach the port.
    pad_hotkey_claims_tick();
    sample_pad_into_sio();
    EXPECT_EQ(poll(0, 5), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xBF})) << "Cross only; Triangle withheld";
    // The shortcut goes away while the button stays held: still withheld until released.
    g_hotkey_pad_save_state_menu = 0;
    pad_hotkey_claims_tick();
    sample_pad_into_sio();
    EXPECT_EQ(poll(0, 5)[4], 0xBF);
    press(id, 3, false);
    // The release gets a tick of its own. Without it the button would seem held throughout and
    // stay withheld.
    pad_hotkey_claims_tick();
    press(id, 3);
    pad_hotkey_claims_tick();
    sample_pad_into_sio();
    // 0xAF is 1010 1111: bit 6 is clear for cross, held since the start, and bit 4 for triangle.
    EXPECT_EQ(poll(0, 5)[4], 0xAF) << "pressed anew without a shortcut it is Triangle";
    // A global, put back so that later tests start without direct shortcuts.
    g_direct_shortcut_allowed = 0;
}

TEST_F(VirtualPads, RumbleFollowsTheGuestMotors) {
    attach();
    gamepad_player(0, PAD_MODE_ANALOG);
    refresh_player_devices();
    sample_pad_into_sio();
    poll(0, 9);
    // The guest maps byte 0 to the small motor and byte 1 to the large one.
    sio_harness::run(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    // The 0x43 above has a 1 in its fourth byte and enters the pad's configuration mode, where
    // 0x4D is accepted; the 0x43 below has a 0 there and leaves it. The places filled with 0xFF
    // drive no motor.
    sio_harness::run(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    sio_harness::run(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    controller_rumble_tick();
    EXPECT_EQ(rumble.calls, 0) << "both motors off at first: nothing sent";
    // In this poll the fourth byte goes to the small motor and the fifth to the large one. The
    // large motor's byte is spread over 16 bits by a factor of 257, so 255 would give 65535 and
    // 200 gives 200 * 257 = 51400.
    sio_harness::run(0, {0x01, 0x42, 0x00, 0x00, 200, 0x00, 0x00, 0x00, 0x00});
    controller_rumble_tick();
    EXPECT_EQ(rumble.low, 51400);
    EXPECT_EQ(rumble.high, 0);
    // The small motor is on or off, so a 1 gives the full 0xFFFF and not 257.
    sio_harness::run(0, {0x01, 0x42, 0x00, 0x01, 200, 0x00, 0x00, 0x00, 0x00});
    controller_rumble_tick();
    EXPECT_EQ(rumble.low, 51400);
    EXPECT_EQ(rumble.high, 0xFFFF);
    // Unlike the zeros at the start, these have to be sent on, since both motors are running.
    sio_harness::run(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    controller_rumble_tick();
    EXPECT_EQ(rumble.low, 0);
    EXPECT_EQ(rumble.high, 0);
}

// Identical pads share a GUID, so the instance id has to tell them apart. Pads are handed out in
// the order they were attached, and one that a player holds is not given to the other: the players
// get a and b, and c is left over.
TEST_F(VirtualPads, TwoPadsOneGuidAndAReplug) {
    int32_t a = attach(), b = attach(), c = attach();
    std::string guid = psx_sdl_joystick_guid_text(a);
    ASSERT_EQ(guid, psx_sdl_joystick_guid_text(b));
    for (int p = 0; p < 2; ++p) {
        gamepad_player(p, PAD_MODE_ANALOG);
        std::snprintf(g_players[p].guid, sizeof g_players[p].guid, "%s", guid.c_str());
    }
    ::testing::internal::CaptureStdout();
    refresh_player_devices();
    EXPECT_EQ(g_players[0].instance_id, a);
    EXPECT_EQ(g_players[1].instance_id, b);
    // With a gone, player 1 still asks for the same GUID. Both b and c match it, but b is taken,
    // so the refresh picks c.
    detach(a);
    refresh_player_devices();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_players[0].instance_id, c) << "a free pad replaces the unplugged one";
    EXPECT_EQ(g_players[1].instance_id, b) << "player 2 keeps its own";
    // Slots are counted from 1 in this text. The instance number is part of the match because c is
    // later opened for the same slot.
    EXPECT_NE(out.find("morvex runtime: opened controller for slot 1 (instance " + std::to_string(a) +
                       "): Morvex Test Pad\n"),
              std::string::npos)
        << out;
}

// The player asks for an analog pad, but the detected wheel overrides this: the type byte is 0xE3
// instead of 0x73. The low digit is 3 in both, so the reply keeps its 9 bytes.
TEST_F(VirtualPads, SteeringWheelPresentsAJogCon) {
    attach("Racing WHEEL", 0x4321, 0x0001);
    gamepad_player(0, PAD_MODE_ANALOG);
    ::testing::internal::CaptureStdout();
    refresh_player_devices();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("morvex runtime: steering wheel detected for slot 1; using JogCon SIO input\n"),
              std::string::npos)
        << out;
    sample_pad_into_sio();
    poll(0, 9);
    EXPECT_EQ(poll(0, 9)[1], 0xE3);
}

// Letter case does not matter: g920 in small letters and FANATEC in capitals both count. An empty
// or null name is no wheel, and null has to be accepted as an argument.
TEST(WheelNames, Detection) {
    struct Case {
        const char* name;
        bool wheel;
    } const cases[] = {{"Logitech G29 Driving Force", true},
                       {"g920", true},
                       {"Xbox Controller", false},
                       {"", false},
                       {nullptr, false},
                       {"FANATEC CSL", true},
                       {"Moza R5", true}};
    for (const Case& c : cases) EXPECT_EQ(psx_controller_name_is_wheel(c.name), c.wheel) << (c.name ? c.name : "null");
}

// How the codes decode: 1000 plus a mask names buttons by bit, so 1010 is bits 1 and 3 and 1064 is
// bit 6; 7 is button 6 counted from one; 105 is the right stick pushed right. Back is button 4. It
// must be held for the small codes and for a mask of one button, but not for a mask of two. Codes
// that name no button, such as 1000 and -5, do not fire.
TEST_F(VirtualPads, ShortcutCodes) {
    int32_t id = attach();
    gamepad_player(0, PAD_MODE_ANALOG);
    refresh_player_devices();
    struct Case {
        std::vector<int> buttons;
        int16_t right_x;
        int action, code;
        bool want;
        const char* why;
    } const cases[] = {
        {{1, 3}, 0, 1, 1010, true, "two buttons, no Back needed"},
        {{1}, 0, 1, 1010, false, "both must be held"},
        {{6}, 0, 1, 1064, false, "a single button needs Back"},
        {{4, 6}, 0, 1, 1064, true, "with Back"},
        {{4}, 20000, 1, 105, true, "Back and right X beyond +16000"},
        {{4}, 16000, 1, 105, false, "not beyond"},
        {{4, 6}, 0, 1, 7, true, "Back and button 6"},
        {{6}, 0, 1, 7, false, "without Back"},
        {{4}, 0, 1, 1000, false, "empty mask"},
        {{4}, 0, 1, -5, false, "negative"},
    };
    for (const Case& c : cases) {
        for (int b = 0; b < 15; ++b) psx_sdl_virtual_gamepad_button(id, b, false);
        for (int b : c.buttons) psx_sdl_virtual_gamepad_button(id, b, true);
        // Written for each case, 0 included, so that the 20000 of one case does not carry over
        // into the next.
        psx_sdl_virtual_gamepad_axis(id, 2, c.right_x);
        // One update after the whole combination is set, so the check does not see it half
        // pressed.
        psx_sdl_input_update();
        EXPECT_EQ(hotkey_shortcut_down(c.action, c.code), c.want) << c.why;
    }
    g_direct_shortcut_allowed = 1u << 1;
    // Button 6 alone was refused for code 1064 in the table. Here the allowed bit is the one
    // difference.
    for (int b = 0; b < 15; ++b) psx_sdl_virtual_gamepad_button(id, b, false);
    psx_sdl_virtual_gamepad_button(id, 6, true);
    psx_sdl_input_update();
    EXPECT_TRUE(hotkey_shortcut_down(1, 1064)) << "direct shortcuts need no Back";
    g_direct_shortcut_allowed = 0;
}

}  // namespace

#include "main/frontend/host_events.h"
#include "main/frontend/savestate_menu.h"
#include "tests/unit/input/host_ui_fixture.h"

namespace {

// The time is passed in, so nothing really waits. The first poll with the direction held moves at
// once, and a move starts a new wait of 160 ms: 1000, 1160 and 1320 move, 1159 and 1319 do not.
TEST_F(VirtualPads, MenuDpadMovesOnceThenEvery160ms) {
    HostRecord rec;
    install_recording_links(&rec);
    int32_t id = attach();
    gamepad_player(0, PAD_MODE_ANALOG);
    refresh_player_devices();
    savestate_menu_open = 1;
    savestate_menu_slot = 0;
    savestate_menu_ignore_toggle_release = 0;
    savestate_menu_poll_nav(900);  // nothing held: no held direction
    press(id, 14);                 // D-pad right
    struct Step {
        uint64_t at;
        int slot;
    } const steps[] = {{1000, 1}, {1100, 1}, {1159, 1}, {1160, 2}, {1319, 2}, {1320, 3}};
    for (const Step& s : steps) {
        savestate_menu_poll_nav(s.at);
        EXPECT_EQ(savestate_menu_slot, s.slot) << "at " << s.at;
    }
    press(id, 14, false);
    // Polled with nothing held, so that west at 1410 counts as a new press.
    savestate_menu_poll_nav(1400);
    press(id, 2);  // west: save
    savestate_menu_poll_nav(1410);
    EXPECT_EQ(rec.saves, (std::vector<int>{3}));
    EXPECT_EQ(savestate_menu_open, 0) << "an accepted save closes the menu";
    press(id, 2, false);
    savestate_menu_poll_nav(1420);
    // g_rec points at the local rec, so the links come off before rec goes out of scope.
    host_ui_set_links(nullptr);
}

// The guard is armed at 1000, where the record's clock starts, and a held button keeps it up until
// 1000 + 700: active at 1699, over at 1700. Without that limit a button that stays down would hold
// the guard for good.
TEST_F(VirtualPads, InputGuardHoldsWhileAButtonIsHeldButNotPast700ms) {
    HostRecord rec;
    install_recording_links(&rec);
    int32_t id = attach();
    press(id, 0);
    savestate_input_guard_arm();  // at 1000
    const struct {
        uint64_t at;
        bool want;
    } steps[] = {{1050, true}, {1500, true}, {1699, true}, {1700, false}};
    for (const auto& s : steps) {
        rec.now_ms = s.at;
        EXPECT_EQ(savestate_input_guard_active(), s.want) << "at " << s.at;
    }
    host_ui_set_links(nullptr);
}

}  // namespace

#include <filesystem>

#include "config/brindle_port.h"
#include "main/frontend/menus.h"

namespace {

// Menu tests with a scripted message box and settings of their own. The folder is named after the
// test and emptied first, so settings left by another test or an earlier run do not reach this
// one.
class ControllerMenu : public VirtualPads {
protected:
    HostRecord rec;
    std::filesystem::path dir;
    void SetUp() override {
        VirtualPads::SetUp();
        install_recording_links(&rec);
        dir = std::filesystem::temp_directory_path() /
              ("morvex_pads_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        brindle_port.load((dir / "brindle-port.ini").string());
    }
    void TearDown() override {
        host_ui_set_links(nullptr);
        std::filesystem::remove_all(dir);
        VirtualPads::TearDown();
    }
};

// The percentage is of 32767 and rounded down: 1638 * 100 / 32767 is 4.99 and shows as 4, and 6553
// gives 19.99 and shows as 19.
TEST_F(ControllerMenu, DeadzoneChoiceAndItsPercent) {
    struct Case {
        int button;
        const char* stored;
        const char* shown;
    } const cases[] = {{0, "1638", "Deadzone: 4%"}, {3, "6553", "Deadzone: 19%"}};
    for (const Case& c : cases) {
        rec.boxes.clear();
        rec.answers = {0, 3, c.button, 4};  // Player 1, Deadzone, choice, Back
        brindle_controller_menu();
        EXPECT_EQ(brindle_port.get("player0.deadzone", ""), c.stored);
        // Four answers make four boxes: the player choice, the player's menu, the deadzone choice,
        // and the player's menu again, now with the new value in its text.
        ASSERT_EQ(rec.boxes.size(), 4u);
        EXPECT_NE(rec.boxes[3].text.find(c.shown), std::string::npos) << rec.boxes[3].text;
        // rfind with position 0 tests for a prefix. No pad was attached, hence the device line.
        EXPECT_EQ(rec.boxes[3].text.rfind("Device: No controller connected\nMode: Analog\n", 0), 0u);
    }
}

// The capture first waits until nothing is held and then takes the next input. Otherwise the
// button still down from choosing Begin would be bound.
TEST_F(ControllerMenu, CaptureNeedsEverythingReleasedFirst) {
    int32_t id = attach();
    PsxSdlGamepad* pad = psx_sdl_gamepad_open(id);
    ASSERT_NE(pad, nullptr);
    press(id, 0);
    rec.on_sleep = nullptr;
    EXPECT_EQ(controller_capture_input(pad, "cross"), "") << "held at Begin and never released";
    // The clock starts at 1000, so this is at least 15 seconds of test time, which idle_sleep adds
    // up without waiting.
    EXPECT_GE(rec.now_ms - 1000, 15000u);
    rec.now_ms = 1000;
    rec.on_sleep = [&](uint64_t t) {
        // The clock moves by the capture's own sleeps, so these steps run only if it lands exactly
        // on 1100 and 1200. A sleep length that skips them would let the capture time out.
        if (t == 1100) press(id, 0, false);
        if (t == 1200) press(id, 1);
    };
    EXPECT_EQ(controller_capture_input(pad, "cross"), "b") << "released, then pressed";
    // Released before the next capture, which would otherwise wait for it.
    press(id, 1, false);
    rec.now_ms = 1000;
    rec.on_sleep = [&](uint64_t t) {
        if (t == 1100) axis(id, 0, 18000);
        if (t == 1200) axis(id, 0, -18001);
    };
    EXPECT_EQ(controller_capture_input(pad, "left"), "leftx-") << "18,000 is not beyond; 18,001 is";
    axis(id, 0, 0);
    // The test opened this pad itself, outside the players, and so closes it.
    psx_sdl_gamepad_close(pad);
}

TEST_F(ControllerMenu, ReplugDuringCaptureStoresNothingAndThePadOpensAfterwards) {
    int32_t first = attach();
    gamepad_player(0, PAD_MODE_ANALOG);
    refresh_player_devices();
    ASSERT_EQ(g_players[0].instance_id, first);
    int32_t second = -1;
    // The pad is swapped 50 ms into the capture, so the handle being read belongs to a pad that is
    // gone and the capture has to end without a binding.
    rec.on_sleep = [&](uint64_t t) {
        if (t == 1050) {
            detach(first);
            pads.erase(pads.begin());
            second = attach();
        }
    };
    // Once these run out the scripted box returns -1, which closes the menus still open.
    rec.answers = {0, 1, 4, 0, 0, 7};  // Player 1, Map buttons, cross, Begin, OK, Back
    ::testing::internal::CaptureStdout();
    brindle_controller_menu();
    ASSERT_GE(rec.boxes.size(), 5u);
    EXPECT_EQ(rec.boxes[4].text,
              "No binding saved. The capture was cancelled, timed out, or the controller disconnected.");
    // Stored bindings have keys that begin with "map.", so no such key may be there.
    for (const auto& kv : brindle_port.values) EXPECT_NE(kv.first.rfind("map.", 0), 0u) << kv.first;
    drain_host_events();  // the events kept by the capture
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_players[0].instance_id, second) << "the pad plugged during the capture is opened";
}

}  // namespace
