// SPDX-License-Identifier: MIT
// The start of a flat view: the plane of its points, the homography from that plane to the
// sensor, the focal length from several such homographies, and the view's pose from its
// homography and the focal length.
//
// A flat board of points X = o + u e1 + v e2 (o the centroid, e1, e2 orthonormal in the plane)
// seen by a pinhole of focal length f maps (u, v, 1) to the undistorted sensor point (Xu, Yu, 1)
// [mm] up to scale by H = K [r1 r2 t], K = diag(f, f, 1), where r1, r2 are the first two columns
// of the rotation from the plane's frame into the camera's. The sensor points are taken from the
// pixels with the camera's pixel sizes, its centre and its sx, the lens's distortion neglected
// (kappa1 = 0 at the start). Each view's K^-1 h1 and K^-1 h2 are orthogonal and of one length:
// two equations linear in w = 1 / f^2,
//   (a1 a2 + b1 b2) w + c1 c2 = 0,   (a1^2 + b1^2 - a2^2 - b2^2) w + c1^2 - c2^2 = 0,
// with h_k = (a_k, b_k, c_k), solved by least squares over the views: the principal point fixed
// at the camera's centre and unit aspect, which leaves f alone to the homographies.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "model/camera_model.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// The plane of the points: the centroid o and an orthonormal right-handed frame (e1, e2 in the
// plane, e3 its normal), from the eigenvectors of the points' scatter about o; spread[k] is
// the root mean square distance along e_k [mm], spread[2] the points' distance from the plane.
struct plane_frame {
    std::array<double, 3> o, e1, e2, e3;
    std::array<double, 3> spread;
};
plane_frame plane_of(std::span<const point> points);

// Whether the points lie on one plane: their distance from it is at most kFlatShare of their
// spread within it.
inline constexpr double kFlatShare = 1e-6;
bool is_flat(const plane_frame& plane);

// The homography (row by row) from the plane's coordinates (u, v) to the undistorted sensor
// point [mm] of the camera's centre, pixel sizes and sx, by linear least squares on coordinates
// normalised to their centroid and spread; nothing when the points do not determine one.
std::optional<std::array<double, 9>> plane_homography(std::span<const point> points,
                                                      const plane_frame& plane, const camera& cam);

// The focal length [mm] that makes the homographies' rotation columns orthogonal and of one
// length, by least squares over them; nothing when they do not determine a positive one (every
// board seen face on, or all of them tilted about one axis in the same way).
std::optional<double> focal_from_homographies(std::span<const std::array<double, 9>> homographies);

// The pose of the plane from its homography under the focal length cam.f, in the camera: the
// rotation's columns from K^-1 H (made orthonormal), the translation in front of the camera.
// Returns cam with its Tx, Ty, Tz and angles set.
posed_camera pose_from_homography(const std::array<double, 9>& H, const plane_frame& plane,
                                  const camera& cam);

}  // namespace rigcal::detail
