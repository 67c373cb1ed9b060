// Column streaming of 2D background layers: a game streams each layer into a ring in guest
// memory one 16-pixel map column at a time. In native-wide mode the streamed range widens by
// the view's reveal, and once per frame every layer's columns are rewritten from the map so
// the revealed ones hold real tiles rather than what the ring held before.
//
// Every address here comes from configuration or from guest memory, so reads go through the
// side-effect-free peek and ring writes happen only once the whole ring lies in main RAM.
#include <algorithm>
#include <cstdio>

#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/links/diag_links.h"

uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_generation = 0;

namespace {

constexpr int32_t kMaxLayers = 8;
constexpr uint32_t kRingRows = 32;  // a layer's ring is ring columns x 32 halfwords
constexpr uint32_t kMapPointer = 0x1F800004u, kTilePointer = 0x1F800008u;
constexpr uint64_t kLargestRam = 0x800000;
// Low 31 bits of a host packet's marker word; bit 31 asks for a mirrored tile.
constexpr uint32_t kHostMarker = 0x56374247u, kHostMarkerBank = 0x56374248u;

// A layer's view saved at the end of its drawing bracket, with the frame its bracket began.
struct ViewRecord {
    uint32_t stamp = 0xFFFFFFFFu;
    int32_t view[5] = {};
};

struct Bg2dState {
    uint32_t layer_table = 0x800971F8u, ring = 0x800A21B8u, map_width = 0x800CD338u, map_stride = 0x8008EC10u;
    int32_t ring_columns = 64, layer_count = 3, layer_stride = 84, packet_cap = 1000;
    int parent_links = 1;
    int32_t native_cols = 21;
    uint32_t host_address = 0;
    uint32_t cols_frame = 0xFFFFFFFFu, stage_frame = 0xFFFFFFFFu;
    uint32_t void_generation = 0;
    int refill_fix = 1;
    uint32_t refilled = 0;
    ViewRecord views[kMaxLayers];
    uint32_t independent = 0;  // layers whose record may ask for a view of their own
    int32_t view_layer = -1;   // the layer being drawn, -1 outside a bracket
};
Bg2dState s_bg;

struct Tally {
    int32_t entries, bad;
};

int32_t clamp_s32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v); }

// Main RAM through KUSEG, KSEG0 or KSEG1, without mirrors: [address, address + bytes) below `limit`.
bool in_ram(uint32_t address, uint64_t bytes, uint64_t limit) {
    const uint32_t segment = address >> 29;
    if (segment != 0 && segment != 4 && segment != 5) return false;
    return (uint64_t)(address & 0x1FFFFFFFu) + bytes <= limit;
}

bool peek_byte(uint32_t address, uint32_t* out) {
    uint32_t w;
    if (!psx_peek_word(address & ~3u, &w)) return false;
    *out = (w >> (8 * (address & 3))) & 0xFFu;
    return true;
}

bool peek_half(uint32_t address, uint32_t* out) {
    uint32_t w;
    if ((address & 1) || !psx_peek_word(address & ~3u, &w)) return false;
    *out = (w >> (8 * (address & 2))) & 0xFFFFu;
    return true;
}

bool ring_in_ram() {
    return in_ram(s_bg.ring, (uint64_t)s_bg.layer_count * (uint32_t)s_bg.ring_columns * 2 * kRingRows, g_psx_ram_size);
}

uint32_t ring_entry(int32_t layer, uint32_t column, uint32_t row) {
    const uint32_t cols = (uint32_t)s_bg.ring_columns;
    return s_bg.ring + (uint32_t)layer * cols * 2 * kRingRows + (column + cols * row) * 2;
}

struct LayerRecord {
    int32_t x, y;
    uint32_t first_page, last_page, link;
};

bool read_layer(int32_t layer, LayerRecord* out) {
    const uint32_t base = s_bg.layer_table + (uint32_t)layer * (uint32_t)s_bg.layer_stride;
    uint32_t x, y;
    if (!peek_half(base + 10, &x) || !peek_half(base + 14, &y) || !peek_byte(base + 77, &out->first_page) ||
        !peek_byte(base + 78, &out->last_page) || !peek_byte(base + 82, &out->link))
        return false;
    out->x = (int16_t)x;
    out->y = (int16_t)y;
    return true;
}

