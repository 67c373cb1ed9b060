// Precise geometry (PGXP): beside every guest word that may carry a packed screen coordinate
// pair, a shadow with the sub-pixel position the GTE threw away. Map of the module:
//   pgxp.cpp      shadow stores, generations, suppression, checkpoints, settings, session, rings
//   pgxp_cpu.cpp  the five CPU hooks that carry shadows through registers and memory
//   pgxp_gte.cpp  where shadows are born (GTE) and consumed (GPU vertex lookups)
// Everything runs on the emulation thread.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

struct GteMvmvaTrace;
struct GteProjectionRecord;

enum : uint16_t {
    PGXP_X_VALID = 0x01,
    PGXP_Y_VALID = 0x02,
    PGXP_Z_VALID = 0x04,
    PGXP_HAS_PROJECTION = 0x08,
    PGXP_X_ROUNDED = 0x10,  // the guest half need not be the floor of x
    PGXP_Y_ROUNDED = 0x20,
};

struct PGXPValue {
    int32_t x, y;  // 16.16 halves of the guest word (low half = x)
    int16_t z;
    uint16_t flags;
    uint32_t raw;  // the guest word this shadow describes
    uint32_t gen;  // current only while it equals the module's generation
    uint8_t proj[16];
};
static_assert(sizeof(PGXPValue) == 36, "shadows are copied and logged as 36 bytes");

struct PGXPScalar {
    double value;
    uint32_t guest;
    uint32_t gen;
};
static_assert(sizeof(PGXPScalar) == 16);

// The 27 counters, in the order of their report keys (pgxp_stat_key).
enum PgxpStat {
    PGXP_ST_LOOKUPS,
    PGXP_ST_DATAFLOW_HIT,
    PGXP_ST_FALLBACK_HIT,
    PGXP_ST_NATIVE,
    PGXP_ST_VALUE_MISMATCH,
    PGXP_ST_TRUNC_REJECT,
    PGXP_ST_TOLERANCE_REJECT,
    PGXP_ST_DEPTH_ONLY,
    PGXP_ST_W_VALID,
    PGXP_ST_PRODUCED,
    PGXP_ST_SWC2_STORES,
    PGXP_ST_PPP_PRODUCED,
    PGXP_ST_PPP_WINDOW_FALLBACK,
    PGXP_ST_TRI_PRECISE,
    PGXP_ST_TRI_MIXED,
    PGXP_ST_TRI_NATIVE,
    PGXP_ST_RECT_BYPASS,
    PGXP_ST_RECT_PARTIAL,
    PGXP_ST_NCLIP_PRECISE,
    PGXP_ST_NCLIP_DISAGREE,
    PGXP_ST_NCLIP_CORRECTED,
    PGXP_ST_WORD_LOOKUPS,
    PGXP_ST_WORD_HIT,
    PGXP_ST_WORD_UNTRACKED,
    PGXP_ST_WORD_MISMATCH,
    PGXP_ST_WORD_PARTIAL,
    PGXP_ST_WORD_NO_Z,
    PGXP_ST_COUNT
};
struct PGXPStats {
    uint64_t v[PGXP_ST_COUNT];
};
static_assert(sizeof(PGXPStats) == 216);
// "lookups", "dataflow_hit", ... ; the last six are the word lookups' keys.
const char* pgxp_stat_key(int index);

struct PGXPStoreTrace {
    uint64_t seq;
    uint32_t frame, pc;  // read through the trace sources; 0 when unset
    uint32_t address, value;
    uint8_t opcode;  // 41 halfword, 43 word, 58 SWC2
    uint8_t src_reg, src_current, zero;
    uint16_t src_flags, mem_flags;
    int32_t x, y;
};
static_assert(sizeof(PGXPStoreTrace) == 40);

struct PGXPWordMiss {
    uint64_t seq;
    uint32_t address, word, raw;
    uint8_t flags, current, reason, zero;  // reason 1 untracked, 2 mismatch, 3 partial, 4 no_z
};
static_assert(sizeof(PGXPWordMiss) == 24);

struct PGXPWordShadow {
    uint32_t address, raw, gen, valid;
    int32_t x, y;
    int16_t z;
    uint16_t flags;
    uint8_t proj[16];
};
static_assert(sizeof(PGXPWordShadow) == 44);

struct PGXPSessionSettings {
    int32_t geometry_correction, perspective_texturing, cpu_mode;
    float tolerance;
    int32_t position_fallback, tolerance_set, position_fallback_set, preserve_projection, mod_only, netplay;
};
struct PGXPSessionPlan {
    int32_t geometry_correction, texture_correction, cpu_mode, culling;
};
struct PGXPSessionReport {
    int32_t geometry_correction, perspective_texturing, cpu_mode;
    int32_t env_geometry, env_perspective, env_cpu_mode, env_culling;  // -1 unset, else 0/1
    int32_t mod_request, mod_cpu, mod_cull, mod_only, netplay;
};

