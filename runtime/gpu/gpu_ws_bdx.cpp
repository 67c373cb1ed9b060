// The backdrop detector (frames that open with tiles filling only the 4:3 area are shown 4:3
// rather than with empty margins), the projective redraw of textured polygons whose 11-bit
// screen coordinates could not hold the wider view, and the widening math of the cull hooks.
#include <cmath>
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/pgxp.h"

// The grid keeps one word per column of 8 pixels, with bit r set when row r of that column is
// covered.
WsBdx ws_bdx;

namespace {

// Ceiling division for any signs (the divisor is positive).
int32_t ceil_div(int64_t a, int64_t b) {
    // Division truncates towards zero, so only a positive inexact quotient needs raising: 7/8
    // gives 1, -7/8 gives 0.
    int64_t q = a / b;
    if (a % b != 0 && a > 0) ++q;
    return (int32_t)q;
}

}  // namespace

void ws_bdx_begin_frame(uint32_t frame) {
    WsBdx& b = ws_bdx;
    if (b.active && b.frame == frame) return;
    // A frame number that runs backwards discards the old verdict. Otherwise the finished grid is
    // evaluated here, before it is cleared, so a frame's verdict exists only once the next frame
    // begins.
    if (b.active && (int32_t)(frame - b.frame) < 0) {
        b.result = WsBdxResult{};
    } else if (b.active && b.armed) {
        ws_bdx_evaluate();
    }
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    b.active = b.armed = 1;
    b.frame = frame;
    b.width = ws_disp_w();
    b.height = d.height ? (int32_t)d.height : 240;
    b.offset = ws_nw_configured_offset();
    int64_t t = (int64_t)b.width + 2 * (int64_t)b.offset;
    // Width 320 with offset 53 gives 426 pixels, hence 54 columns starting at -53. Beyond 8192
    // pixels the 1024 columns no longer suffice, and the grid is centred on the picture instead.
    if (t <= 8192) {
        b.origin = -b.offset;
        int32_t c = ceil_div(t, 8);
        b.columns = c > 0 ? c : 0;
    } else {
        b.origin = (b.width - 8192) / 2;
        b.columns = 1024;
    }
    if (b.height < 0) {
        b.row_height = 1;
        b.rows = 0;
    } else {
        // Rows grow with the height so that at most 32 are needed, one per mask bit: height 240
        // gives 30 rows of 8, height 480 gives 32 rows of 15.
        b.row_height = ceil_div(b.height, 32);
        if (b.row_height < 1) b.row_height = 1;
        b.rows = ceil_div(b.height, b.row_height);
    }
    b.min_left = 0x7FFFFFFF;
    b.max_right = (int32_t)0x80000000;
    b.rect_count = 0;
    std::memset(b.masks, 0, sizeof(b.masks));
}

void ws_bdx_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    WsBdx& b = ws_bdx;
    if (y0 >= y1 || x0 >= x1 || !b.active || !b.armed) return;
    b.rect_count++;
    // Extents are taken before clipping to the grid, because evaluation needs them for margins the
    // grid does not reach.
    b.min_left = x0 < b.min_left ? x0 : b.min_left;
    b.max_right = x1 > b.max_right ? x1 : b.max_right;
    // A cell is covered when its centre lies inside the rectangle.
    int32_t c0 = ceil_div((int64_t)x0 - b.origin - 4, 8), c1 = ceil_div((int64_t)x1 - b.origin - 4, 8);
    int32_t half = b.row_height / 2;
    int32_t r0 = ceil_div((int64_t)y0 - half, b.row_height), r1 = ceil_div((int64_t)y1 - half, b.row_height);
    // With origin -53, a rectangle from x 0 to 320 yields c0 = 7 and c1 = 47, the end being
    // exclusive. Neighbouring rectangles that share an edge therefore never claim the same column
    // twice.
    c0 = c0 < 0 ? 0 : c0;
    c1 = c1 > b.columns ? b.columns : c1;
    r0 = r0 < 0 ? 0 : r0;
    r1 = r1 > b.rows ? b.rows : r1;
    if (c0 >= c1 || r0 >= r1) return;
    uint32_t bits = 0;
    for (int32_t r = r0; r < r1 && r < 32; ++r) bits |= 1u << r;
    for (int32_t c = c0; c < c1; ++c) b.masks[c] |= bits;
}

