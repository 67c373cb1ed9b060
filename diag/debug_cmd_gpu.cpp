// GPU, geometry correction and PGXP commands: the display and draw registers with the GP0
// counters and the widescreen layer's record, the correction and PGXP counters, the PGXP
// switches with the OpenGL renderer's depth statistics, and the PGXP rings and shadows.
#include <cstdlib>
#include <cstring>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "render/gl/gl_renderer.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/json_out.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_report.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/gte/pgxp.h"

namespace {

using ull = unsigned long long;

void handle_gpu_state(int32_t id, const char*) {
    // The structures and counters are zeroed before their queries, so a field a query leaves alone
    // prints as 0 instead of stray stack contents.
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    int hx1 = 0, hx2 = 0, vy1 = 0, vy2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&hx1, &hx2, &vy1, &vy2, &hres1, &hres2);
    GpuDrawAreaInfo a{};
    gpu_get_draw_area(&a);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    const uint32_t gpustat = gpu_read_gpustat();
    char buf[4096];
    JsonOut o = json_out(buf, sizeof buf);
    // Keys and arguments pair up by position alone, so a field must be added to both in the same
    // place, with a cast that fits its conversion. depth prints 24 or 15, depth24 the flag itself.
    o.add(
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
        "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,"
        "\"hres2\":%u,"
        "\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%"
        "llu,"
        "\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
        "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
        id, (int)d.display_x, (int)d.display_y, (int)d.width, (int)d.height, d.screen_offset_y, d.depth24 ? 24 : 15,
        (int)d.depth24, (int)d.disabled, (uint32_t)hx1, (uint32_t)hx2, (uint32_t)vy1, (uint32_t)vy2, (uint32_t)hres1,
        (uint32_t)hres2, gpustat, (ull)gpu_get_gp0_count(), (ull)nop, (ull)fill, (ull)draw, (ull)env, (ull)copy,
        (uint32_t)a.left, (uint32_t)a.top, (uint32_t)a.right, (uint32_t)a.bottom, a.offset_x, a.offset_y, split,
        left_age, right_age);
    // Opens the ws object, which stays open through the next four pieces. Each piece but the last
    // ends with a comma, so the backdrop must stay last.
    o.add(
        "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,\"view_left\":%d,"
        "\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,\"cur_frame\":%llu,"
        "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
        "\"last_ovh_frame\":%u,",
        w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.squash[0],
        w.squash[1], w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right, w.view_shift, w.view_padding[0],
        w.view_padding[1], w.bg2d_generations, (ull)w.cur_frame, w.last_tag_frame, w.last_3d_frame, w.gte_verts,
        w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame);
    o.add(
        "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,\"candidates\":%llu,\"transforms\":"
        "%llu},",
        w.auto_ui.configured, w.auto_ui.in_place, w.auto_ui.dense, (uint32_t)w.auto_ui.ot_rank,
        (ull)w.auto_ui.candidates, (ull)w.auto_ui.transforms);
    o.add(
        "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_"
        "keep\":%llu,"
        "\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},",
        (ull)w.aspect_cone.calls, (ull)w.aspect_cone.identity_43, (ull)w.aspect_cone.vanilla_keep,
        (ull)w.aspect_cone.visible_keep, (ull)w.aspect_cone.guard_keep, (ull)w.aspect_cone.hysteresis_keep,
        (ull)w.aspect_cone.outside_reject, (ull)w.aspect_cone.queue_reject, w.aspect_cone.queue_highwater[0],
        w.aspect_cone.queue_highwater[1], w.aspect_cone.queue_highwater[2]);
    o.add("\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},",
          (ull)w.terrain_angle.calls, (ull)w.terrain_angle.identity_43, w.terrain_angle.max_vanilla,
          w.terrain_angle.max_widened);
    // The three braces at the end close backdrop, ws and the reply. The member is short_ because
    // short is a C++ keyword.
    o.add(
        "\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,"
        "\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,\"evaluations\":%llu,\"short_frames\":%"
        "llu}}}",
        w.backdrop.veto, w.backdrop.eval_frame, w.backdrop.rects, w.backdrop.full, w.backdrop.short_, w.backdrop.x[0],
        w.backdrop.x[1], w.backdrop.reveal, (uint32_t)w.backdrop.canon_pct, (uint32_t)w.backdrop.left_pct,
        (uint32_t)w.backdrop.right_pct, w.backdrop.last_short, (ull)w.backdrop.evaluations,
        (ull)w.backdrop.short_frames);
    debug_server_send_text(o.buf, o.len);
}

