// Run-time switches and counters: switch a few speed-ups and checks of other subsystems on and
// off and report their state, plus read-only reports (starvation ring, dispatch misses,
// translation, game options, kernel blessing). A command reads every key first, applies the
// changes in its fixed order, and reports the state after them.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "config/game_options.h"
#include "content/text_xlate.h"
#include "diag/crash_trace.h"
#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/diag.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/exec/idle_skip_view.h"
#include "runtime/exec/vsync_query.h"
#include "runtime/exec/ls_shadow.h"
#include "runtime/exec/segment_miss.h"
#include "runtime/links/links_view.h"
#include "runtime/overlay/overlay_datashard.h"

namespace {
// Gives the debug client control over a few run-time switches and a view of their counters. A
// switch handler parses its keys, calls the owning subsystem's setters for the keys that were
// given, and only then asks that subsystem for its state, so the reply shows the effect of the
// request. A request without keys is thus a plain query. Most of the report text is written by the
// subsystems into a buffer supplied here and wrapped in the common reply object.
const LinksView& lv = links_view();
}  // namespace

namespace {
// A reference to the live view, so handle_idle_skip sees the new state after calling the setter.
const IdleSkipView& dv = idle_skip_view();
}  // namespace

namespace {

using ull = unsigned long long;

// "{"id":%d,"ok":true,<members>}" and `tail`, the members written by `write` into N bytes.
template <size_t N, class Write>
void send_members(int32_t id, Write write, const char* tail = "") {
    char buf[N];
    // Leaves a valid empty string for the %s below if the writer stores nothing. N is both the
    // stack buffer's size and the limit handed to the writer, so the two cannot drift apart.
    buf[0] = '\0';
    write(buf, N);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}%s", id, buf, tail);
}

// The starvation ring has no writer here: its total stays 0 and nothing can be listed.
void handle_starv_ring(int32_t id, const char* line) {
    (void)json_get_count(line, "count", 128, 2048);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}", id);
}

void handle_data_shards(int32_t id, const char* line) {
    const int enable = json_get_switch(line, "enable");
    // A negative value means no change. The test is >= 0 and not a plain truth test because 0 is a
    // real request, to switch off.
    if (enable >= 0) ds_set_enabled(enable);
    send_members<1024>(id, [](char* buf, size_t n) { ds_stats_json(buf, n); });
}

// The three switches are independent: a request with only horizon leaves enable and extra as they
// are, and the statistics that follow cover the result.
void handle_vsync_query_hle(int32_t id, const char* line) {
    const int enable = json_get_switch(line, "enable");
    const int horizon = json_get_switch(line, "horizon");
    const int extra = json_get_switch(line, "extra");
    if (enable >= 0) psx_vsync_query_hle_set_enabled(enable);
    if (horizon >= 0) psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (extra >= 0) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    send_members<512>(id, [](char* buf, size_t n) { psx_vsync_query_hle_stats_json(buf, static_cast<uint32_t>(n)); });
}

void handle_warm_cd_route(int32_t id, const char* line) {
    const int enable = json_get_switch(line, "enable");
    if (enable >= 0) cdrom_warm_route_set_enabled(enable);
    // These members end a line of their own, so the reply line is followed by an empty one.
    send_members<512>(id, [](char* buf, size_t n) { cdrom_warm_route_stats_json(buf, static_cast<uint32_t>(n)); }, "\n");
}

void handle_idle_skip(int32_t id, const char* line) {
    const int enable = json_get_switch(line, "enable");
    if (enable >= 0) idle_skip_set_enabled(enable);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
        "\"last_quantum\":%u}",
        id, dv.idle_skip_enabled, static_cast<ull>(dv.idle_skip_count), static_cast<ull>(dv.idle_skip_cycles),
        dv.idle_skip_last_pc, dv.idle_skip_last_quantum);
}

