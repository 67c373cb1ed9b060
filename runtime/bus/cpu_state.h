// The guest CPU record shared by recompiled code, compiled overlay libraries, BIOS
// modules, the interpreter and the runtime. Its layout is a binary contract: overlay
// libraries built elsewhere index it by offset, so the field order and types must not
// change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {

typedef uint32_t (*PsxReadFn)(uint32_t address);
typedef void (*PsxWriteFn)(uint32_t address, uint32_t value);

enum {
    PSX_COP0_SR = 12,
    PSX_COP0_CAUSE = 13,
    PSX_COP0_EPC = 14,
};

enum : uint32_t {
    PSX_SR_IEC = 1u << 0,
    PSX_SR_ISC = 1u << 16,  // isolate cache: CPU stores do not reach memory
    PSX_SR_BEV = 1u << 22,
    PSX_CAUSE_IP2 = 1u << 10,
    PSX_RESET_PC = 0xBFC00000u,
    PSX_LD_NONE = 32,  // "no register" index of the load-delay fields
};

struct CPUState {
    uint32_t gpr[32];
    uint32_t pc;  // continuation word: resume key on entry, next guest address on return
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];  // packed, guest-visible (read-back) form
    uint32_t gte_ctrl[32];
    PsxReadFn read_word;
    PsxWriteFn write_word;
    PsxReadFn read_half;
    PsxWriteFn write_half;
    PsxReadFn read_byte;
    PsxWriteFn write_byte;
    uint64_t muldiv_ready_cycle;
    uint64_t gte_ready_cycle;
    uint8_t ld_credit[33];  // entry 32 is the spare "no register" slot
    uint8_t ld_credit_sel;
    uint8_t ld_last_reg;
    uint8_t ld_pending_reg;
    uint32_t ld_pending_credit;
};

// Words of the record carried by the CPU snapshot section: gpr, pc, hi, lo, cop0,
// gte_data and gte_ctrl.
enum { PSX_CPU_SNAPSHOT_WORDS = 131 };

// Fills a fresh record: zeroed, pc at the reset vector, BEV set, the six memory
// callbacks installed, no load in flight and no load committed.
void psx_cpu_state_init(CPUState* ctx);

// Globals of the recompiled-function contract (emulation thread only).
// Shared: the guest clock: charged inline per instruction by compiled code and every device.
extern int32_t g_psx_cyc_bb_defer;      // nesting depth of running recompiled functions
extern uint32_t g_psx_last_fn_entry;    // entry address of the last function entered
// Shared: stamped per store by compiled code; devices and the frontend name it in traces.
extern uint32_t g_debug_last_store_pc;  // guest pc of the latest store, set before the store
// Shared: the continuation-form mark the core sets at start-up and the overlay loader tests per
// dispatch.
extern int32_t g_psx_cps_mode;          // 1 when the executable carries continuation-form code

// The switches any of which sends compiled blocks to their exact per-instruction copy, side by
// side so that a block's entry tests them all in a few loads. Each keeps its own name below and
// is set where it always was.
struct PsxExactSwitches {
    int32_t pgxp_active;              // precise geometry: enabled and not suppressed
    int32_t precise_slice;            // precise interrupt slicing
    int32_t event_step_conservative;  // every charge steps the devices
    int32_t ls_replay_active;         // a load/store shadow replay is running
    int32_t in_device_service;        // the devices are being brought up to the clock
    int32_t ls_mode;                  // load/store verifier: 0 off, 1 record, 2 replay
    int32_t ds_recording;             // data shards are recording
    int32_t read_watch;               // the debug server watches RAM word reads, which the bus reports
};
// Shared: the exactness switches read per instruction; savestates and effects keep them.
extern PsxExactSwitches g_psx_exact_switches;

}  // extern "C"

inline int32_t& g_pgxp_active = g_psx_exact_switches.pgxp_active;
inline int32_t& g_psx_precise_slice = g_psx_exact_switches.precise_slice;
inline int32_t& g_event_step_conservative = g_psx_exact_switches.event_step_conservative;
inline int32_t& g_ls_replay_active = g_psx_exact_switches.ls_replay_active;
inline int32_t& psx_in_device_service = g_psx_exact_switches.in_device_service;
inline int32_t& g_ls_mode = g_psx_exact_switches.ls_mode;
inline int32_t& g_ds_recording = g_psx_exact_switches.ds_recording;
inline int32_t& g_psx_read_watch_exact = g_psx_exact_switches.read_watch;

// Whether every exact-path switch is off.
inline bool psx_exact_switches_off(void) {
    uint64_t w[4];
    std::memcpy(w, &g_psx_exact_switches, sizeof w);
    return (w[0] | w[1] | w[2] | w[3]) == 0;
}
static_assert(sizeof(PsxExactSwitches) == 32);

static_assert(offsetof(CPUState, gpr) == 0);
static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132);
static_assert(offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, gte_data) == 268);
static_assert(offsetof(CPUState, gte_ctrl) == 396);
static_assert(offsetof(CPUState, read_word) == 528);
static_assert(offsetof(CPUState, write_word) == 536);
static_assert(offsetof(CPUState, read_half) == 544);
static_assert(offsetof(CPUState, write_half) == 552);
static_assert(offsetof(CPUState, read_byte) == 560);
static_assert(offsetof(CPUState, write_byte) == 568);
static_assert(offsetof(CPUState, muldiv_ready_cycle) == 576);
static_assert(offsetof(CPUState, gte_ready_cycle) == 584);
static_assert(offsetof(CPUState, ld_credit) == 592);
static_assert(offsetof(CPUState, ld_credit_sel) == 625);
static_assert(offsetof(CPUState, ld_last_reg) == 626);
static_assert(offsetof(CPUState, ld_pending_reg) == 627);
static_assert(offsetof(CPUState, ld_pending_credit) == 628);
static_assert(sizeof(CPUState) == 632);
