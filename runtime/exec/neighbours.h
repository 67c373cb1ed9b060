// Services of modules that the execution core calls but that are built elsewhere. Until each
// owner lands, a stand-in lives in runtime/exec/placeholders/<owner>.cpp; the owner deletes its
// stand-in file and moves the declarations below into its own header. Hooks the machine core
// already declares (runtime/bus/bus_hooks.h) are not repeated here.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "content/text_xlate.h"
#include "mods/mod_runtime.h"
#include "runtime/bus/bus_hooks.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/cpu_state.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/scheduler.h"
#include "runtime/overlay/overlay_abi.h"
#include "runtime/overlay/overlay_loader.h"
#include "savestate/boot_state.h"
#include "savestate/inactive.h"
#include "savestate/savestate.h"
#include "savestate/selfcheck.h"

extern "C" {

// --- Diagnostics and debug server (placeholders/diag.cpp) ---
struct PsxUnknownDispatchRecord {
    uint64_t seq;
    uint32_t target, physical, ra, a0, a1, frame;
};
void debug_server_poll(void);
void debug_server_get_status(int32_t* running, int32_t* port, int32_t* listen_error);
void debug_server_trace_dispatch(uint32_t key);
void debug_server_log_thread_event(uint32_t code, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb, uint32_t pc);
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t code);
void psx_unknown_dispatch_record(uint32_t target, uint32_t physical, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t crash_trace_unknown_seq_get(void);
void crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint64_t index);
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint16_t index);
int32_t ce_profile_json(char* buf, uint32_t cap);
void freeze_heartbeat_fatal_dump(const char* reason);
int parity_trace_is_armed(void);
typedef uint32_t (*PsxParityReadFn)(CPUState* ctx, uint32_t address);
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, PsxParityReadFn read,
                         CPUState* ctx);

// --- Overlay autocompile (runtime/overlay) ---
const char* autocompile_degraded_reason(void);
// Data-shard recorder: a guest thread change spoils the recording in progress.
void ds_note_thread_switch(void);

// --- Netplay (netplay_inactive.cpp): this build has no netplay library ---
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
int psx_netplay_active(void);

// --- Disc drive (runtime/cdrom) ---
void cdrom_notify_game_started(void);

}  // extern "C"

// Precise-geometry CPU hooks (runtime/gte/pgxp.h): recompiled code tests g_pgxp_active before
// calling a hook; the hooks do nothing while it is 0.
#include "runtime/gte/pgxp.h"

// Idle skipping and the VSync query shortcut live with the devices.
#include "runtime/devices/cycle_scale.h"
#include "runtime/devices/vsync_query.h"
