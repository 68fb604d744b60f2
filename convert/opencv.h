// SPDX-License-Identifier: MIT
// A camera of rigcal in the common vision library's model: camera matrix, distortion
// coefficients and pose.
//
// rigcal's distortion goes from the distorted to the undistorted sensor point, on the sensor
// in mm: Ru = Rd (1 + kappa1 Rd^2 + kappa2 Rd^4) (model/lens.h). The vision library's goes the
// other way, on normalised coordinates (x, y) = (Xu, Yu) / f of the undistorted point:
//
//   xd = x (1 + k1 r^2 + k2 r^4 + k3 r^6) / (1 + k4 r^2 + k5 r^4 + k6 r^6)
//        + 2 p1 x y + p2 (r^2 + 2 x^2),  yd likewise,  r^2 = x^2 + y^2
//   column = fx xd + cx,  row = fy yd + cy
//
// with fx = f sx / pixel_dx, fy = f / pixel_dy, cx = Cx - 0.5, cy = Cy - 0.5, so that (xd, yd) =
// (Xd, Yd) / f: the library puts a pixel's centre at whole numbers, rigcal at i + 0.5, and its
// file says where rigcal's points are in its own convention. The error is measured there too. No
// finite set of coefficients gives rigcal's mapping exactly; they are fitted by linear least
// squares in pixels over a grid of frame pixels, corners included: each pixel gives its undistorted
// point, and the lens's distort, the mapping from undistorted to distorted point that every
// projection uses, the distorted one. Beyond the fold of a lens that has a reach rigcal's model
// shows no point; the pixels beyond it are left out. The error of the fit is measured on a second,
// finer grid (a step of 1, 2, 4, 8 or 16 pixels from the corner (0, 0), so that every 16th pixel is
// on it) and stated rounded up to three significant digits, and at least 1e-9 px (below that the
// figure would be the rounding of the projection): honest on the grid, whatever the coefficients do
// between. (A frame of more than some 1.2 million pixels in 16-pixel steps, 17000 x 13000 or more,
// is checked in steps of 32, 64, ...: still every 16th pixel of a coarser lattice.)
//
// The model: "plumb_bob" (k1, k2, p1, p2, k3, all five fitted), or "rational_polynomial" (k1,
// k2, p1, p2, k3, k4, k5, k6) when the five terms leave more than 0.01 px and the eight halve
// that, unless the caller forces one of the two. rigcal's distortion is radial, so the rational
// fit sets p1 = p2 = 0 and fits the six radial terms by iterated reweighting of the linear
// equation xd D = x N.
//
// The same fit gives the other exports: the structure-from-motion file's models (SIMPLE_RADIAL:
// one focal length and k1; RADIAL: k1, k2; OPENCV: k1, k2, p1, p2; FULL_OPENCV: the rational
// one), in its convention of pixel centres at i + 0.5, which is rigcal's; and the uncertainty-
// aware tool's LENSMODEL_OPENCV4, _OPENCV5 and _OPENCV8, with centres at whole numbers. Of a
// family's models "automatic" takes the simplest within 0.01 px, else the rational one where it
// halves the error.
#pragma once

#include <array>

#include "rigcal/types.h"

namespace rigcal::detail {

// The rotation vector (axis times angle [rad]) of a rotation matrix, row by row.
std::array<double, 3> rotation_vector(const std::array<double, 9>& R);

// The offset of the vision library's pixel coordinates from rigcal's: its pixel centres are at
// whole numbers, rigcal's at i + 0.5.
inline constexpr double kWholeNumberCentres = -0.5;

// The conversions, as above, of a camera whose frame has frame_rows lines (0: 2 Cy, rounded).
// Throw rigcal::error for a frame narrower or lower than 1 pixel or larger than 1e9.
opencv_model convert_to_opencv(const camera& c, double frame_rows,
                               distortion_choice choice = distortion_choice::automatic);
colmap_model convert_to_colmap(const camera& c, double frame_rows, distortion_choice choice);
// distortion_model names the lens model (LENSMODEL_OPENCV4 has 4 coefficients).
opencv_model convert_to_cameramodel(const camera& c, double frame_rows, distortion_choice choice);

// The vision library's projection of the normalised undistorted point (x, y) with the
// coefficients (5 or 8), as its own projectPoints computes it.
void opencv_distort(const opencv_model& m, double x, double y, double* column, double* row);

}  // namespace rigcal::detail
