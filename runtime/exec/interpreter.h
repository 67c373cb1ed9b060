// The R3000A interpreter: one guest instruction at a time against the CPU record, with the
// side effects compiled code has for the same instruction (cycle charging and the load-delay
// scoreboard, the instruction cache, memory through the record's callbacks). A branch or jump
// runs its delay slot inside the same call; calls are handed to native code where possible.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

// Unsupported-instruction report; the caller clears the flag before a run.
extern uint8_t g_unsupported_seen;
extern uint32_t g_unsupported_pc, g_unsupported_insn;
extern const char* g_unsupported_reason;

// Register-role tables of the scoreboard step: bit 0 rs, bit 1 rt, bit 2 rd, value 8 ra.
struct PsxCycDepResMask {
    uint8_t op_roles[64];
    uint8_t special_roles[64];
};
extern const PsxCycDepResMask psx_cyc_dep_res_mask;

// Executes `word` as the instruction at pc. Each RAM word keeps its decoded record while it
// still holds the word it was decoded from. 0: continue at *next (pc + 4, or the return
// address after a completed call). 1: the instruction set ctx->pc itself (branches and jumps
// taken or not, exceptions, unsupported instructions, a system call that moved pc).
int exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next);
// Fetches and executes the instruction at pc (its word in *word), as exec_one_fetched does.
int exec_at(CPUState* ctx, uint32_t pc, uint32_t* word, uint32_t* next);
// Where exec_run stopped: the last instruction it ran (its address, word and result, *next as
// exec_one_fetched gives it) and how many ran before it.
struct InterpRunEnd {
    uint32_t pc, word, next, before;
    int result;
};
// What an exec_run may do besides running straight on.
enum InterpRunMode : int {
    kRunWatchEntries = 1,    // stop at a compiled game function's entry
    kRunFollowBranches = 2,  // follow a branch, jump or call that stays on the page
};
// Runs from pc (word-aligned, physical address 0x10000 to 0x7FFFFF) as exec_at would, one
// instruction after another, while each leaves execution on the same 4 KB page without anything
// for the caller to decide: it stops after an instruction that set pc (unless with
// kRunFollowBranches dirty_ram_follow_on_page took it on the page), reported itself unsupported,
// wrote SR with MTC0, continued at `stop_at`, off the page or (unless *dirty_page already names
// the page) at an address the text guard does not call dirty, or (with kRunWatchEntries) at a
// compiled game function's entry, and after `budget` instructions (at least 1). `count` is the
// number the caller's run has counted so far: a branch that would bring it to a multiple of 4096
// is left to the caller, which polls then. *dirty_page becomes the page once an address on it
// was found dirty. Every instruction but the last is counted in g_dirty_ram_insns_run; the last
// is the caller's to count and follow up as after exec_at.
void exec_run(CPUState* ctx, uint32_t pc, uint32_t stop_at, uint32_t budget, uint32_t count, int mode,
              uint32_t* dirty_page, InterpRunEnd* end);
// Fetches and executes the delay-slot word at `address` (control transfers there are
// reported unsupported instead of run).
void exec_delay_slot(CPUState* ctx, uint32_t address);

// The stand-alone interpreter interface has no users; these do nothing.
void interp_init(void);
void interp_break_clear_all(void);
void interp_trace_enable(int on);
int interp_step(CPUState* ctx);
int interp_run(CPUState* ctx, uint32_t count);
int interp_hit_breakpoint(void);
int interp_break_remove(uint32_t address);
int interp_trace_count(void);
int interp_trace_get(uint32_t index, uint32_t* out);
int interp_break_add(uint32_t address);

}  // extern "C"
