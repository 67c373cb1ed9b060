// Frame generation's reprojection: the newer real frame's picture is warped per view by the
// fitted camera motion, pixel cells lifted to their depth from a map the frame's own triangles
// draw; 2D elements keep the real picture, small moving ones show the other frame's, and
// objects that move on their own are left to the redraw.
#include "render/gl/gl_reproject.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/effects/reprojection.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_reproject_shaders.h"
#include "render/gl/gl_rth.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/gpu/thread/render_ring.h"

// Keeps pictures of up to two scenes and redraws one of them as seen a fraction of a frame away,
// through a grid of cells moved by the fitted camera. gl_rp_capture copies a finished scene into
// one of two entries; fg_reproject finds the base frame's entry, builds a depth map and an index
// buffer from that frame's recorded triangles when its key changes, then draws the warp into the
// caller's target. Programs and buffers are made on first use by rp_resources and live in g_rp
// with everything else. A result of 0 from fg_reproject means no warp was drawn and the caller has
// to produce the frame another way.
GlReproject g_rp;

namespace {

// The handle is zeroed even when the GL entry point is not loaded, so a later call does nothing
// and rp_resources sees the program as not built.
void delete_program(GLuint* p) {
    if (*p && p_glDeleteProgram) p_glDeleteProgram(*p);
    *p = 0;
}

// An index of -1 marks the entry as holding no scene, and the zero size makes the next capture
// into it allocate a new texture.
void entry_free(int e) {
    GlReproject& R = g_rp;
    free_fbo_tex(&R.ls_fbo[e], &R.ls_tex[e]);
    R.ls_w[e] = R.ls_h[e] = R.ls_S[e] = 0;
    R.ls_li[e] = -1;
}

// Key 0 cannot match a key of fg_reproject, which includes a width of at least 1, so the next warp
// builds the map again. The cell target goes too, because its size follows that of the depth map.
void depth_free() {
    GlReproject& R = g_rp;
    free_fbo_tex(&R.zfbo, &R.ztex);
    free_fbo_tex(&R.cfbo, &R.ctex);
    R.zw = R.zh = 0;
    R.cw = R.ch = 0;
    R.key = 0;
    R.n_whole = R.n_cells = 0;
    R.base_copy = 0;
}

// A size change makes the next samples of the generation cost unrepresentative.
void cold(int n) {
    g_fg.cost.clamp = g_fg.reproject;
    fg_cost_cold(&g_fg.cost, n);
}

double ms_since(uint64_t t0) { return (double)(rt_now_ns() - t0) * 1e-6; }

// An op that is neither a triangle here nor a rectangle in is_rect adds nothing to the depth map:
// both passes of depth_vertices skip it.
bool is_triangle(int op) {
    return op == RTOP_DRAW_FLAT_TRIANGLE || op == RTOP_DRAW_GOURAUD_TRIANGLE || op == RTOP_DRAW_TEXTURED_TRIANGLE ||
           op == RTOP_DRAW_SHADED_TEXTURED_TRIANGLE || op == RTOP_PROJECTED_TRIANGLE;
}

bool is_rect(int op) {
    return op == RTOP_DRAW_FLAT_RECT || op == RTOP_DRAW_TEXTURED_RECT || op == RTOP_DRAW_TEXTURED_RECT_SCALED;
}

// The first view any of the record's vertices was placed in, -1 none.
int record_view(const FgVertPlace* vp) {
    for (int k = 0; k < 3; ++k)
        if (vp[k].view >= 0) return vp[k].view;
    return -1;
}

// The area is held as {x0, y0, x1, y1}, so {0, 0, 320, 240} gives 76800. An unknown view gives 0,
// which fails the callers' comparison with any positive threshold.
float view_area(const FgCamFit& fit, int v) {
    if (v < 0 || (uint32_t)v >= fit.views || v >= FG_MAX_VIEWS) return 0;
    const float* a = fit.view[v].area;
    return (a[2] - a[0]) * (a[3] - a[1]);
}

// Walks a slot's records in their recorded order. A record starts with the op in its first 16-bit
// word, has its payload length at byte 4 and its payload at byte 8; memcpy avoids any alignment
// demand on the buffer. The callback gets -1 as primitive index when the record has no mapping or
// the mapping lies beyond the primitive count, so it must test the index before use.
template <typename F>
void each_record(const FgSlot& s, F&& fn) {
    for (uint32_t i = 0; i < s.nrec; ++i) {
        const uint8_t* rec = s.rec + s.off[i];
        uint16_t head[2];
        uint32_t bytes;
        std::memcpy(head, rec, 4);
        std::memcpy(&bytes, rec + 4, 4);
        const int32_t pi = s.map && i < s.map_cap ? s.map[i] : -1;
        fn(i, (int)head[0], rec + 8, bytes, pi >= 0 && (uint32_t)pi < s.prims.count ? pi : -1);
    }
}

// Positions are doubled because the depth map has two texels per native pixel each way; pad moves
// x alone. With pad 4, a vertex at (10, 20) lands on (28, 40). False means the vertex list could
// not take the vertex.
bool push_triangle(RpVerts* l, const FgPrim& p, float pad, const float iz[3], float cls, float view) {
    for (int k = 0; k < 3; ++k)
        if (!rp_push_vertex(l, 2 * (p.sx[k] + pad), 2 * p.sy[k], iz[k], cls, view)) return false;
    return true;
}

// The payload's first four words are read as x, y, width and height, and words a short payload
// lacks stay 0. With small_only, a rectangle over 160 wide or 120 high is left out but still
// reports success, since false stops the whole build. A 16 x 8 rectangle at (330, 20) in a slot at
// (320, 0) with pad 0 covers (20, 40) to (52, 56).
bool push_rect(RpVerts* l, const uint8_t* payload, uint32_t bytes, const FgSlot& s, float pad, bool small_only) {
    int32_t w[4] = {};
    std::memcpy(w, payload, bytes < sizeof w ? bytes : sizeof w);
    if (small_only && (w[2] > 160 || w[3] > 120)) return true;
    const float x0 = (float)(w[0] - s.x) + pad, y0 = (float)(w[1] - s.y);
    return rp_push_quad(l, 2 * x0, 2 * y0, 2 * (x0 + (float)w[2]), 2 * (y0 + (float)w[3]));
}

// Static scenery gets its inverse depth and view; everything the warp must not move is marked.
bool depth_vertices(const FgSlot& base, const FgSlot* other, float pad, float A, const float views[4][4]) {
    GlReproject& R = g_rp;
    const GlFgRing& r = g_fgr;
    const FgCamFit& fit = g_fg.fit;
    const uint32_t n = base.prims.count;
    // Vertex placements are used when the array covers three per primitive. Otherwise no triangle
    // counts as static and the warp has no scenery to move.
    const FgVertPlace* verts = r.verts && r.verts_cap >= 3ull * n ? r.verts : nullptr;
    R.verts.n = 0;
    bool ok = true;
    // First pass: every mapped triangle and every rectangle goes in with its class, in recorded
    // order, so what the frame drew later also comes later in the map. Once a push fails, the
    // remaining records are skipped.
    each_record(base, [&](uint32_t, int op, const uint8_t* payload, uint32_t bytes, int pi) {
        if (!ok) return;
        if (is_rect(op)) {
            ok = push_rect(&R.verts, payload, bytes, base, pad, false);
            return;
        }
        if (!is_triangle(op) || pi < 0) return;
        const FgPrim& p = base.prims.p[pi];
        const FgVertPlace* vp = verts ? verts + 3 * pi : nullptr;
        bool fixed = vp != nullptr;
        int car = -1;
        // All three vertices must be placed by the camera, or by an object that is not a car, in
        // the same view and at a depth of at least 1, which also keeps the division below well
        // defined. The car test runs at most once per triangle, on the first vertex that needs it.
        for (int k = 0; fixed && k < 3; ++k) {
            bool eligible = vp[k].kind == FG_PLACE_CAMERA;
            if (vp[k].kind == FG_PLACE_OBJECT) {
                if (car < 0) car = rp_is_car(base.prims.p, (uint32_t)pi);
                eligible = car == 0;
            }
            fixed = eligible && p.v[k][2] >= 1 && vp[k].view == vp[0].view;
        }
        const int v = vp ? vp[0].view : -1;
        // The view must also be one of the four the shader receives, have a usable centre and fit,
        // and reach the area threshold A. A single failed condition sends the triangle to the
        // marked classes below.
        fixed = fixed && v >= 0 && v < 4 && views[v][3] == 1 && (uint32_t)v < fit.views && fit.view[v].ok &&
                view_area(fit, v) >= A;
        if (fixed) {
            // Inverse depth, unlike depth, varies linearly across the screen on a flat surface, so
            // interpolating between the corners stays exact. A depth of 500 is stored as 0.002.
            const float iz[3] = {1 / p.v[0][2], 1 / p.v[1][2], 1 / p.v[2][2]};
            ok = push_triangle(&R.verts, p, pad, iz, RP_CLASS_STATIC, (float)v);
            return;
        }
        // A triangle with a key that has no view, or a view large enough, counts as moving. One in
        // a small view, or one without keys, becomes a needle when fg_hud_match flagged it, and
        // otherwise keeps the real picture.
        const bool keyed = p.key[0] || p.key[1] || p.key[2];
        const int rv = vp ? record_view(vp) : -1;
        float cls = RP_CLASS_KEEP;
        if (keyed && (rv < 0 || view_area(fit, rv) >= A))
            cls = RP_CLASS_MOVING;
        else if (R.needle && (uint32_t)pi < R.needle_n && R.needle[pi])
            cls = RP_CLASS_NEEDLE;
        const float iz[3] = {0, 0, 0};
        ok = push_triangle(&R.verts, p, pad, iz, cls, 0);
    });
    // 2D elements of either frame keep the base picture at both places.
    const FgSlot* slots[2] = {&base, other};
    // Second pass, appended after the first so that its marks are drawn over the scenery. The
    // other frame is added because its 2D elements may stand elsewhere; its pad is corrected for a
    // different wide offset, so pad 48 with offsets 56 and 48 becomes 56.
    for (int si = 0; si < 2 && ok; ++si) {
        const FgSlot* s = slots[si];
        if (!s || !s->valid || !s->nrec) continue;
        const float pd = si == 0 ? pad : pad + (float)(s->wide_off - base.wide_off);
        each_record(*s, [&](uint32_t, int op, const uint8_t* payload, uint32_t bytes, int pi) {
            if (!ok) return;
            if (is_rect(op)) {
                ok = push_rect(&R.verts, payload, bytes, *s, pd, true);
                return;
            }
            if (!is_triangle(op) || pi < 0) return;
            // The base frame's needles already have their own class from the first pass, and a
            // keep mark drawn on top would hide it.
            if (si == 0 && R.needle && (uint32_t)pi < R.needle_n && R.needle[pi]) return;
            const FgPrim& p = s->prims.p[pi];
            float lo_x = p.sx[0], hi_x = p.sx[0], lo_y = p.sy[0], hi_y = p.sy[0];
            for (int k = 1; k < 3; ++k) {
                lo_x = p.sx[k] < lo_x ? p.sx[k] : lo_x, hi_x = p.sx[k] > hi_x ? p.sx[k] : hi_x;
                lo_y = p.sy[k] < lo_y ? p.sy[k] : lo_y, hi_y = p.sy[k] > hi_y ? p.sy[k] : hi_y;
            }
            const bool keyless = !p.key[0] && !p.key[1] && !p.key[2];
            const float aw = p.area[2] - p.area[0], ah = p.area[3] - p.area[1];
            // Two cases are kept: triangles without keys whose bounds fit in 160 x 120, and
            // triangles whose drawing area is not empty but smaller than A. An empty drawing area
            // does not count as small.
            if ((keyless && hi_x - lo_x <= 160 && hi_y - lo_y <= 120) || (aw > 0 && ah > 0 && aw * ah < A)) {
                const float iz[3] = {0, 0, 0};
                ok = push_triangle(&R.verts, p, pd, iz, RP_CLASS_KEEP, 0);
            }
        });
    }
    return ok;
}

// Fills one flag per base primitive, which depth_vertices reads, so it has to run first. The extra
// byte keeps the allocation from being empty when there are no primitives, and a failed realloc
// leaves the old array and its capacity as they were.
bool needles(const FgSlot& base, const FgSlot* other) {
    GlReproject& R = g_rp;
    const uint32_t n = base.prims.count;
    if (n + 1 > R.needle_cap) {
        void* p = std::realloc(R.needle, n + 1);
        if (!p) return false;
        R.needle = static_cast<uint8_t*>(p);
        R.needle_cap = n + 1;
    }
    std::memset(R.needle, 0, n + 1);
    fg_hud_match(&base.prims, other && other->valid ? &other->prims : nullptr, 24.0f, R.needle);
    R.needle_n = n;
    return true;
}

// On failure the old block stays valid and owned by the caller, with its capacity unchanged.
// Blocks do not shrink here; rp_free gives them back.
bool grow(void** p, size_t* cap, size_t bytes) {
    if (bytes <= *cap) return true;
    void* q = std::realloc(*p, bytes);
    if (!q) return false;
    *p = q;
    *cap = bytes;
    return true;
}

// Which cells of the depth map's picture the warp draws, and which blocks of them it may draw
// whole; 0 when the cells could not be judged, leaving every cell to the warp's own test.
bool judge_cells(int width, int rows) {
    GlReproject& R = g_rp;
    const size_t bytes = (size_t)width * (size_t)rows * 4;
    if (width != R.cw || rows != R.ch || !R.cfbo) {
        free_fbo_tex(&R.cfbo, &R.ctex);
        R.cw = R.ch = 0;
        R.ctex = make_tex(GL_RGBA8, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
        if (!make_fbo(&R.cfbo, R.ctex, 0)) {
            // Clears the failed framebuffer by hand, then lets free_fbo_tex release the texture
            // that was already made.
            if (R.cfbo) p_glDeleteFramebuffers(1, &R.cfbo);
            R.cfbo = 0;
            free_fbo_tex(&R.cfbo, &R.ctex);
            return false;
        }
        R.cw = width, R.ch = rows;
    }
    // The buffer must hold four bytes per cell before the read below writes to it: 307200 bytes
    // for 320 x 240 cells.
    void* buf = R.cells;
    if (!grow(&buf, &R.cells_cap, bytes)) return false;
    R.cells = static_cast<uint8_t*>(buf);
    // fg_reproject saves its texture bindings only after the depth map is built, so the active
    // unit and the binding of unit 1 have to be put back here.
    GLint active = GL_TEXTURE0, held = 0;
    p_glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    p_glActiveTexture(GL_TEXTURE1);
    p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &held);
    p_glBindTexture(GL_TEXTURE_2D, R.ztex);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, R.cfbo);
    p_glViewport(0, 0, width, rows);
    p_glUseProgram(R.cprog);
    if (R.c_uZ >= 0) p_glUniform1i(R.c_uZ, 1);
    if (R.c_uZsize >= 0) p_glUniform2f(R.c_uZsize, 2.0f * (float)width, 2.0f * (float)rows);
    if (R.c_uZs >= 0) p_glUniform1f(R.c_uZs, 2.0f);
    if (R.c_uBlock >= 0) p_glUniform1i(R.c_uBlock, RP_BLOCK);
    p_glBindVertexArray(R.evao);
    // The vertex array has no attributes enabled, so the vertex shader has to place the three
    // corners itself. Core profile still demands that a vertex array be bound.
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    // Waits for the depth map once; the pair's in-between frames then draw only what they need.
    p_glReadPixels(0, 0, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, R.cells);
    p_glBindTexture(GL_TEXTURE_2D, (GLuint)held);
    p_glActiveTexture((GLenum)active);
    return true;
}

