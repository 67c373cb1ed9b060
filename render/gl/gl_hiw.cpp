// High-resolution window tiles: when the output scale is too large for a whole-memory surface,
// the surface stays at 1x and the displayed columns are drawn again, at the output scale, into
// at most four tiles. Fills, copies and uploads reach the tiles right after the surface; draws
// wait in the window queue, which is replayed tile by tile before anything else reads or
// changes a tile, so the tiles see every write in the surface's order.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl_compat.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_view.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"

namespace {

constexpr uint64_t MIB = 1048576ull;

// Bytes of a tile over the whole height of video memory: 4096 is 512 rows of 8 bytes, enough for
// an RGBA8 texel and a four-byte depth-stencil one. 320 columns at scale 4 take 320 * 4096 * 16 =
// 20,971,520 bytes, 20 MiB.
uint64_t tile_bytes(int x0, int x1, int scale) {
    uint64_t s = scale > 1 ? (uint64_t)scale : 1;
    return (uint64_t)(x1 - x0) * 4096ull * s * s;
}

// The slot owns its three OpenGL names. Zeroing it afterwards makes a second call on the same slot
// delete nothing.
void tile_free(HiwTile* t) {
    if (t->fbo) p_glDeleteFramebuffers(1, &t->fbo);
    if (t->rb) p_glDeleteRenderbuffers(1, &t->rb);
    if (t->tex) p_glDeleteTextures(1, &t->tex);
    *t = HiwTile{};
}

// Binds a tile and places both the viewport and the scissor on the columns [lo, hi) and rows
// [y0, y1) of video memory it holds.
void tile_bind(const HiwTile& t, int lo, int hi, int y0, int y1) {
    int W = g_glr.out_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    // The viewport spans the whole tile whatever the rectangle, because the placement uniforms map
    // columns to the full tile width; only the scissor narrows the write.
    p_glViewport(0, 0, (t.x1 - t.x0) * W, 512 * W);
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor((lo - t.x0) * W, y0 * W, (hi - lo) * W, (y1 - y0) * W);
}

// The columns of [lo, hi) a tile holds; 0 when none.
int tile_overlap(const HiwTile& t, int lo, int hi, int* a, int* b) {
    *a = lo > t.x0 ? lo : t.x0;
    *b = hi < t.x1 ? hi : t.x1;
    // Both ranges are half-open, so ranges that merely touch do not overlap. Tile [64,384) against
    // [0,100) gives a = 64, b = 100. The outputs are written even when the result is 0 and then
    // describe no range.
    return *a < *b;
}

}  // namespace

int hiw_tiles_active() { return g_glr.hiw && g_glr.hiw_n > 0; }

// glUniform calls act on the current program, so it is bound first, and it stays bound on return.
// Values persist per program, so a placement holds until the next one even if another program is
// used in between.
void program_place(GLuint prog, float shift, int xoff, float xhalf, int escale, int noexact) {
    p_glUseProgram(prog);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_shift"), shift);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xoff"), (float)xoff);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xhalf"), xhalf);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xscale"), 1.0f);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xcenter"), 0.0f);
    // The offset is in target pixels, not columns: a tile starting at column 64 at scale 4 gets
    // -64 * 4 = -256.
    p_glUniform2i(p_glGetUniformLocation(prog, "u_fragoff"), xoff * escale, 0);
    p_glUniform1i(p_glGetUniformLocation(prog, "u_escale"), escale);
    p_glUniform1i(p_glGetUniformLocation(prog, "u_noexact"), noexact);
}

