// Geometry of the native-wide target: which frame buffer is widened, how wide the presented
// picture is, the split-screen local viewport and the view anchor near a level's edges.
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/links/diag_links.h"

// Works out where the wide picture lies, how wide it is and how its margins are shared between
// left and right. ws_local_viewport_layout is the base: the width, position and target functions
// ask it first and use the whole display when it declines. ws_nw_sync_target turns the result and
// the current draw area into a target for the backend. For the view anchor, ws_view_sample reads
// the camera from guest memory and stores a margin split, which ws_view_current hands out while it
// is fresh. Setting the anchor clears the bounds override, so an override has to be set
// afterwards.
uint32_t ws_view_camera_addr = 0, ws_view_min_addr = 0, ws_view_max_addr = 0, ws_view_active_addr = 0;
int32_t ws_local_viewport_cfg = 0, ws_local_viewport_slot = 0, ws_local_viewport_native = 0;

namespace {

// view holds the left margin, the right margin, the picture shift, and the left and right
// leftovers that the level cannot fill.
struct WsLayout {
    uint32_t width_sites[16] = {};
    int32_t width_site_n = 0;
    int bounds_override = 0;
    int32_t bounds_min = 0, bounds_max = 0;
    int32_t view[5] = {};
    uint32_t view_frame = 0xFFFFFFFFu;
};
WsLayout s_lay;

// A 24-bit, disabled or empty display gives no usable rectangle to compare the draw area with.
int display_usable(const GpuDisplayInfo& d) { return !d.depth24 && !d.disabled && d.width > 0 && d.height > 0; }

}  // namespace

// Slot 1 selects the right half and any other value the left. The target depends on both settings,
// so it is chosen again at once.
void gpu_ws_set_netplay_local_viewport(int on, int32_t slot) {
    ws_local_viewport_cfg = on != 0;
    ws_local_viewport_slot = slot == 1;
    ws_nw_sync_target();
}

void gpu_ws_set_local_viewport_native_wide(int on) { ws_local_viewport_native = on != 0; }

// Replaces the list; entries past the sixteenth are dropped, and a null or empty list clears it.
void gpu_ws_set_local_viewport_width_sites(const uint32_t* addresses, int32_t count) {
    s_lay.width_site_n = 0;
    if (addresses && count > 0) {
        const int32_t n = count > 16 ? 16 : count;
        for (int32_t i = 0; i < n; ++i) s_lay.width_sites[i] = addresses[i] & 0x1FFFFFFFu;
        s_lay.width_site_n = n;
    }
    ws_interp_hooks_refresh();
}

int32_t ws_local_viewport_width_site_count() { return s_lay.width_site_n; }

int psx_ws_is_local_viewport_width_site(uint32_t address) {
    address &= 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_lay.width_site_n; ++i)
        if (s_lay.width_sites[i] == address) return 1;
    return 0;
}

// Widens a loaded width only if it is exactly half the display width, the mark of a split-screen
// half. The division rounds up so the edge stays covered: 160 with ws_xnum 3 and ws_xden 4 gives
// 640 / 3, so 214.
int32_t psx_ws_local_viewport_width(int32_t loaded) {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (!ws_local_viewport_cfg || ws_mode != 1 || !ws_vertical_split_active() || loaded <= 0 ||
        2 * (int64_t)loaded != (int64_t)d.width)
        return loaded;
    uint64_t n = (uint64_t)loaded * (uint64_t)ws_xden, q = (uint64_t)ws_xnum;
    return (int32_t)((n + q - 1) / q);
}

// Both sides need an age of at most 8; a 9 on either side ends the split.
int ws_vertical_split_active() {
    return split_recent_left_age <= 8 && split_recent_right_age <= 8 && ws_local_viewport_state_gate_ok();
}

// Gives one half of the split screen the full wide aspect. A 320 wide display at 16:9 has halves
// of 160 and a wide width of 427, so e is 267, the presented width 426 (made even) and extra 133.
// Each output pointer may be null. A result of 0 means the outputs must not be used, even if they
// were written.
int ws_local_viewport_layout(int32_t* base_x, int32_t* half_w, int32_t* present_w, int32_t* extra) {
    if (!ws_local_viewport_cfg || ws_mode != 2 || !ws_wider_than_43() || !ws_vertical_split_active()) return 0;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (d.depth24 || d.disabled || d.width < 2 || (d.width & 1) || d.height == 0) return 0;
    int64_t w = d.width, h = w / 2, num = ws_cfg_num, den = ws_cfg_den;
    // Adding half the divisor, den * 2, rounds to the nearest pixel: 15378 / 36 gives 427.
    int64_t wide = (w * num * 3 + den * 2) / (den * 4);
    int64_t e = (wide > h ? wide : h) - h;
    if (base_x) *base_x = (int32_t)(d.display_x + (ws_local_viewport_slot ? h : 0));
    if (half_w) *half_w = (int32_t)h;
    if (present_w) *present_w = (int32_t)((h + e) & ~(int64_t)1);
    if (extra) *extra = (int32_t)(e / 2);
    return e >= 2;
}

int32_t gpu_ws_netplay_local_viewport_base_x() {
    int32_t x = 0;
    return ws_local_viewport_layout(&x, nullptr, nullptr, nullptr) ? x : 0;
}

int32_t gpu_ws_netplay_local_viewport_width() {
    int32_t w = 0;
    return ws_local_viewport_layout(nullptr, nullptr, &w, nullptr) ? w : 0;
}

// Native width without the margins: the half in a split, else the display width, or 320 while that
// is 0.
int32_t ws_disp_w() {
    int32_t h = 0;
    if (ws_local_viewport_layout(nullptr, &h, nullptr, nullptr)) return h;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    return d.width ? (int32_t)d.width : 320;
}

