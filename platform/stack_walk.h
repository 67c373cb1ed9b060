// Native stack walks of one watched thread, taken from another thread while the watched one
// runs on, and the names of the addresses found. A walk interrupts the watched thread with a
// real-time signal; its handler records return addresses on the thread's alternate signal stack
// into preallocated storage and signals completion, so nothing is allocated or loaded then.
#pragma once

#include <cstddef>
#include <cstdint>

enum { PSX_STACK_WALK_MAX_FRAMES = 128 };

// Makes the calling thread the watched one (replacing any earlier), gives it an alternate signal
// stack when it has none, and on the first call installs the handler and loads the unwinder.
// 1 on success; 0 when the handler or the stack could not be set up (walks then answer -1).
int psx_stack_walk_watch_self(void);
// No thread is watched any more; call it before the watched thread ends.
void psx_stack_walk_forget(void);
// 1 when the calling thread is the watched one.
int psx_stack_walk_is_watched_thread(void);
// The watched thread's return addresses, innermost first and the interrupted instruction first,
// at most `cap` (and at most PSX_STACK_WALK_MAX_FRAMES). -1 when no thread is watched, the caller
// is that thread, the signal cannot be sent, or the walk did not end within `timeout_ms` (the
// thread holds the signal blocked). Walks from several threads are taken one at a time.
int psx_stack_walk(uint64_t* frames, int cap, uint32_t timeout_ms);

// The function that holds `addr`, demangled and cut to `cap`, and the offset from its start:
// the exported symbol the dynamic loader knows, else the module's own symbol table (read from
// its file at the first ask, so not for a signal handler). 1 when named; 0 in a stripped module.
int psx_symbol_of(uint64_t addr, char* name, size_t cap, uint64_t* displacement);