// The limits are checked and the new surface is made before any old tile is freed, so a refusal
// leaves the present tiles as they were. Success may move tiles to other slots, so pointers to
// tiles obtained earlier must not be used after it.
HiwTile* hiw_alloc_tile(int x0, int x1, unsigned replace) {
    GlRenderer& s = g_glr;
    // The new tile starts from the others' pictures: what is queued for them goes first.
    hiw_flush_queue();
    int S = s.out_scale;
    // The budget is compared with what will remain afterwards: the new tile plus the tiles that
    // are not replaced.
    uint64_t own = tile_bytes(x0, x1, S), bytes = own;
    int kept = 0;
    for (int i = 0; i < s.hiw_n; ++i)
        if (!(replace & (1u << i))) {
            bytes += tile_bytes(s.hiw_t[i].x0, s.hiw_t[i].x1, S);
            ++kept;
        }
    // There are four slots, so at most three tiles can stay beside the new one.
    if (kept > 3) return nullptr;
    int w = (x1 - x0) * S, h = 512 * S;
    // A limit of 0 means unknown and skips the test; the budget below treats 0 the same way. All
    // 1024 columns at scale 16 need 16,384 pixels.
    if (s.gl_max_dim > 0 && (w > s.gl_max_dim || h > s.gl_max_dim)) return nullptr;
    if (s.vram_budget && bytes > s.vram_budget) return nullptr;
    HiwTile t{x0, x1, 0, 0, 0};
    if (!surface_make(w, h, 1, &t.tex, &t.rb, &t.fbo)) {
        // hiw_ensure shares this flag, so after this message it does not add its own for the same
        // refusal.
        if (!s.hiw_refused_logged) {
            std::printf("morvex: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", w,
                        h);
            std::fflush(stdout);
            s.hiw_refused_logged = 1;
        }
        return nullptr;
    }
    // Start from the surface, then take the finer picture of every tile it overlaps.
    int hs = s.hr_scale;
    // The scissor would clip both the clear and the blits below.
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    p_glClearStencil(0);
    p_glStencilMask(0xFF);
    p_glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Only the read binding moves to the surface; the new tile stays bound for drawing from the
    // GL_FRAMEBUFFER bind above.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
    // Nearest filtering repeats texels without mixing neighbours: with the surface at 1x and S =
    // 4, each one becomes a 4 x 4 block.
    p_glBlitFramebuffer(x0 * hs, 0, x1 * hs, 512 * hs, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (int i = 0; i < s.hiw_n; ++i) {
        const HiwTile& o = s.hiw_t[i];
        int a, b;
        if (!tile_overlap(o, x0, x1, &a, &b)) continue;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
        // Both sides are at the output scale, so this copies pixel for pixel. Tiles about to be
        // replaced are read here too, which is why they are freed only further down.
        p_glBlitFramebuffer((a - o.x0) * S, 0, (b - o.x0) * S, h, (a - x0) * S, 0, (b - x0) * S, h, GL_COLOR_BUFFER_BIT,
                            GL_NEAREST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    int n = 0;
    // Frees the replaced tiles and slides the kept ones down, so that slots 0 to n - 1 stay in use
    // without gaps, as the loops over hiw_n expect.
    for (int i = 0; i < s.hiw_n; ++i) {
        if (replace & (1u << i))
            tile_free(&s.hiw_t[i]);
        else
            s.hiw_t[n++] = s.hiw_t[i];
    }
    // Slots past n may still hold copies of names that moved down; clearing them leaves each
    // surface with one owner.
    for (int i = n; i < 4; ++i) s.hiw_t[i] = HiwTile{};
    s.hiw_t[n] = t;
    s.hiw_n = n + 1;
    ++s.hiw_grows;
    // The blits carried colour only and the stencil was cleared to 0, so mask-checking draws need
    // bit 0 derived again from the copied mask bits.
    rebuild_target_stencil_tiled(t.fbo, w, h, 0, 0, w, h);
    std::printf("morvex: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, S, w, h,
                (unsigned long long)(own / MIB), s.hiw_n, s.hiw_n == 1 ? "" : "s");
    std::fflush(stdout);
    return &s.hiw_t[n];
}

// Tries the fewest tiles first: one tile over everything held and asked for, then one merged with
// just the tiles it overlaps, then a separate tile beside the others. Requests are clipped to
// columns 0 to 1024, and an empty one gives null.
HiwTile* hiw_ensure(int x0, int x1) {
    GlRenderer& s = g_glr;
    if (!s.hiw || s.raster_ok != 1) return nullptr;
    x0 = x0 < 0 ? 0 : x0;
    x1 = x1 > 1024 ? 1024 : x1;
    if (x1 <= x0) return nullptr;
    // A hit needs one tile that holds the whole range; two neighbours that cover it together do
    // not count.
    for (int i = 0; i < s.hiw_n; ++i)
        if (s.hiw_t[i].x0 <= x0 && s.hiw_t[i].x1 >= x1) return &s.hiw_t[i];
    // Columns rounded to 64, so that small display moves keep their tile.
    int a = x0 & ~63, b = (x1 + 63) & ~63;
    b = b > 1024 ? 1024 : b;
    // Two candidate ranges grow from the rounded request. With tiles [0,320) and [640,960) and a
    // request of [256,576), the full merge is [0,960) replacing both, and the overlap merge is
    // [0,576) replacing only the first.
    int all_lo = a, all_hi = b, ov_lo = a, ov_hi = b;
    unsigned all = 0, ov = 0;
    for (int i = 0; i < s.hiw_n; ++i) {
        const HiwTile& t = s.hiw_t[i];
        all |= 1u << i;
        all_lo = t.x0 < all_lo ? t.x0 : all_lo;
        all_hi = t.x1 > all_hi ? t.x1 : all_hi;
        if (t.x1 > a && t.x0 < b) {
            ov |= 1u << i;
            ov_lo = t.x0 < ov_lo ? t.x0 : ov_lo;
            ov_hi = t.x1 > ov_hi ? t.x1 : ov_hi;
        }
    }
    HiwTile* t = hiw_alloc_tile(all_lo, all_hi, all);
    // When each tile overlaps the request, this would repeat the attempt that just failed, so it
    // is skipped.
    if (!t && ov && ov != all) t = hiw_alloc_tile(ov_lo, ov_hi, ov);
    // Replaces nothing, so the new tile may share columns with older ones. That works because
    // writes go to each tile that overlaps them.
    if (!t && s.hiw_n > 0) t = hiw_alloc_tile(a, b, 0);
    if (!t && !s.hiw_refused_logged) {
        std::printf(
            "morvex: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, %llu "
            "MiB budget); that display presents at 1x\n",
            a, b, s.out_scale, s.hiw_n, s.hiw_n == 1 ? "" : "s", s.gl_max_dim,
            (unsigned long long)(s.vram_budget / MIB));
        std::fflush(stdout);
        s.hiw_refused_logged = 1;
    }
    if (t) {
        // Records the range of the last tile made; a hit on an existing tile returns earlier and
        // leaves these values alone.
        s.hiw_last_x0 = t->x0;
        s.hiw_last_x1 = t->x1;
    }
    return t;
}

namespace {

// Places both placement programs on a tile.
void place_on_tile(const HiwTile& t) {
    const GlRenderer& s = g_glr;
    int W = s.out_scale;
    // The whole surface is placed with offset 0 and half-width 512; a tile over [64,448) gets
    // offset -64 and half-width 192.
    float half = (float)(t.x1 - t.x0) / 2.0f;
    // The exact walk's integer span arithmetic stays within 32 bits up to scale 16.
    program_place(s.geo_prog, s.shift_hi, -t.x0, half, W, W > 16);
    program_place(s.tex_prog, s.shift_hi, -t.x0, half, W, W > 16);
}

// Makes the record's program current with the uniforms the flush set besides the placement.
GLuint use_program_of(const HiwQueueRecord& r) {
    const GlRenderer& s = g_glr;
    if (r.kind != HIW_TEXTURED) {
        p_glUseProgram(s.geo_prog);
        return s.geo_prog;
    }
    p_glUseProgram(s.tex_prog);
    // The sampler units follow the order of the record's tex array, which replay_record binds to
    // units 0, 1 and 2.
    p_glUniform1i(s.uVram, 0);
    p_glUniform1i(s.uPalette, 1);
    p_glUniform1i(s.uHdTexture, 2);
    return s.tex_prog;
}

// One record with its own state, as its flush drew it; its program is current and placed.
void replay_record(const HiwQueueRecord& r, const float* pool) {
    const GlRenderer& s = g_glr;
    // `first` counts floats, not vertices or bytes, so it stays valid when the pool is moved by
    // growth.
    const float* v = pool + r.first;
    int n = (int)r.count;
    if (r.kind == HIW_TEXTURED) {
        p_glUniform1i(s.uMaskset, r.mask_set);
        for (int u = 0; u < 3; ++u) {
            p_glActiveTexture((GLenum)(GL_TEXTURE0 + u));
            p_glBindTexture(GL_TEXTURE_2D, r.tex[u]);
        }
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindVertexArray(s.tex_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s.tex_vbo);
        // The vertices must be in the buffer before depth_apply_ex, because depth mode 1 draws
        // them once for depth ahead of the colour passes.
        p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(TexVertex) * (size_t)n), v, GL_STREAM_DRAW);
        depth_apply_ex(r.depth, 1, n);
        tex_draw_passes_ex(n, r.blend, r.mask_set, r.mask_check, 1, -1);
        depth_restore_ex(r.depth, 1);
        return;
    }
    p_glBindVertexArray(s.geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s.geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(GeoVertex) * (size_t)n), v, GL_STREAM_DRAW);
    blend_apply(r.blend);
    mask_apply(r.mask_set, r.mask_check);
    depth_apply_ex(r.depth, 0, n);
    p_glDrawArrays(GL_TRIANGLES, 0, n);
    depth_restore_ex(r.depth, 0);
    // Depth mode 2 is depth-only and leaves no colour to mark as a bloom source. The two flags are
    // unpacked from bits 0 and 1 of bcls.
    if (r.depth != 2) geo_bcls_pass(n, r.blend, r.bcls & 1, (r.bcls >> 1) & 1, r.mask_set, r.mask_check);
}

// Tile by tile, record by record in queue order: a tile's framebuffer is bound once.
void replay_tiles(const HiwQueueRecord* recs, uint32_t n, const float* pool) {
    GlRenderer& s = g_glr;
    if (!hiw_tiles_active()) return;
    int W = s.out_scale;
    for (int i = 0; i < s.hiw_n; ++i) {
        const HiwTile& t = s.hiw_t[i];
        bool bound = false;
        for (uint32_t k = 0; k < n; ++k) {
            const HiwQueueRecord& r = recs[k];
            int a, b;
            // The area's right and bottom edges are inclusive, hence the + 1 to get a half-open
            // range.
            if (!tile_overlap(t, r.area[0], r.area[2] + 1, &a, &b)) continue;
            // Rows are clipped to video memory: an area of rows -8 to 239 becomes [0,240). An area
            // wholly outside gives y1 <= y0 and the record is skipped.
            int y0 = r.area[1] < 0 ? 0 : r.area[1], y1 = r.area[3] > 511 ? 512 : r.area[3] + 1;
            if (y1 <= y0) continue;
            // Binding waits for the first record that touches the tile, so an untouched tile costs
            // no state changes. Both programs are placed here once, which lets records switch
            // between them freely.
            if (!bound) {
                p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
                p_glViewport(0, 0, (t.x1 - t.x0) * W, 512 * W);
                p_glEnable(GL_SCISSOR_TEST);
                place_on_tile(t);
                bound = true;
            }
            // The scissor is set for each record, since records keep the drawing area they were
            // queued with and neighbours in the queue can differ.
            p_glScissor((a - t.x0) * W, y0 * W, (b - a) * W, (y1 - y0) * W);
            use_program_of(r);
            replay_record(r, pool);
        }
    }
}

// The records that carry a wide target, into it.
void replay_wide(const HiwQueueRecord* recs, uint32_t n, const float* pool) {
    GlRenderer& s = g_glr;
    int S = s.out_scale;
    for (uint32_t k = 0; k < n; ++k) {
        const HiwQueueRecord& r = recs[k];
        if (!r.wide_fbo) continue;
        ++s.wide_passes;
        // The ablation values switch off parts of the pass: 3 leaves the framebuffer binding as it
        // was, and 2 sets up everything but draws nothing.
        if (s.ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, r.wide_fbo);
        p_glViewport(0, 0, s.wide_w * S, 512 * S);
        p_glEnable(GL_SCISSOR_TEST);
        p_glScissor(r.scissor[0] * S, r.scissor[1] * S, r.scissor[2] * S, r.scissor[3] * S);
        GLuint prog = use_program_of(r);
        // These uniforms overwrite the tile or surface placement in the program, so a call must be
        // followed by replay_end before the surface is drawn again.
        p_glUniform1f(p_glGetUniformLocation(prog, "u_xscale"), r.xscale);
        p_glUniform1f(p_glGetUniformLocation(prog, "u_xcenter"), r.xcenter);
        p_glUniform1f(p_glGetUniformLocation(prog, "u_xoff"), (float)r.xoff);
        p_glUniform1f(p_glGetUniformLocation(prog, "u_xhalf"), (float)s.wide_w / 2.0f);
        p_glUniform1f(p_glGetUniformLocation(prog, "u_shift"), s.hiw ? s.shift_hi : s.shift_hr);
        // The exact walk works on the target's own grid; a stretched draw cannot take it.
        p_glUniform2i(p_glGetUniformLocation(prog, "u_fragoff"), r.xoff * S, 0);
        p_glUniform1i(p_glGetUniformLocation(prog, "u_escale"), S);
        p_glUniform1i(p_glGetUniformLocation(prog, "u_noexact"), r.xscale != 1.0f ? 1 : 0);
        if (s.ws_ablate != 2) replay_record(r, pool);
    }
}

// The programs back on the surface and the state a flush leaves.
void replay_end() {
    GlRenderer& s = g_glr;
    program_place(s.geo_prog, s.shift_hr, 0, 512.0f, s.hr_scale, 0);
    program_place(s.tex_prog, s.shift_hr, 0, 512.0f, s.hr_scale, 0);
    // Counts down so that texture unit 0 is the active one at the end.
    for (int u = 2; u >= 0; --u) {
        p_glActiveTexture((GLenum)(GL_TEXTURE0 + u));
        p_glBindTexture(GL_TEXTURE_2D, 0);
    }
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    draw_reset();
    hr_begin(1);
    p_glDisable(GL_SCISSOR_TEST);
}

// Grows a buffer of `size`-byte items to hold at least `need`; 0 when it cannot.
int grow(void** buf, uint64_t* cap, uint64_t need, uint64_t first, size_t size) {
    // Capacity doubles until it fits: from nothing, with `first` 65536 and a need of 70,000, it
    // becomes 131,072. Growth may move the buffer, so pointers into it do not survive the call.
    if (need <= *cap) return 1;
    if (g_glr.hq_refuse_growth) return 0;
    uint64_t c = *cap ? *cap : first;
    while (c < need) c *= 2;
    // On failure realloc leaves the old block valid, and neither buffer nor capacity is touched,
    // so what is already queued can still be replayed.
    void* p = std::realloc(*buf, (size_t)(c * size));
    if (!p) return 0;
    *buf = p;
    *cap = c;
    return 1;
}

}  // namespace

