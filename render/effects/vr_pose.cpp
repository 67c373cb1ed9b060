/*
 * Turns a reference pose and a view pose, each a quaternion and a position, into the guest's
 * terms. Both entry points build rotation matrices, take one pose relative to the other, scale
 * distances by u and flip the y and z axes. One yields a fixed-point render pose with an
 * off-centre projection, the other the opposite mapping as a plain matrix and vector. No state is
 * kept, and the outputs are written only after every check has passed, so a return of 0 leaves
 * them untouched.
 */
#include "render/effects/vr_pose.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Rounds halves away from zero, so that opposite values stay opposite: 2.5 gives 3 and -2.5 gives
// -3, where floor(v + 0.5) alone would give -2.
double round_away(double v) { return v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// a^T b for row-major 3x3 matrices.
void mul_at_b(const double a[9], const double b[9], double out[9]) {
    // Indexing a by column transposes it, which for a rotation is its inverse. out must not be a
    // or b, since it is written while they are still read.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i * 3 + j] = a[0 + i] * b[0 + j] + a[3 + i] * b[3 + j] + a[6 + i] * b[6 + j];
}

void mul_at_v(const double a[9], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = a[0 + i] * v[0] + a[3 + i] * v[1] + a[6 + i] * v[2];
}

// The guest's y and z axes point the other way: S M S with S = diag(1, -1, -1).
void flip_axes(double m[9]) {
    // Only entries that couple x with y or z change sign; in the lower 2x2 block the two negations
    // cancel.
    m[1] = -m[1];
    m[2] = -m[2];
    m[3] = -m[3];
    m[6] = -m[6];
}

bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool units_ok(double u) { return std::isfinite(u) && u >= 1.0 && u <= 65536.0; }

}  // namespace

extern "C" {

// Takes the quaternion as x, y, z, w and writes a row-major matrix; {0, 0, 0, 1} gives the
// identity.
int matrix(const double q[4], double out[9]) {
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(q[i])) return 0;
    // n is the squared length, so lengths from about 0.71 to 1.22 are accepted and normalised.
    // This shuts out a zero quaternion, which would divide by zero.
    const double n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (!(n >= 0.5 && n <= 1.5)) return 0;
    const double s = std::sqrt(n);
    const double x = q[0] / s, y = q[1] / s, z = q[2] / s, w = q[3] / s;
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - y * w),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    std::memcpy(out, m, sizeof m);
    return 1;
}

// Gives the view's pose as seen from the reference: rotation r^T v and offset r^T (view - ref).
int vr_pose_to_view(const double ref_orientation[4], const double ref_position[3], const double view_orientation[4],
                    const double view_position[3], const double fov_lrud[4], double u, uint32_t width,
                    uint32_t height, GteRenderPose* out) {
    double r[9], v[9];
    if (!out || !matrix(ref_orientation, r) || !matrix(view_orientation, v)) return 0;
    if (height < 1 || height > 512 || width < 1 || width > 1024 || !units_ok(u)) return 0;
    if (!finite3(ref_position) || !finite3(view_position)) return 0;
    // The limit is just below a quarter turn (1.5708), where the tangent runs off to infinity.
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(fov_lrud[i]) || std::fabs(fov_lrud[i]) >= 1.56) return 0;
    const double tl = std::tan(fov_lrud[0]), tr = std::tan(fov_lrud[1]);
    const double tu = std::tan(fov_lrud[2]), td = std::tan(fov_lrud[3]);
    // Also refuses swapped edges, and keeps the divisions for sx and sy away from zero.
    if (tr - tl <= 0.05 || tu - td <= 0.05) return 0;

    double m[9], t[3];
    const double d[3] = {view_position[0] - ref_position[0], view_position[1] - ref_position[1],
                         view_position[2] - ref_position[2]};
    mul_at_b(r, v, m);
    mul_at_v(r, d, t);
    flip_axes(m);
    const double off[3] = {u * t[0], -u * t[1], -u * t[2]};
    for (double o : off)
        if (std::fabs(o) > 65536.0) return 0;
    // Pixels per unit of tangent, then the shift of the optical axis from the picture's centre.
    // With width 320, tl = -1.5 and tr = 0.5, sx is 160 and ox is 240 - 160 = 80; symmetric edges
    // give 0.
    const double sx = width / (tr - tl), sy = height / (tu - td);
    const double ox = -tl * sx - width / 2.0, oy = tu * sy - height / 2.0;
    // Keeps the 16.16 values below within int32_t: 32767 * 65536 = 2147418112.
    for (double p : {sx, sy, ox, oy})
        if (!std::isfinite(p) || std::fabs(p) > 32767.0) return 0;

    GteRenderPose pose{};
    pose.size = sizeof pose;
    for (int i = 0; i < 9; ++i) pose.rotation[i] = static_cast<int32_t>(round_away(4096.0 * m[i]));
    pose.view_x = static_cast<int32_t>(round_away(off[0]));
    pose.view_y = static_cast<int32_t>(round_away(off[1]));
    pose.view_z = static_cast<int32_t>(round_away(off[2]));
    pose.projection_mode = 1;
    pose.h_divisor = 0;
    pose.x_scale = static_cast<int32_t>(round_away(65536.0 * sx));
    pose.y_scale = static_cast<int32_t>(round_away(65536.0 * sy));
    pose.x_offset = static_cast<int32_t>(round_away(65536.0 * ox));
    pose.y_offset = static_cast<int32_t>(round_away(65536.0 * oy));
    *out = pose;
    return 1;
}

int vr_pose_to_transform(const double ref_orientation[4], const double ref_position[3],
                         const double view_orientation[4], const double view_position[3], double u,
                         double out_matrix[9], double out_vector[3]) {
    double r[9], v[9];
    if (!out_matrix || !out_vector || !matrix(ref_orientation, r) || !matrix(view_orientation, v)) return 0;
    if (!units_ok(u) || !finite3(ref_position) || !finite3(view_position)) return 0;
    // Reference minus view, the reverse of vr_pose_to_view, because this maps reference
    // coordinates into the view.
    const double d[3] = {ref_position[0] - view_position[0], ref_position[1] - view_position[1],
                         ref_position[2] - view_position[2]};
    double w[3], m[9];
    mul_at_v(v, d, w);
    // The bound applies after scaling, so it limits guest units and not the caller's.
    for (double& c : w) {
        c *= u;
        if (!std::isfinite(c) || std::fabs(c) > 65536.0) return 0;
    }
    mul_at_b(v, r, m);
    flip_axes(m);
    std::memcpy(out_matrix, m, sizeof m);
    out_vector[0] = w[0];
    out_vector[1] = -w[1];
    out_vector[2] = -w[2];
    return 1;
}
}
