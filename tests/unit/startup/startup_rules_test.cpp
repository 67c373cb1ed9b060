// The start-up's value rules: command line, environment switches, settings values, the overlay
// region, the text guard's boot name, the cycle-scale gate's RAM reader and the device texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "main/shell/config_handoff.h"
#include "main/shell/launch_options.h"
#include "main/shell/machine_bringup.h"
#include "main/shell/text_image_guard.h"
#include "main/shell/video_settings.h"
#include "main/frontend/widescreen_projection.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/fntrace.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/machine/machine.h"

namespace {

struct Args {
    std::vector<std::string> text;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> t) : text(std::move(t)) {
        for (std::string& s : text) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text.size()); }
};

LaunchOptions parse(std::vector<std::string> args) {
    args.insert(args.begin(), "morvex");
    Args a(args);
    LaunchOptions o;
    g_headless = g_headless_opengl = g_hidden_window = 0;
    launch_parse_command_line(a.argc(), a.argv.data(), &o);
    return o;
}

TEST(LaunchOptions, OptionsAndTheirFallThrough) {
    // --renderer as the last argument, or with an unknown word, leaves the request at none
    EXPECT_EQ(parse({"--renderer"}).renderer_request, -1);
    EXPECT_EQ(parse({"--renderer", "metal"}).renderer_request, -1);
    EXPECT_EQ(parse({"--renderer", "software"}).renderer_request, 0);
    EXPECT_EQ(parse({"--renderer", "vulkan", "--renderer", "opengl"}).renderer_request, 1);  // later wins
    // --bios without a value falls through to the unknown options and is ignored
    const LaunchOptions last = parse({"--bios"});
    EXPECT_FALSE(last.bios_given);
    EXPECT_EQ(last.bios_path, "bios/OpenBIOS.BIN");
    // the first positional argument is the BIOS, the second is dropped
    const LaunchOptions two = parse({"first.bin", "second.bin"});
    EXPECT_TRUE(two.bios_given);
    EXPECT_EQ(two.bios_path, "first.bin");
    // a positional argument after --bios is dropped too
    EXPECT_EQ(parse({"--bios", "a.bin", "b.bin"}).bios_path, "a.bin");
    // --headless-opengl sets both flags; --hidden-window its own
    parse({"--headless-opengl", "--hidden-window"});
    EXPECT_EQ(g_headless, 1);
    EXPECT_EQ(g_headless_opengl, 1);
    EXPECT_EQ(g_hidden_window, 1);
    // no option accepts its value joined by "="
    EXPECT_FALSE(parse({"--disc=x.cue"}).disc_given);
    // a netplay option enables netplay; a long address keeps 63 characters
    const LaunchOptions net = parse({"--net-peer", std::string(80, 'p'), "--net-slot", "3"});
    EXPECT_EQ(net.netplay.enabled, 1);
    EXPECT_EQ(std::string(net.netplay.peer), std::string(63, 'p'));
    EXPECT_EQ(net.netplay.slot, 3);
}

TEST(LaunchOptions, PathValueRejoinsTheLongestExistingRun) {
    const std::string dir = ::testing::TempDir() + "startup_paths";
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/My Games/sub dir' && touch '" + dir +
                 "/My Games/sub dir/disc.cue'")
                    .c_str());
    const std::string head = dir + "/My";
    // split over three arguments: rejoined whole; the option after it is still read
    LaunchOptions o = parse({"--disc", head, "Games/sub", "dir/disc.cue", "--headless"});
    EXPECT_EQ(o.disc_path, dir + "/My Games/sub dir/disc.cue");
    EXPECT_EQ(g_headless, 1);
    // only the shorter run names an entry: it wins, the rest are positional arguments
    o = parse({"--disc", head, "Games", "zzz"});
    EXPECT_EQ(o.disc_path, dir + "/My Games");
    EXPECT_EQ(o.bios_path, "zzz");
    // nothing exists: the single next argument
    o = parse({"--disc", dir + "/none", "x"});
    EXPECT_EQ(o.disc_path, dir + "/none");
}