// The warp's index buffer for the depth map just drawn: a block whose cells are all drawn and
// lie on one plane of inverse depth is drawn as one cell between its corners, which puts its
// pixels where its cells would put them; such a block of 4 x 4 or 2 x 2 blocks is drawn as one
// the same way, so a picture of one plane is a few hundred triangles, not thousands. The cells of
// other blocks keep one pixel each, so edges and depth steps stay as sharp as they were.
bool sort_cells(int width, int rows) {
    GlReproject& R = g_rp;
    const bool judged = judge_cells(width, rows);
    // Six indices per cell is the worst case, and a merged block replaces many cells with six, so
    // the buffer cannot overflow. For 320 x 240 cells this is 460800 indices or 1843200 bytes.
    const size_t most = (size_t)width * (size_t)rows * 6 * sizeof(uint32_t);
    void* buf = R.idx;
    if (!grow(&buf, &R.idx_cap, most)) return false;
    R.idx = static_cast<uint32_t*>(buf);
    // A row of cells has one more grid vertex than it has cells; fg_reproject passes the same
    // width + 1 to the shader as u_grid.
    const uint32_t gw = (uint32_t)width + 1, B = RP_BLOCK, W = (uint32_t)width, H = (uint32_t)rows;
    const uint8_t* c = R.cells;
    auto bits = [&](uint32_t x, uint32_t y) { return c[4 * ((size_t)y * W + x)]; };
    // The plain copy of the base picture is allowed only when the cells were judged and none of
    // them must hold the picture in front of the warp.
    bool keeps = !judged;
    for (uint32_t i = 0; judged && i < W * H && !keeps; ++i) keeps = (c[4 * i] & RP_CELL_KEEPS) != 0;
    R.base_copy = !keeps;
    // A block of `size` cells at (x0, y0), `level` 0 for RP_BLOCK: every cell drawn, on its plane.
    auto whole = [&](uint32_t x0, uint32_t y0, uint32_t size, int level) {
        if (!judged || x0 + size > W || y0 + size > H) return false;
        const uint8_t need = (uint8_t)(RP_CELL_DRAWN | (RP_CELL_PLANE << level));
        for (uint32_t y = y0; y < y0 + size; ++y)
            for (uint32_t x = x0; x < x0 + size; ++x)
                if ((bits(x, y) & need) != need) return false;
        return true;
    };
    // With 321 vertices per row, the cell at vertex 0 becomes 0, 1, 321 and 1, 322, 321. OpenGL
    // takes flat values from a triangle's last vertex by default, so changing this order would
    // change the value a cell gets.
    auto quad = [](uint32_t* q, uint32_t o, uint32_t dx, uint32_t dy) {
        // Both triangles end at the corner (0, 1), whose vertex gives a cell its flat value.
        q[0] = o, q[1] = o + dx, q[2] = o + dy;
        q[3] = o + dx, q[4] = o + dy + dx, q[5] = o + dy;
    };
    const uint32_t bw = (W + B - 1) / B, bh = (H + B - 1) / B;
    // Blocks of RP_BLOCK cells drawn whole, alone or within a larger block.
    std::vector<uint8_t> done((size_t)bw * bh, 0);
    uint32_t* q = R.idx;
    // Tries the largest block first and splits it into quarters when it is not whole. At level 0
    // it gives up without marking the block, which leaves it to the cell loop below.
    auto place = [&](auto&& self, uint32_t x0, uint32_t y0, int level) -> void {
        const uint32_t size = B << level;
        if (whole(x0, y0, size, level)) {
            quad(q, y0 * gw + x0, size, size * gw), q += 6;
            for (uint32_t y = y0 / B; y < (y0 + size) / B; ++y)
                for (uint32_t x = x0 / B; x < (x0 + size) / B; ++x) done[(size_t)y * bw + x] = 1;
            return;
        }
        if (level == 0) return;
        const uint32_t half = size / 2;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t x = x0 + (k & 1) * half, y = y0 + (k >> 1) * half;
            if (x < W && y < H) self(self, x, y, level - 1);
        }
    };
    const uint32_t top = B << RP_LEVELS;
    for (uint32_t y = 0; y < H; y += top)
        for (uint32_t x = 0; x < W; x += top) place(place, x, y, RP_LEVELS);
    // Both counts are indices, not quads: 50 merged blocks give 300, and the single cells then
    // start at byte 1200 of the buffer.
    R.n_whole = (uint32_t)(q - R.idx);
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            if (done[(size_t)by * bw + bx]) continue;
            const uint32_t y1 = (by + 1) * B < H ? (by + 1) * B : H;
            const uint32_t x1 = (bx + 1) * B < W ? (bx + 1) * B : W;
            // Unjudged cells are all drawn, which costs more triangles but leaves the decision to
            // the warp's own test.
            for (uint32_t y = by * B; y < y1; ++y)
                for (uint32_t x = bx * B; x < x1; ++x)
                    if (!judged || (bits(x, y) & RP_CELL_DRAWN)) quad(q, y * gw + x, 1, gw), q += 6;
        }
    R.n_cells = (uint32_t)(q - R.idx) - R.n_whole;
    if (!R.ibo) p_glGenBuffers(1, &R.ibo);
    p_glBindVertexArray(R.evao);
    // The element buffer binding belongs to the vertex array, so it is made while evao is bound,
    // and later draws need to bind evao alone.
    p_glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, R.ibo);
    p_glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)((q - R.idx) * sizeof(uint32_t)), R.idx, GL_STREAM_DRAW);
    p_glBindVertexArray(0);
    return true;
}

