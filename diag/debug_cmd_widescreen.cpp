// Widescreen commands: the margin override, the GTE display aspect, native-wide mode and its
// projection correction, HUD tagging, the backdrop widening and stretch with its debug
// selection, the far-depth threshold and dome expansion, the dome probe, the census of widened
// primitives, the background refill fix and the aspect-cone sites.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "diag/debug_commands.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/frontend_links.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_view.h"
#include "runtime/bus/json_out.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_view.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_report.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/gte/gte_projection.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/links_view.h"

namespace {
// The handlers read their replies through this reference after calling the setters, rather than
// echoing the request.
const GlView& glv = gl_view();
}  // namespace

namespace {
const LinksView& lv = links_view();
}  // namespace

namespace {
const GpuView& gv = gpu_view();
}  // namespace

namespace {

using ull = unsigned long long;

// Never stored: a request carrying it only reports.
constexpr long kReportOnly = -123456789;

// Reports the counters of one configured site and changes nothing.
void handle_ws_aspect_cone_site(int32_t id, const char* line) {
    uint32_t address = 0;
    if (!json_get_addr(line, "address", &address)) {
        debug_server_send_error(id, "missing address");
        return;
    }
    // Word 0 is the address and words 2 to 17 hold eight 64-bit counters, two words each: 2 + 8 *
    // 2 = 18. Word 1 is not reported.
    uint32_t out[18] = {};
    if (!gpu_ws_get_aspect_cone_site_debug(address, out)) {
        debug_server_send_error(id, "aspect-cone site not configured");
        return;
    }
    uint64_t v[8];
    // Copied rather than cast, because an array of 32-bit words need not be aligned for 64-bit
    // reads.
    std::memcpy(v, out + 2, sizeof v);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
        "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
        "\"outside_reject\":%llu,\"queue_reject\":%llu}",
        id, out[0], (ull)v[0], (ull)v[1], (ull)v[2], (ull)v[3], (ull)v[4], (ull)v[5], (ull)v[6], (ull)v[7]);
}

void handle_ws_margin(int32_t id, const char* line) {
    // The fallback is -2 because -1 is a real request, the one that clears the override. A missing
    // value and anything below -1 are refused alike.
    const long value = json_get_num_or(line, "value", -2);
    if (value < -1) {
        debug_server_send_error(id, "missing value (>=0 to force, -1 to clear)");
        return;
    }
    gpu_ws_set_margin_override(static_cast<int32_t>(value));
    // Fetched after the override is set. The reply pairs the requested value with the margins read
    // back.
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"override\":%ld,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id, value,
        w.x_margin, w.activation_margin, w.active);
}

// Zero turns tagging off and any positive number turns it on, so 5 is reported as 1. A negative
// number counts as missing.
void handle_ws_hud_mode(int32_t id, const char* line) {
    const long v = json_get_num_or(line, "tag_rects", -1);
    if (v < 0) {
        debug_server_send_error(id, "missing tag_rects (0|1)");
        return;
    }
    gpu_ws_set_nw_hud_tag_rects(v != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, v != 0 ? 1 : 0);
}

// Appends one complete object and no key or comma; the caller has to write those around it.
void put_tag_stats(JsonOut* o, const WsTagStats& s) {
    o->add(
        "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
        "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
        (ull)s.requests, (ull)s.refused, (ull)s.hits, (ull)s.stale, (ull)s.guard_mismatches, s.last_tag_frame,
        s.last_hit_frame);
}

void handle_ws_tag_stats(int32_t id, const char*) {
    WsTagStats hud{}, background{};
    gpu_ws_get_tag_stats(&hud, &background);
    // Each statistics object takes at most 220 characters: 100 of fixed text, five 20-digit
    // counters and two 10-digit frame numbers. Two of them and the surrounding members fit, but
    // new members need this checked again.
    char buf[768];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":", id, (ull)lv.frame_count);
    put_tag_stats(&o, hud);
    o.add(",\"background\":");
    put_tag_stats(&o, background);
    o.add("}");
    debug_server_send_text(o.buf, o.len);
}

void handle_ws_aspect(int32_t id, const char* line) {
    const long num = json_get_num_or(line, "num", -1), den = json_get_num_or(line, "den", -1);
    // A missing number arrives as -1, so this one test refuses absent, zero and negative terms
    // before the aspect is changed.
    if (num <= 0 || den <= 0) {
        debug_server_send_error(id, "need num>0 den>0 (4 3 = squash off)");
        return;
    }
    gte_set_display_aspect(static_cast<int32_t>(num), static_cast<int32_t>(den));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%ld,\"den\":%ld}", id, num, den);
}

