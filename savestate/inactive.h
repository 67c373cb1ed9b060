// Rollback engine, netplay frame scheduler and rewind: entry points with fixed answers, so
// that every caller takes its single-player path. Only the rewind's title-block flag is kept.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/exec/netplay_inactive.h"  // the rollback answers the machine asks

extern "C" {

// Rollback engine: nothing happens, every query answers 0.
void psx_netplay_rb_bind(void);
// None of these calls has an effect, so their order carries no meaning here: a shutdown before a
// start, or a poll without a bind, leaves the machine as it was.
void psx_netplay_rb_start(void);
void psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);
void psx_netplay_rb_poll(void);
void psx_netplay_rb_flush_resume(void);
void psx_netplay_rb_request_snap(void);
void psx_netplay_rb_clear_fmv_desync_hold(void);
void psx_netplay_rb_request_post_fmv_heal_kf(void);
void psx_netplay_rb_poll_replay_stall(void);
void psx_netplay_rb_pump(void);
void psx_netplay_rb_boot_dig0_note_local(void);
void psx_netplay_rb_boot_dig0_note_peer(void);
void psx_netplay_rb_tip_hold_block_quiet(void);
void psx_netplay_rb_finish_frame(void);
void psx_netplay_rb_ownership_step(void);
int psx_netplay_rb_top_level_resume_active(void);
int psx_netplay_rb_begin_rewind(void);
int psx_netplay_rb_tip_extend(void);
int psx_netplay_rb_rewind_suppressed(void);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_eligible(void);
int psx_netplay_rb_fmv_episode_unsafe(void);
int psx_netplay_rb_media_kf_probe_match(void);
int psx_netplay_rb_media_kf_on_ready(void);
int psx_netplay_rb_media_kf_busy(void);
int psx_netplay_rb_take_promote_sweep(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
// A 64-bit millisecond value, which does not wrap after about 49.7 days as a 32-bit one would. The
// 0 it answers is fixed, not a measured moment.
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void);
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
uint32_t psx_netplay_rb_episode_target(void);
uint32_t psx_netplay_rb_tip_hold_invent_slack(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void);
uint32_t psx_netplay_rb_tip_runway(void);
int psx_netplay_rb_ignore_peer_frame_commit(void);
int psx_netplay_rb_abort_resim_core_mismatch(void);
int psx_netplay_rb_load_pending(void);
uint32_t psx_netplay_rb_baseline_fork_cap(void);
// Answers 0 on every call, so a caller must not loop until it turns nonzero: that loop would never
// end.
int psx_netplay_rb_try_admit(void);
// Stays 0 however many frames run, so it cannot serve as a measure of progress.
uint32_t psx_netplay_rb_confirmed_frontier(void);
uint32_t psx_netplay_rb_confirmed_remaining(void);
uint32_t psx_netplay_rb_episode_count(void);
// This and the total below both answer 0, so time accounting that subtracts replay work subtracts
// nothing.
uint64_t psx_netplay_rb_take_replay_ticks(void);
uint64_t psx_netplay_rb_replay_ticks_total(void);
int psx_netplay_rb_phase(void);
uint32_t psx_netplay_rb_snap_count(void);
uint32_t psx_netplay_rb_rtt_estimate_ms(void);
// Copies the record into dst with pc 0; nothing when either is missing.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* cpu);

// Netplay frame scheduler.
void np_sched_bind(void);
void np_sched_reset_session(void);
void np_sched_sync_delay_from_session(void);
void np_sched_note_remote_hit(void);
void np_sched_post_admit(void);
void np_sched_set_admit_stall(void);
void np_sched_clear_admit_stall(void);
void np_sched_note_mispredict(void);
void np_sched_note_episode_boundary(void);
void np_sched_arm_absurd_invent_catchup(void);
void psx_netplay_timesync_on_episode_boundary(void);
uint32_t np_sched_wire_for_sim(uint32_t frame);
int np_sched_real_delay_enabled(void);
int np_sched_pre_admit(void);
// 1; the sixth argument, when given, is set to "stub".
int np_sched_on_remote_miss(uint32_t frame, uint32_t a, uint32_t b, uint32_t c, uint32_t d, const char** why);
const char* np_sched_admit_stall_tag(void);

// Rewind.
int psx_rewind_set_title_blocked(int blocked);
// Reads back the flag set by the call above. savestate.cpp keeps a title flag of its own, and
// savestate_set_title_blocked does not change this one, so a caller that wants both features
// blocked has to set both.
int psx_rewind_title_blocked(void);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_set_enabled(int enabled);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);
void psx_rewind_note_frame(void);
void psx_rewind_poll(CPUState* ctx, uint32_t pc);
void psx_rewind_move(int direction);
// now_ms is 32 bits wide and wraps after about 49.7 days, so elapsed times must come from unsigned
// subtraction, not from comparing two stamps. For example, 5 minus 0xFFFFFFFB gives 10 ms.
void psx_rewind_nav_held(int left, int right, int confirm, int cancel, uint32_t now_ms);
void psx_rewind_present_tick(uint32_t now_ms);
int psx_rewind_snap_count(void);
int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
int psx_rewind_needs_present(void);
int psx_rewind_toggle(void);
int psx_rewind_cancel(void);
int psx_rewind_accept(void);
// The pixels come back as a pointer to const data, not as a copy into the caller's memory. Test
// the returned int before reading any of the three outputs, since the declaration does not promise
// that they are written.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
float psx_rewind_slide(void);

}  // extern "C"
