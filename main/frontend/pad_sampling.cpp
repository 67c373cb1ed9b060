/*
 * Builds the frame a pad port shows the emulated serial port: a button word, four stick bytes and
 * a pad type. sample_pad_into_sio drives the offline path: a self-check override takes over port 0
 * and ends the sample, otherwise pad_ext_resolve calls back through the op_ functions, which read
 * g_players, the mod state and the multitap setting, and the result is written to the port. An
 * installed mod policy can switch the configured mode between digital and analog on the way.
 * Button words are active low, so sources are merged with AND and 0xFFFF means nothing is held.
 */
#include "main/frontend/pad_sampling.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "config/brindle_port.h"
#include "config/host_keymap.h"
#include "config/keybinds.h"
#include "main/frontend/frontend_settings.h"
#include "main/frontend/host_events.h"
#include "main/frontend/input_config.h"
#include "main/frontend/local_mouse.h"
#include "main/frontend/pad_claims.h"
#include "main/frontend/pad_convert.h"
#include "main/frontend/pad_ext.h"
#include "main/frontend/player_devices.h"
#include "platform/sdl_compat.h"
#include "runtime/bus/cycles.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/env_table.h"
#include "savestate/inactive.h"
#include "savestate/savestate.h"
#include "savestate/savestate_menu.h"
#include "savestate/selfcheck.h"

ModControllerPolicy g_mod_controller_policy[2] = {{nullptr, 1, 0}, {nullptr, 1, 0}};
int32_t g_mod_controller_mode_override[2] = {-1, -1};
int g_offline_pad_count = 2;

