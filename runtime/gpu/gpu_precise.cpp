// Triangle size rejection and the precise, depth and perspective data handed to the backend.
#include <cstring>

#include "runtime/bus/mod_memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_pipeline.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/links/diag_links.h"

namespace {

bool native_wide_correction_applies() {
    return s_native_wide_projection_correction && ws_mode == 2 && !g_gpu_links.ws_present_native_43();
}

// Needs at least one value. The limit is exclusive: with 1024, a span of 1023 passes and 1024 does
// not.
bool span_ok(const int32_t* v, int n, int32_t limit) {
    int32_t lo = v[0], hi = v[0];
    for (int i = 1; i < n; ++i) {
        lo = v[i] < lo ? v[i] : lo;
        hi = v[i] > hi ? v[i] : hi;
    }
    return hi - lo < limit;
}

// A clamped 11-bit x agrees with a precise x that may lie beyond the clamp.
bool x_agrees(int32_t x, int32_t px) {
    // Precise values carry 16 fraction bits. An x of 1023 or -1024 may have been clamped, so
    // anything at or past that edge agrees; other values must match after the shift, which rounds
    // down, so -0.5 gives -1.
    if (x == 1023) return px >= (1023 << 16);
    if (x == -1024) return px < -(1023 << 16);
    return (px >> 16) == x;
}

// Accepts roughly -4096 to 4096 pixels in 16.16 form, which leaves headroom for the offsets added
// to the value later.
bool precise_x_in_range(int32_t px) { return px > (int32_t)0xF0000000u && px < 0x0FFFFFFF; }

}  // namespace

bool gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int a, int b) {
    // Vertex 1 is in both halves of a quad, so the caller names just the other two: a = 0, b = 2
    // tests vertices 0, 1, 2, and a = 2, b = 3 tests 2, 1, 3.
    int32_t x[3] = {xs[a], xs[1], xs[b]}, y[3] = {ys[a], ys[1], ys[b]};
    // The console does not draw polygons wider than 1023 or taller than 511 pixels. A triangle
    // within the limits is accepted here without further lookups.
    if (span_ok(x, 3, 1024) && span_ok(y, 3, 512)) return false;
    const GpuState& g = g_gpu;
    uint32_t src = g.gp0_cmd_source_addr;
    // An oversized triangle can be kept only if all of these hold, because the proof below needs a
    // source address and the result needs the hardware backend.
    if (!native_wide_correction_applies() || g_gpu_links.ws_nw_configured_offset() <= 0 || !gr_hardware() ||
        src == GPU_SOURCE_NONE)
        return true;
    uint32_t w0 = g.gp0_cmd_buf[0];
    // Words per vertex: position, plus one if textured (bit 26), plus one if shaded (bit 28). For
    // opcode 0x34 the stride is 3, so vertex 2 is at word 2 * 3 + 1 = 7.
    int stride = 1 + (int)((w0 >> 26) & 1) + (int)((w0 >> 28) & 1);
    const int points[3] = {a, 1, b};
    for (int i = 0; i < 3; ++i) {
        int idx = points[i] * stride + 1;
        uint32_t word = g.gp0_cmd_buf[idx & 15];
        int32_t px = 0, py = 0;
        uint16_t z = 0;
        // Each vertex needs a precise record for this address and word with a nonzero depth; one
        // miss rejects the triangle.
        if (!g_gpu_links.precision_load_word(src + 4u * (uint32_t)idx, word, &px, &py, &z) || z == 0) return true;
        // x may have been clamped, y may not: the precise y must match the packet and lie off both
        // clamp values. The size excess is then accepted as real wide geometry.
        if ((py >> 16) != y[i] || !precise_x_in_range(px) || y[i] == 1023 || y[i] == -1024 || !x_agrees(x[i], px))
            return true;
    }
    return false;
}

// Set by the renderer (gpu_set_pgxp_render_wanted).
static int s_pgxp_render_wanted;

// When this is 0, prepare_precise_triangle sends no depth values to the backend.
void gpu_set_pgxp_render_wanted(int wanted) { s_pgxp_render_wanted = wanted != 0; }

