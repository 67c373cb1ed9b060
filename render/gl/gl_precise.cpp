// Precise 3D triangles: seam expansion, which pushes the edges of depth-tested triangles out
// so that neighbours meeting at sub-pixel positions leave no cracks at high scales, and the
// optional log of every precise triangle drawn.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_internal.h"
#include "runtime/exec/env_table.h"

namespace {

struct Vec {
    float x, y;
};

// Reads the environment once, on the first call, so a later change has no effect. Text that does
// not start with a number keeps the default of 1, and a negative value becomes 0, which turns the
// expansion off because seam_expand rejects a zero width.
float seam_px_setting() {
    static float v = [] {
        const char* e = env_get("PSX_PGXP_SEAM_PX");
        float w = 1.0f;
        if (e && *e) {
            char* end = nullptr;
            float p = std::strtof(e, &end);
            if (end != e) w = p;
        }
        return w < 0.0f ? 0.0f : w;
    }();
    return v;
}

// A zeroed TriLog means the environment has not been looked at yet; an empty path after that means
// no log is wanted.
struct TriLog {
    int read;
    char path[400];
    char on_path[404];
    FILE* file;
};
TriLog g_tri_log;

}  // namespace

// The width is in pixels of scale 1. Mode 1 takes its setting in output pixels, so the default of
// 1 at scale 4 gives 0.25.
float seam_width() {
    const GlRenderer& s = g_glr;
    if (s.out_scale < 2) return 0.0f;
    if (s.pgxp_seam == 2) return 0.5f;
    if (s.pgxp_seam == 1) return seam_px_setting() / (float)s.out_scale;
    return 0.0f;
}

// Returns 0 with every array untouched when there is nothing to widen, or 1 with the corners moved
// and the weights filled. Row k of weights expresses new corner k in terms of the old three, for
// seam_attr and seam_depths.
int seam_expand(float* x, float* y, float width, float* weights) {
    if (width <= 0.0f) return 0;
    // Twice the signed area: its sign gives the winding, which decides the side the normals point
    // to.
    float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (std::fabs(area) < 1e-4f) return 0;
    // Edge i runs from vertex i to vertex i + 1; its normal points away from the inside.
    Vec n[3];
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        float dx = x[j] - x[i], dy = y[j] - y[i];
        float len = std::sqrt(dx * dx + dy * dy);
        if (len < 1e-5f) return 0;
        dx /= len;
        dy /= len;
        n[i] = area > 0.0f ? Vec{dy, -dx} : Vec{-dy, dx};
    }
    float nx[3], ny[3];
    for (int i = 0; i < 3; ++i) {
        Vec a = n[(i + 2) % 3], b = n[i];
        // Dividing a + b by 1 + a.b gives the miter that moves both edges by exactly one width.
        // For (0,0), (4,0), (0,4) and width 1, corner 0 has normals (-1,0) and (0,-1), k is 1 and
        // the corner lands on (-1,-1).
        float k = 1.0f + a.x * b.x + a.y * b.y;
        Vec o = {a.x + b.x, a.y + b.y};
        if (k < 0.25f) {
            // A very sharp corner: the miter would shoot far out, so it is held to two widths.
            float len = std::sqrt(o.x * o.x + o.y * o.y);
            if (len > 1e-6f) o = {o.x * 2.0f / len, o.y * 2.0f / len};
        } else {
            o = {o.x / k, o.y / k};
        }
        nx[i] = x[i] + width * o.x;
        ny[i] = y[i] + width * o.y;
    }
    // Needs the old corners, so it runs before they are overwritten. The new corners lie outside,
    // so weights may be negative: (-1,-1) above gets 1.5, -0.25, -0.25.
    for (int k = 0; k < 3; ++k) {
        float px = nx[k], py = ny[k];
        float w0 = ((x[1] - px) * (y[2] - py) - (x[2] - px) * (y[1] - py)) / area;
        float w1 = ((px - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (py - y[0])) / area;
        weights[k * 3 + 0] = w0;
        weights[k * 3 + 1] = w1;
        weights[k * 3 + 2] = 1.0f - w0 - w1;
    }
    for (int i = 0; i < 3; ++i) {
        x[i] = nx[i];
        y[i] = ny[i];
    }
    ++g_glr.seam_tris;
    return 1;
}

