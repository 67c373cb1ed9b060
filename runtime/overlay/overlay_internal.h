// The overlay loader's shared tables: filled by the cache scan and library loading, read by
// dispatch, lazy loading and the diagnostics. Emulation thread only unless noted.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/json_out.h"
#include "runtime/overlay/overlay_abi.h"
#include "runtime/overlay/overlay_manifest.h"

enum : uint32_t {
    OVL_CAND_CAP = 32768,
    OVL_CACHE_IDX_CAP = 4096,
    OVL_MAX_LOADED = 4096,
    OVL_MAX_OWNERS = 4096,
    OVL_IDX_SLOTS = 65536,
    OVL_RANGE_LINK_CAP = 262144,
    OVL_LAZY_CAP = 65536,
    OVL_LAZY_LINK_CAP = 524288,
    OVL_PAGES = 2048,
    OVL_PATH_MAX = 768,
    OVL_MISS_SLOTS = 16384,
    OVL_ACTIVE_MAX = 64,
    OVL_BLOCK_MAX = 64,
    OVL_NRING = 16384,
    OVL_CHECKED_MAX = 256,
};

enum { OVL_VALID = 0, OVL_STALE = 1, OVL_BLACKLISTED = 2 };

struct OverlayCand {
    uint32_t entry;    // 29-bit
    uint32_t segment;  // 0, 0x80000000 or 0xA0000000
    OverlayNativeFn fn;
    uint32_t start[16];
    uint32_t len[16];
    int32_t nranges;
    uint32_t crc;
    uint32_t gen_sum;
    int32_t state;
    int32_t owner;
    uint8_t tier;
    int32_t next;
    uint32_t diff_passes;
    uint32_t device_touch;
};

struct OverlayCacheEntry {
    uint32_t region, crc, segment;
    uint64_t mtime;
    int32_t fcount, indexed;
    uint8_t tier, manifest_ok, load_failed;
    int32_t bios_resident, suppressed;
    int32_t loaded_check_count, loaded;
    char path[OVL_PATH_MAX];
};

struct OverlayLazyRec {
    int32_t cache_index;
    OverlayManRecord rec;
    uint32_t gen_sum;
    uint8_t state;  // 255 unchecked, 0 matched, 1 did not match
    int32_t next_entry;
    int32_t next_bundle;
};

struct OverlayLink {
    int32_t item, next;
};

struct OverlayTables {
    OverlayCand cand[OVL_CAND_CAP];
    int32_t cand_n;
    uint32_t idx_key[OVL_IDX_SLOTS];
    int32_t idx_first[OVL_IDX_SLOTS];
    uint32_t exact_bitmap[0x800000 / 4 / 32];
    int32_t range_head[OVL_PAGES], range_tail[OVL_PAGES];
    OverlayLink range_links[OVL_RANGE_LINK_CAP];
    int32_t range_link_n;
    int32_t range_overflow;
    uint32_t range_gen;
    uint32_t rcache_key[16384], rcache_gen[16384];
    int32_t rcache_result[16384];
    OverlayFlushFn dll_flush[OVL_MAX_OWNERS];
    int32_t ndlls;
    char loaded_paths[OVL_MAX_LOADED][OVL_PATH_MAX];
    int32_t nloaded;

    OverlayCacheEntry cache[OVL_CACHE_IDX_CAP];
    int32_t cache_n;
    OverlayLazyRec lazy[OVL_LAZY_CAP];
    int32_t lazy_n;
    int32_t lazy_overflow;
    int32_t lazy_entry_head[65536], lazy_entry_tail[65536];
    int32_t lazy_bundle_head[OVL_CACHE_IDX_CAP];
    int32_t lazy_page_head[OVL_PAGES], lazy_page_tail[OVL_PAGES];
    OverlayLink lazy_links[OVL_LAZY_LINK_CAP];
    int32_t lazy_link_n;

    uint32_t miss_addr[OVL_MISS_SLOTS], miss_code_gen[OVL_MISS_SLOTS], miss_watch_gen[OVL_MISS_SLOTS],
        miss_loader_gen[OVL_MISS_SLOTS];
};

extern OverlayTables* g_ovl;  // allocated once, zero-initialised

// Settings and counters shared between the loader's files.
struct OverlayLoaderVars {
    uint8_t active;
    uint8_t load_freeze;
    uint8_t native_exec;  // on at start
    uint8_t perf_diag;
    char cache_dir[512];
    char game_id[64];
    uint32_t config_hash;
    char cache_root_canon[1024];
    uint8_t cache_root_canon_ok;
    char last_msg[256];

