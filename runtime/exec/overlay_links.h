// What the execution core asks of the overlay loader above it: whether an address is overlay
// code and its run, the shadow run's escape and thread-change fixups, the data shards' thread
// note, the fingerprint log around overlay calls and the loader's state for the crash report.
// The core calls them through g_core_overlay_links; the defaults answer as if no overlay
// loader were there (no address is overlay code, nothing runs, nothing is logged). The
// machine's bring-up fills the table (core_install_overlay_links).
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

// Fingerprint log (PSX_OVERLAY_FP_LOG): registers 0 to 31, hi and lo around overlay calls.
struct OverlayRegsSnap {
    uint32_t r[34];
};

// The overlay loader's state as the crash report writes it.
struct OverlayCrashStatus {
    uint32_t inprogress;
    int32_t load_frozen;
    int32_t active, valid, registered, regions_checked, file_found, loads, invalidations;
    uint32_t last_crc;
    uint64_t revalidations, stale_blocked, disp_native, disp_interp;
};

struct CoreOverlayLinks {
    int (*is_candidate)(uint32_t address);
    int (*dispatch)(CPUState* ctx, uint32_t address);
    int (*call_native)(CPUState* ctx, uint32_t address);
    int (*shadow_native_thread_switch_bail)(void);
    void (*shadow_escape_fixup)(uint64_t epoch);
    void (*shadow_scheduler_escape_fixup)(void);
    void (*note_thread_switch)(void);  // the data-shard recorder: a thread change spoils a recording
    const char* (*autocompile_degraded_reason)(void);  // null while the autocompiler is sound
    int (*fp_enabled)(void);
    void (*regs_snap)(OverlayRegsSnap* out, const CPUState* ctx);
    uint32_t (*fp_log)(uint32_t address, const OverlayRegsSnap* in, const CPUState* ctx, int native);
    void (*crash_status)(OverlayCrashStatus* out);
};

extern CoreOverlayLinks g_core_overlay_links;
// Installs a copy of *links whose empty slots keep the defaults; null restores the defaults.
void core_install_overlay_links(const CoreOverlayLinks* links);

// Depth of native overlay calls made on behalf of a compiled unit. Shared: the overlay loader
// counts it around its calls; the safe point and the scheduler, below it, test and reset it.
extern int g_call_unit_depth;  // shared: overlay call depth the loader counts and the core below it tests per call

}  // extern "C"
