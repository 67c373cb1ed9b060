// Input injection and scripted input routes: the commands write the override state of
// diag/run_control.h and report it beside the serial port's real pads. No input path reads the
// overrides yet, so the guest's pads do not change with them.
#include <cstdint>
#include <cstring>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/diag.h"
#include "diag/run_control.h"
#include "runtime/devices/sio.h"
#include "runtime/links/links_view.h"

namespace {
// The commands turn request text into override state for two pads, a separate host layer, and a
// route of steps that each hold a button word for a number of frames. Handlers check their
// arguments before they change anything, so a refused request leaves the earlier state in place.
// Port 1 carries a pad type, sticks and triggers besides its buttons, whereas port 2 takes buttons
// only. A route is filled step by step while idle and then started, which first drops port 1's
// button, stick and pad type overrides.
const LinksView& lv = links_view();
}  // namespace

namespace {

using ull = unsigned long long;

const char* tf(bool v) { return v ? "true" : "false"; }

// Clamps to a byte, with any negative value meaning centre: -1 gives 128, 90 stays 90 and 300
// gives 255. Callers pass -1 for an absent stick, so it rests in the middle.
uint8_t stick_byte(long v) { return v < 0 ? 128 : v > 255 ? 255 : static_cast<uint8_t>(v); }

bool pad_type_valid(long t) { return t >= -1 && t <= 2; }

// "port" as a number; 0 when absent or not a number.
long port_of(const char* line, bool* given) {
    // An explicit port 0 returns the same number as an absent port, and only *given tells them
    // apart. The handlers below go by the number alone, so both cases act alike.
    long port = 0;
    *given = json_get_num(line, "port", &port) != 0;
    return *given ? port : 0;
}

// The stick override from "lx" .. "ry": on when any of them is given as 0 or more.
void set_sticks(const char* line) {
    const long lx = json_get_num_or(line, "lx", -1), ly = json_get_num_or(line, "ly", -1);
    const long rx = json_get_num_or(line, "rx", -1), ry = json_get_num_or(line, "ry", -1);
    const bool on = lx >= 0 || ly >= 0 || rx >= 0 || ry >= 0;
    // The call is made even when no stick is given, which switches off an override left by an
    // earlier request. With only lx=200 the override is on with 200, 128, 128, 128.
    debug_server_set_axis_override(on, stick_byte(lx), stick_byte(ly), stick_byte(rx), stick_byte(ry));
}

void handle_set_input(int32_t id, const char* line) {
    char layer[16];
    uint32_t buttons = 0;
    const bool have_buttons = json_get_addr(line, "buttons", &buttons) != 0;
    // The host layer is handled in full here and returns before the pad checks. On this path
    // buttons may be missing, and port and pad_type are not looked at.
    if (json_get_str(line, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
        uint32_t axes = 0;
        const char* const keys[] = {"lx", "ly", "rx", "ry"};
        // Packs the four sticks into one word with lx in the lowest byte and ry in the highest.
        // With lx=255 and the rest absent the word is 0x808080FF.
        for (int i = 0; i < 4; ++i)
            axes |= static_cast<uint32_t>(stick_byte(json_get_num_or(line, keys[i], -1))) << (8 * i);
        const long lt = json_get_num_or(line, "lt", -1), rt = json_get_num_or(line, "rt", -1);
        debug_server_set_host_pad(1, have_buttons ? static_cast<uint16_t>(buttons) : 0xFFFF, axes,
                                  lt < 0     ? 0
                                  : lt > 255 ? 255
                                             : static_cast<uint8_t>(lt),
                                  rt < 0     ? 0
                                  : rt > 255 ? 255
                                             : static_cast<uint8_t>(rt));
        send_ok(id);
        return;
    }
    const long pad_type = json_get_num_or(line, "pad_type", -1);
    if (!have_buttons) {
        debug_server_send_error(id, "missing buttons");
        return;
    }
    if (!pad_type_valid(pad_type)) {
        debug_server_send_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
        return;
    }
    bool given = false;
    // Port 2 returns before the calls below, so any pad type, sticks or triggers in the request
    // have no effect. Every other port number is treated as port 1.
    if (port_of(line, &given) == 2) {
        debug_server_set_input_override(2, static_cast<int32_t>(buttons & 0xFFFFu), 0);
        send_ok(id);
        return;
    }
    // A port 1 request replaces the whole pad: a missing pad_type resets to -1, and missing sticks
    // or triggers switch their overrides off.
    debug_server_set_pad_type_override(static_cast<int32_t>(pad_type));
    // The mask keeps the word in 0..65535. Without it 0xFFFFFFFF would be cast to -1, the value
    // handle_clear_input passes to drop an override.
    debug_server_set_input_override(1, static_cast<int32_t>(buttons & 0xFFFFu), 0);
    set_sticks(line);
    const long lt = json_get_num_or(line, "lt", -1), rt = json_get_num_or(line, "rt", -1);
    // One trigger is enough to switch the override on, and the other then counts as released:
    // rt=300 alone gives 0 and 255.
    debug_server_set_trigger_override(lt >= 0 || rt >= 0,
                                      static_cast<int32_t>(lt < 0     ? 0
                                                           : lt > 255 ? 255
                                                                      : lt),
                                      static_cast<int32_t>(rt < 0     ? 0
                                                           : rt > 255 ? 255
                                                                      : rt));
    send_ok(id);
}

void handle_press(int32_t id, const char* line) {
    long buttons = -1;
    if (!json_get_num(line, "buttons", &buttons) || buttons < 0) {
        debug_server_send_error(id, "missing buttons");
        return;
    }
    const long pad_type = json_get_num_or(line, "pad_type", -1);
    if (!pad_type_valid(pad_type)) {
        debug_server_send_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
        return;
    }
    long frames = json_get_num_or(line, "frames", 2);
    // Clamped before the cast to 32 bits. Where long has 64 bits, 4294967298 frames would
    // otherwise wrap round to 2.
    if (frames > INT32_MAX) frames = INT32_MAX;
    if (frames < INT32_MIN) frames = INT32_MIN;
    bool given = false;
    const int port = port_of(line, &given) == 2 ? 2 : 1;
    // Pad type and sticks exist for port 1 only, so a press on port 2 leaves port 1 untouched.
    // Unlike set_input, a press does not change the trigger override on either port.
    if (port == 1) debug_server_set_pad_type_override(static_cast<int32_t>(pad_type));
    debug_server_set_input_override(port, static_cast<int32_t>(buttons & 0xFFFF), static_cast<int32_t>(frames));
    if (port == 1) set_sticks(line);
    send_ok(id);
}

void handle_pad_status(int32_t id, const char*) {
    struct Slot {
        uint16_t buttons;
        int connected, analog, locked;
        uint8_t sticks[4], negcon[3];
    } s[2];
    // Both slots are copied before any text is built. The analog value is reported twice, as a yes
    // or no under "analog" and as the number itself under "type", so 2 shows as true and 2.
    for (int i = 0; i < 2; ++i) {
        s[i].buttons = sio_get_pad_buttons_slot(i);
        s[i].connected = sio_get_pad_connected(i);
        s[i].analog = sio_get_pad_analog(i);
        s[i].locked = sio_get_pad_mode_locked(i);
        sio_get_pad_sticks(i, s[i].sticks);
        sio_get_pad_negcon(i, s[i].negcon);
    }
    InputOverrideState o;
    debug_server_input_state(&o);
    DebugText t;
    if (!debug_text_open(&t, 2048)) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\"", id, sio_get_pad_buttons_slot(0));
    for (int i = 0; i < 2; ++i)
        debug_text_put(&t,
                       ",\"slot%d\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,"
                       "\"sticks\":[%u,%u,%u,%u],\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                       i, s[i].buttons, tf(s[i].connected), tf(s[i].analog != 0), s[i].analog, s[i].sticks[0],
                       s[i].sticks[1], s[i].sticks[2], s[i].sticks[3], s[i].negcon[0], s[i].negcon[1], s[i].negcon[2],
                       tf(s[i].locked));
    debug_text_put(&t,
                   ",\"override\":%d,\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,"
                   "\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,"
                   "\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,"
                   "\"host_rt\":%u}\n",
                   o.override_p1, o.frames_p1, o.pad_type, o.override_p2, o.frames_p2, o.axis[0], o.axis[1], o.axis[2],
                   o.axis[3], tf(o.axis_on), tf(o.host_layer), o.host_buttons, o.host_axes[0], o.host_axes[1],
                   o.host_axes[2], o.host_axes[3], o.host_lt, o.host_rt);
    debug_text_send(&t);
}

void handle_clear_input(int32_t id, const char* line) {
    bool given = false;
    const long port = port_of(line, &given);
    // Port 0 or no port clears both pads and port 2 clears only the second. Any other number
    // passes the next test alone and clears only port 1.
    if (port == 0 || port == 2) debug_server_set_input_override(2, -1, 0);
    if (port != 2) debug_server_clear_port1_input();
    send_ok(id);
}

void handle_input_route_clear(int32_t id, const char*) {
    input_route_clear();
    send_ok(id);
}

void handle_input_route_append(int32_t id, const char* line) {
    const long frames = json_get_num_or(line, "frames", -1);
    const long buttons = json_get_num_or(line, "buttons", -1);
    InputRouteStatus st;
    input_route_status(&st);
    // The first test that matches supplies the message. An active route is refused before the
    // arguments are looked at, so steps are not added while it plays.
    const char* error = st.active                         ? "input route is active"
                        : frames <= 0                     ? "frames must be positive"
                        : buttons < 0 || buttons > 0xFFFF ? "buttons must be a 16-bit pad word"
                        : st.count >= INPUT_ROUTE_STEPS   ? "input route is full"
                                                          : nullptr;
    if (error) {
        debug_server_send_error(id, error);
        return;
    }
    // A longer duration is cut to the largest 32-bit count instead of wrapping, so where long has
    // 64 bits 5000000000 becomes 4294967295.
    input_route_append(frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frames),
                       static_cast<uint16_t>(buttons));
    // The status was taken before the append, so the new step has to be added to its count.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, st.count + 1);
}

