// Every PSX_ environment switch of the program, in one table: its name, what a reader takes when
// it is unset, its owner and one line of meaning. docs/switches.md lists the table
// (tools/switch_doc.py writes it and checks it); a test fails when a PSX_ name in the tree is
// missing from the table or a switch is read past env_get.
//
// Every PSX_ switch is read through env_get (the readers of env_switch.h use it), never with
// getenv. Callers read a switch once, on first use, and keep the answer.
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

// The switch's text, or null when unset. A PSX_ name that is not in the table stops the
// program with a line naming it: reading an unlisted switch is a fault of the program. Names of
// other families (SDL_, XDG_, ...) are read as they are.
const char* env_get(const char* name);