// The two switches are independent and optional. An absent or negative one is left as it is, so a
// request with neither only reports.
void handle_ws_nw(int32_t id, const char* line) {
    const DiagFrontendLinks* fe = diag_frontend_links();
    const long on = json_get_num_or(line, "on", -1);
    if (on >= 0) fe->native_wide_set(on != 0);
    const long correction = json_get_num_or(line, "projection_correction", -1);
    if (correction >= 0) psx_mod_set_native_wide_projection_correction(correction != 0);
    // Read after both setters, so the reply describes the state they leave behind.
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
        "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
        id, fe->native_wide_get(), w.mode, w.nw_extra, gv.native_wide_projection_correction,
        (ull)gv.native_wide_projection_vertices, (ull)gpu_ws_native_wide_nclip_rescues(),
        (ull)gl_renderer_wide_triangle_recovery_count());
}

// "{id,ok," then the members a report writes into what is left of `cap` bytes, then "}".
void send_members(int32_t id, size_t cap, int32_t (*report)(char*, int32_t)) {
    char* buf = static_cast<char*>(std::malloc(cap));
    if (!buf) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    const int head = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,", id);
    buf[head] = '\0';
    // Four bytes are held back from the report for the closing brace and terminator. Its return
    // value is not used; the length is measured below, so the report must end its text with a
    // zero.
    report(buf + head, static_cast<int32_t>(cap - 4 - head));
    size_t len = head + std::strlen(buf + head);
    // Keeps the brace inside the buffer however long the report's text is.
    if (len > cap - 2) len = cap - 2;
    // This may overwrite the terminator, so the text is sent by length and is no longer a C
    // string.
    buf[len++] = '}';
    debug_server_send_text(buf, len);
    std::free(buf);
}

void handle_ws_backdrop_ring(int32_t id, const char*) { send_members(id, 65536, psx_ws_backdrop_ring_json); }

// At 512 KiB this is the larger of the two reports, which is why send_members takes its buffer
// from the heap and not the stack.
void handle_ws_ui_groups(int32_t id, const char*) { send_members(id, 524288, psx_ws_ui_groups_json); }

// Negative margins are meaningful here, so absence is marked by kReportOnly instead of the -1 used
// in most handlers.
void handle_ws_backdrop_margin(int32_t id, const char* line) {
    const long m = json_get_num_or(line, "m", kReportOnly);
    if (m != kReportOnly) gpu_ws_set_backdrop_margin(static_cast<int32_t>(m));
    const int32_t v = gv.ws_bd_margin;
    // The test for -2 must precede the test for negatives. So -2 is adaptive, -1 is whole-row, 0
    // is off and 24 is widen-cols.
    const char* mode = v == -2 ? "adaptive" : v < 0 ? "whole-row" : v == 0 ? "off" : "widen-cols";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v, mode);
}

// The request's `key` when it gives one (0 or more), else `current`.
int32_t given_or(const char* line, const char* key, int32_t current) {
    // A negative value is treated as absent, so this helper cannot be used for settings where
    // negatives mean something.
    const long v = json_get_num_or(line, key, -1);
    return v >= 0 ? static_cast<int32_t>(v) : current;
}

// All four settings are optional. Each setter takes a pair, so the current value fills whichever
// half the request omits; sending only pct=50 keeps `on`, `thresh` and `mode`.
void handle_ws_backdrop_stretch(int32_t id, const char* line) {
    gpu_ws_set_backdrop_stretch(given_or(line, "on", gv.ws_bd_stretch_on), given_or(line, "pct", gv.ws_bd_stretch_pct));
    gl_set_backdrop_phase(given_or(line, "thresh", glv.ws_bd_phase_thresh), given_or(line, "mode", glv.ws_bd_phase_mode));
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
        "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\","
        "\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
        id, gv.ws_bd_stretch_on, gv.ws_bd_stretch_pct, glv.ws_bd_phase_thresh, glv.ws_bd_phase_mode, glv.bdg_applied,
        glv.bdg_prims, glv.bdg_cur, glv.bdg_base, glv.bdg_w, glv.bdg_off, gv.ws_backdrop_lo, gv.ws_backdrop_hi, gv.bdg_src_lo,
        gv.bdg_src_hi);
}

