// Read-only reports of the widescreen layer: the whole state record, one aspect-cone site's
// counters (gpu_ws_cone.cpp), the backdrop ring (gpu_ws_backdrop.cpp) and the HUD grouping
// (gpu_ws_prepass.cpp) as JSON fragments.
#include <cstdarg>
#include <cstdio>

#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_report.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/links/diag_links.h"

// Turns the layer's live state into something a caller can read: a text appender for building JSON
// piece by piece, and a function that copies globals, getter results and counters into one flat
// record. The appender carries its position in *used, so calls chain on the same buffer. Once that
// position reaches size, or when buffer is null, vsnprintf gets a zero length and only measures
// the text. A formatting error leaves *used unchanged.
void ws_json_append(char* buffer, int32_t size, int32_t* used, const char* fmt, ...) {
    int32_t left = size - *used;
    if (left < 0 || !buffer) left = 0;
    char scratch[1];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(left > 0 ? buffer + *used : scratch, left > 0 ? (size_t)left : 0, fmt, ap);
    va_end(ap);
    if (n > 0) *used += n;
}

extern "C" void gpu_ws_get_debug(GpuWsDebug* out) {
    // For a null record nothing is evaluated, not even the native 4:3 decision, which can move the
    // scene latch.
    if (!out) return;
    *out = GpuWsDebug{};
    const uint32_t frame = (uint32_t)s_frame_count;
    out->configured = ws_xnum != ws_xden;
    out->present_native_43 = gpu_ws_present_native_43();
    // Reuses the answer stored just above, so the two fields cannot disagree within one record.
    out->active = out->configured && !out->present_native_43;
    out->game_mode = ws_game_mode();
    out->x_margin = psx_ws_x_margin();
    out->activation_margin = (int32_t)psx_ws_activation_margin();
    out->squash[0] = ws_xnum;
    out->squash[1] = ws_xden;
    out->mode = ws_mode;
    out->nw_extra = ws_nw_extra();
    out->view_anchor = ws_view_anchor_applies();
    int32_t view[5];
    // Fills five values in a fixed order: left, right, shift, then the two paddings.
    ws_view_current(view);
    out->view_left = view[0];
    out->view_right = view[1];
    out->view_shift = view[2];
    out->view_padding[0] = view[3];
    out->view_padding[1] = view[4];
    out->cur_frame = s_frame_count;
    out->bg2d_generations = g_bg2d_host_generation;
    out->last_tag_frame = ws_last_tag_stamp;
    out->last_3d_frame = (uint32_t)ws_last_3d_stamp;
    out->gte_verts = ws_gte_previous_vertices();
    out->last_world3d_frame = ws_sust_world3d_stamp;
    out->ovh_prims = (uint32_t)ws_ovh_prev;
    out->last_ovh_frame = (uint32_t)ws_sust_ovh_stamp;
    out->auto_ui.configured = ws_auto_ui_squash;
    out->auto_ui.in_place = ws_auto_ui_in_place;
    ws_auto_ui_debug(&out->auto_ui.dense, &out->auto_ui.ot_rank, &out->auto_ui.candidates, &out->auto_ui.transforms);
    WsConeCounters cone;
    // The three queue high-water marks go straight into the record; the other counters pass
    // through the local copy.
    gpu_ws_get_aspect_cone_stats(&cone, out->aspect_cone.queue_highwater);
    out->aspect_cone.calls = cone.calls;
    out->aspect_cone.identity_43 = cone.identity_43;
    out->aspect_cone.vanilla_keep = cone.vanilla_keep;
    out->aspect_cone.visible_keep = cone.visible_keep;
    out->aspect_cone.guard_keep = cone.guard_keep;
    out->aspect_cone.hysteresis_keep = cone.hysteresis_keep;
    out->aspect_cone.outside_reject = cone.outside_reject;
    out->aspect_cone.queue_reject = cone.queue_reject;
    WsAngleStats angle;
    gpu_ws_get_angle_stats(&angle);
    out->terrain_angle.calls = angle.calls;
    out->terrain_angle.identity_43 = angle.identity_43;
    out->terrain_angle.max_vanilla = angle.max_vanilla;
    out->terrain_angle.max_widened = angle.max_widened;
    const WsBdxResult& r = ws_bdx.result;
    // The unsigned difference is read as signed, so a confirmed_frame still ahead suppresses the
    // veto: 120 at frame 100 gives -20.
    out->backdrop.veto = ws_bdx_sustained(frame) && (int32_t)(frame - r.confirmed_frame) >= 0;
    out->backdrop.eval_frame = r.frame;
    out->backdrop.rects = r.rect_count;
    out->backdrop.last_short = r.last_detect_frame;
    out->backdrop.full = (int32_t)r.covered;
    out->backdrop.short_ = (int32_t)r.open_margins;
    // Without rectangles the extremes describe nothing, so 0 is reported instead of what min_left
    // and max_right hold.
    out->backdrop.x[0] = r.rect_count ? r.min_left : 0;
    out->backdrop.x[1] = r.rect_count ? r.max_right : 0;
    out->backdrop.reveal = r.offset;
    out->backdrop.canon_pct = (int32_t)r.coverage_pct;
    out->backdrop.left_pct = (int32_t)r.left_pct;
    out->backdrop.right_pct = (int32_t)r.right_pct;
    out->backdrop.evaluations = r.evaluations;
    out->backdrop.short_frames = r.passes;
}
