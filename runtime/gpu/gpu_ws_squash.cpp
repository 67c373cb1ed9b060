// Squash-mode UI transforms: the guest draws a 4:3 picture that presentation stretches to the
// wide aspect, so 2D interface elements are squeezed back by the same factor about an anchor:
// a tagged anchor, an explicit HUD side, or the group anchor the linked-list prepass found.
#include <cmath>

#include "runtime/bus/mod_memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_prepass.h"

// Moves 2D primitives toward an anchor by the ratio ws_xnum / ws_xden, editing coordinates in
// place. The automatic transforms try an explicit HUD anchor first, then leave tagged primitives
// alone, and last look up the prepass item belonging to the current GP0 packet. That lookup
// depends on the prepass results and the command buffer still describing the same packet. This
// variable is shared state for split-screen drawing: -1 means normal drawing, while 0 and 1 select
// the copy being drawn and so the shift ws_shared_ui_delta adds.
int32_t ws_shared_ui_copy = -1;

namespace {

bool squash_on() { return ws_xnum != ws_xden && !gpu_ws_present_native_43(); }

// (xnum * d + r) / xden with r = xden / 2 carrying the sign of d: rounds half away from zero.
int32_t squeeze_offset(int64_t d) {
    // Integer division truncates toward zero, so the bias must follow the sign. At a ratio of 3/4,
    // 10 gives 32 / 4 = 8 and -10 gives -32 / 4 = -8. ws_xden must not be zero.
    const int64_t r = d < 0 ? -(int64_t)(ws_xden / 2) : (int64_t)(ws_xden / 2);
    return (int32_t)((ws_xnum * d + r) / ws_xden);
}

int32_t squeeze(int32_t v, int32_t a) { return a + squeeze_offset((int64_t)v - a); }

int32_t squeezed_length(int32_t s) {
    const int64_t n = ((int64_t)ws_xnum * s + ws_xden / 2) / ws_xden;
    // Never below 1, so a thin element does not vanish.
    return n < 1 ? 1 : (int32_t)n;
}

struct View {
    int32_t left, width, height;
};
View view() {
    View v;
    ws_ui_viewport(&v.left, &v.width, &v.height);
    if (v.height == 0) v.height = 240;
    return v;
}

bool too_big(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    const View v = view();
    // Rejects what covers the whole view, or is both wider than half and taller than a quarter of
    // it. In a 320x240 view a 200x40 bar passes, while a 200x80 panel is left unsqueezed.
    const bool covers = x0 <= v.left && x1 >= v.left + v.width && y0 <= 0 && y1 >= v.height;
    return covers || (x1 - x0 > v.width / 2 && y1 - y0 > v.height / 4);
}

// Screening shared by the three automatic transforms: 1 when the explicit anchor handled it
// (*anchor set), -1 when the command is left alone, 0 when the automatic item decides.
int screen(int32_t* anchor) {
    // The explicit side is asked first, so it wins even over a tag on the primitive.
    if (ws_projection_hud_anchor(anchor)) return 1;
    if (psx_ws_prim_is_tagged()) return -1;
    return 0;
}

void transform_vertices(const WsUiItem& it, int32_t* xs, int32_t* ys, int n) {
    const double s = ws_auto_ui_size();
    const int32_t a = it.anchor, y_anchor = it.y_anchor, d = ws_shared_ui_delta();
    for (int i = 0; i < n; ++i) {
        if (s >= 1) {
            // At full size only x changes. The shared-copy shift is added after squeezing, so it
            // is not scaled itself.
            xs[i] = a + d + squeeze_offset((int64_t)xs[i] - a);
        } else {
            // Below full size both axes shrink. With ratio 1/2 and s about 0.816, a point 100 from
            // both anchors lands 41 away in x and 82 away in y.
            xs[i] = a + d + (int32_t)std::lround((double)(xs[i] - a) * ws_xnum / ws_xden * s);
            ys[i] = y_anchor + (int32_t)std::lround((double)(ys[i] - y_anchor) * s);
        }
    }
    ++ws_auto_ui_transform_count;
}

}  // namespace