// Makes the depth map and the index buffer for one base frame. The caller has already turned
// scissor, blending and stencil off, and must bind its own target afterwards, since this leaves
// another framebuffer bound.
bool build_depth(const FgSlot& base, const FgSlot* other, int width, int rows, float pad, float A,
                 const float views[4][4], uint64_t key, uint64_t t0) {
    GlReproject& R = g_rp;
    const int zw = 2 * width, zh = 2 * rows;
    if (zw != R.zw || zh != R.zh || !R.zfbo) {
        depth_free();
        cold(3);
        R.ztex = make_tex(GL_RGBA32F, zw, zh, GL_RGBA, GL_FLOAT, GL_NEAREST);
        if (!make_fbo(&R.zfbo, R.ztex, 0)) {
            if (R.zfbo) p_glDeleteFramebuffers(1, &R.zfbo);
            depth_free();
            return false;
        }
        R.zw = zw, R.zh = zh;
    }
    // The needle flags come before the vertices, which are classified by them.
    if (!needles(base, other) || !depth_vertices(base, other, pad, A, views)) return false;
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, R.zfbo);
    p_glViewport(0, 0, zw, zh);
    p_glClearColor(0, 0, 0, 0);
    p_glClear(GL_COLOR_BUFFER_BIT);
    // Without any vertices the cleared map still goes through the cell sort, so the index buffer
    // matches the map.
    if (R.verts.n) {
        p_glBindBuffer(GL_ARRAY_BUFFER, R.vbo);
        // Five floats per vertex, the 20-byte stride that rp_resources gives the vertex array.
        p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(R.verts.n * 5 * sizeof(float)), R.verts.v, GL_STREAM_DRAW);
        p_glBindBuffer(GL_ARRAY_BUFFER, 0);
        p_glUseProgram(R.zprog);
        if (R.z_uSize >= 0) p_glUniform2f(R.z_uSize, (float)zw, (float)zh);
        p_glBindVertexArray(R.vao);
        p_glDrawArrays(GL_TRIANGLES, 0, (GLsizei)R.verts.n);
        p_glBindVertexArray(0);
        p_glUseProgram(0);
    }
    if (!sort_cells(width, rows)) return false;
    // The key is stored once everything has succeeded, so a failed build is tried again on the
    // next call with the same key.
    R.key = key;
    R.zn.store((uint32_t)R.verts.n);
    // Counted from the start of fg_reproject, so the time includes the wait for the cell
    // read-back.
    R.t_z.store((float)ms_since(t0));
    return true;
}

