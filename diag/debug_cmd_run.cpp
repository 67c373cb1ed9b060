// Savestates, turbo and run control: save and load requests go to the savestate queue, which
// carries them out at the next interrupt safe point (the reply only confirms the request). Turbo
// and the dirty break are stored and reported; nothing steers the run by them yet. There is no
// synchronous run control: pause, continue, step and run_to_frame refuse and name the ring
// queries to use instead.
#include <cstdint>
#include <cstring>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/run_control.h"
#include "mods/mod_runtime.h"
#include "runtime/exec/safe_point.h"
#include "savestate/inactive.h"
#include "savestate/savestate.h"

namespace {

using ull = unsigned long long;

// Gives the bare JSON words, for use with %s outside quotes.
const char* tf(bool v) { return v ? "true" : "false"; }

void handle_rewind_status(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u}\n", id,
                          tf(psx_rewind_enabled()), tf(psx_rewind_is_open()), tf(psx_rewind_title_blocked()),
                          static_cast<unsigned>(psx_rewind_snap_count()));
}

// Checks slot, range and op in that order and requests nothing until all three have passed.
void handle_savestate(int32_t id, const char* line) {
    long slot = -1;
    // A negative slot gets the same answer as a missing one.
    if (!json_get_num(line, "slot", &slot) || slot < 0) {
        debug_server_send_error(id, "missing slot");
        return;
    }
    // Compared while still a long, so a huge number is refused here instead of being cut down to a
    // valid slot by the cast to int below.
    if (slot > SAVESTATE_SLOTS - 1) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %ld out of range (0..%d)\"}", id, slot,
                              SAVESTATE_SLOTS - 1);
        return;
    }
    char op[16];
    if (!json_get_str(line, "op", op, sizeof op)) {
        debug_server_send_error(id, "missing op");
        return;
    }
    // The comparison is exact, so "Save" is refused. Once the next test has passed, save being
    // false can only mean "load", and the rest relies on that.
    const bool save = std::strcmp(op, "save") == 0;
    if (!save && std::strcmp(op, "load") != 0) {
        debug_server_send_error(id, "op must be save|load");
        return;
    }
    // This build has no netplay session, so no request takes the netplay host's road.
    const int accepted =
        save ? savestate_request_save(static_cast<int>(slot)) : savestate_request_load(static_cast<int>(slot));
    // The request gives back no reason, so one text has to name the possible ones.
    if (!accepted) {
        debug_server_send_error(
            id, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%ld}", id, save ? "save" : "load", slot);
}

void handle_savestate_status(int32_t id, const char*) {
    // The text is placed after a comma inside the reply's object, so it must be a list of members
    // without braces, and it must not be empty or the JSON breaks.
    char members[256] = "";
    savestate_status_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void handle_snapshot_status(int32_t id, const char*) {
    // Read once and used twice, so the address shown and the "safe" answer are about the same
    // place.
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\",\"safe\":%"
        "s}",
        id, tf(psx_mod_function_entry_active()), psx_snapshot_host_call_depth(),
        static_cast<int>(psx_irq_resume_context_snapshot_site()), pc, tf(psx_irq_resume_context_snapshot_safe_at(pc)));
}

void handle_turbo(int32_t id, const char* line) {
    long v = -1;
    // "enabled" wins, and "on" is looked at only when "enabled" is missing or negative. With
    // "enabled":0 and "on":1 turbo goes off.
    if (!json_get_num(line, "enabled", &v) || v < 0) {
        if (!json_get_num(line, "on", &v) || v < 0) {
            debug_server_send_error(id, "missing enabled");
            return;
        }
    }
    // Any number other than 0 turns it on, so 5 is stored as on.
    debug_server_set_turbo(v != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, debug_server_turbo_enabled());
}

// The same reply as turbo without the need for a value, so it can be polled without changing
// anything.
void handle_turbo_state(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, debug_server_turbo_enabled());
}

// The name stays in the command table so that a client that still sends it is told what to use
// instead. The next three handlers work the same way and change no state.
void handle_pause(int32_t id, const char*) {
    debug_server_send_error(id,
                            "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                            "instead of synthesizing a snapshot");
}

void handle_continue(int32_t id, const char*) {
    debug_server_send_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void handle_step(int32_t id, const char*) {
    debug_server_send_error(
        id,
        "step is removed; query a ring buffer over the window of interest instead of advancing N frames synchronously");
}

void handle_run_to_frame(int32_t id, const char*) {
    debug_server_send_error(
        id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

// Takes both ends or nothing: the stored range is replaced only after every check, so a bad
// request leaves the earlier one in force.
void handle_dirty_break_range(int32_t id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!json_get_addr(line, "lo", &lo)) {
        debug_server_send_error(id, "missing lo");
        return;
    }
    if (!json_get_addr(line, "hi", &hi)) {
        debug_server_send_error(id, "missing hi");
        return;
    }
    // Equal ends are refused too, so a range must span at least one address: lo 0x80010000 with hi
    // 0x80010001 is the smallest at that place.
    if (lo >= hi) {
        debug_server_send_error(id, "invalid range");
        return;
    }
    debug_server_dirty_break_set(lo, hi);
    // "active" is written as a fixed true and the ends come from the request; dirty_break_state is
    // the command that reads back what is stored.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Answers ok whether or not a range was set, so a client may send it at any time.
void handle_dirty_break_clear(int32_t id, const char*) {
    debug_server_dirty_break_clear();
    send_ok(id);
}

void handle_dirty_break_state(int32_t id, const char*) {
    // Not initialised here, so the call below has to fill every field, including when no range is
    // set, because all of them are printed.
    DirtyBreakState b;
    debug_server_dirty_break_state(&b);
    // "paused" is a fixed false because no command here can pause the run. The hit count is cast
    // since uint64_t is not unsigned long long on every platform, and %llu needs exactly that.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"frame\":%u,\"paused\":false}",
        id, tf(b.active), b.lo, b.hi, static_cast<ull>(b.hits), b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.sp, b.frame);
}

// The refused commands are listed like the others; removing their rows would lose the hint they
// give.
const DebugCommand kCommands[] = {
    {"rewind_status", handle_rewind_status},
    {"savestate", handle_savestate},
    {"savestate_status", handle_savestate_status},
    {"snapshot_status", handle_snapshot_status},
    {"turbo", handle_turbo},
    {"turbo_state", handle_turbo_state},
    {"pause", handle_pause},
    {"continue", handle_continue},
    {"step", handle_step},
    {"run_to_frame", handle_run_to_frame},
    {"dirty_break_range", handle_dirty_break_range},
    {"dirty_break_clear", handle_dirty_break_clear},
    {"dirty_break_state", handle_dirty_break_state},
};

}  // namespace

// The title names the group, and the count is taken from the table itself.
const DebugCommandFamily kDebugRunCommands = {"savestates, turbo and run control", kCommands,
                                              sizeof kCommands / sizeof kCommands[0]};
