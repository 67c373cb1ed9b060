// Host, mod, netplay and presentation commands: mod counters and launch-stage timings, the
// resident packs, netplay, capture marks and the rings they freeze, the presented-image ring,
// render-thread and frame-generation statistics, and a few presentation settings.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/launch_timing.h"
#include "diag/capture_mark.h"
#include "diag/debug_commands.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/frame_history.h"
#include "diag/frontend_links.h"
#include "diag/png_write.h"
#include "diag/present_image_ring.h"
#include "mods/mod_runtime.h"
#include "platform/file_replace.h"
#include "render/effects/frame_gen.h"
#include "render/gl/gl_renderer.h"
#include "runtime/bus/json_out.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/links_view.h"

namespace {
// Each handler takes the id and text of one request, reads its arguments with the json_get
// helpers, asks a runtime or frontend module for data or a change, and answers with JSON or an
// error under the same id. Reports of varying length are built in a DebugText whose size is worked
// out first, while short ones go straight through debug_server_send_fmt. Handlers that look into
// the image rings sync with the render thread before they read a slot. The table at the end ties
// command names to handlers and is exported as one family.
const LinksView& lv = links_view();
}  // namespace

namespace {

using ull = unsigned long long;

void handle_mod_counters(int32_t id, const char*) {
    constexpr int kShown = 128;
    const char* names[kShown] = {};
    uint64_t counts[kShown] = {}, last[kShown] = {}, overflow = 0;
    // The return value bounds the loop and the buffer size below, so it is forced into 0..kShown.
    // Above that range the loop would read past the three arrays, and a negative value cast to
    // size_t would ask for an enormous buffer.
    int n = psx_mod_counters_snapshot(names, counts, last, kShown, &overflow);
    if (n > kShown) n = kShown;
    if (n < 0) n = 0;
    DebugText t{};
    if (!debug_text_open_or_fail(id, &t, (size_t)n * 160 + 256, "alloc failed")) return;
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, (ull)lv.frame_count);
    for (int i = 0; i < n; ++i) {
        // Quotes, backslashes and control characters are dropped; at most 94 characters kept.
        char clean[95];
        size_t k = 0;
        // A null name is shown as an empty string. k counts kept characters, not characters read,
        // so a dropped quote uses up no room, and clean[94] stays free for the terminator.
        for (const char* p = names[i] ? names[i] : ""; *p && k < 94; ++p)
            if (*p != '"' && *p != '\\' && (unsigned char)*p >= 32) clean[k++] = *p;
        clean[k] = '\0';
        debug_text_put(&t, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "", clean,
                       (ull)counts[i], (ull)last[i]);
    }
    debug_text_put(&t, "],\"overflow\":%llu}", (ull)overflow);
    debug_text_send(&t);
}