// "lockstep" and "lockstep_func": record-only first, then the window when both ends are given.
void lockstep_apply(const char* line, void (*record_only)(int), void (*window)(uint32_t, uint32_t)) {
    const long lo = json_get_num_or(line, "lo", -1);
    const long hi = json_get_num_or(line, "hi", -1);
    long ro = -1;
    // Record-only is applied only if the key was found and is not negative. The number is passed
    // on as given, not reduced to 0 or 1.
    const bool has_ro = json_get_num(line, "record_only", &ro) != 0;
    if (has_ro && ro >= 0) record_only(static_cast<int>(ro));
    // A window needs both ends. With lo alone, hi stays at -1 and the current window is kept; 0 is
    // accepted as an end.
    if (lo >= 0 && hi >= 0) window(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
}

void handle_lockstep(int32_t id, const char* line) {
    lockstep_apply(line, ls_set_record_only, ls_set_window);
    // Static to keep 4096 bytes off the stack. The buffer still holds the previous reply, so its
    // first byte is cleared before each use, and the handler must not run on two threads at once.
    static char buf[4096];
    buf[0] = '\0';
    ls_get_diverge_json(buf, sizeof buf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep\":%s}", id, buf);
}

void handle_lockstep_func(int32_t id, const char* line) {
    lockstep_apply(line, ls_func_set_record_only, ls_func_set_window);
    // Shared between calls in the same way as the buffer in handle_lockstep, but twice the size.
    static char buf[8192];
    buf[0] = '\0';
    ls_get_func_json(buf, sizeof buf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep_func\":%s}", id, buf);
}

// Besides proving that the server answers, the reply carries the frame count and miss totals, so
// repeated pings show whether the guest advances and whether new misses appear.
void handle_ping(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
        "\"segment_miss_total\":%llu}",
        id, static_cast<ull>(lv.frame_count), static_cast<ull>(crash_trace_unknown_seq_get()),
        static_cast<int>(crash_trace_unknown_unique_count()), static_cast<ull>(psx_segment_miss_total()));
}

void handle_xlate(int32_t id, const char* line) {
    constexpr int32_t kSize = 1024 * 1024;
    // Allocated on the first call and kept for the life of the process, so later requests reuse
    // the same megabyte.
    static char* buf = static_cast<char*>(std::malloc(kSize));
    char sub[32];
    // A request without sub gets the "stats" report.
    if (!json_get_str(line, "sub", sub, sizeof sub)) std::snprintf(sub, sizeof sub, "stats");
    int32_t n = buf ? text_xlate_debug_json(sub, buf, kSize) : 0;
    if (n <= 0 || !buf) n = 0;
    // Keeps the printed length inside the buffer even if the writer returns the length it wanted:
    // 2000000 is cut to 1048575. The %.*s below prints at most n bytes, and its precision argument
    // has to be an int.
    if (n > kSize - 1) n = kSize - 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%.*s}", id, static_cast<int>(n), buf ? buf : "");
}

void handle_game_options(int32_t id, const char*) {
    char buf[3072];
    buf[0] = '\0';
    game_options_debug_json(buf, sizeof buf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, buf);
}

void handle_kernel_bless(int32_t id, const char*) {
    PsxKernelBlessStats k{};
    psx_kernel_bless_stats(&k);
    // Three members are named differently from their fields: entries is bodies, clean is equal and
    // mismatch is differ.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
        "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
        id, static_cast<ull>(k.bodies), static_cast<ull>(k.equal), static_cast<ull>(k.differ),
        static_cast<ull>(k.native_hits), static_cast<ull>(k.verifies), static_cast<ull>(k.invalidations),
        static_cast<ull>(k.patch_ranges), static_cast<ull>(k.patch_skips));
}

const DebugCommand kCommands[] = {
    {"starv_ring", handle_starv_ring},     {"data_shards", handle_data_shards},
    {"vsync_query_hle", handle_vsync_query_hle}, {"warm_cd_route", handle_warm_cd_route},
    {"idle_skip", handle_idle_skip},       {"lockstep", handle_lockstep},
    {"lockstep_func", handle_lockstep_func}, {"ping", handle_ping},
    {"xlate", handle_xlate},               {"game_options", handle_game_options},
    {"kernel_bless", handle_kernel_bless},
};

}  // namespace

// The row count comes from sizeof, so a command added to the table is included without a second
// edit.
const DebugCommandFamily kDebugSwitchCommands = {"run-time switches and counters", kCommands,
                                                 sizeof kCommands / sizeof kCommands[0]};
