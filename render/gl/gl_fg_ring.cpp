// Frame generation's capture and planning on the render thread: the ring of real frames with
// their draw lists and projection records, the display buffers learnt from presents, and the
// planning step that tracks flips and pairs the newest two frames.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_reproject.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/thread/render_ring.h"

// Records draw commands into a ring of frame slots and, when a present flips to another buffer,
// decides whether in-between frames can be made from the newest two. gl_fg_record appends commands
// to the current slot and notes triangle data; a draw into another known display buffer, or a
// present of the buffer being recorded, closes the slot through rotate. gl_fg_on_present then
// weighs lateness, queue waits and staleness before plan fits a camera and start_sequence begins
// the sequence. The shared state sits in g_fgr and g_fg, and a pending sequence holds on to its
// two slots while another is free.
GlFgRing g_fgr;

namespace {

// A slot's byte buffer starts at 1 MiB and doubles as append needs it; it keeps its capacity when
// the slot is reused.
constexpr uint64_t kListFirst = 1ull << 20;
// A list no flip closes (a buffer drawn but never shown) starts again past this.
constexpr uint64_t kListLimit = 16ull << 20;
// These are element counts, not bytes: grow starts an empty array at this size and doubles from
// there, so 20000 offsets take 8192, 16384, then 32768.
constexpr uint32_t kOffFirst = 8192, kRawFirst = 4096;
constexpr int kPresentArgs = 44;  // byte offset of a present record's arguments

// Ops outside this set are dropped by gl_fg_record before they can open a frame or reach a list.
// Source records are not in it because they are handled ahead of this test.
bool is_recorded(int op) {
    return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
           op == 33 || op == 39 || op == 41;
}

bool is_triangle(int op) { return (op >= RTOP_DRAW_FLAT_TRIANGLE && op <= RTOP_DRAW_SHADED_TEXTURED_TRIANGLE) || op == RTOP_PROJECTED_TRIANGLE; }

// Empties a slot for recording but keeps its allocations. The raw triangles, precise positions and
// latched source belong to the ring rather than to the slot, so they are cleared as well;
// note_buffer has to save what it still needs across this call.
void slot_restart(int i) {
    GlFgRing& r = g_fgr;
    FgSlot& s = r.slot[i];
    s.used = 0;
    s.nrec = 0;
    s.valid = 0;
    fg_prims_reset(&s.prims);
    gl_fg_state_take(&s.state);
    r.nraw = 0;
    r.pc_valid = 0;
    r.partial = 0;
    g_fg.src_valid = 0;
}

template <typename T>
bool grow(T** p, uint32_t* cap, uint64_t need, uint32_t first) {
    if (need <= *cap) return true;
    uint64_t c = *cap ? *cap : first;
    while (c < need) c *= 2;
    // Capacities are stored in 32 bits, so growth beyond that is refused and the old array stays
    // as it was.
    if (c > 0xFFFFFFFFull) return false;
    void* q = std::realloc(*p, sizeof(T) * c);
    if (!q) return false;
    *p = static_cast<T*>(q);
    *cap = (uint32_t)c;
    return true;
}

// Closes the current slot as the newest frame, turns its raw triangles into primitives relative to
// its display buffer, and moves recording to a free slot. This waits until closing because raw
// triangles are kept with absolute positions, and the buffer's size can still be updated by a
// present.
void rotate() {
    GlFgRing& r = g_fgr;
    FgSlot& s = r.slot[r.cur];
    s.valid = 1;
    if (r.cur_buf >= 0) {
        s.x = r.buf[r.cur_buf][0], s.y = r.buf[r.cur_buf][1], s.w = r.buf[r.cur_buf][2], s.h = r.buf[r.cur_buf][3];
    }
    s.wide_w = g_glr.wide_w;
    s.wide_off = g_glr.wide_off;
    s.out_scale = g_glr.out_scale;
    // The map leads from a record's index to its primitive, with -1 for records that have none.
    // Without memory for it the frame is still rotated, but marked invalid so that plan refuses
    // it.
    if (!grow(&s.map, &s.map_cap, s.nrec, 1)) {
        s.valid = 0;
    } else {
        for (uint32_t i = 0; i < s.nrec; ++i) s.map[i] = -1;
        fg_prims_reset(&s.prims);
        for (uint32_t i = 0; i < r.nraw; ++i) {
            const FgRaw& w = r.raw[i];
            // Keeps triangles whose drawing area touches this display buffer. The area's far edge
            // is inclusive and the buffer's is not: a buffer at y 240 with height 240 takes areas
            // that end at 240 or later and start before 480.
            if (!(w.area[2] >= s.x && w.area[0] < s.x + s.w && w.area[3] >= s.y && w.area[1] < s.y + s.h)) continue;
            FgPrim p{};
            p.index = w.rec;
            // Relative coordinates let the same draw hash alike in both display buffers: an area
            // starting at y 256 in the buffer at 240, and one at y 16 in the buffer at 0, both
            // give 16. Reading the words back as signed keeps an edge left of or above the buffer
            // negative.
            const uint32_t rel[4] = {(uint32_t)(w.area[0] - s.x), (uint32_t)(w.area[1] - s.y),
                                     (uint32_t)(w.area[2] - s.x), (uint32_t)(w.area[3] - s.y)};
            p.draw_hash = fg_hash(w.hash, rel, 4);
            p.view_id = fg_hash(2166136261u, rel, 4);
            for (int k = 0; k < 4; ++k) p.area[k] = (float)(int32_t)rel[k];
            for (int k = 0; k < 3; ++k) {
                p.key[k] = w.key[k];
                p.sx[k] = w.sx[k] - (float)s.x;
                p.sy[k] = w.sy[k] - (float)s.y;
                std::memcpy(p.v[k], w.v[k], sizeof p.v[k]);
                p.dist[k] = w.dist[k];
            }
            if (!fg_prims_add(&s.prims, &p)) {
                s.valid = 0;
                break;
            }
            if (w.rec >= 0 && (uint32_t)w.rec < s.nrec) s.map[w.rec] = (int32_t)(s.prims.count - 1);
        }
    }
    // A list that lost its beginning cannot stand for a whole frame. The mark is cleared here
    // because it describes the slot being closed, not the next one.
    if (r.partial) {
        s.valid = 0;
        r.partial = 0;
    }
    r.older = r.newer;
    r.newer = r.cur;
    // Picks a slot that is neither of the newest two and, when asked, not one of the pending pair,
    // whose lists the in-between frames still draw from.
    auto choose = [&](bool keep_pending) {
        for (int i = 0; i < FG_SLOTS; ++i) {
            if (i == r.older || i == r.newer) continue;
            if (keep_pending && r.pending && (i == r.pa || i == r.pb)) continue;
            return i;
        }
        return -1;
    };
    int next = choose(true);
    if (next < 0) {
        // The pending pair holds the only free slots: it is given up.
        if (r.k <= r.n) g_fg.flushed += 1;
        // Flushing comes before the second choice, so the pair's slots are reused after the
        // sequence has been ended. It counts as flushed only if k had not yet passed n, that is,
        // if in-between frames were left.
        gl_fg_present_real();
        next = choose(false);
    }
    r.cur = next;
    slot_restart(next);
}

// Which frame a draw belongs to, by the display buffer holding the point it starts at.
void note_buffer(int x, int y) {
    GlFgRing& r = g_fgr;
    int b = -1;
    for (int i = 0; i < r.nbuf; ++i)
        if (x >= r.buf[i][0] && x < r.buf[i][0] + r.buf[i][2] && y >= r.buf[i][1] && y < r.buf[i][1] + r.buf[i][3]) {
            b = i;
            break;
        }
    // A point outside the known display buffers, such as an off-screen target, stays part of the
    // current frame, and so does another draw into the same buffer. A different known buffer opens
    // a new frame.
    if (b < 0 || b == r.cur_buf) return;
    // The precise positions and the source latched for this draw belong to the frame it opens.
    const int32_t pc_valid = r.pc_valid, src_valid = g_fg.src_valid;
    int32_t pc[6];
    std::memcpy(pc, r.pc, sizeof pc);
    // With no buffer being recorded there is no frame to close, so what was gathered is discarded
    // instead of being rotated in as the newest frame.
    if (r.cur_buf < 0)
        slot_restart(r.cur);
    else
        rotate();
    r.cur_buf = b;
    r.pc_valid = pc_valid;
    std::memcpy(r.pc, pc, sizeof pc);
    g_fg.src_valid = (uint8_t)src_valid;
}

// Adds one record: op and flags as 16-bit halves, the payload's byte count, then the payload
// padded with zeros to a whole word. A payload of 10 bytes takes 8 + 12 = 20, with two bytes of
// padding. False means the record was not stored.
bool append(int op, int flags, const void* payload, uint32_t bytes) {
    GlFgRing& r = g_fgr;
    FgSlot& s = r.slot[r.cur];
    const uint64_t need = 8 + ((uint64_t)bytes + 3) / 4 * 4;
    if (s.used + need > kListLimit) {
        slot_restart(r.cur);
        // Set after the restart, which clears it. The slot now holds just the tail of a frame, and
        // rotate will mark it invalid.
        r.partial = 1;
    }
    if (s.used + need > s.cap) {
        uint64_t c = s.cap ? s.cap : kListFirst;
        while (c < s.used + need) c *= 2;
        void* q = std::realloc(s.rec, c);
        if (!q) return false;
        s.rec = static_cast<uint8_t*>(q);
        s.cap = c;
    }
    if (!grow(&s.off, &s.off_cap, (uint64_t)s.nrec + 1, kOffFirst)) return false;
    uint8_t* at = s.rec + s.used;
    const uint16_t head[2] = {(uint16_t)op, (uint16_t)flags};
    std::memcpy(at, head, 4);
    std::memcpy(at + 4, &bytes, 4);
    std::memcpy(at + 8, payload, bytes);
    std::memset(at + 8 + bytes, 0, need - 8 - bytes);
    // The offset fits 32 bits because the limit above restarts the list before a record could
    // begin past 16 MiB.
    s.off[s.nrec++] = (uint32_t)s.used;
    s.used += need;
    return true;
}

uint32_t uv_word(uint32_t u, uint32_t v) { return (u & 0xFFFFu) | (v << 16); }

// The triangle's hash and screen positions; false when it has none (a projected triangle
// behind the eye).
bool triangle_positions(int op, const uint32_t* w, float sx[3], float sy[3], uint32_t* hash) {
    // Eight words are enough for the longest case: three texture coordinate words, one constant
    // for the kind and four state words.
    uint32_t words[8];
    int n = 0;
    int xy[3][2];
    switch (op) {
    case RTOP_DRAW_FLAT_TRIANGLE:
        words[n++] = 9, words[n++] = w[6];
        xy[0][0] = 0, xy[1][0] = 2, xy[2][0] = 4;
        break;
    case RTOP_DRAW_GOURAUD_TRIANGLE:
        // Only the kind goes into this hash; the vertex colours are left out, so a Gouraud
        // triangle whose shading changes from frame to frame can still match.
        words[n++] = 10;
        xy[0][0] = 0, xy[1][0] = 3, xy[2][0] = 6;
        break;
    case RTOP_DRAW_TEXTURED_TRIANGLE:
        words[n++] = uv_word(w[2], w[3]), words[n++] = uv_word(w[6], w[7]), words[n++] = uv_word(w[10], w[11]);
        words[n++] = 11, words[n++] = w[12], words[n++] = w[13], words[n++] = w[14];
        xy[0][0] = 0, xy[1][0] = 4, xy[2][0] = 8;
        break;
    case RTOP_DRAW_SHADED_TEXTURED_TRIANGLE:
        words[n++] = uv_word(w[2], w[3]), words[n++] = uv_word(w[7], w[8]), words[n++] = uv_word(w[12], w[13]);
        words[n++] = 12;
        for (int i = 15; i < 19; ++i) words[n++] = w[i];
        xy[0][0] = 0, xy[1][0] = 5, xy[2][0] = 10;
        break;
    default: {  // projected: three vertices of eight doubles (clip x, clip y, w, u, v, ...)
        // Copied out because the payload is addressed as 32-bit words and need not be aligned for
        // doubles.
        double tri[24];
        std::memcpy(tri, w, sizeof tri);
        for (int k = 0; k < 3; ++k) {
            const double* v = tri + 8 * k;
            // Texture coordinates are hashed in sixteenths, so 2.5 becomes 40 and smaller
            // differences within a step do not change the hash.
            words[n++] = (uint32_t)(int32_t)std::floor(16 * v[3]) | ((uint32_t)(int32_t)std::floor(16 * v[4]) << 16);
        }
        words[n++] = 28;
        for (int i = 48; i < 52; ++i) words[n++] = w[i];
        *hash = fg_hash(2166136261u, words, n);
        // Precise positions, when latched, win over the division below; the shared loop at the end
        // fills them in.
        if (g_fgr.pc_valid) break;
        // Clip positions: the screen is clip / w.
        for (int k = 0; k < 3; ++k) {
            const double* v = tri + 8 * k;
            // Written as a negated test so that a NaN is turned away along with zero and negative
            // w.
            if (!(v[2] > 0)) return false;
            sx[k] = (float)(v[0] / v[2]);
            sy[k] = (float)(v[1] / v[2]);
        }
        return true;
    }
    }
    if (op != RTOP_PROJECTED_TRIANGLE) *hash = fg_hash(2166136261u, words, n);
    for (int k = 0; k < 3; ++k) {
        if (g_fgr.pc_valid) {
            // Precise positions are 16.16 fixed point: 98304 is 1.5 pixels.
            sx[k] = g_fgr.pc[2 * k] / 65536.0f, sy[k] = g_fgr.pc[2 * k + 1] / 65536.0f;
        } else {
            sx[k] = (float)(int32_t)w[xy[k][0]], sy[k] = (float)(int32_t)w[xy[k][0] + 1];
        }
    }
    return true;
}

// Notes the triangle that append has just stored. It must run after append, since the record index
// is the last one in the list, and before gl_fg_record clears the precise positions and source
// that it reads.
void keep_raw(int op, const uint32_t* w) {
    GlFgRing& r = g_fgr;
    FgRaw raw{};
    raw.rec = (int32_t)r.slot[r.cur].nrec - 1;
    if (!triangle_positions(op, w, raw.sx, raw.sy, &raw.hash)) return;
    const GlFrameGen& f = g_fg;
    // A latched source is used only if its three screen positions lie within 1.5 pixels of the
    // drawn ones; otherwise it describes another triangle and key, view position and distance stay
    // zero. Drawn at x 100, a source at 101 fits and one at 102 does not.
    if (f.src_valid) {
        int32_t sp[6];
        std::memcpy(sp, f.src + 12, sizeof sp);
        bool near = true;
        for (int k = 0; k < 3; ++k)
            near &= std::fabs(raw.sx[k] - (float)sp[2 * k]) <= 1.5f && std::fabs(raw.sy[k] - (float)sp[2 * k + 1]) <= 1.5f;
        if (near) {
            int32_t view[9];
            uint32_t dist[3];
            std::memcpy(raw.key, f.src, 12);
            std::memcpy(view, f.src + 36, sizeof view);
            std::memcpy(dist, f.src + 72, sizeof dist);
            for (int k = 0; k < 3; ++k) {
                for (int c = 0; c < 3; ++c) raw.v[k][c] = (float)view[3 * k + c];
                raw.dist[k] = (float)dist[k];
            }
        }
    }
    raw.area[0] = g_glr.area_x1, raw.area[1] = g_glr.area_y1, raw.area[2] = g_glr.area_x2, raw.area[3] = g_glr.area_y2;
    if (!grow(&r.raw, &r.rawcap, (uint64_t)r.nraw + 1, kRawFirst)) return;
    r.raw[r.nraw++] = raw;
}

// Display buffers are told apart by their top-left corner alone, so a present of a known corner
// with another size updates that entry instead of adding one.
void track_buffer(int x, int y, int w, int h) {
    GlFgRing& r = g_fgr;
    for (int i = 0; i < r.nbuf; ++i) {
        if (r.buf[i][0] == x && r.buf[i][1] == y) {
            r.buf[i][2] = w, r.buf[i][3] = h;
            return;
        }
    }
    if (r.nbuf == FG_SLOTS) {
        // The oldest is dropped, and with it the buffer being recorded.
        r.cur_buf = -1;
        // Moving the entries down changes their indices, so an index held in cur_buf would now
        // name a different buffer.
        std::memmove(r.buf[0], r.buf[1], sizeof r.buf[0] * (FG_SLOTS - 1));
        r.nbuf -= 1;
    }
    r.buf[r.nbuf][0] = x, r.buf[r.nbuf][1] = y, r.buf[r.nbuf][2] = w, r.buf[r.nbuf][3] = h;
    r.nbuf += 1;
}

double guest_rate() {
    const double g = g_fg.guest_hz.load();
    return g > 1 ? g : 59.94;
}

// The breaker follows the method: its set-up is redone when the method changed.
void breaker_for_method() {
    GlFrameGen& f = g_fg;
    // brk_init holds the method plus one, so zero means never set up and the first call always
    // initialises.
    if (f.brk_init == f.reproject + 1) return;
    if (f.reproject)
        fg_breaker_init(&f.brk, 0.1, 1.0, 1.0);
    else
        fg_breaker_init(&f.brk, 0.5, 8.0, 2.0);
    f.brk_init = f.reproject + 1;
}

// Reports a slowdown to both the breaker and the ceiling. The reason's first letter picks the
// counter: "guest late" counts as late, anything else as back-pressure. The ceiling is told the
// in-between count that was in use, from the pending sequence if there is one.
void trip(const char* reason) {
    GlFrameGen& f = g_fg;
    breaker_for_method();
    if (reason[0] == 'g')
        f.trip_late += 1;
    else
        f.trip_bp += 1;
    const double t = (double)rt_now_ns() * 1e-9;
    fg_breaker_trip(&f.brk, t, reason);
    fg_ceiling_trip(&f.ceil, g_fgr.pending ? g_fgr.n : f.last_n, t);
}

// The present record kept for the in-between frames' overlay planes; false without memory.
bool keep_record(int op, const uint8_t* payload, uint32_t bytes) {
    GlFgRing& r = g_fgr;
    if (bytes > r.real_cap) {
        void* p = std::realloc(r.real_p, bytes);
        if (!p) return false;
        r.real_p = static_cast<uint8_t*>(p);
        r.real_cap = bytes;
    }
    std::memcpy(r.real_p, payload, bytes);
    r.real_bytes = bytes;
    r.real_op = op;
    return true;
}

// The real frame is drawn into the kept surface and its in-between frames begin; false when
// the present was not taken (no memory: it is shown as without frame generation).
bool start_sequence(int op, const uint8_t* payload, uint32_t bytes, uint64_t now, double interval, int n) {
    GlFgRing& r = g_fgr;
    if (!keep_record(op, payload, bytes)) return false;
    r.real_kept = 0;
    // The flag and the capture calls bracket this one draw; real_kept, cleared just before, tells
    // afterwards whether the picture was kept.
    r.capture_real = 1;
    gl_fg_capture_begin();
    rth_present_payload(op, payload, bytes);
    gl_fg_capture_end();
    r.capture_real = 0;
    g_rth.skipped_last = 0;
    // A real frame that could not be kept was swapped already: in-between frames after it
    // would step back in time.
    if (!r.real_kept) return true;
    gl_rp_capture(r.newer);
    // The pair is remembered separately because older and newer move on as soon as the next frame
    // is closed, while the sequence still needs these two slots.
    r.pa = r.older;
    r.pb = r.newer;
    r.n = n;
    r.k = 1;
    r.t0 = now;
    r.flip_ns = (uint64_t)(interval * 1e9);
    r.step_ns = (uint64_t)(fg_step_s(interval, g_fg.refresh_hz.load(), n) * 1e9);
    // A due time left from the previous sequence is kept only if it falls within the first step of
    // this one; otherwise the first in-between frame is due at once.
    if (r.due < r.t0 || r.due > r.t0 + r.step_ns) r.due = r.t0;
    r.pending = 1;
    r.bp_seen = rt_backpressure_events();
    const uint64_t next = gl_fg_tick(now);
    if (next) rt_tick_at(next);
    return true;
}

// Pairs the newest two frames, plans their in-between frames and starts them; true when the
// present was taken by the sequence.
bool plan(uint64_t now, bool stale, bool pair, int op, const uint8_t* payload, uint32_t bytes) {
    GlFrameGen& f = g_fg;
    GlFgRing& r = g_fgr;
    breaker_for_method();
    // Time between real frames in seconds: two vblanks at 59.94 Hz give 0.0334.
    const double interval = f.flip_vb / guest_rate();
    const double refresh = f.refresh_hz.load();
    f.last_slots = fg_slots(interval, refresh);
    const double spent = f.flip_vb * f.real_ema + f.swap_ema;
    // The time left for in-between work: 85% of the interval, less the real frame's cost and two
    // swaps, one of them already counted in spent.
    f.fit_s = 0.85 * interval - spent - f.swap_ema;
    gl_fg_harvest_costs();
    const FgSlot &a = r.slot[r.older], &b = r.slot[r.newer];
    const char* why = nullptr;
    if (!pair)
        why = "newer list is another buffer";
    else if (!a.valid)
        why = "older list invalid";
    else if (!b.valid)
        why = "newer list invalid";
    // These checks come before the sizes and the fit are looked at, because an invalid slot's
    // fields may describe an incomplete frame.
    if (why) {
        f.noplan_why.store(why);
        f.last_n = 0;
        return false;
    }
    if (a.w != b.w || a.h != b.h) {
        gl_fg_set_noplan("display size changed %dx%d@%d,%d -> %dx%d@%d,%d", a.w, a.h, a.x, a.y, b.w, b.h, b.x, b.y);
        f.last_n = 0;
        return false;
    }
    if (a.wide_w != b.wide_w || a.wide != b.wide) {
        f.noplan_why.store("wide width changed");
        f.last_n = 0;
        return false;
    }
    if (a.out_scale <= 0) {
        f.noplan_why.store("no scale");
        f.last_n = 0;
        return false;
    }
    int n;
    if (f.force) {
        // Forced mode skips breaker, hold and cost. It fills the slots beside the real frame, so 4
        // slots give 3 in-between frames, and it asks for at least one.
        n = f.last_slots < 3 ? 1 : f.last_slots - 1;
    } else {
        const double t = (double)now * 1e-9;
        const bool held = now < f.hold_until.load();
        const bool open = fg_breaker_open(&f.brk, t);
        n = 0;
        if (!held && !stale && open) {
            const double est = fg_cost_estimate(&f.cost, t, f.fit_s);
            f.cost_ema_pub.store(est);
            // Without a positive estimate the cost is passed as plain zero, with no swap time
            // added.
            const double cost = est > 0 ? est + f.swap_ema : 0.0;
            n = fg_plan(interval, fg_plan_hz(interval, refresh), spent, cost, 0.85, fg_ceiling_get(&f.ceil, t));
        }
        if (n == 0) {
            // The reason counted is the first that applies, in the order breaker, staleness, hold;
            // what remains is a plan that found no room.
            f.skipped_plan += 1;
            if (!open)
                f.np_brk += 1;
            else if (stale)
                f.np_stale += 1;
            else if (held)
                f.np_held += 1;
            else
                f.np_room += 1;
        }
    }
    f.noplan_why.store("");
    f.last_n = n;
    if (n == 0) return false;
    // The camera of the pair. Redraw: the older frame is the base when the scene comes nearer,
    // else the newer; reprojection fits the newer against the older only.
    const uint64_t t0 = rt_now_ns();
    const uint32_t most = a.prims.count > b.prims.count ? a.prims.count : b.prims.count;
    // Sized for the larger of the two lists, three vertices per primitive, because either frame
    // may end up as the base.
    if (!grow(&r.verts, &r.verts_cap, 3ull * most + 1, 1)) {
        f.last_n = 0;
        return false;
    }
    FgCamOptions o;
    fg_cam_defaults(&o);
    o.partial_views = o.small_view_freeze = f.reproject;
    const FgSlot* base = &a;
    int ok = 0;
    if (!f.reproject) {
        ok = fg_cam_fit(&b.prims, &a.prims, &o, &f.fit, r.verts);
        int best = 0;
        // The view with the most unique matches speaks for the scene; its movement along z decides
        // whether the older frame can stay the base.
        for (uint32_t v = 1; v < f.fit.views; ++v)
            if (f.fit.view[v].unique > f.fit.view[best].unique) best = (int)v;
        ok = ok && f.fit.view[best].t[2] > 0;
    } else {
        o.inlier_ratio = 0.3f;
    }
    if (!ok) {
        base = &b;
        ok = fg_cam_fit(&a.prims, &b.prims, &o, &f.fit, r.verts);
    }
    f.src_older = base == &a;
    // In a wide frame a view as wide as the 4:3 picture reaches on into both margins.
    if (base->wide)
        for (uint32_t v = 0; v < f.fit.views && v < FG_MAX_VIEWS; ++v) {
            float* area = f.fit.view[v].area;
            // With a width of 320 and margins of 53, a view covering 0 to 319 becomes -53 to 372;
            // a narrower view keeps its own bounds.
            if (area[0] > 0 || area[2] < (float)(base->w - 1)) continue;
            area[0] -= (float)base->wide_off;
            area[2] += (float)base->wide_off;
        }
    f.last_match_ms = (double)(rt_now_ns() - t0) * 1e-6;
    if (ok) {
        // The first in-between frame must not carry a vertex through the eye.
        const uint64_t cells = 3ull * base->prims.count;
        float* px = static_cast<float*>(std::malloc(sizeof(float) * (cells + 1)));
        float* py = static_cast<float*>(std::malloc(sizeof(float) * (cells + 1)));
        if (px && py) {
            // Tests the placement at the first step, 1 / (n + 1): with three in-between frames
            // that is 0.25. A clamped vertex turns a good fit into a rejected one.
            fg_cam_place(&base->prims, &f.fit, r.verts, 1.0 / (n + 1), px, py, nullptr);
            if (f.fit.clamped) {
                ok = 0;
                f.fit.ok = 0;
                f.fit.reason = "camera passes through geometry";
            }
        }
        std::free(px);
        std::free(py);
    }
    // Forced mode goes on even with a failed fit; otherwise the present returns to the normal path
    // and the reason is kept for the statistics.
    if (!ok && !f.force) {
        f.rejected += 1;
        f.reject_why = f.fit.reason;
        f.last_n = 0;
        return false;
    }
    return start_sequence(op, payload, bytes, now, interval, n);
}

}  // namespace

