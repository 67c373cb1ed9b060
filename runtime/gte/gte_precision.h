// Precision state of the GTE side: the geometry-correction table (integer screen position ->
// the precise position that produced it), the timeline generation with speculative sections
// and checkpoints, the replay sandbox, the frame-generation source map, precise loads and the
// ordering-table hints; and the precise NCLIP signs with their statistics.
#pragma once

#include <cstdint>

#include "runtime/gte/gte_registers.h"

struct GteFgSourceInfo {
    uint32_t hash, site;
    int32_t x, y, z;  // camera position
    uint32_t h;       // effective projection distance
};

struct GteNclipStat {
    uint32_t key, count, special1, special2, last_frame;
};

extern "C" {

// Replay sandbox: commands compute their results but touch no side channel.
int gte_replay_side_effects_begin(void);  // 0 when one is already open
void gte_replay_side_effects_end(void);
int gte_replay_sandbox_open(void);

int gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
int gte_precision_speculative_open(void);
void gte_precision_timeline_invalidate(void);
uint32_t gte_precision_generation(void);

// Answers what the GPU's re-derivation of the precise-geometry layer answered.
int gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
uint32_t gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                   uint32_t* miss_ambiguous);
// Packed position: SX in the low 16 bits, SY in the high; 1 with the 16.16 position.
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y);
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y);
// Step 13 of a projection: records SXY2's precise position (X, Y before the push clamp).
void gte_geometry_correction_record(uint32_t sxy2, int64_t x, int64_t y);

void gte_precision_checkpoint_begin(void);
void gte_precision_checkpoint_rollback(void);

void gte_fg_source_set(int on);
int gte_fg_source_enabled(void);
int gte_fg_source_lookup(uint32_t sxy, uint32_t out[2][6]);  // GteFgSourceInfo layout
void fgsrc_note(const Morvex::GTE::GTEState* s, uint32_t sxy, uint32_t site, const int16_t vertex[3]);

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);
void gte_precision_invalidate_word(uint32_t address);
int gte_precision_tracking_set(int on);

void psx_note_wood_batch_ot(uint32_t address);
void psx_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag);
uint32_t psx_wood_batch_ot(void);
void psx_note_sibling_ot_hint(uint32_t address);
uint32_t psx_sibling_ot_hint(void);

// Precise NCLIP. Runs inside NCLIP after its integer result: answers the (possibly replaced) MAC0.
int32_t gte_nclip_precise_step(const Morvex::GTE::GTEState& s, int32_t native);
void gte_nclip_clear_valid(void);
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled(void);
int gte_nclip_exact_sign(int32_t native, uint32_t site);
int gte_nclip_native_wide_sign(int32_t native, int* sign);
int gte_nclip_native_wide_previous_sign(int32_t native, int* sign);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_func_stats(GteNclipStat* out, int capacity);
int gte_nclip_site_stats(GteNclipStat* out, int capacity);
uint32_t gte_nclip_stats_dropped(int site_table);
void gte_nclip_stats_reset(void);

// Test seams.
void gte_precision_test_set_generation(uint32_t gen);
void gte_precision_test_force_log_failure(int on);  // the undo log behaves as if it could not grow
void gte_precision_test_reset(void);

}  // extern "C"