void ws_bdx_evaluate() {
    WsBdx& b = ws_bdx;
    WsBdxResult& res = b.result;
    // Without rectangles or a margin there is nothing to judge, and the previous result stays as
    // it was.
    if (!b.active || b.rect_count == 0 || b.offset < 1 || b.width < 1 || b.height < 1) return;
    int32_t f = ceil_div(0LL - b.origin - 4, 8), g = ceil_div((int64_t)b.width - b.origin - 4, 8);
    f = f < 0 ? 0 : f;
    g = g > b.columns ? b.columns : g;
    int32_t rows = b.rows > 32 ? 32 : b.rows;
    // Shifting a 32-bit value by 32 is undefined, so a full grid gets its mask directly.
    uint32_t row_mask = rows >= 32 ? 0xFFFFFFFFu : ((1u << rows) - 1);
    int32_t vis = g > f ? g - f : 0;
    int64_t m = 0;
    int32_t row_count[32] = {};
    for (int32_t c = f; c < g; ++c) {
        uint32_t bits = b.masks[c] & row_mask;
        for (int32_t r = 0; r < rows; ++r)
            if (bits & (1u << r)) {
                ++m;
                ++row_count[r];
            }
    }
    int64_t cells = (int64_t)rows * vis;
    res.evaluations++;
    res.frame = b.frame;
    res.rect_count = (uint32_t)b.rect_count;
    res.min_left = b.min_left;
    res.max_right = b.max_right;
    res.offset = b.offset;
    res.covered = res.open_margins = res.coverage_pct = res.left_pct = res.right_pct = 0;
    if (cells == 0) return;
    res.coverage_pct = (uint32_t)(100 * m / cells);
    // At least 90% of the cells in the 4:3 area must be covered, for example 1080 of 40 columns by
    // 30 rows.
    res.covered = 100 * m >= 90 * cells;
    if (!res.covered) return;
    // Margins are judged only on rows that are themselves 90% filled across the 4:3 area, so a row
    // the backdrop leaves empty does not count as an open margin.
    uint32_t full = 0;
    int32_t k = 0;
    for (int32_t r = 0; r < rows; ++r)
        if (100LL * row_count[r] >= 90LL * vis) {
            full |= 1u << r;
            ++k;
        }
    int64_t left_cov = 0, left_all = 0, right_cov = 0, right_all = 0;
    for (int32_t c = 0; c < b.columns; ++c) {
        if (c >= f && c < g) continue;
        int32_t n = __builtin_popcount(b.masks[c] & full);
        if (c < f) {
            left_cov += n;
            left_all += k;
        } else {
            right_cov += n;
            right_all += k;
        }
    }
    res.left_pct = left_all ? (uint32_t)(100 * left_cov / left_all) : 100;
    res.right_pct = right_all ? (uint32_t)(100 * right_cov / right_all) : 100;
    // One missing cell is enough. The counts are compared because the percentages above are
    // rounded down; a side without cells counts as filled.
    bool open = left_cov < left_all || right_cov < right_all;
    if (!open) {
        // Matters only for the grid capped at 8192 pixels, whose ends may fall short of the
        // margins; the recorded extents then decide.
        if (b.origin > -b.offset && b.min_left > -b.offset)
            open = true;
        else if ((int64_t)b.origin + 8LL * b.columns < (int64_t)b.width + b.offset && b.max_right < b.width + b.offset)
            open = true;
    }
    res.open_margins = open;
    if (!open) return;
    res.passes++;
    uint32_t now = b.frame;
    // Two detections at most 6 frames apart confirm the backdrop: frames 100 and 106 do, 100 and
    // 107 do not.
    if (res.detected && now - res.last_detect_frame <= 6) {
        res.confirmed_frame = now;
        res.sustained = 1;
    }
    res.last_detect_frame = now;
    res.detected = 1;
}

int ws_bdx_sustained(uint32_t frame) {
    const WsBdxResult& r = ws_bdx.result;
    // The newest detection must itself be a confirmed one, and it holds for 6 further frames. An
    // isolated later detection moves last_detect_frame alone and so ends the sustained state.
    return r.sustained && r.last_detect_frame == r.confirmed_frame && frame - r.confirmed_frame < 7;
}

