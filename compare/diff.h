// SPDX-License-Identifier: MIT
// Two calibrations of one camera compared in projection over the frame.
//
// For a grid of 17 x 13 pixels p over the frame (edges included, within both lenses' reach),
// A's line of sight of p in A's camera frame is turned by a rotation Q and projected through
// B's intrinsics: d(p) = pi_B(Q ray_A(p)) - p [pixels]. Q is the rotation that makes the sum of
// |d|^2 least (cameras mounted anew differ by a rotation; their centres do not matter for
// lines of sight), by Gauss-Newton on a rotation vector. To first order, under the hypothesis
// that both calibrations describe one camera, d = P (JA eA + JB eB) with eA, eB the errors of
// their intrinsics (covariances CA, CB), JA, JB the derivatives of d by them and P the
// projection that removes Q's three columns. With U = P [JA LA, JB LB] (L L^T = C) the
// expected sum of squares is trace(U^T U), and
//
//   chi^2 = d^T (U U^T)^+ d
//
// on the rank of U U^T degrees of freedom; the two are the "same" camera when the chi-square's
// upper tail is at least 0.01.
#pragma once

#include "rigcal/types.h"

namespace rigcal::detail {

// Throws rigcal::error when the two cameras' frames differ or no pixel of the grid is within
// both lenses' reach.
diff_result diff_cameras(const camera_with_covariance& a, const camera_with_covariance& b,
                         double frame_rows);

}  // namespace rigcal::detail
