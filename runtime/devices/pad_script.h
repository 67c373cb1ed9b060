// Scripted pad input for headless runs: a small text file of frame numbers and the pad state
// from that frame on. One step a line, '#' starts a comment:
//   FRAME BUTTONS [LX LY]
// BUTTONS is "-" (none) or names joined by '+': up down left right start select cross circle
// square triangle l1 r1 l2 r2 l3 r3. With LX LY (0..255, 128 centred) the pad is an analog pad
// with that left stick; without them a digital pad. Frames must rise from line to line.
// Host actions take the same frame numbers, rising among themselves:
//   FRAME save SLOT   a save to slot 0..11, as the save hotkey would ask it
//   FRAME load SLOT   a load from slot 0..11, as the load hotkey would ask it
//   FRAME quit        the player quits (orderly shutdown, status 0)
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PadScriptState {
    uint16_t buttons = 0xFFFF;  // as the pad sends them: a pressed button is a 0 bit
    bool analog = false;
    uint8_t lx = 0x80, ly = 0x80;
};

struct PadScriptStep {
    uint64_t frame;
    PadScriptState state;
};

enum PadScriptActionKind : uint8_t { PAD_SCRIPT_SAVE = 1, PAD_SCRIPT_QUIT = 2, PAD_SCRIPT_LOAD = 3 };

struct PadScriptAction {
    uint64_t frame;
    PadScriptActionKind kind;
    int slot;  // PAD_SCRIPT_SAVE, PAD_SCRIPT_LOAD
};

struct PadScript {
    std::vector<PadScriptStep> steps;
    std::vector<PadScriptAction> actions;
};

// Parses the text; on a fault answers false with "line N: ..." in *error.
bool pad_script_parse(const std::string& text, PadScript* out, std::string* error);
// Reads and parses a file; errors name the file.
bool pad_script_load(const char* path, PadScript* out, std::string* error);
// The state in force at a frame: false before the first step.
bool pad_script_state_at(const PadScript& script, uint64_t frame, PadScriptState* out);
// The actions due at exactly this frame, in file order; null when none. `*count` gets their number.
const PadScriptAction* pad_script_actions_at(const PadScript& script, uint64_t frame, size_t* count);