const WsUiItem* ws_auto_ui_item() {
    const GpuState& g = g_gpu;
    if (!ws_auto_ui_squash || !squash_on() || g.gp0_cmd_source_addr == GPU_SOURCE_NONE) return nullptr;
    const uint32_t key = psx_gpu_packet_key(g.gp0_cmd_source_addr);
    for (uint32_t i = 0; i < ws_ui_prepass_count; ++i) {
        const WsUiItem& it = ws_ui_prepass[i];
        if (it.src != key) continue;
        const WsPacketGuard now = ws_packet_guard(g.gp0_cmd_buf, g.gp0_words_needed);
        // A matching address is not enough, as the packet may have been rewritten since the
        // prepass; the word count and hash must agree too.
        if (it.guard.count == g.gp0_words_needed && it.guard.hash == now.hash) {
            ++ws_auto_ui_candidate_count;
            return &it;
        }
        // One mismatch discards the results for all packets, not just this item, so later lookups
        // find nothing until a prepass fills them again.
        ws_ui_prepass_drop(1, key);
        return nullptr;
    }
    return nullptr;
}

double ws_auto_ui_size() {
    if (!ws_auto_ui_proportional || ws_mode == 2 || ws_xden <= 0) return 1.0;
    // Compares the squeeze with 3/4. A ratio of 3/4 gives f = 1 and full size; 1/2 gives f = 0.667
    // and a size of about 0.816.
    const double f = (double)ws_xnum * 4.0 / 3.0 / ws_xden;
    return f >= 1 ? 1.0 : std::sqrt(f);
}

int32_t ws_ui_x(int32_t x, int32_t anchor, double s) {
    if (s >= 1) return squeeze(x, anchor);
    return anchor + (int32_t)std::lround(s * (x - anchor) * ws_xnum / ws_xden);
}

int32_t ws_shared_ui_delta() {
    if (ws_shared_ui_copy < 0) return 0;
    const int32_t w = view().width;
    // Moves the view's centre to the centre of one half: for width 320, copy 0 gets 80 - 160 = -80
    // and copy 1 gets 240 - 160 = 80.
    return (ws_shared_ui_copy == 1 ? 3 * w : w) / 4 - w / 2;
}

int ws_projection_hud_anchor(int32_t* anchor) {
    if (!squash_on()) return 0;
    int side = 0;
    if (!ws_explicit_hud_anchor(&side)) return 0;
    const View v = view();
    // Negative, zero and positive sides pick the left edge, centre and right edge of the view. The
    // caller may pass null to ask only whether a side is set.
    if (anchor) *anchor = v.left + (side < 0 ? 0 : (side == 0 ? v.width / 2 : v.width));
    return 1;
}

int ws_auto_ui_transform_part(int32_t* xs, int32_t* ys, int n) {
    if (!squash_on()) return 0;
    int32_t a = 0;
    const int sc = screen(&a);
    if (sc == 1) {
        for (int i = 0; i < n; ++i) xs[i] = squeeze(xs[i], a);
        return 1;
    }
    if (sc < 0) return 0;
    const WsUiItem* it = ws_auto_ui_item();
    if (!it) return 0;
    transform_vertices(*it, xs, ys, n);
    return 1;
}

void ws_auto_ui_transform_quad(int32_t* xs, int32_t* ys) {
    if (!squash_on()) return;
    if (!ws_axis_aligned_quad(xs, ys)) {
        // A quad that is not axis-aligned skips the size test below.
        ws_auto_ui_transform_part(xs, ys, 4);
        return;
    }
    int32_t a = 0;
    const int sc = screen(&a);
    if (sc == 1) {
        for (int i = 0; i < 4; ++i) xs[i] = squeeze(xs[i], a);
        return;
    }
    if (sc < 0) return;
    int32_t x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < 4; ++i) {
        x0 = xs[i] < x0 ? xs[i] : x0;
        x1 = xs[i] > x1 ? xs[i] : x1;
        y0 = ys[i] < y0 ? ys[i] : y0;
        y1 = ys[i] > y1 ? ys[i] : y1;
    }
    // Checked only after the explicit anchor, which therefore squeezes elements of any size.
    if (too_big(x0, x1, y0, y1)) return;
    const WsUiItem* it = ws_auto_ui_item();
    if (it) transform_vertices(*it, xs, ys, 4);
}

