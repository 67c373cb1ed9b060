/*
 * Turns the text of a pad script into two frame-ordered lists, pad steps and host actions, and
 * answers per-frame lookups on them. pad_script_load reads the file and hands its text to
 * pad_script_parse, which splits each line into words and fills the lists through parse_number and
 * parse_buttons. The parser refuses lines that break the frame order, and both lookups rely on
 * that order to stop scanning early. A script is plain data with no cursor, so frames may be asked
 * for in any order.
 */
#include "runtime/devices/pad_script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/input_file.h"

namespace {

struct ButtonName {
    const char* name;
    uint16_t bit;
};

// Bit order of the pad's two button bytes.
constexpr ButtonName kButtons[] = {
    {"select", 0}, {"l3", 1}, {"r3", 2},  {"start", 3}, {"up", 4},        {"right", 5},   {"down", 6},   {"left", 7},
    {"l2", 8},     {"r2", 9}, {"l1", 10}, {"r1", 11},   {"triangle", 12}, {"circle", 13}, {"cross", 14}, {"square", 15},
};

// Collects pressed buttons as 1 bits, then inverts the word because the pad reports a press as 0.
// "start+cross" sets bits 3 and 14, 0x4008, and yields 0xBFF7; "-" yields 0xFFFF. On an unknown
// name *out is left alone.
bool parse_buttons(const std::string& word, uint16_t* out, std::string* bad) {
    uint16_t pressed = 0;
    if (word != "-") {
        size_t at = 0;
        // The bound includes word.size() so that a trailing '+' still looks up an empty name and
        // fails: "up+" comes round again with at = 3.
        while (at <= word.size()) {
            const size_t plus = word.find('+', at);
            const std::string name = word.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
            bool found = false;
            for (const ButtonName& b : kButtons) {
                if (name == b.name) {
                    pressed |= static_cast<uint16_t>(1u << b.bit);
                    found = true;
                }
            }
            if (!found) {
                *bad = name;
                return false;
            }
            if (plus == std::string::npos) break;
            at = plus + 1;
        }
    }
    *out = static_cast<uint16_t>(~pressed);
    return true;
}

bool parse_number(const std::string& word, uint64_t max, uint64_t* out) {
    // strtoull accepts a sign and wraps negative values, so signed words are turned away first.
    if (word.empty() || word[0] == '-' || word[0] == '+') return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(word.c_str(), &end, 10);
    if (*end != '\0' || v > max) return false;
    *out = v;
    return true;
}

}  // namespace

bool pad_script_parse(const std::string& text, PadScript* out, std::string* error) {
    out->steps.clear();
    out->actions.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Captures the line counter by reference, so the message carries the line being parsed.
    // Emptying both lists means a failed parse never leaves half a script behind.
    auto fail = [&](const std::string& what) {
        *error = "line " + std::to_string(number) + ": " + what;
        out->steps.clear();
        out->actions.clear();
        return false;
    };
    while (std::getline(in, line)) {
        number += 1;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        // The second word alone decides between action and step; none of these three words is a
        // button name.
        if (w.size() >= 2 && (w[1] == "save" || w[1] == "load" || w[1] == "quit")) {
            PadScriptAction act{};
            if (!parse_number(w[0], UINT64_MAX, &act.frame)) return fail("bad frame number '" + w[0] + "'");
            // Equal frames are allowed here, so one frame can hold several actions, such as a save
            // and then a quit.
            if (!out->actions.empty() && act.frame < out->actions.back().frame)
                return fail("frame " + w[0] + " comes before the previous action");
            uint64_t slot = 0;
            if (w[1] == "quit") {
                if (w.size() != 2) return fail("expected FRAME quit");
                act.kind = PAD_SCRIPT_QUIT;
            } else {
                if (w.size() != 3 || !parse_number(w[2], 11, &slot))
                    return fail("expected FRAME " + w[1] + " SLOT (0..11)");
                act.kind = w[1] == "save" ? PAD_SCRIPT_SAVE : PAD_SCRIPT_LOAD;
                act.slot = static_cast<int>(slot);
            }
            out->actions.push_back(act);
            continue;
        }
        if (w.size() != 2 && w.size() != 4) return fail("expected FRAME BUTTONS [LX LY]");
        PadScriptStep step{};
        if (!parse_number(w[0], UINT64_MAX, &step.frame)) return fail("bad frame number '" + w[0] + "'");
        // Steps must rise strictly, since two states for one frame would be ambiguous.
        if (!out->steps.empty() && step.frame <= out->steps.back().frame)
            return fail("frame " + w[0] + " does not follow the previous step");
        std::string bad;
        if (!parse_buttons(w[1], &step.state.buttons, &bad)) return fail("unknown button '" + bad + "'");
        // Without stick values the step keeps its defaults: digital, with both axes at 0x80.
        if (w.size() == 4) {
            uint64_t lx = 0, ly = 0;
            if (!parse_number(w[2], 255, &lx) || !parse_number(w[3], 255, &ly))
                return fail("stick values must be 0..255");
            step.state.analog = true;
            step.state.lx = static_cast<uint8_t>(lx);
            step.state.ly = static_cast<uint8_t>(ly);
        }
        out->steps.push_back(step);
    }
    return true;
}

bool pad_script_load(const char* path, PadScript* out, std::string* error) {
    // A script of a million steps is some 30 MB.
    std::string text;
    const PsxInputStatus status = psx_input_file_read(path, 64u << 20, nullptr, &text, error);
    // Only a missing file gets its message here; for other read failures *error stays as the
    // reader left it.
    if (status == PSX_INPUT_MISSING) *error = std::string("cannot open the pad script ") + path;
    if (status != PSX_INPUT_OK) return false;
    if (!pad_script_parse(text, out, error)) {
        *error = std::string(path) + ": " + *error;
        return false;
    }
    return true;
}

// Keeps the last step at or before the frame. With steps at 10 and 50, frame 30 gets the first, 50
// the second, and 9 answers false with *out untouched.
bool pad_script_state_at(const PadScript& script, uint64_t frame, PadScriptState* out) {
    const PadScriptStep* found = nullptr;
    for (const PadScriptStep& s : script.steps) {
        if (s.frame > frame) break;
        found = &s;
    }
    if (!found) return false;
    *out = found->state;
    return true;
}

// Equal frames sit next to each other in the ordered list, so a pointer and a count describe them
// all. The pointer leads into script.actions and dies when that vector is changed or destroyed.
const PadScriptAction* pad_script_actions_at(const PadScript& script, uint64_t frame, size_t* count) {
    *count = 0;
    const PadScriptAction* first = nullptr;
    for (const PadScriptAction& a : script.actions) {
        if (a.frame < frame) continue;
        if (a.frame > frame) break;
        if (!first) first = &a;
        *count += 1;
    }
    return first;
}