GLint loc(GLuint prog, const char* name) { return p_glGetUniformLocation(prog, name); }

}  // namespace

// The warp program doubles as the sign that everything is built, which makes later calls cheap. If
// any program fails, or refuse_build skips them, all four are dropped and reprojection is switched
// off. glUniform4fv is required because the views and matrices are passed through it.
int rp_resources(void) {
    GlReproject& R = g_rp;
    if (R.wprog) return 1;
    cold(4);
    if (!R.refuse_build) {
        R.rprog = build_program_ex(GLSH_RP_FULL_VS, GLSH_RP_RESOLVE_FS, 0);
        R.zprog = build_program_ex(GLSH_RP_DEPTH_VS, GLSH_RP_DEPTH_FS, 0);
        R.wprog = build_program_ex(GLSH_RP_WARP_VS, GLSH_RP_WARP_FS, 0);
        R.cprog = build_program_ex(GLSH_RP_FULL_VS, GLSH_RP_CELLS_FS, 0);
    }
    if (!R.rprog || !R.zprog || !R.wprog || !R.cprog || !p_glUniform4fv) {
        delete_program(&R.rprog);
        delete_program(&R.zprog);
        delete_program(&R.wprog);
        delete_program(&R.cprog);
        g_fg.reproject = 0;  // the redraw for good
        return 0;
    }
    R.z_uSize = loc(R.zprog, "u_size");
    const GLuint w = R.wprog;
    R.w_uZ = loc(w, "u_z"), R.w_uZsize = loc(w, "u_zsize"), R.w_uZs = loc(w, "u_zs"), R.w_uGrid = loc(w, "u_grid");
    R.w_uSize = loc(w, "u_size"), R.w_uOx = loc(w, "u_ox"), R.w_uView = loc(w, "u_view"), R.w_uM = loc(w, "u_M");
    R.w_uWhole = loc(w, "u_whole");
    R.w_uSrc = loc(w, "u_src"), R.w_uSrcOrg = loc(w, "u_srcorg"), R.w_uS = loc(w, "u_S"), R.w_uDbg = loc(w, "u_dbg");
    const GLuint r = R.rprog;
    R.r_uSrc = loc(r, "u_src"), R.r_uZ = loc(r, "u_z"), R.r_uZsize = loc(r, "u_zsize"), R.r_uOrg = loc(r, "u_org");
    R.r_uSrcOrg = loc(r, "u_srcorg"), R.r_uS = loc(r, "u_S"), R.r_uPrev = loc(r, "u_prev");
    R.r_uHasPrev = loc(r, "u_has_prev"), R.r_uDbg = loc(r, "u_dbg");
    const GLuint c = R.cprog;
    R.c_uZ = loc(c, "u_z"), R.c_uZsize = loc(c, "u_zsize"), R.c_uZs = loc(c, "u_zs"), R.c_uBlock = loc(c, "u_block");
    const char* dbg = env_get("PSX_RP_DEBUG");
    // Any value other than 0 also keeps fg_reproject off its copy shortcut, so the resolve shader
    // runs and can show its debug output.
    R.dbg = dbg ? (int)std::strtol(dbg, nullptr, 10) : 0;
    R.noprev = env_switch_read("PSX_RP_NOPREV", false) ? 1 : 0;
    p_glGenBuffers(1, &R.vbo);
    p_glGenVertexArrays(1, &R.vao);
    p_glBindVertexArray(R.vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, R.vbo);
    // Location 0 takes the first four floats of a vertex and location 1 the fifth, at byte 16.
    p_glEnableVertexAttribArray(0);
    p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
    p_glEnableVertexAttribArray(1);
    p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Left without attributes on purpose of its use: the full-screen passes need none, and the
    // warp works from vertex indices and the bound textures.
    p_glGenVertexArrays(1, &R.evao);
    return 1;
}

