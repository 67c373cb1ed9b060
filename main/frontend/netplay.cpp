/*
 * Builds a netplay configuration, feeds pad frames to the serial port and words start failures and
 * exit reasons for the player. A configuration starts from the defaults, then takes environment
 * overrides, which replace just the fields whose variables are set. Pad normalisation and the
 * serial-port step are separate calls, so the caller puts them in order. The session and lobby
 * entry points give fixed answers and fill their output buffers. The two start traces cache their
 * switches on first use and keep counters until the reset function clears them.
 */
#include "main/frontend/netplay.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/frontend/host_ui.h"
#include "mods/mod_runtime.h"
#include "platform/host_clock.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "savestate/inactive.h"

namespace {

// A reserved name: a build without the lobby client must never reach a real server.
constexpr const char* kLobbyUrl = "wss://lobby.morvex.invalid/ws";

// A variable set to empty text counts as unset, so it cannot blank out a default.
const char* env_nonempty(const char* name) {
    const char* v = env_get(name);
    return v && *v ? v : nullptr;
}

bool env_on(const char* name) { return env_switch_read(name, false); }

// Leaves *out alone when the variable is unset or empty. atoi reports no errors: "3x" stores 3 and
// "x" stores 0.
void env_int(const char* name, int32_t* out) {
    if (const char* v = env_nonempty(name)) *out = std::atoi(v);
}

// Truncates to size - 1 characters and terminates the result; a null src gives an empty string.
void copy_text(char* dst, size_t size, const char* src) {
    if (!dst || size == 0) return;
    std::snprintf(dst, size, "%s", src ? src : "");
}

// Both ends are inside: the zone is 23 steps either side of the centre, 128 - 23 = 105 to 128 + 23
// = 151.
bool in_dead_zone(uint8_t v) { return v >= 105 && v <= 151; }

}  // namespace

// Zeroes the whole struct first, so whatever is not set below starts at 0 or empty: netplay off,
// automatic transport, delay-synchronised mode, no peer.
void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    *cfg = PsxNetplayConfig{};
    cfg->slots = 2;
    cfg->input_player = -1;
    cfg->delay = 2;
    cfg->prediction = 4;
    cfg->session_id = 1;
    copy_text(cfg->bind, sizeof cfg->bind, "0.0.0.0:7777");
}

// Call this on a filled configuration, since unset variables keep what is there. The enabled and
// force_turn switches can only be turned on here, not off.
void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    if (env_on("PSX_NETPLAY")) cfg->enabled = 1;
    env_int("PSX_NET_SLOT", &cfg->slot);
    // Testing for presence first keeps the configured value when the variable is unset, while a
    // set one can store 0 as well as 1.
    if (env_nonempty("PSX_NET_HOST_SPECTATES")) cfg->host_spectates = env_on("PSX_NET_HOST_SPECTATES");
    env_int("PSX_NET_SLOTS", &cfg->slots);
    env_int("PSX_NET_INPUT_PLAYER", &cfg->input_player);
    env_int("PSX_NET_DELAY", &cfg->delay);
    env_int("PSX_NET_PREDICTION", &cfg->prediction);
    if (env_on("PSX_NET_FORCE_TURN")) cfg->force_turn = 1;
    // Unrecognised text leaves the transport as it was. The match is exact, so "Ice" selects
    // nothing.
    if (const char* t = env_nonempty("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(t, "ice") || !std::strcmp(t, "ICE")) cfg->transport = 1;
        if (!std::strcmp(t, "lan") || !std::strcmp(t, "LAN")) cfg->transport = 2;
    }
    if (const char* m = env_nonempty("PSX_NET_MODE")) {
        if (!std::strcmp(m, "rollback") || !std::strcmp(m, "rb")) cfg->mode = 1;
        if (!std::strcmp(m, "delay") || !std::strcmp(m, "delay-sync")) cfg->mode = 0;
    }
    if (env_nonempty("PSX_NET_GUEST_MEMCARD")) cfg->guest_memcard = env_on("PSX_NET_GUEST_MEMCARD");
    if (const char* s = env_nonempty("PSX_NET_SESSION_ID")) cfg->session_id = (uint32_t)std::strtoul(s, nullptr, 10);
    if (const char* b = env_nonempty("PSX_NET_BIND")) copy_text(cfg->bind, sizeof cfg->bind, b);
    if (const char* p = env_nonempty("PSX_NET_PEER")) copy_text(cfg->peer, sizeof cfg->peer, p);
    // Has to stay after the mode is read: without rollback support, mode 1 falls back to 0 whether
    // it came from PSX_NET_MODE or from the caller.
    if (!psx_mod_netplay_rollback_supported()) cfg->mode = 0;
}