// The returned pointer is good only until the next enqueue, which may move the records. A count
// below 1 also gives null.
HiwQueueRecord* hiw_enqueue(int kind, const float* v, int count, int floats) {
    GlRenderer& s = g_glr;
    if (count < 1) return nullptr;
    if (s.hq_n == s.hq_cap) {
        uint64_t cap = s.hq_cap;
        if (!grow((void**)&s.hq, &cap, (uint64_t)s.hq_n + 1, 256, sizeof(HiwQueueRecord))) return nullptr;
        s.hq_cap = (uint32_t)cap;
    }
    uint64_t nf = (uint64_t)count * (uint64_t)floats;
    // Both buffers are grown before hq_n and hq_vn change, so a failure here leaves the queue's
    // contents as they were.
    if (!grow((void**)&s.hq_v, &s.hq_vcap, s.hq_vn + nf, 65536, sizeof(float))) return nullptr;
    HiwQueueRecord* r = &s.hq[s.hq_n++];
    // Zero is a meaningful default: wide_fbo 0 means the record has no wide replay unless
    // hiw_wide_set fills it in.
    std::memset(r, 0, sizeof *r);
    r->kind = (uint8_t)kind;
    r->first = s.hq_vn;
    r->count = (uint32_t)count;
    std::memcpy(s.hq_v + s.hq_vn, v, (size_t)nf * sizeof(float));
    s.hq_vn += nf;
    // Check bit, depth mode and area are copied now because the backend may change them before the
    // replay.
    r->mask_check = (uint8_t)s.mask_check;
    r->depth = (uint8_t)s.hq_depth_cur;
    r->area[0] = s.area_x1;
    r->area[1] = s.area_y1;
    r->area[2] = s.area_x2;
    r->area[3] = s.area_y2;
    r->xscale = 1.0f;
    ++s.hq_cmds;
    return r;
}