// A layer's scroll, plus its parent's when parent links are on. The link byte names a parent
// only with bit 7 clear; a layer naming itself has none (its scroll would count twice).
bool layer_scroll(int32_t layer, int32_t* x, int32_t* y) {
    LayerRecord r;
    if (!read_layer(layer, &r)) return false;
    *x = r.x;
    *y = r.y;
    LayerRecord parent;
    if (s_bg.parent_links && !(r.link & 0x80u) && (int32_t)r.link < s_bg.layer_count && (int32_t)r.link != layer &&
        read_layer((int32_t)r.link, &parent)) {
        *x += parent.x;
        *y += parent.y;
    }
    return true;
}

// The rows a column holds: from the map row of row_y (0 above the map), 17 of them while
// row_y < 16, else 18.
void column_rows(int32_t row_y, uint32_t* first, uint32_t* count) {
    *first = row_y < 0 ? 0 : (uint32_t)row_y >> 4;
    *count = row_y < 16 ? 17 : 18;
}

uint32_t ring_column(int32_t column_x) { return (uint32_t)(column_x >> 4) & (uint32_t)(s_bg.ring_columns - 1); }

bool streaming() { return ws_native_wide_active() && g_bg2d_host_size == 0 && gpu_ws_display_width() <= 384; }

// The view a layer streams with: the current view, except that an independent layer whose
// record asks for its own view reveals only what lies inside its map's pages.
void layer_view(int32_t layer, int32_t view[5]) {
    ws_view_current(view);
    if (layer < 0 || layer >= s_bg.layer_count || !(s_bg.independent >> layer & 1u)) return;
    LayerRecord r;
    int32_t sx = 0, sy = 0;
    if (!read_layer(layer, &r) || !(r.link & 0x80u) || !layer_scroll(layer, &sx, &sy)) return;
    const int64_t w = gpu_ws_display_width();
    const int64_t room_left = (int64_t)sx - 256 * (int64_t)r.first_page;
    const int64_t room_right = 256 * ((int64_t)r.last_page + 1) - ((int64_t)sx + w);
    view[0] = (int32_t)std::min<int64_t>(view[0], std::max<int64_t>(0, room_left));
    view[1] = (int32_t)std::min<int64_t>(view[1], std::max<int64_t>(0, room_right));
}

// A layer's reveal in 16-pixel columns.
void reveal_columns(int32_t layer, int32_t* left, int32_t* right) {
    int32_t view[5];
    layer_view(layer, view);
    *left = view[0] > 0 ? (int32_t)(((int64_t)view[0] + 15) / 16) : 0;
    *right = view[1] > 0 ? (int32_t)(((int64_t)view[1] + 15) / 16) : 0;
}

enum { kValidate = 0, kWrite = 1 };

int fill_column(int32_t layer, int32_t column_x, int32_t row_y, int mode, Tally* tally) {
    if (layer < 0 || layer >= s_bg.layer_count || column_x < 0 || !ring_in_ram()) return 0;
    LayerRecord rec;
    if (!read_layer(layer, &rec)) return 0;
    const uint32_t page = (uint32_t)column_x >> 8;
    if (page < rec.first_page || page > rec.last_page) return 2;
    uint32_t width = 0, map = 0, tiles = 0, stride = 0;
    if (!peek_byte(s_bg.map_width, &width) || !psx_peek_word(kMapPointer, &map) ||
        !psx_peek_word(kTilePointer, &tiles) || width == 0 || map == 0 || tiles == 0)
        return 0;
    if (page >= width) return 2;
    if (!psx_peek_word(s_bg.map_stride, &stride)) return 0;
    uint32_t first = 0, count = 0;
    column_rows(row_y, &first, &count);
    // Read the whole column before touching the ring.
    uint32_t value[18];
    const uint32_t cell_x = ((uint32_t)column_x >> 4) & 15;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t row = first + i;
        uint32_t tile = 0;
        if (!peek_byte(map + (uint32_t)layer * stride + (row >> 4) * width + page, &tile) ||
            !peek_half(tiles + tile * 512 + (row & 15) * 32 + cell_x * 2, &value[i]))
            return 0;
    }
    const uint32_t column = ring_column(column_x);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t address = ring_entry(layer, column, (first + i) % kRingRows);
        if (mode == kWrite) {
            psx_host_write_half(address, value[i]);
        } else {
            uint32_t held = 0;
            peek_half(address, &held);
            ++tally->entries;
            if (held != value[i]) ++tally->bad;
        }
    }
    return 1;
}