// Needs the context to be current, as it deletes GL objects. Without one it returns before
// releasing anything, the CPU arrays included.
void rp_free(void) {
    GlReproject& R = g_rp;
    if (!g_glr.ctx) return;
    entry_free(0);
    entry_free(1);
    depth_free();
    if (R.vbo) p_glDeleteBuffers(1, &R.vbo);
    if (R.vao) p_glDeleteVertexArrays(1, &R.vao);
    if (R.evao) p_glDeleteVertexArrays(1, &R.evao);
    if (R.ibo) p_glDeleteBuffers(1, &R.ibo);
    R.vbo = R.vao = R.evao = R.ibo = 0;
    delete_program(&R.rprog);
    delete_program(&R.zprog);
    delete_program(&R.wprog);
    delete_program(&R.cprog);
    rp_verts_free(&R.verts);
    std::free(R.idx);
    std::free(R.cells);
    R.idx = nullptr, R.cells = nullptr;
    R.idx_cap = R.cells_cap = 0;
    std::free(R.needle);
    R.needle = nullptr;
    R.needle_n = R.needle_cap = 0;
}

// Drops the GL names without deleting them, as fits names whose context is gone; deleting them
// could hit objects of whichever context is current now. The CPU arrays and their capacities
// remain usable, and the cleared warp program makes rp_resources build everything again.
void gl_rp_forget_gl() {
    GlReproject& R = g_rp;
    R.zprog = R.wprog = R.rprog = R.cprog = 0;
    R.vbo = R.vao = R.evao = R.ibo = 0;
    R.n_whole = R.n_cells = 0;
    R.base_copy = 0;
    for (int e = 0; e < 2; ++e) {
        R.ls_fbo[e] = R.ls_tex[e] = 0;
        R.ls_w[e] = R.ls_h[e] = R.ls_S[e] = 0;
        R.ls_li[e] = -1;
    }
    R.zfbo = R.ztex = 0;
    R.zw = R.zh = 0;
    R.cfbo = R.ctex = 0;
    R.cw = R.ch = 0;
    R.key = 0;
}

