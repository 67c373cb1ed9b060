// The resume pc of an asynchronous exception return and how often one was set: no path sets one
// (a block that ends without a pc resumes where it was dispatched), so both stay 0; the sentinel
// dispatch and the pc-zero latch of the RAM-code interpreter keep what it held at their event.
#pragma once

#include <cstdint>

extern "C" {

extern uint32_t g_async_rfe_resume_pc, g_sentinel_reach_async, g_pczero_async_rfe;
extern uint64_t g_async_rfe_set_count;

}  // extern "C"