void handle_host_launch_timings(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", HOST_LAUNCH_RING_SIZE, HOST_LAUNCH_RING_SIZE);
    // Static storage keeps a whole ring of records off the stack. All calls share this one array,
    // so the handler must not run on two threads at once.
    static HostLaunchTimingEntry records[HOST_LAUNCH_RING_SIZE];
    uint64_t total = 0, overwritten = 0;
    const uint32_t n = host_launch_timing_snapshot(records, (uint32_t)count, &total, &overwritten);
    DebugText t{};
    // Each record gets 1536 bytes. The two escaped labels take at most 383 characters each, 766
    // together, which leaves 770 for the keys and numbers.
    if (!debug_text_open_or_fail(id, &t, (size_t)n * 1536 + 512, "alloc failed")) return;
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
                   "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                   id, HOST_LAUNCH_RING_SIZE, (ull)total, (ull)overwritten);
    for (uint32_t i = 0; i < n; ++i) {
        const HostLaunchTimingEntry& r = records[i];
        char package[65], feature[65], pkg[384], feat[384];
        // A label may fill its 64-byte field without a terminator, so it is copied as raw bytes
        // and ended in a 65th byte before being treated as a string.
        std::memcpy(package, r.package, 64);
        package[64] = '\0';
        std::memcpy(feature, r.feature, 64);
        feature[64] = '\0';
        debug_json_escape(package, pkg, sizeof pkg);
        debug_json_escape(feature, feat, sizeof feat);
        debug_text_put(&t,
                       "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                       "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
                       i ? "," : "", (ull)r.seq, (ull)r.scope_id, (ull)r.parent_id, host_launch_timing_stage_name(r.stage),
                       (ull)r.start_us, (ull)r.duration_us, r.ok, pkg, feat, r.labels_truncated);
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

// A report asked for with growing buffers until it fits; null with *failed set when even the
// last size does not fit or cannot be had.
template <class Report>
char* grown_report(const size_t* sizes, size_t count, Report report) {
    // Sizes are tried in the order given, so the list must ascend for the smallest fitting buffer
    // to win. With 4096 and 16384, a report of 10,000 bytes is refused by the first, that buffer
    // is freed, and the second is returned. The report callback must return nonzero only when its
    // whole text fitted, and it is run afresh for each size.
    for (size_t i = 0; i < count; ++i) {
        char* buf = static_cast<char*>(std::malloc(sizes[i]));
        // The sizes that follow are larger still, so a failed allocation ends the search.
        if (!buf) return nullptr;
        // Makes the buffer a valid empty string, so the callers' strlen is defined even if the
        // report succeeds without writing.
        buf[0] = '\0';
        // Ownership passes to the caller, which must release the buffer with std::free on every
        // path.
        if (report(buf, (int)sizes[i])) return buf;
        std::free(buf);
    }
    return nullptr;
}

void handle_resident_status(int32_t id, const char*) {
    static const size_t kSizes[] = {4096, 16384, 65536, 262144, 1048576, 4194304};
    char* list = grown_report(kSizes, 6, [](char* b, int n) { return psx_resident_status_json(b, n); });
    if (!list) {
        debug_server_send_error(id, "resident status too large");
        return;
    }
    DebugText t{};
    // The list goes in unescaped as the value of "packs", so it has to be a complete JSON value.
    // The wrapper takes 26 fixed characters, up to 11 for the id and a terminator, which is 38 of
    // the 64 spare bytes.
    if (!debug_text_open(&t, std::strlen(list) + 64)) {
        std::free(list);
        debug_server_send_error(id, "alloc failed");
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"packs\":%s}", id, list);
    std::free(list);
    debug_text_send(&t);
}

void handle_resident_events(int32_t id, const char* line) {
    long lo = json_get_num_or(line, "frame_lo", 0), hi = json_get_num_or(line, "frame_hi", -1);
    const long count = json_get_num_or(line, "count", 4096);
    if (lo < 0) lo = 0;
    if (hi < 0) hi = -1;
    // Checked before the cast to uint32_t further down, where a negative count would turn into a
    // huge one.
    if (count <= 0) {
        debug_server_send_error(id, "count must be positive");
        return;
    }
    static const size_t kSizes[] = {65536, 262144, 1048576, 4194304, 16777216};
    // An absent or negative frame_hi means no upper limit and becomes the largest 64-bit value. A
    // request with neither bound therefore covers frame 0 to the end.
    const uint64_t frame_hi = hi < 0 ? ~0ull : (uint64_t)hi;
    char* obj = grown_report(kSizes, 5, [&](char* b, int n) {
        return psx_resident_events_json(b, n, (uint64_t)lo, frame_hi, (uint32_t)count);
    });
    if (!obj) {
        debug_server_send_error(id, "resident events too large");
        return;
    }
    DebugText t{};
    if (!debug_text_open(&t, std::strlen(obj) + 64)) {
        std::free(obj);
        debug_server_send_error(id, "alloc failed");
        return;
    }
    // The report is a JSON object of its own. Skipping its opening brace merges its members into
    // the reply, and its closing brace ends the reply: {"events":[]} for id 7 becomes
    // {"id":7,"ok":true,"events":[]}. That is why the format has no closing brace.
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,%s", id, obj[0] == '{' ? obj + 1 : obj);
    std::free(obj);
    debug_text_send(&t);
}

void handle_netplay_status(int32_t id, const char*) {
    DiagNetplayStatus s{};
    diag_frontend_links()->netplay_status(&s);
    // Both text fields are ended by force before they are escaped, so text that fills its field
    // cannot be read past its end.
    s.architecture[sizeof s.architecture - 1] = '\0';
    s.stall[sizeof s.stall - 1] = '\0';
    char arch[sizeof s.architecture * 6], stall[sizeof s.stall * 6];
    debug_json_escape(s.architecture, arch, sizeof arch);
    debug_json_escape(s.stall, stall, sizeof stall);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
        "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
        "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
        id, s.active, s.host, s.rollback, arch, s.max_players, s.players, s.tick, s.resolved_through, stall,
        s.remote_lead, s.desync, s.desync_tick, s.local_hash, s.remote_hash);
}

void handle_capture_mark(int32_t id, const char* line) {
    // The preset makes a request without "op" a plain status query. Mark and release act first and
    // then fall through to the same report, so their reply shows the state after the change.
    char op[16] = "status";
    json_get_str(line, "op", op, sizeof op);
    if (std::strcmp(op, "mark") == 0)
        debug_server_capture_mark();
    else if (std::strcmp(op, "release") == 0)
        debug_server_capture_release();
    else if (std::strcmp(op, "status") != 0) {
        debug_server_send_error(id, "op must be status|mark|release");
        return;
    }
    gl_renderer_render_thread_sync("display_ring");
    CaptureMarkState st{};
    debug_server_capture_state(&st);
    st.wide_path[sizeof st.wide_path - 1] = '\0';
    uint32_t lo = 0, hi = 0;
    bool any = false;
    // Finds the lowest and highest frame among the valid slots, whatever their order. Until any is
    // set, the first valid slot supplies both ends, since the initial 0 would otherwise stay the
    // minimum. Frames 120, 118, 121 give [120,120], [118,120], then [118,121]. A ring with no
    // valid slot reports [0,0].
    for (uint32_t i = 0; i < DISPLAY_RING_SLOTS; ++i) {
        const DisplayRingSlot* s = display_ring_slot(i);
        if (!s || !s->valid) continue;
        lo = any && lo < s->frame ? lo : s->frame;
        hi = any && hi > s->frame ? hi : s->frame;
        any = true;
    }
    uint32_t gp0_first = 0, gp0_last = 0;
    gpu_gp0_ring_frame_span(&gp0_first, &gp0_last);
    char path[sizeof st.wide_path * 6];
    debug_json_escape(st.wide_path, path, sizeof path);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
        "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
        id, st.frozen ? 1 : 0, (ull)st.frame, (ull)st.count, path, (int)st.wide_ok, lo, hi, gp0_first, gp0_last,
        (ull)lv.frame_count);
}