int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    if (!squash_on() || *w <= 0) return 0;
    int32_t a = 0;
    const int sc = screen(&a);
    if (sc == 1) {
        *x = squeeze(*x, a);
        *w = squeezed_length(*w);
        return 1;
    }
    if (sc < 0 || too_big(*x, *x + *w, *y, *y + *h)) return 0;
    const WsUiItem* it = ws_auto_ui_item();
    if (!it) return 0;
    const double s = ws_auto_ui_size();
    const int32_t anchor = it->anchor, d = ws_shared_ui_delta();
    if (s >= 1) {
        *x = anchor + d + squeeze_offset((int64_t)*x - anchor);
        *w = squeezed_length(*w);
    } else {
        // Both edges are mapped and the width taken from their difference, so neighbours that
        // share an edge and an anchor still meet. With anchor 0, ratio 1/2 and s about 0.816, x 10
        // and width 10 become edges 4 and 8.
        const int32_t x0 = ws_ui_x(*x, anchor, s), x1 = ws_ui_x(*x + *w, anchor, s);
        *x = x0 + d;
        *w = x1 - x0 > 1 ? x1 - x0 : 1;
        const int32_t ya = it->y_anchor;
        const int32_t top = (int32_t)std::lround((double)(*y - ya) * s);
        const int32_t bottom = (int32_t)std::lround((double)(*y + *h - ya) * s);
        *h = bottom - top > 1 ? bottom - top : 1;
        *y = ya + top;
    }
    ++ws_auto_ui_transform_count;
    return 1;
}

int ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t size, int32_t* h) {
    if (!squash_on()) return 0;
    int32_t a = 0;
    if (!ws_tagged_anchor(&a)) {
        int32_t w = size;
        // The tagged anchor has already been tried; this covers the explicit and automatic ones.
        // The result is the new width, with 0 meaning nothing was changed.
        if (ws_auto_ui_transform_rect(x, y, &w, h)) return w;
        if (!ws_hud_sprt) return 0;
        const View v = view();
        // Six times the sprite centre's distance from the left edge, which sorts it into thirds
        // without fractions. In a 320 view with size 16, x 98 gives 636, below 640, and anchors
        // left; x 100 gives 648 and anchors to the centre.
        const int64_t f = 6 * ((int64_t)*x - v.left) + 3 * (int64_t)size;
        a = f < 2 * (int64_t)v.width ? v.left : (f <= 4 * (int64_t)v.width ? v.left + v.width / 2 : v.left + v.width);
    }
    *x = squeeze(*x, a);
    return squeezed_length(size);
}

void ws_screen_transform_quad(int32_t* xs) {
    WsScreenTagView t;
    if (!ws_screen_tag(&t)) return;
    if (t.src_left < t.src_right) {
        // Each source edge is squeezed about its own anchor, then the vertices are mapped linearly
        // between the results. With source 0 to 320, both anchors at 160 and ratio 3/4, the edges
        // become 40 and 280, and x 80 becomes 100.
        const int32_t l = t.left_anchor + squeeze_offset((int64_t)t.src_left - t.left_anchor);
        const int32_t r = t.right_anchor + squeeze_offset((int64_t)t.src_right - t.right_anchor);
        const int64_t m = (int64_t)r - l, span = (int64_t)t.src_right - t.src_left;
        for (int i = 0; i < 4; ++i) {
            const int64_t p = ((int64_t)xs[i] - t.src_left) * m;
            // Negative products are negated before dividing so that halves round away from zero on
            // both sides. The span is positive because of the test above.
            const int64_t q = p >= 0 ? (p + span / 2) / span : -((-p + span / 2) / span);
            xs[i] = (int32_t)(l + q);
        }
        return;
    }
    for (int i = 0; i < 4; ++i) xs[i] = squeeze(xs[i], t.anchor);
}

// A shared split-screen element is drawn once for each half.
int ws_shared_ui_dispatch(uint32_t op) {
    const bool shape = (op >= 0x28 && op <= 0x2F) || (op >= 0x38 && op <= 0x3F) || (op >= 0x60 && op <= 0x7F);
    // Applies only to quads and rectangles, and only while both halves of the split were seen
    // recently, with neither age above 8.
    if (!shape || !ws_local_viewport_cfg || ws_mode == 2 || split_recent_left_age > 8 || split_recent_right_age > 8)
        return 0;
    if (ws_local_viewport_state_addr && ws_local_viewport_state_value_count && !ws_local_viewport_state_gate_ok())
        return 0;
    // The lookup also verifies the packet guard, so the search below works on results that still
    // match this packet.
    if (psx_ws_prim_is_tagged() || !ws_auto_ui_item()) return 0;
    const uint32_t key = psx_gpu_packet_key(g_gpu.gp0_cmd_source_addr);
    for (uint32_t i = 0; i < ws_ui_prepass_count; ++i) {
        if (ws_ui_prepass[i].src != key) continue;
        if (!ws_ui_prepass[i].shared) return 0;
        for (int copy = 0; copy < 2; ++copy) {
            // Set before each dispatch so that the transforms shift that copy into its half.
            ws_shared_ui_copy = copy;
            gp0_dispatch_command(op);
        }
        // Back to normal drawing; left at 1, every later automatic element would be shifted too.
        ws_shared_ui_copy = -1;
        return 1;
    }
    return 0;
}
