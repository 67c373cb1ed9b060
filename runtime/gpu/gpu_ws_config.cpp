// Widescreen settings and the numbers every widened test derives from them: the margin M,
// the activation margin and the native-wide reveal R.
#include "runtime/gpu/gpu_ws.h"

#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_ws_link.h"

int32_t ws_mode = 0;
int32_t ws_cfg_num = 4, ws_cfg_den = 3;
// Horizontal squash factor for mode 1 in lowest terms; 1/1 in the other modes.
int32_t ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int32_t ws_hud_sprt = 0;
// A negative value means no override; 0 is a real override that turns the margin off.
int32_t ws_margin_override = -1;
int32_t ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0;
int32_t ws_local_view_only = 0, ws_local_view_scope = 0, ws_full_2d = 0, ws_gte_game_mode_cfg = 0;
int32_t ws_precise_nclip_cfg = 0, ws_auto_ui_in_place = 0, ws_auto_ui_proportional = 0, ws_auto_ui_squash = 0;
int32_t ws_clear_reveal = 0;

namespace {

int32_t clamp_guard(int32_t v) { return v < 0 ? 0 : (v > 256 ? 256 : v); }

int32_t gcd(int32_t a, int32_t b) {
    while (b != 0) {
        int32_t t = a % b;
        a = b;
        b = t;
    }
    return a < 0 ? -a : a;
}

}  // namespace

void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor, int32_t hud_sprite, int32_t mode) {
    if (num <= 0) num = 4;
    if (den <= 0) den = 3;
    ws_cfg_num = num;
    ws_cfg_den = den;
    ws_mode = mode;
    ws_xnum = ws_xden = 1;
    if (mode == 1) {
        // For 16:9 this gives 36 and 48 with a divisor of 12, so x is scaled by 3/4.
        int32_t a = 4 * den, b = 3 * num, g = gcd(a, b);
        if (g != 0) {
            ws_xnum = a / g;
            ws_xden = b / g;
        }
    }
    ws_anchor_addr = anchor;
    ws_hud_sprt = hud_sprite;
    // Comes after the mode and aspect are stored, since the native-wide offset is computed from
    // them.
    ws_nw_sync_target();
}

void gpu_ws_set_margin_override(int32_t margin) { ws_margin_override = margin; }
void gpu_ws_set_cull_guard_pixels(int32_t pixels) { ws_cull_guard_pixels = clamp_guard(pixels); }
void gpu_ws_set_activation_guard_pixels(int32_t pixels) { ws_activation_guard_pixels = clamp_guard(pixels); }
void gpu_ws_set_local_view_only(int on) { ws_local_view_only = on != 0; }
void gpu_ws_set_local_view_scope(int on) { ws_local_view_scope = on != 0; }
void gpu_ws_set_full_2d(int on) { ws_full_2d = on != 0; }
void gpu_ws_set_gte_game_mode(int on) { ws_gte_game_mode_cfg = on != 0; }
void gpu_ws_set_auto_ui_in_place(int on) { ws_auto_ui_in_place = on != 0; }
void gpu_ws_set_auto_ui_proportional(int on) { ws_auto_ui_proportional = on != 0; }
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = on != 0; }

void gpu_ws_set_auto_ui_squash(int on) {
    ws_auto_ui_squash = on != 0;
    ws_auto_ui_reset_prepass();
}

void gpu_ws_set_precise_nclip(int on) {
    ws_precise_nclip_cfg = on != 0;
    gpu_pgxp_rederive_enable();
}

// Cross-multiplied in 64 bits to avoid both rounding and overflow. Exactly 4:3 does not count as
// wider.
int ws_wider_than_43() { return 3 * (int64_t)ws_cfg_num > 4 * (int64_t)ws_cfg_den; }

// Pixels revealed on each side in mode 2. A local viewport layout supplies its own figure;
// otherwise it is half the extra width, rounded to nearest. At 16:9 and a width of 320 that is (12
// * 320 + 36) / 72 = 53. A display width of 0 is taken as 320.
int32_t ws_nw_configured_offset() {
    if (ws_mode != 2 || !ws_wider_than_43()) return 0;
    int32_t extra = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, nullptr, &extra)) return extra;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    int64_t w = d.width ? (int64_t)d.width : 320;
    int64_t num = ws_cfg_num, den = ws_cfg_den;
    return (int32_t)(((3 * num - 4 * den) * w + 4 * den) / (8 * den));
}

int32_t gpu_ws_configured_x_reveal() { return ws_nw_configured_offset(); }

int ws_native_wide_active() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

// Both sides together, so an offset of 53 gives 106.
int ws_nw_extra() { return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

// The order of the checks sets their priority: local-view-only beats the override, and the
// override is returned as it is, without the cull guard.
int32_t psx_ws_x_margin() {
    if (ws_local_view_only && !ws_local_view_scope) return 0;
    if (ws_margin_override >= 0) return ws_margin_override;
    if (ws_mode == 2 && ws_wider_than_43()) {
        int32_t r = ws_nw_configured_offset();
        // With a view camera address set, the reveal counts twice, so 53 becomes 106 before the
        // guard is added.
        if (ws_view_camera_addr) r *= 2;
        return r + ws_cull_guard_pixels;
    }
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
    // The mode 1 margin, from a half width of 160 and rounded to nearest: a 3/4 squash gives (160
    // + 1) / 3 = 53.
    return ((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

uint32_t psx_ws_activation_margin() {
    // An override may be any i32, so the guard is added in 64 bits and held to the i32 range.
    const int64_t m = psx_ws_x_margin();
    // Without a margin the activation guard is dropped as well, so the guard alone never widens
    // activation.
    if (m <= 0) return 0;
    const int64_t a = m + ws_activation_guard_pixels;
    return (uint32_t)(a > INT32_MAX ? INT32_MAX : a);
}

int gpu_ws_local_view_only() { return ws_local_view_only; }

// The setting takes effect only while the margin is positive, so the answer can change without the
// setting being touched.
int gpu_ws_precise_nclip_enabled() { return ws_precise_nclip_cfg && psx_ws_x_margin() > 0; }