namespace {

constexpr PsxNetPad kNeutral = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
constexpr int kStartButton = 6;

struct HoldState {
    bool parsed;
    int n;
    unsigned words[2];
};
HoldState s_hold;
uint32_t s_policy_bad[2];  // invalid policy results so far, per port

bool digital_only(int port) { return sio_pad_on_multitap(port) && !sio_get_multitap_analog(); }

const uint8_t* keys() { return psx_sdl_keyboard_state(nullptr); }

uint16_t keyboard_word(int slot) { return (uint16_t)psx_keybinds_pad_word(keys(), slot); }

// Button word from the player's own device only, with 0xFFFF for no device. Claimed buttons are
// passed for port 0 alone, and keyboard slots count from 1 while ports count from 0.
uint16_t policy_buttons(const PlayerInput& pl, int port, bool analog) {
    if (pl.kind == PLAYER_GAMEPAD)
        return controller_pad_buttons(controller_map_for(pl), pl.gamepad, analog, pl.deadzone,
                                      port == 0 ? g_p1_claimed_buttons : 0);
    if (pl.kind == PLAYER_KEYBOARD) return keyboard_word(port + 1);
    return 0xFFFF;
}

// A transient player for a pad the developer switch lets in, so its per-device map applies.
PlayerInput transient_player(int32_t id) {
    PlayerInput t{};
    t.kind = PLAYER_GAMEPAD;
    std::snprintf(t.guid, sizeof t.guid, "%s", psx_sdl_joystick_guid_text(id).c_str());
    t.mode = PAD_MODE_ANALOG;
    t.instance_id = t.last_instance_id = -1;
    return t;
}

PsxSdlGamepad* open_any(int32_t id) {
    PsxSdlGamepad* pad = psx_sdl_gamepad_from_id(id);
    return pad ? pad : psx_sdl_gamepad_open(id);  // stays open
}

template <typename Fn>
void for_each_gamepad(Fn fn) {
    int32_t ids[64];
    int n = psx_sdl_joystick_ids(ids, 64);
    for (int i = 0; i < n; ++i) {
        if (!psx_sdl_is_gamepad(ids[i])) continue;
        if (PsxSdlGamepad* pad = open_any(ids[i])) fn(ids[i], pad);
    }
}

// Tests the left stick by its distance from the centre, not axis by axis: with a deadzone of 3277,
// x = y = 3000 gives about 4243 and counts as moved. A distance equal to the deadzone does not.
bool stick_beyond(PsxSdlGamepad* pad, int deadzone) {
    double x = psx_sdl_gamepad_axis(pad, 0), y = psx_sdl_gamepad_axis(pad, 1);
    return std::sqrt(x * x + y * y) > deadzone;
}

// Reads Start from the device for the bisect log, to set beside the resolved pad. A gamepad is
// read past the player's map, a keyboard through its bindings, where a clear 0x0008 bit means
// held.
bool host_start(int index) {
    if (index < 0 || index > 1) return false;
    const PlayerInput& pl = g_players[index];
    if (pl.kind == PLAYER_KEYBOARD) return (keyboard_word(index + 1) & 0x0008) == 0;
    if (pl.kind == PLAYER_GAMEPAD && pl.gamepad) return psx_sdl_gamepad_button(pl.gamepad, kStartButton);
    return false;
}

// The policy may only answer 1 or 2; anything else keeps the default and is reported at the
// first and then every 600th occurrence per port.
int checked_policy(int port, int player, int fallback, const PSXModControllerPolicyState& st) {
    uint32_t r = g_mod_controller_policy[port].callback(&st);
    if (r == 1 || r == 2) return (int)r;
    if (s_policy_bad[port]++ % 600 == 0)
        std::fprintf(stderr, "morvex: mod controller policy returned invalid mode %u (player %u)\n", r,
                     (unsigned)player);
    return fallback;
}

// ---- the host's pad-extension operations ----

int op_guard(void*) { return savestate_input_guard_active() ? 1 : 0; }

int op_capture_local(void*, unsigned port, PsxNetPad* pad, int guard) {
    return capture_pad_slot_view((int)port, pad, guard != 0, false);
}

int op_source_sample(void*, unsigned port, PSXModControllerState* st, int* released) {
    return mod_controller_source_sample(port, st, released);
}

// Builds a neutral but valid frame, even for a port without a device. The policy is not called
// here; its initial_mode and config_capable stand in for an answer, as they do in present_port.
void op_source_release(void*, unsigned port, PsxNetPad* pad) {
    const PlayerInput& pl = g_players[port];
    int base = digital_only((int)port) ? PAD_MODE_DIGITAL : pl.mode;
    const ModControllerPolicy& pol = g_mod_controller_policy[port];
    int effective = pol.callback ? pol.initial_mode : base;
    sio_set_pad_connected((int)port, (port == 0 && dev_any_input_enabled()) || pl.kind != PLAYER_NONE);
    sio_set_pad_config_capable((int)port, pol.callback ? pol.config_capable : (base != PAD_MODE_DIGITAL || pl.wheel));
    *pad = kNeutral;
    pad->type = effective == PAD_MODE_ANALOG ? 1 : 0;
    pad->valid = 1;
}

// Turns a mod source's state into a pad frame. pad->buttons must be filled in before the call: it
// is passed to the policy, and only the guard overwrites it.
void op_source_resolve(void*, unsigned port, const PSXModControllerState* st, int guard, PsxNetPad* pad) {
    const PlayerInput& pl = g_players[port];
    pad->sticks[0] = (uint8_t)st->lx;
    pad->sticks[1] = (uint8_t)st->ly;
    pad->sticks[2] = (uint8_t)st->rx;
    pad->sticks[3] = (uint8_t)st->ry;
    pad->valid = 1;
    // A digital-only multitap port wins over the mode override, which wins over the player's
    // setting; a state that is not analog then forces digital. With override 1, player mode 2 and
    // st->analog set, effective is 1 and, without a policy, the frame gets type 1.
    int mode = digital_only((int)port)                     ? PAD_MODE_DIGITAL
               : g_mod_controller_mode_override[port] >= 0 ? g_mod_controller_mode_override[port]
                                                           : pl.mode;
    int effective = st->analog ? mode : PAD_MODE_DIGITAL;
    PadSources src{pl.kind != PLAYER_NONE, true, port == 0 && dev_any_input_enabled()};
    int r = controller_policy_resolve_mode((int)port, (int)port + 1, effective, src, pl, pad->buttons, pad->sticks);
    bool centre;
    // The policy's answer is dropped here, so it cannot make a digital state or a digital-only
    // port look analog.
    if (!st->analog || digital_only((int)port)) {
        pad->type = 0;
        centre = true;
    } else {
        pad->type = r == 1 ? 1 : 0;
        centre = r != 1;
    }
    // Comes after the type is chosen, so an active guard hides the input without changing the pad
    // type.
    if (guard) {
        pad->buttons = 0xFFFF;
        centre = true;
    }
    if (centre)
        for (uint8_t& s : pad->sticks) s = 0x80;
    const ModControllerPolicy& pol = g_mod_controller_policy[port];
    sio_set_pad_connected((int)port, 1);
    sio_set_pad_config_capable((int)port, pol.callback ? pol.config_capable : effective != PAD_MODE_DIGITAL);
}

void op_mouse_reset(void*) { psx_local_mouse_reset(); }

void op_mouse_fold(void*, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
    psx_local_mouse_pad(valid != 0, type != 0, buttons, rx, ry);
}

// Scales 0 to 32767 onto 0 to 255 with rounding: 16384 gives (4177920 + 16383) / 32767 = 128, and
// 64 still gives 0. Negative values become 0.
uint32_t trigger_byte(int v) {
    if (v <= 0) return 0;
    if (v >= 32767) return 255;
    return (uint32_t)((255 * v + 16383) / 32767);
}

void op_host_extras(void*, unsigned port, uint32_t* flags, uint32_t* lt, uint32_t* rt) {
    *flags = *lt = *rt = 0;
    if (port > 1) return;
    const PlayerInput& pl = g_players[port];
    if (pl.kind != PLAYER_GAMEPAD || !pl.gamepad) return;
    *flags = 1;
    if (psx_sdl_gamepad_has_axis(pl.gamepad, 4)) {
        *flags |= 2;
        *lt = trigger_byte(psx_sdl_gamepad_axis(pl.gamepad, 4));
    }
    if (psx_sdl_gamepad_has_axis(pl.gamepad, 5)) {
        *flags |= 4;
        *rt = trigger_byte(psx_sdl_gamepad_axis(pl.gamepad, 5));
    }
}

int op_pad_transform(void*, unsigned port, const PSXModPadFrame* frame, const PSXModPadOutput* base,
                     PSXModPadOutput* out) {
    return mod_pad_transform_run(port, frame, base, out);
}

// Asks for sticks, so the caller gets real stick positions even when the port is presented as
// digital. The outputs are left untouched when 0 is returned.
int op_host_pad(void*, unsigned port, uint16_t* buttons, uint8_t sticks[4]) {
    if (port > 1) return 0;
    PsxNetPad tmp;
    if (!capture_pad_slot_view((int)port, &tmp, false, true)) return 0;
    *buttons = tmp.buttons;
    for (int i = 0; i < 4; ++i) sticks[i] = tmp.sticks[i];
    return 1;
}

}  // namespace

