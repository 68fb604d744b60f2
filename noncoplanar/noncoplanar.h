// SPDX-License-Identifier: MIT
// Non-coplanar calibration: from the frame-buffer positions of known world points to the
// camera's rotation, translation, focal length f, radial distortion kappa1 and horizontal
// scale factor sx.
//
// The stages run in a fixed order on one calibration context; each reads what the stages
// before it wrote there and writes its own results back:
//
//   ncc_sensor_coords   Xd, Yd, radius_sq: observed points on the distorted sensor plane [mm]
//   ncc_compute_U       U, by linear least squares from Xd * yc = Yd * xc / sx per point,
//                       with a test that the fit determines Ty (ty_undetermined_error)
//   ncc_translation_xy  Ty (magnitude from U, sign from the farthest point) and Tx
//   ncc_scale_factor    sx, then Tx freed of the factor sx that U carries
//   ncc_sensor_coords   again, with the new sx
//   ncc_rotation        the rotation matrix and its angles Rx, Ry, Rz
//   ncc_compute_apx     f and Tz by linear least squares, kappa1 = 0
//   ncc_refine          f, Tz and kappa1 by Levenberg-Marquardt
//
// A stage that cannot go on throws error with its message; after a failed least-squares
// solve, that message begins with the lines the matrix toolkit wrote about it.
#pragma once

#include <span>

#include "noncoplanar/context.h"
#include "noncoplanar/errors.h"

namespace rigcal::detail {

// Below this t = |Ty| / sd(Ty) (the test of Ty in the closed form's first stage) the plain
// mode computes its closed form with the world origin moved. Chosen by scripts/study-ty: on
// views with Ty from 0 to 10 mm and the origin at the target's centre, every view then
// calibrates with status 0 to within 2x (at worst 1.5x) the held-out error of the same view
// with the origin at a corner of the target, and every reference run (t >= 133) stays as it
// was.
inline constexpr double kPlainTyThreshold = 100;
// ... and only where Ty is near zero in the scene's own terms as well: |Ty| (1 - 3 / t), Ty
// taken kPlainTyDeviations of its standard deviations nearer zero, below kPlainTyExtent times
// the target's extent (the root mean square distance of its points from their centroid), so
// that a Ty whose t is low only because of the noise (20 mm for a target of +-100 mm at 2 px)
// keeps the closed form of the data's own origin. Chosen by a study (rigcal-synth's default
// scene at 0.5, 1 and 2 px with cameras 1 to 3, seeds 1 to 30, prints what it printed before
// the origin was ever moved, while views with Ty from 0 to 1 mm keep the move).
inline constexpr double kPlainTyExtent = 0.1;
inline constexpr double kPlainTyDeviations = 3;
// A world origin farther than this many times the target's extent from the centroid of its
// points is moved for the closed form as well (to the same point), *far_origin (unless null)
// set: the closed form's linear stages lose digits to an origin far away (2x the extent costs
// some 5 % of the held-out error, 10x twice that error, 100x 25 times it). Every reference run
// and corpus file has its origin within 0.6 extents of the centroid.
inline constexpr double kPlainFarOrigin = 2;

// The plain mode's calibration of the points as the camera sees them: a context of their own,
// ncc_calibrate, and the camera as the stages leave it; except that where 2 <= t < threshold
// and |Ty| < kPlainTyExtent times the target's extent the closed form is computed on the world
// points shifted by o, the point seen farthest from the image row through Cy, and mapped back with
// T = T' - R o (as the full modes' start does), before f, Tz and kappa1 are refined. Where the
// closed form fails from there, the data's own origin stands. *moved_origin (unless null) receives
// 0 or that point from 1; *t (unless null) the t of the data's own origin.
camera plain_calibration(std::span<const point> points, const camera_model& model,
                         int* moved_origin = nullptr, double threshold = kPlainTyThreshold,
                         double* t = nullptr, bool* far_origin = nullptr);

// The start of a full calibration: ncc_closed_form on the points, with the world origin moved
// to origin when one is given and the translation mapped back to the points' own world
// (T = T' - R o), checked as a finished calibration is. The matrix is the stages' own.
posed_camera closed_form_start(std::span<const point> points, const camera_model& model,
                               const point* origin = nullptr);

// The point seen farthest from the image row through Cy, the lowest index on a tie (0 for no
// points): the world origin that closed_form_start is given when Ty is weakly determined.
std::size_t farthest_from_centre_row(std::span<const point> points, double Cy);

// The checks of ncc_check_result on a camera from elsewhere (the full refinement's).
void check_calibrated_camera(const posed_camera& cam, std::span<const point> points);

// The whole calibration, with the handedness correction when the first focal length comes out
// negative, and a check that the result is a camera that can have seen its points:
// ncc_closed_form, ncc_refine, ncc_check_result.
void ncc_calibrate(calib_context& ctx);

// The stages before the refinement: from the points to the rotation, Tx, Ty, sx and the first
// f and Tz (kappa1 = 0), with the handedness correction.
void ncc_closed_form(calib_context& ctx);

// Throws error when the camera in ctx is no camera that can have seen its points: a
// constant that is not finite, f <= 0, or a point at or behind the camera.
void ncc_check_result(const calib_context& ctx);

void ncc_sensor_coords(calib_context& ctx);
void ncc_compute_U(calib_context& ctx);
void ncc_translation_xy(calib_context& ctx);
void ncc_scale_factor(calib_context& ctx);
void ncc_rotation(calib_context& ctx);
void ncc_compute_apx(calib_context& ctx);
void ncc_refine(calib_context& ctx);

// Rx, Ry, Rz of the rotation matrix in ctx.calib_result (the matrix is left as it is).
void rotation_angles(calib_context& ctx);

// The residual function handed to lmdif: for each point, the distance on the sensor plane
// between the pinhole projection with f = x[0], Tz = x[1] and the observed point with the
// distortion of kappa1 = x[2] removed [mm]. p is the refinement's state (see refine.cpp).
int ncc_residuals(void* p, int m, int n, const double* x, double* fvec, int iflag);

// True when the world points lie in one plane, to within rounding: the smallest eigenvalue
// of their covariance is at most 1e-12 times the largest.
bool world_points_coplanar(const calibration_data& data);

}  // namespace rigcal::detail
