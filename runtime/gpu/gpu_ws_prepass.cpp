// Automatic HUD grouping for squash mode: before DMA sends an ordering-table list, walk it in
// guest memory, pick the primitives drawn last that look like interface elements, group them
// into panels with an anchor each, and check node by node during the real walk that the list
// is still the one seen here.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_prepass.h"
#include "runtime/gpu/gpu_ws_sites.h"

// Only the first ws_ui_prepass_count entries are valid. Group roots are indices into this array,
// so reordering it breaks them.
WsUiItem ws_ui_prepass[kWsUiItems];
uint32_t ws_ui_prepass_count = 0;
WsUiNode ws_ui_prepass_nodes[kWsUiNodes];
uint32_t ws_ui_prepass_node_count = 0;
// Moves on whenever the node table changes, which tells ensure_order that its sorted index is out
// of date.
uint32_t ws_ui_prepass_gen = 0;
// 0xFFFF means that no rank has been chosen.
uint16_t ws_ui_prepass_rank = 0xFFFF;
int32_t ws_auto_ui_dense = 0;
// Slots 0 to 6 count refusals and drops, but 7 and 8 count extra items that select_items decided
// to keep.
uint32_t ws_ui_reject[9] = {};
// Indexed by the reason given to ws_ui_prepass_drop: 2 is an unknown node, 3 a changed header, 4 a
// changed word count and 5 changed contents.
uint32_t ws_ui_stale_why[6] = {};
uint32_t ws_ui_stale_addr = 0;
WsUiRankDrop ws_ui_rankdrop[8] = {};
uint32_t ws_ui_rankdrop_count = 0;
uint64_t ws_auto_ui_candidate_count = 0, ws_auto_ui_transform_count = 0;

namespace {

// Node indices sorted by key. The node table itself stays in walk order.
uint16_t s_order[kWsUiNodes];
uint32_t s_order_gen = 0xFFFFFFFFu, s_order_count = 0xFFFFFFFFu;
uint8_t s_keep[kWsUiItems];
// Scratch space for one node, shared by the prepass and the later validation. A header gives the
// length in 8 bits, so 255 words is the maximum.
uint32_t s_words[256];

struct Checkpoint {
    WsUiItem items[kWsUiItems];
    WsUiNode nodes[kWsUiNodes];
    uint32_t count, node_count, gen;
    uint16_t rank;
    int32_t dense;
};
Checkpoint s_saved;

// The word starts at 0, so a read that does not fill it gives 0.
uint32_t peek(uint32_t address) {
    uint32_t w = 0;
    psx_peek_word(address, &w);
    return w;
}

// Sign-extends the low 11 bits and ignores the rest: 0x3FF is 1023, 0x400 is -1024 and 0x7FF is
// -1.
int32_t sx11(uint32_t v) { return (int32_t)(v << 21) >> 21; }

struct Viewport {
    int32_t left, width, height;
};
Viewport viewport() {
    Viewport v;
    ws_ui_viewport(&v.left, &v.width, &v.height);
    return v;
}

// The comparisons are strict, so boxes that merely touch do not overlap.
bool h_overlap(const WsUiItem& a, const WsUiItem& b) { return a.x < b.x + b.w && b.x < a.x + a.w; }
bool v_overlap(const WsUiItem& a, const WsUiItem& b) { return a.y < b.y + b.h && b.y < a.y + a.h; }
// Distance between two spans, 0 if they touch or overlap. Spans 0 to 10 and 14 to 20 give 14 - 10
// = 4.
int32_t gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
    int32_t g = std::max(a0, b0) - std::min(a1, b1);
    return g > 0 ? g : 0;
}
bool contains(const WsUiItem& outer, const WsUiItem& in) {
    return outer.x <= in.x && outer.y <= in.y && outer.x + outer.w >= in.x + in.w && outer.y + outer.h >= in.y + in.h;
}
bool untextured_box(uint8_t op) {
    return (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x60 && op <= 0x63);
}

