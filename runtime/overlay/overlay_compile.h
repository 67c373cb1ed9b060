// Overlay code provider and background compiler runs: which compiler tier is in force, the
// checked command of the outside compiler, and the runs that turn captured overlay code into
// overlay libraries while the game plays (one child at a time, libraries committed one per frame).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum OverlayBackend : uint32_t {
    OVERLAY_BACKEND_NONE = 0,
    OVERLAY_BACKEND_GCC = 1,
    OVERLAY_BACKEND_AUTO = 2,
    OVERLAY_BACKEND_TCC = 3,
    OVERLAY_BACKEND_AUTO_NO_GCC = 4,
};

struct CodeProvider {
    const char* name;
    int (*configured)(void);
    int (*request)(void);
    int (*busy)(void);
    void (*poll)(void);
};

// --- Provider and configuration ---
const CodeProvider* code_provider_active(void);
uint32_t code_provider_init(const char* tier, int available);
uint32_t overlay_backend_resolve(const char* tier, int available);
const char* overlay_backend_name(uint32_t code);
uint32_t overlay_backend_active(void);
const char* overlay_backend_last_msg(void);
// 1 when gcc, cc or clang is an executable on PATH; answered once per process.
int autocompile_toolchain_available(void);
// Stores and checks the compiler command. `source` names where it came from for messages.
// Answers 1 when configured; 0 when refused (too long, empty or non-executable program).
int autocompile_configure(const std::vector<std::string>& argv, const char* cwd, const char* source);
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
int autocompile_configured(void);
void autocompile_set_degraded(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
extern "C" const char* autocompile_degraded_reason(void);

// --- Runs ---
int autocompile_request(void);
int autocompile_busy(void);
void autocompile_poll_main(void);
// Stops a run at once: the child's process group is asked to end (so that the compiler removes
// its temporary folders), killed after AUTOCOMPILE_TERM_GRACE_MS, and what it published and the
// main thread has not taken is discarded.
void autocompile_shutdown(void);
// The program's end: a run still at work gets up to `wait_ms` to finish on its own, so that its
// libraries are in the cache for the next start (one line on standard output says so, and one
// more when the wait runs out); then autocompile_shutdown.
void autocompile_finish(uint32_t wait_ms);
// One line on standard output at the program's end, when the overlay cache is in use: how many
// overlay calls ran natively this run, or why none did.
void overlay_cache_report_exit(void);
int autocompile_status_json(char* buf, size_t size);
size_t json_escape_into(char* dst, size_t size, const char* src, size_t len);
int publish_discard_all(void);
void autocompile_note_failure(void);
// A result line ("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" and KEY=DIGITS tokens): 1 when valid.
int autocompile_parse_result(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped);
// Upper bound of the waits of shutdown for the child and the run's threads.
constexpr uint32_t AUTOCOMPILE_STOP_BOUND_MS = 3000;
// How long a child asked to end may take before it is killed.
constexpr uint32_t AUTOCOMPILE_TERM_GRACE_MS = 2000;
// How long the program's end waits for a run still at work.
constexpr uint32_t AUTOCOMPILE_EXIT_WAIT_MS = 20000;
