// The main thread's stack use, sampled by the presenter at vertical blanks, and its JSON view
// for the debug command server and the crash report. Main thread only.
#pragma once

#include <cstdint>

struct StackSample {
    uint32_t frame, kib;
};
enum : uint32_t { STACK_PROFILE_RING = 512, STACK_PROFILE_STRIDE = 128 };

extern uint32_t g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb;
extern StackSample g_stack_prof[STACK_PROFILE_RING];
extern uint32_t g_stack_prof_seq;  // samples taken so far

// Keeps the presenter's sample of `kib` at host frame `frame`: the latest, the maximum and, every
// STACK_PROFILE_STRIDE frames, a ring entry.
void stack_profile_note(uint32_t frame, uint32_t kib);

extern "C" {
// The latest sample, the maximum and the kept ring (oldest first) as JSON into `buf`. Never writes
// past `cap`; samples that would leave less than 48 bytes for the rest are dropped. Returns the
// length of the whole text, as a formatted print would.
int32_t stack_profile_json(char* buf, uint32_t cap);
}