// True when the union of the boxes of `parts` covers `box`: every cell of the grid their edges
// cut the box into lies in some part.
bool union_covers(const WsUiItem& box, const int32_t* parts, int32_t n) {
    if (n == 0) return false;
    // The box's own edges bound the grid. Part edges on or beyond them are left out, and
    // duplicates are skipped below as empty cells.
    std::vector<int32_t> xs{box.x, box.x + box.w}, ys{box.y, box.y + box.h};
    for (int32_t i = 0; i < n; ++i) {
        const WsUiItem& p = ws_ui_prepass[parts[i]];
        for (int32_t x : {p.x, p.x + p.w})
            if (x > box.x && x < box.x + box.w) xs.push_back(x);
        for (int32_t y : {p.y, p.y + p.h})
            if (y > box.y && y < box.y + box.h) ys.push_back(y);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        if (xs[i] == xs[i + 1]) continue;
        for (size_t j = 0; j + 1 < ys.size(); ++j) {
            if (ys[j] == ys[j + 1]) continue;
            // Cell centre, doubled to stay in integers.
            const int64_t cx = (int64_t)xs[i] + xs[i + 1], cy = (int64_t)ys[j] + ys[j + 1];
            bool in = false;
            for (int32_t k = 0; k < n && !in; ++k) {
                const WsUiItem& p = ws_ui_prepass[parts[k]];
                in = 2 * (int64_t)p.x <= cx && cx <= 2 * ((int64_t)p.x + p.w) && 2 * (int64_t)p.y <= cy &&
                     cy <= 2 * ((int64_t)p.y + p.h);
            }
            // Testing the centre is enough: no part edge crosses the inside of a cell, so a part
            // holding the centre holds the whole cell.
            if (!in) return false;
        }
    }
    return true;
}

// Turns one command into an item at the end of ws_ui_prepass, or refuses it. The caller must make
// sure there is room, since the append does not check.
void classify(const uint32_t* w, int32_t c, uint8_t op, uint32_t source, uint16_t rank, const Viewport& vp,
              int32_t area_left, int32_t area_right) {
    int32_t vx[4], vy[4], nv = 0;
    uint8_t not_rect = 0;
    int32_t left, top, width, height;
    const bool polygon = op < 0x40;
    // Line commands are not considered as interface pieces.
    if (op >= 0x40 && op < 0x60) {
        ++ws_ui_reject[0];
        return;
    }
    if (polygon) {
        const bool quad = (op & 0xE8) == 0x28;
        const int tex = (op & 0x04) != 0, gour = (op & 0x10) != 0;
        int idx[4];
        if (quad) {
            // Each vertex takes one word plus one each for texture and shading. Opcode 0x2C is
            // textured only, so its vertices are at words 1, 3, 5 and 7.
            const int step = 1 + tex + gour;
            for (int i = 0; i < 4; ++i) idx[i] = 1 + step * i;
            nv = 4;
        } else {
            const int s = tex + gour;
            idx[0] = 1;
            idx[1] = 2 + s;
            idx[2] = 3 + 2 * s;
            nv = 3;
        }
        for (int i = 0; i < nv; ++i) {
            // A vertex index past the command's length abandons the item without counting it.
            if (idx[i] >= c) return;
            vx[i] = sx11(w[idx[i]]);
            vy[i] = sx11(w[idx[i]] >> 16);
        }
        int32_t x0 = vx[0], x1 = vx[0], y0 = vy[0], y1 = vy[0];
        for (int i = 1; i < nv; ++i) {
            x0 = std::min(x0, vx[i]);
            x1 = std::max(x1, vx[i]);
            y0 = std::min(y0, vy[i]);
            y1 = std::max(y1, vy[i]);
        }
        left = x0;
        top = y0;
        width = x1 - x0;
        height = y1 - y0;
        // Triangles and skewed quads stay as candidates with a flag. select_items keeps them only
        // where upright items cover their box.
        if (!quad || !ws_axis_aligned_quad(vx, vy)) {
            not_rect = 1;
            if (quad) ++ws_ui_reject[1];
        }
    } else {
        left = sx11(w[1]);
        top = sx11(w[1] >> 16);
        if (op >= 0x78) {
            width = height = 16;
        } else if (op >= 0x70) {
            width = height = 8;
        } else if (op >= 0x68) {
            width = height = 1;
        } else if (op & 0x04) {
            // A textured box has its texture coordinates and palette in word 2, so the size moves
            // to word 3. It is masked here but clamped in the plain case: a width of 1024 becomes
            // 0 here and 1023 there.
            width = (int32_t)(w[3] & 0x3FFu);
            height = (int32_t)((w[3] >> 16) & 0x1FFu);
        } else {
            width = std::min<int32_t>((int32_t)(w[2] & 0xFFFFu), 1023);
            height = std::min<int32_t>((int32_t)(w[2] >> 16), 511);
        }
        if (width == 0 || height == 0) {
            ++ws_ui_reject[2];
            return;
        }
    }
    // A height of zero counts as 240 lines, whose quarter is 60.
    const int32_t quarter_h = vp.height ? vp.height / 4 : 60;
    // Reaching within 1/64 of the width from both sides counts as spanning. At 320 wide that is 5
    // pixels, so a box from 4 to 316 is refused as too large.
    const bool spans = left <= vp.left + vp.width / 64 && left + width >= vp.left + vp.width - vp.width / 64;
    if (spans || (width > vp.width / 2 && height > quarter_h)) {
        ++ws_ui_reject[3];
        return;
    }
    uint32_t h = 0;
    const bool textured = (op & 0x04) != 0;
    if (!polygon || textured) {
        // The upper half of word 2 is the palette for textured commands but the height for a plain
        // sized box. The key therefore tends to match pieces drawn alike, such as letters of one
        // font. Untextured polygons contribute nothing here.
        h = (c >= 3 ? (w[2] >> 16) : 0u) * 0x9E3779B1u;
        if (polygon) {
            // The texture page sits with the second vertex's coordinates, one word later when the
            // polygon is shaded. Nine of its bits go into the key.
            const int tp = (op & 0x10) ? 5 : 4;
            if (tp < c) h ^= (w[tp] >> 5) & 0xFF800u;
        }
    }
    const int32_t centre = top + height / 2;
    // The multiplication divides by 3, and the mask then leaves bands of 24 lines. A centre of 47
    // gives 15 and then 8, band 1; a centre of 50 gives 16, band 2. Equal keys thus usually mean
    // the same row.
    if (centre >= 0) h ^= (uint32_t)(((int64_t)centre * 43691) >> 17) & 0xF8u;
    h ^= polygon ? 1u : 2u;
    if (h == 0) h = 1;
    WsUiItem& it = ws_ui_prepass[ws_ui_prepass_count];
    it = WsUiItem{};
    it.key = h;
    // x is stored relative to the viewport while y stays as drawn. Anchors get vp.left added back
    // in select_items.
    it.x = left - vp.left;
    it.w = width;
    it.y = top;
    it.h = height;
    it.root = (int32_t)ws_ui_prepass_count;
    it.src = psx_gpu_packet_key(source);
    it.rank = rank;
    it.y0 = top;
    it.h0 = height;
    it.op = op;
    // The right clip edge is inclusive, hence the + 1.
    it.full_area = area_right - area_left + 1 >= (int32_t)vp.width;
    it.not_rect = not_rect;
    it.guard = ws_packet_guard(w, (uint32_t)c);
    ++ws_ui_prepass_count;
}

