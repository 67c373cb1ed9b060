// On/off switches read from the environment. Callers cache the answer themselves.
#pragma once

// Unset or empty keeps `unset`; otherwise the first character decides: '0' is off, anything
// else on.
bool env_switch_read(const char* name, bool unset);
// On only when the value starts with '1'.
bool env_switch_is_one(const char* name);
