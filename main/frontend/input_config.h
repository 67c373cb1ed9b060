// Controller maps: which host gamepad sources press each of the 24 named pad inputs, the
// global map, the per-device maps keyed by SDL joystick GUID text, and input.ini beside the
// executable that holds them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct PlayerInput;

enum ControllerSourceKind : int32_t {
    CONTROLLER_SOURCE_BUTTON = 1,    // SDL gamepad button, pressed while held
    CONTROLLER_SOURCE_AXIS_POS = 2,  // axis strictly above the threshold
    CONTROLLER_SOURCE_AXIS_NEG = 3,  // axis strictly below minus the threshold
};

struct ControllerSource {
    int32_t kind;
    int32_t index;
    bool operator==(const ControllerSource& o) const { return kind == o.kind && index == o.index; }
};

struct PsxButtonMap {
    uint16_t bits;                          // pad bits the entry clears in the active-low word
    const char* name;                       // key text
    std::vector<ControllerSource> sources;  // any one presses the entry; empty = never
    uint16_t digital_bits;                  // cleared too, only when evaluated in digital form
};

inline constexpr int CONTROLLER_MAP_ENTRIES = 24;
using ControllerMap = std::array<PsxButtonMap, CONTROLLER_MAP_ENTRIES>;

// Entry indexes used by the stick conversion.
enum : int {
    MAP_LS_UP = 16,
    MAP_LS_DOWN = 17,
    MAP_LS_LEFT = 18,
    MAP_LS_RIGHT = 19,
    MAP_RS_UP = 20,
    MAP_RS_DOWN = 21,
    MAP_RS_LEFT = 22,
    MAP_RS_RIGHT = 23,
};

extern ControllerMap controller_map;
extern std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
extern int32_t controller_deadzone;  // 3277 at program start

// Rebuilds the maps from input.ini in the executable's folder (created with the default text
// when missing), then loads the keyboard bindings in every case.
void load_input_config(const char* program_path);
// The same with the file named directly.
void load_input_config_file(const char* ini_path, const char* program_path);
std::vector<ControllerSource> parse_source_list(const std::string& text);
// Replaces the sources of the entry called `name`; an unknown name changes nothing.
void apply_sources_to_map(ControllerMap& map, const char* name, const char* text);
const ControllerMap& controller_map_for(const PlayerInput& player);
std::string trim_copy(const std::string& s);
// The default input.ini, byte for byte.
const char* input_config_default_text(void);
