// Headset poses (quaternions x, y, z, w; positions in metres; the field of view as four angles
// in radians, left, right, up, down) turned into the guest's fixed-point render pose and into a
// floating-point transform. Offered to mods; the runtime itself calls neither.
#pragma once

#include "runtime/gte/gte_projection.h"

extern "C" {
// Row-major rotation of a quaternion normalised first; 0 when a component is not finite or the
// squared norm lies outside 0.5..1.5 (out untouched).
int matrix(const double q[4], double out[9]);
// The render pose that shows the view from the reference space: 0 on any value out of range,
// and nothing written.
int vr_pose_to_view(const double ref_orientation[4], const double ref_position[3], const double view_orientation[4],
                    const double view_position[3], const double fov_lrud[4], double units_per_metre, uint32_t width,
                    uint32_t height, GteRenderPose* out);
// The reference space seen from the view as a rotation and a translation in guest units.
int vr_pose_to_transform(const double ref_orientation[4], const double ref_position[3],
                         const double view_orientation[4], const double view_position[3], double units_per_metre,
                         double out_matrix[9], double out_vector[3]);
}
