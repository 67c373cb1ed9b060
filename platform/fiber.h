// Cooperative fibers on the calling thread. A thread first converts itself into a fiber; fibers
// made with psx_fiber_create then run on their own guard-paged stacks whenever some fiber of the
// same thread switches to them. Fibers never move between threads.
#pragma once

#include <cstddef>

struct PsxFiber;
typedef void (*PsxFiberStart)(void* param);

// Turns the calling thread into a fiber; when it already is one, answers its current fiber.
// Null on failure.
PsxFiber* psx_fiber_convert_thread(void);

// The fiber running on the calling thread; null when the thread was never converted.
PsxFiber* psx_fiber_current(void);

// A new fiber with a stack of `stack_size` bytes (0: 1 MiB; rounded up to whole pages) below
// which lies a no-access guard page. `start` runs on the first switch to the fiber and must never
// return: a fiber has nowhere to return to, so returning ends the process with a message.
// Null on failure.
PsxFiber* psx_fiber_create(size_t stack_size, PsxFiberStart start, void* param);

// Saves the running fiber and resumes `fiber`; returns when some fiber switches back. The calling
// thread must have been converted. Switching to the running fiber returns at once.
void psx_fiber_switch(PsxFiber* fiber);

// Bytes of the running stack in use: its highest address minus the current stack pointer, on
// the running fiber's own stack or else on the thread's stack; 0 when unknown or when the stack
// pointer lies outside those bounds.
size_t psx_host_stack_in_use(void);

// Frees a fiber and its stack. Null is ignored, and so is the running fiber (its stack is in use).
void psx_fiber_destroy(PsxFiber* fiber);