void handle_present_image_ring_stats(int32_t id, const char*) {
    gl_renderer_render_thread_sync("present_image_ring");
    uint32_t oldest = 0, newest = 0, seq_lo = 0, seq_hi = 0;
    int count = 0;
    present_image_ring_span(&oldest, &newest, &count);
    present_image_ring_sequence_span(&seq_lo, &seq_hi);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
        "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
        id, oldest, newest, count, seq_lo, seq_hi, present_image_ring_frozen(), PRESENT_IMAGE_RING_SLOTS,
        PRESENT_IMAGE_RING_ROWS);
}

// A report of members written into 4,096 bytes, or `fallback` when it wrote nothing.
void send_members(int32_t id, int (*report)(char*, int), const char* fallback) {
    char buf[4096];
    buf[0] = '\0';
    const int r = report(buf, sizeof buf);
    buf[sizeof buf - 1] = '\0';
    // The report must consist of bare members without braces, because the wrapper supplies them:
    // the fallback "active":0 gives {"id":3,"ok":true,"active":0}. The fallback is used both for a
    // result of 0 or less and for empty text.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, r > 0 && buf[0] ? buf : fallback);
}

void handle_render_thread(int32_t id, const char*) { send_members(id, gl_renderer_render_thread_json, "\"active\":0"); }

void handle_frame_gen(int32_t id, const char*) { send_members(id, gl_renderer_frame_gen_json, "\"enabled\":0"); }

void handle_present_image_ring_get(int32_t id, const char* line) {
    gl_renderer_render_thread_sync("present_image_ring");
    const long frame = json_get_num_or(line, "frame", -1), sequence = json_get_num_or(line, "sequence", -1);
    char name[512];
    // Either key is enough to name an image, and sequence wins when both are given. The path is
    // required in any case.
    if ((frame < 0 && sequence < 0) || !json_get_str(line, "path", name, sizeof name)) {
        debug_server_send_error(id, "need frame or sequence and path");
        return;
    }
    char path[700];
    const bool overwrite = json_get_num_or(line, "overwrite", 0) != 0;
    if (!debug_files_path(name, overwrite, path, sizeof path)) {
        debug_server_send_error(id, "bad path");
        return;
    }
    // The lookup hands over a pixel buffer that this handler owns and frees on both the failure
    // and the success path. Freeing it while still null is harmless.
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    // A lookup by frame reports the frame asked for. A lookup by sequence passes this variable's
    // address so that the ring can fill in the frame it found; before that it may hold a wrapped
    // -1.
    uint32_t got_frame = (uint32_t)frame;
    const int found = sequence >= 0 ? present_image_ring_get_sequence_rgb((uint32_t)sequence, &rgb, &w, &h, &got_frame)
                                    : present_image_ring_get_rgb((uint32_t)frame, &rgb, &w, &h);
    if (!found || !rgb) {
        std::free(rgb);
        debug_server_send_error(id, "image not in presented-image ring");
        return;
    }
    // The file is opened through a call that creates a new one, so with overwrite set the old file
    // has to go first.
    if (overwrite) std::remove(path);
    std::FILE* f = psx_file_create_new(path);
    bool ok = f && png_write_rgb(f, rgb, (uint32_t)w, (uint32_t)h) == 1;
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here after
    // every write seemed to succeed.
    if (f && std::fclose(f) != 0) ok = false;
    std::free(rgb);
    if (!ok) {
        // f is already closed and is only compared with null. When it is null this call created
        // nothing, so whatever stands at that path is left alone.
        if (f) std::remove(path);  // a cut picture would pass for one
        debug_server_send_error(id, "png write failed");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%ld,\"width\":%d,\"height\":%d}", id,
                          got_frame, sequence, w, h);
}

