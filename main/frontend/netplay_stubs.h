// The rest of the netplay and lobby interface of a build without the netplay library: every
// member answers a constant and does nothing, so no caller ever takes a netplay path. The members
// with real work, and those the execution core asks, are in main/netplay.h. Delete when the
// netplay library lands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mods/mod_netplay.h"  // PsxLobbyMatchCaps

// The records the lobby hands out (match capabilities, join information, offers, credentials).
struct PsxLobbyRecord {
    // Sixty-four 32-bit words, 256 bytes. The accessors that return it hand out a const pointer
    // that is never null, so a null test tells a caller nothing: words[0] has to be read, and zero
    // there means no record.
    uint32_t words[64];
};

extern "C" {
// No effect.
void psx_netplay_diag_tick(void);
// With C linkage the symbol name carries no parameter types, so the linker cannot notice a
// declaration and a definition that disagree. Change a signature here and at its definition
// together.
void psx_netplay_on_rb_snap_loaded(void);
void psx_netplay_present_local_view(void);
void psx_netplay_local_view_clear(void);
void psx_netplay_ice_stash_discard(void);
void psx_netplay_cold_reset(void);
void psx_netplay_stage_local(void);
void psx_netplay_pad_trace_dev(void);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
void psx_netplay_cd_bisect_arm(void);
void psx_netplay_touch_peer_liveness(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_pump(void);
void psx_netplay_catchup_consume_frame(void);
void psx_netplay_wait_recv(void);
void psx_netplay_bind_cpu(void);
void psx_lobby_disconnect(void);
void psx_lobby_set_display_name(void);
void psx_lobby_pump(void);
void psx_lobby_request_list(void);
void psx_lobby_set_game_identity(void);
// The text passed in is not kept. psx_lobby_disc_fp answers a constant, so setting a fingerprint
// and reading it back does not give the same text.
void psx_lobby_set_disc_fp(const char* fingerprint);
void psx_lobby_set_max_slots(void);
void psx_lobby_set_relay_host_pref(void);
void psx_lobby_host_relay_release_port(void);
void psx_lobby_set_relay_via_ice_pref(void);
void psx_lobby_ice_discard(void);
void psx_lobby_ice_destroy_agent(void);
void psx_lobby_set_allow_spectators(void);
void psx_lobby_set_mod_offer(void);
void psx_lobby_mod_xfer_cancel(void);
void psx_lobby_set_local_match_caps(void);
void psx_lobby_resume_waiting_room_rtt(void);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(void);
void psx_lobby_set_bios_offer(void);
void psx_lobby_set_memcard_offer(void);
void psx_lobby_automatch_refuse_local(void);
void psx_lobby_seat_swap_clear(void);
void psx_lobby_chat_clear(void);
void psx_lobby_set_last_error(void);
void psx_lobby_clear_launch_pending(void);
// 0: false, none, no count.
int psx_netplay_input_player(void);
int psx_netplay_peer_seats(void);
int psx_netplay_ice_failed(void);
int psx_netplay_is_spectator(void);
int psx_netplay_host_spectates(void);
int psx_netplay_content_note(void);
// A count of 0 means a loop bounded by it runs no passes. Code that divides by it or indexes with
// count - 1 has to test for zero first.
int psx_netplay_seat_count(void);
int psx_netplay_sim_pad(void);
int psx_netplay_local_view_shed(void);
int psx_netplay_local_view(void);
int psx_netplay_ice_stash_from_lobby(void);
int psx_netplay_ice_stash_held(void);
int psx_netplay_cd_bisect_active(void);
int psx_netplay_needs_local_sample(void);
int psx_netplay_input_desync(void);
int psx_netplay_peer_disconnected(void);
int psx_netplay_is_host(void);
// This request and psx_netplay_request_load refuse with 0, while the lobby's requests further down
// refuse with -1. A shared "result < 0" test would take the 0 for success.
int psx_netplay_request_save(void);
int psx_netplay_request_load(void);
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
int psx_netplay_remote_lead(void);
int psx_netplay_catchup_budget(void);
// The answer is a constant, so it does not advance from frame to frame. A loop that waits for this
// value or psx_netplay_hash_confirm_through to reach a larger one would not end.
int psx_netplay_resolved_through(void);
int psx_netplay_hash_confirm_through(void);
int psx_netplay_rollback_mode(void);
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
int psx_lobby_list_count(void);
// The getters that go with a count also answer 0, which here means no entry. That agrees with the
// zero counts, so a caller that skips the count and asks directly still learns that there is
// nothing to read.
int psx_lobby_list_get(void);
int psx_lobby_online_count(void);
int psx_lobby_online_get(void);
int psx_lobby_relay_host_pref(void);
int psx_lobby_host_relay_status(void);
int psx_lobby_relay_via_ice_pref(void);
int psx_lobby_ice_available(void);
int psx_lobby_host_ice_status(void);
int psx_lobby_ice_take_guest_agent(void);
int psx_lobby_allow_spectators_pref(void);
int psx_lobby_allow_spectators(void);
int psx_lobby_max_spectators(void);
int psx_lobby_spectator_count(void);
int psx_lobby_local_is_spectator(void);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_need_mods_count(void);
int psx_lobby_need_mods_get(void);
int psx_lobby_need_mods_can_transfer(void);
int psx_lobby_encode_match_caps(void);
int psx_lobby_decode_match_caps(void);
int psx_lobby_member_count(void);
int psx_lobby_member_get(void);
int psx_lobby_server_chat_count(void);
int psx_lobby_server_chat_get(void);
int psx_lobby_member_is_host(void);
int psx_lobby_poll_signal(void);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
// Answers 0 while psx_lobby_automatch_queue answers -1, so a caller that ignores this and queues
// anyway gets a failure and not a wait that stays open.
int psx_lobby_automatch_available(void);
int psx_lobby_automatch_ruleset_count(void);
int psx_lobby_automatch_ruleset_get(void);
int psx_lobby_automatch_state(void);
int psx_lobby_automatch_queued_secs(void);
int psx_lobby_automatch_pool(void);
int psx_lobby_automatch_found_get(void);
int psx_lobby_automatch_room(void);
int psx_lobby_seat_swap_incoming(void);
int psx_lobby_seat_swap_outgoing(void);
int psx_lobby_chat_count(void);
int psx_lobby_chat_get(void);
int psx_lobby_handoff_active(void);
int psx_lobby_launch_pending(void);
// -1: failure or no slot.
int psx_lobby_connect(void);
// -1 is nonzero and therefore true in a plain condition: "if (psx_lobby_create())" would take the
// success branch. Compare with 0 or test for a negative value.
int psx_lobby_create(void);
int psx_lobby_join(void);
int psx_lobby_leave(void);
int psx_lobby_ice_take_hub(void);
int psx_lobby_kick(void);
int psx_lobby_spectator_slot(void);
// -1 stands for no slot, so it must be tested before it is used as an array index or a shift
// count.
int psx_lobby_local_wire_slot(void);
int psx_lobby_move_member(void);
int psx_lobby_mod_xfer_start(void);
int psx_lobby_mod_xfer_progress(void);
int psx_lobby_set_match_caps(void);
// -1 keeps "no measurement" apart from a latency of 0 ms, which would read as a perfect
// connection. Leave it out of sums and averages.
int psx_lobby_member_latency_ms(void);
int psx_lobby_send_server_chat(void);
int psx_lobby_send_signal(void);
int psx_lobby_request_turn_credentials(void);
int psx_lobby_set_ready(const char* ready_message);
int psx_lobby_send_chat(void);
int psx_lobby_report_chat(void);
int psx_lobby_set_blocks(void);
int psx_lobby_automatch_request_rulesets(void);
int psx_lobby_automatch_queue(void);
int psx_lobby_automatch_cancel(void);
int psx_lobby_automatch_accept(void);
int psx_lobby_seat_move_self(void);
int psx_lobby_seat_swap_request(void);
int psx_lobby_seat_swap_respond(void);
int psx_lobby_request_start(void);
int psx_lobby_ready_message(void);
int psx_lobby_start_message(void);
// Other constants.
int psx_netplay_poll_admit(void);
int psx_netplay_running_liveness_timeout_ms(void);
int psx_lobby_spectator_slot_base(void);
// 1 for seats 0..7.
int psx_lobby_seat_valid(int seat);
// Texts.
const char* psx_lobby_game_version(void);
const char* psx_lobby_display_name(void);
const char* psx_lobby_player_id(void);
const char* psx_lobby_disc_fp(void);
const char* psx_lobby_ice_launch_error(void);
const char* psx_lobby_host_player_id(void);
const char* psx_lobby_automatch_error(void);
// Zero-filled records (never null); a first word of 0 means none.
const PsxLobbyRecord* psx_lobby_join_info(void);
// This accessor has its own type from mods/mod_netplay.h, which is why that header is included.
// The other record accessors share PsxLobbyRecord.
const PsxLobbyMatchCaps* psx_lobby_match_caps(void);
const PsxLobbyRecord* psx_lobby_mod_offer(void);
const PsxLobbyRecord* psx_lobby_turn_credentials(void);
const PsxLobbyRecord* psx_lobby_bios_offer(void);
const PsxLobbyRecord* psx_lobby_memcard_offer(void);
// Empties the buffer when both are given; 0.
int psx_lobby_mod_xfer_failed(char* buf, size_t size);
}
