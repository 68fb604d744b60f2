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
// the report prints as the sse of the distorted image plane error. The minimiser is the
// Levenberg-Marquardt of refine/lm.h on the scaled normal equations J^T J, J^T r with a
// Cholesky factor, which image_normal_equations (refine/parameters.h) sums in one pass over
// the points together with the residuals (the analytic Jacobian, the distorted points by
// Newton's method on the lens's polynomial): the fit holds nothing per point. The variables
// are scaled by the norms of the Jacobian's columns (as MINPACK's mode 1), so that parameters
// of very different sizes (kappa1 of 1e-3 against Tz of 1e3) are treated alike, and the steps
// are held in a trust region as lmder holds them. (The plain mode's refinement of f, Tz and
// kappa1 keeps MINPACK's lmdif.)
//
// Stopping, in the status codes of MINPACK's lmder that refine/lm.h keeps (D the scaling,
// delta the trust region's radius; termination_of names them):
//   1  the actual and the predicted relative reduction of SSE in a step are both at most
//      ftol (cost_tolerance): the sum of squares has stopped falling;
//   2  delta <= xtol (step_tolerance) * |D x|, after a step that was refused or lowered SSE
//      by at most 1e-4 of it: the step has become negligible against x;
//   3  both 1 and 2;
//   4  the gradient is exactly zero (a perfect fit);
//   5  max_evaluations evaluations were made without convergence;
//   6  |actual reduction| and predicted reduction at most the machine precision eps: SSE
//      cannot fall further in double precision;
//   7  delta <= eps * |D x| (as in 2): x cannot be improved in double precision;
//   8  the cosine of the angle between the residuals and every column of J is at most eps.
// 1, 2 and 3 end a noisy fit; 6, 7 and 8 (and 4) end a noise-free fit, which the small
// tolerances drive to the machine precision. After 5 the best x is returned and the report
// says that it did not converge. Each evaluation gives the Jacobian with the residuals, so the
// normal equations that the fit ends with are those at its solution.
//
// Uncertainties. With J the Jacobian at the solution and s^2 = SSE / (2n - p), the covariance
// of x is s^2 (J^T J)^-1. It is taken from the normal equations at the solution, equilibrated
// by their diagonal (so that it does not depend on the units of the parameters) and inverted
// through a Cholesky factor, which keeps a relative accuracy of about cond times eps, cond the
// condition number of the equilibrated matrix. Where p times the trace of its inverse (a bound
// of cond) exceeds 1e8, and where the factor fails, the covariance is taken instead from a QR
// factorisation J P = Q R of the Jacobian at the solution (MINPACK's qrfac with column
// pivoting, in two workspaces of 2n and 2n p doubles) through MINPACK's covar, after the
// columns of R were scaled to unit length, with the rank test there (each scaled diagonal
// element of R, the sine of the angle between a column of J and the span of the columns
// before it, must exceed kRankTolerance). The standard deviations of Rx, Ry, Rz follow from
// those of the rotation vector by the derivative of the angles at the solution. The covariance
// that the fit hands on (full_fit::covariance) has the rotation's block mapped by the
// left Jacobian of the exponential map at the solution's omega: it is that of a small rotation
// applied on the left to the solution's R, which a reader knows without the start rotation
// (refine/uncertainty.h propagates it to pixels).
//
// What the covariance assumes, and when it cannot be trusted:
//   - the pixel errors are independent, of zero mean and of one variance, estimated by s^2
//     from the residuals; correlated errors (a blurred or mislocated target) make it too small;
//   - the model is right: a lens with more distortion than kappa1 describes, or a wrong image
//     centre held fixed, leaves systematic residuals that inflate s^2 but bias the estimates
//     in ways that no standard deviation shows;
//   - the problem is nearly linear within a few standard deviations of the solution, which
//     holds for a well-spread target but not for a few points or a nearly flat target;
//   - J is the Jacobian at the returned x, which at convergence differs from the minimum by
//     less than the step tolerance;
//   - J has full rank: when it has not (a parameter that the data cannot separate from the
//     others), no covariance is given, and when 2n <= p there is no estimate of s^2.
//   Near Ry = +-90 degrees the angles themselves are ill-defined and their standard deviations
//   grow without bound, while the rotation is still well determined.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/camera_model.h"
#include "refine/lm.h"
#include "refine/parameters.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// Tolerances (the defaults of solver_options). A noisy fit stops when SSE no longer falls by
// 1e-14 relative, or on a step of 1e-8 relative to |D x|. Near the minimum SSE changes by less than
// its own rounding (some 1e-14 relative) within about 1e-6 standard deviations of every parameter;
// no step there can be told from a failed one, so a fit ends that close to the minimum, wherever it
// started (to 3e-7 relative for a kappa1 of a quarter of its standard deviation), and its last
// digits depend on the rounding of the arithmetic. A noise-free fit, whose SSE falls by orders of
// magnitude per step, runs on to the machine precision (1e-12 relative).
// solver_options: cost_tolerance is the minimiser's ftol, step_tolerance its xtol,
// max_evaluations its limit of evaluations (refine/lm.h).
inline constexpr double kRankTolerance = 1e-10;
// [pixels] A fit from the data's own origin that leaves residuals above this (s) is tried
// again from a shifted origin.
inline constexpr double kRetryResidual = 1.0;

