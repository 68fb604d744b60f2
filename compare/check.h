// SPDX-License-Identifier: MIT
// A stored calibration judged on fresh points of the same camera and target.
//
// The new view's pose is fitted with the intrinsics held at the calibration's (the target may
// have moved), by Gauss-Newton on a rotation vector applied on the left of the start's R and
// on T, from the pose of a full calibration of the new points. Its residuals r (2N, in pixels)
// are then, to first order,
//
//   r = P (e + J d),   P = I - Jp (Jp^T Jp)^-1 Jp^T
//
// with e the new points' noise (sigma^2 I), d the error of the stored intrinsics (their
// covariance C from the calibration), J the residuals' derivatives by the intrinsics and Jp
// those by the pose. With B = P J L (L L^T = C) the residuals' covariance on the range of P is
// sigma^2 I + B B^T, whose inverse there gives
//
//   chi^2 = (r^T r - r^T B (sigma^2 I + B^T B)^-1 B^T r) / sigma^2,  2N - 6 degrees of freedom,
//
// and the expected sum of squares E[r^T r] = sigma^2 (2N - 6) + trace(B^T B). With the pose
// held (same_pose) P = I, J and C cover the pose as well, and the degrees of freedom are 2N.
// The chi-square's upper tail is its closed form's; where the noise is the calibration's s,
// itself an estimate, the F ratio of the two is taken instead (Paulson's cube-root
// approximation to its tail). A drifted calibration's pattern is the one of three (a shift of the
// centre, a scale about it, a radial term) that explains most of r once projected by P.
#pragma once

#include <span>

#include "rigcal/types.h"

namespace rigcal::detail {

// start: the pose to fit the new view's from (a full calibration of the new points), or null
// for the stored pose. Throws rigcal::error for a noise that is not a number of pixels, 0 or
// more, for fewer than 4 points and for no sigma (neither options.noise nor the calibration's s).
check_result check_points(const camera_with_covariance& c, std::span<const point> points,
                          const check_options& options, const camera* start);

}  // namespace rigcal::detail
