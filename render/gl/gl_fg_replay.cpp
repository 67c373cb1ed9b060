// Frame generation's redraw: a real frame's draw list executed again through the backend, its
// triangles moved to where the camera fit places them at the in-between moment.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/effects/reprojection.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_reproject.h"
#include "render/gl/gl_rth.h"

namespace {

// Makes room for three x and three y values per triangle, with one triangle to spare: n = 100 asks
// for 1212 bytes, or 303 floats, in each array. Contents are kept when it grows.
bool pxy_grow(uint32_t n) {
    GlFgRing& r = g_fgr;
    if (n <= r.pxy_cap && r.px && r.py) return true;
    void* x = std::realloc(r.px, 12ull * n + 12);
    // Stored at once, because a successful realloc has released the old block even if the second
    // one fails. On failure the capacity keeps its old value, which both blocks still satisfy.
    if (x) r.px = static_cast<float*>(x);
    void* y = std::realloc(r.py, 12ull * n + 12);
    if (y) r.py = static_cast<float*>(y);
    if (!x || !y) return false;
    r.pxy_cap = n;
    return true;
}

// Called after a triangle is drawn and also when one is skipped; otherwise the precise positions
// or depth set for it would be applied to the next one.
void forget_one_shot() {
    GlRenderer& s = g_glr;
    clear_one_shot();
    s.pc_valid = s.pq_valid = s.projected_uv_valid = s.pz_valid = 0;
}

// A placed position the backend can take: finite and inside the 16.16 range.
bool usable(float v) { return std::isfinite(v) && std::fabs(v) < 32768.0f; }

struct Pos {
    float x[3], y[3];
};

// Draws one recorded triangle with its positions replaced by p, which is in image coordinates with
// the display's corner already added. Colours and texture data stay as recorded.
void draw_triangle(int op, const uint8_t* payload, uint32_t bytes, const Pos& p) {
    if (op == RTOP_PROJECTED_TRIANGLE) {
        // 24 doubles take 192 bytes and the six words after them 24, which makes 216.
        if (bytes < 216) return;
        double tri[24];
        uint32_t tail[6];
        std::memcpy(tri, payload, sizeof tri);
        std::memcpy(tail, payload + 192, sizeof tail);
        // The record holds clip positions: the screen position times w.
        for (int k = 0; k < 3; ++k) {
            // The third double of a vertex is its w: a screen x of 100 with w = 2 is stored as
            // 200, and the later division gives 100 again.
            tri[8 * k] = (double)p.x[k] * tri[8 * k + 2];
            tri[8 * k + 1] = (double)p.y[k] * tri[8 * k + 2];
        }
        gl_renderer_draw_projected_triangle(tri, (uint16_t)tail[0], (uint16_t)tail[1], (uint16_t)tail[2],
                                            (int)tail[3], (int)tail[4], (int)tail[5]);
        return;
    }
    // Where each vertex's x sits in the payload; y follows it.
    int at[3];
    // Offsets count 32-bit words and differ by what a vertex carries: two words when flat, three
    // with a colour, four with texture coordinates, five with both.
    switch (op) {
    case RTOP_DRAW_FLAT_TRIANGLE:
        at[0] = 0, at[1] = 2, at[2] = 4;
        break;
    case RTOP_DRAW_GOURAUD_TRIANGLE:
        at[0] = 0, at[1] = 3, at[2] = 6;
        break;
    case RTOP_DRAW_TEXTURED_TRIANGLE:
        at[0] = 0, at[1] = 4, at[2] = 8;
        break;
    default:
        at[0] = 0, at[1] = 5, at[2] = 10;
        break;
    }
    uint32_t w[19] = {};
    std::memcpy(w, payload, bytes < sizeof w ? bytes : sizeof w);
    // Stays true when all six coordinates are whole and no depth is set for the triangle; the
    // rounded positions then say everything and the precise record is left out.
    bool whole = !g_glr.pz_valid;
    int32_t q[6];
    for (int k = 0; k < 3; ++k) {
        // Rounds halves upwards: 10.5 becomes 11 and 10.25 becomes 10, and either one makes the
        // triangle need the precise record.
        const float rx = std::floor(p.x[k] + 0.5f), ry = std::floor(p.y[k] + 0.5f);
        whole = whole && rx == p.x[k] && ry == p.y[k];
        w[at[k]] = (uint32_t)(int32_t)rx;
        w[at[k] + 1] = (uint32_t)(int32_t)ry;
        // Fixed point with 16 fraction bits: 100.5 becomes 6586368.
        q[2 * k] = (int32_t)std::lrintf(p.x[k] * 65536.0f);
        q[2 * k + 1] = (int32_t)std::lrintf(p.y[k] * 65536.0f);
    }
    if (!whole) {
        const uint32_t precise[7] = {1, (uint32_t)q[0], (uint32_t)q[1], (uint32_t)q[2], (uint32_t)q[3], (uint32_t)q[4],
                                     (uint32_t)q[5]};
        // Has to go before the triangle, since it applies to the next one dispatched.
        gl_rth_dispatch(RTOP_SET_PRECISE_TRIANGLE, precise, sizeof precise);
    }
    gl_rth_dispatch(op, w, bytes);
}

// Over a warped picture only what moves on its own is drawn: per view, from the triangle after
// the first one the camera placed, small textured objects at their own interpolated places.
bool object_position(int op, const FgPrim* prims, uint32_t pi, const FgVertPlace* verts, double f,
                     uint32_t* opened, Pos* p) {
    if (!verts) return false;
    const FgVertPlace* vp = verts + 3ull * pi;
    // The first vertex with a known view decides for the triangle. Views 0 to 3 have their own
    // bit, and all others share bit 4.
    const int view = vp[0].view >= 0 ? vp[0].view : (vp[1].view >= 0 ? vp[1].view : vp[2].view);
    const uint32_t bit = 1u << (view >= 0 && view < 4 ? view : 4);
    // The triangle that opens a view is itself not drawn; it is part of the scene the warp already
    // shows.
    if (!(*opened & bit)) {
        for (int k = 0; k < 3; ++k)
            if (vp[k].kind == FG_PLACE_CAMERA) *opened |= bit;
        return false;
    }
    if (op != RTOP_DRAW_TEXTURED_TRIANGLE && op != RTOP_DRAW_SHADED_TEXTURED_TRIANGLE && op != RTOP_PROJECTED_TRIANGLE)
        return false;
    if (!rp_is_car(prims, pi)) return false;
    const FgPrim& pr = prims[pi];
    float lo_x = pr.sx[0], hi_x = pr.sx[0], lo_y = pr.sy[0], hi_y = pr.sy[0];
    for (int k = 1; k < 3; ++k) {
        lo_x = std::fmin(lo_x, pr.sx[k]), hi_x = std::fmax(hi_x, pr.sx[k]);
        lo_y = std::fmin(lo_y, pr.sy[k]), hi_y = std::fmax(hi_y, pr.sy[k]);
    }
    // Measured on the recorded positions, so a triangle's size test does not change with the
    // phase.
    if (hi_x - lo_x > 96 || hi_y - lo_y > 64) return false;
    return rp_object_place(&pr, vp, (float)f, p->x, p->y) != 0;
}

}  // namespace

