// The port settings of brindle-port.ini handed to the rest of the program as environment
// variables, which the video settings, the presenter and the renderer read.
#pragma once

#include <cstdint>

// Exports the keys of `brindle_port` (loaded before) to their variables, derives the post-effect
// shader path and defaults PS1_BRINDLE_FILL_SCREEN to "1". Run before any thread starts.
void brindle_port_environment(void);

// The variable as an unsigned number in C notation, or `fallback` when unset or empty.
uint32_t read_env_unsigned(const char* name, uint32_t fallback);
