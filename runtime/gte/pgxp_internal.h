// Shadow stores shared by the PGXP files. Not for callers outside runtime/gte.
#pragma once

#include "runtime/gte/pgxp.h"

namespace pgxp {

extern uint32_t g_gen;
extern int32_t g_enabled;
extern int32_t g_cpu_mode;
extern int32_t g_projection_tracking;
extern float g_tolerance;
extern int32_t g_position_fallback;
extern int32_t g_preserve_projection;
extern int32_t g_suppress;
extern PGXPValue g_gpr[34];
extern PGXPValue g_gte[32];
extern PGXPValue g_gtc[32];
extern PGXPScalar g_gpr_s[34];
extern PGXPScalar g_gte_s[32];
extern PGXPScalar g_gtc_s[32];
extern PGXPStats g_stats;
extern const PGXPValue kNoShadow;

inline bool current(const PGXPValue& v) { return v.gen == g_gen; }
inline bool current(const PGXPScalar& s) { return s.gen == g_gen; }
inline void count(int k) { ++g_stats.v[k]; }

inline void plain(PGXPValue& d, uint32_t v) {
    d.x = d.y = 0;
    d.z = 0;
    d.flags = 0;
    d.raw = v;
    d.gen = g_gen;
}
// Validation against the guest word the register or memory now holds.
void validate(PGXPValue& v, uint32_t n);
// Slot of a guest address without logging (null: no shadow there).
PGXPValue* slot(uint32_t address);
// The same through the checkpoint's undo log; every change to a memory slot goes here.
PGXPValue* slot_logged(uint32_t address);
void store_trace(uint8_t opcode, uint32_t address, uint32_t value, uint32_t src_reg, const PGXPValue* src,
                 const PGXPValue* mem);
int checkpoint_open();

}  // namespace pgxp

// Appends to the word-miss ring (reason 1 untracked, 2 mismatch, 3 partial, 4 no_z).
void pgxp_word_miss_note(uint32_t address, uint32_t word, const PGXPValue* s, uint8_t reason);