void pad_sampling_reset_for_test(void) {
    s_hold = HoldState{};
    s_policy_bad[0] = s_policy_bad[1] = 0;
}

// Offers the current input to the port's policy callback and returns its mode; with no callback,
// default_mode comes back unchanged. Activity is judged from the player's own gamepad when it is
// open, else from all gamepads if the developer switch lets them in, else from the keyboard, which
// can set dpad_active but leaves stick_active 0.
int controller_policy_resolve_mode(int port, int player, int default_mode, const PadSources& sources,
                                   const PlayerInput& input, uint16_t buttons, const uint8_t sticks[4]) {
    if (port < 0 || port > 1 || !g_mod_controller_policy[port].callback) return default_mode;
    PSXModControllerPolicyState st{};
    st.struct_size = 48;
    st.player = (uint32_t)player;
    st.port = (uint32_t)port;
    st.default_mode = st.mode = default_mode == 2 ? 2 : 1;
    st.buttons = buttons;
    for (int i = 0; i < 4; ++i) st.sticks[i] = sticks[i];
    bool own_pad = sources.player_device && input.kind == PLAYER_GAMEPAD && input.gamepad;
    if (own_pad) {
        st.stick_active = stick_beyond(input.gamepad, input.deadzone > 0 ? input.deadzone : controller_deadzone);
    } else if (sources.any_gamepad) {
        bool any = false;
        for_each_gamepad([&](int32_t, PsxSdlGamepad* pad) { any = any || stick_beyond(pad, controller_deadzone); });
        st.stick_active = any;
    }
    if (sources.player_device && input.gamepad) {
        st.dpad_active = (controller_pad_buttons(controller_map_for(input), input.gamepad, true, input.deadzone, 0) &
                          0x00F0) != 0x00F0;
    } else if (sources.any_gamepad) {
        bool any = false;
        for_each_gamepad([&](int32_t id, PsxSdlGamepad* pad) {
            PlayerInput t = transient_player(id);
            any = any ||
                  (controller_pad_buttons(controller_map_for(t), pad, true, controller_deadzone, 0) & 0x00F0) != 0x00F0;
        });
        st.dpad_active = any;
    } else if (sources.keyboard) {
        st.dpad_active = psx_keybinds_dpad_active(keys(), player);
    }
    return checked_policy(port, player, default_mode, st);
}