int32_t ws_disp_x() {
    int32_t x = 0;
    return ws_local_viewport_layout(&x, nullptr, nullptr, nullptr) ? x : 0;
}

int32_t ws_nw_present_width() {
    int32_t w = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, &w, nullptr)) return w;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    w = d.width ? (int32_t)d.width : 320;
    return ws_native_wide_active() ? w + 2 * ws_nw_configured_offset() : w;
}

// Configures the wide surface first, then picks the buffer it widens: the local half, the
// displayed buffer, or a known frame buffer. If the draw area matches none, the target is
// disabled.
void ws_nw_sync_target() {
    if (!ws_native_wide_active()) {
        gr_wide_set_view(0, 0, 0, 0);
        gr_wide_disable_target();
        return;
    }
    gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
    const GpuState& g = g_gpu;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    int32_t bx = 0, hw = 0;
    int lay = ws_local_viewport_layout(&bx, &hw, nullptr, nullptr);
    if (lay && hw > 0 && d.height > 0 && g.draw_area_right >= bx && g.draw_area_left < bx + hw &&
        g.draw_area_bottom >= g.draw_area_top) {
        gr_wide_set_target(bx);
        return;
    }
    // With a local viewport configured, drawing outside its half must not fall through to the
    // whole-display test below, which would widen the other half too.
    if (ws_local_viewport_cfg) {
        gr_wide_disable_target();
        return;
    }
    int32_t dx = (int32_t)d.display_x, dy = (int32_t)d.display_y, dw = (int32_t)d.width, dh = (int32_t)d.height;
    if (display_usable(d) && g.draw_area_right >= dx && g.draw_area_left < dx + dw && g.draw_area_bottom >= dy &&
        g.draw_area_top < dy + dh) {
        gr_wide_set_target(dx);
        return;
    }
    // Catches drawing into a buffer that is not on display, recognised by its left edge alone.
    for (int32_t i = 0; i < g.ws_fb_n && i < 4; ++i)
        if ((int32_t)g.ws_fb_base[i] == g.draw_area_left) {
            gr_wide_set_target(g.draw_area_left);
            return;
        }
    gr_wide_disable_target();
}

void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active) {
    ws_view_camera_addr = camera;
    ws_view_min_addr = min;
    ws_view_max_addr = max;
    ws_view_active_addr = active;
    s_lay.bounds_override = 0;
    s_lay.view_frame = 0xFFFFFFFFu;
    for (int32_t& v : s_lay.view) v = 0;
    gr_wide_set_view(0, 0, 0, 0);
}

// Bounds with max below min switch the override off. The return value tells whether it is in
// force.
int gpu_ws_set_view_bounds_override(int on, int32_t min, int32_t max) {
    s_lay.bounds_override = on && max >= min;
    s_lay.bounds_min = min;
    s_lay.bounds_max = max;
    return s_lay.bounds_override;
}

int ws_view_anchor_applies() {
    if (!ws_view_camera_addr || !ws_view_min_addr || !ws_view_max_addr || !ws_view_active_addr) return 0;
    return ws_native_wide_active() && ws_disp_w() <= 384;
}

// Splits the total margin 2 * b by the room the level has on either side of the camera. With b =
// 53 and bounds 0 to 1000, camera 500 gives 53 and 53, while camera 20 gives 20 left, 86 right and
// a shift of -33.
void ws_view_sample() {
    if (!ws_view_anchor_applies()) return;
    int32_t b = ws_nw_configured_offset();
    int32_t cam = (int16_t)psx_read_half(ws_view_camera_addr);
    int32_t lo = s_lay.bounds_override ? s_lay.bounds_min : (int16_t)psx_read_half(ws_view_min_addr);
    int32_t hi = s_lay.bounds_override ? s_lay.bounds_max : (int16_t)psx_read_half(ws_view_max_addr);
    int32_t v[5] = {b, b, 0, 0, 0};
    // A camera outside the bounds, reversed bounds or no margin keep the even split set above.
    if (!(hi < cam || cam < lo || b <= 0 || hi < lo)) {
        int32_t d = cam - lo, t2 = 2 * b;
        int32_t r = t2 - (d < b ? d : b);
        int32_t room_right = hi - cam;
        v[1] = room_right < r ? room_right : r;
        int32_t t = t2 - v[1];
        v[0] = d < t ? d : t;
        // Whatever the right side did not take goes left, up to the room there. In a level of 0 to
        // 30 with camera 10 and b = 53, right gets 20 and left 10; the other 76 become two
        // leftovers of 38.
        v[3] = (t - v[0]) / 2;
        v[4] = t - v[0] - v[3];
        v[2] = v[0] + v[3] - b;
    }
    // A zero in the guest's active byte overrides the computed split with the even one.
    if (psx_read_byte(ws_view_active_addr) == 0) {
        v[0] = v[1] = b;
        v[2] = v[3] = v[4] = 0;
    }
    for (int i = 0; i < 5; ++i) s_lay.view[i] = v[i];
    s_lay.view_frame = (uint32_t)s_frame_count;
}

// Accepts a sample from this frame or the one before; the unsigned difference also works when the
// counter wraps. Otherwise the margins are even, or 0 while native-wide is off.
void ws_view_current(int32_t view[5]) {
    if (ws_view_anchor_applies() && (uint32_t)s_frame_count - s_lay.view_frame < 2) {
        for (int i = 0; i < 5; ++i) view[i] = s_lay.view[i];
        return;
    }
    int32_t r = ws_native_wide_active() ? ws_nw_configured_offset() : 0;
    view[0] = view[1] = r;
    view[2] = view[3] = view[4] = 0;
}