// Component c of vertex j is a0[j * stride + c], and count may be at most 3, the width of out.
// With persp the products and the factors are interpolated separately and then divided.
void seam_attr(const float* weights, float* a0, int stride, int count, const float* persp) {
    float out[3][3];
    for (int k = 0; k < 3; ++k) {
        const float* w = weights + k * 3;
        for (int c = 0; c < count; ++c) {
            float aff = 0.0f, num = 0.0f, den = 0.0f;
            for (int j = 0; j < 3; ++j) {
                float a = a0[j * stride + c];
                aff += w[j] * a;
                if (persp) {
                    num += w[j] * persp[j] * a;
                    den += w[j] * persp[j];
                }
            }
            out[k][c] = persp && std::fabs(den) > 1e-12f ? num / den : aff;
        }
    }
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < count; ++c) a0[k * stride + c] = out[k][c];
}

// Interpolates 1/z, which is linear on screen, unlike z. Weights 1.5, -0.25, -0.25 with depths
// 100, 200, 200 sum to 0.0125, giving 80. A sum that is not positive keeps the old depth.
void seam_depths(const float* weights, float* z) {
    float nz[3];
    for (int k = 0; k < 3; ++k) {
        float sum = 0.0f;
        for (int j = 0; j < 3; ++j) sum += weights[k * 3 + j] / z[j];
        nz[k] = z[k];
        if (sum > 1e-9f) nz[k] = std::fmin(std::fmax(1.0f / sum, 1.0f), 65535.0f);
    }
    for (int k = 0; k < 3; ++k) z[k] = nz[k];
}

// The path is fixed until the reset, but the marker file is tested on each call, so creating or
// deleting it switches the log while the program runs.
FILE* pgxp_tri_log() {
    TriLog& l = g_tri_log;
    if (!l.read) {
        l.read = 1;
        const char* e = env_get("PSX_PGXP_TRI_LOG");
        // A longer path is not cut short: the log would land in some other file.
        size_t n = e ? std::strlen(e) : 0;
        if (n > 0 && n < sizeof l.path) {
            std::memcpy(l.path, e, n + 1);
            std::memcpy(l.on_path, e, n);
            // Four bytes, to bring the terminator along; on_path is four longer than path for
            // this.
            std::memcpy(l.on_path + n, ".on", 4);
        }
    }
    if (!l.path[0]) return nullptr;
    FILE* on = std::fopen(l.on_path, "r");
    if (!on) {
        if (l.file) std::fclose(l.file);
        l.file = nullptr;
        return nullptr;
    }
    std::fclose(on);
    if (!l.file) l.file = std::fopen(l.path, "a");
    return l.file;
}

void pgxp_tri_log_tri(char letter, int depth_mode, int blend, const float* xy, int stride, const float* z) {
    FILE* f = pgxp_tri_log();
    if (!f) return;
    const GlRenderer& s = g_glr;
    std::fprintf(f, "%c %d %d %d", letter, depth_mode, blend, s.pz_valid);
    for (int i = 0; i < 3; ++i)
        std::fprintf(f, " %.3f %.3f %.1f", xy[i * stride], xy[i * stride + 1], s.pz_valid ? z[i] : 0.0f);
    std::fprintf(f, " area %d %d %d %d\n", s.area_x1, s.area_y1, s.area_x2, s.area_y2);
    std::fflush(f);
}

// Clearing read as well makes the next call look at the environment again.
void pgxp_tri_log_reset() {
    if (g_tri_log.file) std::fclose(g_tri_log.file);
    g_tri_log = TriLog{};
}
