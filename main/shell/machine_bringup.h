// The emulated machine brought up for a session and the guest entered: devices, player ports,
// disc, identity and speed, memory cards (before the host comes up), then the CPU, the BIOS
// high-level emulation plan, hotkeys, savestates and the diagnostics switches.
#pragma once

#include "main/shell/startup_state.h"
#include "runtime/bus/cpu_state.h"

// Device kind of a player's device text (trimmed, any case): 0 none, 1 keyboard, 2 gamepad.
// `guid` receives the text as written (at most 39 characters) when it names one gamepad.
int player_device_kind(const std::string& text, std::string* guid);

// PSX_LOAD_SLOT: only a whole decimal number 0..11 names a slot.
bool parse_load_slot(const char* text, int* slot);

// Starts the machine for the session (BIOS already chosen and active). 0 on success; 1 when a
// disc was chosen but could not be mounted (reported; the caller ends the start-up).
int machine_bringup(StartupState* st, CPUState* cpu);

// CPU preparation up to the line "executing from": the high-level emulation plan, the program
// counter at the reset vector, hotkeys, savestates, the CPU bindings and the trace switches.
void prepare_guest_entry(StartupState* st, CPUState* cpu);