// l and r start at 255, well above the limit of 8, so they must be set to small values for the
// test to pass.
bool local_split_frame() {
    if (!ws_local_viewport_cfg || !ws_local_viewport_native) return false;
    int split = 0, l = 255, r = 255;
    gpu_vertical_split_debug(&split, &l, &r);
    return l <= 8 && r <= 8 && ws_local_viewport_state_gate_ok();
}

// Reduces the candidates to the last drawn rank plus pieces that belong with it, then groups them
// and sets their anchors. Keep decisions come first because grouping stores indices into the
// compacted array.
void select_items(uint16_t top, const Viewport& vp) {
    const uint32_t n = ws_ui_prepass_count;
    if (n == 0) return;
    // Without any ranked drawing command there is no top layer, so all candidates are counted as
    // refused.
    if (top == 0xFFFF) {
        ws_ui_reject[5] += n;
        ws_ui_prepass_count = 0;
        return;
    }
    ws_ui_prepass_rank = top;
    int32_t base = -1;
    // base ends as the highest rank below top that holds an upright item, or -1 if there is none.
    // Only that one rank can add backing panels.
    for (uint32_t i = 0; i < n; ++i) {
        const WsUiItem& it = ws_ui_prepass[i];
        if (!it.not_rect && it.rank < top && (int32_t)it.rank > base) base = it.rank;
        s_keep[i] = it.rank == top && !it.not_rect;
    }
    const int32_t quarter_h = vp.height ? vp.height / 4 : 60;
    // Repeats until a pass adds nothing, because a newly kept panel can bring in the next one
    // beside it.
    for (bool added = base >= 0; added;) {
        added = false;
        for (uint32_t i = 0; i < n; ++i) {
            const WsUiItem& c = ws_ui_prepass[i];
            if (s_keep[i] || c.not_rect || c.rank != base) continue;
            const bool small = c.w <= vp.width / 4 && c.h <= quarter_h;
            for (uint32_t k = 0; k < n && !s_keep[i]; ++k) {
                if (!s_keep[k]) continue;
                const WsUiItem& kept = ws_ui_prepass[k];
                const bool near =
                    h_overlap(c, kept) && (v_overlap(c, kept) || gap(c.y, c.y + c.h, kept.y, kept.y + kept.h) < 5);
                // A small piece joins if it shares columns with a kept item and lies less than 5
                // lines away. An untextured box joins at any size if it encloses a kept item.
                if ((small && near) || (untextured_box(c.op) && contains(c, kept))) {
                    s_keep[i] = 1;
                    ++ws_ui_reject[7];
                    added = true;
                }
            }
        }
    }
    std::vector<int32_t> parts;
    for (uint32_t i = 0; i < n; ++i) {
        const WsUiItem& c = ws_ui_prepass[i];
        if (s_keep[i] || !c.not_rect || c.rank != top) continue;
        parts.clear();
        for (uint32_t k = 0; k < n; ++k) {
            const WsUiItem& p = ws_ui_prepass[k];
            if (s_keep[k] && !p.not_rect && h_overlap(c, p) && v_overlap(c, p)) parts.push_back((int32_t)k);
        }
        // Only upright kept items serve as cover, so the outcome does not depend on the order in
        // which the skewed pieces are tested.
        if (union_covers(c, parts.data(), (int32_t)parts.size())) {
            s_keep[i] = 1;
            ++ws_ui_reject[8];
        }
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (s_keep[i]) {
            // Compacting in place works because kept never passes i, so no unread item is
            // overwritten.
            ws_ui_prepass[kept++] = ws_ui_prepass[i];
            continue;
        }
        if (ws_ui_rankdrop_count < 8) {
            const WsUiItem& d = ws_ui_prepass[i];
            ws_ui_rankdrop[ws_ui_rankdrop_count++] = {d.x, d.y, d.w, d.h, d.rank, d.op};
        }
        ++ws_ui_reject[5];
    }
    ws_ui_prepass_count = kept;
    // From 32 kept items on, the frame can count as dense, and ws_ui_group_assign then skips
    // joining altogether.
    ws_auto_ui_dense = kept >= 32 && !ws_gte_game_mode_cfg && !local_split_frame();
    // Each record holds seven integers: key, x, width, y, height, then the anchor and root slots
    // that ws_ui_group_assign fills in.
    std::vector<int32_t> recs((size_t)kept * 7);
    for (uint32_t i = 0; i < kept; ++i) {
        const WsUiItem& it = ws_ui_prepass[i];
        int32_t* r = &recs[(size_t)i * 7];
        r[0] = (int32_t)it.key;
        r[1] = it.x;
        r[2] = it.w;
        r[3] = it.y;
        r[4] = it.h;
        r[5] = 0;
        r[6] = (int32_t)i;
    }
    ws_ui_group_assign(recs.data(), (int32_t)kept, vp.width, ws_auto_ui_dense, ws_auto_ui_in_place);
    for (uint32_t i = 0; i < kept; ++i) {
        ws_ui_prepass[i].anchor = recs[(size_t)i * 7 + 5] + vp.left;
        ws_ui_prepass[i].root = recs[(size_t)i * 7 + 6];
    }
    const int32_t half_h = vp.height ? vp.height / 2 : 120;
    for (uint32_t i = 0; i < kept; ++i) {
        int32_t y0 = INT32_MAX, y1 = INT32_MIN;
        for (uint32_t k = 0; k < kept; ++k) {
            if (ws_ui_prepass[k].root != ws_ui_prepass[i].root) continue;
            y0 = std::min(y0, ws_ui_prepass[k].y);
            y1 = std::max(y1, ws_ui_prepass[k].y + ws_ui_prepass[k].h);
        }
        // A group is held by its top edge in the upper half and by its bottom edge in the lower
        // half. With half_h = 120, a group from 200 to 220 has its middle at 210 and anchors at
        // 220.
        ws_ui_prepass[i].y_anchor = ((int64_t)y0 + y1) / 2 < half_h ? y0 : y1;
    }
    if (!ws_local_viewport_cfg || ws_mode == 2 || !ws_vertical_split_active()) return;
    const int32_t W = ws_disp_w(), tall = (vp.height ? vp.height : 240) / 4;
    for (uint32_t i = 0; i < kept; ++i) {
        const int32_t root = ws_ui_prepass[i].root;
        if (root != (int32_t)i && ws_ui_prepass[i].root == ws_ui_prepass[(uint32_t)root].root && (uint32_t)root < i)
            continue;  // one pass per group, from its first member
        int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
        bool full = true;
        for (uint32_t k = 0; k < kept; ++k) {
            const WsUiItem& m = ws_ui_prepass[k];
            if (m.root != root) continue;
            full = full && m.full_area;
            x0 = std::min(x0, m.x);
            x1 = std::max(x1, m.x + m.w);
            y0 = std::min(y0, m.y);
            y1 = std::max(y1, m.y + m.h);
        }
        // A compact group straddling the middle counts as shared by both halves. With W = 320 and
        // tall = 60, a group from 120 to 200 that is 30 lines high passes. One member drawn under
        // a narrower clip area rules out the whole group.
        if (!full || !(x0 < W / 2 && W / 2 < x1) || x1 - x0 > W / 2 || y1 - y0 > tall) continue;
        for (uint32_t k = 0; k < kept; ++k) {
            if (ws_ui_prepass[k].root != root) continue;
            ws_ui_prepass[k].shared = 1;
            ws_ui_prepass[k].anchor = vp.left + W / 2;
        }
    }
}