void clear_column(int32_t layer, int32_t column_x, int32_t row_y) {
    uint32_t first = 0, count = 0;
    column_rows(row_y, &first, &count);
    const uint32_t column = ring_column(column_x);
    for (uint32_t i = 0; i < count; ++i) psx_host_write_half(ring_entry(layer, column, (first + i) % kRingRows), 0);
}

// Once per frame, from the first column-count or start-column hook.
void frame_refill() {
    const uint32_t frame = (uint32_t)s_frame_count;
    if (s_bg.cols_frame == frame) return;
    s_bg.cols_frame = frame;
    ws_view_sample();
    psx_ws_vezt_bg_refill_all();
}

}  // namespace

extern "C" {

int gpu_ws_bg2d_configure(uint32_t layer_table, uint32_t ring, uint32_t map_width, uint32_t map_stride,
                          int32_t ring_columns, int32_t layer_count, int32_t layer_stride, int32_t packet_cap) {
    if (layer_count < 1 || layer_count > kMaxLayers) {
        std::fprintf(stderr, "morvex: 2D background layers: a layer count of %d is outside 1 to %d; unchanged\n",
                     layer_count, kMaxLayers);
        return -1;
    }
    if (ring_columns < 1 || (ring_columns & (ring_columns - 1))) {
        std::fprintf(stderr, "morvex: 2D background layers: %d ring columns are not a power of two; unchanged\n",
                     ring_columns);
        return -1;
    }
    if (!in_ram(ring, (uint64_t)layer_count * (uint32_t)ring_columns * 2 * kRingRows, kLargestRam)) {
        std::fprintf(stderr,
                     "morvex: 2D background layers: a ring of %d layers of %d columns at 0x%08X does not lie in main "
                     "RAM; unchanged\n",
                     layer_count, ring_columns, ring);
        return -1;
    }
    s_bg.layer_table = layer_table;
    s_bg.ring = ring;
    s_bg.map_width = map_width;
    s_bg.map_stride = map_stride;
    s_bg.ring_columns = ring_columns;
    s_bg.layer_count = layer_count;
    s_bg.layer_stride = layer_stride;
    s_bg.packet_cap = packet_cap;
    return 0;
}

void gpu_ws_bg2d_set_parent_links(int on) { s_bg.parent_links = on != 0; }

void gpu_ws_bg2d_set_host_arena(uint32_t address, uint32_t size) {
    s_bg.host_address = address & 0x1FFFFFFFu;
    g_bg2d_host_size = (address & 31u) || size < 32 ? 0 : size;
}

void gpu_ws_bg2d_set_independent_layers(uint32_t mask) { s_bg.independent = mask & 0xFFu; }

void ws_bg2d_reset_frame(void) {
    s_bg.cols_frame = 0xFFFFFFFFu;
    s_bg.stage_frame = 0xFFFFFFFFu;
    for (ViewRecord& v : s_bg.views) v = ViewRecord{};
    s_bg.view_layer = -1;
}

int gpu_ws_bg2d_begin_view_layer(int32_t layer) {
    if (layer < 0 || layer >= kMaxLayers) return -1;
    if (g_bg2d_host_size) {
        ws_view_sample();
        if (layer == 0) ++g_bg2d_host_generation;
    }
    // An unmatched earlier begin must not leave its layer current.
    s_bg.view_layer = -1;
    if (ws_view_anchor_applies()) {
        s_bg.view_layer = layer;
        s_bg.views[layer].stamp = (uint32_t)s_frame_count;
    }
    return 0;
}

void gpu_ws_bg2d_end_view_layer(void) {
    if (s_bg.view_layer < 0) return;
    layer_view(s_bg.view_layer, s_bg.views[s_bg.view_layer].view);
    s_bg.view_layer = -1;
}

int32_t gpu_ws_bg2d_get_view(int32_t layer, int32_t view[5]) {
    if (layer < 0 || layer >= kMaxLayers || !view) return 0;
    for (int i = 0; i < 5; ++i) view[i] = s_bg.views[layer].view[i];
    const int32_t w = gpu_ws_display_width();
    return ws_native_wide_active() && w <= 384 ? w : 0;
}

int32_t psx_ws_bg2d_cols(int32_t n) {
    if (!streaming()) return n;
    s_bg.native_cols = n;
    frame_refill();
    int32_t l = 0, r = 0;
    reveal_columns(s_bg.view_layer, &l, &r);
    return clamp_s32((int64_t)n + l + r);
}

int32_t psx_ws_bg2d_startcol(int32_t c, int32_t mask) {
    if (!streaming()) return c;
    frame_refill();
    int32_t l = 0, r = 0;
    reveal_columns(s_bg.view_layer, &l, &r);
    return (int32_t)(((int64_t)c - l) & mask);
}

int32_t psx_ws_bg2d_startx(int32_t x) {
    if (!streaming()) return x;
    int32_t l = 0, r = 0;
    reveal_columns(s_bg.view_layer, &l, &r);
    return clamp_s32((int64_t)x - 16 * (int64_t)l);
}

int32_t psx_ws_bg2d_stream_left(int32_t x) { return psx_ws_bg2d_startx(x); }

int32_t psx_ws_bg2d_stream_right(int32_t x) {
    if (!streaming()) return x;
    int32_t l = 0, r = 0;
    reveal_columns(s_bg.view_layer, &l, &r);
    return clamp_s32((int64_t)x + 16 * (int64_t)r);
}

int psx_ws_bg2d_undercap(int32_t n, int32_t cap) {
    int32_t l = 0, r = 0;
    if (streaming()) reveal_columns(s_bg.view_layer, &l, &r);
    return l + r > 0 ? n < s_bg.packet_cap : n < cap;
}

int32_t psx_ws_vezt_bg_cols(int32_t n) { return psx_ws_bg2d_cols(n); }
int32_t psx_ws_vezt_bg_startcol(int32_t c) { return psx_ws_bg2d_startcol(c, 63); }
int32_t psx_ws_vezt_bg_startx(int32_t x) { return psx_ws_bg2d_startx(x); }
int32_t psx_ws_vezt_bg_stream_left(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_vezt_bg_stream_right(int32_t x) { return psx_ws_bg2d_stream_right(x); }
int psx_ws_vezt_bg_undercap(int32_t n) { return psx_ws_bg2d_undercap(n, 1000); }
uint32_t psx_ws_vezt_bg_bufbase(uint32_t base) { return base; }

void psx_ws_vezt_bg_stage_init(void) {
    const uint32_t frame = (uint32_t)s_frame_count;
    if (!ws_clear_reveal || ws_mode != 2 || s_bg.stage_frame == frame) return;
    s_bg.stage_frame = frame;
    ++s_bg.void_generation;
    if (g_bg2d_host_size) return;
    const GpuState& g = g_gpu;
    for (int32_t i = 0; i < g.ws_fb_n && i < 4; ++i) gr_wide_clear_margins((int)g.ws_fb_base[i], 0, 512, 0, 3);
}

int gpu_ws_vezt_set_freshfix(int on) {
    s_bg.refill_fix = on != 0;
    return s_bg.refill_fix;
}
uint32_t gpu_ws_vezt_freshfix_get(void) { return (uint32_t)s_bg.refill_fix; }
uint32_t gpu_ws_vezt_refill_cols(void) { return s_bg.refilled; }

int bg2d_fill_column(int32_t layer, int32_t column_x, int32_t row_y) {
    return fill_column(layer, column_x, row_y, kWrite, nullptr);
}

void psx_ws_vezt_bg_refill_all(void) {
    if (!s_bg.refill_fix || !streaming() || ws_nw_configured_offset() <= 0 || !ring_in_ram()) return;
    s_bg.refilled = 0;
    for (int32_t layer = 0; layer < s_bg.layer_count; ++layer) {
        int32_t l = 0, r = 0;
        reveal_columns(layer, &l, &r);
        const int64_t first = -(int64_t)l, last = (int64_t)r + s_bg.native_cols - 1;
        // A range wider than the ring cannot be what the guest streams; its columns would
        // overwrite each other (and a guest count near 2^31 would take minutes).
        if (last - first + 1 > s_bg.ring_columns) continue;
        int32_t x = 0, y = 0;
        if (!layer_scroll(layer, &x, &y)) continue;
        for (int64_t j = first; j <= last; ++j) {
            const int32_t column_x = (int32_t)(x + 16 * j);
            if (column_x < 0)
                clear_column(layer, column_x, y - 16);
            else if (fill_column(layer, column_x, y - 16, kWrite, nullptr) == 1)
                ++s_bg.refilled;
        }
    }
}

int32_t gpu_ws_vezt_validate(int32_t* bad) {
    Tally t{0, 0};
    if (s_bg.native_cols <= s_bg.ring_columns)
        for (int32_t layer = 0; layer < s_bg.layer_count; ++layer) {
            int32_t x = 0, y = 0;
            if (!layer_scroll(layer, &x, &y)) continue;
            for (int32_t j = 0; j < s_bg.native_cols; ++j) {
                const int32_t column_x = x + 16 * j;
                if (column_x >= 0) fill_column(layer, column_x, y - 16, kValidate, &t);
            }
        }
    if (bad) *bad = t.bad;
    return t.entries;
}

}  // extern "C"

namespace {

// A word of the host arena, which may lie in guest RAM or in a mod arena; read without side effects.
uint32_t host_word(uint32_t phys) {
    if (psx_mod_arena_gpu_dma_hit(phys, 4) || psx_mod_arena_mod_hit(phys, 4)) return psx_mod_arena_read(phys, 4);
    uint32_t w = 0;
    psx_peek_word(phys, &w);
    return w;
}

}  // namespace

uint32_t ws_bg2d_host_packet() {
    if (!g_bg2d_host_size) return 0;
    const uint32_t s = g_gpu.gp0_cmd_source_addr & 0x1FFFFFFFu;
    const uint64_t base = s_bg.host_address;
    if (s < base + 4) return 0;
    const uint64_t at = s - base - 4;
    if (at % 32 != 0 || at + 32 > g_bg2d_host_size) return 0;
    const uint32_t marker = host_word(s + 24) & 0x7FFFFFFFu;
    return marker == kHostMarker || marker == kHostMarkerBank ? s - 4 : 0;
}

void ws_view_packet(int32_t view[5]) {
    ws_view_current(view);
    const uint32_t p = ws_bg2d_host_packet();
    if (!p) return;
    // Words 4 to 6 of the slot: shift and the two paddings; with the bank marker the shift is
    // the low half of word 4, whose high half names the texture bank.
    const uint32_t w4 = host_word(p + 16), marker = host_word(p + 28) & 0x7FFFFFFFu;
    const int64_t shift = marker == kHostMarkerBank ? (int16_t)(w4 & 0xFFFFu) : (int32_t)w4;
    const int64_t left_pad = (int32_t)host_word(p + 20), right_pad = (int32_t)host_word(p + 24);
    const int64_t off = ws_mode == 2 ? ws_nw_configured_offset() : 0;
    const int64_t v = shift + off;
    view[0] = clamp_s32(v - left_pad);
    view[1] = clamp_s32(2 * off - right_pad - v);
    view[2] = (int32_t)shift;
    view[3] = (int32_t)left_pad;
    view[4] = (int32_t)right_pad;
}