void handle_display_aspect(int32_t id, const char* line) {
    const long num = json_get_num_or(line, "num", -1), den = json_get_num_or(line, "den", -1);
    const long adaptive = json_get_num_or(line, "adaptive", 0);
    // Absent or negative terms are stopped before the casts to unsigned, which would make them
    // huge. Whether the remaining ratios are acceptable is decided by the frontend's return value.
    if (num < 0 || den < 0 || !diag_frontend_links()->display_aspect((unsigned)num, (unsigned)den, adaptive != 0)) {
        debug_server_send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%ld,\"den\":%ld,\"adaptive\":%d}", id, num, den,
                          adaptive ? 1 : 0);
}

void handle_window_size(int32_t id, const char* line) {
    const long w = json_get_num_or(line, "w", -1), h = json_get_num_or(line, "h", -1);
    // An absent size arrives as -1 and fails the lower bound. The frontend is called last, so it
    // never sees a size outside the limits.
    if (w < 64 || w > 16384 || h < 64 || h > 16384 || !diag_frontend_links()->window_size((int)w, (int)h)) {
        debug_server_send_error(id, "need a window and 64<=w,h<=16384");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%ld,\"h\":%ld}", id, w, h);
}

void handle_debug_key(int32_t id, const char* line) {
    const long key = json_get_num_or(line, "key", -1);
    char state[256] = "";
    int ok = 0;
    // Keys 0 to 9 are passed on as the characters '0' to '9', and 110 to 112 as 'b' to 'd': 111 -
    // 110 + 'b' is 'c'. Other numbers call nothing and are answered with "ok":false and an empty
    // state, not with an error message.
    if (key >= 0 && key <= 9)
        ok = diag_frontend_links()->toggle_key((int)('0' + key), state, sizeof state);
    else if (key >= 110 && key <= 112)
        ok = diag_frontend_links()->toggle_key((int)(key - 110 + 'b'), state, sizeof state);
    state[sizeof state - 1] = '\0';
    // The text is cleaned in place, one character for one, so it keeps its length and needs no
    // larger escape buffer.
    for (char* p = state; *p; ++p)
        if (*p == '"' || *p == '\\')
            *p = '\'';
        else if ((unsigned char)*p < 32)
            *p = ' ';
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, ok ? "true" : "false", state);
}

void handle_scanline(int32_t id, const char* line) {
    const DiagFrontendLinks* fe = diag_frontend_links();
    float strength = 0;
    const int cur_on = fe->scanlines_get(&strength);
    const long on = json_get_num_or(line, "on", -1), pct = json_get_num_or(line, "pct", -1);
    // Arguments left out keep the current setting, which is why it is read first. A pct outside
    // 0..100 counts as left out: on=1 with pct=150 switches the scanlines on and leaves the
    // strength as it was.
    fe->scanlines_set(on < 0 ? cur_on : on != 0, pct >= 0 && pct <= 100 ? (float)pct / 100.0f : strength);
    // Read back after the change, so the reply shows what the frontend now holds and not what was
    // asked for.
    const int now_on = fe->scanlines_get(&strength);
    // Rounding matters because hundredths are mostly inexact in binary, and plain truncation could
    // report one percent too little.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now_on ? 1 : 0,
                          (int)std::lround(strength * 100.0f));
}

// A handler can be reached by name only through its entry here. The entry count is computed from
// the array, so adding a line is enough.
const DebugCommand kCommands[] = {
    {"mod_counters", handle_mod_counters},
    {"host_launch_timings", handle_host_launch_timings},
    {"resident_status", handle_resident_status},
    {"netplay_status", handle_netplay_status},
    {"resident_events", handle_resident_events},
    {"capture_mark", handle_capture_mark},
    {"present_image_ring_stats", handle_present_image_ring_stats},
    {"render_thread", handle_render_thread},
    {"frame_gen", handle_frame_gen},
    {"present_image_ring_get", handle_present_image_ring_get},
    {"display_aspect", handle_display_aspect},
    {"window_size", handle_window_size},
    {"debug_key", handle_debug_key},
    {"scanline", handle_scanline},
};

}  // namespace

const DebugCommandFamily kDebugHostCommands = {"host, mods, netplay and presentation", kCommands,
                                               sizeof kCommands / sizeof kCommands[0]};