void handle_geom_correction(int32_t id, const char*) {
    uint32_t lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    // Slots are attempts, armed, no_correction, no_source and no_depth, in that order, as the
    // reply below names them.
    uint64_t tc[5] = {};
    gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    PGXPStats st{};
    pgxp_get_stats(&st);
    char buf[2048];
    JsonOut o = json_out(buf, sizeof buf);
    // Leaves the pgxp object open after culling, so the loop below can go on adding counters to
    // it.
    o.add(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
        "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
        "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
        "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,\"preserve_projection\":%"
        "d,"
        "\"culling\":%d",
        id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits,
        (uint32_t)gpu_texture_correction_hits(), (ull)tc[0], (ull)tc[1], (ull)tc[2], (ull)tc[3], (ull)tc[4], lookups,
        unrecorded, ambiguous, pgxp_enabled(), pgxp_cpu_mode(), (double)pgxp_tolerance(), pgxp_position_fallback(),
        pgxp_preserve_projection(), pgxp_culling());
    // Counters before PGXP_ST_WORD_LOOKUPS land in pgxp itself, that one and the later ones in the
    // nested word object. A new counter's place in the enumeration thus decides where it is
    // reported.
    for (int i = 0; i < PGXP_ST_COUNT; ++i) {
        if (i == PGXP_ST_WORD_LOOKUPS) o.add(",\"word\":{");
        o.add("%s\"%s\":%llu", i == PGXP_ST_WORD_LOOKUPS ? "" : ",", pgxp_stat_key(i), (ull)st.v[i]);
    }
    // Closes word, pgxp and the reply, which balances only because the loop has passed
    // PGXP_ST_WORD_LOOKUPS.
    o.add("}}}");
    debug_server_send_text(o.buf, o.len);
}

// The tolerance key: a decimal number, else nothing.
bool tolerance_arg(const char* line, float* out) {
    char text[64];
    if (!json_get_str(line, "tolerance", text, sizeof text)) return false;
    const char c = text[0];
    // Judged by the first character, so empty text, "abc" and "+2" are refused and the setting
    // stays. strtod would turn "abc" into 0, which looks like a real value. After an accepted
    // start it reads as far as it can: "1.5x" gives 1.5.
    if (!(c == '-' || c == '.' || (c >= '0' && c <= '9'))) return false;
    *out = static_cast<float>(std::strtod(text, nullptr));
    return true;
}

