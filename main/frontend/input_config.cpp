/*
 * Turns the text of input.ini into controller maps: a global one and optional ones per device
 * GUID, each tying named pad inputs to lists of gamepad buttons and axis directions. A load first
 * rebuilds the defaults, then lets the file's lines replace single entries, and ends by loading
 * the keyboard bindings. Built-in defaults and file values pass through the same source-list
 * parser, so both accept the same names. The maps and the deadzone are globals that each load
 * changes in place, and lookups return references into them.
 */
#include "main/frontend/input_config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "config/brindle_port.h"
#include "config/host_keymap.h"
#include "config/keybinds.h"
#include "main/frontend/player_devices.h"
#include "platform/exe_path.h"
#include "platform/input_file.h"
#include "platform/sdl_compat.h"

namespace {

struct DefaultEntry {
    uint16_t bits;
    const char* name;
    uint16_t digital_bits;
    const char* sources;
};

// Row order is part of the contract: the MAP_LS_* and MAP_RS_* indexes count into it, so ls_up
// must stay at row 16 and rs_right at row 23. The left-stick rows have no `bits` of their own but
// repeat the d-pad's in `digital_bits`, for example 0x0010 for both up and ls_up; the right-stick
// rows have neither.
constexpr DefaultEntry kDefaults[CONTROLLER_MAP_ENTRIES] = {
    {0x0010, "up", 0, "dpup"},          {0x0040, "down", 0, "dpdown"},     {0x0080, "left", 0, "dpleft"},
    {0x0020, "right", 0, "dpright"},    {0x4000, "cross", 0, "a"},         {0x2000, "circle", 0, "b"},
    {0x8000, "square", 0, "x"},         {0x1000, "triangle", 0, "y"},      {0x0400, "l1", 0, "leftshoulder"},
    {0x0800, "r1", 0, "rightshoulder"}, {0x0100, "l2", 0, "lefttrigger"},  {0x0200, "r2", 0, "righttrigger"},
    {0x0002, "l3", 0, "leftstick"},     {0x0004, "r3", 0, "rightstick"},   {0x0008, "start", 0, "start"},
    {0x0001, "select", 0, "back"},      {0, "ls_up", 0x0010, "lefty-"},    {0, "ls_down", 0x0040, "lefty+"},
    {0, "ls_left", 0x0080, "leftx-"},   {0, "ls_right", 0x0020, "leftx+"}, {0, "rs_up", 0, "righty-"},
    {0, "rs_down", 0, "righty+"},       {0, "rs_left", 0, "rightx-"},      {0, "rs_right", 0, "rightx+"},
};

// Gives all entries their names and bits but no sources. The names point at string literals, so
// copies of a map can share them.
ControllerMap empty_map() {
    ControllerMap m;
    for (int i = 0; i < CONTROLLER_MAP_ENTRIES; ++i)
        m[(size_t)i] = PsxButtonMap{kDefaults[i].bits, kDefaults[i].name, {}, kDefaults[i].digital_bits};
    return m;
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 may have.
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

struct FixedName {
    const char* name;
    int32_t button;  // -1: an axis form below
};

// Several spellings share one button number. These are source names, separate from the entry names
// in kDefaults: "l1" here means button 9, whichever pad input it is assigned to.
constexpr FixedName kButtons[] = {
    {"a", 0},
    {"b", 1},
    {"x", 2},
    {"y", 3},
    {"back", 4},
    {"view", 4},
    {"select", 4},
    {"guide", 5},
    {"start", 6},
    {"menu", 6},
    {"leftstick", 7},
    {"rightstick", 8},
    {"leftshoulder", 9},
    {"lb", 9},
    {"l1", 9},
    {"rightshoulder", 10},
    {"rb", 10},
    {"r1", 10},
    {"dpup", 11},
    {"dpadup", 11},
    {"dpdown", 12},
    {"dpaddown", 12},
    {"dpleft", 13},
    {"dpadleft", 13},
    {"dpright", 14},
    {"dpadright", 14},
};

struct FixedAxis {
    const char* name;
    int32_t axis;
    int32_t kind;  // 0: from the direction suffix
};

// The direction is part of these names, so a trailing sign is stripped and then ignored: "lsup"
// and "lsup+" both give axis 1 negative.
constexpr FixedAxis kAxes[] = {
    {"lsright", 0, CONTROLLER_SOURCE_AXIS_POS}, {"lsleft", 0, CONTROLLER_SOURCE_AXIS_NEG},
    {"lsdown", 1, CONTROLLER_SOURCE_AXIS_POS},  {"lsup", 1, CONTROLLER_SOURCE_AXIS_NEG},
    {"rsright", 2, CONTROLLER_SOURCE_AXIS_POS}, {"rsleft", 2, CONTROLLER_SOURCE_AXIS_NEG},
    {"rsdown", 3, CONTROLLER_SOURCE_AXIS_POS},  {"rsup", 3, CONTROLLER_SOURCE_AXIS_NEG},
};

constexpr const char* kTriggers[][3] = {{"lefttrigger", "lt", "l2"}, {"righttrigger", "rt", "r2"}};
constexpr const char* kStickAxes[] = {"leftx", "lefty", "rightx", "righty"};

// Expects trimmed, lower-case text and writes `out` only when it returns true. The tables are
// tried before SDL's own lookups, so their meaning wins when both know a name.
bool token_source(std::string tok, ControllerSource* out) {
    if (tok.empty() || tok == "none" || tok == "disabled") return false;
    int dir = 0;
    // A sign is taken off only when a letter, digit or underscore stands before it: "leftx-"
    // becomes "leftx" with dir -1, while a lone "-" stays as it is and matches no table.
    if (tok.size() > 1 && (tok.back() == '+' || tok.back() == '-')) {
        unsigned char prev = (unsigned char)tok[tok.size() - 2];
        if (std::isalnum(prev) || prev == '_') {
            dir = tok.back() == '+' ? 1 : -1;
            tok.pop_back();
        }
    }
    for (const FixedName& f : kButtons)
        if (tok == f.name) {
            *out = {CONTROLLER_SOURCE_BUTTON, f.button};
            return true;
        }
    // Triggers are axes 4 (left) and 5 (right). Without a sign they count as positive, so "l2" and
    // "l2+" are the same source.
    for (int t = 0; t < 2; ++t)
        for (const char* n : kTriggers[t])
            if (tok == n) {
                *out = {dir < 0 ? CONTROLLER_SOURCE_AXIS_NEG : CONTROLLER_SOURCE_AXIS_POS, 4 + t};
                return true;
            }
    for (int a = 0; a < 4; ++a)
        if (tok == kStickAxes[a]) {
            // A stick axis rests in the middle, so a bare "leftx" names no direction and is
            // refused here. Falling through to the SDL lookup below would turn it into the
            // positive half.
            if (dir == 0) return false;
            *out = {dir > 0 ? CONTROLLER_SOURCE_AXIS_POS : CONTROLLER_SOURCE_AXIS_NEG, a};
            return true;
        }
    for (const FixedAxis& f : kAxes)
        if (tok == f.name) {
            *out = {f.kind, f.axis};
            return true;
        }
    // Names missing from the tables, such as "south", are left to SDL, buttons first and then
    // axes. A negative result means SDL does not know the name.
    int b = psx_sdl_gamepad_button_from_string(tok.c_str());
    if (b >= 0) {
        *out = {CONTROLLER_SOURCE_BUTTON, b};
        return true;
    }
    int ax = psx_sdl_gamepad_axis_from_string(tok.c_str());
    if (ax >= 0) {
        *out = {dir < 0 ? CONTROLLER_SOURCE_AXIS_NEG : CONTROLLER_SOURCE_AXIS_POS, ax};
        return true;
    }
    return false;
}

// The comparison is case-sensitive and entry names are lower-case; the file loader lowers its keys
// before they get here.
PsxButtonMap* entry_named(ControllerMap& map, const std::string& name) {
    for (PsxButtonMap& e : map)
        if (name == e.name) return &e;
    return nullptr;
}

// A whole-file switch: any other text keeps the current value.
void read_switch(const std::string& v, bool* value) {
    std::string s = lower(v);
    if (s == "1" || s == "on" || s == "yes" || s == "true") *value = true;
    if (s == "0" || s == "no" || s == "off" || s == "false") *value = false;
}

// controller_deadzone is left alone, so reloading a file without that key keeps the value already
// in force.
void set_defaults() {
    controller_map = empty_map();
    for (const DefaultEntry& d : kDefaults) apply_sources_to_map(controller_map, d.name, d.sources);
    controller_maps_by_guid.clear();
}

}  // namespace

ControllerMap controller_map = empty_map();
std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
int32_t controller_deadzone = 3277;

std::string trim_copy(const std::string& s) {
    // The range is [b, e). Text made only of spaces moves b up to e and yields an empty string.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace((unsigned char)s[b])) ++b;
    while (e > b && std::isspace((unsigned char)s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Unknown or disabled names are dropped without a report, while duplicates and order are kept. "a,
// none, leftx-" yields two sources: button 0 and axis 0 negative.
std::vector<ControllerSource> parse_source_list(const std::string& text) {
    std::vector<ControllerSource> out;
    size_t start = 0;
    // With `<=`, an empty text or one ending in a comma takes one more pass with an empty token,
    // which token_source refuses. The loop ends because `start` moves past the last comma or the
    // end: for "a" it goes from 0 to 2.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        ControllerSource src{};
        if (token_source(lower(trim_copy(text.substr(start, comma - start))), &src)) out.push_back(src);
        start = comma + 1;
    }
    return out;
}

void apply_sources_to_map(ControllerMap& map, const char* name, const char* text) {
    if (!name) return;
    PsxButtonMap* e = entry_named(map, name);
    // This replaces the list and never merges. Null text, or text with no known source, therefore
    // unbinds the entry.
    if (e) e->sources = parse_source_list(text ? text : "");
}

// Device keys were lower-cased on loading, so a guid must be lower-case to match. The reference
// points into the global maps and must not be kept across a reload.
const ControllerMap& controller_map_for(const PlayerInput& player) {
    if (player.guid[0] == '\0') return controller_map;
    auto it = controller_maps_by_guid.find(player.guid);
    return it == controller_maps_by_guid.end() ? controller_map : it->second;
}

// Keep the bindings here in step with kDefaults: a newly created file is not read back in the same
// run, so a mismatch would show up only at the next start.
const char* input_config_default_text(void) {
    return "; Morvex input mapping. PSX buttons are active when any listed source is pressed.\n"
           "; Sources use SDL names: a,b,x,y (or south,east,west,north),back,start,leftshoulder,rightshoulder,\n"
           "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
           "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
           "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
           "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
           "\n"
           "[controller]\n"
           "enabled = true\n"
           "device = 0\n"
           "deadzone = 3277\n"
           "\n"
           "[mapping]\n"
           "up = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\n"
           "cross = a\ncircle = b\nsquare = x\ntriangle = y\n"
           "l1 = leftshoulder\nr1 = rightshoulder\nl2 = lefttrigger\nr2 = righttrigger\n"
           "l3 = leftstick\nr3 = rightstick\nstart = start\nselect = back\n"
           "ls_up = lefty-\nls_down = lefty+\nls_left = leftx-\nls_right = leftx+\n"
           "rs_up = righty-\nrs_down = righty+\nrs_left = rightx-\nrs_right = rightx+\n";
}

void load_input_config(const char* program_path) {
    // The executable's folder comes from the system, not from argv[0].
    load_input_config_file((psx_host_exe_dir() + "/input.ini").c_str(), program_path);
}

void load_input_config_file(const char* ini_path, const char* program_path) {
    set_defaults();
    std::string path = ini_path ? ini_path : "";

    std::string text, error;
    const PsxInputStatus status = psx_input_file_read(path.c_str(), 1u << 20, nullptr, &text, &error);
    if (status != PSX_INPUT_OK) {
        if (status != PSX_INPUT_MISSING) {
            // There but not readable as a file: keep the defaults and leave it as it is.
            std::fprintf(stderr, "morvex: %s; the pad mapping keeps its defaults\n", error.c_str());
        } else if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fputs(input_config_default_text(), f);
            std::fclose(f);
        }
        psx_keybinds_init(program_path);
        return;
    }

    bool enabled = true;
    std::string section;
    // This pointer survives later device sections being added, because unordered_map does not move
    // its elements when it grows.
    ControllerMap* device_map = nullptr;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A comment mark cuts the line wherever it stands, so values cannot contain '#' or ';'.
        size_t cut = line.find_first_of("#;");
        if (cut != std::string::npos) line.resize(cut);
        line = trim_copy(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            section = lower(trim_copy(line.substr(1, line.size() - 2)));
            device_map = nullptr;
            // "[mapping.]" without a GUID leaves device_map null, and the lines below it are
            // skipped.
            if (section.size() >= 8 && section.compare(0, 8, "mapping.") == 0 && section.size() > 8) {
                std::string guid = section.substr(8);
                // A new device map starts as a copy of the global map as read so far, so [mapping]
                // lines further down do not reach it. Repeating a section carries on with the map
                // it already has.
                auto it = controller_maps_by_guid.find(guid);
                if (it == controller_maps_by_guid.end())
                    it = controller_maps_by_guid.emplace(guid, controller_map).first;
                device_map = &it->second;
            }
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = lower(trim_copy(line.substr(0, eq)));
        std::string value = trim_copy(line.substr(eq + 1));
        if (section == "mapping") {
            apply_sources_to_map(controller_map, key.c_str(), value.c_str());
        } else if (section == "controller") {
            if (key == "deadzone") {
                // atoi gives 0 for text that is not a number. The result is held to 0..32767, so
                // -5 becomes 0 and 40000 becomes 32767.
                int v = std::atoi(value.c_str());
                controller_deadzone = v <= 0 ? 0 : v >= 32767 ? 32767 : v;
            } else if (key == "enabled") {
                read_switch(value, &enabled);
            }
        } else if (device_map) {
            apply_sources_to_map(*device_map, key.c_str(), value.c_str());
        }
    }
    // Applied after the whole file, so the position of `enabled` does not matter. Device maps are
    // emptied as well, since controller_map_for can return them. Names and bits stay, so entries
    // can still be found and bound later.
    if (!enabled) {
        for (PsxButtonMap& e : controller_map) e.sources.clear();
        for (auto& kv : controller_maps_by_guid)
            for (PsxButtonMap& e : kv.second) e.sources.clear();
    }
    psx_keybinds_init(program_path);
}