    uint32_t watched_code_gen;  // starts at 1
    uint32_t loader_gen;        // starts at 1

    // counters
    uint64_t cand_overflow;
    uint32_t pair_aliases;
    uint32_t no_manifest;
    int32_t valid_count;
    uint64_t load_total_us, load_max_us, load_last_us;
    uint64_t disp_native, disp_interp, would_run_native, native_calls_total, stale_blocked, gen_fastpath, revalidations;
    int32_t rehashes, rehash_miss, invalidations, selfmod;
    uint64_t segment_native, segment_alias_interp, diffgate_interp;
    uint32_t last_crc;
    uint32_t last_write_pc, last_write_addr, last_write_size;

    // active stack and native-block list
    int32_t active_stack[OVL_ACTIVE_MAX];
    int32_t active_depth;
    uint32_t native_inprogress;
    uint32_t native_block[OVL_BLOCK_MAX];
    int32_t native_block_n;
    uint64_t native_block_hits;
    uint64_t hooked_interp;  // dispatches left to the interpreter for a plugin hook

    // lazy loading
    uint32_t checked[OVL_CHECKED_MAX];
    int32_t nchecked;
    int32_t last_file_found;
    int32_t capacity_warm_dropped;

    // shadow diff selection
    uint8_t diff_mode;
    uint32_t diff_addr;
};
extern OverlayLoaderVars g_ovlv;

// Warm-up slots, shared with the warm-up thread.
struct OverlayWarmSlot {
    std::atomic<int32_t> state;
    void* handle;
};
extern OverlayWarmSlot g_ovl_warm[OVL_CACHE_IDX_CAP];
extern "C" std::atomic<int32_t> g_overlay_image_warm_pending;
extern "C" std::atomic<int32_t> g_overlay_image_warm_loaded;

// Interrupt-check switches (overlay_services.cpp).
struct OverlayIrqVars {
    uint8_t suppress, suppress_cdrom_only, defer_cdrom, post_pump;
    uint32_t ratelimit, callcount, budget_cycles;
    uint64_t last_check_cycle;  // all ones: none yet
    uint64_t suppressed, skip_unit, skip_supp, skip_none, skip_sr, skip_deliv, enter;
};
extern OverlayIrqVars g_ovli;

// Formats the loader's last message (printf style; nothing else is written anywhere).
void ovl_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Tables
void ovl_tables_ensure(void);
void ovl_loader_gen_bump(void);
uint32_t ovl_seg_of_dir(const char* path);
int ovl_path_equal(const char* a, const char* b);  // exact: file names are case-sensitive here
int ovl_is_loaded_path(const char* path);
int ovl_cache_find(const char* path);
void ovl_exact_mark(uint32_t entry29);
// Appends a link to a page list; false when the link store is full.
bool ovl_link_page(int32_t* head, int32_t* tail, OverlayLink* links, int32_t* n, uint32_t cap, int32_t item,
                   uint32_t page);
int ovl_range_in_ram(uint32_t start29, uint32_t len);
uint32_t ovl_ranges_gen_sum(const uint32_t* start, const uint32_t* len, int n);
// CRC of the ranges over RAM; 0 with *ok cleared when a range lies outside RAM.
uint32_t ovl_ranges_crc(const uint32_t* start, const uint32_t* len, int n, int* ok);
int ovl_validate(int ci, int entry_path);
// Calls a candidate's function with its library's cycle flush installed (execution phase 2).
void ovl_call_native_fn(int ci, CPUState* ctx);
int ovl_find_by_range(uint32_t segment, uint32_t physical);

// Cache scan
void ovl_scan_cache_dir(void);
// Lazy loading
int ovl_try_load_region(uint32_t segment, uint32_t physical);
uint32_t ovl_region_start(uint32_t physical);
int ovl_lazy_man_matches(int li);
void ovl_warm_start(void);
// Loading
void ovl_load_bios_resident_shards(void);
// Candidates registered, 0 when refused, -1 for a duplicate of a loaded pair. A given module
// (mapped by the publisher) is kept or released.
int load_one_dll(const char* path, void* module);
void ovl_dispatch_reset(void);
// Shadow diff
int ovl_shadow_chooses(int ci, uint32_t physical);
int ovl_shadow_replaying(int ci);
void ovl_shadow_diff(CPUState* cpu, int ci, uint32_t address);
