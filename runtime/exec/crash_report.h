// Crash report and fatal halt. Every way out of the process leaves "psx_last_run_report.json"
// behind; `psx_fatal_halt` is the one way any part stops on an unrecoverable error.
#pragma once

#include <cstdint>

#include "platform/crash_signals.h"

extern "C" {

extern const char* g_psx_fatal_reason;  // first fatal reason, null until set

// Records the reason (null: "(fatal)"), writes the report and a final freeze dump, exits 1.
[[noreturn]] void psx_fatal_halt(const char* reason);

// Writes the report; `info` describes a host fault, or is null.
void psx_crash_trace_dump(const char* reason, const PsxCrashContext* info);

// Stores a non-null text (valid for the life of the process) as the exit origin.
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin(void);

// Installs the fatal-signal, abort and termination handlers and the exit handler.
void psx_crash_trace_install_handlers(void);

// Safe-point hook: when a termination signal arrived, records its exit origin and stops the
// process in order with status 128 + the signal number.
void psx_crash_trace_poll_soft_exit(void);

}  // extern "C"
