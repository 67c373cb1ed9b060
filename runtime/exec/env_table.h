// Every environment variable the program reads, whatever its family (PSX_ switches, the port's
// PS1_BRINDLE_ settings, MORVEX_ names, and the host's own such as HOME or PATH), in one table:
// its name, what a reader takes when it is unset, its owner and one line of meaning.
// docs/switches.md lists the table (tools/switch_doc.py writes it and checks it); a test fails
// when a name the program reads, or a PSX_ name anywhere in the tree, is missing from the table,
// or when code reads the environment past env_get.
//
// Every variable is read through env_get (the readers of env_switch.h use it), never with
// getenv; only platform/, below this table, calls getenv, for names the table lists. Callers
// read a switch once, on first use, and keep the answer.
#pragma once

#include <cstddef>

struct EnvSwitchInfo {
    const char* name;
    const char* unset;  // what the reader takes when the switch is unset
    const char* owner;  // the folder whose code reads it
    const char* meaning;
};

// The table, sorted by name.
const EnvSwitchInfo* env_table(size_t* count);
// The entry of `name`, or null when the table has none.
const EnvSwitchInfo* env_switch_info(const char* name);

// The variable's text, or null when unset. A name that is not in the table stops the program
// with a line naming it: reading an unlisted variable is a fault of the program.
const char* env_get(const char* name);