extern "C" {

// g_pgxp_active (runtime/bus/cpu_state.h): every hook returns at once when 0.

// Settings.
int pgxp_set_enabled(int on);  // answers the new state
int pgxp_enabled(void);
int pgxp_active(void);
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
void pgxp_set_projection_tracking(int on);  // a change drops every shadow
int pgxp_projection_tracking(void);
void pgxp_set_tolerance(float pixels);  // negative: no distance check
float pgxp_tolerance(void);
void pgxp_set_position_fallback(int on);
int pgxp_position_fallback(void);
void pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection(void);
void pgxp_set_culling(int on);
int pgxp_culling(void);

// The PGXP plugin's request, taken by the next session.
void pgxp_mod_request(int enable, int cpu, int cull);
int pgxp_mod_requested(int* cpu, int* cull);
int pgxp_mod_request_take(int* cpu, int* cull);
void psx_pgxp_session_reset(void);
// Reads the four environment switches, takes the mod request and applies the plan.
PGXPSessionPlan* psx_pgxp_session_arm(PGXPSessionPlan* plan, const PGXPSessionSettings* settings,
                                      PGXPSessionReport* report);

// Sections. Suppression nests; an invalidation inside it waits for the outermost end.
int pgxp_suppress_begin(void);
void pgxp_suppress_end(void);
void pgxp_invalidate_all(void);
void pgxp_invalidate_word(uint32_t address);
// Checkpoints nest and end only by rollback, which undoes every shadow change since the
// outermost begin (or drops every shadow when the undo log is incomplete).
void pgxp_checkpoint_begin(void);
int pgxp_checkpoint_rollback(void);
// 1 on success, 0 when a check fails (nothing changed).
int pgxp_capture_word_shadow(uint32_t address, uint32_t raw, PGXPWordShadow* out);
int pgxp_restore_word_shadow(uint32_t address, uint32_t raw, const PGXPWordShadow* in);
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t raw, const PGXPWordShadow* in);

// Diagnostics.
void pgxp_get_stats(PGXPStats* out);
uint64_t pgxp_store_ring(const PGXPStoreTrace** ring, uint32_t* capacity);
uint64_t pgxp_tri_ring(const void** ring, uint32_t* capacity);  // 80-byte records
uint64_t pgxp_word_miss_ring(const PGXPWordMiss** ring, uint32_t* capacity);
void pgxp_set_trace_sources(const uint32_t* pc, const uint32_t* frame);
// kind 0 guest word, 1 general register (32 HI, 33 LO), 2 GTE data register; 1 when found.
int pgxp_debug_shadow(int kind, uint32_t index, int* current, uint32_t* raw, uint32_t* flags, int32_t* x, int32_t* y,
                      int32_t* z);
// Scalars of the digest: kind 1 general (0..33), 2 GTE data, 3 GTE control; 1 when current.
int pgxp_debug_scalar(int kind, uint32_t index, double* value, uint32_t* guest);
// FNV-1a over every current shadow and scalar (registers, memory and scratchpad slots).
uint64_t pgxp_shadow_digest(void);

// Test seams.
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t gen);
int pgxp_test_suppress_depth(void);
int pgxp_test_active(void);
void pgxp_test_checkpoint_log(uint64_t* entries, uint64_t* capacity);
void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t raw, int32_t x, int32_t y, int32_t z, int current);
int pgxp_test_get_gte_sxy(uint32_t index, uint32_t* raw, int32_t* x, int32_t* y, int32_t* z, int* valid);
// Direct access to a register shadow or scalar for tests (kind as pgxp_debug_scalar).
PGXPValue* pgxp_test_reg(int kind, uint32_t index);
PGXPScalar* pgxp_test_scalar(int kind, uint32_t index);
PGXPValue* pgxp_test_slot(uint32_t address);

// CPU hooks, called after the instruction completed.
void psx_pgxp_load(CPUState* ctx, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* ctx, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_alu(CPUState* ctx, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(CPUState* ctx, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void psx_pgxp_cop2(CPUState* ctx, uint32_t word, uint32_t value, uint32_t address);

// GTE side.
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_gte_push_sxy(int32_t x, int32_t y, int32_t z, uint32_t raw);
void pgxp_gte_set_projection(const GteProjectionRecord* record);
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int32_t shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t num, int64_t den, int32_t* x,
                         int32_t* y);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy);
void pgxp_gte_mvmva(const GteMvmvaTrace* trace);
void pgxp_gte_op_end(uint32_t function);
int pgxp_gte_nclip_precise(uint32_t w0, uint32_t w1, uint32_t w2, int64_t* out);
int pgxp_get_gte_sxy_checked(uint32_t index, uint32_t word, int check, int32_t* x, int32_t* y);
int pgxp_get_gte_sxy(uint32_t index, int32_t* x, int32_t* y);
int pgxp_get_gte_projection(uint32_t index, uint32_t word, void* out16);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t reg_word, uint32_t stored_word);
// 0 accept, 1 integer mismatch, 2 outside the tolerance.
int pgxp_accept(int32_t x, int32_t y, int32_t gx, int32_t gy, uint32_t raw, uint16_t flags);

// GPU side. 2: precise from a shadow, 1: from the geometry-correction table, 0: integer.
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* px, int32_t* py,
                            uint16_t* depth);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* depth);
int pgxp_load_projection(uint32_t address, uint32_t word, void* out16);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_rect_bypass(int bypassed);
void pgxp_note_nclip(int disagreed, int corrected);
void pgxp_note_triangle_detail(const void* record80);

}  // extern "C"
