// Video, HD-texture and dynamic-resolution commands: the video configuration as the renderer
// sees it, the HD-texture session (reported, reconfigured, dumping switched, reloaded), and
// dynamic resolution reported, forced and checked step by step against a fingerprint of video
// memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "content/gpu_hd_textures.h"
#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/frontend_links.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_display.h"

namespace {

using ull = unsigned long long;

// JSON needs the bare words, so the result goes into a format without quotes.
const char* tf(bool v) { return v ? "true" : "false"; }

// Collects from the front end, the GL renderer and the emulated display one after another, then
// prints all of it as one flat object.
void handle_video_info(int32_t id, const char*) {
    const DiagFrontendLinks* fe = diag_frontend_links();
    int preset = 0, ref_lines = 0, requested = 0, hidpi = 0, win_w = 0, win_h = 0, px_w = 0, px_h = 0;
    fe->video_resolution_info(&preset, &ref_lines, &requested, &hidpi, &win_w, &win_h, &px_w, &px_h);
    GlScaleInfo si{};
    // The return value is printed as "gl" and also decides "alloc_scale", which is 0 without it.
    // The other fields of si are printed either way, so a reader should look at "gl" first.
    const int gl = gl_renderer_scale_info(&si);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int scale = gr_scale();
    int dyn = 0, dyn_level = 0, dyn_floor = 0, dyn_ceiling = 0;
    fe->dynres_summary(&dyn, &dyn_level, &dyn_floor, &dyn_ceiling);
    GlDynresStats st{};
    // The reply's "level" is st.scale, the figure held by the renderer itself, not the one from
    // the front end's summary.
    gl_renderer_dynres_stats(&st);
    DebugText t;
    if (!debug_text_open(&t, 4096)) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    // "internal_lines" multiplies the display height by a scale of at least 1: height 240 gives
    // 960 at scale 4 and still 240 at scale 0. "floor" is reported as 0 while dynamic resolution
    // is off. This part ends in a comma, so the next one has to follow.
    debug_text_put(
        &t,
        "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
        "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,"
        "\"texture_filter\":%d,\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,"
        "\"gl_swap_interval\":%d,\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,",
        id, dyn, st.scale, dyn ? dyn_floor : 0, gl ? si.dyn_ceiling : 0, debug_backend_name(debug_backend_kind()),
        preset, ref_lines, requested, scale, gr_texture_filter(),
        static_cast<unsigned>(scale > 1 ? scale : 1) * d.height, gl, si.device_dim, si.device_max_scale,
        gl_renderer_get_swap_interval(), si.clamp_reason, si.alloc_retries, si.budget_mib);
    // Closes the object opened above. Both parts share the 4096-byte block, so new fields must fit
    // in what is left of it.
    debug_text_put(
        &t,
        "\"fbo_w\":%d,\"fbo_h\":%d,\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,"
        "\"drawable_h\":%d,\"display_x\":%u,\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,"
        "\"windowed\":%d,\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,"
        "\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        si.surface_w, si.surface_h, hidpi, win_w, win_h, px_w, px_h, d.display_x, d.display_y, d.width, d.height,
        si.full_scale, si.hiw, si.tile_x, si.tile_w, si.tile_out_w, si.tile_out_h, si.tile_grows, si.tile_count,
        si.tile_mib);
    debug_text_send(&t);
}

void send_escaped_error(int32_t id, const char* text) {
    char escaped[512 * 6];
    debug_json_escape(text, escaped, sizeof escaped);
    debug_server_send_error(id, escaped);
}

// With no arguments this only reports. Otherwise it checks the request, applies it, and then
// reports the state that resulted.
void handle_hd_textures(int32_t id, const char* line) {
    const long replacements = json_get_num_or(line, "replacements", -1);
    const long dump = json_get_num_or(line, "dump", -1);
    const long reload = json_get_num_or(line, "reload", 0);
    GpuHdTextureDiag g{};
    gpu_hd_textures_get_diag(&g);
    // Testing against -1 instead of for a negative number lets a value such as -5 through to the
    // range check, where it is refused instead of being taken as absent.
    if (replacements != -1 || dump != -1 || reload != 0) {
        const auto flag_ok = [](long v) { return v >= -1 && v <= 1; };
        if (!flag_ok(replacements) || !flag_ok(dump)) {
            debug_server_send_error(id, "replacements and dump must be 0 or 1");
            return;
        }
        // A change works on the pack folder already configured, so without one there is nothing to
        // reconfigure or reload.
        if (!g.root || !g.root[0]) {
            debug_server_send_error(id, "no texture pack is configured; enable the mod and click Play");
            return;
        }
        char error[512] = "";
        // Changing "replacements" means configuring the session anew, with "dump" keeping its
        // present value unless given; "reload" is not looked at on this path.
        if (replacements != -1) {
            // The session is replaced, so the root is copied before it goes.
            char root[4096];
            std::snprintf(root, sizeof root, "%s", g.root);
            if (!gpu_hd_textures_configure(root, static_cast<int>(replacements),
                                           dump != -1 ? static_cast<int>(dump) : static_cast<int>(g.dump), error,
                                           sizeof error)) {
                send_escaped_error(id, error);
                return;
            }
        } else {
            // Dumping is switched before the reload, so the new dump setting stays in force even
            // when the reload then fails and an error is sent.
            if (dump != -1) gpu_hd_textures_set_dump_enabled(static_cast<int>(dump));
            if (reload != 0 && !gpu_hd_textures_reload(error, sizeof error)) {
                send_escaped_error(id, error);
                return;
            }
        }
        // Read again because the first reading describes the session before the change, and its
        // text pointers may belong to a session that is gone.
        gpu_hd_textures_get_diag(&g);
    }
    char root[8192], diagnostic[4096];
    debug_json_escape(g.root, root, sizeof root);
    debug_json_escape(g.diagnostic, diagnostic, sizeof diagnostic);
    // Each image a pack left out, counted by its reason.
    char left_out[512] = "";
    size_t at = 0;
    uint64_t total = 0;
    // Every reason ends in a comma because the total always follows: counts 2 and 1 end in
    // "total":3. snprintf returns the length it wanted, so left_out must be large enough for all
    // the keys and numbers; check its size when adding a reason.
    for (uint32_t r = 0; r < TEXTURE_SKIP_REASONS; ++r) {
        total += g.left_out[r];
        at += std::snprintf(left_out + at, sizeof left_out - at, "\"%s\":%llu,",
                            texture_skip_reason_key(TextureSkipReason(r)), static_cast<ull>(g.left_out[r]));
    }
    std::snprintf(left_out + at, sizeof left_out - at, "\"total\":%llu", static_cast<ull>(total));
    // Read once, so that the backend's name and the support flag in the reply speak of the same
    // backend.
    const int kind = debug_backend_kind();
    DebugText t;
    // Sized for both escaped texts at their fullest, 8192 and 4096 bytes, with 2048 for the keys,
    // the counters and the left_out list of up to 511 characters.
    if (!debug_text_open(&t, sizeof root + sizeof diagnostic + 2048)) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
                   "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,"
                   "\"draw_queries\":%llu,\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,"
                   "\"dumped_textures\":%llu,\"pending_dump_sources\":%llu,\"composition_hits\":%llu,"
                   "\"composition_builds\":%llu,\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,"
                   "\"decoded_images\":%llu,\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"left_out\":{%s},"
                   "\"diagnostic\":\"%s\"}",
                   id, root, tf(g.active), tf(g.replacements), tf(g.dump), static_cast<int>(g.format),
                   debug_backend_name(kind), tf(kind == 1), static_cast<ull>(g.replacement_count),
                   static_cast<ull>(g.draw_queries), static_cast<ull>(g.matched_draws), static_cast<ull>(g.ready_draws),
                   static_cast<ull>(g.applied_draws), static_cast<ull>(g.dumped_textures),
                   static_cast<ull>(g.pending_dump_sources), static_cast<ull>(g.composition_hits),
                   static_cast<ull>(g.composition_builds), static_cast<ull>(g.composition_pixels),
                   static_cast<ull>(g.gl_uploads), static_cast<ull>(g.gl_evictions), static_cast<ull>(g.decoded_images),
                   static_cast<ull>(g.decode_evictions), static_cast<ull>(g.decoded_bytes), left_out, diagnostic);
    debug_text_send(&t);
}