// Builds the frame from the player's device, the slot's keyboard bindings and, on port 0 with the
// developer switch, the connected gamepads. neutral keeps the type but blanks the input;
// want_sticks reads and keeps the sticks even when the mode is digital.
int capture_pad_slot_view(int port, PsxNetPad* out, bool neutral, bool want_sticks) {
    if (!out) return 0;
    *out = kNeutral;
    if (port < 0 || port > 1) return 0;
    bool dev = port == 0 && dev_any_input_enabled();
    const PlayerInput& pl = g_players[port];
    int slot = port + 1;
    if (pl.kind == PLAYER_NONE && !dev) return 0;
    PadSources sources{pl.kind != PLAYER_NONE, true, dev};
    int base = digital_only(port) ? PAD_MODE_DIGITAL : pl.mode;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    // With a policy installed the sticks are read for a digital player too, since the policy
    // receives them and may switch the port to analog.
    if (base == PAD_MODE_ANALOG || pl.wheel || want_sticks || g_mod_controller_policy[port].callback)
        pad_sticks_for(pl, slot, sticks);
    // The policy needs buttons before the mode is known, so this first word is read with the
    // analog flag set. The word that goes into the frame is read again below, once the mode is
    // settled.
    uint16_t pb = policy_buttons(pl, port, true);
    int mode = controller_policy_resolve_mode(port, slot, base, sources, pl, pb, sticks);
    uint8_t type = pl.wheel ? 2 : mode == PAD_MODE_ANALOG ? 1 : 0;
    // Comes after the policy call so that a blanked port keeps the type it would have with live
    // input, and the game does not see the pad change.
    if (neutral) {
        *out = kNeutral;
        out->type = type;
        out->valid = 1;
        return 1;
    }
    bool analog_buttons = pl.wheel || want_sticks || mode == PAD_MODE_ANALOG;
    uint16_t buttons = policy_buttons(pl, port, analog_buttons);
    // AND merges the active-low words: 0xFFF7 from the pad and 0xFFEF from the keyboard give
    // 0xFFE7, with both buttons held.
    buttons &= keyboard_word(slot);  // the slot's keyboard bindings always count
    if (dev)
        for_each_gamepad([&](int32_t id, PsxSdlGamepad* pad) {
            PlayerInput t = transient_player(id);
            buttons &= controller_pad_buttons(controller_map_for(t), pad, analog_buttons, controller_deadzone, 0);
        });
    if (want_sticks || mode == PAD_MODE_ANALOG) {
        psx_keybinds_sticks(keys(), slot, &sticks[0], &sticks[1], &sticks[2], &sticks[3]);
        if (dev) dev_any_controller_sticks(sticks);
    }
    if (mode != PAD_MODE_ANALOG && !want_sticks && !pl.wheel)
        for (uint8_t& s : sticks) s = 0x80;
    out->buttons = buttons;
    for (int i = 0; i < 4; ++i) out->sticks[i] = sticks[i];
    out->type = type;
    out->valid = 1;
    return 1;
}

