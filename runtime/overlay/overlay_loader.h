// The overlay loader: runs compiled overlay libraries from the overlay code cache in place of
// the interpreter, byte-exactly or not at all. Every refusal leaves the code to the
// interpreter; messages go only to the last-message buffer. Emulation thread unless noted.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/exec/overlay_links.h"

extern "C" {

// --- Set-up, switches, publication ---
// Scans <cache_dir>/<game_id>/<tier>/linux-x64/<build tag>, preloads BIOS-resident libraries,
// starts the image warm-up and reads the PSX_* switches. Once per process.
void overlay_loader_init(const char* cache_dir, const char* game_id, uint32_t config_hash);
void overlay_loader_rescan(void);
int32_t overlay_loader_set_load_freeze(int32_t flag);
int32_t overlay_loader_load_frozen(void);
const char* overlay_loader_last_msg(void);
void overlay_loader_check_cache(void);
struct OverlayPrepared;
// Worker thread: checks, pins and maps a freshly published library. Null when refused.
OverlayPrepared* overlay_loader_prepare_published(const char* path);
// Main thread: registers a prepared library; always consumes the record.
int overlay_loader_commit_published(OverlayPrepared* rec);
void overlay_loader_discard_prepared(OverlayPrepared* rec);
int published_path_valid(const char* path, char* canonical_out);
int overlay_loader_is_active(void);

// --- Dispatch ---
// 1: the call ran (natively); 0: run it in the interpreter.
int overlay_loader_dispatch(CPUState* ctx, uint32_t address);
int overlay_loader_call_native(CPUState* ctx, uint32_t address);
int overlay_loader_is_candidate(uint32_t address);
uint32_t overlay_loader_active_write_check(uint32_t address, uint32_t size);
void overlay_loader_note_code_write(void);
void overlay_loader_clear_lazy_miss(void);
void overlay_loader_resync_validation_after_restore(void);
int overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(uint32_t* out, int capacity);
uint64_t overlay_loader_native_block_hits(void);
// Dispatches left to the interpreter because a plugin hook watches the code.
uint64_t overlay_loader_hooked_interp(void);
int overlay_loader_set_native_exec(int flag);
int overlay_loader_get_native_exec(void);
uint32_t overlay_loader_native_inprogress(void);
uint32_t overlay_loader_get_inprogress(void);
void overlay_loader_native_nesting(int32_t* depth, uint32_t* entry);
void overlay_loader_set_native_nesting(int32_t depth, uint32_t entry);
uint32_t psx_overlay_resident_crc_at(uint32_t ignored, uint32_t* crc);
// 1 when the innermost running native function's code ranges hold the address.
int overlay_loader_active_covers(uint32_t address);

// --- Shadow diff: chosen calls run in the interpreter on the live machine and the compiled
// function is replayed against the recording; a divergent candidate stays interpreted. ---
int overlay_loader_set_diff_mode(int flag);
int psx_overlay_shadow_diff_active(void);
int overlay_loader_shadow_active(void);
int overlay_loader_shadow_native_thread_switch_bail(void);
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* address);

// --- Diagnostics (any thread; values may be momentarily inconsistent) ---
void overlay_loader_get_counters(int32_t* ndlls, int32_t* invalidations, uint32_t* no_manifest, uint64_t* native,
                                 uint64_t* interp, uint64_t* stale_blocked, uint32_t* write_pc, uint32_t* write_addr,
                                 uint32_t* write_size, int32_t* ndlls_again, uint64_t* revalidations);
void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
uint64_t overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count);
int32_t overlay_loader_registered_count(void);
uint64_t overlay_loader_gen_fastpath(void);
int32_t overlay_loader_range_link_count(void);
int32_t overlay_loader_range_index_overflow(void);
int32_t overlay_loader_lazy_manifest_count(void);
int32_t overlay_loader_lazy_manifest_overflow(void);
uint64_t overlay_loader_candidate_overflow(void);
uint32_t overlay_loader_pair_aliases(void);
uint64_t overlay_loader_segment_alias_interp(void);
uint64_t overlay_loader_segment_native(void);
void overlay_loader_get_status(int32_t* active, int32_t* valid, int32_t* checked_count, char* cache_dir,
                               uint32_t cache_dir_cap, char* game_id, uint32_t game_id_cap, uint32_t* regions,
                               uint32_t regions_cap, int32_t* regions_out, uint32_t* last_crc,
                               int32_t* last_file_found);
int32_t overlay_loader_cache_entry_count(void);
// Warm library images: loaded so far, and still waiting to load.
void overlay_loader_image_warm_counts(int32_t* loaded, int32_t* pending);
// JSON writers (snprintf semantics, never past the buffer; answer the length written).
int overlay_loader_dump_native_ring(char* buf, uint32_t size);
int overlay_loader_dump_candidates(char* buf, uint32_t size);
int overlay_loader_dump_candidates_at(uint32_t address, char* buf, uint32_t size);
int overlay_loader_dump_lazy_at(uint32_t address, char* buf, uint32_t size);
int overlay_loader_dump_shadow(char* buf, uint32_t size);
int overlay_loader_dump_shadow_detail(char* buf, uint32_t size);
void overlay_loader_get_reload_debug(int32_t* valid, int32_t* selfmod, int32_t* candidates, int32_t* ndlls,
                                     uint32_t* last_crc, int32_t* rehashes, int32_t* rehash_miss,
                                     uint32_t* last_crc_again);
// 1 when the cache holds a complete library for (region, CRC) whose every function matches RAM.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc);
// CPS probe: traces the dispatcher's range path for one address (0 switches it off).
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* count, uint32_t* found, int32_t* ci, int32_t* nrange,
                                  int32_t* matched, int32_t* outcome, int32_t* ncand_inrange);

// Fingerprint log (PSX_OVERLAY_FP_LOG): registers 0 to 31, hi and lo around overlay calls
// (OverlayRegsSnap is the execution core's, runtime/exec/overlay_links.h).
int overlay_fp_enabled(void);
void overlay_fp_set_enabled(int flag);
void overlay_regs_snap(OverlayRegsSnap* out, const CPUState* ctx);
uint32_t overlay_regs_crc(const CPUState* ctx);
uint32_t overlay_fp_log(uint32_t address, const OverlayRegsSnap* in, const CPUState* ctx, int native);
int64_t overlay_loader_write_fp_file(const char* path);
// The loader's state as the crash report writes it (the core's crash_status slot).
void overlay_loader_crash_status(OverlayCrashStatus* out);

}  // extern "C"
