// Controllers on SIO0: digital, analog (DualShock-style configuration mode and motors),
// JogCon and neGcon, one per slot, plus the host-facing setters and getters.
#include <cstring>

#include "runtime/devices/sio.h"
#include "runtime/devices/sio_state.h"

namespace {

SioState& s = g_sio;

// First reply byte outside configuration mode, indexed by the TYPE_ values below, so both must
// keep the same order.
constexpr uint8_t kTypeId[4] = {0x41, 0x73, 0xE3, 0x23};
enum { TYPE_DIGITAL = 0, TYPE_ANALOG = 1, TYPE_JOGCON = 2, TYPE_NEGCON = 3 };

inline bool valid_slot(int slot) { return slot == 0 || slot == 1; }
// pad_connected holds one bit per slot, so 3 means both. The range test comes first and keeps the
// shift small.
inline bool connected(uint32_t slot) { return slot <= 1 && (s.pad_connected >> slot) & 1; }

void reply(uint8_t byte, bool ack) {
    s.rx_data = byte;
    s.stat |= SIO_STAT_REPLY;
    if (ack) s.stat |= SIO_STAT_ACK;
}

// Ends the transfer without an acknowledge; the next byte is then taken as the start of a new one.
void end_transaction(uint8_t byte) {
    s.pad_state = 0;
    reply(byte, false);
}

void clear_jogcon(SioPad& p) {
    p.jogcon_last_steering = 0;
    p.jogcon_motor_command = 0;
}

void reset_motors(SioPad& p) {
    // 0xFF matches neither motor selector in reply_byte (0 and 1), so poll bytes drive no motor
    // until command 0x4D stores a new map.
    std::memset(p.rumble_map, 0xFF, sizeof(p.rumble_map));
    p.rumble_small = 0;
    p.rumble_large = 0;
}

// A change into or out of the neGcon drops configuration mode, the lock and the motors.
void change_type(SioPad& p, int type) {
    // Both tests here compare with the old type, so p.analog may only be overwritten after them.
    if (p.analog != type) clear_jogcon(p);
    if ((p.analog == TYPE_NEGCON) != (type == TYPE_NEGCON)) {
        p.in_config = 0;
        p.analog_mode_locked = 0;
        reset_motors(p);
    }
    // Remembers which type command 0x44 returns to when it leaves digital mode; digital and neGcon
    // do not change it.
    if (type == TYPE_ANALOG || type == TYPE_JOGCON) p.analog_device = (uint8_t)type;
    p.analog = (uint8_t)type;
    p.type_req = -1;
}

// A request that cannot be applied yet stays pending in type_req. The lock holds back changes
// among digital, analog and JogCon, but not one into or out of the neGcon.
void apply_request(SioPad& p) {
    if (p.type_req < 0 || p.in_config) return;
    if (p.analog_mode_locked && (p.type_req == TYPE_NEGCON) == (p.analog == TYPE_NEGCON)) return;
    change_type(p, p.type_req);
}

void fill_poll_head(const SioPad& p, uint8_t id) {
    s.pad_response[0] = id;
    s.pad_response[1] = 0x5A;
    s.pad_response[2] = (uint8_t)p.buttons;
    s.pad_response[3] = (uint8_t)(p.buttons >> 8);
}

// The right stick goes out first, while `stick` stores left x, left y, right x, right y.
void fill_sticks(const SioPad& p) {
    s.pad_response[4] = p.stick[2];
    s.pad_response[5] = p.stick[3];
    s.pad_response[6] = p.stick[0];
    s.pad_response[7] = p.stick[1];
}

void pad_fill_jogcon_poll(int slot, uint8_t id) {
    SioPad& p = s.pads[slot];
    fill_poll_head(p, id);
    // Centres the wheel on 0: stick 0x90 gives 16 and 0x70 gives -16. The latter goes out as 0xF0
    // followed by 0xFF, its sign extension to 16 bits.
    int8_t steer = (int8_t)(uint8_t)(p.stick[0] - 128);
    uint8_t dir = steer > p.jogcon_last_steering ? 1 : (steer < p.jogcon_last_steering ? 2 : 0);
    s.pad_response[4] = (uint8_t)steer;
    s.pad_response[5] = p.stick[0] < 0x80 ? 0xFF : 0x00;
    // Motor command 3 with direction 1 gives 0x31. The direction compares with the previous poll,
    // so it is 0 when the wheel has not moved since then.
    s.pad_response[6] = (uint8_t)((p.jogcon_motor_command << 4) | dir);
    s.pad_response[7] = 0;
    p.jogcon_last_steering = steer;
}

// Fills a poll reply; returns its length.
uint8_t fill_poll(int slot, uint8_t id) {
    SioPad& p = s.pads[slot];
    if (p.analog == TYPE_JOGCON) {
        pad_fill_jogcon_poll(slot, id);
        return 8;
    }
    fill_poll_head(p, id);
    // A digital pad sends only ID, 0x5A and buttons, yet in configuration mode it sends all eight
    // bytes.
    if (p.analog == TYPE_DIGITAL && !p.in_config) return 4;
    fill_sticks(p);
    return 8;
}

void fill_config(const uint8_t (&bytes)[6]) {
    s.pad_response[0] = 0xF3;
    s.pad_response[1] = 0x5A;
    std::memcpy(&s.pad_response[2], bytes, 6);
}

// Answers a configuration command; returns false when the pad does not answer it.
bool fill_config_reply(int slot, uint8_t cmd) {
    const SioPad& p = s.pads[slot];
    const uint8_t m = p.analog != TYPE_DIGITAL ? 1 : 0;
    const bool jog = p.analog == TYPE_JOGCON;
    // Legacy mode gives these fixed answers whether or not in_config is set.
    if (s.pad_legacy_cfg) {
        switch (cmd) {
        case 0x45:
            fill_config({0x03, m, 0x01, 0x02, 0x01, 0x00});
            return true;
        case 0x46:
            fill_config({0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
            return true;
        case 0x47:
            fill_config({0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
            return true;
        case 0x4C:
            fill_config({0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
            return true;
        case 0x4D:
            fill_config({0, 0, 0, 0, 0, 0});
            return true;
        default:
            return false;
        }
    }
    // Outside configuration mode these commands go unanswered, and false makes command_byte end
    // the transfer with 0xFF.
    if (!p.in_config) return false;
    switch (cmd) {
    case 0x44:
    case 0x4F:
        fill_config({0, 0, 0, 0, 0, 0});
        return true;
    case 0x45:
        if (jog)
            fill_config({0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
        else
            fill_config({0x03, m, 0x01, 0x02, 0x01, 0x00});
        return true;
    case 0x46:
        if (jog)
            fill_config({0, 0, 0, 0, 0, 0});
        else
            fill_config({0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
        return true;
    case 0x47:
        fill_config({0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
        return true;
    case 0x4C:
        if (jog)
            fill_config({0, 0, 0, 0, 0, 0});
        else
            fill_config({0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
        return true;
    case 0x4D: {
        // Takes the map as it was before the command; reply_byte stores the new entries while this
        // copy is being sent.
        uint8_t map[6];
        std::memcpy(map, p.rumble_map, 6);
        fill_config({map[0], map[1], map[2], map[3], map[4], map[5]});
        return true;
    }
    default:
        return false;
    }
}

// Handles the second byte of a transfer: it picks the command, builds the whole reply in
// pad_response and sends byte 0. reply_byte sends the rest, which is why the index starts at 1.
void command_byte(uint8_t cmd) {
    s.pad_current_cmd = cmd;
    s.pad_response_idx = 1;
    int slot = s.pad_active_logical;
    if (!valid_slot(slot) || !connected((uint32_t)slot)) {
        end_transaction(0xFF);
        return;
    }
    SioPad& p = s.pads[slot];
    uint8_t id = p.in_config ? 0xF3 : kTypeId[p.analog & 3];
    uint8_t len = 0;
    // The neGcon answers only the poll command 0x42, and its ID does not depend on in_config.
    if (p.analog == TYPE_NEGCON) {
        fill_poll_head(p, 0x23);
        s.pad_response[4] = p.stick[0];
        std::memcpy(&s.pad_response[5], p.negcon_analog, 3);
        if (cmd != 0x42) {
            end_transaction(0x23);
            return;
        }
        len = 8;
    } else if (cmd == 0x42) {
        len = fill_poll(slot, id);
    } else if (cmd == 0x43 && p.supports_config) {
        if (s.pad_legacy_cfg) {
            fill_config({0, 0, 0, 0, 0, 0});
            len = 8;
        } else if (p.in_config) {
            // Inside configuration mode 0x43 returns zeros; outside it returns a normal poll, so
            // the game still gets live buttons while it enters the mode.
            s.pad_response[0] = id;
            s.pad_response[1] = 0x5A;
            std::memset(&s.pad_response[2], 0, 6);
            len = 8;
        } else {
            len = fill_poll(slot, id);
        }
    } else if (p.supports_config && fill_config_reply(slot, cmd)) {
        len = 8;
    } else {
        end_transaction(0xFF);
        return;
    }
    s.pad_response_len = len;
    s.pad_state = 2;
    reply(s.pad_response[0], true);
}

// Sends reply byte k while taking in a host byte. k is 1 for the 0x5A byte, so command parameters
// start at k == 2. Effects are applied before the reply byte is read from the buffer.
void reply_byte(uint8_t byte) {
    int slot = s.pad_active_logical >= 0 ? s.pad_active_logical : (int)s.selected_slot;
    if (!valid_slot(slot)) {  // only a restored snapshot can get here
        end_transaction(0xFF);
        return;
    }
    SioPad& p = s.pads[slot];
    const uint8_t k = s.pad_response_idx;
    const uint8_t cmd = s.pad_current_cmd;
    // The first parameter selects the JogCon's answer. Positions 4 to 7 have not been sent yet at
    // k == 2, so they can still be patched.
    if (p.analog == TYPE_JOGCON && k == 2) {
        if (cmd == 0x46 && byte == 1) {
            const uint8_t v[4] = {0x01, 0x01, 0x01, 0x14};
            std::memcpy(&s.pad_response[4], v, 4);
        } else if (cmd == 0x46 && byte == 0) {
            const uint8_t v[4] = {0x01, 0x02, 0x00, 0x0A};
            std::memcpy(&s.pad_response[4], v, 4);
        } else if (cmd == 0x47 && byte != 0) {
            std::memset(&s.pad_response[4], 0, 4);
        } else if (cmd == 0x4C && byte == 1) {
            s.pad_response[4] = 0x03;
        } else if (cmd == 0x4C && byte == 0) {
            s.pad_response[5] = 0x04;
        }
    }
    if (cmd == 0x42 && p.analog != TYPE_NEGCON && k >= 2 && k <= 7) {
        // Each of the six poll parameters has a map entry naming its motor. With a map starting 0,
        // 1, the byte at k == 2 drives the small motor and the one at k == 3 the large one.
        uint8_t entry = p.rumble_map[k - 2];
        if (p.analog == TYPE_JOGCON) {
            // Only the upper four bits are kept: 0x35 stores 3, which the next poll reports in the
            // upper half of reply byte 6.
            if (entry == 0) p.jogcon_motor_command = byte >> 4;
        } else if (entry == 0) {
            p.rumble_small = byte;
        } else if (entry == 1) {
            p.rumble_large = byte;
        }
    }
    if (cmd == 0x4D && k >= 2 && k <= 7) p.rumble_map[k - 2] = byte;
    if (!s.pad_legacy_cfg) {
        // The reply has already been built, so the ID changes to or from 0xF3 only with the next
        // command.
        if (cmd == 0x43 && k == 2) p.in_config = byte == 1;
        if (cmd == 0x44 && k == 2) {
            // Parameter 1 restores the remembered device, which may be the JogCon; other values
            // select digital. A pending host request is dropped so that it cannot undo the game's
            // choice.
            p.analog = byte == 1 ? p.analog_device : (uint8_t)TYPE_DIGITAL;
            p.type_req = -1;
        }
        if (cmd == 0x44 && k == 3) {
            // Values other than 2 and 3 leave the lock unchanged.
            if (byte == 2) p.analog_mode_locked = 0;
            if (byte == 3) p.analog_mode_locked = 1;
        }
    }
    if (k < s.pad_response_len) {
        s.pad_response_idx++;
        // The last byte goes out without an acknowledge and frees the state machine. For an
        // eight-byte reply that is k == 7, for a digital poll k == 3.
        bool last = k == s.pad_response_len - 1;
        if (last) s.pad_state = 0;
        reply(s.pad_response[k], !last);
    } else {
        end_transaction(0xFF);
    }
}

void init_pad(SioPad& p) {
    std::memset(&p, 0, sizeof(p));
    p.buttons = 0xFFFF;
    std::memset(p.stick, 0x80, sizeof(p.stick));
    p.analog_device = 1;
    // The memset leaves 0 here, which would be a request for the digital type; -1 means none is
    // pending.
    p.type_req = -1;
    p.supports_config = 1;
    std::memset(p.rumble_map, 0xFF, sizeof(p.rumble_map));
}

}  // namespace

// Abandons the current transfer only. Pad types, configuration mode, lock and motors stay as they
// are.
void pad_protocol_reset() {
    s.pad_state = 0;
    s.pad_response_len = 0;
    s.pad_response_idx = 0;
    s.pad_current_cmd = 0;
}

void pad_init_all() {
    for (SioPad& p : s.pads) init_pad(p);
    // Both slots start empty, so a pad answers only after the host connects it.
    s.pad_connected = 0;
    s.pad_state = 0;
    s.pad_active_logical = 0;
    s.pad_current_cmd = 0;
    std::memset(s.pad_response, 0, sizeof(s.pad_response));
    s.pad_response_len = 0;
    s.pad_response_idx = 0;
}

// Applies the type at once, past the lock and configuration mode. The type must be 0 to 3, as it
// is stored without a range check.
void pad_apply_type(int slot, int type) {
    if (valid_slot(slot)) change_type(s.pads[slot], type);
}

void pad_process_byte(uint8_t byte) {
    switch (s.pad_state) {
    case 0:
        // Requests are applied only between transfers, so a pad cannot change type halfway through
        // a reply. Both slots are handled, whichever one is selected.
        apply_request(s.pads[0]);
        apply_request(s.pads[1]);
        if (byte == 0x01 && connected(s.selected_slot)) {
            // The slot is latched for the rest of the transfer; command_byte and reply_byte use
            // this value.
            s.pad_active_logical = (int32_t)s.selected_slot;
            s.pad_state = 1;
            reply(0xFF, true);
        } else {
            reply(0xFF, false);
        }
        break;
    case 1:
        command_byte(byte);
        break;
    default:
        reply_byte(byte);
        break;
    }
}

// ---- host-facing operations ----

void sio_set_pad_state_slot(int slot, uint16_t buttons) {
    if (valid_slot(slot)) s.pads[slot].buttons = buttons;
}

void sio_set_pad_state(uint16_t buttons) { sio_set_pad_state_slot(0, buttons); }

void sio_set_pad_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_slot(slot)) return;
    uint8_t* st = s.pads[slot].stick;
    st[0] = lx;
    st[1] = ly;
    st[2] = rx;
    st[3] = ry;
}

void sio_set_pad_negcon(int slot, uint8_t a0, uint8_t a1, uint8_t a2) {
    if (!valid_slot(slot)) return;
    s.pads[slot].negcon_analog[0] = a0;
    s.pads[slot].negcon_analog[1] = a1;
    s.pads[slot].negcon_analog[2] = a2;
}

// Switches between digital and analog at once, ignoring the lock and configuration mode. Any
// pending type request is cancelled, even if the type stays the same.
void sio_set_pad_analog(int slot, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_slot(slot)) return;
    SioPad& p = s.pads[slot];
    uint8_t type = analog ? TYPE_ANALOG : TYPE_DIGITAL;
    if (p.analog != type) {
        clear_jogcon(p);
        if (p.analog == TYPE_NEGCON) {
            p.in_config = 0;
            p.analog_mode_locked = 0;
            reset_motors(p);
        }
    }
    // Switching to digital leaves analog_device alone, so command 0x44 can still return to the
    // earlier type.
    if (analog) p.analog_device = 1;
    p.analog = type;
    p.type_req = -1;
    sio_set_pad_sticks(slot, lx, ly, rx, ry);
}

// Takes effect immediately, unlike sio_request_pad_type, which waits for the next transfer to
// begin. An out-of-range type becomes digital.
void sio_set_pad_type(int slot, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_slot(slot)) return;
    if (type < 0 || type >= 4) type = TYPE_DIGITAL;
    if (type == TYPE_JOGCON) s.pads[slot].supports_config = 1;
    change_type(s.pads[slot], type);
    sio_set_pad_sticks(slot, lx, ly, rx, ry);
}

void sio_request_pad_type(int slot, int type) {
    if (!valid_slot(slot)) return;
    if (type < 0 || type >= 4) type = TYPE_DIGITAL;
    SioPad& p = s.pads[slot];
    if (type == TYPE_JOGCON) p.supports_config = 1;
    // Asking for the current type cancels an earlier request still waiting.
    p.type_req = type == p.analog ? (int8_t)-1 : (int8_t)type;
}

void sio_set_pad_config_capable(int slot, int flag) {
    if (!valid_slot(slot)) return;
    SioPad& p = s.pads[slot];
    p.supports_config = flag ? 1 : 0;
    if (!flag) {
        // Without configuration support command 0x43 is refused, so a pad left in the mode could
        // not get out of it.
        p.in_config = 0;
        p.rumble_small = 0;
        p.rumble_large = 0;
    }
}

void sio_set_pad_connected(int slot, int flag) {
    if (!valid_slot(slot)) return;
    if (flag) {
        s.pad_connected |= (uint8_t)(1u << slot);
    } else {
        s.pad_connected &= (uint8_t) ~(1u << slot);
        SioPad& p = s.pads[slot];
        // Motor values are cleared so that they do not come back when the pad is connected again.
        p.rumble_small = 0;
        p.rumble_large = 0;
        clear_jogcon(p);
    }
}

void sio_connect_pad(int slot) {
    if (valid_slot(slot)) s.pad_connected |= (uint8_t)(1u << slot);
}

void sio_set_legacy_cfg(int flag) {
    s.pad_legacy_cfg = flag ? 1 : 0;
    // Legacy mode ignores the enter and leave parameter of 0x43, so both pads are taken out of
    // configuration mode on a switch either way.
    s.pads[0].in_config = 0;
    s.pads[1].in_config = 0;
}

int sio_get_legacy_cfg() { return (int)s.pad_legacy_cfg; }

// Reports 0 for both motors when the slot is invalid or its pad disconnected. Either pointer may
// be null; the small motor is also the return value.
uint8_t sio_get_pad_rumble(int slot, uint8_t* small, uint8_t* large) {
    uint8_t sm = 0, lg = 0;
    if (valid_slot(slot) && connected((uint32_t)slot)) {
        sm = s.pads[slot].rumble_small;
        lg = s.pads[slot].rumble_large;
    }
    if (small) *small = sm;
    if (large) *large = lg;
    return sm;
}

uint16_t sio_get_pad_buttons() { return s.pads[0].buttons; }
// An invalid slot reads as 0xFFFF, the same value as an idle pad.
uint16_t sio_get_pad_buttons_slot(int slot) { return valid_slot(slot) ? s.pads[slot].buttons : (uint16_t)0xFFFF; }
int sio_get_pad_connected(int slot) { return valid_slot(slot) ? connected((uint32_t)slot) : 0; }
int sio_get_pad_analog(int slot) { return valid_slot(slot) ? s.pads[slot].analog : 0; }
int sio_get_pad_mode_locked(int slot) { return valid_slot(slot) ? s.pads[slot].analog_mode_locked : 0; }

void sio_get_pad_sticks(int slot, uint8_t out[4]) {
    if (!out) return;
    if (valid_slot(slot))
        std::memcpy(out, s.pads[slot].stick, 4);
    else
        std::memset(out, 0x80, 4);
}

void sio_get_pad_negcon(int slot, uint8_t out[3]) {
    if (!out) return;
    if (valid_slot(slot))
        std::memcpy(out, s.pads[slot].negcon_analog, 3);
    else
        std::memset(out, 0, 3);
}

// There is no multitap: every pad is directly on its slot.
void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap() { return 0; }
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap(int) { return 0; }
// The flag is stored and read back; no pad code in this file acts on it.
void sio_set_multitap_analog(int flag) { s.multitap_analog_hack = flag ? 1 : 0; }
int sio_get_multitap_analog() { return (int)s.multitap_analog_hack; }

// Puts both pads and the pad transfer into one fixed state, whatever came before: digital, idle,
// unlocked and connected. The legacy setting and the neGcon analog values are not touched.
void sio_netplay_canonicalize_session_pads() {
    pad_protocol_reset();
    s.selected_slot = 0;
    s.pad_active_logical = 0;
    std::memset(s.pad_response, 0, sizeof(s.pad_response));
    // Only a selected pad is released; another active device, such as a memory card, keeps its
    // selection.
    if (s.active_device == SIO_DEV_PAD) s.active_device = SIO_DEV_NONE;
    for (SioPad& p : s.pads) {
        std::memset(p.stick, 0x80, sizeof(p.stick));
        p.buttons = 0xFFFF;
        p.supports_config = 1;
        p.analog_device = 1;
        if (p.analog != TYPE_DIGITAL) clear_jogcon(p);
        p.analog = TYPE_DIGITAL;
        p.in_config = 0;
        p.analog_mode_locked = 0;
        p.type_req = -1;
        reset_motors(p);
    }
    s.pad_connected = 3;
}
