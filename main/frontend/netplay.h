// The netplay and lobby interface of a build without the netplay library: everything answers
// as inactive, so every caller takes its single-player path. What does run: the configuration
// defaults and environment overrides, pad-frame normalisation and its application to the
// serial port (used for every local frame), the start-failure report and the start traces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/devices/pad_frame.h"

// psx_netplay_active lives beside the execution core, which asks it at every safe point.
#include "runtime/exec/netplay_inactive.h"

struct PsxNetplayConfig {
    int32_t enabled;
    int32_t slot;
    int32_t host_spectates;
    int32_t slots;
    int32_t input_player;
    int32_t delay;
    int32_t prediction;
    int32_t force_turn;
    int32_t transport;  // 0 automatic, 1 ICE, 2 LAN
    int32_t mode;       // 0 delay-synchronised, 1 rollback
    int32_t guest_memcard;
    uint32_t session_id;
    char bind[64];
    char peer[64];
    char plan_fp[65];  // the session mod plan's fingerprint; empty when none
};

extern "C" {
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
void psx_netplay_normalize_pad(PsxNetPad* pad);
// Ports 0 and 1 only.
void psx_pad_apply_to_sio(int port, const PsxNetPad* pad);
void psx_netplay_release_pads(void);
int psx_netplay_is_resimulating(void);
int psx_netplay_is_running(void);
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_start(const PsxNetplayConfig* cfg);
void psx_netplay_shutdown(void);
void psx_netplay_finish_frame(void);
int psx_netplay_local_slot(void);
int psx_netplay_local_port(void);
int psx_netplay_input_delay(void);
const char* psx_netplay_transport_name(void);
int psx_netplay_live_pad_buttons(uint16_t* out);
int psx_netplay_diag_snapshot(char* buf, size_t size, int* a, int* b);
void psx_netplay_link_diag(char* buf, size_t size);
void psx_netplay_admit_wait_info(char* buf, size_t size, int* a, int* b);
// PSX_NET_LOBBY_URL when set, else the built-in endpoint.
const char* psx_lobby_default_url(void);
int psx_lobby_settle_session_bios(char* buf, size_t size, int* out_int, char* out_text, int flag);
int psx_lobby_replay_room(const void* ignored, char* buf, size_t size, int ignored2);
int psx_lobby_ingest_record(const void* ignored, char* buf, size_t size, int ignored2);
int psx_lobby_json_str(const char* json, const char* key, char* out, size_t size);
}

// The software present netplay would force; never needed here: -1.
int ensure_sw_sdl_present(void);

// Texts and decisions that need no netplay library.
const char* netplay_exit_reason_text(const char* reason);
int bind_error_kind(int err);
size_t netplay_start_failure_text(int code, int built_with_netplay, const char* bind, const char* peer, int stage,
                                  int sys_err, const char* sys_text, char* buf, size_t size);
// Prints the start failure on standard error.
void netplay_start_failure(const PsxNetplayConfig* cfg, int code);
// Ends a netplay session with a reason key: its player text on standard error, then the one
// quit path (orderly shutdown, renderer, window and SDL, exit status 0). Does not return.
void netplay_soft_exit(const char* reason);
extern const char* g_netplay_exit_reason_text;
bool netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms);

// Start diagnostics (standard error).
bool psx_start_bisect_enabled(void);
int psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                         int resim);
bool psx_start_consumer_enabled(void);
uint32_t psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons);
// Forgets the cached switches and counters (tests).
void netplay_diag_reset_for_test(void);
