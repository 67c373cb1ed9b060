// Whether the current frame is shown native 4:3: title screens, 2D interludes and film keep
// the console's picture, gameplay is widened. Evidence is gathered while the frame is drawn
// and a latch with a few frames of hysteresis keeps the answer from flickering.
#include <cstdlib>

#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/env_switch.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/links/diag_links.h"

// Keeps a frame stamp for each kind of evidence and judges it by age, the current frame minus the
// stamp in unsigned arithmetic. ws_game_mode turns the evidence into a plain yes or no;
// gpu_ws_present_native_43 builds on that with the latch, the film check and the hold for retained
// scenes. The vertex counter has to be fed while the frame is drawn, since both decisions read its
// stamps. Stamps start at -1000 so that at frame 0 they are already 1000 frames old and count as
// absent.
uint32_t ws_last_tag_stamp = (uint32_t)-1000, ws_last_gte_stamp = (uint32_t)-1000;
uint32_t ws_last_world3d_stamp = (uint32_t)-1000, ws_sust_world3d_stamp = (uint32_t)-1000;

namespace {

// Holds three separate mechanisms: vertex counting, the latch that keeps a scene wide, and the
// hold that freezes an answer while a scene is retained. The gate values and predicates are
// settings, and resets leave them in place.
struct WsScene {
    uint32_t gte_frame = 0xFFFFFFFFu, gte_count = 0, gte_prev_verts = 0;
    uint32_t gate_addr = 0;
    int32_t gate_values[16] = {};
    int32_t gate_n = 0;
    WsScenePredicate world = nullptr, retained = nullptr, native = nullptr;
    uint32_t latch_eval_frame = 0, latch_refresh = 0;
    int latch_seen = 0, latch_on = 0;
    int hold_valid = 0, hold_value = 1, held = 0;
    uint32_t hold_key = 0;
    uint32_t fmv_frame = 0xFFFFFFFFu;
    int fmv = 0;
};
WsScene s_ws;

uint32_t frame_now() { return (uint32_t)s_frame_count; }

int force_2d() {
    static int cached = -1;
    // The environment is read on the first call only; a later change to the variable has no
    // effect.
    if (cached < 0) {
        cached = env_switch_is_one("PSX_WS_FORCE_2D");
    }
    return cached;
}

int gate_matches(uint32_t address, const int32_t* values, int32_t n) {
    // One read serves every comparison, and the word is compared as signed, so 0xFFFFFFFF matches
    // a listed -1.
    uint32_t w = psx_read_word(address);
    for (int32_t i = 0; i < n; ++i)
        if ((int32_t)w == values[i]) return 1;
    return 0;
}

// The netplay local viewport is native wide and its split screen is current.
int local_viewport_scene() { return ws_local_viewport_cfg && ws_local_viewport_native && ws_vertical_split_active(); }

}  // namespace

void ws_scene_reset() {
    // Backdating by 1000 frames puts the stamps outside every age window used here, the longest
    // being 46 frames.
    uint32_t f = frame_now() - 1000;
    ws_last_tag_stamp = ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = f;
    gp0_reset_overhang_stats();
    s_ws.gte_frame = 0xFFFFFFFFu;
    s_ws.gte_count = s_ws.gte_prev_verts = 0;
    s_ws.latch_on = s_ws.latch_seen = 0;
    s_ws.latch_eval_frame = s_ws.latch_refresh = 0;
    s_ws.fmv_frame = 0xFFFFFFFFu;
}

void ws_scene_checkpoint(int restore) {
    // There is a single slot, so a second save replaces the first. The whole structure is copied,
    // so a restore also brings back the gate and predicates as they were at the save.
    static WsScene saved;
    static uint32_t stamps[4];
    if (restore) {
        s_ws = saved;
        ws_last_tag_stamp = stamps[0];
        ws_last_gte_stamp = stamps[1];
        ws_last_world3d_stamp = stamps[2];
        ws_sust_world3d_stamp = stamps[3];
        return;
    }
    saved = s_ws;
    stamps[0] = ws_last_tag_stamp;
    stamps[1] = ws_last_gte_stamp;
    stamps[2] = ws_last_world3d_stamp;
    stamps[3] = ws_sust_world3d_stamp;
}

void gpu_ws_reset_scene_state() {
    ws_scene_reset();
    ws_tags_reset();
    ws_bg2d_reset_frame();
}

void gpu_ws_reset_after_snapshot_load() {
    gpu_ws_reset_scene_state();
    // ws_scene_reset does not touch the hold. Without these lines a retained scene could go on
    // showing the answer decided before the load.
    s_ws.hold_valid = 0;
    s_ws.hold_value = 1;
    s_ws.held = 0;
    s_ws.hold_key = 0;
}

void psx_ws_note_gte_project(uint32_t vertices) {
    uint32_t f = frame_now();
    if (f != s_ws.gte_frame) {
        // The finished count is published only if the last counted frame was the one directly
        // before; after a gap the previous frame had no vertices, so it is 0.
        s_ws.gte_prev_verts = f == s_ws.gte_frame + 1 ? s_ws.gte_count : 0;
        s_ws.gte_frame = f;
        s_ws.gte_count = 0;
    }
    s_ws.gte_count += vertices;
    if (ws_gte_game_mode_cfg && s_ws.gte_count >= 3) ws_last_gte_stamp = f;
    if (s_ws.gte_count >= 48 && ws_last_world3d_stamp != f) {
        // Tested before the stamp is overwritten: the sustained stamp needs two frames in a row
        // with 48 vertices or more. Reaching 48 in frames 10 and 11 sets it to 11.
        if (ws_last_world3d_stamp == f - 1) ws_sust_world3d_stamp = f;
        ws_last_world3d_stamp = f;
    }
}

