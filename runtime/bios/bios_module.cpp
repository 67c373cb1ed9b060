// BIOS modules: identification of a player's image, the module cache, loading with every
// check, and the acquire sequence that ties them to the builder.
#include "runtime/bios/bios_module.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dynlib.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/digest.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/segment_miss.h"
#include "runtime/exec/traps.h"
#include "runtime/links/diag_links.h"
#include "runtime/overlay/overlay_abi.h"
#include "runtime/overlay/overlay_cache.h"

// Modules are built apart from the program and share this table by position, so its layout is part
// of the ABI: eight bytes ahead of the slots and 23 eight-byte pointers make 192.
static_assert(sizeof(psx_bios_module_host_callbacks) == 192);
static_assert(offsetof(psx_bios_module_host_callbacks, slot) == 8);

namespace {

constexpr uint32_t kMaxImageBytes = 8u * 1024u * 1024u;
constexpr int kTestRowsMax = 4;
psx_known_bios_image s_test_rows[kTestRowsMax];
int s_test_rows_n = 0;

char s_last_msg[512];

typedef uint32_t (*U32Fn)(void);
typedef int (*InitFn)(overlay_callbacks*, psx_bios_module_host_callbacks*);
typedef const psx_bios_backend* (*BackendFn)(void);
typedef void (*DispatchLoop)(const PsxBiosCodeMap*, CPUState*, uint32_t, uint32_t);

template <typename F>
void* fn_ptr(F* f) {
    return reinterpret_cast<void*>(f);
}

// The shipped rows are searched first, so a test row cannot replace one. The size test comes
// before both, so a test row of another size never matches.
const psx_known_bios_image* known_row(uint32_t crc32, uint32_t size) {
    if (size != BIOS_MODULE_IMAGE_SIZE) return nullptr;
    for (const psx_known_bios_image& k : psx_known_bios_images)
        if (k.crc32 == crc32 && k.size == size) return &k;
    for (int i = 0; i < s_test_rows_n; ++i)
        if (s_test_rows[i].crc32 == crc32 && s_test_rows[i].size == size) return &s_test_rows[i];
    return nullptr;
}

// CRC-32 and size of the whole file; false when it cannot be read or is empty or too large.
bool read_identity(const char* path, uint32_t* crc, uint32_t* size) {
    if (!path) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    // A failed seek or ftell leaves n at -1, which the range check refuses before the buffer is
    // sized. crc and size are written only once the whole file has been read.
    const long n = ok ? std::ftell(f) : -1;
    ok = ok && n >= 1 && n <= static_cast<long>(kMaxImageBytes) && std::fseek(f, 0, SEEK_SET) == 0;
    std::vector<unsigned char> bytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(n));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    if (!ok) return false;
    *crc = crc32_compute(bytes.data(), bytes.size());
    *size = static_cast<uint32_t>(n);
    return true;
}

// Cuts a long message to fit and still terminates it. A null buffer or zero capacity drops the
// text.
void vformat(char* out, size_t cap, const char* fmt, va_list ap) {
    if (!out || cap == 0) return;
    std::vsnprintf(out, cap, fmt, ap);
}

}  // namespace

// The token goes into the cache file name; the model is what psx_bios_module_known_id returns. An
// image must match both CRC and size.
const psx_known_bios_image psx_known_bios_images[BIOS_MODULE_MODELS] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, BIOS_MODULE_IMAGE_SIZE},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, BIOS_MODULE_IMAGE_SIZE},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, BIOS_MODULE_IMAGE_SIZE},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, BIOS_MODULE_IMAGE_SIZE},
};