// Reads the record's drawing area in window mode, so the area must be filled in first.
void hiw_wide_set(HiwQueueRecord* r, int gate) {
    GlRenderer& s = g_glr;
    r->wide_fbo = s.wide_cur;
    // Moves a video-memory column to its place in the target: with a margin of 53, no view shift
    // and a base of 320, the offset is -267, and column 320 lands on 53.
    r->xoff = s.wide_off + s.view_shift - s.wide_cur_base;
    float scale = 1.0f, centre = 0.0f;
    // The centre's width without both margins: 426 - 2 * 53 = 320.
    int c = s.wide_w - 2 * s.wide_off;
    const GpuView& gv = gpu_view();
    if (gate && gv.ws_bd_stretch_on && s.wide_w > 0 && c > 0) {
        // Without a set percentage the stretch just fills the target: 426 / 320 = 1.33125. Gate 2
        // stores its factor negated, taken from the edge percentage when one is set.
        scale = gv.ws_bd_stretch_pct > 0 ? (float)gv.ws_bd_stretch_pct / 100.0f : (float)s.wide_w / (float)c;
        if (gate == 2) scale = -(gv.ws_tex_edge_pct > 0 ? (float)gv.ws_tex_edge_pct / 100.0f : scale);
        // The stretch centre is a video-memory column: base 320 and a width of 320 give 480.
        centre = (float)s.wide_cur_base + (float)c / 2.0f;
        if (scale != 1.0f) ++s.bdg_applied;
        bd_stretch_note(c);
    }
    r->xscale = scale;
    r->xcenter = centre;
    // In window mode the scissor spans the full target width; otherwise the view's side pads are
    // left out. Rows are clipped to 0 to 511 in both cases, and an empty range gives height 0.
    if (s.hiw) {
        int y = r->area[1] > 0 ? r->area[1] : 0;
        int y_end = r->area[3] + 1 < 512 ? r->area[3] + 1 : 512;
        r->scissor[0] = 0;
        r->scissor[1] = y;
        r->scissor[2] = s.wide_w;
        r->scissor[3] = y_end > y ? y_end - y : 0;
    } else {
        int y1 = s.area_y1 < 0 ? 0 : s.area_y1, y2 = s.area_y2 > 511 ? 511 : s.area_y2;
        int w = s.wide_w - s.view_pad_left - s.view_pad_right;
        r->scissor[0] = s.view_pad_left;
        r->scissor[1] = y1;
        r->scissor[2] = w > 0 ? w : 0;
        r->scissor[3] = y2 >= y1 ? y2 - y1 + 1 : 0;
    }
}

