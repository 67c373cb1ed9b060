// GTE entry points on the CPU record: the transfers of MFC2/CFC2/MTC2/CTC2/LWC2/SWC2 and the
// command instruction. Recompiled code, the interpreter and compiled overlay libraries call them.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

// MFC2 / CFC2: the register's read-back value (the words are not rewritten).
uint32_t gte_read_data(CPUState* ctx, uint32_t reg);
uint32_t gte_read_ctrl(CPUState* ctx, uint32_t reg);
// MTC2, LWC2 / CTC2: canonicalise every word, then store by the register's write rule.
void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value);
void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value);
// Right after an SWC2 stored data register `reg` at `address`: carries the precise shadow of
// a screen-coordinate register along.
void gte_precision_store_word(uint32_t address, uint32_t reg);
// After a savestate load: words back to read-back form, precise shadows dropped.
void gte_canonicalize_cpu_state(CPUState* ctx);

// COP2 command: runs the command (low 25 bits) and starts its latency. The third argument
// some callers pass is ignored.
void gte_execute(CPUState* ctx, uint32_t command, uint32_t unused = 0);
// The same without charging latency (high-level emulation of BIOS routines).
void psx_hle_gte_execute(CPUState* ctx, uint32_t command);
// Common body. A function number that is not a command stops the run through the fatal halt.
void gte_execute_impl(CPUState* ctx, uint32_t command, int charge);

// Optional hook around RTPS/RTPT (projection capture and replay). A non-zero return makes any
// change it made to RT and TR apply to this command only.
extern int (*g_psx_projection_command)(CPUState* ctx, uint32_t command);

// Diagnostic queries of the command server; nothing is recorded in this build.
uint32_t gte_get_exec_count(void);
uint32_t gte_rtp_ring_total(void);
uint32_t gte_latch_total(void);
uint32_t gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char* out, uint32_t capacity);
int gte_intpl_ring_dump_json(char* out, uint32_t capacity);
int gte_fstat_dump_json(char* out, uint32_t capacity);
int gte_latch_dump_json(char* out, uint32_t capacity);

}  // extern "C"