static void forward_fg_sources(const int idx[3], const int32_t* xs, const int32_t* ys) {
    const GpuState& g = g_gpu;
    GteFgCandidate cand[3][2];
    int n[3];
    for (int k = 0; k < 3; ++k) {
        std::memset(cand[k], 0, sizeof(cand[k]));
        // Looks up each vertex word and may get no, one or two candidates. The rest of the method
        // settles the vertices that got two.
        n[k] = g_gpu_links.fg_source_lookup(g.gp0_cmd_buf[idx[k] & 15], cand[k]);
    }
    GteFgCandidate chosen[3];
    for (int k = 0; k < 3; ++k) {
        // A vertex without a candidate, or with two and no settled neighbour, keeps this empty
        // record and is forwarded that way.
        chosen[k] = GteFgCandidate{};
        if (n[k] == 1) {
            chosen[k] = cand[k][0];
        } else if (n[k] == 2) {
            int partner = -1;
            bool picked = false;
            for (int o = 0; o < 3 && !picked; ++o) {
                // Just a vertex with exactly one candidate can help decide. The first of them
                // becomes the partner for the distance fallback, while the search for a shared
                // v[1] goes on through the others.
                if (o == k || n[o] != 1) continue;
                if (partner < 0) partner = o;
                for (int c = 0; c < 2; ++c)
                    if (cand[o][0].v[1] == cand[k][c].v[1]) {
                        chosen[k] = cand[k][c];
                        picked = true;
                        break;
                    }
            }
            if (!picked && partner >= 0) {
                // Neither shares an identity: the second only when strictly nearer to the
                // partner's distance key.
                int64_t key = (int32_t)cand[partner][0].v[4];
                // Worked in 64 bits because the difference of two 32-bit keys can overflow. With a
                // partner key of 500 and candidates at 480 and 510 the distances are 20 and 10, so
                // the second wins; a tie keeps the first.
                int64_t d0 = (int32_t)cand[k][0].v[4] - key, d1 = (int32_t)cand[k][1].v[4] - key;
                if (d0 < 0) d0 = -d0;
                if (d1 < 0) d1 = -d1;
                chosen[k] = d1 < d0 ? cand[k][1] : cand[k][0];
            }
        }
    }
    // Repacks the chosen records by field for the backend. v[1] served for matching alone and is
    // not passed on.
    uint32_t first[3], mid[9], sixth[3];
    for (int k = 0; k < 3; ++k) {
        first[k] = chosen[k].v[0];
        mid[3 * k] = chosen[k].v[2];
        mid[3 * k + 1] = chosen[k].v[3];
        mid[3 * k + 2] = chosen[k].v[4];
        sixth[k] = chosen[k].v[5];
    }
    gr_fg_source(first, mid, sixth, xs, ys);
}

