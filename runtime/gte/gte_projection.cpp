/*
 * Holds the settings that bend the perspective projection and applies them: field of view, display
 * aspect, widening of far points, and an extra render pose. Each setter that can affect the plain
 * case recomputes g_gte_projection_plain, which tells callers that the hooks would change nothing.
 * A projection otherwise takes its distance from gte_h_scaled, moves the camera-space point with
 * the view offset or the rotation, and ends in gte_projection_screen. The table of links to the
 * rest of the machine is kept here as well.
 */
#include "runtime/gte/gte_projection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gte/gte_precision.h"
#include "runtime/gte/pgxp.h"
#include "runtime/links/links_table.h"

using Morvex::GTE::GTEState;

namespace {

// A count of 0 marks a free entry.
struct DomeProbeEntry {
    uint32_t site, count, largest_sz3;
};

int no_netplay() { return 0; }
int no_native_43() { return 0; }
void no_project_note(uint32_t) {}
int no_precise_nclip() { return 0; }
// Without the GPU only the geometry correction wants precise geometry.
int rederive_for_correction() { return pgxp_set_enabled(gte_geometry_correction_enabled()); }
void no_texture_correction(int) {}
int no_shadow_diff() { return 0; }
void abort_halt(const char* reason) {
    std::fprintf(stderr, "FATAL: %s\n", reason ? reason : "(fatal)");
    std::abort();
}

constexpr GteLinks kMachineLinks = {
    .replay_sandbox_open = gte_replay_sandbox_open,
    .present_native_43 = no_native_43,
    .netplay_active = no_netplay,
    .note_project = no_project_note,
    .pgxp_reg_written = pgxp_gte_reg_written,
    .pgxp_store_gte_reg = pgxp_store_gte_reg,
    .pgxp_op_end = pgxp_gte_op_end,
    .pgxp_gte_mvmva = pgxp_gte_mvmva,
    .pgxp_invalidate_all = pgxp_invalidate_all,
    .precision_timeline_invalidate = gte_precision_timeline_invalidate,
    .overlay_shadow_diff_active = no_shadow_diff,
    .halt = abort_halt,
    .precise_nclip_enabled = no_precise_nclip,
    .precise_geometry_rederive = rederive_for_correction,
    .texture_correction_set = no_texture_correction,
};
// s_machine is the base that empty slots are filled from, and s_links is the table actually
// called.
GteLinks s_machine = kMachineLinks;
GteLinks s_links = kMachineLinks;

// Neutral answers for slots a caller leaves empty: no sandbox open, nothing reported.
int no_sandbox() { return 0; }
void no_note_project(uint32_t) {}
void no_reg_written(uint32_t, uint32_t) {}
void no_store_gte_reg(uint32_t, uint32_t) {}
void no_op_end(uint32_t) {}
void no_mvmva(const GteMvmvaTrace*) {}
void nothing() {}

int32_t s_h_scale_num = 1, s_h_scale_den = 1;
int32_t s_ws_xnum = 1, s_ws_xden = 1;
int32_t s_ws_suppress = 0;
int32_t s_ws_far_threshold = 900;
// The minimum starts at the largest int so that the first tested depth replaces it.
int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0;
uint32_t s_ws_sz_n = 0, s_ws_sz_far = 0;
int32_t s_ws_dome_on = 0;
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
int32_t s_ws_dome_call_sites_n = 0;
uint32_t s_ws_dome_call_sites[32];
int32_t s_dome_probe_on = 0;
int32_t s_dome_probe_thr = 4000;
DomeProbeEntry s_dome_probe[48];
GteRenderPose s_render_pose;
uint8_t s_render_rotate = 0;
GteRenderView s_render_view;
uint8_t s_h_scaled_warned = 0;
int64_t s_factor_num = 1, s_factor_den = 1;  // horizontal factor of the latest projection
bool s_pose_projected = false;

// The projection receives no caller address, so every projection is filed under site 0.
constexpr uint32_t kCurrentSite = 0;

bool sandbox_open() { return s_links.replay_sandbox_open() != 0; }
bool present_native_43() { return s_links.present_native_43() != 0; }
bool netplay_active() { return s_links.netplay_active() != 0; }

// Euclid's method: 36 and 48 give 12.
int64_t gcd64(int64_t a, int64_t b) {
    while (b != 0) {
        int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Answers and counts in one call, but counts nothing inside a replay sandbox. The limit itself is
// far: with the default of 900, depth 900 passes and 899 does not.
bool far_test(uint16_t sz3) {
    const bool far = (int32_t)sz3 >= s_ws_far_threshold;
    if (!sandbox_open()) {
        if ((int32_t)sz3 < s_ws_sz_min) s_ws_sz_min = sz3;
        if ((int32_t)sz3 > s_ws_sz_max) s_ws_sz_max = sz3;
        ++s_ws_sz_n;
        if (far) ++s_ws_sz_far;
    }
    return far;
}

bool dome_site_matches() {
    const uint32_t site = (kCurrentSite - 8u) & 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_ws_dome_call_sites_n; ++i)
        if (s_ws_dome_call_sites[i] == site) return true;
    return false;
}

// Widens X for far points only and leaves the factor for gte_projection_last_factor. The early
// return comes before far_test, so depths are not counted while the widening is off, neutral or
// overruled by native 4:3.
int64_t dome_step(const GTEState& s, int64_t x) {
    if (!s_ws_dome_on || s_ws_dome_num == s_ws_dome_den || present_native_43()) return x;
    if (!far_test(s.SZ3)) return x;
    s_factor_num = s_ws_dome_num;
    s_factor_den = s_ws_dome_den;
    return x * s_ws_dome_num / s_ws_dome_den;
}

void dome_probe_note(uint16_t sz3) {
    if (sandbox_open() || !s_dome_probe_on || (int32_t)sz3 < s_dome_probe_thr) return;
    DomeProbeEntry* e = nullptr;
    // An existing entry is looked for before a free one is taken, so a site never fills two. With
    // all 48 taken by other sites the note is dropped.
    for (auto& p : s_dome_probe)
        if (p.count != 0 && p.site == kCurrentSite) {
            e = &p;
            break;
        }
    if (!e)
        for (auto& p : s_dome_probe)
            if (p.count == 0) {
                e = &p;
                break;
            }
    if (!e) return;
    e->site = kCurrentSite;
    ++e->count;
    if (e->largest_sz3 < sz3) e->largest_sz3 = sz3;
}

// The screen step's factor and pose mark are reset here, so that a projection that skips the
// hooks leaves them as the screen step would.
void update_plain() {
    const bool view_zero = s_render_view.x == 0 && s_render_view.y == 0 && s_render_view.z == 0;
    // True only when no hook would alter a projection. Any setter that changes a value tested here
    // must call this function again, or the short path would ignore the new setting. The suppress
    // flag and far threshold are left out because they act only together with a non-neutral aspect
    // or widening factor.
    g_gte_projection_plain = s_h_scale_num == s_h_scale_den && s_ws_xnum == s_ws_xden &&
                             (!s_ws_dome_on || s_ws_dome_num == s_ws_dome_den) && !dome_site_matches() &&
                             !s_dome_probe_on && s_render_pose.projection_mode == 0 && !s_render_rotate && view_zero;
    if (g_gte_projection_plain) {
        s_factor_num = s_factor_den = 1;
        s_pose_projected = false;
    }
}

}  // namespace

// Starts true, in line with the neutral defaults above.
bool g_gte_projection_plain = true;

// Also replaces the active table, so links given earlier through gte_links_set no longer apply.
void gte_install_machine_links(const GteLinks* links) {
    s_machine = links_complete(links, kMachineLinks);
    s_links = s_machine;
}

// The table is copied, so the caller's may go away; null brings the machine's links back. Empty
// slots that ask a question or request an action mostly fall back to the machine's answer, while
// empty reporting slots become no-ops. A partial table therefore cuts off the precise-geometry
// reports.
void gte_links_set(const GteLinks* links) {
    GteLinks& l = s_links;
    l = links ? *links : s_machine;
    if (!l.replay_sandbox_open) l.replay_sandbox_open = no_sandbox;
    if (!l.present_native_43) l.present_native_43 = s_machine.present_native_43;
    if (!l.netplay_active) l.netplay_active = s_machine.netplay_active;
    if (!l.overlay_shadow_diff_active) l.overlay_shadow_diff_active = s_machine.overlay_shadow_diff_active;
    if (!l.halt) l.halt = s_machine.halt;
    if (!l.precise_nclip_enabled) l.precise_nclip_enabled = s_machine.precise_nclip_enabled;
    if (!l.precise_geometry_rederive) l.precise_geometry_rederive = s_machine.precise_geometry_rederive;
    if (!l.texture_correction_set) l.texture_correction_set = s_machine.texture_correction_set;
    if (!l.note_project) l.note_project = no_note_project;
    if (!l.pgxp_reg_written) l.pgxp_reg_written = no_reg_written;
    if (!l.pgxp_store_gte_reg) l.pgxp_store_gte_reg = no_store_gte_reg;
    if (!l.pgxp_op_end) l.pgxp_op_end = no_op_end;
    if (!l.pgxp_gte_mvmva) l.pgxp_gte_mvmva = no_mvmva;
    if (!l.pgxp_invalidate_all) l.pgxp_invalidate_all = nothing;
    if (!l.precision_timeline_invalidate) l.precision_timeline_invalidate = nothing;
}
const GteLinks& gte_links() { return s_links; }

// A zero or negative part resets the scale to 1/1, which also keeps the later division away from
// zero.
int gte_set_fov_scale(int32_t num, int32_t den) {
    if (num <= 0 || den <= 0) {
        s_h_scale_num = s_h_scale_den = 1;
    } else {
        s_h_scale_num = num;
        s_h_scale_den = den;
    }
    update_plain();
    return 1;
}

void gte_set_display_aspect(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        s_ws_xnum = s_ws_xden = 1;
        update_plain();
        return;
    }
    // The factor narrows X to fit a wider screen: 16 by 9 gives 36/48, reduced to 3/4. A 4 by 3
    // display reduces to 1/1, which the rest of the code recognises as neutral.
    int64_t num = 4 * (int64_t)height, den = 3 * (int64_t)width;
    int64_t g = gcd64(num, den);
    s_ws_xnum = (int32_t)(num / g);
    s_ws_xden = (int32_t)(den / g);
    update_plain();
}

