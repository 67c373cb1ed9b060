// What the start-up sequence carries from one step to the next: the values the project file and
// the user settings hand over, the disc and BIOS chosen, and the session counters. One record,
// owned by the start-up function for the life of the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/overlay/overlay_setup.h"

struct WarmCdRoute {
    int32_t arm_lba = 0;
    std::vector<int32_t> lbas;
    int32_t sectors_per_frame = 0;
};

struct StartupState {
    const char* argv0 = nullptr;

    // Project file (game.toml); without one every value keeps its default.
    bool have_project = false;
    std::string project_path;
    std::string game_name, game_id, serial;
    bool check_disc_crc = false;  // the project lists the disc's CRC-32
    uint32_t disc_crc = 0;
    std::string program_name;  // the game executable's path
    uint32_t load_address = 0, entry_pc = 0, text_size = 0;
    std::vector<std::string> roster;  // disc images, in order
    int selected_disc = 1;
    std::string disc_speed;
    int32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_routes;
    int fast_boot = 0, bios_hle = 1, bios_hle_keep_intro = 0;
    int audio_buffer_ms = 180;
    std::string window_title = "Lanternfall";
    std::string language = "en";

    // Players 1 and 2.
    std::string device[2] = {"keyboard", "none"};
    int pad_mode[2] = {1, 1};  // 1 analog, 2 digital
    int deadzone[2] = {-1, -1};
    int global_deadzone = -1;  // the user settings' deadzone, else the project's; -1 when neither
    int lock_mode = 0;

    // Writable state and memory cards.
    std::string memcard_dir;
    std::string card_path[2];
    int card_enabled[2] = {1, 1};

    // Chosen for the session.
    std::string stock_disc;    // the disc chosen
    std::string session_disc;  // the disc mounted
    std::string bios_path;
    int session = 0;       // sessions started before this one
    bool netplay = false;  // the netplay configuration is enabled
    bool debug_port_given = false;  // --debug-port: the debug command server starts before the guest runs
    int32_t debug_port = 0;

    // Overlay cache: set up at start-up only when the project file enables it.
    bool overlay_cache = false;
    OverlaySetupInput overlay;
};