// An address-style text of up to 39 characters, "0x" optional, read as hexadecimal.
bool hex_arg(const char* line, const char* key, uint32_t* out) {
    char text[40];
    // When the key is absent `out` is left untouched and the caller keeps its own value.
    if (!json_get_str(line, key, text, sizeof text)) return false;
    // Both "0x1F" and "1F" give 31, and "10" gives 16. Conversion stops at the first character
    // that is not a hexadecimal digit, and text with none gives 0.
    const char* p = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? text + 2 : text;
    *out = static_cast<uint32_t>(std::strtoul(p, nullptr, 16));
    return true;
}

// Updates the debug selection piece by piece: whatever the request leaves out keeps its current
// value.
void handle_ws_dbg_stretch(int32_t id, const char* line) {
    const long mode = json_get_num_or(line, "mode", -1);
    // Giving any mode, even 0, also switches the stretch on and sets the phase mode to 1. Without
    // a mode both stay as they are.
    if (mode >= 0) {
        gpu_ws_set_backdrop_stretch(1, gv.ws_bd_stretch_pct);
        gl_set_backdrop_phase(glv.ws_bd_phase_thresh, 1);
    }
    // Takes `on` back from the view, so the 1 set just above survives while the percentage
    // changes.
    gpu_ws_set_backdrop_stretch(gv.ws_bd_stretch_on, given_or(line, "pct", gv.ws_bd_stretch_pct));
    // Start from the current selection, so a request with only `lo` moves that bound alone.
    uint32_t v = 0, lo = gv.dbg_lo, hi = gv.dbg_hi;
    uint16_t clut = gv.dbg_clut;
    // Reduced to a physical address: 80079EB0 is stored as 00079EB0.
    if (hex_arg(line, "lo", &v)) lo = v & 0x1FFFFFFFu;
    if (hex_arg(line, "hi", &v)) hi = v & 0x1FFFFFFFu;
    // Only the low 16 bits are kept, so 12345 becomes 2345.
    if (hex_arg(line, "clut", &v)) clut = static_cast<uint16_t>(v);
    gpu_ws_set_dbg_stretch(mode >= 0 ? static_cast<int32_t>(mode) : gv.dbg_mode, lo, hi, clut);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%04x\","
        "\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
        id, gv.dbg_mode, gv.ws_bd_stretch_on, gv.ws_bd_stretch_pct, gv.dbg_lo, gv.dbg_hi, gv.dbg_clut, (int)gv.dbg_match_n,
        (int)gv.dbg_match_tagged, glv.bdg_applied);
}

void handle_ws_far_threshold(int32_t id, const char* line) {
    // Any threshold but the kReportOnly marker can be set, including zero and negatives.
    const long t = json_get_num_or(line, "t", kReportOnly);
    if (t != kReportOnly) gte_ws_set_far_threshold(static_cast<int32_t>(t));
    int32_t lo = 0, hi = 0;
    uint32_t n = 0, far = 0;
    // With no samples counted, the minimum is reported as 0 instead of the value returned here.
    gte_ws_get_sz_stats(&lo, &hi, &n, &far);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
        gte_ws_get_far_threshold(), n ? lo : 0, hi, n, far);
}

// Unlike most handlers here, an empty request acts: it turns the expansion on at 16 to 9.
// Switching off still passes the ratio along.
void handle_ws_dome(int32_t id, const char* line) {
    const long on = json_get_num_or(line, "on", 1);
    const long num = json_get_num_or(line, "num", 16), den = json_get_num_or(line, "den", 9);
    gte_ws_set_dome_expand(on != 0, static_cast<int32_t>(num), static_cast<int32_t>(den));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%ld,\"den\":%ld}", id, on != 0 ? 1 : 0, num, den);
}

