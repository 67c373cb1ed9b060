// Text files a player or a port edits: pad scripts, game.toml, settings.toml, BIOS profiles,
// game_options.toml, keybinds.ini, the hotkey map, brindle-port.ini and input.ini. Each
// reader gets the input as its file. Readers documented to throw may throw a std::exception;
// any other escape, crash or sanitizer report is a fault.
#include <exception>
#include <string>

#include "config/bios_profile.h"
#include "config/brindle_port.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/host_keymap.h"
#include "config/keybinds.h"
#include "config/user_settings.h"
#include "runtime/devices/pad_script.h"
#include "tests/fuzz/fuzz_support.h"
#if defined(FUZZ_TEXT_INPUT_INI)
#include "main/frontend/input_config.h"
#endif

namespace {

// Readers documented to throw end a bad file with a std::exception; that is their answer.
template <class Load>
void documented_throw(Load load) {
    try {
        load();
    } catch (const std::exception&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(FUZZ_TEXT_PAD_SCRIPT)
    PadScript script;
    std::string error;
    if (pad_script_parse(std::string(reinterpret_cast<const char*>(data), size), &script, &error)) {
        PadScriptState st;
        for (uint64_t frame : {uint64_t(0), uint64_t(1), uint64_t(1000), ~uint64_t(0)})
            pad_script_state_at(script, frame, &st);
    }
#elif defined(FUZZ_TEXT_GAME_TOML)
    const std::string path = fuzz::write_input("game.toml", data, size);
    documented_throw([&] { MorvexV4::load_game_config(path); });
#elif defined(FUZZ_TEXT_SETTINGS_TOML)
    MorvexV4::load_user_settings(fuzz::write_input("settings.toml", data, size));
#elif defined(FUZZ_TEXT_BIOS_PROFILE)
    const std::string path = fuzz::write_input("bios.toml", data, size);
    documented_throw([&] { MorvexV4::load_bios_config(path); });
#elif defined(FUZZ_TEXT_GAME_OPTIONS)
    const std::string path = fuzz::write_input("game_options.toml", data, size);
    documented_throw([&] { MorvexV4::load_game_options(path); });
#elif defined(FUZZ_TEXT_KEYBINDS)
    fuzz::write_input("keybinds.ini", data, size);
    psx_keybinds_init((fuzz::scratch_dir() + "/").c_str());
#elif defined(FUZZ_TEXT_HOST_KEYMAP)
    host_keymap_load(fuzz::write_input("hotkeys.ini", data, size).c_str());
    char label[64];
    for (unsigned a = 0; a < 10; ++a) host_keymap_label(a, label, sizeof label);
#elif defined(FUZZ_TEXT_PORT_SETTINGS)
    BrindlePortConfig port;
    port.load(fuzz::write_input("brindle-port.ini", data, size));
    port.number("window_width", 0);
    port.get("aspect", "");
#elif defined(FUZZ_TEXT_INPUT_INI)
    load_input_config_file(fuzz::write_input("input.ini", data, size).c_str(), (fuzz::scratch_dir() + "/").c_str());
#else
#error "one FUZZ_TEXT_* reader"
#endif
    return 0;
}