// Each value is loaded on its own, so a reader on another thread may see numbers from two
// different frames.
void rp_stats(ReprojectionStats* out) {
    const GlReproject& R = g_rp;
    out->t_z_ms = R.t_z.load();
    out->t_w_ms = R.t_w.load();
    out->zn = R.zn.load();
    out->frames = R.frames.load();
    out->fallbacks = R.fallbacks.load();
}

// Answers 0 when the placements do not reach the triangle's third vertex; index 10 needs room for
// 33. The index must belong to the frame whose placements are in g_fgr.
int rp_is_car(const FgPrim* records, uint32_t index) {
    const GlFgRing& r = g_fgr;
    if (!r.verts || r.verts_cap < 3ull * index + 3) return 0;
    return rp_car_test(records, r.verts, &g_fg.fit, index);
}

// The sign test matters because empty entries hold -1, which a negative index would otherwise
// match.
int gl_rp_has_scene(int li) { return li >= 0 && (g_rp.ls_li[0] == li || g_rp.ls_li[1] == li) ? 1 : 0; }

// Copies the scene of slot li into the entry that is not the newest, so the two latest captures
// stay available. Pending batches are flushed before the copy, or their triangles would be missing
// from the picture.
void gl_rp_capture(int li) {
    GlReproject& R = g_rp;
    const GlRenderer& s = g_glr;
    if (!g_fg.reproject || li < 0 || li >= FG_SLOTS || s.raster_ok != 1 || !g_fg.on.load()) return;
    const FgSlot& sl = g_fgr.slot[li];
    const int e = 1 - R.ls_new;
    // Marked empty first: each early return below then leaves an entry that fg_reproject will not
    // find, while the newest one stays untouched.
    R.ls_li[e] = -1;
    int wt = -1;
    // Looks for a wide target that starts at the slot's column; when none does, the picture comes
    // from the 4:3 surface.
    for (int i = 0; s.wide_w > 0 && i < 4 && wt < 0; ++i)
        if (s.wide_fbo[i] && s.wide_base[i] == sl.x) wt = i;
    // Rows are cut to the 512 of video memory, so a slot at row 400 with a height of 240 gives 112
    // rows.
    const int y0 = sl.y > 0 ? sl.y : 0, y1 = sl.y + sl.h < 512 ? sl.y + sl.h : 512;
    const int width = wt >= 0 ? s.wide_w : sl.w;
    if (width < 1 || y1 - y0 < 1) return;
    const int S = s.hr_scale, W = width * S, H = (y1 - y0) * S;
    if (R.ls_w[e] != W || R.ls_h[e] != H || !R.ls_fbo[e]) {
        entry_free(e);
        cold(3);
        R.ls_tex[e] = make_tex(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
        if (!make_fbo(&R.ls_fbo[e], R.ls_tex[e], 0)) {
            if (R.ls_fbo[e]) p_glDeleteFramebuffers(1, &R.ls_fbo[e]);
            R.ls_fbo[e] = 0;
            entry_free(e);
            return;
        }
        R.ls_w[e] = W, R.ls_h[e] = H;
    }
    flush_batches(SITE_PRESENT);
    if (wt >= 0)
        gl_fg_blit2(s.wide_fbo[wt], R.ls_fbo[e], 0, y0 * S, 0, 0, W, H);
    else
        gl_fg_blit2(s.hr_fbo, R.ls_fbo[e], sl.x * S, y0 * S, 0, 0, W, H);
    // Wide targets that hold only the side bands: the middle comes from the 4:3 surface.
    if (wt >= 0 && s.wide_fast && g_rth.s_vp_w <= 0 && !g_rth.s_bg_full && !s.view_enabled) {
        // Leaves the entry empty, so a warp that asks for this scene is counted as a fallback.
        if (s.hiw) return;
        // The middle lies between two bands of wide_off columns: a width of 426 with an offset of
        // 53 leaves 320.
        const int mid = s.wide_w - 2 * s.wide_off;
        if (mid > 0) gl_fg_blit2(s.hr_fbo, R.ls_fbo[e], sl.x * S, y0 * S, s.wide_off * S, 0, mid * S, H);
    }
    // The entry becomes valid here, after all copies are done.
    R.ls_S[e] = S;
    R.ls_li[e] = li;
    R.ls_new = e;
}

// Draws base, moved by the fraction f, into the given rectangle of target; other may be null. On
// input a nonzero *depth_far says the depth buffer is already at its farthest value, and success
// sets it to 1. Both frames must point into g_fgr.slot, because their index is found by pointer
// difference.
int fg_reproject(const FgSlot* base, const FgSlot* other, double f, uint32_t target, int32_t x, int32_t first_row,
                 int32_t width, int32_t rows, float pad, int32_t S, int* depth_far) {
    GlReproject& R = g_rp;
    const GlFgRing& r = g_fgr;
    if (rows < 1 || width < 1 || !base || !rp_resources()) return 0;
    const uint64_t t0 = rt_now_ns();
    const uint32_t n = base->prims.count;
    float views[4][4];
    rp_view_centres(&base->prims, r.verts && r.verts_cap >= 3ull * n ? r.verts : nullptr, views);
    const float A = rp_small_area(&g_fg.fit);
    GLint vp[4];
    p_glGetIntegerv(GL_VIEWPORT, vp);
    const GLboolean scissor = p_glIsEnabled(GL_SCISSOR_TEST), blend = p_glIsEnabled(GL_BLEND),
                    stencil = p_glIsEnabled(GL_STENCIL_TEST), depth_test = p_glIsEnabled(GL_DEPTH_TEST);
    GLint depth_mask = 1;
    p_glGetIntegerv(GL_DEPTH_WRITEMASK, &depth_mask);
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    // Restores the viewport, the enable flags and the depth mask, but ends on framebuffer 0, so
    // the caller has to bind its own target again.
    auto restore = [&] {
        p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
        p_glViewport(vp[0], vp[1], vp[2], vp[3]);
        if (scissor) p_glEnable(GL_SCISSOR_TEST);
        if (blend) p_glEnable(GL_BLEND);
        if (stencil) p_glEnable(GL_STENCIL_TEST);
        if (depth_test)
            p_glEnable(GL_DEPTH_TEST);
        else
            p_glDisable(GL_DEPTH_TEST);
        p_glDepthMask(depth_mask ? GL_TRUE : GL_FALSE);
    };
    const int bi = (int)(base - r.slot);
    const int e = R.ls_li[0] == bi ? 0 : (R.ls_li[1] == bi ? 1 : -1);
    // The captured picture must match the current scale and size exactly. At 320 x 240 and scale 4
    // it has to be 1280 x 960; a change of scale since the capture therefore ends in a fallback.
    if (e < 0 || R.ls_S[e] != S || R.ls_w[e] != width * S || R.ls_h[e] != rows * S) {
        restore();
        R.fallbacks.fetch_add(1);
        return 0;
    }
    int pe = -1;
    const int oi = other ? (int)(other - r.slot) : -1;
    // The other frame's picture is optional. Without one of equal size, unit 2 gets the base
    // picture and the shader is told there is no previous one.
    for (int c = 0; c < 2 && pe < 0 && oi >= 0; ++c)
        if (R.ls_li[c] == oi && R.ls_w[c] == R.ls_w[e] && R.ls_h[c] == R.ls_h[e]) pe = c;
    // Further in-between frames of the same pair differ in f, which is not part of the key, so
    // they reuse the depth map and index buffer. Width 320, slot 1 and flip count 5 give 320 +
    // 1024 + 20480 = 21824.
    const uint64_t key = (uint64_t)width + (g_fg.flips << 12) + ((uint64_t)bi << 10);
    if (!(key == R.key && 2 * width == R.zw && 2 * rows == R.zh) &&
        !build_depth(*base, other, width, rows, pad, A, views, key, t0)) {
        restore();
        R.fallbacks.fetch_add(1);
        return 0;
    }
    const uint64_t tw = rt_now_ns();
    // Three rows per view, each holding a matrix row and its translation. A view without a usable
    // transform keeps zero rows.
    float M[12][4] = {};
    for (uint32_t v = 0; v < g_fg.fit.views && v < 4; ++v) {
        float m[9], t[3];
        if (!fg_view_affine(&g_fg.fit, (int)v, f, m, t)) continue;
        for (int row = 0; row < 3; ++row) {
            M[3 * v + row][0] = m[3 * row], M[3 * v + row][1] = m[3 * row + 1], M[3 * v + row][2] = m[3 * row + 2];
            M[3 * v + row][3] = t[row];
        }
    }
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, target);
    p_glViewport(x * S, first_row * S, width * S, rows * S);
    p_glScissor(x * S, first_row * S, width * S, rows * S);
    // Read after the depth map is built, and put back once the warp is drawn. Unit 0 then holds
    // the base picture, unit 1 the depth map and unit 2 the other frame's picture.
    GLint prev_tex[3];
    for (int u = 0; u < 3; ++u) {
        p_glActiveTexture(GL_TEXTURE0 + u);
        p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev_tex[u]);
    }
    p_glActiveTexture(GL_TEXTURE2);
    p_glBindTexture(GL_TEXTURE_2D, pe >= 0 ? R.ls_tex[pe] : R.ls_tex[e]);
    p_glActiveTexture(GL_TEXTURE1);
    p_glBindTexture(GL_TEXTURE_2D, R.ztex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, R.ls_tex[e]);
    auto u1i = [](GLint l, int v) {
        if (l >= 0) p_glUniform1i(l, v);
    };
    auto u1f = [](GLint l, float v) {
        if (l >= 0) p_glUniform1f(l, v);
    };
    auto u2f = [](GLint l, float a, float b) {
        if (l >= 0) p_glUniform2f(l, a, b);
    };
    // The picture under the warp in one pass: the base picture, and where the warp must not
    // draw (2D elements, the other frame's small moving ones) a depth nearer than any it has.
    // Nothing is drawn outside the rectangle, whose depth alone is then cleared again.
    const bool far = depth_far && *depth_far;
    // Depth clears and depth writes both obey this mask, so with it off the steps below would
    // leave old depths in place.
    p_glDepthMask(GL_TRUE);
    p_glBindVertexArray(R.evao);
    if (R.base_copy && !R.dbg) {
        // Nothing to hold in front: the base picture and the farthest depth come from a copy and
        // a clear (none when the depth is all far already); the pass below shades every pixel.
        gl_fg_blit2(R.ls_fbo[e], target, 0, 0, x * S, first_row * S, width * S, rows * S);
        p_glBindFramebuffer_raw(GL_FRAMEBUFFER, target);
        p_glEnable(GL_SCISSOR_TEST);
        if (!far) p_glClear(GL_DEPTH_BUFFER_BIT);
        p_glEnable(GL_DEPTH_TEST);
    } else {
        p_glEnable(GL_SCISSOR_TEST);
        p_glEnable(GL_DEPTH_TEST);
        // OpenGL writes depth only while the depth test is enabled, so it is on with a comparison
        // that passes for every pixel, whatever depth was there.
        p_glDepthFunc(GL_ALWAYS);
        p_glUseProgram(R.rprog);
        u1i(R.r_uSrc, 0);
        u1i(R.r_uZ, 1);
        u2f(R.r_uZsize, 2.0f * (float)width, 2.0f * (float)rows);
        u2f(R.r_uOrg, (float)(x * S), (float)(first_row * S));
        u2f(R.r_uSrcOrg, 0, 0);
        u1f(R.r_uS, (float)S);
        u1i(R.r_uPrev, 2);
        u1i(R.r_uHasPrev, pe >= 0 && !R.noprev ? 1 : 0);
        u1i(R.r_uDbg, R.dbg);
        p_glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    // Where moved cells overlap, the nearest one wins, and pixels given a nearer depth by the
    // resolve pass reject the warp.
    p_glDepthFunc(GL_LESS);
    p_glUseProgram(R.wprog);
    u1i(R.w_uSrc, 0);
    u1i(R.w_uZ, 1);
    u2f(R.w_uZsize, 2.0f * (float)width, 2.0f * (float)rows);
    u1f(R.w_uZs, 2.0f);
    u2f(R.w_uGrid, (float)width + 1, (float)rows + 1);
    u2f(R.w_uSize, (float)width, (float)rows);
    u2f(R.w_uOx, pad, 0);
    if (R.w_uView >= 0) p_glUniform4fv(R.w_uView, 4, &views[0][0]);
    if (R.w_uM >= 0) p_glUniform4fv(R.w_uM, 12, &M[0][0]);
    u2f(R.w_uSrcOrg, 0, 0);
    u1f(R.w_uS, (float)S);
    u1i(R.w_uDbg, R.dbg);
    if (R.n_whole) {
        u1i(R.w_uWhole, 1);
        p_glDrawElements(GL_TRIANGLES, (GLsizei)R.n_whole, GL_UNSIGNED_INT, nullptr);
    }
    u1i(R.w_uWhole, 0);
    // The last argument is a byte offset into the bound index buffer, just past the merged blocks.
    if (R.n_cells)
        p_glDrawElements(GL_TRIANGLES, (GLsizei)R.n_cells, GL_UNSIGNED_INT,
                         reinterpret_cast<const void*>((uintptr_t)R.n_whole * sizeof(uint32_t)));
    p_glDisable(GL_DEPTH_TEST);
    p_glDepthFunc(GL_LEQUAL);
    // The redraw over the warp finds the whole depth buffer far, as a frame's first triangle does.
    if (!far) p_glDisable(GL_SCISSOR_TEST);
    p_glClear(GL_DEPTH_BUFFER_BIT);
    p_glDisable(GL_SCISSOR_TEST);
    if (depth_far) *depth_far = 1;
    // Measures the time to issue the commands, since nothing here waits for the GPU to finish
    // them.
    R.t_w.store((float)ms_since(tw));
    // Counts down so that unit 0 is the active one at the end.
    for (int u = 2; u >= 0; --u) {
        p_glActiveTexture(GL_TEXTURE0 + u);
        p_glBindTexture(GL_TEXTURE_2D, (GLuint)prev_tex[u]);
    }
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    restore();
    R.frames.fetch_add(1);
    return 1;
}
