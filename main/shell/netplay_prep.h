// The start-up's netplay branches: the mod plan for a netplay session, the renderer and scale a
// netplay session uses, and the start gate before the guest is entered (disc fingerprint, bind
// address, input player, plan fingerprint, then the netplay start, which this build cannot make).
// Only runs when the netplay configuration is enabled. Main thread, during start-up.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "main/frontend/netplay.h"
#include "runtime/cdrom/disc_identity.h"

// Session disc state for the netplay interface.
extern std::string g_session_disc_fp;
extern uint8_t g_session_netplay_disc_ok;

// Presentation flags a netplay session sets (all clear offline).
extern uint8_t s_netplay_gl_present, s_netplay_sim_native_scale, s_netplay_sw_gpu_locked;
extern uint32_t s_netplay_present_sim_watermark;

// The project's netplay block.
extern int g_netplay_content_negotiation;
extern MorvexV4::NetplayDiscExpect g_netplay_disc_expect;
extern std::map<std::string, std::string> g_disc_netplay_fps;  // upper-cased disc stem -> fingerprint
extern int g_netplay_local_viewport_aspect;                    // 0 none, 1 16:9, 2 21:9, 3 adaptive, 4 fixed

// The configured disc expectation with the fingerprint listed for this disc, when there is one.
MorvexV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path);
// With `on` and a configured local viewport: the GPU's netplay viewport and the display aspect.
void apply_netplay_local_viewport_aspect(bool on);

// A registered title netplay profile that declares a settings package negotiates mod content as
// the project's "content_negotiation" key does; switches the negotiation on when it does (once, at
// start-up, before the mod plan is chosen).
void netplay_content_negotiation_from_profile(void);
// The mod plan for a netplay session, in place of the plain commit. 0, or 1 after the failure line.
int netplay_commit_mods(const std::string& session_disc);
// After the mod plugins are active: the aspect a mod netplay profile fixes, then the local viewport.
void netplay_mod_readback(void);
// The renderer branch, after the mods' netplay profile has accepted the renderer. Prints the
// backend line; `g_settings.video_renderer` is already OpenGL or software.
void netplay_choose_renderer(void);
// The scale a netplay session renders at; returns whether the configured scale applies.
int netplay_apply_scale(void);

// After the host is up: a netplay session whose mods' profile needs retained texture banks stops
// the start-up when the backend has none. 1 after the failure line, else 0.
int netplay_texture_bank_gate(bool netplay_enabled, int requires_banks, int banks_supported);

// The input player a session uses: 0 or 1 as configured, else the first port with a device.
int netplay_input_player(int configured, int p1_kind, int p2_kind);
// The session plan fingerprint with the guest cycle scale mixed into its last eight digits
// (scale 1 leaves it as it is); every peer computes the same text.
std::string netplay_plan_fp_for_scale(const std::string& plan_fp, uint32_t scale);

struct NetplayGateInput {
    std::string disc_path;  // the selected disc, empty when none
    std::string game_id;
    std::string configured_serial;
    bool check_crc;
    uint32_t disc_crc;
    int p1_kind, p2_kind;  // device kinds of players 1 and 2
};
// The start gate: refusals, the configuration's last values, then the netplay start. Returns the
// exit status (1 here: the start always fails without the netplay library).
int netplay_start_gate(PsxNetplayConfig* cfg, const NetplayGateInput& in);

// Ends the game session but keeps the lobby: netplay and rewind down, cards flushed, audio and
// controller closed, the renderer and host video released, the netplay presentation and
// CPU-authoritative modes left, the player's own mod choices back, the lobby's ready state and
// launch request cleared. Returns what the lobby answers to the ready reset (-1 here).
int teardown_game_session_keep_lobby(void);
