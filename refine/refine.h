// SPDX-License-Identifier: MIT
// The full refinement: every parameter of the camera fitted to the observed pixels at once,
// started from the closed-form calibration, with the standard deviation of each estimate.
//
// What it computes. With p parameters x (refine/parameters.h: a rotation vector applied to the
// start rotation, Tx, Ty, Tz, f, kappa1, sx, and Cx, Cy when the image centre is refined) and
// n calibration points, it minimises
//
//   SSE(x) = sum_i (Xf_i(x) - frame_x[i])^2 + (Yf_i(x) - frame_y[i])^2             [pixels^2]
//
// where (Xf_i, Yf_i) is world point i projected through the forward camera model, distortion
// included: the maximum-likelihood fit for independent Gaussian pixel noise, and the sum that
// the report prints as the sse of the distorted image plane error. The minimiser is MINPACK's
// lmder (Levenberg-Marquardt with the analytic Jacobian of refine/parameters.h), with
// variables scaled by the norms of the Jacobian's columns (mode 1), so that parameters of
// very different sizes (kappa1 of 1e-3 against Tz of 1e3) are treated alike.
//
// Stopping, as lmder reports it in info (D the scaling, delta the trust region radius):
//   1  the actual and the predicted relative reduction of SSE in a step are both at most
//      kRelativeReduction: the sum of squares has stopped falling;
//   2  delta <= kRelativeStep * |D x|: the step has become negligible against x;
//   3  both 1 and 2;
//   4  the cosine of the angle between the residuals and every column of J is at most
//      gtol = 0, that is, the gradient is exactly zero (a perfect fit);
//   5  kMaxEvaluations evaluations of the residuals were made without convergence;
//   6  |actual reduction| and predicted reduction at most the machine precision eps: SSE
//      cannot fall further in double precision;
//   7  delta <= eps * |D x|: x cannot be improved in double precision;
//   8  the cosine of 4 is at most eps.
// 1, 2 and 3 end a noisy fit; 6, 7 and 8 (and 4) end a noise-free fit, which the small
// tolerances drive to the machine precision. After 5 the last x is returned and the report
// says that it did not converge.
//
// Uncertainties. With J the Jacobian at the solution and s^2 = SSE / (2n - p), the covariance
// of x is s^2 (J^T J)^-1. It is taken from lmder's own QR factorisation J P = Q R through
// MINPACK's covar, after the columns of R were scaled to unit length, so that the rank test
// (each scaled diagonal element of R, the sine of the angle between a column of J and the
// span of the columns before it, must exceed kRankTolerance) does not depend on the units of
// the parameters. The standard deviations of Rx, Ry, Rz follow from those of the rotation
// vector by the derivative of the angles at the solution.
//
// What the covariance assumes, and when it cannot be trusted:
//   - the pixel errors are independent, of zero mean and of one variance, estimated by s^2
//     from the residuals; correlated errors (a blurred or mislocated target) make it too small;
//   - the model is right: a lens with more distortion than kappa1 describes, or a wrong image
//     centre held fixed, leaves systematic residuals that inflate s^2 but bias the estimates
//     in ways that no standard deviation shows;
//   - the problem is nearly linear within a few standard deviations of the solution, which
//     holds for a well-spread target but not for a few points or a nearly flat target;
//   - R comes from the Jacobian at the last point where lmder evaluated it, which at
//     convergence differs from the solution by less than the step tolerance;
//   - J has full rank: when it has not (a parameter that the data cannot separate from the
//     others), no covariance is given, and when 2n <= p there is no estimate of s^2.
//   Near Ry = +-90 degrees the angles themselves are ill-defined and their standard deviations
//   grow without bound, while the rotation is still well determined.
#pragma once

#include <span>