// The tiles are replayed before the tail because the tail empties the queue and puts the programs
// back on the surface.
void hiw_flush_queue() {
    GlRenderer& s = g_glr;
    if (s.hq_n == 0) return;
    ++s.hq_flushes;
    replay_tiles(s.hq, s.hq_n, s.hq_v);
    hiw_flush_tail();
}

void hiw_flush_tail() {
    GlRenderer& s = g_glr;
    replay_wide(s.hq, s.hq_n, s.hq_v);
    replay_end();
    // Only the counts are reset, after the last read of the records; the memory is kept for the
    // next draws.
    s.hq_n = 0;
    s.hq_vn = 0;
}

void hiw_draw_now(const HiwQueueRecord* r, const float* v) {
    HiwQueueRecord at = *r;
    // `v` holds just this record's vertices, not the shared pool, so its data starts at float 0.
    at.first = 0;
    replay_tiles(&at, 1, v);
    replay_wide(&at, 1, v);
    replay_end();
}

int hiw_area_overlaps_tiles() {
    const GlRenderer& s = g_glr;
    if (!hiw_tiles_active() || s.area_y2 < s.area_y1 || s.area_y2 < 0 || s.area_y1 > 511) return 0;
    // Area edges are inclusive and x1 of a tile is not: an area ending at column 63 misses a tile
    // starting at 64, and one ending at 64 touches it.
    for (int i = 0; i < s.hiw_n; ++i)
        if (s.area_x2 >= s.hiw_t[i].x0 && s.area_x1 < s.hiw_t[i].x1) return 1;
    return 0;
}