void gte_ws_set_far_threshold(int32_t threshold) { s_ws_far_threshold = threshold; }
int32_t gte_ws_get_far_threshold() { return s_ws_far_threshold; }

void gte_ws_get_sz_stats(int32_t* min_sz, int32_t* max_sz, uint32_t* tests, uint32_t* far_count) {
    // With no tests since the last call the minimum is reported as 0, not as its start value.
    // Reading also restarts the statistics, so each call covers only the time since the one
    // before.
    if (min_sz) *min_sz = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
    if (max_sz) *max_sz = s_ws_sz_max;
    if (tests) *tests = s_ws_sz_n;
    if (far_count) *far_count = s_ws_sz_far;
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = 0;
    s_ws_sz_n = 0;
    s_ws_sz_far = 0;
}

void gte_ws_set_suppress(int flag) { s_ws_suppress = flag != 0; }

void gte_ws_set_dome_expand(int on, int32_t width, int32_t height) {
    s_ws_dome_on = on != 0;
    // Only displays wider than 4:3 get a widening factor: 16 by 9 gives 48/36, while 4 by 3 or
    // narrower falls back to 1/1.
    if (width > 0 && height > 0 && 3 * (int64_t)width > 4 * (int64_t)height) {
        s_ws_dome_num = 3 * width;
        s_ws_dome_den = 4 * height;
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
    update_plain();
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t count) {
    if (count < 0) count = 0;
    if (count > 32) count = 32;
    if (!sites) count = 0;
    s_ws_dome_call_sites_n = count;
    // Masked to the same 29-bit form that the comparison uses.
    for (int32_t i = 0; i < count; ++i) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
    update_plain();
}

void gte_dome_probe(int on, int32_t threshold) {
    s_dome_probe_on = on != 0;
    if (threshold > 0) s_dome_probe_thr = threshold;
    // Switching on clears the entries, while switching off keeps them for a later dump.
    if (s_dome_probe_on) std::memset(s_dome_probe, 0, sizeof s_dome_probe);
    update_plain();
}

// Fills the arrays without gaps and returns how many entries were written. Each array may be null,
// and the entries are kept.
int gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, uint32_t* largest_sz3, int capacity) {
    int n = 0;
    for (const auto& p : s_dome_probe) {
        if (n >= capacity) break;
        if (p.count == 0) continue;
        if (sites) sites[n] = p.site;
        if (counts) counts[n] = p.count;
        if (largest_sz3) largest_sz3[n] = p.largest_sz3;
        ++n;
    }
    return n;
}