// Forgets the recorded frames and any pending sequence without showing its real frame. The learnt
// display buffers are kept, so recording can resume at the next draw into one of them.
void gl_fg_ring_reset() {
    GlFgRing& r = g_fgr;
    for (FgSlot& s : r.slot) s.valid = 0;
    r.have_last = 0;
    r.cur_buf = -1;
    r.partial = 0;
    r.broken = 0;
    r.pending = 0;
    r.real_kept = 0;
    slot_restart(r.cur);
}

// Ends a pending sequence at once but leaves the slots alone until the next present, which
// invalidates the older lists and marks the one being recorded as partial.
void gl_fg_break() {
    GlFgRing& r = g_fgr;
    if (r.pending) {
        if (r.k <= r.n) g_fg.flushed += 1;
        gl_fg_present_real();
    }
    r.broken = 1;
}

void gl_fg_record(int op, int flags, const void* payload, uint32_t bytes) {
    GlFgRing& r = g_fgr;
    const uint32_t* w = static_cast<const uint32_t*>(payload);
    if (op == RTOP_FG_SOURCE) {
        if (bytes >= FG_SOURCE_BYTES) gl_fg_exec_source(payload);
        return;
    }
    if (!is_recorded(op)) return;
    // The buffer is noted before the record is appended, because it may rotate the ring and this
    // command must land in the frame it opens. Fills are placed by their own corner, other draws
    // by the drawing area.
    if (op == RTOP_FILL_RECT && bytes >= 8)
        note_buffer((int32_t)w[0], (int32_t)w[1]);
    else if ((op >= RTOP_DRAW_FLAT_TRIANGLE && op <= RTOP_DRAW_SHADED_LINE) || op == RTOP_PROJECTED_TRIANGLE)
        note_buffer(g_glr.area_x1, g_glr.area_y1);
    const bool kept = append(op, flags, payload, bytes);
    if (op == RTOP_SET_PRECISE_TRIANGLE && bytes >= 28) {
        r.pc_valid = w[0] != 0;
        if (r.pc_valid) std::memcpy(r.pc, w + 1, sizeof r.pc);
    }
    if (is_triangle(op)) {
        // A projected triangle needs 192 bytes of vertices plus four state words, 208 in all.
        const uint32_t need = op == RTOP_PROJECTED_TRIANGLE ? 208 : 28;
        if (kept && bytes >= need) keep_raw(op, w);
        // Precise positions and source serve one triangle; clearing them even when the triangle
        // was not kept stops them from being applied to the next.
        r.pc_valid = 0;
        g_fg.src_valid = 0;
    }
}