// Sorts only when the generation or node count has changed, so repeated lookups during one walk
// reuse the index.
void ensure_order() {
    if (s_order_gen == ws_ui_prepass_gen && s_order_count == ws_ui_prepass_node_count) return;
    for (uint32_t i = 0; i < ws_ui_prepass_node_count; ++i) s_order[i] = (uint16_t)i;
    std::qsort(s_order, ws_ui_prepass_node_count, sizeof s_order[0], ws_ui_prepass_order_cmp);
    s_order_gen = ws_ui_prepass_gen;
    s_order_count = ws_ui_prepass_node_count;
}

// Binary search for the first entry not below key. With duplicate keys it returns the node met
// earliest in the walk, since the sort breaks ties by index.
const WsUiNode* find_node(uint32_t key) {
    ensure_order();
    uint32_t lo = 0, hi = ws_ui_prepass_node_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (ws_ui_prepass_nodes[s_order[mid]].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < ws_ui_prepass_node_count && ws_ui_prepass_nodes[s_order[lo]].key == key)
        return &ws_ui_prepass_nodes[s_order[lo]];
    return nullptr;
}

// s is six times a centre, a the width. At width 320, a centre of 100 gives 600 and anchor 0, 160
// gives 960 and anchor 160, and 220 gives 1320 and anchor 320.
int32_t thirds(int64_t s, int32_t a) { return s < 2 * (int64_t)a ? 0 : (s <= 4 * (int64_t)a ? a / 2 : a); }

}  // namespace

