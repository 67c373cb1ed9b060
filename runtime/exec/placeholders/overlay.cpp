// PLACEHOLDER for the overlay loader and autocompiler: nothing is ever loaded.
#include "runtime/exec/neighbours.h"

extern "C" {
// Starts at zero through static storage; the functions here never change it, as they make no
// native calls.
int g_call_unit_depth;
uint32_t overlay_loader_get_inprogress(void) { return 0; }
int32_t overlay_loader_load_frozen(void) { return 0; }
int32_t overlay_loader_registered_count(void) { return 0; }
// Callers may pass null for values they do not want; the others are set to zero, so no output is
// left uninitialised.
void overlay_loader_get_status(int32_t* active, int32_t* valid_count, int32_t* regions_checked,
                               uint32_t* last_crc, int32_t* last_file_found) {
  if (active) *active = 0;
  if (valid_count) *valid_count = 0;
  if (regions_checked) *regions_checked = 0;
  if (last_crc) *last_crc = 0;
  if (last_file_found) *last_file_found = 0;
}
// Same null rule as the status call; note that the first three counters are 32 bits wide and the
// last three 64.
void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* revalidations,
                                 uint64_t* stale_blocked, uint64_t* native_dispatches,
                                 uint64_t* interp_dispatches) {
  if (loads) *loads = 0;
  if (invalidations) *invalidations = 0;
  if (revalidations) *revalidations = 0;
  if (stale_blocked) *stale_blocked = 0;
  if (native_dispatches) *native_dispatches = 0;
  if (interp_dispatches) *interp_dispatches = 0;
}
const char* autocompile_degraded_reason(void) { return nullptr; }
void overlay_loader_shadow_escape_fixup(uint64_t) {}
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
void ds_note_thread_switch(void) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
// Zero tells the caller that nothing ran; the context is left untouched, as it is by the native
// call below.
int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
int overlay_loader_is_candidate(uint32_t) { return 0; }
void overlay_loader_note_code_write(void) {}
uint32_t overlay_loader_active_write_check(uint32_t, uint32_t) { return 0; }
void overlay_loader_resync_validation_after_restore(void) {}
int overlay_fp_enabled(void) { return 0; }
// Unlike its neighbours this one does real work: general registers go to slots 0 to 31, hi to 32
// and lo to 33. If either pointer is null, out keeps its old contents.
void overlay_regs_snap(OverlayRegsSnap* out, const CPUState* ctx) {
  if (!out || !ctx) return;
  for (int i = 0; i < 32; ++i) out->r[i] = ctx->gpr[i];
  out->r[32] = ctx->hi;
  out->r[33] = ctx->lo;
}
// Drops the snapshot, so the fingerprint log stays empty even if a caller skips the enabled test.
void overlay_fp_log(uint32_t, const OverlayRegsSnap*, const CPUState*, int) {}
}