void bios_module_note(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformat(s_last_msg, sizeof s_last_msg, fmt, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", s_last_msg);
    std::fflush(stdout);
}

void bios_module_fail(char* msg, uint32_t capacity, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformat(msg, capacity, fmt, ap);
    va_end(ap);
}

extern "C" {

// Empty, but it must exist: its address fills slot 12 of the callback table.
void debug_server_log_probe(void) {}

const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size) {
    const psx_known_bios_image* k = known_row(crc32, size);
    return k ? k->model : nullptr;
}

const char* psx_bios_module_known_token(uint32_t crc32, uint32_t size) {
    const psx_known_bios_image* k = known_row(crc32, size);
    return k ? k->token : nullptr;
}

// The directory carries the architecture, module format, codegen hash and flavor, so a module from
// another generator is not found rather than opened and refused. The image's CRC is in the file
// name: token SCPH5500 gives SCPH5500_FF3EEB8C and the library suffix.
int psx_bios_module_cache_path(const char* exe_dir, const char* token, uint32_t crc32, char* out, uint32_t capacity) {
    if (!exe_dir || !token || !out || capacity == 0) return 0;
    const int n =
        std::snprintf(out, capacity, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X%s", exe_dir, overlay_loader_arch_abi(),
                      static_cast<int>(BIOS_MODULE_FORMAT), static_cast<unsigned>(CODEGEN_HASH),
                      static_cast<int>(BIOS_MODULE_FLAVOR), token, crc32, PSX_DYNLIB_SUFFIX);
    // snprintf returns the length it needed without the terminator, so n equal to capacity already
    // means a truncated path.
    return n > 0 && static_cast<uint32_t>(n) < capacity ? 1 : 0;
}

// Only looks for the file under its cache name; psx_bios_module_load may still refuse it.
int psx_bios_module_is_cached(const char* bios_path, const char* exe_dir) {
    uint32_t crc = 0, size = 0;
    if (!exe_dir || !read_identity(bios_path, &crc, &size)) return 0;
    const psx_known_bios_image* k = known_row(crc, size);
    char path[BIOS_MODULE_PATH_MAX + 1];
    if (!k || !psx_bios_module_cache_path(exe_dir, k->token, crc, path, sizeof path)) return 0;
    return psx_file_is_regular(path);
}

// The slot numbers are the contract with the module, so an entry cannot move without a change of
// ABI. Slots 14 to 21 hold addresses of variables, which give the module their live values; the
// others hold functions.
void psx_bios_module_fill_callbacks(psx_bios_module_host_callbacks* t) {
    if (!t) return;
    std::memset(t, 0, sizeof *t);
    t->size = sizeof *t;
    void** s = t->slot;
    s[0] = fn_ptr(&psx_arith_overflow);
    s[1] = fn_ptr(&psx_break);
    s[2] = fn_ptr(&psx_unaligned_access);
    s[3] = fn_ptr(&psx_rfe_escape_check);
    s[4] = fn_ptr(&dirty_ram_dispatch);
    s[5] = fn_ptr(&dirty_ram_is_dirty);
    s[6] = fn_ptr(&dirty_ram_text_native_ok);
    s[7] = fn_ptr(&psx_kernel_bless_dispatchable);
    s[8] = fn_ptr(&psx_game_address_in_text);
    s[9] = fn_ptr(&fntrace_is_game_started);
    s[10] = fn_ptr(&fntrace_record);
    s[11] = fn_ptr(&diag_links_trace_dispatch);
    s[12] = fn_ptr(&debug_server_log_probe);
    s[13] = fn_ptr(&psx_segment_miss_record_kind);
    s[14] = &g_psx_bios_hle_hook;
    s[15] = &g_psx_dispatch_depth;
    s[16] = &g_dispatch_static_hits;
    s[17] = &g_debug_current_func_addr;
    s[18] = &g_psx_bail_flattened;
    s[19] = &g_psx_ram_mask;
    s[20] = &s_frame_count;
    s[21] = &g_psx_mod_guest_functions;
    s[22] = fn_ptr(&mod_links_dispatch_guest_function);
}

// Opens the module, matches it against this host, connects it both ways and registers its backend.
// The caller gets null and a reason if a step fails. On success the library is left open, because
// the registry keeps a pointer to the descriptor it supplied.
const psx_bios_backend* psx_bios_module_load(const char* path, char* msg, uint32_t capacity) {
    if (!path || !*path || !psx_file_is_regular(path)) {
        bios_module_fail(msg, capacity, "module file missing");
        return nullptr;
    }
    char err[256] = {};
    void* lib = psx_dynlib_open(path, err, sizeof err);
    if (!lib) {
        bios_module_fail(msg, capacity, "LoadLibrary failed (%s)", err);
        return nullptr;
    }
    auto abi = reinterpret_cast<U32Fn>(psx_dynlib_symbol(lib, "psx_bios_module_abi"));
    auto hash = reinterpret_cast<U32Fn>(psx_dynlib_symbol(lib, "psx_bios_module_codegen_hash"));
    auto init = reinterpret_cast<InitFn>(psx_dynlib_symbol(lib, "psx_bios_module_init"));
    auto backend_fn = reinterpret_cast<BackendFn>(psx_dynlib_symbol(lib, "psx_bios_module_backend"));
    // This export is a variable, not a function: the symbol's address is where the host stores its
    // loop.
    auto loop = reinterpret_cast<DispatchLoop*>(psx_dynlib_symbol(lib, "psx_bios_module_dispatch_loop"));
    // Only for use before registration: it unloads the library, and with it the code and data the
    // module gave out.
    auto refuse = [&](const char* fmt, uint32_t a, uint32_t b) -> const psx_bios_backend* {
        psx_dynlib_close(lib);
        bios_module_fail(msg, capacity, fmt, a, b);
        return nullptr;
    };
    if (!abi || !hash || !init || !backend_fn || !loop) return refuse("not a BIOS module (exports missing)", 0, 0);
    // The ABI tag is checked before the tables are handed over, since a module built for another
    // layout would read the wrong slots.
    const uint32_t tag = abi();
    if (tag != BIOS_MODULE_ABI_TAG) return refuse("ABI tag %08x != host %08x", tag, BIOS_MODULE_ABI_TAG);
    const uint32_t h = hash();
    if (h != static_cast<uint32_t>(CODEGEN_HASH)) return refuse("codegen hash %08x != host %08x", h, CODEGEN_HASH);
    *loop = psx_dispatch_impl;  // the module's dispatch entries run the program's own loop
    psx_bios_module_host_callbacks host;
    psx_bios_module_fill_callbacks(&host);
    if (!init(overlay_loader_callbacks(), &host)) return refuse("module init refused the callback tables", 0, 0);
    const psx_bios_backend* b = backend_fn();
    if (!b || !b->image || !b->dispatch || !b->dispatch_call) return refuse("module descriptor incomplete", 0, 0);
    // Registered last, so no refused module leaves the registry pointing into an unloaded library.
    if (!psx_bios_register(b)) return refuse("backend registry full", 0, 0);
    bios_module_note("loaded %s (%s, CRC %08X)", path, b->image->image_id ? b->image->image_id : "?", b->image->crc32);
    return b;
}

// Goes from the cheapest source to the dearest: a backend already registered, the cached module,
// then a build. Only images with a known row get that far.
const psx_bios_backend* psx_bios_module_acquire(const char* bios_path, const char* exe_dir, int build_allowed,
                                                char* msg, uint32_t capacity) {
    if (!psx_bios_bundled()) {
        bios_module_fail(msg, capacity, "no bundled backend (setup host)");
        return nullptr;
    }
    uint32_t crc = 0, size = 0;
    if (!read_identity(bios_path, &crc, &size)) {
        bios_module_fail(msg, capacity, "cannot read the BIOS file");
        return nullptr;
    }
    const psx_known_bios_image* k = known_row(crc, size);
    if (!k) {
        bios_module_fail(msg, capacity, "no shipped profile matches this image (size/CRC)");
        return nullptr;
    }
    // Also finds a module registered by an earlier call, so asking again for the same image does
    // not load it twice.
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->crc32 == crc && b->image->size == BIOS_MODULE_IMAGE_SIZE) return b;
    }
    char path[BIOS_MODULE_PATH_MAX + 1];
    if (!psx_bios_module_cache_path(exe_dir, k->token, crc, path, sizeof path) || !path[0]) {
        bios_module_fail(msg, capacity, "cache path too long");
        return nullptr;
    }
    // A refused cache file is not final: the reason is noted and the sequence goes on towards a
    // build. When building is not allowed the caller's buffer says only "not built yet", and the
    // reason stays in psx_bios_module_last_message.
    if (psx_file_is_regular(path)) {
        char why[256] = {};
        if (const psx_bios_backend* b = psx_bios_module_load(path, why, sizeof why)) return b;
        bios_module_note("cached module %s rejected: %s (rebuilding)", path, why);
        // Only the user's own file is removed; another's stays, refused again on every run.
        psx_file_remove_if_owned(path);
    }
    if (!build_allowed) {
        bios_module_fail(msg, capacity, "not built yet");
        return nullptr;
    }
    // Probed only now, so a cached module loads on a machine without a compiler.
    BiosToolchain tc;
    if (!bios_module_probe_toolchain(exe_dir, &tc)) {
        bios_module_fail(msg, capacity, "no overlay toolchain beside the executable (or no compiler)");
        return nullptr;
    }
    psx_make_dirs_private(path);
    if (!bios_module_build(&tc, bios_path, k->token, path, msg, capacity)) return nullptr;
    char why[256] = {};
    // A fresh module passes the same checks as a cached one; a refusal here ends the attempt
    // instead of building again.
    if (const psx_bios_backend* b = psx_bios_module_load(path, why, sizeof why)) return b;
    bios_module_fail(msg, capacity, "freshly built module rejected: %s", why);
    return nullptr;
}

// Says whether a build could be tried at all, not whether a given image is known.
int psx_bios_module_supported(const char* exe_dir) {
    BiosToolchain tc;
    return psx_bios_bundled() && bios_module_probe_toolchain(exe_dir, &tc) ? 1 : 0;
}

const char* psx_bios_module_last_message(void) { return s_last_msg; }

// Keeps the pointers, not copies, so both strings must live until the rows are reset. At most four
// rows fit; a fifth is refused.
int psx_bios_module_add_known_for_tests(const char* token, const char* model, uint32_t crc32, uint32_t size) {
    if (s_test_rows_n >= kTestRowsMax || !token || !model) return 0;
    s_test_rows[s_test_rows_n++] = {token, model, crc32, size};
    return 1;
}

int psx_bios_module_add_known_file_for_tests(const char* token, const char* bios_path) {
    uint32_t crc = 0, size = 0;
    if (!bios_path || !read_identity(bios_path, &crc, &size)) return 0;
    return psx_bios_module_add_known_for_tests(token, token, crc, size);
}

// Only the count goes back to 0; later additions overwrite the old rows.
void psx_bios_module_reset_known_for_tests(void) { s_test_rows_n = 0; }

}  // extern "C"