// Rewrites the frame in place so that near-centre stick noise becomes exactly 128. Running it
// twice changes nothing more, because 128 lies inside the dead zone.
void psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (!pad) return;
    pad->valid = 1;
    // Comes before the branches so that an unknown type also gets centred sticks.
    if (pad->type > 3) pad->type = 0;
    if (pad->type == 0) {
        for (uint8_t& s : pad->sticks) s = 128;
    } else if (pad->type == 3) {
        // Only the first byte of a type 3 frame has a centre. The other three are handed on as
        // neGcon values by psx_pad_apply_to_sio, so a 120 there stays 120.
        if (in_dead_zone(pad->sticks[0])) pad->sticks[0] = 128;
    } else {
        // Each axis snaps on its own: 151 becomes 128, while 152 is kept.
        for (uint8_t& s : pad->sticks)
            if (in_dead_zone(s)) s = 128;
    }
}

// Writes one frame to the port's device state: buttons, sticks, neGcon values, then the requested
// type. A null pad or another port number changes nothing.
void psx_pad_apply_to_sio(int port, const PsxNetPad* pad) {
    if (!pad || port < 0 || port > 1) return;
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
    sio_set_pad_state_slot(port, pad->buttons);
    if (pad->type == 3) {
        sio_set_pad_sticks(port, pad->sticks[0], 128, 128, 128);
        // The order differs from the frame's: bytes 2 and 3 go first, byte 1 last.
        sio_set_pad_negcon(port, pad->sticks[2], pad->sticks[3], pad->sticks[1]);
    } else {
        sio_set_pad_sticks(port, pad->sticks[0], pad->sticks[1], pad->sticks[2], pad->sticks[3]);
        // Zeroes replace the neGcon values that an earlier type 3 frame may have set on this port.
        sio_set_pad_negcon(port, 0, 0, 0);
    }
    // Repeats the type limit because this function does not normalise the frame itself.
    sio_request_pad_type(port, pad->type > 3 ? 0 : pad->type);
}

void psx_netplay_release_pads(void) { sio_netplay_canonicalize_session_pads(); }

int psx_netplay_is_resimulating(void) { return 0; }
int psx_netplay_is_running(void) { return 0; }
uint32_t psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_start(const PsxNetplayConfig*) { return -1; }
// Empty, yet netplay_soft_exit still calls it before quitting, so that order already holds.
void psx_netplay_shutdown(void) {}
void psx_netplay_finish_frame(void) {}
int ensure_sw_sdl_present(void) { return -1; }
int psx_netplay_local_slot(void) { return -1; }
int psx_netplay_local_port(void) { return -1; }
int psx_netplay_input_delay(void) { return 2; }
const char* psx_netplay_transport_name(void) { return "none"; }

// Buttons are active low, so 0xFFFF means that nothing is pressed.
int psx_netplay_live_pad_buttons(uint16_t* out) {
    if (out) *out = 0xFFFF;
    return 0;
}

int psx_netplay_diag_snapshot(char* buf, size_t size, int* a, int* b) {
    copy_text(buf, size, "off");
    if (a) *a = 0;
    if (b) *b = 0;
    return 0;
}

void psx_netplay_link_diag(char* buf, size_t size) { copy_text(buf, size, "off"); }

void psx_netplay_admit_wait_info(char* buf, size_t size, int* a, int* b) {
    copy_text(buf, size, "off");
    if (a) *a = 0;
    if (b) *b = 0;
}

const char* psx_lobby_default_url(void) {
    const char* v = env_nonempty("PSX_NET_LOBBY_URL");
    return v ? v : kLobbyUrl;
}

int psx_lobby_settle_session_bios(char* buf, size_t size, int* out_int, char* out_text, int flag) {
    // "openbios" takes 8 characters and a terminator. A smaller buffer is refused rather than
    // given a cut-off name, and the other outputs then stay untouched.
    if (!buf || size < 9) return -1;
    copy_text(buf, size, "openbios");
    if (out_int) *out_int = 0;
    // With flag 0 the caller's text is left as it was.
    if (flag && out_text) out_text[0] = '\0';
    return 0;
}

int psx_lobby_replay_room(const void*, char* buf, size_t size, int) {
    copy_text(buf, size, "this build has no lobby client");
    return -1;
}

int psx_lobby_ingest_record(const void*, char* buf, size_t size, int) {
    copy_text(buf, size, "this build has no lobby client");
    return -1;
}

// Empties the output, so a caller that ignores the result does not read stale text.
int psx_lobby_json_str(const char*, const char*, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    return 0;
}