void gte_render_pose_set(const GteRenderPose* pose) {
    if (!pose) return;
    s_render_pose = *pose;
    const int32_t* r = pose->rotation;
    // 4096 stands for 1.0. An identity matrix is treated as no rotation, as is a pose whose size
    // is 0, so an all-zero default pose does not collapse the geometry.
    const bool identity = r[0] == 4096 && r[4] == 4096 && r[8] == 4096 && r[1] == 0 && r[2] == 0 && r[3] == 0 &&
                          r[5] == 0 && r[6] == 0 && r[7] == 0;
    s_render_rotate = pose->size != 0 && !identity;
    s_render_view = {pose->view_x, pose->view_y, pose->view_z};
    update_plain();
}

void gte_render_pose_get(GteRenderPose* out) {
    if (out) *out = s_render_pose;
}

void gte_render_view_set(const GteRenderView* view) {
    if (!view) return;
    s_render_view = *view;
    // Mirrored into the pose so that gte_render_pose_get reports the view in force.
    s_render_pose.view_x = view->x;
    s_render_pose.view_y = view->y;
    s_render_pose.view_z = view->z;
    update_plain();
}

void gte_render_view_get(GteRenderView* out) {
    if (out) *out = s_render_view;
}

// The scaled distance stays within 1 to 0xFFFF, except that 0 remains 0. At 3/2, h = 1000 becomes
// 1500; at 1/2, h = 1 would truncate to 0 and is held at 1.
uint32_t gte_h_scaled(uint32_t h) {
    h &= 0xFFFFu;
    if (s_h_scale_num == s_h_scale_den) return h;
    if (h == 0) return 0;
    // Checked after the neutral case, so the warning appears only when a scale is really being
    // ignored, and only once.
    if (netplay_active()) {
        if (!s_h_scaled_warned) {
            s_h_scaled_warned = 1;
            std::fprintf(stderr, "morvex: fov_scale ignored while netplay is active\n");
        }
        return h;
    }
    const uint64_t p = (uint64_t)h * (uint64_t)s_h_scale_num;
    if (p < (uint64_t)s_h_scale_den) return 1;
    const uint64_t v = p / (uint64_t)s_h_scale_den;
    return v > 0xFFFF ? 0xFFFFu : (uint32_t)v;
}