void handle_dynres(int32_t id, const char*) {
    char members[2048] = "";
    // The front end writes bare members without braces. The stand-alone "enabled":0 is needed when
    // it writes none, since the reply already has a comma waiting before them.
    if (diag_frontend_links()->dynres_status_json(members, sizeof members) <= 0 || !members[0])
        std::snprintf(members, sizeof members, "\"enabled\":0");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void handle_dynres_force(int32_t id, const char* line) {
    long scale = -1;
    // Zero is a real request here, the release, so a missing or unreadable scale has to be an
    // error and cannot default to 0.
    if (!json_get_num(line, "scale", &scale) || scale < 0) {
        debug_server_send_error(id, "need scale (0 releases)");
        return;
    }
    if (scale > 32) scale = 32;  // the renderer's largest scale; the controller clamps to its ceiling
    // A negative result means there is no running controller to force; otherwise it is the level
    // now in use, which can differ from the scale asked for.
    const int level = diag_frontend_links()->dynres_force(static_cast<int>(scale));
    if (level < 0) {
        debug_server_send_error(id, "dynamic resolution is not on");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

// FNV-1a 64 over every pixel of video memory, low byte first.
uint64_t vram_fingerprint() {
    uint64_t h = 0x14650FB0739D0383ull;
    // Covers 1024 by 512 pixels, 1048576 bytes, row by row. Position counts as well as content, so
    // two swapped pixels of different colour change the result.
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            const uint16_t p = gpu_vram_peek(x, y);
            h = (h ^ (p & 0xFFu)) * 0x100000001B3ull;
            // The pixel has 16 bits, so the shift alone leaves one byte and needs no mask.
            h = (h ^ (p >> 8)) * 0x100000001B3ull;
        }
    return h;
}

// Walks through the scales in "seq", for example "2,4,1", and after each step compares video
// memory with its state before the first. Changing the internal scale should leave the guest's
// pixels alone, so every difference is counted. The starting scale is put back at the end.
void handle_dynres_check(int32_t id, const char* line) {
    char seq[256];
    if (!json_get_str(line, "seq", seq, sizeof seq)) {
        debug_server_send_error(id, "need seq");
        return;
    }
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    // A ceiling of 1 or less leaves no other scale to step to, so the check would prove nothing.
    if (st.ceiling <= 1) {
        debug_server_send_error(id, "runtime scale steps are not available");
        return;
    }
    const int before = st.scale;
    // Each fingerprint follows such a sync, so that the pixels read include what the renderer has
    // drawn. Keep the two together.
    gl_renderer_sync_cpu();
    const uint64_t hash0 = vram_fingerprint();
    char steps[4096];
    size_t len = 0;
    int mismatches = 0;
    // Stopping at 3936 leaves 160 bytes for one more entry. Scales after that point are not tried
    // at all, so the entries in the reply show how far the check got.
    for (char* p = seq; *p && len < 3936;) {
        // Cuts the list in place by ending each item at its comma. "2,,4" gives a step to 0 in the
        // middle, as empty text reads as 0, while a trailing comma adds no step.
        char* end = std::strchr(p, ',');
        if (end) *end = '\0';
        const int to = static_cast<int>(std::strtol(p, nullptr, 10));
        const int ok = gl_renderer_step_internal_scale_now(to);
        // Read after the step, so "level" shows the scale really in force even when the step was
        // refused.
        gl_renderer_dynres_stats(&st);
        gl_renderer_sync_cpu();
        const bool same = vram_fingerprint() == hash0;
        if (!same) ++mismatches;
        const int n = std::snprintf(steps + len, sizeof steps - len,
                                    "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,"
                                    "\"ms\":%.3f,\"rects\":%d}",
                                    len ? "," : "", to, ok, st.scale, same ? 1 : 0, st.total_ms, st.rects_carried);
        // snprintf reports the wanted length, so the advance is capped to keep len on the
        // terminator inside the buffer.
        if (n > 0) len += static_cast<size_t>(n) < sizeof steps - len ? static_cast<size_t>(n) : sizeof steps - len - 1;
        if (!end) break;
        p = end + 1;
    }
    // Needed for an empty "seq": no step has written to the buffer, and this turns it into an
    // empty list.
    steps[len] = '\0';
    gl_renderer_step_internal_scale_now(before);
    gl_renderer_sync_cpu();
    // The way back is checked like a step, so three steps can give up to four mismatches.
    if (vram_fingerprint() != hash0) ++mismatches;
    gl_renderer_dynres_stats(&st);
    // "restored" is the scale in force after the return, not a yes or no; compare it with the
    // scale before the check.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[%s]}", id,
        static_cast<ull>(hash0), mismatches, st.scale, steps);
}

// Order does not matter to the handlers; each row pairs a command name with its function.
const DebugCommand kCommands[] = {
    {"video_info", handle_video_info},     {"hd_textures", handle_hd_textures},   {"dynres", handle_dynres},
    {"dynres_force", handle_dynres_force}, {"dynres_check", handle_dynres_check},
};

}  // namespace

// Holds a pointer to the table above, which is static and so lives as long as the program.
const DebugCommandFamily kDebugVideoCommands = {"video, HD textures and dynamic resolution", kCommands,
                                                sizeof kCommands / sizeof kCommands[0]};
