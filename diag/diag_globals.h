// The globals of the diagnostics that only diagnostics write. Not for callers outside diag.
#pragma once

#include <cstdint>

extern "C" {

// Milliseconds the debug server spent sending replies; its sender adds to it.
extern uint64_t s_tcp_send_stall_ms;

}  // extern "C"