void hiw_queue_draw(const HiwQueueRecord& proto, const float* v, int count, int wide, int gate) {
    GlRenderer& s = g_glr;
    // A draw that reaches neither a tile nor a wide target is dropped here and costs no queue
    // memory.
    if (!wide && !hiw_area_overlaps_tiles()) return;
    const int floats = proto.kind == HIW_TEXTURED ? 27 : 6;
    // A mask-checking replay into the target must find its stencil exact, after what is queued.
    if (wide) wide_stencil_ready();
    HiwQueueRecord* r = hiw_enqueue(proto.kind, v, count, floats);
    HiwQueueRecord now;
    if (!r) {
        // The queue could not grow, so the older draws are replayed first to keep the order. The
        // record is then built on the stack with the same captured state that hiw_enqueue would
        // have stored.
        hiw_flush_queue();
        now = HiwQueueRecord{};
        now.kind = proto.kind;
        now.count = (uint32_t)count;
        now.mask_check = (uint8_t)s.mask_check;
        now.depth = (uint8_t)s.hq_depth_cur;
        now.area[0] = s.area_x1;
        now.area[1] = s.area_y1;
        now.area[2] = s.area_x2;
        now.area[3] = s.area_y2;
        now.xscale = 1.0f;
        r = &now;
    }
    // From here the queued record and the stack one are filled alike; only the stack one is drawn
    // at the end.
    r->blend = proto.blend;
    r->mask_set = proto.mask_set;
    r->bcls = proto.bcls;
    for (int u = 0; u < 3; ++u) r->tex[u] = proto.tex[u];
    if (wide) {
        hiw_wide_set(r, gate);
        wst_note_record(r, v, floats);
    }
    if (r == &now) hiw_draw_now(r, v);
}

