// Virtual SDL gamepads for the input tests: attach, press, move, and read back the serial
// port's replies through its registers.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main/frontend/input_config.h"
#include "main/frontend/pad_claims.h"
#include "main/frontend/pad_sampling.h"
#include "main/frontend/player_devices.h"
#include "platform/sdl_compat.h"
#include "runtime/devices/sio.h"
#include "tests/unit/devices/sio_harness.h"

// Lets input tests drive the pad code with software gamepads. The suite starts SDL once and keeps
// a private folder for the bindings; each test then resets the serial port, the players and the
// pad claims, and its tear-down closes the open controller before the pads go. A change to a pad
// is followed by an SDL update, so that the code under test finds it already processed. Rumble
// requests reach this record through a callback, and replies are read back through the serial
// port.
struct RumbleLog {
    int calls = 0;
    uint16_t low = 0, high = 0;
};

inline int record_rumble(void* user, uint16_t low, uint16_t high) {
    RumbleLog* r = static_cast<RumbleLog*>(user);
    ++r->calls;
    r->low = low;
    r->high = high;
    return 0;
}

class VirtualPads : public ::testing::Test {
protected:
    std::vector<int32_t> pads;
    RumbleLog rumble;

    // The keyboard bindings the input set-up reads and writes sit in a folder of the test's own.
    static std::filesystem::path& program_dir() {
        static std::filesystem::path dir;
        return dir;
    }
    static void SetUpTestSuite() {
        // The variable has to be in place before SDL starts so that it applies from the beginning;
        // 0 turns off the HIDAPI joystick drivers.
        setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
        ASSERT_EQ(psx_sdl_input_init(), 0) << psx_sdl_error();
        // The process number keeps test processes that run side by side out of each other's
        // folder.
        program_dir() = std::filesystem::temp_directory_path() / ("morvex_pads_" + std::to_string(getpid()));
        std::filesystem::create_directories(program_dir());
    }
    static void TearDownTestSuite() {
        psx_sdl_input_quit();
        // Passing an error code makes a failed removal return quietly instead of throwing out of
        // the tear-down.
        std::error_code ec;
        std::filesystem::remove_all(program_dir(), ec);
    }

    void SetUp() override {
        sio_init();
        load_input_config_file(nullptr, (program_dir() / "morvex").c_str());  // no file: the built-in map
        controller_deadzone = 3277;
        for (PlayerInput& p : g_players)
            p = PlayerInput{PLAYER_NONE, "", PAD_MODE_ANALOG, 3277, nullptr, -1, -1, 0, 0, 0, 0, 0};
        g_p1_claimed_buttons = g_p1_claim_latched = 0;
        g_offline_pad_count = 2;
    }
    void TearDown() override {
        close_controller();
        for (int32_t id : pads) psx_sdl_virtual_gamepad_detach(id);
        psx_sdl_input_update();
    }
    int32_t attach(const char* name = "Morvex Test Pad", uint16_t vendor = 0x1234, uint16_t product = 0x5678) {
        int32_t id = psx_sdl_virtual_gamepad_attach(name, vendor, product, record_rumble, &rumble);
        EXPECT_GT(id, 0) << psx_sdl_error();
        pads.push_back(id);
        psx_sdl_input_update();
        return id;
    }
    void detach(int32_t id) {
        psx_sdl_virtual_gamepad_detach(id);
        psx_sdl_input_update();
    }
    void press(int32_t id, int button, bool down = true) {
        psx_sdl_virtual_gamepad_button(id, button, down);
        psx_sdl_input_update();
    }
    void axis(int32_t id, int a, int16_t v) {
        psx_sdl_virtual_gamepad_axis(id, a, v);
        psx_sdl_input_update();
    }
    static void gamepad_player(int p, int mode) {
        g_players[p].kind = PLAYER_GAMEPAD;
        g_players[p].mode = mode;
    }
    // The first two bytes address the controller and ask for its state; they are written
    // unconditionally, so n must be at least 2.
    static std::vector<uint8_t> poll(int port, size_t n) {
        std::vector<uint8_t> send(n, 0x00);
        send[0] = 0x01;
        send[1] = 0x42;
        return sio_harness::bytes_of(sio_harness::run(port, send));
    }
};
