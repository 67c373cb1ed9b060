// On/off switches read from the environment. Callers cache the answer themselves.
// Every reader takes "1", "on", "true", "yes" as on and "0", "off", "false", "no" as off
// (any case); a value that is neither a number nor one of these words is reported with one
// line on standard error and then read by the reader's own first-character rule.
#pragma once

// Unset or empty keeps `unset`; otherwise a leading '0' is off, anything else on.
bool env_switch_read(const char* name, bool unset);
// On only when the value starts with '1' (or is an on word).
bool env_switch_is_one(const char* name);
// -1 when unset; empty is off; otherwise on when the first character is one of `on_first`.
int env_switch_first_of(const char* name, const char* on_first);
