/*
 * Maps a command name to its handler. Lookup walks the built-in families in table order, then an
 * optional extra table registered at run time. The first match wins, so an extra command cannot
 * replace a built-in one of the same name.
 */
#include "diag/debug_commands.h"

#include <cstring>

namespace {

// A new family must be added here, or its commands are not found.
const DebugCommandFamily* const kFamilies[] = {
    &kDebugProfileCommands,
    &kDebugSwitchCommands,
    &kDebugTraceCommands,
    &kDebugMemoryCommands,
    &kDebugInputCommands,
    &kDebugRunCommands,
    &kDebugHistoryCommands,
    &kDebugShotCommands,
    &kDebugVideoCommands,
    &kDebugGpuCommands,
    &kDebugIrqCommands,
    &kDebugCdromCommands,
    &kDebugWidescreenCommands,
    &kDebugRenderCommands,
    &kDebugRenderOptionCommands,
    &kDebugHostCommands,
    &kDebugViewCommands,
    &kDebugSioCommands,
    &kDebugSpuCommands,
    &kDebugGuestCommands,
    &kDebugDirtyCommands,
    &kDebugCallsCommands,
    &kDebugCardCommands,
    &kDebugEvcbCommands,
    &kDebugWatchCommands,
    &kDebugStallCommands,
    &kDebugProbeCommands,
    &kDebugMdecCommands,
    &kDebugGpuHistoryCommands,
    &kDebugDispatchCommands,
    &kDebugOverlayCommands,
    &kDebugOverlayCaptureCommands,
    &kDebugEventWatchCommands,
    &kDebugDiscCommands,
};

// Borrowed, not copied: the registered array must outlive every later lookup.
const DebugCommand* s_extra;
size_t s_extra_count;

// Names must match exactly, including case.
DebugCommandHandler find_in(const DebugCommand* commands, size_t count, const char* name) {
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(commands[i].name, name) == 0) return commands[i].handler;
    return nullptr;
}

}  // namespace

const DebugCommandFamily* const* debug_command_families(size_t* count) {
    *count = sizeof kFamilies / sizeof kFamilies[0];
    return kFamilies;
}

DebugCommandHandler debug_command_find(const char* name) {
    for (const DebugCommandFamily* f : kFamilies)
        if (DebugCommandHandler h = find_in(f->commands, f->count, name)) return h;
    return s_extra ? find_in(s_extra, s_extra_count, name) : nullptr;
}

// Replaces any earlier extra table; passing null removes it.
void debug_commands_set_extra(const DebugCommand* commands, size_t count) {
    s_extra = commands;
    // A null table has a count of zero, whatever was passed.
    s_extra_count = commands ? count : 0;
}
