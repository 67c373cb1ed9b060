// Backdrop hooks: the x a game stores for its backdrop is stretched with the picture, and the
// values with which it preloads backdrop data are extended so the revealed columns get filled.
// Every preload value is noted in a ring for diagnosis. Also the column-range hooks of 2D
// background layers streamed one 16-pixel column at a time.
#include <cstdio>
#include <cstring>

#include "runtime/bus/bus_hooks.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_sites.h"

int32_t g_ws_bd_margin = 0;
int32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;
int32_t ws_auto_backdrop_on = 0;
uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_generation = 0;

namespace {

constexpr uint32_t kRing = 512;

struct RingEntry {
    int32_t frame, pc, input, final_value, base, display_list, kind, magnitude, extent, camera, count;
};
static_assert(sizeof(RingEntry) == 44);

struct BackdropState {
    uint32_t sites[16];
    int32_t site_n;
    RingEntry ring[kRing];
    uint32_t seq;
};
BackdropState s_bd;

struct Bg2dConfig {
    uint32_t layer_table = 0x800971F8u, ring = 0x800A21B8u, map_width = 0x800CD338u, map_stride = 0x8008EC10u;
    int32_t ring_columns = 64, layer_count = 3, layer_stride = 84, packet_cap = 1000;
    int parent_links = 1;
    int32_t native_cols = 21;
    uint32_t host_address = 0;
    uint32_t cols_frame = 0xFFFFFFFFu;
};
Bg2dConfig s_bg;

// Centre and half-picture width of the stretch: the local layout's, else the display's.
void picture_centre(int32_t* centre, int32_t* width) {
    int32_t base = 0, half = 0;
    int32_t w;
    if (ws_local_viewport_layout(&base, &half, nullptr, nullptr) && half > 0) {
        w = half;
    } else {
        base = 0;
        w = gpu_ws_display_width();
        if (w <= 0) w = 320;
    }
    *centre = base + w / 2;
    *width = w;
}

int32_t clamp_s32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v); }

// Columns of 16 pixels revealed on each side while streaming may widen the range.
bool stream_columns(int32_t* left, int32_t* right) {
    if (!ws_native_wide_active() || g_bg2d_host_size != 0 || gpu_ws_display_width() > 384) return false;
    int32_t view[5];
    ws_view_current(view);
    *left = view[0] > 0 ? (view[0] + 15) / 16 : 0;
    *right = view[1] > 0 ? (view[1] + 15) / 16 : 0;
    return true;
}

}  // namespace

extern "C" {

void psx_ws_set_backdrop_sites(const uint32_t* addresses, int32_t count) {
    s_bd.site_n = 0;
    int32_t n = !addresses || count <= 0 ? 0 : (count > 16 ? 16 : count);
    for (int32_t i = 0; i < n; ++i) s_bd.sites[i] = addresses[i] & 0x1FFFFFFFu;
    s_bd.site_n = n;
    ws_interp_hooks_refresh();
}

int psx_ws_is_backdrop_site(uint32_t address) {
    address &= 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_bd.site_n; ++i)
        if (s_bd.sites[i] == address) return 1;
    return 0;
}

int32_t ws_backdrop_site_count(void) { return s_bd.site_n; }

int32_t psx_ws_backdrop_x(int32_t x) {
    x = (int16_t)(x & 0xFFFF);
    int32_t c = 0, w = 0;
    picture_centre(&c, &w);
    const int64_t d = (int64_t)x - c;
    if (ws_native_wide_active()) {
        const int64_t r = ws_nw_configured_offset();
        const int64_t p = (w + 2 * r) * d;
        return clamp_s32(c + (p >= 0 ? (p + w / 2) / w : -((-p + w / 2) / w)));
    }
    if (ws_xnum != ws_xden && !gpu_ws_present_native_43()) {
        const int64_t p = d * ws_xnum;
        return clamp_s32(c + (p >= 0 ? (p + ws_xden / 2) / ws_xden : (p - ws_xden / 2) / ws_xden));
    }
    return x;
}

int psx_ws_backdrop_preload(void) { return ws_auto_backdrop_on && ws_native_wide_active(); }

void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? -2 : 0; }

