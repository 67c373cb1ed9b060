// Stand-in for the netplay library: every member answers a constant and does nothing, so no
// caller takes a netplay path. Delete when the netplay library lands.
#include "main/frontend/netplay_stubs.h"

namespace {
// One zeroed record shared by all the getters below that return a PsxLobbyRecord. Static storage
// keeps the pointer valid for the whole run, and callers get a record of zeroes instead of a null
// pointer. It is const because a write through one getter's result would show up in the others.
const PsxLobbyRecord s_zero_record{};
}

extern "C" {

// No effect.
void psx_netplay_diag_tick(void) {}
void psx_netplay_on_rb_snap_loaded(void) {}
void psx_netplay_present_local_view(void) {}
void psx_netplay_local_view_clear(void) {}
void psx_netplay_ice_stash_discard(void) {}
void psx_netplay_cold_reset(void) {}
void psx_netplay_stage_local(void) {}
void psx_netplay_pad_trace_dev(void) {}
void psx_netplay_hc_fork_recovery_restart(void) {}
void psx_netplay_hc_fork_recovery_clear(void) {}
void psx_netplay_cd_bisect_arm(void) {}
void psx_netplay_touch_peer_liveness(void) {}
void psx_netplay_bind_guest_saves(void) {}
// Does no work and reports nothing, so a caller must not expect any state here to change after
// pumping.
void psx_netplay_pump(void) {}
void psx_netplay_catchup_consume_frame(void) {}
// Returns at once instead of blocking; a loop around it needs its own way to end.
void psx_netplay_wait_recv(void) {}
void psx_netplay_bind_cpu(void) {}
void psx_lobby_disconnect(void) {}
// The name is not kept: psx_lobby_display_name goes on returning an empty string.
void psx_lobby_set_display_name(void) {}
void psx_lobby_pump(void) {}
void psx_lobby_request_list(void) {}
void psx_lobby_set_game_identity(void) {}
// The argument is dropped, and psx_lobby_disc_fp stays empty afterwards.
void psx_lobby_set_disc_fp(const char*) {}
void psx_lobby_set_max_slots(void) {}
void psx_lobby_set_relay_host_pref(void) {}
void psx_lobby_host_relay_release_port(void) {}
void psx_lobby_set_relay_via_ice_pref(void) {}
void psx_lobby_ice_discard(void) {}
void psx_lobby_ice_destroy_agent(void) {}
void psx_lobby_set_allow_spectators(void) {}
void psx_lobby_set_mod_offer(void) {}
void psx_lobby_mod_xfer_cancel(void) {}
void psx_lobby_set_local_match_caps(void) {}
void psx_lobby_resume_waiting_room_rtt(void) {}
void psx_lobby_clear_signals(void) {}
void psx_lobby_set_ice_signal_accept(void) {}
// Nothing is stored, so psx_lobby_bios_offer still returns the zeroed record; the memory card and
// mod offers behave the same way.
void psx_lobby_set_bios_offer(void) {}
void psx_lobby_set_memcard_offer(void) {}
void psx_lobby_automatch_refuse_local(void) {}
void psx_lobby_seat_swap_clear(void) {}
void psx_lobby_chat_clear(void) {}
void psx_lobby_set_last_error(void) {}
void psx_lobby_clear_launch_pending(void) {}

// From here on, 0 reads as "no", "none" or an empty count. The state questions agree with each
// other: not host, not spectator, no seats, no failure.
int psx_netplay_peer_seats(void) { return 0; }
int psx_netplay_input_player(void) { return 0; }
int psx_netplay_ice_failed(void) { return 0; }
int psx_netplay_is_spectator(void) { return 0; }
int psx_netplay_host_spectates(void) { return 0; }
int psx_netplay_content_note(void) { return 0; }
int psx_netplay_seat_count(void) { return 0; }
int psx_netplay_sim_pad(void) { return 0; }
int psx_netplay_local_view_shed(void) { return 0; }
int psx_netplay_local_view(void) { return 0; }
int psx_netplay_ice_stash_from_lobby(void) { return 0; }
int psx_netplay_ice_stash_held(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
int psx_netplay_needs_local_sample(void) { return 0; }
int psx_netplay_input_desync(void) { return 0; }
// Stays 0 although there is no peer, so the absence of one is not taken for a lost connection.
int psx_netplay_peer_disconnected(void) { return 0; }
int psx_netplay_is_host(void) { return 0; }
int psx_netplay_request_save(void) { return 0; }
int psx_netplay_request_load(void) { return 0; }
int psx_netplay_in_load_barrier(void) { return 0; }
int psx_netplay_consume_load_apply_failed(void) { return 0; }
int psx_netplay_remote_lead(void) { return 0; }
int psx_netplay_catchup_budget(void) { return 0; }
int psx_netplay_resolved_through(void) { return 0; }
int psx_netplay_hash_confirm_through(void) { return 0; }
// 0 matches the delay-synchronised value of PsxNetplayConfig::mode.
int psx_netplay_rollback_mode(void) { return 0; }
int psx_lobby_connected(void) { return 0; }
int psx_lobby_connecting(void) { return 0; }
// A count of 0 keeps a loop over the entries from reaching the matching get function, which would
// answer 0 as well. The member, chat, ruleset and online lists follow the same pattern.
int psx_lobby_list_count(void) { return 0; }
int psx_lobby_list_get(void) { return 0; }
int psx_lobby_online_count(void) { return 0; }
int psx_lobby_online_get(void) { return 0; }
int psx_lobby_relay_host_pref(void) { return 0; }
int psx_lobby_host_relay_status(void) { return 0; }
int psx_lobby_relay_via_ice_pref(void) { return 0; }
int psx_lobby_ice_available(void) { return 0; }
int psx_lobby_host_ice_status(void) { return 0; }
int psx_lobby_ice_take_guest_agent(void) { return 0; }
int psx_lobby_allow_spectators_pref(void) { return 0; }
int psx_lobby_allow_spectators(void) { return 0; }
int psx_lobby_max_spectators(void) { return 0; }
int psx_lobby_spectator_count(void) { return 0; }
int psx_lobby_local_is_spectator(void) { return 0; }
int psx_lobby_in_lobby(void) { return 0; }
int psx_lobby_is_host(void) { return 0; }
int psx_lobby_need_mods_count(void) { return 0; }
int psx_lobby_need_mods_get(void) { return 0; }
int psx_lobby_need_mods_can_transfer(void) { return 0; }
int psx_lobby_encode_match_caps(void) { return 0; }
int psx_lobby_decode_match_caps(void) { return 0; }
int psx_lobby_member_count(void) { return 0; }
int psx_lobby_member_get(void) { return 0; }
int psx_lobby_server_chat_count(void) { return 0; }
int psx_lobby_server_chat_get(void) { return 0; }
int psx_lobby_member_is_host(void) { return 0; }
int psx_lobby_poll_signal(void) { return 0; }
int psx_lobby_local_ready(void) { return 0; }
int psx_lobby_all_ready(void) { return 0; }
int psx_lobby_automatch_available(void) { return 0; }
int psx_lobby_automatch_ruleset_count(void) { return 0; }
int psx_lobby_automatch_ruleset_get(void) { return 0; }
int psx_lobby_automatch_state(void) { return 0; }
int psx_lobby_automatch_queued_secs(void) { return 0; }
int psx_lobby_automatch_pool(void) { return 0; }
int psx_lobby_automatch_found_get(void) { return 0; }
int psx_lobby_automatch_room(void) { return 0; }
int psx_lobby_seat_swap_incoming(void) { return 0; }
int psx_lobby_seat_swap_outgoing(void) { return 0; }
int psx_lobby_chat_count(void) { return 0; }
int psx_lobby_chat_get(void) { return 0; }
int psx_lobby_handoff_active(void) { return 0; }
int psx_lobby_launch_pending(void) { return 0; }

// Actions answer -1 rather than 0, the same failure value psx_netplay_start uses, so that a
// request is not mistaken for one that went through.
int psx_lobby_connect(void) { return -1; }
int psx_lobby_create(void) { return -1; }
int psx_lobby_join(void) { return -1; }
int psx_lobby_leave(void) { return -1; }
int psx_lobby_ice_take_hub(void) { return -1; }
int psx_lobby_kick(void) { return -1; }
// -1 and not 0, because 0 is a valid seat number according to psx_lobby_seat_valid.
int psx_lobby_spectator_slot(void) { return -1; }
int psx_lobby_local_wire_slot(void) { return -1; }
int psx_lobby_move_member(void) { return -1; }
int psx_lobby_mod_xfer_start(void) { return -1; }
// A 0 here could be read as a transfer that has just begun.
int psx_lobby_mod_xfer_progress(void) { return -1; }
int psx_lobby_set_match_caps(void) { return -1; }
// A latency of 0 ms would look like a real measurement; a negative one cannot.
int psx_lobby_member_latency_ms(void) { return -1; }
int psx_lobby_send_server_chat(void) { return -1; }
int psx_lobby_send_signal(void) { return -1; }
int psx_lobby_request_turn_credentials(void) { return -1; }
// The argument is ignored, and psx_lobby_local_ready remains 0 after the call.
int psx_lobby_set_ready(const char*) { return -1; }
int psx_lobby_send_chat(void) { return -1; }
int psx_lobby_report_chat(void) { return -1; }
int psx_lobby_set_blocks(void) { return -1; }
int psx_lobby_automatch_request_rulesets(void) { return -1; }
int psx_lobby_automatch_queue(void) { return -1; }
int psx_lobby_automatch_cancel(void) { return -1; }
int psx_lobby_automatch_accept(void) { return -1; }
int psx_lobby_seat_move_self(void) { return -1; }
int psx_lobby_seat_swap_request(void) { return -1; }
int psx_lobby_seat_swap_respond(void) { return -1; }
int psx_lobby_request_start(void) { return -1; }
int psx_lobby_ready_message(void) { return -1; }
int psx_lobby_start_message(void) { return -1; }

// One of the few nonzero answers: a caller that polls until it is admitted gets through on the
// first call, whereas 0 would keep it waiting.
int psx_netplay_poll_admit(void) { return 1; }
// A usable span in milliseconds rather than 0, so a caller comparing elapsed time with it does not
// time out immediately.
int psx_netplay_running_liveness_timeout_ms(void) { return 1500; }
// Lies well above the seats 0 to 7 that psx_lobby_seat_valid accepts, so numbers counted up from
// here cannot be confused with a seat.
int psx_lobby_spectator_slot_base(void) { return 64; }
// Computed from its argument: 0 and 7 give 1, while 8, the -1 of the slot getters and the
// spectator base 64 give 0. The limit of 8 equals the largest seat_count psx_ice_hub_map_seats
// takes.
int psx_lobby_seat_valid(int seat) { return seat >= 0 && seat < 8 ? 1 : 0; }

const char* psx_lobby_game_version(void) { return "0.0.0"; }
// Empty text instead of null lets callers print or compare the result directly. The same holds for
// the ids and error texts below.
const char* psx_lobby_display_name(void) { return ""; }
const char* psx_lobby_player_id(void) { return ""; }
const char* psx_lobby_disc_fp(void) { return ""; }
const char* psx_lobby_ice_launch_error(void) { return ""; }
const char* psx_lobby_host_player_id(void) { return ""; }
const char* psx_lobby_automatch_error(void) { return ""; }

const PsxLobbyRecord* psx_lobby_join_info(void) { return &s_zero_record; }
const PsxLobbyMatchCaps* psx_lobby_match_caps(void) {
    // Has its own type and so its own zeroed object. Being static, it outlives the call, and the
    // returned pointer stays valid.
    static const PsxLobbyMatchCaps zero{};
    return &zero;
}
const PsxLobbyRecord* psx_lobby_mod_offer(void) { return &s_zero_record; }
const PsxLobbyRecord* psx_lobby_turn_credentials(void) { return &s_zero_record; }
const PsxLobbyRecord* psx_lobby_bios_offer(void) { return &s_zero_record; }
const PsxLobbyRecord* psx_lobby_memcard_offer(void) { return &s_zero_record; }
// Reports no failure and clears the message, so a caller that prints the buffer anyway shows
// nothing. A null buffer or size 0 is left alone.
int psx_lobby_mod_xfer_failed(char* buf, size_t size) {
    if (buf && size) buf[0] = '\0';
    return 0;
}

}  // extern "C"