const char* netplay_exit_reason_text(const char* reason) {
    static const struct {
        const char* key;
        const char* text;
    } kTexts[] = {
        {"netplay_boot_mismatch",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    };
    // Null stands for "no text", for a missing reason as well as an unknown key; netplay_soft_exit
    // then prints nothing.
    if (!reason) return nullptr;
    for (const auto& t : kTexts)
        if (!std::strcmp(reason, t.key)) return t.text;
    return nullptr;
}

// Sorts system error numbers by cause: 1 port already held, 2 port not allowed, 3 address not on
// this computer, 0 anything else. Systems number the same error differently, hence several cases
// per kind. netplay_start_failure_text compares the numbers of kinds 1 and 2 itself, so a number
// added here for those belongs there too.
int bind_error_kind(int err) {
    switch (err) {
    case 48:
    case 98:
    case 10048:
        return 1;
    case 13:
    case 10013:
        return 2;
    case 49:
    case 99:
    case 10049:
        return 3;
    default:
        return 0;
    }
}

// Picks one sentence: a build without netplay comes first whatever the code, then code -3 by
// stage, then -4, then any other code. Returns the length stored, without the terminator, or 0 if
// there is no buffer.
size_t netplay_start_failure_text(int code, int built_with_netplay, const char* bind, const char* peer, int stage,
                                  int sys_err, const char* sys_text, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    char host[64] = "", port[64] = "";
    const char* b = bind ? bind : "";
    // Splitting at the last colon keeps colons inside the host: "[::1]:7777" gives "[::1]" and
    // "7777".
    if (const char* colon = std::strrchr(b, ':')) {
        size_t hl = (size_t)(colon - b);
        // 63 characters and the terminator fill host; a longer one leaves host and port empty.
        if (hl <= 63) {
            std::memcpy(host, b, hl);
            host[hl] = '\0';
            // ":7777" has an empty host, which is shown as 0.0.0.0.
            if (!host[0]) copy_text(host, sizeof host, "0.0.0.0");
            copy_text(port, sizeof port, colon + 1);
        }
    }
    char sys[128];
    // The system's text is used only if it is short, printable ASCII; otherwise the number stands
    // alone. At 80 characters the whole piece still fits in sys.
    bool printable = sys_text && *sys_text && std::strlen(sys_text) <= 80;
    // Testing printable first keeps a null sys_text from being read.
    for (const char* p = sys_text; printable && *p; ++p)
        if ((unsigned char)*p < 32 || (unsigned char)*p > 126) printable = false;
    if (printable)
        std::snprintf(sys, sizeof sys, "(system error %d: %s)", sys_err, sys_text);
    else
        std::snprintf(sys, sizeof sys, "(system error %d)", sys_err);
    int n;
    if (!built_with_netplay) {
        n = std::snprintf(buf, size, "This build has no netplay: it was built without the netplay library.");
    } else if (code == -3) {
        switch (stage) {
        case 1:
            if (sys_err == 13 || sys_err == 10013)
                n = std::snprintf(buf, size,
                                  "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating "
                                  "system does not allow this port. Choose another port and start again.",
                                  port, host, sys_err);
            else if (sys_err == 48 || sys_err == 98 || sys_err == 10048)
                n = std::snprintf(buf, size,
                                  "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or "
                                  "the operating system holds that port. Choose another port and start again.",
                                  port, host, sys_err);
            else if (bind_error_kind(sys_err) == 3)
                n = std::snprintf(buf, size,
                                  "Netplay could not listen on %.15s (system error %d). That address is not one of "
                                  "this computer's addresses. Check the listen address and start again.",
                                  host, sys_err);
            else
                n = std::snprintf(buf, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, sys);
            break;
        case 2:
            n = std::snprintf(buf, size,
                              "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", b);
            break;
        case 3:
            n = std::snprintf(buf, size, "Netplay could not open a network socket %s.", sys);
            break;
        case 4:
            n = std::snprintf(buf, size,
                              "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                              peer ? peer : "");
            break;
        default:
            n = std::snprintf(buf, size, "Netplay could not start its connection on %.60s.", b);
            break;
        }
    } else if (code == -4) {
        n = std::snprintf(buf, size, "Netplay could not start the online connection.");
    } else {
        n = std::snprintf(buf, size, "Netplay could not start (code %d).", code);
    }
    if (n < 0) return 0;
    // snprintf returns the length it wanted, not what it stored: 230 wanted in a 192-byte buffer
    // gives 191.
    return (size_t)n < size ? (size_t)n : size - 1;
}

void netplay_start_failure(const PsxNetplayConfig* cfg, int code) {
    PsxNetplayConfig defaults;
    // The defaults are built only when needed, so that slot, bind and peer can be printed without
    // a configuration.
    if (!cfg) {
        psx_netplay_config_defaults(&defaults);
        cfg = &defaults;
    }
    char text[192];
    // The 0 for built_with_netplay selects the no-netplay sentence for every code; the code itself
    // shows up only in the line printed below.
    netplay_start_failure_text(code, 0, cfg->bind, cfg->peer, 0, 0, "", text, sizeof text);
    // No system text in a build without the library: the bracketed pieces stay empty.
    std::fprintf(stderr, "morvex: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
                 text, "", "", "", cfg->slot, cfg->bind, cfg->peer);
}

const char* g_netplay_exit_reason_text;

void netplay_soft_exit(const char* reason) {
    // A disconnect that follows a recorded boot mismatch is reported as the mismatch, both in the
    // text and in the key passed to host_quit_exit.
    if (reason && !std::strcmp(reason, "netplay_peer_disconnect") && psx_netplay_rb_boot_dig0_mismatch_since_ms() != 0)
        reason = "netplay_boot_mismatch";
    // Set before shutdown and quit, so code that runs on the way out can read it. It is null for
    // an unknown reason.
    g_netplay_exit_reason_text = netplay_exit_reason_text(reason);
    psx_netplay_shutdown();
    if (g_netplay_exit_reason_text) std::fprintf(stderr, "morvex: %s\n", g_netplay_exit_reason_text);
    host_quit_exit(reason ? reason : "netplay");
}

// A since_ms of 0 means no mismatch. Unsigned subtraction survives a clock wrap: from 0xFFFFFF00
// to 0x00000100 is 512 ms.
bool netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms) {
    return since_ms != 0 && now_ms - since_ms >= hold_ms;
}

// ---- start diagnostics ----

namespace {

// -1 means not read yet, then 0 or 1; later changes to the environment are not noticed.
int s_bisect = -1, s_consumer = -1;
uint32_t s_bisect_n, s_consumer_n, s_consumer_frame;
struct ConsumerSlot {
    // Tells an unused slot from one whose last sample was tick 0 with Start up.
    bool seen;
    uint32_t sim;
    int start;
};
ConsumerSlot s_consumer_slots[3];

// "1" exactly turns a start switch on.
bool exact_one(const char* name) {
    const char* v = env_get(name);
    return v && !std::strcmp(v, "1");
}

// A negative sample means there was none.
const char* sample_text(int v) { return v < 0 ? "na" : v ? "1" : "0"; }

}  // namespace

void netplay_diag_reset_for_test(void) {
    s_bisect = s_consumer = -1;
    s_bisect_n = s_consumer_n = s_consumer_frame = 0;
    for (ConsumerSlot& s : s_consumer_slots) s = ConsumerSlot{};
}

bool psx_start_bisect_enabled(void) {
    if (s_bisect < 0) {
        s_bisect = exact_one("PSX_START_BISECT") ? 1 : 0;
        if (s_bisect)
            std::fprintf(stderr,
                         "morvex: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start "
                         "sample; hold Start 1s offline + online; compare streams)\n");
    }
    return s_bisect == 1;
}

// Returns 1 if a line was written and 0 if the trace is off. The line number n starts at 1 and
// counts written lines only.
int psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                         int resim) {
    if (!psx_start_bisect_enabled()) return 0;
    std::fprintf(stderr,
                 "morvex: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 ++s_bisect_n, "offline", path ? path : "?", (uint32_t)psx_host_mono_ms(), sim, sample_text(sdl),
                 sample_text(cap), sample_text(deb), sample_text(sio), latch, tip_hold, resim);
    return 1;
}