// Reads the player's own device alone, without the slot's extra keyboard bindings or the developer
// switch's gamepads. sio_port only decides the multitap test, a negative value meaning port
// itself; player, claims and policy are still looked up by port.
int capture_pad_slot_exclusive(int port, PsxNetPad* out, int sio_port) {
    if (!out) return 0;
    *out = kNeutral;
    if (port < 0 || port > 1) return 0;
    const PlayerInput& pl = g_players[port];
    if (pl.kind == PLAYER_NONE) return 0;
    int base = digital_only(sio_port >= 0 ? sio_port : port) ? PAD_MODE_DIGITAL : pl.mode;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    if (base == PAD_MODE_ANALOG || pl.wheel || g_mod_controller_policy[port].callback)
        pad_sticks_for(pl, port + 1, sticks);
    uint16_t pb = policy_buttons(pl, port, true);
    int mode = controller_policy_resolve_mode(port, port + 1, base, PadSources{true, true, false}, pl, pb, sticks);
    uint16_t buttons = policy_buttons(pl, port, mode == PAD_MODE_ANALOG || pl.wheel);
    if (mode != PAD_MODE_ANALOG && !pl.wheel)
        for (uint8_t& s : sticks) s = 0x80;
    out->buttons = buttons;
    for (int i = 0; i < 4; ++i) out->sticks[i] = sticks[i];
    out->type = pl.wheel ? 2 : mode == PAD_MODE_ANALOG ? 1 : 0;
    out->valid = 1;
    return 1;
}

void sample_pad_into_sio(void) {
    PsxNetPad mash = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    const uint16_t word = psx_selfcheck_mash_override(&mash) ? mash.buttons : 0;  // 0: nothing supplied
    if (word) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(word);
        return;
    }
    int ports = g_offline_pad_count < 1 ? 1 : g_offline_pad_count > 2 ? 2 : g_offline_pad_count;
    uint32_t sim = psx_start_consumer_enabled() ? psx_start_consumer_offline_frame() : 0;
    const PadExtOps ops = {
        .user_data = nullptr,
        .guard = op_guard,
        .capture_local = op_capture_local,
        .source_sample = op_source_sample,
        .source_release = op_source_release,
        .source_resolve = op_source_resolve,
        .mouse_reset = op_mouse_reset,
        .mouse_fold = op_mouse_fold,
        .host_extras = op_host_extras,
        .pad_transform = op_pad_transform,
        .host_pad = op_host_pad,
    };
    for (int port = 0; port < ports; ++port) {
        PsxNetPad pad = kNeutral;
        if (!pad_ext_resolve(&ops, (unsigned)port, &pad)) continue;
        psx_pad_apply_to_sio(port, &pad);
        psx_selfcheck_note_pad(port, &pad);
        if (psx_start_consumer_enabled()) psx_start_consumer_note(port, sim, pad.buttons);
        if (port == 0 && psx_start_bisect_enabled()) {
            int pad_start = (pad.buttons & 0x0008) == 0;
            int sio_start = (sio_get_pad_buttons_slot(0) & 0x0008) == 0;
            psx_start_bisect_log("offline", sim, host_start(0), pad_start, pad_start, sio_start, 1, 0, 0);
        }
    }
}

