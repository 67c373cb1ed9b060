/*
 * Sends the field-of-view scale to the GTE and the display aspect to both the GTE and the GPU. The
 * first call before the game starts sets g_ws_engaged and a 4:3 picture, and nothing here clears
 * that flag. While it is set, later calls touch only the scale.
 */
#include "main/frontend/widescreen_projection.h"

#include "main/frontend/frontend_settings.h"
#include "main/frontend/netplay.h"
#include "runtime/exec/fntrace.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte_projection.h"

int g_ws_native_wide = 1;
int g_ws_anchor_addr = 0;
int g_ws_hud_sprt = 0;
int g_ws_engaged = 0;
int g_ws_adaptive_view = 0, g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
int g_ws_projection_mode = -1, g_ws_projection_num = 4, g_ws_projection_den = 3;
int g_netplay_local_viewport = 0, g_netplay_local_viewport_projection = 0;

void refresh_widescreen_projection(void) {
    if (!g_ws_engaged && !fntrace_is_game_started()) {
        g_ws_engaged = 1;
        g_ws_projection_mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, static_cast<uint32_t>(g_ws_anchor_addr), 0, 0);
    }
    if (g_settings.fov_scale > 0.0 && g_settings.fov_scale != 1.0) {
        int s = static_cast<int>(g_settings.fov_scale * 1000.0 + 0.5);
        // A scale of 0.0003 truncates to 0 above, so this keeps the value at 1 or more.
        if (s < 2) s = 1;
        gte_set_fov_scale(1000, s);
    } else {
        gte_set_fov_scale(1, 1);
    }
    if (g_ws_engaged) return;

    // Netplay is never active in this build, so the split-screen rules never apply.
    const bool wide =
        g_netplay_local_viewport == 1 && g_netplay_local_viewport_projection ? false : g_ws_native_wide != 0;
    const int w = g_settings.video_aspect_num, h = g_settings.video_aspect_den;
    int mode;
    // Cross-multiplying catches every form of 4:3: 640 by 480 gives 1920 on both sides and so mode
    // 0, even with native wide on.
    if (w * 3 == h * 4 || wide)
        mode = w * 3 == h * 4 ? 0 : 2;
    else if (gpu_ws_local_view_only())
        mode = 0;
    else
        mode = 1;
    if (mode == g_ws_projection_mode && w == g_ws_projection_num && h == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = w;
    g_ws_projection_den = h;
    // In mode 2 the GTE stays at 4:3 while the GPU call below still gets the real aspect.
    if (mode == 1)
        gte_set_display_aspect(w, h);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(w, h, static_cast<uint32_t>(g_ws_anchor_addr), g_ws_hud_sprt, mode);
}
