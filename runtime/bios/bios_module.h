// BIOS modules: a player's own console BIOS image, compiled once by the overlay toolchain into a
// native library kept in the cache beside the executable, then loaded and registered like the
// built-in backend. Main thread, during start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/bios/bios_registry.h"

extern "C" {

enum : uint32_t {
    BIOS_MODULE_ABI_TAG = 0x00020002u,  // upper half: the code flavour
    BIOS_MODULE_FORMAT = 2,
    BIOS_MODULE_FLAVOR = 2,
    BIOS_MODULE_IMAGE_SIZE = 524288,
    BIOS_MODULE_HOST_SLOTS = 23,
    BIOS_MODULE_PATH_MAX = 1399,
    BIOS_MODULE_MODELS = 4,
};

struct psx_known_bios_image {
    const char* token;  // names the module file; handed to the builder
    const char* model;  // shown to the player
    uint32_t crc32;
    uint32_t size;
};

// Handed to a module's init; a binary interface with generated code. The module copies what it
// needs: the table itself lives only for the call.
struct psx_bios_module_host_callbacks {
    uint32_t size;  // 192
    uint32_t reserved;
    void* slot[BIOS_MODULE_HOST_SLOTS];  // slot n at index n - 1
};

// The console models whose images a module can be built from (the toolchain carries their
// recompilation profiles).
extern const psx_known_bios_image psx_known_bios_images[BIOS_MODULE_MODELS];

typedef void (*psx_bios_module_progress_fn)(void* ctx, float fraction, const char* text);

// 1 when a module could be built here: a bundled backend is registered and the toolchain
// beside the executable is complete.
int psx_bios_module_supported(const char* exe_dir);
// Model text of a known image, or null.
const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size);
// The token of a known image, or null.
const char* psx_bios_module_known_token(uint32_t crc32, uint32_t size);
// "<exe>/cache/bios/linux-x64/bm2_<hash>_f2/<TOKEN>_<CRC>.so"; 1 when written complete.
int psx_bios_module_cache_path(const char* exe_dir, const char* token, uint32_t crc32, char* out, uint32_t capacity);
int psx_bios_module_is_cached(const char* bios_path, const char* exe_dir);
// Every failure answers null with its message in `msg` (cut to capacity - 1; a null buffer or
// capacity 0 is left untouched); success leaves the buffer alone. Beside the four functions of
// the module interface, a module exports the pointer psx_bios_module_dispatch_loop, which the
// loader sets to the program's dispatcher loop (psx_dispatch_impl) before init: the module's
// dispatch entries run that loop over its own table, so no module carries a copy of it.
const psx_bios_backend* psx_bios_module_load(const char* module_path, char* msg, uint32_t capacity);
const psx_bios_backend* psx_bios_module_acquire(const char* bios_path, const char* exe_dir, int build_allowed,
                                                char* msg, uint32_t capacity);
void psx_bios_module_fill_callbacks(psx_bios_module_host_callbacks* table);
void psx_bios_module_set_progress(psx_bios_module_progress_fn fn, void* ctx);
const char* psx_bios_module_last_message(void);

// The diagnostics server's dispatch and probe hooks, handed to modules (empty here).
void debug_server_log_probe(void);

// Test support: one more known image (a test image and its profile), and forgetting the rows
// added so.
int psx_bios_module_add_known_for_tests(const char* token, const char* model, uint32_t crc32, uint32_t size);
// The same for the image in a file (token and model both the token); 0 when it cannot be read.
int psx_bios_module_add_known_file_for_tests(const char* token, const char* bios_path);
void psx_bios_module_reset_known_for_tests(void);

}  // extern "C"

// The builder's share (bios_module_build.cpp).
struct BiosToolchain {
    char folder[1024];
    char interpreter[1100];
    char script[1100];
    char recompiler[1100];
    char tcc[1100];
    char gcc[1100];
    int tcc_present;
    int use_gcc;
};
int bios_module_probe_toolchain(const char* exe_dir, BiosToolchain* tc);
// 1 when the module file exists afterwards; else 0 with the message in msg.
int bios_module_build(const BiosToolchain* tc, const char* bios_path, const char* token, const char* module_path,
                      char* msg, uint32_t capacity);
// Test support: the bound on a build (30 minutes; 0 restores it).
void bios_module_set_build_timeout_for_tests(uint64_t ms);
void bios_module_report_line(const char* line);
// Splits the builder's output into lines for bios_module_report_line; a line that reaches 1,023
// characters is passed on there and the rest starts the next one.
struct BiosOutputLines {
    std::string line;
    void feed(const char* data, size_t n);
    void finish();  // passes on the line so far (also an empty one; the reporter drops those)
};
// Runs the builder's argument vector (no shell), echoing its output to standard output and
// handing it to a BiosOutputLines. Its exit status; -1 when it could not start, ended on a
// signal or ran past `timeout_ms` (then its process group is killed and *timed_out set).
int bios_module_run_builder(const std::vector<std::string>& argv, uint64_t timeout_ms, bool* timed_out);
// Formats into the last message and prints it as "psx_bios_module: <text>".
void bios_module_note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void bios_module_fail(char* msg, uint32_t capacity, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