int32_t psx_ws_backdrop_value(uint32_t value, int increase, int32_t magnitude) {
    const int from_interp = g_ws_bd_from_interp;
    g_ws_bd_from_interp = 0;
    if (!psx_ws_backdrop_preload()) return (int32_t)value;
    const int32_t v = (int32_t)value;
    int64_t result;
    if (g_ws_bd_margin == -2) {
        const int64_t m = psx_ws_x_margin();
        int32_t c = 0, w = 0;
        picture_centre(&c, &w);
        const int64_t mag = magnitude < 0 ? -(int64_t)magnitude : magnitude;
        int64_t h = 0;
        if (magnitude != 0 && m >= 1) {
            h = (m * mag + w - 1) / w;
            if (h > 16383) h = 16383;
        }
        result = increase ? (int64_t)v + h : (int64_t)v - h;
        result = result < 0 ? 0 : (result > 32767 ? 32767 : result);
    } else if (g_ws_bd_margin < 0) {
        result = increase ? 32767 : 0;
    } else {
        result = increase ? (int64_t)v + g_ws_bd_margin : (int64_t)v - g_ws_bd_margin;
    }
    const int32_t out = clamp_s32(result);
    if (!from_interp)
        psx_ws_backdrop_ring_note(0, increase ? 2 : 1, magnitude < 0 ? -magnitude : magnitude, v, out, 0, 0, 0, 0, 0);
    return out;
}

void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t magnitude, int32_t input, int32_t final_value,
                               int32_t extent, int32_t camera, int32_t count, uint32_t base, uint32_t display_list) {
    RingEntry& e = s_bd.ring[s_bd.seq % kRing];
    e = {(int32_t)(uint32_t)s_frame_count,
         (int32_t)pc,
         input,
         final_value,
         (int32_t)base,
         (int32_t)display_list,
         kind,
         magnitude,
         extent,
         camera,
         count};
    ++s_bd.seq;
}

void ws_backdrop_ring_reset(void) {
    std::memset(s_bd.ring, 0, sizeof s_bd.ring);
    s_bd.seq = 0;
}

int32_t psx_ws_backdrop_ring_json(char* buffer, int32_t size) {
    int32_t used = 0;
    const uint32_t seq = s_bd.seq;
    const uint32_t n = seq < kRing ? seq : kRing;
    ws_json_append(buffer, size, &used, "\"seq\":%u,\"n\":%d,\"ents\":[", seq, (int)n);
    for (uint32_t i = seq - n, first = 1; i < seq && used < size - 200; ++i, first = 0) {
        const RingEntry& e = s_bd.ring[i % kRing];
        ws_json_append(buffer, size, &used,
                       "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                       "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                       first ? "" : ",", (uint32_t)e.frame, (uint32_t)e.pc, e.kind, e.magnitude, (int16_t)e.input,
                       (int16_t)e.final_value, e.extent, e.camera, e.count, (uint32_t)e.base, (uint32_t)e.display_list);
    }
    ws_json_append(buffer, size, &used, "]");
    return used;
}

// ---- column streaming ----

void gpu_ws_bg2d_configure(uint32_t layer_table, uint32_t ring, uint32_t map_width, uint32_t map_stride,
                           int32_t ring_columns, int32_t layer_count, int32_t layer_stride, int32_t packet_cap) {
    s_bg.layer_table = layer_table;
    s_bg.ring = ring;
    s_bg.map_width = map_width;
    s_bg.map_stride = map_stride;
    s_bg.ring_columns = ring_columns;
    s_bg.layer_count = layer_count;
    s_bg.layer_stride = layer_stride;
    s_bg.packet_cap = packet_cap;
}

void gpu_ws_bg2d_set_parent_links(int on) { s_bg.parent_links = on != 0; }

void gpu_ws_bg2d_set_host_arena(uint32_t address, uint32_t size) {
    s_bg.host_address = address & 0x1FFFFFFFu;
    g_bg2d_host_size = (address & 31u) || size < 32 ? 0 : size;
}

int32_t psx_ws_bg2d_cols(int32_t n) {
    int32_t l = 0, r = 0;
    if (!stream_columns(&l, &r)) return n;
    s_bg.native_cols = n;
    return clamp_s32((int64_t)n + l + r);
}

int32_t psx_ws_bg2d_startcol(int32_t c, int32_t mask) {
    int32_t l = 0, r = 0;
    if (!stream_columns(&l, &r)) return c;
    return (c - l) & mask;
}

int32_t psx_ws_bg2d_startx(int32_t x) {
    int32_t l = 0, r = 0;
    return stream_columns(&l, &r) ? clamp_s32((int64_t)x - 16 * (int64_t)l) : x;
}

int32_t psx_ws_bg2d_stream_left(int32_t x) { return psx_ws_bg2d_startx(x); }

int32_t psx_ws_bg2d_stream_right(int32_t x) {
    int32_t l = 0, r = 0;
    return stream_columns(&l, &r) ? clamp_s32((int64_t)x + 16 * (int64_t)r) : x;
}

int psx_ws_bg2d_undercap(int32_t n, int32_t cap) {
    int32_t l = 0, r = 0;
    if (stream_columns(&l, &r) && l + r > 0) return n < s_bg.packet_cap;
    return n < cap;
}

}  // extern "C"
