// Guest traps and system calls. SYSCALL either runs one of the kernel services the runtime
// takes over or enters the guest's own exception handler; BREAK, overflow, address errors and
// unresolvable dispatch targets stop the run with a crash report.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

enum : uint32_t {
    PSX_EXCEPTION_RETURN_SENTINEL = 0x80000048u,
};

extern uint32_t g_pc0_reason;  // why the last transfer ended with pc 0 (1..4)
extern uint64_t g_sentinel_reach_traps;

// Bail ledger and return-address tripwire (diagnostics, read without locks).
extern uint32_t g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp,
    g_bail_first_frame, g_bail_first_in_exc;
extern uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;

// The caller has stored the SYSCALL's address in pc. 0: continue after it (pc is 0);
// 1: return to the dispatcher, which continues at pc.
int psx_syscall(CPUState* ctx, uint32_t code);
[[noreturn]] void psx_break(CPUState* ctx, uint32_t code, uint32_t pc);
[[noreturn]] void psx_arith_overflow(CPUState* ctx);
[[noreturn]] void psx_unaligned_access(CPUState* ctx, uint32_t address, uint32_t pc);
[[noreturn]] void trap_crash(const char* reason);
void psx_unknown_dispatch(CPUState* ctx, uint32_t target, uint32_t physical);

void psx_bail_record(uint32_t site, uint32_t site_sp, uint32_t wild_target, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t* site, uint32_t* wild_target, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                         uint32_t* unique);
void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site);
int psx_is_dispatchable(uint32_t address);

// Test support: clears the ledgers and latches and forgets the fail-fast switch.
void psx_traps_reset_for_tests(void);

}  // extern "C"