void hiw_queue_release() {
    GlRenderer& s = g_glr;
    std::free(s.hq);
    std::free(s.hq_v);
    s.hq = nullptr;
    s.hq_v = nullptr;
    // Zeroing the capacities with the pointers lets a later enqueue allocate afresh from the
    // starting sizes.
    s.hq_n = s.hq_cap = 0;
    s.hq_vn = s.hq_vcap = 0;
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
    GlRenderer& s = g_glr;
    if (w < 1 || h < 1 || !hiw_tiles_active()) return;
    // Queued draws are older than the fill; replayed after it, they would paint over it.
    hiw_flush_queue();
    for (int i = 0; i < s.hiw_n; ++i) {
        int a, c;
        if (!tile_overlap(s.hiw_t[i], x, x + w, &a, &c)) continue;
        tile_bind(s.hiw_t[i], a, c, y, y + h);
        p_glClearColor(r, g, b, 0.0f);
        p_glClearStencil(0);
        // glClear obeys the stencil write mask, so all bits are opened first to clear the mask bit
        // along with the colour.
        p_glStencilMask(0xFF);
        p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void hiw_upload(const GlRect* rects, int n) {
    GlRenderer& s = g_glr;
    if (!hiw_tiles_active()) return;
    hiw_flush_queue();
    int W = s.out_scale;
    p_glDisable(GL_BLEND);
    p_glUseProgram(s.blit_hi_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s.up_tex);
    p_glUniform1i(s.uBhSrc, 0);
    // Uploaded texels keep their own mask bits; the current mask setting applies to the copies
    // below, not here.
    p_glUniform1i(s.uBhMaskset, 0);
    // The upload texture is at 1x, so W output pixels share one source texel, and the tile's x0 is
    // added to turn its own columns into video-memory ones.
    p_glUniform1i(s.uBhSrcDiv, W);
    p_glUniform1f(s.uBhShift, s.shift_hi);
    for (int i = 0; i < s.hiw_n; ++i) {
        const HiwTile& t = s.hiw_t[i];
        p_glUniform2i(s.uBhSrcOff, t.x0, 0);
        p_glUniform1f(s.uBhXoff, (float)-t.x0);
        p_glUniform1f(s.uBhXhalf, (float)(t.x1 - t.x0) / 2.0f);
        for (int k = 0; k < n; ++k) {
            int a, b;
            // Upload rectangles have inclusive edges, so 1 is added to get end-exclusive columns
            // and rows.
            if (!tile_overlap(t, rects[k].x0, rects[k].x1 + 1, &a, &b)) continue;
            tile_bind(t, a, b, rects[k].y0, rects[k].y1 + 1);
            draw_quad_passes(a, rects[k].y0, b, rects[k].y1 + 1, s.uBhPass);
        }
    }
    draw_reset();
}

void hiw_copy_band(int sx, int sy, int dx, int dy, int w, int h) {
    GlRenderer& s = g_glr;
    if (!hiw_tiles_active() || w < 1 || h < 1) return;
    hiw_flush_queue();
    int W = s.out_scale, hs = s.hr_scale;
    // Only the destination columns some tile holds need the finer copy.
    int lo = 1024, hi = 0;
    for (int i = 0; i < s.hiw_n; ++i) {
        int a, b;
        if (!tile_overlap(s.hiw_t[i], dx, dx + w, &a, &b)) continue;
        lo = a < lo ? a : lo;
        hi = b > hi ? b : hi;
    }
    if (lo >= hi) return;
    // Columns per chunk, so that the scratch texture stays within the GPU's size limit: a limit of
    // 4096 at scale 8 gives 512, and 1024 columns then take two chunks.
    int G = s.gl_max_dim > 0 ? s.gl_max_dim / W : hi - lo;
    G = G < 1 ? 1 : G;
    int chunks = (hi - lo + G - 1) / G;
    // Right to left when the source lies left of the destination, so an overlapping copy
    // reads columns not yet written.
    bool backwards = sx < dx;
    for (int k = 0; k < chunks; ++k) {
        // Backwards order takes the rightmost chunk first: with lo = 0, G = 512 and two chunks, c0
        // is 512 and then 0.
        int c0 = backwards ? lo + (chunks - 1 - k) * G : lo + k * G;
        int c1 = c0 + G < hi ? c0 + G : hi;
        // The source column that matches the chunk's first destination column.
        int cw = c1 - c0, src0 = sx + (c0 - dx);
        // Each chunk goes through a scratch texture because source and destination may lie in the
        // same tile, and OpenGL leaves sampling from the texture being drawn to undefined.
        if (!stage_tex_grow(&s.hiw_scratch_tex, &s.hiw_scratch_fbo, &s.hiw_scratch_w, &s.hiw_scratch_h, cw * W, h * W,
                            "high-resolution copy scratch", &s.hiw_scratch_refused_logged))
            return;
        // The source at the output scale: enlarged from the surface's staged copy of the band
        // (taken before the surface was written), then the tiles' own finer columns over it.
        int k0 = (c0 - dx) * hs;
        p_glDisable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s.scratch_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.hiw_scratch_fbo);
        p_glBlitFramebuffer(k0, 0, k0 + cw * hs, h * hs, 0, 0, cw * W, h * W, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        for (int i = 0; i < s.hiw_n; ++i) {
            const HiwTile& t = s.hiw_t[i];
            int a, b;
            if (!tile_overlap(t, src0, src0 + cw, &a, &b)) continue;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
            p_glBlitFramebuffer((a - t.x0) * W, sy * W, (b - t.x0) * W, (sy + h) * W, (a - src0) * W, 0, (b - src0) * W,
                                h * W, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        p_glDisable(GL_BLEND);
        p_glUseProgram(s.blit_hi_prog);
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s.hiw_scratch_tex);
        p_glUniform1i(s.uBhSrc, 0);
        // A copy forces the mask bit when the current mask setting asks for it.
        p_glUniform1i(s.uBhMaskset, s.mask_set);
        p_glUniform1i(s.uBhSrcDiv, 1);
        p_glUniform1f(s.uBhShift, s.shift_hi);
        for (int i = 0; i < s.hiw_n; ++i) {
            const HiwTile& t = s.hiw_t[i];
            int a, b;
            if (!tile_overlap(t, c0, c1, &a, &b)) continue;
            // Maps the chunk's first pixel in the tile to scratch pixel 0: with the tile at 64, c0
            // = 128 and W = 4, that pixel is column 256 and the offset is -256. Rows shift by dy
            // in the same way.
            p_glUniform2i(s.uBhSrcOff, -(c0 - t.x0) * W, -dy * W);
            p_glUniform1f(s.uBhXoff, (float)-t.x0);
            p_glUniform1f(s.uBhXhalf, (float)(t.x1 - t.x0) / 2.0f);
            tile_bind(t, a, b, dy, dy + h);
            copy_quad_passes(a, dy, b, dy + h, s.uBhPass);
        }
        p_glBindTexture(GL_TEXTURE_2D, 0);
        draw_reset();
    }
}

void hiw_rebuild_stencils() {
    GlRenderer& s = g_glr;
    // Queued draws can still change the mask bits in the colour, so they must land before the
    // stencil is derived from it.
    hiw_flush_queue();
    int W = s.out_scale;
    for (int i = 0; i < s.hiw_n; ++i) {
        const HiwTile& t = s.hiw_t[i];
        int w = (t.x1 - t.x0) * W;
        rebuild_target_stencil_tiled(t.fbo, w, 512 * W, 0, 0, w, 512 * W);
    }
}

void hiw_free_all() {
    GlRenderer& s = g_glr;
    // Records may also carry a wide target, which outlives the tiles, so the queue is replayed
    // rather than discarded.
    hiw_flush_queue();
    for (int i = 0; i < s.hiw_n; ++i) tile_free(&s.hiw_t[i]);
    s.hiw_n = 0;
}

void hiw_capture_size(int w, int h, int force43, int* out_w, int* out_h) {
    *out_w = w;
    *out_h = h;
    int ww = 0, wh = 0;
    if (g_glr.hiw && g_glr.win) psx_sdl_gl_drawable_size(g_glr.win, &ww, &wh);
    if (ww < 1 || wh < 1) return;
    int x, y, iw, ih;
    gl_present_image_rect(force43, ww, wh, &x, &y, &iw, &ih);
    // Areas are compared in 64 bits so that the products cannot overflow an int. A 2560 x 1920
    // capture shown in a 1440 x 1080 rectangle is kept at 1440 x 1080; without a window or with an
    // empty rectangle, the native size stands.
    if (iw > 0 && ih > 0 && (int64_t)iw * ih < (int64_t)w * h) {
        *out_w = iw;
        *out_h = ih;
    }
}