void handle_input_route_start(int32_t id, const char* line) {
    InputRouteStatus st;
    input_route_status(&st);
    if (st.count == 0) {
        debug_server_send_error(id, "input route is empty");
        return;
    }
    // Overrides left by set_input or press are dropped so that they do not mix with the route.
    // This comes after the empty check, so a refused start keeps them.
    debug_server_set_input_override(1, -1, 0);
    debug_server_set_axis_override(0, 0x80, 0x80, 0x80, 0x80);
    debug_server_set_pad_type_override(-1);
    long at = 0;
    // Only a frame still ahead delays the start. At frame 500, at_frame=900 passes 900 and reports
    // it, while at_frame=400 passes 0 and reports 500. Testing for a positive value first keeps a
    // negative one from becoming a huge unsigned frame.
    const bool later = json_get_num(line, "at_frame", &at) && at > 0 && lv.frame_count < static_cast<uint64_t>(at);
    input_route_start(later ? static_cast<uint64_t>(at) : 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, st.count,
                          later ? static_cast<ull>(at) : static_cast<ull>(lv.frame_count));
}

void handle_input_route_stop(int32_t id, const char*) {
    input_route_stop();
    send_ok(id);
}

void handle_input_route_status(int32_t id, const char*) {
    InputRouteStatus st;
    input_route_status(&st);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                          tf(st.active), st.count, st.index, st.remaining);
}

// Each name must stay as clients send it, since the entry is the handler's only link to a request.
const DebugCommand kCommands[] = {
    {"set_input", handle_set_input},
    {"press", handle_press},
    {"pad_status", handle_pad_status},
    {"clear_input", handle_clear_input},
    {"input_route_clear", handle_input_route_clear},
    {"input_route_append", handle_input_route_append},
    {"input_route_start", handle_input_route_start},
    {"input_route_stop", handle_input_route_stop},
    {"input_route_status", handle_input_route_status},
};

}  // namespace

const DebugCommandFamily kDebugInputCommands = {"input injection and input routes", kCommands,
                                                sizeof kCommands / sizeof kCommands[0]};