// The refined camera, posed with the fit's own matrix and with the angles of that matrix, and
// the fit's account as the calibration gives it: the solver's summary (its termination from the
// minimiser's status, see above; start_origin 0 here, full_calibration sets it) and, when it is
// available, the covariance with the standard deviations in the report's units (mm, 1/mm^2,
// degrees, pixels; Cx and Cy 0 when the centre was not refined).
struct full_fit {
    posed_camera cam;
    solver_summary summary;
    covariance_estimate covariance;
    // The normal equations at the solution (count 0 when there was nothing to fit), from which
    // centre_fit_gain (refine/centre.h) predicts what a fit of the centre would gain.
    normal_equations system;
};

// The standard deviations [rad] of Rx, Ry, Rz of the camera r, from the covariance Cw of the
// rotation vector w (a 3 x 3 block) applied on the left to its start: a small rotation d on the
// left changes the angles by E^-1 d (the columns of E the axes of Rx, Ry and Rz in the camera
// frame), with d = Jl(w) dw.
void angle_deviations(const camera& r, const double* w, const double Cw[][kMaxParameters],
                      double* sd);

// The minimiser's status as a termination (no_fit for 0, when nothing was fitted).
termination termination_of(int status);

// The refinement from a given start camera: minimises SSE over the points from there. The
// start needs only to be a camera that sees every point in front of it. Without covariance the
// fit stops at the camera, s and the normal equations (a fit whose camera alone is wanted:
// the robust start's), and the account's covariance status stays no_degrees_of_freedom.
// Throws an allocation_error when a workspace cannot be allocated.
full_fit refine_camera(const posed_camera& start, std::span<const point> points, bool fit_center,
                       lens_model lens = lens_model::radial_kappa1,
                       const solver_options& solver = {}, bool covariance = true);

// Step 1 of full_calibration alone: the closed-form start, with the fallback to a shifted origin
// (*origin 0, or that point from 1), checked. The closed form's tests of its solves are
// absolute: a target measured in metres, or a sensor of micrometre elements, looks degenerate
// to them. The start is therefore computed on world and sensor coordinates scaled by powers of
// two (exact in binary arithmetic) into the sizes of a target of some 16 to 4096 mm seen on a
// sensor of some 1/16 to 16 mm, and converted back: T = T' / s_world, f = f' / s_sensor, R
// and sx as they are. Data of those sizes, which every millimetre scene has, is not scaled.
// More than kStartPoints points give their start from kStartPoints of them, spread evenly
// over the file (point k n / kStartPoints for k = 0, 1, ...), checked against them all: the
// closed form's stages hold several copies of their points (some 300 bytes a point), and a
// start needs no more to be good (the fit then takes every point).
inline constexpr std::size_t kStartPoints = 100000;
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
// The lens's terms beyond kappa1 are refined as well, from 0.
// robust_start's result (refine/robust.h): the start, its inliers and the subsets drawn.
struct robust_start_result {
    posed_camera cam;
    std::vector<char> inliers;
    int trials = 0;
};

// The further starts of a full calibration draw at most this many subsets: they rescue a view
// that the closed form misses, not a file of gross errors (which is --robust's to take, with its
// own budget), and a file that no camera fits must not cost thousands of subset fits.
inline constexpr int kSearchSubsets = 300;

// The robust start of one set of points (at most kSearchSubsets subsets, or the robust
// calibration's own start when its options are the defaults), made at most once
// for the several fits of one calibration that take it (the nested fits of full_calibration,
// the robust calibration's own search): computed once it is, found whether there is one.
struct robust_start_memo {
    bool computed = false;
    bool found = false;
    robust_start_result start;
};

full_fit full_calibration(std::span<const point> points, const camera_model& model, bool fit_center,
                          lens_model lens = lens_model::radial_kappa1,
                          const solver_options& solver = {}, robust_start_memo* memo = nullptr);

// Whether a fit's residuals bear out its s: s at most kTailBound(n) times the sigma that their
// median error gives (refine/robust.h). A fit in a local minimum explains some points well and
// others far out.
bool residuals_bear_out_s(const full_fit& fit, std::span<const point> points);

}  // namespace rigcal::detail