void handle_pgxp(int32_t id, const char* line) {
    // -1 stands for an absent key, here and for the switches below: absent or negative leaves the
    // setting alone, 0 turns it off and a positive number turns it on.
    const long geometry = json_get_num_or(line, "geometry", -1);
    const long texture = json_get_num_or(line, "texture", -1);
    // Geometry goes first, because the texture call after it has to see the new geometry setting.
    if (geometry >= 0) gte_geometry_correction_set(geometry != 0);
    // Whether PGXP runs follows both switches: set texture again when only geometry changed.
    if (texture >= 0)
        gpu_texture_correction_set(texture != 0);
    else if (geometry >= 0)
        gpu_texture_correction_set(gpu_texture_correction_enabled());
    const long cpu = json_get_num_or(line, "cpu_mode", -1);
    if (cpu >= 0) pgxp_set_cpu_mode(cpu != 0);
    const long fallback = json_get_num_or(line, "position_fallback", -1);
    if (fallback >= 0) pgxp_set_position_fallback(fallback != 0);
    const long preserve = json_get_num_or(line, "preserve_projection", -1);
    if (preserve >= 0) pgxp_set_preserve_projection(preserve != 0);
    const long culling = json_get_num_or(line, "culling", -1);
    if (culling >= 0) pgxp_set_culling(culling != 0);
    float tolerance = 0;
    if (tolerance_arg(line, &tolerance)) pgxp_set_tolerance(tolerance);
    // Fetched after the switches have been applied, and the reply's getters run later still, so
    // the answer shows the new settings. reasons holds config, area, fill, threshold and present
    // in that order.
    uint64_t depth_tris = 0, depth_clears = 0, seam_tris = 0, reasons[5] = {};
    gl_renderer_pgxp_render_stats(&depth_tris, &depth_clears, &seam_tris);
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,\"depth_tris\":%"
        "llu,"
        "\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,\"area\":%llu,\"fill\":%llu,"
        "\"threshold\":%llu,\"present\":%llu}}",
        id, pgxp_enabled(), pgxp_cpu_mode(), (double)pgxp_tolerance(), pgxp_position_fallback(),
        pgxp_preserve_projection(), pgxp_culling(), (uint32_t)pgxp_test_suppress_depth(), pgxp_test_active(),
        gl_renderer_get_pgxp_depth(), (ull)depth_tris, (ull)depth_clears, (ull)seam_tris, (ull)reasons[0],
        (ull)reasons[1], (ull)reasons[2], (ull)reasons[3], (ull)reasons[4]);
}

// Walks a ring newest first collecting up to `count` sequence numbers that `keep` passes; the
// caller lists them in reverse, oldest first. Null when the selection cannot be had.
template <class Keep>
uint64_t* select_newest(uint64_t total, uint32_t capacity, long count, Keep keep, long* found) {
    // Room for the full count, not for the number found. The caller owns the block and must free
    // it, also when nothing was found.
    auto* seqs = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * (size_t)count));
    *found = 0;
    if (!seqs) return nullptr;
    // Older records have been overwritten: with total 10 and capacity 8 the walk goes from
    // sequence 9 down to 2. With total or capacity 0 it makes no step, so neither total - 1 nor
    // the modulo is reached.
    const uint64_t visit = total < capacity ? total : capacity;
    for (uint64_t k = 0; k < visit && *found < count; ++k) {
        const uint64_t seq = total - 1 - k;
        // keep is given the slot in the ring, while the sequence number is stored; the caller
        // takes the modulo again to find the record.
        if (keep(seq % capacity)) seqs[(*found)++] = seq;
    }
    return seqs;
}