#include "model/camera_model.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// Tolerances. A noisy fit stops when SSE no longer falls by 1e-14 relative, or on a step of
// 1e-8 relative to |D x|. Near the minimum SSE changes by less than its own rounding (some
// 1e-14 relative) within about 1e-6 standard deviations of every parameter; no step there can
// be told from a failed one, so a fit ends that close to the minimum, wherever it started (to
// 3e-7 relative for a kappa1 of a quarter of its standard deviation), and its last digits
// depend on the rounding of the arithmetic. A noise-free fit, whose SSE falls by orders of
// magnitude per step, runs on to the machine precision (1e-12 relative).
inline constexpr double kRelativeReduction = 1e-14;  // lmder's ftol
inline constexpr double kRelativeStep = 1e-8;        // lmder's xtol
inline constexpr int kMaxEvaluations = 1000;         // lmder's maxfev
inline constexpr double kRankTolerance = 1e-10;
// [pixels] A fit from the data's own origin that leaves residuals above this (s) is tried
// again from a shifted origin.
inline constexpr double kRetryResidual = 1.0;

// The refined camera, posed with the fit's own matrix and with the angles of that matrix, and
// the fit's account: its stopping status, evaluations, SSE, s and, when the covariance is
// available, the standard deviations in the report's units (mm, 1/mm^2, degrees, pixels; Cx and
// Cy 0 when the centre was not refined). start_origin is 0 here; full_calibration sets it.
struct full_fit {
    posed_camera cam;
    refinement account;
};

// The refinement from a given start camera: minimises SSE over the points from there. The
// start needs only to be a camera that sees every point in front of it. Throws an
// allocation_error when a workspace cannot be allocated.
full_fit refine_camera(const posed_camera& start, std::span<const point> points, bool fit_center,
                       bool kappa2 = false);

// Step 1 of full_calibration alone: the closed-form start, with the fallback to a shifted origin
// (*origin 0, or that point from 1), checked. The closed form's tests of its solves are
// absolute: a target measured in metres, or a sensor of micrometre elements, looks degenerate
// to them. The start is therefore computed on world and sensor coordinates scaled by powers of
// two (exact in binary arithmetic) into the sizes of a target of some 16 to 4096 mm seen on a
// sensor of some 1/16 to 16 mm, and converted back: T = T' / s_world, f = f' / s_sensor, R
// and sx as they are. Data of those sizes, which every millimetre scene has, is not scaled.
posed_camera full_start(std::span<const point> points, const camera_model& model, int* origin);

// The full calibration of the points as the camera sees them:
//  1. the start is the closed form of the calibration in noncoplanar/ (closed_form_start:
//     rotation, Tx, Ty, sx, then f and Tz, kappa1 = 0). When it finds Ty undetermined, the
//     start is computed on the world points shifted by o, the point seen farthest from the
//     image row through Cy, and mapped back with T = T' - R o. Every other error of the closed
//     form ends the calibration with its message, and so do the checks of a finished
//     calibration on the start;
//  2. refine_camera from that start, with the image centre refined when fit_center is set.
//     The test of Ty does not catch every origin near that row, and the start it then lets
//     through can lead into a local minimum: a fit whose s exceeds kRetryResidual is made
//     again from the shifted start (when the closed form gives one there that passes the
//     checks; storage that cannot be had ends the calibration all the same), and the one with
//     the smaller SSE is kept;
//  3. the refined camera is checked again as a finished calibration is.
// The refinement of f, Tz and kappa1 alone (ncc_refine) is not run: the full fit converges
// from the closed form directly, in fewer evaluations. Throws rigcal::error.
// With kappa2 set, the second radial term is refined as well, from 0.
full_fit full_calibration(std::span<const point> points, const camera_model& model, bool fit_center,
                          bool kappa2 = false);

// Whether a fit's residuals bear out its s: s at most kTailBound(n) times the sigma that their
// median error gives (refine/robust.h). A fit in a local minimum explains some points well and
// others far out.
bool residuals_bear_out_s(const full_fit& fit, std::span<const point> points);

}  // namespace rigcal::detail
