// The idle detector's watch record, shared by the detector and the reset after a restore.
// Not for other modules.
#pragma once

#include <cstdint>

struct PsxIdleWatch {
    uint32_t pc;      // resume address under watch; 0 for none
    uint32_t streak;  // consecutive iterations matching the recorded pattern
    uint8_t have_snap;
    uint32_t gpr[32];  // registers 1 to 31 at the last observation
    uint32_t hi, lo;
    uint64_t last_cycle, last_stores, last_mmio;
    uint32_t quantum;        // cycles per iteration of the recorded pattern
    int32_t progress_reg;    // -1 nothing changes, 1..31 counts down, -2 no pattern
    int32_t progress_delta;  // -1 for a register pattern, 0 for -1
    uint64_t last_quiet, last_quiet_stores;
    uint32_t inner_pc[3];  // other safe points the watched loop passes, in the order first met
    uint8_t inner_count;
    uint8_t inner_seen;  // bit i: inner_pc[i] was passed since the last observation
};
extern PsxIdleWatch g_idle_watch;
// The watch of code run by an exception handler that cannot be interrupted, for the handler's
// run it belongs to (the handlers' entry count and nesting depth), and the quiet limit it took
// from the interrupted code's watch (held: not yet given back).
extern PsxIdleWatch g_idle_watch_handler;
extern uint64_t g_idle_handler_epoch;
extern int32_t g_idle_handler_depth;
extern uint64_t g_idle_handler_quiet_until;
extern uint8_t g_idle_handler_quiet_held;