void prepare_precise_triangle(int i0, int i1, int i2, const int32_t* xs, const int32_t* ys) {
    const GpuState& g = g_gpu;
    // i0 to i2 are word positions in the command buffer, whereas xs and ys are indexed 0 to 2 and
    // hold the final positions of the same three vertices.
    const int idx[3] = {i0, i1, i2};
    uint32_t src = g.gp0_cmd_source_addr;
    if (gr_hardware()) {
        int32_t dx[3], dy[3];
        for (int k = 0; k < 3; ++k) parse_vertex(g.gp0_cmd_buf[idx[k] & 15], &dx[k], &dy[k]);
        // Measured on the raw packet vertices. A triangle over the normal limits that still
        // reached this point was kept by the wide recovery, and the backend is told so.
        bool wide = native_wide_correction_applies() && (!span_ok(dx, 3, 1024) || !span_ok(dy, 3, 512));
        gr_note_wide_triangle_recovery(wide ? 1 : 0);
        int fg = gr_frame_generation() != 0;
        // Source tracking follows the backend's frame generation setting; the link is called just
        // when the two differ.
        if (fg != (g_gpu_links.fg_source_enabled() != 0)) g_gpu_links.fg_source_set(fg);
        if (g_gpu_links.fg_source_enabled()) forward_fg_sources(idx, xs, ys);
    }
    bool pgxp_wanted = s_pgxp_render_wanted != 0;
    // Clears the perspective and depth left by the previous triangle, so they cannot carry over
    // when nothing is found for this one.
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    if (pgxp_wanted) gr_set_depth_triangle(0, 0.0f, 0.0f, 0.0f);

    bool geometry = g_gpu_links.geometry_correction_enabled() != 0;
    bool nw = s_native_wide_projection_correction != 0;
    if (geometry || nw) {
        int32_t fx[3], fy[3];
        uint16_t z[3] = {0, 0, 0};
        int found = 0;
        bool improved = false;
        PgxpTriangleDetail rec{};
        bool recovery = native_wide_correction_applies() && g_gpu_links.ws_nw_configured_offset() > 0;
        for (int k = 0; k < 3; ++k) {
            uint32_t word = g.gp0_cmd_buf[idx[k] & 15];
            int32_t x, y;
            parse_vertex(word, &x, &y);
            // Without a source address the lookup still runs, with an all-ones address and the
            // packet word as its other key.
            uint32_t addr = src == GPU_SOURCE_NONE ? 0xFFFFFFFFu : src + 4u * (uint32_t)idx[k];
            // Starts from the packet's whole-pixel position in 16.16 form, which stays in use if
            // no precise value is found. The shift is done unsigned because x and y can be
            // negative.
            int32_t px = (int32_t)((uint32_t)x << 16), py = (int32_t)((uint32_t)y << 16);
            uint16_t depth = 0;
            int how = 0;
            if (geometry) {
                int32_t qx, qy;
                uint16_t qz = 0;
                how = g_gpu_links.get_precise_vertex(addr, word, x, y, &qx, &qy, &qz);
                if (how) {
                    px = qx;
                    py = qy;
                    depth = qz;
                    ++found;
                }
            }
            // A clamped x has lost its real position, so it is fetched from the precise record. It
            // is replaced only if y matches and the value lies beyond the clamp, 1024.0 or more on
            // the right or under -1024.0 on the left; y itself is kept.
            if (nw && recovery && src != GPU_SOURCE_NONE && (x == 1023 || x == -1024)) {
                int32_t wx, wy;
                uint16_t wz = 0;
                if (g_gpu_links.precision_load_word(addr, word, &wx, &wy, &wz) && wz != 0 && precise_x_in_range(wx) &&
                    (wy >> 16) == y && (x == 1023 ? wx >= (1024 << 16) : wx < -(1024 << 16))) {
                    px = wx;
                    s_native_wide_projection_vertices++;
                    improved = true;
                }
            }
            // Carries the change between packet and final position over to the precise value. With
            // x = 100, xs = 420 and a precise x of 100.25, the result is 420.25.
            fx[k] = px + (int32_t)((uint32_t)(xs[k] - x) << 16);
            fy[k] = py + (int32_t)((uint32_t)(ys[k] - y) << 16);
            z[k] = depth;
            rec.found[k] = (uint8_t)how;
            rec.word_index[k] = (uint8_t)idx[k];
            rec.x[k] = (int16_t)x;
            rec.y[k] = (int16_t)y;
            rec.word[k] = word;
            rec.precise_x[k] = fx[k];
            rec.precise_y[k] = fy[k];
            rec.depth[k] = depth;
        }
        if (geometry) {
            g_gpu_links.note_triangle(found);
            rec.frame = (uint32_t)s_frame_count;
            rec.source = src;
            rec.opcode = (uint8_t)(g.gp0_cmd_buf[0] >> 24);
            g_gpu_links.note_triangle_detail(&rec);
        }
        // Depth is used for all three vertices or for none.
        bool depths = z[0] && z[1] && z[2] && pgxp_wanted;
        // One improved vertex is enough; the others go along with their whole-pixel positions.
        if (found > 0 || improved || depths) {
            gr_set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
            if (depths) gr_set_depth_triangle(1, (float)z[0], (float)z[1], (float)z[2]);
            return;
        }
    }
    // Must be reached when nothing was found, or the precise positions of an earlier triangle
    // would stay switched on.
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

void prepare_texture_triangle(int i0, int i1, int i2) {
    const GpuState& g = g_gpu;
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    // Counters in s_texcorr: 0 calls, 1 corrected, 2 switched off, 3 no source address, 4 a vertex
    // without usable depth. Perspective was cleared just above, so each early return leaves it
    // off.
    s_texcorr[0]++;
    if (!s_texture_correction_enabled) {
        s_texcorr[2]++;
        return;
    }
    uint32_t src = g.gp0_cmd_source_addr;
    if (src == GPU_SOURCE_NONE) {
        s_texcorr[3]++;
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float w[3];
    for (int k = 0; k < 3; ++k) {
        uint32_t key = psx_gpu_packet_key(src + 4u * (uint32_t)idx[k]);
        int32_t px, py;
        uint16_t z = 0;
        // A single vertex without depth abandons the correction for the whole triangle. The zero
        // test also protects the division below.
        if (!g_gpu_links.precision_load_word(key, g.gp0_cmd_buf[idx[k] & 15], &px, &py, &z) || z == 0) {
            s_texcorr[4]++;
            return;
        }
        w[k] = 1.0f / (float)z;
    }
    // Scales by the largest value, so the nearest vertex gets 1. Depths 100, 200 and 400 give
    // 0.01, 0.005 and 0.0025, sent as 1, 0.5 and 0.25.
    float m = w[0] > w[1] ? w[0] : w[1];
    m = w[2] > m ? w[2] : m;
    if (m > 0.0f) {
        gr_set_perspective_triangle(1, w[0] / m, w[1] / m, w[2] / m);
        s_texcorr[1]++;
    }
}
