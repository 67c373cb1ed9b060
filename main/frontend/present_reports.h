// Optional measurement output of the host frame, each switched on by an environment variable:
// the periodic frame report, the runtime cadence report with its bench window, the frame-rate
// readout (window title, status line, standard error) and the stack-depth sample. Main thread.
#pragma once

#include <cstdint>

#include "runtime/exec/stack_profile.h"

// The host-frame end stamp is written by RuntimePerfFrameScope (main/runtime_perf_scope.h).
struct RuntimePerf {
    uint8_t checked, enabled;
    uint32_t interval_ms = 5000;
    uint64_t frequency;
    uint64_t frame_end_stamp;
    uint64_t guest_work, pacer_waits, autocapture_work, provider_polls;
    uint8_t bench_armed, bench_baseline_taken, bench_done;
    uint64_t bench_start, bench_end;
};
extern RuntimePerf g_runtime_perf;
extern uint64_t g_frame_report_wait_ticks;

// The stack-depth sample ring: runtime/exec/stack_profile.h.

// Reads PSX_RUNTIME_PERF_DIAG_MS: the interval clamped to 250..600000, or -1 (with the message)
// for a text that is not wholly a base-10 number.
long runtime_perf_parse_interval(const char* text);
// Reads PSX_BENCH_WINDOW "start:end" (start >= 1, end > start); 1 accepted, 0 refused.
int runtime_perf_parse_bench_window(const char* text, uint64_t* start, uint64_t* end);

// Start of the host frame: frame report, runtime diagnostics, frame-rate readout, stack sample.
void present_reports_frame_begin(void);
void runtime_perf_add_pacer(uint64_t ticks);
void runtime_perf_add_autocapture(uint64_t ticks);
void runtime_perf_add_provider_poll(uint64_t ticks);
// Turns the frame-rate readout on or off; off restores the window's base title.
void present_fps_telemetry_set(int on);
void present_reports_reset_readout(void);
// Test support: forget cached switches and baselines.
void present_reports_reset_for_tests(void);