// Expects a textured polygon in the command buffer, since texture words are read without a check.
// Returns 0 before anything is drawn or any GPU state changes, and 1 once the polygon has been
// drawn.
int native_wide_projective_draw() {
    const GpuState& g = g_gpu;
    if (!g_gpu_links.pgxp_projection_tracking() || !s_native_wide_projection_correction || ws_mode != 2 ||
        gpu_ws_present_native_43() || ws_nw_configured_offset() <= 0 || !gr_projective_supported() ||
        g.gp0_cmd_source_addr == GPU_SOURCE_NONE)
        return 0;
    const uint32_t* c = g.gp0_cmd_buf;
    uint32_t op = c[0] >> 24;
    // Shaded polygons carry a colour word before each later vertex, so vertex 1 has its position
    // in word 4, its colour in word 3 and its texture coordinates in word 5.
    int s = (op & 0x10) ? 3 : 2, n = (op & 0x08) ? 4 : 3;
    double v[4][8];
    bool needed = false;
    for (int i = 0; i < n; ++i) {
        int idx = 1 + i * s;
        uint32_t word = c[idx];
        float rec[4];
        // One vertex without a matching projection record rules out the whole polygon.
        if (!g_gpu_links.pgxp_load_projection(g.gp0_cmd_source_addr + 4u * (uint32_t)idx, word, rec)) return 0;
        uint32_t colour = (op & 0x10) ? c[idx - 1] : c[0], tex = c[idx + 1];
        // The draw offset is multiplied by the third component, so that dividing by that component
        // later leaves exactly the offset added.
        v[i][0] = (double)rec[0] + (double)rec[2] * g.draw_offset_x;
        v[i][1] = (double)rec[1] + (double)rec[2] * g.draw_offset_y;
        v[i][2] = rec[2];
        v[i][3] = tex & 0xFF;
        v[i][4] = (tex >> 8) & 0xFF;
        v[i][5] = (colour & 0xFF) / 255.0;
        v[i][6] = ((colour >> 8) & 0xFF) / 255.0;
        v[i][7] = ((colour >> 16) & 0xFF) / 255.0;
        // Sign-extends 11 bits: 0x7FF becomes -1.
        int32_t sx = (int32_t)((word & 0x7FF) ^ 0x400) - 0x400;
        int32_t sy = (int32_t)(((word >> 16) & 0x7FF) ^ 0x400) - 0x400;
        // A coordinate at either end of the 11-bit range may have been clamped there; a single
        // such vertex makes the redraw necessary.
        if (rec[2] < rec[3] || sx == 1023 || sx == -1024 || sy == 1023 || sy == -1024) needed = true;
    }
    if (!needed) return 0;
    GpuState& gm = g_gpu;
    // The page comes from the second vertex's texture word and the colour table from the first's.
    // The page fields stay in g_gpu after the draw, and must be set before the blend mode is read
    // below.
    uint32_t page = c[1 + s + 1] >> 16;
    gm.texpage_x = (int32_t)(page & 0xF);
    gm.texpage_y = (int32_t)((page >> 4) & 1);
    gm.semi_transparency = (int32_t)((page >> 5) & 3);
    gm.texpage_colors = (int32_t)((page >> 7) & 3);
    uint16_t clut_x = (uint16_t)((c[2] >> 12) & 0x3F0), clut_y = (uint16_t)((c[2] >> 22) & 0x1FF);
    int raw = (int)(op & 1), semi = (c[0] & (1u << 25)) ? gm.semi_transparency : -1;
    // Both triangles of a quad share the edge between vertices 1 and 2.
    const int tris[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (int t = 0; t < (n == 4 ? 2 : 1); ++t) {
        double tri[24];
        for (int k = 0; k < 3; ++k) std::memcpy(&tri[8 * k], v[tris[t][k]], sizeof(v[0]));
        gr_draw_projected_triangle(tri, (uint16_t)(page & 0x1FF), clut_x, clut_y, raw, semi,
                                   s_texture_correction_enabled);
    }
    return 1;
}

int32_t psx_ws_widen_angle_q12(int32_t a, int32_t m) {
    if (m <= 0) return a;
    if (a == 0) return 0;
    // A turn is 4096 units. From a quarter turn (1024) on the tangent is unusable, so such angles,
    // and negative ones, give the widest result.
    if ((uint32_t)a < 1 || (uint32_t)a > 1023) return 1023;
    const double two_pi = 6.283185307179586;
    // The tangent is scaled, not the angle, because screen width follows the tangent: 512 (45
    // degrees) with margin 160 doubles it to 2 and gives 722.
    double r = std::atan(std::tan(a * two_pi / 4096.0) * (m + 160) / 160.0) * 4096.0 / two_pi;
    long v = std::lround(r);
    return (int32_t)(v < 1 ? 1 : (v > 1023 ? 1023 : v));
}

int psx_ws_aspect_cone_contains(int32_t px, int32_t py, int32_t pz, int32_t dx, int32_t dy, int32_t dz, int32_t cos_q10,
                                int32_t margin) {
    if (cos_q10 < 1 || cos_q10 > 1023 || margin < 0) return 0;
    double L = std::hypot((double)dx, (double)dy);
    // A direction without a horizontal part has no left or right to widen along, so the test
    // fails.
    if (L < 1.0) return 0;
    double v = ((double)px * dx + (double)py * dy + (double)pz * dz) / 4096.0;
    if (v <= 0) return 0;
    double k = cos_q10 / 1024.0, t = std::sqrt((1 - k * k) / (k * k));
    // Splits the offset from the axis into a vertical and a horizontal part, and only the
    // horizontal limit grows with the margin. For cos_q10 = 512 and a depth of 100 the limit is
    // 173 either way; a margin of 160 raises the horizontal one to 346.
    double vert = ((double)dz * ((double)px * dx + (double)py * dy) - (double)pz * L * L) / (4096.0 * L);
    if (std::fabs(vert) > v * t) return 0;
    double horiz = ((double)px * dy - (double)py * dx) / L;
    return std::fabs(horiz) <= (margin + 160) / 160.0 * v * t ? 1 : 0;
}

int ws_explicit_cmp_u32(const void* a, const void* b) {
    uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
    // Compares instead of subtracting, since an unsigned difference can wrap: 0 - 0xFFFFFFFF would
    // give 1.
    return x < y ? -1 : (x > y ? 1 : 0);
}