void handle_pgxp_tri_ring(int32_t id, const char* line) {
    const long frame = json_get_num_or(line, "frame", -1);
    const long pass = json_get_num_or(line, "pass", -1);
    // Only the presence of x0 turns the box test on; the other corners alone have no effect. Once
    // on, a corner left out stays at -2048 or 2047.
    const bool box = debug_request_find(debug_request_of(line), "x0") != nullptr;
    const long x0 = json_get_num_or(line, "x0", -2048), y0 = json_get_num_or(line, "y0", -2048);
    const long x1 = json_get_num_or(line, "x1", 2047), y1 = json_get_num_or(line, "y1", 2047);
    const long count = json_get_count(line, "count", 4096, 16384);
    const void* base = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_tri_ring(&base, &capacity);
    const auto* ring = static_cast<const PgxpTriangleDetail*>(base);
    auto keep = [&](uint64_t slot) {
        const PgxpTriangleDetail& r = ring[slot];
        if (frame >= 0 && r.frame != (uint32_t)frame) return false;
        if (pass >= 0 && r.pass != (uint8_t)pass) return false;
        if (!box) return true;
        // One vertex inside the box is enough, edges included. A triangle that covers the box with
        // all its vertices outside is not selected.
        for (int v = 0; v < 3; ++v)
            if (x0 <= r.x[v] && r.x[v] <= x1 && y0 <= r.y[v] && r.y[v] <= y1) return true;
        return false;
    };
    long n = 0;
    // Without a ring a one-element block stands in, so a null seqs can still be read as a failed
    // allocation, and the reply is an empty list rather than an error.
    uint64_t* seqs = ring && capacity ? select_newest(total, capacity, count, keep, &n)
                                      : static_cast<uint64_t*>(std::malloc(sizeof(uint64_t)));
    DebugText t{};
    // 400 bytes for each triangle found plus 256. When only the text block fails, seqs is still
    // held and has to be freed here.
    if (!seqs || !debug_text_open(&t, (size_t)n * 400 + 256)) {
        std::free(seqs);
        debug_server_send_error(id, "oom");
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%ld,\"tris\":[", id, (ull)total, n);
    // Backwards, because the selection is newest first. The first entry written is therefore n -
    // 1, the one that takes no comma.
    for (long i = n - 1; i >= 0; --i) {
        const PgxpTriangleDetail& r = ring[seqs[i] % capacity];
        debug_text_put(&t, "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                       i == n - 1 ? "" : ",", (ull)seqs[i], r.frame, r.source, r.opcode, r.pass);
        for (int v = 0; v < 3; ++v)
            debug_text_put(&t, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", r.word_index[v], r.word[v], r.x[v],
                           r.y[v], r.precise_x[v], r.precise_y[v], r.found[v], r.depth[v]);
        debug_text_put(&t, "]}");
    }
    debug_text_put(&t, "]}");
    std::free(seqs);
    debug_text_send(&t);
}

void handle_pgxp_store_ring(int32_t id, const char* line) {
    const PGXPStoreTrace* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_store_ring(&ring, &capacity);
    // Here a missing ring is an error, unlike in the triangle command, which answers with an empty
    // list.
    if (!ring) {
        debug_server_send_error(id, "pgxp store ring not allocated (engine never armed)");
        return;
    }
    // hi is exclusive: addr_lo 0x1000 with addr_hi 0x1010 takes the stores at 0x1000 to 0x100F.
    uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    json_get_addr(line, "addr_lo", &lo);
    json_get_addr(line, "addr_hi", &hi);
    // by_pc remembers whether the key was given, since 0 in pc could not tell an absent key from
    // address 0.
    const bool by_pc = json_get_addr(line, "pc", &pc);
    const long frame = json_get_num_or(line, "frame", -1);
    const long count = json_get_count(line, "count", 1024, 65536);
    auto keep = [&](uint64_t slot) {
        const PGXPStoreTrace& r = ring[slot];
        return (frame < 0 || r.frame == (uint32_t)frame) && lo <= r.address && r.address < hi && (!by_pc || r.pc == pc);
    };
    long n = 0;
    uint64_t* seqs = select_newest(total, capacity, count, keep, &n);
    DebugText t{};
    if (!seqs || !debug_text_open(&t, (size_t)n * 200 + 256)) {
        std::free(seqs);
        debug_server_send_error(id, "oom");
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%ld,\"stores\":[", id, (ull)total, n);
    for (long i = n - 1; i >= 0; --i) {
        const PGXPStoreTrace& r = ring[seqs[i] % capacity];
        debug_text_put(
            &t,
            "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\",\"reg\":%u,"
            "\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
            i == n - 1 ? "" : ",", (ull)r.seq, r.frame, r.pc, r.address, r.value, r.opcode, r.src_reg, r.src_current,
            r.src_flags, r.mem_flags, r.x, r.y);
    }
    debug_text_put(&t, "]}");
    std::free(seqs);
    debug_text_send(&t);
}

// Guest memory that has shadows: main RAM (through its mask), the two mod windows and the
// scratchpad; any other address ends the list.
bool shadow_memory(uint32_t address) {
    // Dropping the segment bits makes 0x80010000 and 0xA0010000 the same address, 0x00010000. The
    // scratchpad is 1 KiB, so 0x1F8003FC passes and 0x1F800400 does not.
    const uint32_t phys = address & 0x1FFFFFFFu;
    return phys < 0x01000000u || (phys >= 0x1F000000u && phys <= 0x1F0FFFFFu) ||
           (phys >= 0x1F800000u && phys < 0x1F800400u);
}

void handle_pgxp_shadow(int32_t id, const char* line) {
    // Starts as an empty string so the comparisons work without the key. Anything other than gpr
    // or gte means memory.
    char space[16] = "";
    json_get_str(line, "space", space, sizeof space);
    const int kind = std::strcmp(space, "gpr") == 0 ? 1 : std::strcmp(space, "gte") == 0 ? 2 : 0;
    uint32_t key = 0;
    if (kind == 0)
        json_get_addr(line, "addr", &key);
    else
        key = static_cast<uint32_t>(json_get_num_or(line, "index", 0));
    const long count = json_get_count(line, "count", 1, 256);
    // Static, so the 28800 bytes are not on the stack; one buffer serves all calls, so the handler
    // must not run twice at the same time.
    static char buf[28800];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true,\"slots\":[", id);
    // Memory goes by words, registers by index: from 0x80010000 the keys are 0x80010000,
    // 0x80010004 and so on. A new entry is begun only with at least 129 bytes of the buffer left.
    for (long i = 0; i < count && o.len <= 28671; ++i, key += kind == 0 ? 4 : 1) {
        // Tested at each step, since a run that starts in RAM can pass its end; the slots found so
        // far are still sent.
        if (kind == 0 && !shadow_memory(key)) break;
        int live = 0;
        uint32_t raw = 0, flags = 0;
        int32_t x = 0, y = 0, z = 0;
        if (!pgxp_debug_shadow(kind, key, &live, &raw, &flags, &x, &y, &z)) break;
        o.add("%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
              i ? "," : "", key, live, raw, flags, x, y, (uint32_t)z);
    }
    o.add("]}");
    debug_server_send_text(o.buf, o.len);
}