// Uses the local viewport if one is laid out, else the whole display with 320 as fallback width.
// The height can come back as 0, which callers have to handle.
void ws_ui_viewport(int32_t* left, int32_t* width, int32_t* height) {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    int32_t base = 0, half = 0;
    if (ws_local_viewport_layout(&base, &half, nullptr, nullptr) && half > 0) {
        *left = base;
        *width = half;
    } else {
        *left = 0;
        *width = d.width ? (int32_t)d.width : 320;
    }
    *height = (int32_t)d.height;
}

// Discards the whole prepass, not just the node that differed. With the item count at 0, the
// validators return at once for the rest of the walk.
void ws_ui_prepass_drop(uint32_t reason, uint32_t key) {
    if (reason < 6) ++ws_ui_stale_why[reason];
    ws_ui_stale_addr = key;
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    ++ws_ui_prepass_gen;
    ws_ui_prepass_rank = 0xFFFF;
    ws_auto_ui_dense = 0;
    ++ws_ui_reject[6];
}

int ws_ui_prepass_order_cmp(const void* a, const void* b) {
    const uint16_t i = *(const uint16_t*)a, j = *(const uint16_t*)b;
    const uint32_t ki = ws_ui_prepass_nodes[i].key, kj = ws_ui_prepass_nodes[j].key;
    // qsort is not stable, so equal keys are ordered by index to keep the result fixed.
    if (ki != kj) return ki < kj ? -1 : 1;
    return i < j ? -1 : (i > j ? 1 : 0);
}

