// Renderer ring and video-memory commands: pixels of the emulated video memory, the OpenGL
// renderer's coherence and presentation rings, the presenter's ring, the GPU timeline, the
// precise-NCLIP tables, the batching diagnostics, and reads and comparisons of the renderer's
// GPU-side copy of video memory.
#include <climits>
#include <cstdlib>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/frontend_links.h"
#include "diag/gpu_timeline.h"
#include "platform/sdl_compat.h"
#include "render/gl/gl_renderer.h"
#include "runtime/bus/json_out.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte_precision.h"

namespace {

using ull = unsigned long long;

constexpr int kVramW = 1024, kVramH = 512;

// Appends straight to the text's buffer, highest nibble first, so the word 0x7C1F becomes "7c1f".
void put_words_hex(DebugText* t, const uint16_t* words, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    // The 5 is four digits and the terminator: a word that does not fit whole is left out, so the
    // digits stay a multiple of four and the '\0' below lands inside the buffer.
    for (size_t i = 0; i < n && t->len + 5 <= t->cap; ++i)
        for (int shift = 12; shift >= 0; shift -= 4) t->buf[t->len++] = kDigits[(words[i] >> shift) & 15];
    t->buf[t->len] = '\0';
}

void handle_vram_peek(int32_t id, const char* line) {
    const long x = json_get_num_or(line, "x", 0), y = json_get_num_or(line, "y", 0);
    const long w = json_get_count(line, "w", 8, 128), h = json_get_count(line, "h", 1, 128);
    auto* px = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * (size_t)(w * h)));
    DebugText t{};
    // When the pixel buffer is missing, the text is not opened at all, so the error for that case
    // is sent here; a text that fails to open has its error sent by the opening call.
    if (!px || !debug_text_open_or_fail(id, &t, (size_t)(w * h) * 4 + 128, "alloc failed")) {
        if (!px) debug_server_send_error(id, "alloc failed");
        std::free(px);
        return;
    }
    // Outside video memory every pixel reads 0; held near it, a corner at the number's limits
    // never overflows the sums below.
    const long cx = x < -kVramW ? -kVramW : x > kVramW ? kVramW : x;
    // For example y = 600 becomes 512, which is already below the last row, and y = -600 becomes
    // -512, from where even 128 rows end at -385. The clamped corner gives the same zeros as the
    // real one.
    const long cy = y < -kVramH ? -kVramH : y > kVramH ? kVramH : y;
    for (long r = 0; r < h; ++r)
        for (long c = 0; c < w; ++c) {
            // Checked as signed numbers before the casts, since a column of -1 would turn into a
            // huge unsigned one.
            const long vx = cx + c, vy = cy + r;
            px[r * w + c] =
                vx >= 0 && vx < kVramW && vy >= 0 && vy < kVramH ? gpu_vram_peek((uint32_t)vx, (uint32_t)vy) : 0;
        }
    // Echoes x and y as the client sent them, not the clamped corner used for reading.
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,\"hex\":\"", id, x, y, w, h);
    put_words_hex(&t, px, (size_t)(w * h));
    debug_text_put(&t, "\"}");
    std::free(px);
    debug_text_send(&t);
}

// Sequence number of the first of the last n records: total 1000 and n 200 give 800, while total
// 50 and n 200 give 0. Comparing before subtracting keeps the unsigned difference from wrapping. n
// must not be negative.
uint64_t window_start(uint64_t total, long n) { return total > (uint64_t)n ? total - (uint64_t)n : 0; }