void gl_fg_on_present(int op, const uint8_t* payload, uint32_t bytes) {
    GlFrameGen& f = g_fg;
    GlFgRing& r = g_fgr;
    const uint64_t now = rt_now_ns();
    // A present is stale when more than one frame is queued behind it, but not if the last was
    // skipped, so two in a row are not dropped for this reason.
    const bool stale = rt_frames_ahead() > 1 && !g_rth.skipped_last;
    if (r.broken) {
        r.broken = 0;
        for (int i = 0; i < FG_SLOTS; ++i)
            if (i != r.cur) r.slot[i].valid = 0;
        r.have_last = 0;
        r.partial = 1;
    }
    uint32_t a[8] = {};
    if (bytes >= RTH_PRESENT_HEAD) std::memcpy(a, payload + kPresentArgs, sizeof a);
    int x = (int32_t)a[0], y = (int32_t)a[1], w, h;
    if (op == RTOP_PRESENT_VRAM) {
        w = (int32_t)a[2], h = (int32_t)a[3];
    } else {
        // The height comes with the command, but the width is the wide picture without its two
        // margins: 426 less 2 * 53 gives 320.
        w = g_glr.wide_w - 2 * g_glr.wide_off;
        if (w < 1) w = 320;
        h = (int32_t)a[2];
    }
    track_buffer(x, y, w, h);
    r.vblanks += 1;
    // The same corner as last time is a repeat, not a flip: it only adds to the vblank count.
    // Flip, repeat, flip gives flip_vb 2, and long pauses are capped at 4.
    if (r.have_last && r.last_dx == x && r.last_dy == y) {
        f.dups += 1;
        if (r.pending) {
            // Its picture is the kept real frame's.
            g_rth.skipped_last = 0;
            return;
        }
    } else {
        if (r.pending) {
            if (r.k <= r.n) f.flushed += 1;
            gl_fg_present_real();
        }
        f.flips += 1;
        f.flip_vb = f.flips == 1 ? 1 : (r.vblanks < 4 ? r.vblanks : 4);
        r.vblanks = 0;
        r.have_last = 1, r.last_dx = x, r.last_dy = y;
        // If a draw into another buffer has already closed this frame there is nothing left to
        // rotate. Clearing cur_buf makes the next draw into a display buffer start a fresh list.
        if (r.cur_buf >= 0 && r.buf[r.cur_buf][0] == x && r.buf[r.cur_buf][1] == y) {
            rotate();
            r.cur_buf = -1;
        }
        FgSlot& nb = r.slot[r.newer];
        const bool pair = !nb.valid || (nb.x == x && nb.y == y);
        if (pair) {
            nb.wide = op == RTOP_PRESENT_WIDE_FBO;
            nb.pv1 = op == RTOP_PRESENT_VRAM ? (int32_t)a[4] : (int32_t)a[3];
            nb.pv2 = op == RTOP_PRESENT_VRAM ? (int32_t)a[5] : 0;
        }
        // Trouble is blamed on frame generation only if it made a frame within the last half
        // second; otherwise it is merely counted.
        const bool recent = r.last_gen_ns && now - r.last_gen_ns < 500000000ull;
        if (r.late.exchange(0)) {
            if (recent && !(f.reproject && f.gen_cpu_ms < 3))
                trip("guest late");
            else
                f.ignored_late += 1;
        }
        if (const char* hold = f.hold_reason.exchange(nullptr)) f.hold_why = hold;
        RtStats st{};
        rt_get_stats(&st);
        const uint64_t wait_ns = st.ring_full_wait_ns + st.frame_ahead_wait_ns;
        const double grew = (double)(wait_ns - r.bp_ns_seen) * 1e-9;
        r.bp_ns_seen = wait_ns;
        r.bp_seen = rt_backpressure_events();
        // The wait counters are running totals, so the growth since the last flip is what matters.
        // More than a quarter of the interval trips the breaker: about 8.3 ms at two vblanks.
        if (grew > f.flip_vb * 0.25 / guest_rate()) {
            if (recent)
                trip("queue backed up");
            else
                f.ignored_bp += 1;
        } else if (grew > 0) {
            f.ignored_bp += 1;
        }
        // Being behind lowers the ceiling without tripping the breaker; plan separately refuses a
        // stale present unless forced.
        if (recent && stale) {
            f.trip_behind += 1;
            fg_ceiling_trip(&f.ceil, r.pending ? r.n : f.last_n, (double)now * 1e-9);
        }
        if (plan(now, stale, pair, op, payload, bytes)) return;
    }
    if (stale) {
        g_rth.presents_stale.fetch_add(1);
        g_rth.skipped_last = 1;
        return;
    }
    g_rth.skipped_last = 0;
    rth_present_payload(op, payload, bytes);
}

// Feeds the guest's frame timing to the pace check. The result is left as an atomic flag that the
// next flip takes and clears, so several late frames between two flips count once.
void gl_fg_frame_boundary() {
    GlFgRing& r = g_fgr;
    const double hz = g_fg.guest_hz.load();
    if (!g_fg.on.load() || !(hz > 1)) return;
    if (fg_pace_note(&r.pace, (double)rt_now_ns() * 1e-9, 1 / hz, 2 / hz)) r.late.store(1);
}
