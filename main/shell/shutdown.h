// The end of a run: the exit trace of the guest's last moments, the completion lines, and the
// ordered release of the runtime's services and host objects.
#pragma once

#include "runtime/bus/cpu_state.h"

// Writes the exit trace (final registers, the function-trace tail, 40 stack words) to `path`.
// 1 written; 0 when the file cannot be created (nothing is written then).
int write_exit_trace(const char* path, CPUState* cpu);

// Releases the runtime's services in order: memory cards written back, overlay work finished,
// audio closed, the machine stopped (its devices in the reverse of their start order),
// controllers closed.
void shutdown_runtime(void);
// Renderer, window and SDL teardown after shutdown_runtime; handles never created are skipped.
void host_video_teardown(void);
// Both, in that order: the program's orderly end, which the frontend's quit reaches through
// g_shell_links.
void shell_shutdown(void);

// Everything after the guest returns: the exit trace in the current folder, the optional halt
// for inspection (PSX_EXIT_HALT), the completion lines, shutdown_runtime and the host teardown.
// Returns the exit status (0).
int finish_guest_run(CPUState* cpu);
