// The load/store shadow verifier: proves that two executions of the same guest code make the
// same memory accesses. A recording appends every load and store the CPU makes through the
// memory bus to a trace; a replay serves its loads from the trace, compares its stores with the
// recorded ones without performing them, and guest time stands still. The overlay loader checks
// a native overlay function against the interpreter this way. A function-level and a
// block-level lockstep are compiled in for the debug command server and are dormant otherwise.
// Its mode words (g_ls_mode, g_ls_replay_active) live in the CPU record's switches.
#pragma once

#include <cstdint>

#include "runtime/bus/bus_hooks.h"
#include "runtime/bus/cpu_state.h"

extern "C" {

// What the memory bus calls on each access while a mode is set (through g_bus_hooks, which
// the verifier fills before it sets one); the suppression depth is the bus's (bus_hooks.h).
uint32_t ls_read_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_shadow_record_unreplayable(void);

enum : uint32_t { LS_TRACE_CAPACITY = 65536, LS_DIVERGE_TRACE_ITEMS = 48 };

// First mismatch of a replay.
enum LsMismatchKind : uint32_t {
    LS_MISMATCH_NONE = 0,
    LS_MISMATCH_LOAD = 1,         // a load differs in kind, size or address
    LS_MISMATCH_STORE = 2,        // a store differs in kind, size or address
    LS_MISMATCH_STORE_VALUE = 3,  // a store of another value
};

struct LsTraceEntry {
    uint8_t kind;  // 0 load, 1 store
    uint8_t size;  // 1, 2 or 4
    uint32_t address;
    uint32_t value;
};

// Shadow checks, in this order: record_begin, the first run, record_end; replay_begin, the
// second run, replay_end. The check passes only when both ends return 1; abort cancels either
// phase. Begin returns 1 when it started (nothing else owns the verifier), else 0.
int ls_shadow_record_begin(void);
// Owner of a recording only (else 0): the entry count, whether an exception was entered, and 1
// when the recording can be replayed (it neither overflowed nor made an unreplayable store).
int ls_shadow_record_end(uint32_t* out_count, uint32_t* out_saw_exception);
int ls_shadow_replay_begin(void);
// Owner of a replay only (else 0): 1 when nothing mismatched, the trace was not exhausted and
// every entry was consumed. Each output may be null; expected/actual are the replayed and the
// recorded value (store values) or address (other kinds).
int ls_shadow_replay_end(uint32_t* out_index, uint32_t* out_kind, uint32_t* out_pc, uint32_t* out_address,
                         uint32_t* out_expected, uint32_t* out_actual);
void ls_shadow_abort(void);
void ls_note_exception_entry(void);
void ls_suppress_begin(void);
void ls_suppress_end(void);  // never below 0

// Lockstep controls (debug command server). Frame windows are inclusive; hi 0 turns one off.
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int flag);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int flag);
// Both return the written length; the text is always terminated inside the buffer.
int32_t ls_get_diverge_json(char* buf, uint32_t size);
int32_t ls_get_func_json(char* buf, uint32_t size);
// Function level: armed on entry to a compiled game function, recording from its first block
// leader, checked against the interpreter when it returns (handled: it ran).
void ls_func_enter(uint32_t entry, CPUState* ctx);
void ls_func_exit(uint32_t entry, CPUState* ctx, int handled);
int ls_func_window_set(void);
// Block leader: starts the function-level recording and runs the block-level lockstep.
void ls_at_leader(uint32_t address, CPUState* ctx);

// Test support.
uint32_t ls_trace_count(void);
const LsTraceEntry* ls_trace_entry(uint32_t index);
void ls_shadow_reset_for_tests(void);

}  // extern "C"