void handle_gl_coh_ring(int32_t id, const char* line) {
    const long n = json_get_count(line, "n", 200, 8192);
    const long frame_min = json_get_num_or(line, "frame_min", -1);
    // Read once, so the window and the "total" in the reply agree even if records are added
    // meanwhile.
    const uint64_t total = gl_renderer_coh_total();
    DebugText t{};
    if (!debug_text_open_or_fail(id, &t, (size_t)n * 64 + 64, "alloc failed")) return;
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (ull)total);
    bool first = true;
    // Stops while there is still room for one more event and the closing text: with n = 200 the
    // buffer is 12864 bytes and the loop ends at 12736, leaving 128.
    for (uint64_t seq = window_start(total, n); seq < total && t.len < (size_t)n * 64 - 64; ++seq) {
        GlCoherenceRecord r{};
        // A record the ring no longer gives out is skipped, so the sequence numbers in a reply can
        // have gaps.
        if (!gl_renderer_coh_get(seq, &r)) continue;
        // The sign is tested before the cast: the default -1 means no filter, but as an unsigned
        // number it would exceed every frame and hide them all.
        if (frame_min >= 0 && r.frame < (uint64_t)frame_min) continue;
        // The comma hangs on the first event written, not on the first sequence number, because
        // records may be skipped above.
        debug_text_put(&t, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", (ull)seq, r.frame,
                       gl_renderer_coh_kind_name(r.kind), r.x0, r.y0, r.x1, r.y1);
        first = false;
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

// The order of the names is the renderer's numbering of paths, so a new path needs its name at the
// same index and a higher bound in the test. Numbers past the table give "?".
const char* gl_path_name(uint8_t path) {
    static const char* const kNames[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    return path < 6 ? kNames[path] : "?";
}

void handle_gl_present_ring(int32_t id, const char* line) {
    const long n = json_get_count(line, "n", 300, 4096);
    const uint64_t total = gl_renderer_pres_total();
    DebugText t{};
    if (!debug_text_open_or_fail(id, &t, (size_t)n * 112 + 96, "alloc failed")) return;
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id, (ull)total,
                   (uint32_t)psx_sdl_ticks_ms());
    bool first = true;
    // With n = 300 the buffer is 33696 bytes and the loop ends at 33536, which leaves 160 for the
    // last event and the closing text.
    for (uint64_t seq = window_start(total, n); seq < total && t.len < (size_t)n * 112 - 64; ++seq) {
        GlPresentRecord r{};
        if (!gl_renderer_pres_get(seq, &r)) continue;
        // Events are arrays read by position, so a change of order or a value put in the middle
        // breaks clients. The GL error passes through 16 bits first, so a negative field prints as
        // its plain code, 0x0502 as 1282.
        debug_text_put(&t, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                       first ? "" : ",", (ull)seq, r.frame, gl_path_name(r.path), r.ms, r.src[0], r.src[1], r.src[2],
                       r.src[3], r.img[0], r.img[1], r.img[2], r.img[3], r.win_rgb[0], r.win_rgb[1], r.win_rgb[2],
                       (uint32_t)(uint16_t)r.gl_error, r.hr_rgb[0], r.hr_rgb[1], r.hr_rgb[2], r.hr_valid);
        first = false;
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

// Not the same numbering as gl_path_name: "wide" is 2 here and 1 there, "blank" is 0 here and 3
// there, so the two tables cannot be merged.
const char* present_path_name(uint8_t kind) {
    static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
    return kind < 4 ? kNames[kind] : "?";
}

void handle_present_ring(int32_t id, const char* line) {
    const long n = json_get_count(line, "n", 300, 4096);
    const DiagFrontendLinks* fe = diag_frontend_links();
    // The frontend's functions are called without a null test, so both ring links have to be set
    // before this command can run.
    const uint64_t total = fe->present_ring_total();
    DebugText t{};
    if (!debug_text_open_or_fail(id, &t, (size_t)n * 128 + 96, "alloc failed")) return;
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (ull)total);
    bool first = true;
    for (uint64_t seq = window_start(total, n); seq < total && t.len < (size_t)n * 128 - 32; ++seq) {
        DiagPresentRecord r{};
        if (!fe->present_ring_get(seq, &r)) continue;
        // Positional like the GL ring's events. The age is printed as a signed long, so a negative
        // age keeps its sign.
        debug_text_put(&t, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", first ? "" : ",", (ull)seq, r.frame,
                       present_path_name(r.kind), r.present_width, r.display_width, r.height, r.game_mode,
                       r.native43_request, r.fallback, (long)r.tag_age, r.nw_extra, r.gte_verts, r.ovh_prims,
                       r.backdrop_veto);
        first = false;
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

// Lists the timeline events whose frame lies in "from" to "to", both ends included.
void handle_gpu_timeline(int32_t id, const char* line) {
    const uint64_t total = gpu_timeline_total();
    GpuTimelineRecord newest{};
    // The total is tested first, because with an empty timeline total - 1 would wrap to the
    // largest 64-bit number.
    const bool have_newest = total > 0 && gpu_timeline_get(total - 1, &newest);
    const long newest_frame = have_newest ? (long)newest.frame : 0;
    const long to = json_get_num_or(line, "to", newest_frame);
    // Eight frames by default: with 100 as the newest, the range is 93 to 100. The LONG_MIN test
    // keeps to - 7 from overflowing for an extreme "to".
    long from = json_get_num_or(line, "from", to < LONG_MIN + 7 ? LONG_MIN : to - 7);
    // Raised before the order test, so early in a run a newest frame of 3 gives 0 to 3 rather than
    // -4 to 3, and any negative "to" is refused.
    if (from < 0) from = 0;
    if (to < from) {
        debug_server_send_error(id, "to < from");
        return;
    }
    DebugText t{};
    if (!debug_text_open_or_fail(id, &t, 327936, "alloc failed")) return;
    // The timeline keeps the last GPU_TIMELINE_RECORDS records, so the scan starts at the oldest
    // one that can still be there.
    const uint64_t oldest = total > GPU_TIMELINE_RECORDS ? total - GPU_TIMELINE_RECORDS : 0;
    GpuTimelineRecord first_rec{};
    const uint32_t oldest_frame = total > 0 && gpu_timeline_get(oldest, &first_rec) ? first_rec.frame : 0;
    // "frames" is the span the timeline holds now, not the span asked for, so a client can see
    // whether its range was already overwritten.
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id, (ull)total,
                   oldest_frame, (uint32_t)newest_frame);
    int listed = 0;
    // At the length limit 129 of the 327936 bytes are still free for the last event and the
    // closing text.
    for (uint64_t seq = oldest; seq < total && listed < 4096 && t.len <= 327807; ++seq) {
        GpuTimelineRecord r{};
        if (!gpu_timeline_get(seq, &r)) continue;
        const int32_t f = (int32_t)r.frame;
        if (f < (int32_t)from || f > (int32_t)to) continue;
        debug_text_put(&t, "%s[%llu,%llu,%u,\"%s\",%u,%u]", listed ? "," : "", (ull)seq, (ull)r.cycle, r.frame,
                       gpu_timeline_kind_name(r.kind), (uint32_t)r.a, (uint32_t)r.b);
        ++listed;
    }
    debug_text_put(&t, "],\"truncated\":%s}", listed == 4096 ? "true" : "false");
    debug_text_send(&t);
}

void handle_nclip_stats(int32_t id, const char* line) {
    // Static storage keeps the 512 entries off the stack, but each call overwrites them, so two
    // calls must not run at the same time.
    static GteNclipStat funcs[256], sites[256];
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    // The counts size the reply as well as the loops, at 72 bytes an entry with 256 for the text
    // around them.
    const int nf = gte_nclip_func_stats(funcs, 256), ns = gte_nclip_site_stats(sites, 256);
    DebugText t{};
    if (!debug_text_open_or_fail(id, &t, (size_t)(nf + ns) * 72 + 256, "alloc failed")) return;
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
                   "\"disagreements\":%llu,\"funcs\":[",
                   id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), (ull)hits, (ull)fallbacks,
                   (ull)disagreements);
    for (int i = 0; i < nf; ++i)
        debug_text_put(&t, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", funcs[i].key, funcs[i].count, funcs[i].special1,
                       funcs[i].special2, funcs[i].last_frame);
    debug_text_put(&t, "],\"sites\":[");
    for (int i = 0; i < ns; ++i)
        debug_text_put(&t, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", sites[i].key, sites[i].count, sites[i].special1,
                       sites[i].special2, sites[i].last_frame);
    debug_text_put(&t, "]}");
    // The reply shows the tables as they were before these changes.
    if (json_get_num_or(line, "reset", 0) != 0) gte_nclip_stats_reset();
    // Left out or negative, the key changes nothing; 0 turns the exact mode off and any larger
    // number turns it on.
    const long exact = json_get_num_or(line, "exact", -1);
    if (exact >= 0) gte_nclip_exact_set_enabled(exact != 0);
    // Sent after the reset and the switch, so a client that has its reply knows both are done.
    debug_text_send(&t);
}

void handle_frame_perf(int32_t id, const char*) {
    // The renderer keeps no frame-time aggregates, so there is never a sample to report.
    uint64_t record[64] = {};
    gl_renderer_perf_aggregate(-1, record, sizeof record);
    debug_server_send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
}

void handle_batch_sites(int32_t id, const char*) {
    char buf[8192];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true", id);
    // Two passes, textured sites first and flat ones second, each giving one list in the same
    // object.
    for (int flat = 0; flat < 2; ++flat) {
        uint32_t sites[128];
        uint64_t counts[128];
        const int n = gl_renderer_batch_sites(flat, sites, counts, 128);
        o.add(",\"%s\":[", flat ? "flat" : "tex");
        // An entry takes at most 35 characters, so a first list that stops at 8162 still leaves
        // room for the 12 that close it and add an empty "flat" list: 8174 of 8192. Sites print as
        // signed numbers, 0xFFFFFFFF as -1.
        for (int i = 0; i < n && o.len <= 8127; ++i)
            o.add("%s[%d,%llu]", i ? "," : "", (int32_t)sites[i], (ull)counts[i]);
        o.add("]");
    }
    o.add("}");
    debug_server_send_text(o.buf, o.len);
}

// Unlike vram_peek, which fills with zeros, this refuses a rectangle that is not wholly inside
// video memory.
void handle_gl_fbo_peek(int32_t id, const char* line) {
    const long x = json_get_num_or(line, "x", 0), y = json_get_num_or(line, "y", 0);
    const long w = json_get_count(line, "w", 8, 128), h = json_get_count(line, "h", 1, 128);
    static uint16_t words[128 * 128];
    // Written as x > kVramW - w so that a huge x cannot overflow a sum; with w = 8 the last
    // allowed x is 1016. The renderer is asked only once the rectangle has passed, when the casts
    // to int can lose nothing.
    if (x < 0 || y < 0 || x > kVramW - w || y > kVramH - h ||
        !gl_renderer_fbo_peek((int)x, (int)y, (int)w, (int)h, words)) {
        debug_server_send_error(id, "GL pipeline inactive or rect out of range");
        return;
    }
    int dirty = 0, pending[5] = {}, pack[5] = {};
    // Taken after the peek, so these numbers describe the state the read left behind.
    gl_renderer_diag(&dirty, pending, pack);
    DebugText t{};
    if (!debug_text_open_or_fail(id, &t, (size_t)(w * h) * 4 + 256, "alloc failed")) return;
    debug_text_put(
        &t,
        "{\"id\":%d,\"ok\":true,\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
        "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
        id, x, y, w, h, dirty, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0], pack[1], pack[2],
        pack[3], pack[4]);
    put_words_hex(&t, words, (size_t)(w * h));
    debug_text_put(&t, "\"}");
    debug_text_send(&t);
}