TEST(StartupRules, PadHotkeyValues) {
    struct Case {
        int value;
        int want;
    } cases[] = {
        {27, 1272},    // between the button range and the gamepad range: default
        {1000, 1272},  // 1000 itself is no button set
        {0, 0},        // turns the hotkey off
        {105, 105},    // a gamepad button code
        {1024, 1024},  // a button set
        {26, 26},     {-3, 1272},
    };
    for (const Case& c : cases) EXPECT_EQ(pad_hotkey_value(c.value, 1272), c.want) << c.value;
}

TEST(StartupRules, FovScaleAndVsyncSwitches) {
    struct Fov {
        const char* text;
        bool ok;
        double want;
    } fovs[] = {
        {"1.25", true, 1.25}, {"8", true, 8.0}, {"2.5  ", true, 2.5},  // trailing blanks allowed
        {"8.01", false, 0},   {"0", false, 0},  {"-1", false, 0},
        {"1.5x", false, 0},   {"", false, 0},   {"nan", false, 0},
    };
    for (const Fov& f : fovs) {
        double v = -1;
        EXPECT_EQ(parse_fov_scale(f.text, &v), f.ok) << f.text;
        if (f.ok) {
            EXPECT_DOUBLE_EQ(v, f.want) << f.text;
        }
    }
    // only -1, 0, 1 and 2, written whole
    struct Vs {
        const char* text;
        bool ok;
    } vs[] = {{"-1", true},  {"0", true},   {"2", true}, {"3", false},
              {"-2", false}, {"1x", false}, {"", false}, {"on", false}};
    for (const Vs& v : vs) {
        int out = 99;
        EXPECT_EQ(parse_vsync_switch(v.text, &out), v.ok) << v.text;
    }
}

TEST(StartupRules, LoadSlotOnlyWholeDecimalSlots) {
    struct Case {
        const char* text;
        bool ok;
        int slot;
    } cases[] = {
        {"0", true, 0},    {"3", true, 3}, {"11", true, 11}, {"12", false, 0},  // past the last slot
        {"abc", false, 0},                                                      // not a number: ignored, not slot 0
        {"3x", false, 0},  {"", false, 0}, {"-1", false, 0}, {" 3", false, 0},
    };
    for (const Case& c : cases) {
        int slot = -1;
        EXPECT_EQ(parse_load_slot(c.text, &slot), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(slot, c.slot) << c.text;
        }
    }
}

TEST(StartupRules, OverlayRegion) {
    struct Case {
        uint32_t load, size;
        bool has_floor;
        uint32_t floor;
        const char* env;
        uint32_t want_lo, want_floor;
    } cases[] = {
        {0x80010000u, 0x4000u, false, 0, nullptr, 0x10000u, 0x14000u},  // 0x10000 is not above 0x10000: lo kept
        {0x80020000u, 0x8000u, false, 0, nullptr, 0x20000u, 0x28000u},
        {0x80020000u, 0x8000u, true, 0x80030000u, nullptr, 0x20000u, 0x30000u},  // the project's floor, masked
        {0x80020000u, 0x8000u, true, 0x8000u, nullptr, 0x20000u, 0x28000u},      // below 0x10000: ignored
        {0x80020000u, 0x8000u, false, 0, "0xA0040000", 0x20000u, 0x40000u},      // KSEG1 text, masked
        {0x80020000u, 0x8000u, false, 0, "0x8000FFFF", 0x20000u, 0x28000u},      // below 0x10000 after masking
    };
    for (const Case& c : cases) {
        uint32_t lo = 0x10000u, floor = 0x98000u;
        overlay_region_from(c.load, c.size, c.has_floor, c.floor, c.env, &lo, &floor);
        EXPECT_EQ(lo, c.want_lo) << std::hex << c.load;
        EXPECT_EQ(floor, c.want_floor) << std::hex << c.load << " " << (c.env ? c.env : "");
    }
}