// Writes a ready-made active-low word to port 0, bypassing the device and the mod stages but not
// the policy. Because no stick data comes with it, analog mode derives the left stick from the
// d-pad bits.
void apply_input_override_to_sio(uint16_t buttons) {
    sio_set_pad_state_slot(0, buttons);
    const PlayerInput& pl = g_players[0];
    int mode = pl.kind == PLAYER_NONE && dev_any_input_enabled() ? PAD_MODE_ANALOG : pl.mode;
    if (g_mod_controller_policy[0].callback) {
        PSXModControllerPolicyState st{};
        st.struct_size = 48;
        st.player = 1;
        st.port = 0;
        st.default_mode = st.mode = mode == 2 ? 2 : 1;
        st.dpad_active = (buttons & 0x00F0) != 0x00F0;
        st.buttons = buttons;
        for (uint32_t& s : st.sticks) s = 0x80;
        mode = checked_policy(0, 1, mode, st);
    }
    uint8_t x = 0x80, y = 0x80;
    if (mode == PAD_MODE_ANALOG) {
        // Right is tested before left and down before up, so opposite directions held together
        // resolve to 255. 0xFFDF gives x = 255, y = 0x80; 0xFFEF gives x = 0x80, y = 0.
        x = !(buttons & 0x0020) ? 255 : !(buttons & 0x0080) ? 0 : 0x80;
        y = !(buttons & 0x0040) ? 255 : !(buttons & 0x0010) ? 0 : 0x80;
    }
    sio_set_pad_sticks(0, x, y, 0x80, 0x80);
    int type = pl.wheel ? 2 : mode == PAD_MODE_ANALOG ? 1 : 0;
    sio_request_pad_type(0, type);
    const PsxNetPad noted = {buttons, {x, y, 0x80, 0x80}, static_cast<uint8_t>(type), 1};
    psx_selfcheck_note_pad(0, &noted);
}

// Parses PSX_HOLD_PADS on the first call and writes its words on that call and on later ones. The
// value is one or two hexadecimal active-low words: fff7,ffff gives n = 2 and holds Start on port
// 0, while fff7 alone leaves port 1 untouched.
void env_pad_hold_apply(void) {
    if (!s_hold.parsed) {
        s_hold.parsed = true;
        s_hold.words[0] = s_hold.words[1] = 0xFFFF;
        if (const char* v = env_get("PSX_HOLD_PADS")) {
            int n = std::sscanf(v, "%x,%x", &s_hold.words[0], &s_hold.words[1]);
            s_hold.n = n > 0 ? n : 0;
            if (s_hold.n > 0) {
                std::printf("morvex: PSX_HOLD_PADS %d port(s)\n", s_hold.n);
                std::fflush(stdout);
            }
        }
    }
    if (s_hold.n <= 0) return;
    sio_set_pad_state_slot(0, (uint16_t)s_hold.words[0]);
    if (s_hold.n > 1) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, (uint16_t)s_hold.words[1]);
    }
}

bool local_mouse_live(void) {
    PadExtLiveState s{};
    s.headless = g_headless != 0;
    s.netplay_active = psx_netplay_active() != 0;
    s.netplay_resimulating = psx_netplay_is_resimulating() != 0;
    s.selfcheck_locked = psx_selfcheck_input_locked();
    s.selfcheck_resim = psx_selfcheck_resim_active();
    s.render_pass = g_psx_render_pass_active != 0;
    s.savestate_menu_open = savestate_menu_open != 0;
    s.rewind_open = psx_rewind_is_open() != 0;
    s.input_guard = savestate_input_guard_active();
    return pad_ext_live(&s);
}

// player is a 0-based index, as host_start expects; an index other than 0 or 1 logs the host's
// Start as not held. The two -1 arguments stand where the offline call passes its second pad
// reading and the serial port's.
int capture_local_human_pad(const PsxNetPad* pad, int player) {
    if (!pad || !psx_start_bisect_enabled()) return 0;
    return psx_start_bisect_log("cap", psx_netplay_sim_tick(), host_start(player), (pad->buttons & 0x0008) == 0, -1, -1,
                                0, (int)psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
}