void gpu_ws_set_gameplay_state_gate(uint32_t address, const int32_t* values, int32_t count) {
    s_ws.gate_addr = address;
    // Cleared first, so a null list or a count of zero or less switches the gate off. Values past
    // the sixteenth are dropped.
    s_ws.gate_n = 0;
    if (!values || count <= 0) return;
    s_ws.gate_n = count > 16 ? 16 : count;
    for (int32_t i = 0; i < s_ws.gate_n; ++i) s_ws.gate_values[i] = values[i];
}

void psx_mod_set_world_scene_predicate(WsScenePredicate predicate) { s_ws.world = predicate; }

void psx_mod_set_retained_scene_predicate(WsScenePredicate predicate) {
    s_ws.retained = predicate;
    // A new predicate must not inherit an answer held for the old one.
    s_ws.hold_valid = 0;
    s_ws.hold_value = 1;
    s_ws.held = 0;
}

void gpu_ws_set_native_scene_predicate(WsScenePredicate predicate) { s_ws.native = predicate; }

uint32_t ws_gte_previous_vertices() { return s_ws.gte_prev_verts; }

int ws_game_mode() {
    uint32_t f = frame_now();
    if (ws_mode == 2 && s_ws.world && s_ws.world()) return 1;
    if (local_viewport_scene() && ws_local_viewport_state_gate_ok()) return 1;
    // A configured gate is final in both directions: when no value matches, the result is 0 even
    // if tags or vertices were seen recently.
    if (s_ws.gate_addr && s_ws.gate_n > 0) return gate_matches(s_ws.gate_addr, s_ws.gate_values, s_ws.gate_n);
    if (force_2d() || ws_full_2d) return 1;
    if (ws_gte_game_mode_cfg && f - ws_last_gte_stamp < 46) return 1;
    return f - ws_last_tag_stamp < 3 ? 1 : 0;
}

int gpu_ws_present_native_43() {
    if (ws_mode == 0) return 0;
    if (s_ws.native && s_ws.native()) return 1;
    uint32_t f = frame_now();
    int r = 0;
    if (!ws_game_mode()) {
        // Leaving game mode also disarms the latch, so returning to gameplay needs fresh overhang
        // evidence on this path.
        s_ws.latch_on = 0;
        r = 1;
    } else if (ws_mode == 2 && s_ws.world && s_ws.world()) {
        r = 0;
    } else if (local_viewport_scene() && ws_local_viewport_state_gate_ok()) {
        r = 0;
    } else if (ws_full_2d || force_2d() || ws_gte_game_mode_cfg) {
        r = 0;
    } else if (ws_bdx_sustained(f)) {
        s_ws.latch_on = 0;
        r = 1;
    } else {
        // A frame counter that went backwards (a savestate load) starts the latch over.
        if (s_ws.latch_seen && (int32_t)(f - s_ws.latch_eval_frame) < 0) s_ws.latch_on = 0;
        s_ws.latch_seen = 1;
        s_ws.latch_eval_frame = f;
        // Only overhang evidence arms the latch. If stamped last at frame 100 and evaluated every
        // frame without 3D geometry, it refreshes through 106, stays wide through 112 and goes
        // native at 113.
        if (f - (uint32_t)ws_sust_ovh_stamp <= 6) {
            s_ws.latch_on = 1;
            s_ws.latch_refresh = f;
        } else if (s_ws.latch_on && f - ws_last_world3d_stamp < 3) {
            // Recent 3D geometry prolongs a latch that is already armed but cannot arm one.
            s_ws.latch_refresh = f;
        } else if (!s_ws.latch_on) {
            r = 1;
        }
        if (s_ws.latch_on) {
            if (f - s_ws.latch_refresh < 7) {
                r = 0;
            } else {
                s_ws.latch_on = 0;
                r = 1;
            }
        }
    }

    // Without a retained-scene predicate in mode 2, a native answer is final here. Otherwise
    // evaluation goes on, because a held wide answer may still override it.
    const bool plain = ws_mode != 2 || !s_ws.retained;
    if (r == 1 && plain) return 1;
    // The film test runs once per frame number and its result is reused by later calls in that
    // frame.
    if (f != s_ws.fmv_frame) {
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        s_ws.fmv = d.depth24 || g_gpu_links.mdec_recently_active(30);
        s_ws.fmv_frame = f;
    }
    if (plain) return s_ws.fmv;
    int32_t k = s_ws.retained();
    if (s_ws.fmv) {
        // Film stores native as the held answer, so a scene retained directly afterwards stays
        // native until a frame that is not retained decides again.
        s_ws.hold_valid = 1;
        s_ws.hold_value = 1;
        s_ws.held = 0;
        return 1;
    }
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    // Packs the display origin into one number: x 320, y 240 gives 240 * 1024 + 320 = 246080.
    uint32_t key = d.display_y * 1024 + d.display_x;
    if (k == 1) {
        s_ws.held = 1;
        s_ws.hold_key = key;
    }
    // A result of 1 retains unconditionally; 2 retains only while the display origin is still the
    // one recorded at the last 1.
    if (k == 1 || (k == 2 && s_ws.held && s_ws.hold_key == key)) {
        if (s_ws.hold_valid) return s_ws.hold_value;
        s_ws.hold_value = r;
        s_ws.hold_valid = 1;
        return r;
    }
    // Outside retention the hold follows each decision, so the next retained scene begins with the
    // latest answer.
    s_ws.held = 0;
    s_ws.hold_valid = 1;
    s_ws.hold_value = r;
    return r;
}