const char* miss_reason(uint8_t reason) {
    static const char* const kNames[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    // Guards the table of five names; a value above 4 prints the same question mark as 0.
    return reason <= 4 ? kNames[reason] : "?";
}

void handle_pgxp_miss_ring(int32_t id, const char* line) {
    long count = json_get_num_or(line, "count", 256);
    if (count < 0) count = 0;
    const PGXPWordMiss* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_word_miss_ring(&ring, &capacity);
    // count is bounded by what was written and then by the ring's size; there is no fixed upper
    // limit.
    uint64_t k = (uint64_t)count < total ? (uint64_t)count : total;
    if (k > capacity) k = capacity;
    // With k at 0 the loop below never touches the ring, so a ring that was not made gives an
    // empty list.
    if (!ring) k = 0;
    DebugText t{};
    if (!debug_text_open_or_fail(id, &t, (size_t)k * 160 + 256, "oom")) return;
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (ull)total);
    // No filter means no selection list: the newest k sequence numbers are consecutive. With total
    // 1000 and k 256 they run from 744 to 999, oldest first.
    for (uint64_t seq = total - k; seq < total; ++seq) {
        const PGXPWordMiss& r = ring[seq % capacity];
        debug_text_put(
            &t,
            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,\"live\":%u,"
            "\"reason\":\"%s\"}",
            seq == total - k ? "" : ",", (ull)r.seq, r.address, r.word, r.raw, r.flags, r.current,
            miss_reason(r.reason));
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

const DebugCommand kCommands[] = {
    {"gpu_state", handle_gpu_state},
    {"geom_correction", handle_geom_correction},
    {"pgxp", handle_pgxp},
    {"pgxp_tri_ring", handle_pgxp_tri_ring},
    {"pgxp_store_ring", handle_pgxp_store_ring},
    {"pgxp_shadow", handle_pgxp_shadow},
    {"pgxp_miss_ring", handle_pgxp_miss_ring},
};

}  // namespace

// The handlers sit in the unnamed namespace, so code outside reaches them only through the table
// this object points to.
const DebugCommandFamily kDebugGpuCommands = {"GPU, geometry correction and PGXP", kCommands,
                                              sizeof kCommands / sizeof kCommands[0]};
