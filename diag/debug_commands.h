// The debug server's command table, one family of commands per source file (debug_cmd_*.cpp).
// A handler gets the request id and the whole request line, reads its keys with the readers of
// diag/debug_request.h and answers through the reply functions of diag/debug_server.h. Names are
// unique across every family, so the order of the families never changes which handler runs.
//
// Adding a family: a file diag/debug_cmd_<family>.cpp defining its DebugCommandFamily, its
// declaration below, one line in kFamilies (debug_commands.cpp) and its row in the table test's
// family table (tests/unit/diag/debug_commands_test.cpp); diag/README.md says it step by step.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*DebugCommandHandler)(int32_t id, const char* line);

struct DebugCommand {
    const char* name;
    DebugCommandHandler handler;
};

struct DebugCommandFamily {
    const char* title;
    const DebugCommand* commands;
    size_t count;
};

// The families, in table order.
extern const DebugCommandFamily kDebugProfileCommands;  // debug_cmd_profile.cpp
extern const DebugCommandFamily kDebugSwitchCommands;   // debug_cmd_switch.cpp
extern const DebugCommandFamily kDebugTraceCommands;    // debug_cmd_trace.cpp
extern const DebugCommandFamily kDebugMemoryCommands;   // debug_cmd_memory.cpp
extern const DebugCommandFamily kDebugInputCommands;    // debug_cmd_input.cpp
extern const DebugCommandFamily kDebugRunCommands;      // debug_cmd_run.cpp
extern const DebugCommandFamily kDebugHistoryCommands;  // debug_cmd_history.cpp
extern const DebugCommandFamily kDebugShotCommands;     // debug_cmd_shot.cpp
extern const DebugCommandFamily kDebugVideoCommands;    // debug_cmd_video.cpp
extern const DebugCommandFamily kDebugGpuCommands;      // debug_cmd_gpu.cpp
extern const DebugCommandFamily kDebugIrqCommands;      // debug_cmd_irq.cpp
extern const DebugCommandFamily kDebugCdromCommands;    // debug_cmd_cdrom.cpp
extern const DebugCommandFamily kDebugWidescreenCommands;  // debug_cmd_widescreen.cpp
extern const DebugCommandFamily kDebugRenderCommands;  // debug_cmd_render.cpp
extern const DebugCommandFamily kDebugRenderOptionCommands;  // debug_cmd_render_options.cpp
extern const DebugCommandFamily kDebugHostCommands;  // debug_cmd_host.cpp
extern const DebugCommandFamily kDebugViewCommands;  // debug_cmd_views.cpp
extern const DebugCommandFamily kDebugSioCommands;     // debug_cmd_sio.cpp
extern const DebugCommandFamily kDebugSpuCommands;     // debug_cmd_spu.cpp
extern const DebugCommandFamily kDebugGuestCommands;   // debug_cmd_guest.cpp
extern const DebugCommandFamily kDebugDirtyCommands;   // debug_cmd_dirty.cpp
extern const DebugCommandFamily kDebugCallsCommands;   // debug_cmd_calls.cpp
extern const DebugCommandFamily kDebugCardCommands;    // debug_cmd_card.cpp
extern const DebugCommandFamily kDebugEvcbCommands;    // debug_cmd_evcb.cpp
extern const DebugCommandFamily kDebugWatchCommands;    // debug_cmd_watch.cpp
extern const DebugCommandFamily kDebugStallCommands;    // debug_cmd_stall.cpp
extern const DebugCommandFamily kDebugProbeCommands;    // debug_cmd_probe.cpp
extern const DebugCommandFamily kDebugMdecCommands;     // debug_cmd_mdec.cpp
extern const DebugCommandFamily kDebugGpuHistoryCommands;  // debug_cmd_gpu_history.cpp
extern const DebugCommandFamily kDebugDispatchCommands;    // debug_cmd_dispatch.cpp
extern const DebugCommandFamily kDebugOverlayCommands;     // debug_cmd_overlay.cpp
extern const DebugCommandFamily kDebugOverlayCaptureCommands;  // debug_cmd_overlay_capture.cpp
extern const DebugCommandFamily kDebugEventWatchCommands;       // debug_cmd_event_watch.cpp
extern const DebugCommandFamily kDebugDiscCommands;        // debug_cmd_disc.cpp

// Every family of the table; *count gets their number.
const DebugCommandFamily* const* debug_command_families(size_t* count);
// The handler named exactly `name` (case-sensitive), or null.
DebugCommandHandler debug_command_find(const char* name);

// Tests: commands looked up after the table (null: none).
void debug_commands_set_extra(const DebugCommand* commands, size_t count);
