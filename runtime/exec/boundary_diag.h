// Diagnostics of the boundary between interpreted and native code: per-frame crossing counts at
// three fixed guest addresses (their histories go into the crash report), the boundary probe
// ("xprobe"), which records crossings to watched addresses and stops the program when crossings
// per frame or the host stack pass an armed threshold, the ring of interpreted JALR calls with
// their outcomes, and the interpreter's logs. None of them changes guest behaviour, except that
// the probe can stop the program.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

enum : uint32_t {
    XING_SITE_HISTORY = 32,
    XPROBE_WATCH_MAX = 32,
    XPROBE_SUMMARY_RING = 512,
    XPROBE_DETAIL_RING = 16384,
    CALLRET_RING = 64,
    DIRTY_RAM_INSN_LOG_SIZE = 4096,
};

// Events per frame at one crossing site.
struct XingSiteHistory {
    uint32_t frame, count;
    uint64_t cycle;
};
struct XingSiteRecord {
    XingSiteHistory history[XING_SITE_HISTORY];
    uint64_t history_count;
    uint32_t cur_count;
    uint32_t cur_frame;  // 0xFFFFFFFF before the first event
    uint32_t max_per_frame;
};
// Re-entries of compiled code at 0x8001A954 from interpreted code, and dispatches of
// 0x8001A954 and 0x80046264 into dirty-RAM dispatch.
extern XingSiteRecord g_site_interp, g_site_dd954, g_site_dd264;
// Counts one event at the current host frame.
void xing_site_count(XingSiteRecord* site);
int32_t site_json(char* buf, uint32_t cap, const char* name, const XingSiteRecord* site);
// The three records as JSON object members, for the crash report; returns the length.
int32_t dirty_ram_re954_json(char* buf, uint32_t cap);

// Boundary probe.
struct XprobeSummary {
    uint32_t frame, crossings, a954;
    int32_t depth_max;
    uint32_t stk_kb;
    uint64_t cycles;
};
struct XprobeDetail {
    uint32_t frame;
    uint64_t cycle;
    uint32_t src, tgt, data, sp, ra, stk_kb, i_stat, i_mask;
    uint16_t depth;
    uint8_t op, site;
};
enum : uint8_t { XPROBE_OP_RES = 6 };
extern int32_t g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup, g_xprobe_env_done;
extern XprobeSummary g_xsum[XPROBE_SUMMARY_RING];
extern uint64_t g_xsum_seq;
extern XprobeDetail g_xdet[XPROBE_DETAIL_RING];
extern uint64_t g_xdet_seq;

// 1 when the address (29 bits) is watched; the first use reads PSX_XPROBE_WATCH unless a list
// was set already.
int g_xprobe_watch(uint32_t address);
// Replaces the watch list by the numbers of `text` (null empties it).
void dirty_ram_xprobe_watch_set(const char* text);
int dirty_ram_xprobe_watch_get(int index, uint32_t* out);
int dirty_ram_xprobe_watch_count(void);
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
// One interpreter/native crossing to `target` (does nothing unless it is watched); may stop
// the program when an armed threshold is passed.
void dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t source, uint32_t site);
// The probe report as an object body for embedding; returns the length.
int32_t dirty_ram_xprobe_json(char* buf, uint32_t cap);

// Ring of interpreted calls (JALR) whose call site lies in [g_callret_lo, g_callret_hi).
struct CallretRecord {
    uint64_t cycle;
    uint32_t frame, site, target, sp, ra, s0, s3;
    uint32_t outcome;
    uint32_t pc_after, ra_after, sp_after, s0_after, s3_after, v0_after;
    uint32_t bail, rfe_pending, escape_reason, in_exception;
    uint32_t static_hits, blocks_run, checks;  // changes during the call
    uint32_t func_after;
};
extern uint32_t g_callret_lo, g_callret_hi;
extern uint64_t g_callret_seq;
extern CallretRecord g_callret_ring[CALLRET_RING];
int callret_armed(void);
// The slot recorded for this call, or -1 when the site is not in the armed range.
int callret_begin(CPUState* ctx, uint32_t site, uint32_t target);
void callret_end(int slot, CPUState* ctx, uint32_t outcome);

// Interpreter logs (read by the crash report and the debug command server).
// The latest interpreted block entry: its target and the registers the block was entered with.
struct DirtyRamBlockLogEntry {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
// The latest control transfer an interpreted run handed back to the executor (a branch, jump,
// call or return whose target leaves the run's page): where it was taken, where it went, and
// the registers then.
struct DirtyRamFlowLogEntry {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
struct DirtyRamInsnLogEntry {
    uint64_t seq;
    uint32_t a, b, frame;
    uint8_t marker;
};
extern DirtyRamBlockLogEntry g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;  // entries logged so far
extern DirtyRamFlowLogEntry g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;  // transfers logged so far
extern DirtyRamInsnLogEntry g_dirty_ram_insn_log[DIRTY_RAM_INSN_LOG_SIZE];
extern uint64_t g_dirty_ram_insn_log_seq;
// Logs an interpreted run entering `target` with the registers of `ctx`.
void dirty_ram_log_block(const CPUState* ctx, uint32_t target);
// Logs the transfer taken at `pc` to `target`, with the registers of `ctx` after it.
void dirty_ram_log_flow(const CPUState* ctx, uint32_t pc, uint32_t target);
// A marker entry in the instruction log, unless the log is frozen.
void dirty_ram_log_marker(uint32_t a, uint32_t b, uint32_t marker);

// Test support: clears every record and forgets the environment.
void boundary_diag_reset_for_tests(void);

}  // extern "C"