// Writes an anchor and a root into each seven-integer record, with a as the viewport width.
// Anchors are relative to the viewport's left edge.
void ws_ui_group_assign(int32_t* items, int32_t count, int32_t a, int dense, int in_place) {
    if (!items || count <= 0 || a <= 0) return;
    auto rec = [&](int32_t i) { return items + (size_t)i * 7; };
    if (dense) {
        for (int32_t i = 0; i < count; ++i) {
            rec(i)[5] = a / 2;
            rec(i)[6] = i;
        }
        return;
    }
    int32_t* parent = (int32_t*)std::malloc((size_t)count * sizeof(int32_t));
    if (!parent) {
        // Without memory for the parent table each item becomes its own group, anchored by its own
        // bounds.
        for (int32_t i = 0; i < count; ++i) {
            int32_t* r = rec(i);
            r[5] = in_place ? r[1] + r[2] / 2 : thirds(6 * (int64_t)r[1] + 3 * (int64_t)r[2], a);
            r[6] = i;
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i) parent[i] = i;
    auto find = [&](int32_t i) {
        while (parent[i] != i) {
            // Pointing each visited entry at its grandparent shortens the chains for later
            // searches.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    for (int32_t j = 0; j < count; ++j) {
        const int32_t* p = rec(j);
        for (int32_t l = j + 1; l < count; ++l) {
            const int32_t* q = rec(l);
            const bool hov = p[1] < q[1] + q[2] && q[1] < p[1] + p[2];
            const int32_t hg = gap(p[1], p[1] + p[2], q[1], q[1] + q[2]);
            const int32_t vg = gap(p[3], p[3] + p[4], q[3], q[3] + q[4]);
            // Three ways to join: shared columns with at most 4 lines between, equal keys at most
            // 24 pixels apart sideways, or neighbours in the list that are close both ways. Two
            // equal-key letters at 10 to 18 and 30 to 38 have a gap of 12 and join.
            if ((hov && vg <= 4) || (p[0] == q[0] && hg <= 24) || (l == j + 1 && hg <= 24 && vg <= 4)) {
                const int32_t rj = find(j), rl = find(l);
                if (rj != rl) {
                    // The lower index becomes the root, so a group's root is its earliest member.
                    if (rj < rl)
                        parent[rl] = rj;
                    else
                        parent[rj] = rl;
                }
            }
        }
    }
    // Flattening first lets the next loop compare parents directly to find group members.
    for (int32_t i = 0; i < count; ++i) parent[i] = find(i);
    for (int32_t i = 0; i < count; ++i) {
        int32_t left = INT32_MAX, right = INT32_MIN;
        for (int32_t k = 0; k < count; ++k) {
            if (parent[k] != parent[i]) continue;
            left = std::min(left, rec(k)[1]);
            right = std::max(right, rec(k)[1] + rec(k)[2]);
        }
        // Three times left + right is six times the group's centre, the form thirds expects. A
        // group from 10 to 60 at width 320 gives 210, below 640, and anchors at 0. In-place mode
        // uses the group's own centre instead.
        rec(i)[5] = in_place ? left + (right - left) / 2 : thirds(3 * ((int64_t)left + right), a);
        rec(i)[6] = parent[i];
    }
    std::free(parent);
}

// Applies the same thirds rule to a single box: x = 280 and w = 30 at width 320 give 1770, above
// 1280, so the anchor is 320.
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t width) {
    return thirds(6 * (int64_t)x + 3 * (int64_t)w, width);
}

// Accepts the vertices in any order, as long as each of the four box corners appears exactly once.
// A box without width or height is refused.
int ws_axis_aligned_quad(const int32_t* x, const int32_t* y) {
    int32_t minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
    for (int i = 1; i < 4; ++i) {
        minx = x[i] < minx ? x[i] : minx;
        maxx = x[i] > maxx ? x[i] : maxx;
        miny = y[i] < miny ? y[i] : miny;
        maxy = y[i] > maxy ? y[i] : maxy;
    }
    if (minx == maxx || miny == maxy) return 0;
    bool seen[4] = {false, false, false, false};
    for (int i = 0; i < 4; ++i) {
        if ((x[i] != minx && x[i] != maxx) || (y[i] != miny && y[i] != maxy)) return 0;
        int corner = (x[i] == maxx ? 1 : 0) + (y[i] == maxy ? 2 : 0);
        // Four vertices can all lie on corners and still repeat one, as a folded quad does. That
        // leaves another corner empty, so it is not a rectangle.
        if (seen[corner]) return 0;
        seen[corner] = true;
    }
    return 1;
}

// Unlike ws_ui_prepass_drop, this also clears the candidate and transform counters and records no
// reason.
void ws_auto_ui_reset_prepass() {
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    ++ws_ui_prepass_gen;
    ws_ui_prepass_rank = 0xFFFF;
    ws_auto_ui_dense = 0;
    ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
}

void ws_auto_ui_debug(int32_t* dense, int32_t* rank, uint64_t* candidates, uint64_t* transforms) {
    *dense = ws_auto_ui_dense;
    *rank = ws_ui_prepass_rank == 0xFFFF ? -1 : ws_ui_prepass_rank;
    *candidates = ws_auto_ui_candidate_count;
    *transforms = ws_auto_ui_transform_count;
}

// Zero saves and any other value restores. There is one slot, so a second save replaces the first,
// and only the used part of each table is copied.
void ws_ui_prepass_checkpoint(int restore) {
    if (!restore) {
        std::memcpy(s_saved.items, ws_ui_prepass, sizeof(WsUiItem) * ws_ui_prepass_count);
        std::memcpy(s_saved.nodes, ws_ui_prepass_nodes, sizeof(WsUiNode) * ws_ui_prepass_node_count);
        s_saved.count = ws_ui_prepass_count;
        s_saved.node_count = ws_ui_prepass_node_count;
        s_saved.gen = ws_ui_prepass_gen;
        s_saved.rank = ws_ui_prepass_rank;
        s_saved.dense = ws_auto_ui_dense;
        return;
    }
    std::memcpy(ws_ui_prepass, s_saved.items, sizeof(WsUiItem) * s_saved.count);
    std::memcpy(ws_ui_prepass_nodes, s_saved.nodes, sizeof(WsUiNode) * s_saved.node_count);
    ws_ui_prepass_count = s_saved.count;
    ws_ui_prepass_node_count = s_saved.node_count;
    ws_ui_prepass_gen = s_saved.gen + 1;  // the sorted index is rebuilt
    ws_ui_prepass_rank = s_saved.rank;
    ws_auto_ui_dense = s_saved.dense;
}

extern "C" {

// Walks the list without drawing: it records each node for later validation, classifies ranked
// commands and selects the items at the terminator. The tables are cleared before the mode checks,
// so an early return leaves nothing stale behind.
int gpu_ws_prepass_linked_list(uint32_t start) {
    ++ws_ui_prepass_gen;
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    ws_ui_prepass_rank = 0xFFFF;
    ws_auto_ui_dense = 0;
    std::memset(ws_ui_reject, 0, sizeof ws_ui_reject);
    ws_ui_rankdrop_count = 0;
    if (!ws_auto_ui_squash || ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
    int32_t area_left = g_gpu.draw_area_left, area_right = g_gpu.draw_area_right;
    const Viewport vp = viewport();
    // The rank counts empty nodes and so rises with drawing order. Packets before the first empty
    // node have no rank and give no items.
    uint16_t rank = 0xFFFF, top = 0xFFFF;
    uint32_t addr = psx_mod_gpu_dma_resolve_address(start & 0xFFFFFFu);
    for (;;) {
        const uint32_t header = peek(addr);
        // Also ends the walk for a list that loops back on itself, since each visit uses up a
        // table slot.
        if (ws_ui_prepass_node_count >= kWsUiNodes) {
            ++ws_ui_reject[4];
            ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
            ++ws_ui_prepass_gen;
            return 0;
        }
        const uint32_t n = header >> 24;
        for (uint32_t i = 0; i < n; ++i) s_words[i] = peek(addr + 4 + 4 * i);
        ws_ui_prepass_nodes[ws_ui_prepass_node_count++] = {psx_gpu_packet_key(addr), header, n,
                                                           ws_packet_guard(s_words, n).hash};
        ++ws_ui_prepass_gen;
        if (n == 0) {
            rank = rank == 0xFFFF ? 0 : (uint16_t)(rank + 1);
        } else {
            for (uint32_t i = 0; i < n;) {
                const uint8_t op = (uint8_t)(s_words[i] >> 24);
                const int32_t c = gp0_command_word_count(op);
                // Stops reading this node at a command of unknown length, an image upload or a
                // command cut off by the node's end. The walk still goes on to the next node.
                if (c <= 0 || (op >= 0xA0 && op <= 0xBF) || i + (uint32_t)c > n) break;
                // A drawing command raises top even if classify then refuses it, so the top rank
                // can end up without items.
                if (rank != 0xFFFF && op >= 0x20 && op <= 0x7F) top = rank;
                if (rank != 0xFFFF) {
                    // A full item table is only counted. The walk goes on because validation needs
                    // the complete node table.
                    if (ws_ui_prepass_count >= kWsUiItems)
                        ++ws_ui_reject[4];
                    else
                        classify(&s_words[i], c, op, addr + 4 + 4 * i, rank, vp, area_left, area_right);
                }
                // Follows the clip edges in local copies, so g_gpu is unchanged. The new edges
                // apply to the commands after this one, in later nodes too.
                if (op == 0xE3) area_left = (int32_t)(s_words[i] & 0x3FFu);
                if (op == 0xE4) area_right = (int32_t)(s_words[i] & 0x3FFu);
                i += (uint32_t)c;
            }
        }
        if ((header & 0xFFFFFFu) == 0xFFFFFFu) {
            select_items(top, vp);
            return 0;
        }
        addr = psx_mod_gpu_dma_resolve_address(header & 0xFFFFFFu);
    }
}

// Compares just the header, which covers both the word count and the link to the next node.
void gpu_ws_validate_linked_list_header(uint32_t node_addr, uint32_t header) {
    if (ws_ui_prepass_count == 0) return;
    const uint32_t key = psx_gpu_packet_key(node_addr);
    const WsUiNode* node = find_node(key);
    if (!node)
        ws_ui_prepass_drop(2, key);
    else if (node->header != header)
        ws_ui_prepass_drop(3, key);
}

// Checks the contents against the prepass fingerprint. The words are read from guest memory again,
// so a packet rewritten since the prepass discards the grouping.
void gpu_ws_validate_linked_list_node(uint32_t node_addr, uint32_t words) {
    if (ws_ui_prepass_count == 0) return;
    const uint32_t key = psx_gpu_packet_key(node_addr);
    const WsUiNode* node = find_node(key);
    if (!node) {
        ws_ui_prepass_drop(2, key);
        return;
    }
    if (node->words != words) {
        ws_ui_prepass_drop(4, key);
        return;
    }
    const uint32_t n = words > 255 ? 255 : words;
    for (uint32_t i = 0; i < n; ++i) s_words[i] = peek(node_addr + 4 + 4 * i);
    if (ws_packet_guard(s_words, n).hash != node->guard) ws_ui_prepass_drop(5, key);
}

// Writes the members of a JSON object without the surrounding braces, which the caller has to
// supply. Returns the used count kept by ws_json_append.
int32_t psx_ws_ui_groups_json(char* buffer, int32_t size) {
    int32_t used = 0;
    int32_t base = 0;
    if (!ws_local_viewport_layout(&base, nullptr, nullptr, nullptr)) base = 0;
    const uint32_t* r = ws_ui_reject;
    // The value 24 for join_gap repeats the sideways limit written into ws_ui_group_assign, so the
    // two must change together.
    ws_json_append(buffer, size, &used,
                   "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
                   "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,"
                   "\"rank\":%u,\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\","
                   "\"backing_panels\":%u,\"enclosed_parts\":%u,\"n\":%u,",
                   ws_xnum != ws_xden && !gpu_ws_present_native_43(), ws_auto_ui_squash, ws_auto_ui_dense,
                   ws_ui_prepass_rank == 0xFFFF ? -1 : (int)ws_ui_prepass_rank, base, ws_disp_w(), 24, r[0], r[1], r[2],
                   r[3], r[4], r[5], r[6], ws_ui_stale_why[1], ws_ui_stale_why[2], ws_ui_stale_why[3],
                   ws_ui_stale_why[4], ws_ui_stale_why[5], ws_ui_stale_addr, r[7], r[8], ws_ui_prepass_count);
    ws_json_append(buffer, size, &used, "\"rank_dropped\":[");
    for (uint32_t i = 0; i < ws_ui_rankdrop_count && used < size - 120; ++i) {
        const WsUiRankDrop& d = ws_ui_rankdrop[i];
        ws_json_append(buffer, size, &used, "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}",
                       i ? "," : "", d.op, d.rank, d.x, d.w, d.y, d.h);
    }
    ws_json_append(buffer, size, &used, "],\"items\":[");
    // An item is started only with more than 220 bytes left, so a small buffer shortens the list.
    // The "n" written earlier still gives the full count.
    for (uint32_t i = 0; i < ws_ui_prepass_count && used < size - 220; ++i) {
        const WsUiItem& it = ws_ui_prepass[i];
        const int32_t c = it.y + it.h / 2;
        // Recomputes the row band that classify mixes into the key: a centre of 50 gives 2, and a
        // negative centre gives 0.
        const uint32_t band = c < 0 ? 0u : (uint32_t)(c / 24) & 31u;
        ws_json_append(buffer, size, &used,
                       "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
                       "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
                       i ? "," : "", i, it.op, it.key, (uint32_t)it.root, it.x, it.w, it.y, it.h, band,
                       it.op < 0x60 ? 1u : 2u, it.anchor, it.src);
    }
    ws_json_append(buffer, size, &used, "]");
    return used;
}

}  // extern "C"
