// Crash and termination signals, and the few process facts a crash report needs. Everything
// the signal-time functions touch is preallocated, so they can run on the alternate stack.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

// What a fatal signal saw. `access`: 0 read, 1 write, 2 execute, -1 unknown.
struct PsxCrashContext {
    int signo;
    int code;
    int access;
    uint64_t fault_addr;
    uint64_t pc;  // rip
    uint64_t sp;  // rsp
    uint64_t rax, rcx, rdx, r8, r9;
};

typedef void (*PsxFatalSignalFn)(const PsxCrashContext* info);
typedef void (*PsxAbortSignalFn)(int signo);

// Installs handlers on an alternate stack: `fatal` for SIGSEGV, SIGBUS, SIGILL and SIGFPE,
// `abort_fn` for SIGABRT; SIGINT, SIGTERM and SIGHUP only raise the soft-exit request below.
// Returns 1 on success.
int psx_crash_signals_install(PsxFatalSignalFn fatal, PsxAbortSignalFn abort_fn);

// The first termination signal received (0: none). A second one ends the process at once.
// Shared: the crash handler's flag the core tests on its exit path.
extern volatile std::sig_atomic_t psx_crash_soft_exit_flag;
int psx_crash_soft_exit_signal(void);
void psx_crash_soft_exit_clear(void);

// Restores the default action for the signal and raises it again.
void psx_crash_reraise(int signo);
[[noreturn]] void psx_crash_exit_now(int status);

// Bounds of the calling thread's stack: base (highest address) and limit. 1 when known. Found
// once per thread and kept, so a signal handler may ask (after the thread has asked once).
int psx_crash_thread_stack(uint64_t* base, uint64_t* limit);
uint64_t psx_crash_current_sp(void);
uint64_t psx_crash_thread_id(void);

// Refreshes the cached map of the process's memory; the queries below read that cache.
void psx_crash_maps_refresh(void);
// 1 when [addr, addr+len) lies in a readable mapping.
int psx_crash_readable(uint64_t addr, uint64_t len);
// For an address in an executable file mapping: its path (cut to cap), the file's lowest
// mapped address. 1 when found.
int psx_crash_exec_image(uint64_t addr, char* path, size_t cap, uint64_t* base);

// The loaded module (executable or shared library) that contains `addr`: its path as the
// dynamic loader knows it (cut to cap) and its load base. 1 when found.
int psx_crash_module_of(uint64_t addr, char* path, size_t cap, uint64_t* base);

// The executable's load base and its code segment [lo, hi) as offsets from the base.
int psx_crash_main_text(uint64_t* base, uint64_t* text_lo, uint64_t* text_hi);

// Writes the bytes to standard error straight through the descriptor (no stdio buffer, so it is
// safe inside a signal handler and reaches the terminal even when stdio is mid-write).
void psx_crash_write_stderr(const char* text, size_t len);
// A fatal or abort signal's name ("SIGSEGV"), or "signal" for another number.
const char* psx_crash_signal_name(int signo);
// The working directory, cut to cap; 1 when known.
int psx_crash_working_dir(char* out, size_t cap);

// Writes the whole buffer to `path` (created or truncated). 1 on success.
int psx_crash_write_file(const char* path, const char* data, size_t len);
// Renames `from` over `to`. 1 on success.
int psx_crash_replace_file(const char* from, const char* to);
