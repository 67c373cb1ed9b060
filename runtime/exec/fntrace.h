// Per-dispatch trace hook: forwards every dispatched address to the modules that watch guest
// function entries, keeps short diagnostic traces and marks the moment the game proper starts.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

struct PsxDispTailRecord {
    uint64_t cycle;
    uint32_t target, ra, sp;
};

struct PsxSpdomRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t prev_sp, new_sp, target, ra, tcb, frame;
};

struct PsxFntraceRecord {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};

enum : uint32_t {
    PSX_DISP_TAIL_SIZE = 128,
    PSX_SPDOM_RING_SIZE = 512,
    PSX_FNTRACE_RING_SIZE = 4194304,
    PSX_FNTRACE_ARM_MAX = 32,
};

extern PsxDispTailRecord g_disp_tail[PSX_DISP_TAIL_SIZE];
extern uint64_t g_disp_tail_seq;
extern PsxSpdomRecord g_spdom_ring[PSX_SPDOM_RING_SIZE];
extern uint64_t g_spdom_seq;
extern PsxFntraceRecord g_fntrace_ring[PSX_FNTRACE_RING_SIZE];
extern uint64_t g_fntrace_seq;

void fntrace_record(CPUState* ctx, uint32_t target);
void fntrace_set_game_range(uint32_t entry, uint32_t ignored);
int fntrace_is_game_started(void);
int32_t fntrace_restore_game_started(int32_t flag);
void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t target);
void fntrace_mark_game_started(CPUState* ctx);

void fntrace_arm(uint32_t address);  // 0xFFFFFFFF: record all; 0: clear
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t index);
void fntrace_clear(void);
void fntrace_arm_from_env(const char* variable);

uint32_t parity_host_frame(void);
uint64_t parity_host_cycle(void);
uint32_t traps_parity_rw(CPUState* ctx, uint32_t address);

// Test support: forgets every trace, the armed targets, the game entry and the start mark.
void fntrace_reset_for_tests(void);

}  // extern "C"