bool psx_start_consumer_enabled(void) {
    if (s_consumer < 0) {
        s_consumer = exact_one("PSX_START_CONSUMER") ? 1 : 0;
        if (s_consumer)
            std::fprintf(stderr,
                         "morvex: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; "
                         "hold Start offline + online; compare game-visible timelines)\n");
    }
    return s_consumer == 1;
}

// Advances on each call, so call it once per frame. The first frame is 1, and 0 means the trace is
// off.
uint32_t psx_start_consumer_offline_frame(void) { return psx_start_consumer_enabled() ? ++s_consumer_frame : 0; }

void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons) {
    if (!psx_start_consumer_enabled() || slot < 0 || slot > 2) return;
    ConsumerSlot& s = s_consumer_slots[slot];
    // Start is bit 3 and active low: 0xFFF7 gives 1, 0xFFFF gives 0.
    int start = (buttons & 0x0008) == 0;
    // Repeated samples of one tick are logged once, but a change within the tick still gets its
    // line.
    if (s.seen && s.sim == sim && s.start == start) return;
    // Needs the previous sample, so it is worked out before the slot is overwritten. A first
    // sample has no edge; the UTF-8 arrows point down for a press and up for a release.
    const char* edge = !s.seen || s.start == start ? "-" : start ? "\xE2\x86\x93" : "\xE2\x86\x91";
    s = ConsumerSlot{true, sim, start};
    std::fprintf(
        stderr,
        "morvex: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u resim=%d\n",
        ++s_consumer_n, "offline", sim, slot, start, edge, buttons, (uint32_t)psx_host_mono_ms(), 0);
}