void gl_fg_replay(const FgSlot* other, const FgSlot* base, double f, uint32_t wide_fbo) {
    GlFgRing& r = g_fgr;
    GlRenderer& s = g_glr;
    // edge_fill reads these after the replay, so margins of an earlier frame must not remain when
    // no camera placement happens.
    std::memset(r.margin, 0, sizeof r.margin);
    const uint32_t n = base->prims.count;
    const bool objects_only = g_rp.objects_only != 0;
    bool placed = false, needles = false;
    // The placements are three per triangle; an array too small for this list is ignored, and the
    // recorded positions are used.
    const FgVertPlace* verts = r.verts && r.verts_cap >= 3ull * n ? r.verts : nullptr;
    if (objects_only) {
        // Small moving 2D elements move between their two places.
        if (other && g_rp.needle && g_rp.needle_n == n && pxy_grow(n)) {
            for (uint32_t i = 0; i < n; ++i)
                for (int k = 0; k < 3; ++k) r.px[3 * i + k] = base->prims.p[i].sx[k], r.py[3 * i + k] = base->prims.p[i].sy[k];
            fg_hud_lerp(&base->prims, &other->prims, 1 - f, r.px, r.py, 24.0f);
            needles = true;
        }
    } else if (verts && pxy_grow(n)) {
        // Camera placement comes first and fills both arrays; the 2D elements are then moved over
        // it towards their place in the other frame.
        fg_cam_place(&base->prims, &g_fg.fit, r.verts, f, r.px, r.py, r.margin);
        if (other) fg_hud_lerp(&base->prims, &other->prims, 1 - f, r.px, r.py, 24.0f);
        placed = true;
    }
    uint32_t opened = 0;  // views whose first camera-placed triangle went by
    const FgState& st = base->state;
    const bool wide_here = st.v[18] != 0 && st.v[19] == base->x;
    gl_fg_state_apply(&st, wide_here ? wide_fbo : 0);
    const int bx = base->x, by = base->y, bw = base->w, bh = base->h;
    bool drawn = false;
    for (uint32_t i = 0; i < base->nrec; ++i) {
        // A record is a 16-bit operation, 16-bit flags, a 32-bit payload size and the payload. It
        // is read with memcpy since the buffer promises no alignment.
        const uint8_t* rec = base->rec + base->off[i];
        uint16_t head[2];
        uint32_t bytes;
        std::memcpy(head, rec, 4);
        std::memcpy(&bytes, rec + 4, 4);
        const int op = head[0], flags = head[1];
        const uint8_t* payload = rec + 8;
        uint32_t w[8] = {};
        std::memcpy(w, payload, bytes < sizeof w ? bytes : sizeof w);
        // Flags of 13, binary 1101, give x_prim 1, x_tagged 0 and x_backdrop 3.
        g_rth.x_prim = flags & 1;
        g_rth.x_tagged = (flags >> 1) & 1;
        g_rth.x_backdrop = (flags >> 2) & 3;
        // Whether the current draw area touches the display. The area's right and bottom edges are
        // inclusive, the display's end is not. Over a warped picture it is false, which leaves out
        // rectangles and lines.
        const bool inside = !objects_only && s.area_x2 >= bx && s.area_x1 < bx + bw && s.area_y2 >= by && s.area_y1 < by + bh;
        switch (op) {
        case RTOP_SET_PRECISE_TRIANGLE:
            break;  // the replay sets its own
        case RTOP_FILL_RECT: {
            // A fill before anything inside the display is the frame's clear: the picture under
            // the redraw stays.
            const int x = (int32_t)w[0], y = (int32_t)w[1], fw = (int32_t)w[2], fh = (int32_t)w[3];
            if (drawn && !objects_only && x < bx + bw && x + fw > bx && y < by + bh && y + fh > by) gl_rth_dispatch(op, payload, bytes);
            break;
        }
        case RTOP_DRAW_FLAT_TRIANGLE:
        case RTOP_DRAW_GOURAUD_TRIANGLE:
        case RTOP_DRAW_TEXTURED_TRIANGLE:
        case RTOP_DRAW_SHADED_TEXTURED_TRIANGLE:
        case RTOP_PROJECTED_TRIANGLE: {
            // Maps the record to its triangle in the list. A record without one cannot be placed,
            // so it is skipped together with its one-shot data.
            const int32_t pi = i < base->map_cap && base->map ? base->map[i] : -1;
            if (pi < 0 || (uint32_t)pi >= n) {
                forget_one_shot();
                break;
            }
            const FgPrim& pr = base->prims.p[pi];
            Pos p;
            bool ok = true;
            // Marked elements have their interpolated place already and bypass the tests for
            // objects.
            if (needles && g_rp.needle[pi]) {
                for (int k = 0; k < 3; ++k) p.x[k] = r.px[3 * pi + k], p.y[k] = r.py[3 * pi + k];
            } else if (objects_only) {
                ok = object_position(op, base->prims.p, (uint32_t)pi, verts, f, &opened, &p);
            } else {
                for (int k = 0; k < 3; ++k) {
                    p.x[k] = placed ? r.px[3 * pi + k] : pr.sx[k];
                    p.y[k] = placed ? r.py[3 * pi + k] : pr.sy[k];
                }
            }
            for (int k = 0; ok && k < 3; ++k) ok = usable(p.x[k]) && usable(p.y[k]);
            if (!ok) {
                forget_one_shot();
                break;
            }
            // Positions so far are relative to the display's corner, while the backend draws in
            // image coordinates.
            for (int k = 0; k < 3; ++k) p.x[k] += (float)bx, p.y[k] += (float)by;
            draw_triangle(op, payload, bytes, p);
            forget_one_shot();
            drawn = true;
            break;
        }
        case RTOP_DRAW_FLAT_RECT:
        case RTOP_DRAW_TEXTURED_RECT:
        case RTOP_DRAW_TEXTURED_RECT_SCALED:
        case RTOP_DRAW_LINE:
        case RTOP_DRAW_SHADED_LINE:
            if (inside) {
                gl_rth_dispatch(op, payload, bytes);
                drawn = true;
            }
            break;
        case RTOP_WIDE_SET_TARGET:
            flush_batches(SITE_PRESENT);
            s.wide_cur = wide_fbo && (int32_t)w[0] == bx ? wide_fbo : 0;
            s.wide_cur_base = (int32_t)w[0];
            break;
        case RTOP_WIDE_DISABLE_TARGET:
            flush_batches(SITE_PRESENT);
            s.wide_cur = 0;
            break;
        case RTOP_WIDE_CLEAR:
        case RTOP_WIDE_CLEAR_MARGINS:
            // A clear for another base line has no target here, and over a warped picture it would
            // erase the result.
            if (wide_fbo && (int32_t)w[0] == bx && !objects_only) gl_rth_dispatch(op, payload, bytes);
            break;
        default:
            // Other records run as recorded, with objects_only set too, because later triangles
            // depend on the state they leave.
            gl_rth_dispatch(op, payload, bytes);
            break;
        }
    }
    g_rth.x_prim = 0;
    flush_batches(SITE_PRESENT);
}