void handle_gl_vram_diff(int32_t id, const char*) {
    uint32_t count = 0;
    // The box starts inside out, from 1024,512 to -1,-1, the usual start for one that grows with
    // each mismatch. A client should take a minimum above the maximum as no mismatch.
    int box[4] = {kVramW, kVramH, -1, -1}, pos[16] = {};
    uint16_t values[16] = {};
    // 0 means there is no pipeline; otherwise the result is one more than the number of samples,
    // so 1 means none and 4 means three.
    const int r = gl_renderer_vram_diff(&count, box, pos, values);
    if (r == 0) {
        debug_server_send_error(id, "GL pipeline inactive");
        return;
    }
    char samples[512];
    JsonOut s = json_out(samples, sizeof samples);
    // The limit of 8 matches the arrays, which hold two numbers a sample: x and y in one, the
    // GPU's word and the CPU's word in the other.
    for (int i = 0; i < r - 1 && i < 8; ++i)
        s.add("%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", pos[2 * i], pos[2 * i + 1], values[2 * i],
              values[2 * i + 1]);
    // The call fills all three, but this reply passes on only the dirty flag.
    int dirty = 0, pending[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, pending, pack);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
        "\"samples_xy_fbo_cpu\":[%s]}",
        id, count, box[0], box[1], box[2], box[3], dirty, samples);
}

// The strings are what clients send, so renaming one breaks them.
const DebugCommand kCommands[] = {
    {"vram_peek", handle_vram_peek},
    {"gl_coh_ring", handle_gl_coh_ring},
    {"gl_present_ring", handle_gl_present_ring},
    {"present_ring", handle_present_ring},
    {"gpu_timeline", handle_gpu_timeline},
    {"nclip_stats", handle_nclip_stats},
    {"frame_perf", handle_frame_perf},
    {"batch_sites", handle_batch_sites},
    {"gl_fbo_peek", handle_gl_fbo_peek},
    {"gl_vram_diff", handle_gl_vram_diff},
};

}  // namespace

// The count follows the array, so a new command needs only its row above. A const at namespace
// scope is private to its file unless declared extern first, so the included header's declaration
// is what lets others link to it.
const DebugCommandFamily kDebugRenderCommands = {"renderer rings and video memory", kCommands,
                                                 sizeof kCommands / sizeof kCommands[0]};