void handle_ws_dome_probe(int32_t id, const char* line) {
    const long on = json_get_num_or(line, "on", -1);
    // The probe's state changes only when `on` is given; `thr` alone does nothing. The table is
    // dumped either way.
    if (on >= 0) gte_dome_probe(static_cast<int>(on), static_cast<int32_t>(json_get_num_or(line, "thr", -1)));
    // Parallel arrays: one index is one row across all three, so every move below must touch each
    // of them.
    uint32_t ra[48], hits[48], sz[48];
    const int got = gte_dome_probe_dump(ra, hits, sz, 48);
    int n = 0;
    // Drops rows without hits in place. `n` never passes `i`, so no unread row is overwritten.
    // Hits of 0, 5, 0, 9 become 5, 9 with n = 2, and the sort then gives 9, 5.
    for (int i = 0; i < got; ++i) {
        if (!hits[i]) continue;
        ra[n] = ra[i], hits[n] = hits[i], sz[n] = sz[i];
        ++n;
    }
    // Largest count first; equal counts keep their table order.
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && hits[j] > hits[j - 1]; --j) {
            std::swap(ra[j], ra[j - 1]);
            std::swap(hits[j], hits[j - 1]);
            std::swap(sz[j], sz[j - 1]);
        }
    char buf[4096];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    // Stopping at 4016 leaves 80 bytes, enough for one more entry of at most 56 characters and the
    // closing "]}". The 48 rows need under 2700 in total, so the limit matters only if the table
    // grows.
    for (int i = 0; i < n && o.len < 4016; ++i)
        o.add("%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", ra[i], hits[i], (int)sz[i]);
    o.add("]}");
    debug_server_send_text(o.buf, o.len);
}

// Has two forms: an action of "on" or "off" switches the census and returns at once; anything else
// is taken as a request to dump the span from `start` to `end`.
void handle_ws_census(int32_t id, const char* line) {
    char action[16] = "";
    json_get_str(line, "action", action, sizeof action);
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
        // Only "on" and "off" get here, and their second letters tell them apart.
        const int on = action[1] == 'n';
        gpu_ws_census_set(on);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on, (ull)gpu_ws_census_seq());
        return;
    }
    const long start = json_get_num_or(line, "start", -1), end = json_get_num_or(line, "end", -1);
    if (start < 0 || end < 0) {
        debug_server_send_error(id, "missing start/end (or action on|off)");
        return;
    }
    char out[256] = "psx_census.csv";
    json_get_str(line, "out", out, sizeof out);
    char path[600];
    // Turns the requested name into the path that is opened. Overwriting has to be asked for with
    // a nonzero `overwrite`.
    if (!debug_files_path(out, json_get_num_or(line, "overwrite", 0) != 0, path, sizeof path)) {
        debug_server_send_error(id, "bad path");
        return;
    }
    const uint32_t rows = gpu_ws_census_dump(static_cast<uint32_t>(start), static_cast<uint32_t>(end), path);
    // The all-ones count marks a file that could not be opened; it is not a number of rows.
    if (rows == 0xFFFFFFFFu) {
        debug_server_send_error(id, "census dump: cannot open file");
        return;
    }
    char shown[256 * 6 + 1];
    // The reply shows the name as requested, not the resolved path.
    debug_json_escape(out, shown, sizeof shown);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, (int)rows, shown,
                          (ull)gpu_ws_census_seq());
}

void handle_vezt_freshfix(int32_t id, const char* line) {
    const long on = json_get_num_or(line, "on", -1);
    if (on >= 0) gpu_ws_vezt_set_freshfix(static_cast<int>(on));
    int32_t total = 0, bad = -1;
    // Runs after the switch above, so one request can change the setting and validate under it.
    // Without validation the reply carries a total of 0 and a bad value of -1.
    if (json_get_num_or(line, "validate", 0) > 0) total = gpu_ws_vezt_validate(&bad);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
        "\"validate_bad\":%d}",
        id, (int)gpu_ws_vezt_freshfix_get(), (long)gpu_ws_vezt_refill_cols(), total, bad);
}

const DebugCommand kCommands[] = {
    {"ws_aspect_cone_site", handle_ws_aspect_cone_site},
    {"ws_margin", handle_ws_margin},
    {"ws_hud_mode", handle_ws_hud_mode},
    {"ws_tag_stats", handle_ws_tag_stats},
    {"ws_aspect", handle_ws_aspect},
    {"ws_nw", handle_ws_nw},
    {"ws_backdrop_ring", handle_ws_backdrop_ring},
    {"ws_ui_groups", handle_ws_ui_groups},
    {"ws_backdrop_margin", handle_ws_backdrop_margin},
    {"ws_backdrop_stretch", handle_ws_backdrop_stretch},
    {"ws_dbg_stretch", handle_ws_dbg_stretch},
    {"ws_far_threshold", handle_ws_far_threshold},
    {"ws_dome", handle_ws_dome},
    {"ws_dome_probe", handle_ws_dome_probe},
    {"ws_census", handle_ws_census},
    {"vezt_freshfix", handle_vezt_freshfix},
};

}  // namespace

// debug_commands.cpp lists this family in its table, which is how these names are found.
const DebugCommandFamily kDebugWidescreenCommands = {"widescreen", kCommands, sizeof kCommands / sizeof kCommands[0]};
