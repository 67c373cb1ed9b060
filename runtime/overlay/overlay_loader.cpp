// Loader set-up, its environment switches, rescans, the load freeze and the two-step
// publication of freshly built libraries (prepared on a worker, committed on the main thread).
#include "runtime/overlay/overlay_loader.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dynlib.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/overlay/overlay_cache.h"
#include "runtime/overlay/overlay_datashard.h"
#include "runtime/overlay/overlay_internal.h"

// Prepares the loader's shared state, reads its environment switches and takes in libraries built
// while the program runs. overlay_loader_init clears the lookup tables, scans the cache, preloads,
// starts the warm-up and sets active last; rescans and publications do nothing before that. A
// publication starts in overlay_loader_prepare_published, which maps the file and returns a
// record, and ends in commit or discard, which both use the record up. While load_freeze is set,
// rescans are skipped and a commit only closes its library.
OverlayLoaderVars g_ovlv = [] {
    OverlayLoaderVars v{};
    v.native_exec = 1;
    v.watched_code_gen = 1;
    v.loader_gen = 1;
    return v;
}();

// Owns one mapped library between prepare and commit or discard. The path is the canonical one,
// not the text the caller passed.
struct OverlayPrepared {
    void* module;
    char path[OVL_PATH_MAX];
};

namespace {

bool env_set(const char* name, const char** value) {
    const char* v = env_get(name);
    if (value) *value = v;
    return env_switch_read(name, false);
}

// Base 0 follows the prefix: 0x10 is 16, 010 is 8 and 10 is 10. Text that is no number gives 0.
uint32_t env_number(const char* v) { return static_cast<uint32_t>(std::strtoul(v, nullptr, 0)); }

void read_switches(void) {
    const char* v = nullptr;
    v = env_get("PSX_NATIVE_BLOCK");
    if (v && *v) {
        std::string text(v);
        int added = 0;
        size_t i = 0;
        // Splits at spaces, tabs and commas, so "0x80012340, 0x80020000" yields two addresses.
        // Without 0x, 80012340 would be read as decimal. A token that gives 0 is skipped.
        while (i < text.size()) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
            size_t j = i;
            while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != ',') ++j;
            if (j > i) {
                const uint32_t a = static_cast<uint32_t>(std::strtoul(text.substr(i, j - i).c_str(), nullptr, 0));
                const int before = g_ovlv.native_block_n;
                if (a != 0 && overlay_loader_native_block_add(a) > before) ++added;
            }
            i = j;
        }
        ovl_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies", v);
    }
    if (env_set("PSX_OVERLAY_NATIVE_OFF", nullptr)) {
        g_ovlv.native_exec = 0;
        ovl_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    if (env_set("PSX_OVERLAY_IRQ_SUPPRESS", nullptr)) {
        overlay_loader_set_irq_suppress(1, 0);
        ovl_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if ((v = env_get("PSX_OVERLAY_IRQ_RATELIMIT")) && *v) {
        uint32_t n = env_number(v);
        // Raised to 1 because an interval of 0 is what full suppression passes just above. That
        // switch also takes precedence: with it set, the rate limit is not read.
        if (n == 0) n = 1;
        overlay_loader_set_irq_suppress(1, n);
        ovl_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
    }
    if ((v = env_get("PSX_OVERLAY_IRQ_BUDGET")) && *v) {
        g_ovli.budget_cycles = env_number(v);
        g_ovli.last_check_cycle = ~0ull;
        ovl_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", g_ovli.budget_cycles);
    }
    if (env_set("PSX_OVERLAY_IRQ_NO_CDROM", nullptr)) {
        g_ovli.suppress_cdrom_only = 1;
        ovl_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_set("PSX_OVERLAY_IRQ_DEFER_CDROM", nullptr)) {
        g_ovli.defer_cdrom = 1;
        ovl_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_set("PSX_OVERLAY_IRQ_POST_PUMP", nullptr)) {
        g_ovli.post_pump = 1;
        g_ovli.last_check_cycle = ~0ull;
        ovl_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (env_set("PSX_OVERLAY_DIFF", nullptr)) {
        g_ovlv.diff_mode = 1;
        ovl_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if ((v = env_get("PSX_OVERLAY_DIFF_ADDR")) && *v) {
        g_ovlv.diff_addr = env_number(v);
        ovl_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", g_ovlv.diff_addr);
    }
}

// The canonical path lies under the canonical root, at a separator.
bool under_root(const char* canon) {
    // Trailing slashes are dropped, then a separator must follow the prefix: root /c/ov accepts
    // /c/ov/a and refuses /c/ov2/a. A root of / already ends in its separator and needs its own
    // test.
    std::string root(g_ovlv.cache_root_canon);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const size_t n = root.size();
    return std::strncmp(canon, root.c_str(), n) == 0 && (canon[n] == '/' || root == "/");
}

bool cache_name(const char* canon) {
    const char* slash = std::strrchr(canon, '/');
    return psx_overlay_cache_name_parse(slash ? slash + 1 : canon, nullptr, nullptr) != 0;
}

bool root_ready(void) {
    // Resolved on first use and kept until the next init. A failure is not stored, so a cache
    // directory that appears later can still be accepted.
    if (g_ovlv.cache_root_canon_ok) return true;
    if (!psx_dynlib_canonical_path(g_ovlv.cache_dir, g_ovlv.cache_root_canon, sizeof g_ovlv.cache_root_canon)) {
        ovl_log("publication rejected: cache root %s does not canonicalize", g_ovlv.cache_dir);
        return false;
    }
    g_ovlv.cache_root_canon_ok = 1;
    return true;
}

}  // namespace

void ovl_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Each message replaces the one before and is cut to the buffer size, so
    // overlay_loader_last_msg shows just the newest.
    std::vsnprintf(g_ovlv.last_msg, sizeof g_ovlv.last_msg, fmt, ap);
    va_end(ap);
}

extern "C" {

void overlay_loader_init(const char* cache_dir, const char* game_id, uint32_t config_hash) {
    OverlayTables& t = *g_ovl;
    g_ovlv.perf_diag = env_set("PSX_RUNTIME_PERF_DIAG", nullptr) ? 1 : 0;
    // Bytes of 0xFF make each index -1, which ends a list.
    std::memset(t.range_head, 0xFF, sizeof t.range_head);
    std::memset(t.range_tail, 0xFF, sizeof t.range_tail);
    t.range_link_n = 0;
    t.range_overflow = 0;
    // Lookup slots are cleared to generation 0 below, so starting at 1 means that none of them can
    // match yet.
    t.range_gen = 1;
    std::memset(t.rcache_gen, 0, sizeof t.rcache_gen);
    std::memset(t.rcache_result, 0xFF, sizeof t.rcache_result);
    ovl_dispatch_reset();
    std::snprintf(g_ovlv.cache_dir, sizeof g_ovlv.cache_dir, "%s", cache_dir ? cache_dir : "");
    std::snprintf(g_ovlv.game_id, sizeof g_ovlv.game_id, "%s", game_id ? game_id : "");
    g_ovlv.config_hash = config_hash;
    g_ovlv.cache_root_canon_ok = 0;
    ds_init(g_ovlv.cache_dir, g_ovlv.game_id);
    overlay_loader_callbacks();
    // The scan comes first because preloading and warm-up both walk the cache table.
    ovl_scan_cache_dir();
    ovl_load_bios_resident_shards();
    ovl_warm_start();
    read_switches();
    g_ovlv.active = 1;
}

int overlay_loader_is_active(void) { return g_ovlv.active; }

void overlay_loader_rescan(void) {
    if (!g_ovlv.active || g_ovlv.load_freeze) return;
    ovl_scan_cache_dir();
    ovl_load_bios_resident_shards();
    // Empties the list of regions noted by ovl_try_load_region, which would otherwise keep filling
    // up to OVL_CHECKED_MAX.
    g_ovlv.nchecked = 0;
    ovl_loader_gen_bump();
}

// Stores and returns a nonzero flag as 1. ovl_try_load_region obeys it too and answers 0 while it
// is set.
int32_t overlay_loader_set_load_freeze(int32_t flag) { return g_ovlv.load_freeze = flag ? 1 : 0; }
int32_t overlay_loader_load_frozen(void) { return g_ovlv.load_freeze; }
const char* overlay_loader_last_msg(void) { return g_ovlv.last_msg; }
void overlay_loader_check_cache(void) {}

// Runs before the file is opened and again at commit. The canonical path must lie under the cache
// root, carry a cache file name and fit OVL_PATH_MAX with its terminator; canonical_out, if given,
// needs room for that many bytes.
int published_path_valid(const char* path, char* canonical_out) {
    if (!path || !*path || !g_ovlv.active) return 0;
    if (!root_ready()) return 0;
    char canon[1024];
    if (!psx_dynlib_canonical_path(path, canon, sizeof canon)) return 0;
    if (!under_root(canon) || !cache_name(canon)) return 0;
    if (std::strlen(canon) >= OVL_PATH_MAX) return 0;
    if (canonical_out) std::memcpy(canonical_out, canon, std::strlen(canon) + 1);
    return 1;
}

OverlayPrepared* overlay_loader_prepare_published(const char* path) {
    if (!published_path_valid(path, nullptr)) return nullptr;
    // The checked descriptor is what gets mapped: the name is resolved once, through it.
    char err[256];
    const int fd = psx_dynlib_open_checked(path, err, sizeof err);
    if (fd < 0) {
        ovl_log("publication rejected: %s: %s", path, err);
        return nullptr;
    }
    char canon[1024];
    // Repeats the tests on the opened file, because the name may have come to mean another file
    // since the first check.
    if (!psx_dynlib_canonical_fd(fd, canon, sizeof canon) || !under_root(canon) || !cache_name(canon) ||
        std::strlen(canon) >= OVL_PATH_MAX) {
        psx_dynlib_close_fd(fd);
        return nullptr;
    }
    void* module = psx_dynlib_map_fd(fd, err, sizeof err);
    // The descriptor is needed only for mapping and is closed whether or not that worked.
    psx_dynlib_close_fd(fd);
    if (!module) {
        ovl_log("LoadLibrary(%s) failed: %s", canon, err);
        return nullptr;
    }
    auto* rec = static_cast<OverlayPrepared*>(std::calloc(1, sizeof(OverlayPrepared)));
    if (!rec) {
        psx_dynlib_close(module);
        return nullptr;
    }
    rec->module = module;
    std::memcpy(rec->path, canon, std::strlen(canon) + 1);
    return rec;
}

// For a record that will not be committed. A commit frees the record itself, so calling this
// afterwards would free it twice.
void overlay_loader_discard_prepared(OverlayPrepared* rec) {
    if (!rec) return;
    psx_dynlib_close(rec->module);
    std::free(rec);
}

int overlay_loader_commit_published(OverlayPrepared* rec) {
    if (!rec) return 0;
    void* module = rec->module;
    rec->module = nullptr;
    int result = 0;
    // State may have changed since preparation, so the freeze, the path and the loaded list are
    // tested now.
    if (g_ovlv.load_freeze || !published_path_valid(rec->path, nullptr) || ovl_is_loaded_path(rec->path)) {
        psx_dynlib_close(module);
    } else {
        // load_one_dll takes over the module from here and closes it if it refuses. Its result is
        // passed on, including -1 for a duplicate pair.
        result = load_one_dll(rec->path, module);
    }
    std::free(rec);
    return result;
}

}  // extern "C"