int32_t gte_projection_view_offset(int i) {
    // gte_projection_rotate adds the view itself after turning the point; an offset here as well
    // would apply it twice.
    if (s_render_rotate) return 0;
    return i == 0 ? s_render_view.x : i == 1 ? s_render_view.y : s_render_view.z;
}

// Works on coordinates scaled by 4096. The shift removes the matrix's own scale, and the view is
// raised to match, so a view of 10 adds 40960.
void gte_projection_rotate(int64_t m[3]) {
    if (!s_render_rotate) return;
    const int32_t* R = s_render_pose.rotation;
    const int64_t view[3] = {s_render_view.x, s_render_view.y, s_render_view.z};
    // Each output needs all three inputs, so results are collected before m is overwritten.
    int64_t out[3];
    for (int i = 0; i < 3; ++i)
        out[i] = ((R[3 * i] * m[0] + R[3 * i + 1] * m[1] + R[3 * i + 2] * m[2]) >> 12) + view[i] * 4096;
    m[0] = out[0];
    m[1] = out[1];
    m[2] = out[2];
}

void gte_projection_screen(const GTEState& s, uint32_t q, uint32_t h, int64_t* out_x, int64_t* out_y) {
    int64_t x = (int64_t)s.IR1 * q;
    // Reset for each projection, so that gte_projection_last_factor never reports a factor left
    // from an earlier one.
    s_factor_num = s_factor_den = 1;
    s_pose_projected = false;
    const bool wide = s_ws_xnum != s_ws_xden && !present_native_43();
    if (dome_site_matches()) {
        x = dome_step(s, x);
    } else if (s_ws_suppress && wide) {
        // With suppression on, near points are still narrowed to the display, while far ones skip
        // that and may be widened instead.
        if (!far_test(s.SZ3)) {
            x = x * s_ws_xnum / s_ws_xden;
            s_factor_num = s_ws_xnum;
            s_factor_den = s_ws_xden;
        } else {
            x = dome_step(s, x);
        }
    } else if (wide) {
        // Only X is scaled and Y stays as it is. At 3/4 a product of 400 becomes 300, with any
        // remainder cut towards zero.
        x = x * s_ws_xnum / s_ws_xden;
        s_factor_num = s_ws_xnum;
        s_factor_den = s_ws_xden;
    } else {
        x = dome_step(s, x);
    }
    dome_probe_note(s.SZ3);
    // Pose projection replaces both coordinates computed so far, including the aspect scaling of
    // X. Depth 0 cannot be divided by, so it keeps the ordinary result.
    if (s_render_pose.projection_mode != 0 && s.SZ3 != 0) {
        s_pose_projected = true;
        int64_t a = (int64_t)s_render_pose.x_scale * s.IR1 / s.SZ3;
        int64_t b = (int64_t)s_render_pose.y_scale * s.IR2 / s.SZ3;
        // Makes the pose scales follow h: with a divisor of 250 and h = 500 both terms double. A
        // divisor of 0 turns this off.
        if (s_render_pose.h_divisor != 0) {
            a = a * (int64_t)h / (int64_t)s_render_pose.h_divisor;
            b = b * (int64_t)h / (int64_t)s_render_pose.h_divisor;
        }
        *out_x = (int64_t)s.OFX + s_render_pose.x_offset + a;
        *out_y = (int64_t)s.OFY + s_render_pose.y_offset + b;
        return;
    }
    *out_x = (int64_t)s.OFX + x;
    *out_y = (int64_t)s.OFY + (int64_t)s.IR2 * q;
}

// A non-zero return means that the pose produced the position, and the factor given was then not
// applied to it.
int gte_projection_last_factor(int64_t* num, int64_t* den) {
    if (num) *num = s_factor_num;
    if (den) *den = s_factor_den;
    return s_pose_projected;
}

// Returns the projection settings to their start values but leaves the links and the warn-once
// mark alone. The final update is needed to make the plain flag true again.
void gte_projection_reset() {
    s_h_scale_num = s_h_scale_den = 1;
    s_ws_xnum = s_ws_xden = 1;
    s_ws_suppress = 0;
    s_ws_far_threshold = 900;
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = 0;
    s_ws_sz_n = s_ws_sz_far = 0;
    s_ws_dome_on = 0;
    s_ws_dome_num = s_ws_dome_den = 1;
    s_ws_dome_call_sites_n = 0;
    std::memset(s_ws_dome_call_sites, 0, sizeof s_ws_dome_call_sites);
    s_dome_probe_on = 0;
    s_dome_probe_thr = 4000;
    std::memset(s_dome_probe, 0, sizeof s_dome_probe);
    s_render_pose = GteRenderPose{};
    s_render_rotate = 0;
    s_render_view = GteRenderView{};
    update_plain();
}