TEST(TextImageGuard, BootNameFromSystemCnf) {
    struct Case {
        const char* cnf;
        const char* name;
    } cases[] = {
        {"BOOT = cdrom:\\GAME.EXE;1\r\nTCB = 4\r\n", "GAME.EXE"},
        {"BOOT=CDROM:\\\\SLUS_000.01;1", "SLUS_000.01"},  // any case, separators skipped
        {"boot = cdrom:/dir/Main.Exe;1", "Main.Exe"},     // folders dropped, case kept
        {"BOOT = cdrom:\\RUN.EXE", "RUN.EXE"},
        {"BOOT = cd:\\GAME.EXE;1", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(boot_name_from_system_cnf(c.cnf), c.name) << c.cnf;
}

TEST(CycleScaleGate, ReadsWrapAtTheEndOfRam) {
    CPUState cpu;
    MachineOptions m{};
    m.leave_out = MACHINE_GPU | MACHINE_DEVICES | MACHINE_SPU | MACHINE_CDROM | MACHINE_CARDS;
    machine_start(&m, &cpu);
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t size = memory_get_ram_bytes();
    ram[size - 2] = 0x11;
    ram[size - 1] = 0x22;
    ram[0] = 0x33;
    ram[1] = 0x44;
    EXPECT_EQ(gcs_gate_read_ram(size - 1, 1), 0x22u);                  // the last byte
    EXPECT_EQ(gcs_gate_read_ram(size - 2, 4), 0x44332211u);            // across the end: wraps to the start
    EXPECT_EQ(gcs_gate_read_ram(size + 1, 1), 0x44u);                  // above the RAM size: wraps
    EXPECT_EQ(gcs_gate_read_ram(0x80000000u + size - 1, 2), 0x3322u);  // a segment address
    EXPECT_EQ(gcs_gate_read_ram(0, 0), 0u);
    machine_stop();
}

TEST(PlayerDevices, DeviceTexts) {
    struct Case {
        const char* text;
        int kind;
        const char* guid;
    } cases[] = {
        {"none", 0, ""},
        {"  KeyBoard \t", 1, ""},
        {"auto", 2, ""},
        {"Gamepad", 2, ""},
        {"controller", 2, ""},
        {"", 2, ""},  // empty names any gamepad, with an empty GUID
        {"03000000de280000ff11000001000000", 2, "03000000de280000ff11000001000000"},
    };
    for (const Case& c : cases) {
        std::string guid = "x";
        EXPECT_EQ(player_device_kind(c.text, &guid), c.kind) << c.text;
        EXPECT_EQ(guid, c.guid) << c.text;
    }
    std::string guid;
    player_device_kind(std::string(50, 'a'), &guid);
    EXPECT_EQ(guid, std::string(39, 'a'));  // kept to its first 39 characters
}

TEST(WidescreenProjection, HeldAt43UntilTheGameStartsThenConfiguredOnce) {
    fntrace_reset_for_tests();
    g_ws_engaged = 0;
    g_ws_projection_mode = -1;
    g_settings.video_aspect_num = 16;
    g_settings.video_aspect_den = 9;
    g_ws_native_wide = 0;
    gpu_ws_configure(16, 9, 0, 0, 2);
    refresh_widescreen_projection();  // before the game: the hold, 4:3
    EXPECT_EQ(g_ws_engaged, 1);
    EXPECT_EQ(ws_cfg_num, 4);
    EXPECT_EQ(ws_mode, 0);

    CPUState cpu{};
    fntrace_mark_game_started(&cpu);
    g_ws_engaged = 0;  // what the presenter does once the game has started
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();  // 16:9 without native wide: projection widening
    EXPECT_EQ(ws_mode, 1);
    EXPECT_EQ(ws_cfg_num, 16);
    ws_cfg_num = 17;                  // a mark that a second configuration would overwrite
    refresh_widescreen_projection();  // unchanged: not configured again
    EXPECT_EQ(ws_cfg_num, 17);
    g_ws_native_wide = 1;
    refresh_widescreen_projection();  // native wide: the GPU widens, the GTE keeps 4:3
    EXPECT_EQ(ws_mode, 2);
    EXPECT_EQ(ws_cfg_num, 16);

    g_settings.video_aspect_num = 4;
    g_settings.video_aspect_den = 3;
    fntrace_reset_for_tests();
}

}  // namespace
